#pragma once
// The cancel and confirm buttons at the foot of a sheet or dialog, at the trailing edge,
// 8 px apart. The confirm button is filled with the accent colour and answers Return (and
// Enter) anywhere in its window; while disabled it is dimmed and neither a click nor Return
// triggers it. The cancel button answers its shortcut only when one is given.
#include <QKeySequence>
#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;

class DialogButtonRow : public QWidget {
    Q_OBJECT
public:
    DialogButtonRow(QString cancelTitle, std::function<void()> cancelAction,
                    std::optional<QKeySequence> cancelShortcut, QString primaryTitle,
                    std::function<void()> primaryAction, bool primaryDisabled, QWidget* parent = nullptr);

    void setPrimaryDisabled(bool disabled);
    bool primaryDisabled() const { return m_primaryDisabled; }

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* primaryButton() const { return m_primary; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void triggerPrimary();
    void restyle();

    std::function<void()> m_cancelAction;
    std::function<void()> m_primaryAction;
    bool m_primaryDisabled = false;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_primary = nullptr;
};
