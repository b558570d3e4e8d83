#pragma once
// A popover of the bars: a small window below its anchor button that closes when the user
// clicks outside it. `closed` is emitted when it goes, whatever closed it.
#include <QFrame>
#include <QPointer>

class BarPopover : public QFrame {
    Q_OBJECT
public:
    // Takes ownership of content.
    BarPopover(QWidget* content, QWidget* anchor);

    // Shows the popover with its top on the anchor's bottom edge, centred under it and kept
    // on the anchor's screen.
    void showBelowAnchor();
    QWidget* content() const { return m_content; }

    Q_SIGNAL void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* m_content;
    QPointer<QWidget> m_anchor;
};
