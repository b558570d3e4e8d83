#pragma once
// The square icon button of the bottom bars, the header's tools and the cull-timer controls: a
// symbol, white on an accent-filled rounded square while active, in the secondary colour on
// nothing otherwise; the whole drawing at 40 % opacity while dimmed. It keeps no state beyond
// what it is given; a click runs its action.
#include <QAbstractButton>
#include <functional>

class ToolbarIconButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        QString systemImage;
        bool isActive = false;
        bool isDimmed = false;
        QString help;
        qreal size = 34;
        qreal fontSize = 16;
        std::function<void()> action {};
        qreal cornerRadius = 4;
    };

    explicit ToolbarIconButton(Options options, QWidget* parent = nullptr);

    const Options& options() const { return m_options; }
    void setSystemImage(const QString& name);
    void setActive(bool active);
    void setHelp(const QString& help);
    void setDimmed(bool dimmed);
    void setAction(std::function<void()> action) { m_options.action = std::move(action); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    Options m_options;
};
