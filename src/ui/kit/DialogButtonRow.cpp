/*
 * Lays out a cancel and a confirm button and routes clicks and window shortcuts to the two
 * callbacks given at construction. A click on the confirm button, Return and Enter all meet in
 * triggerPrimary(), which checks for itself whether it may act. setPrimaryDisabled() keeps the
 * flag, the button and its style sheet in step.
 */
#include "ui/kit/DialogButtonRow.h"

#include "ui/kit/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>

DialogButtonRow::DialogButtonRow(QString cancelTitle, std::function<void()> cancelAction,
                                 std::optional<QKeySequence> cancelShortcut, QString primaryTitle,
                                 std::function<void()> primaryAction, bool primaryDisabled, QWidget* parent)
    : QWidget(parent)
    , m_cancelAction(std::move(cancelAction))
    , m_primaryAction(std::move(primaryAction))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The stretch takes up the spare width and so pushes both buttons to the trailing edge.
    row->addStretch(1);

    m_cancel = new QPushButton(cancelTitle, this);
    m_cancel->setObjectName(QStringLiteral("dialogCancelButton"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a row without a cancel action ignores the
        // click.
        if (m_cancelAction)
            m_cancelAction();
    });
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);

    m_primary = new QPushButton(primaryTitle, this);
    m_primary->setObjectName(QStringLiteral("dialogPrimaryButton"));
    // Return is handled by the row's own shortcut, so a dialog's default-button handling never
    // presses a disabled confirm button or the focused cancel button instead.
    m_primary->setAutoDefault(false);
    connect(m_primary, &QPushButton::clicked, this, &DialogButtonRow::triggerPrimary);
    row->addWidget(m_primary, 0, Qt::AlignVCenter);

    // Qt has separate codes for the main Return key and the keypad's Enter, so each needs a
    // shortcut of its own.
    for (const auto key : { Qt::Key_Return, Qt::Key_Enter }) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &DialogButtonRow::triggerPrimary);
    }
    if (cancelShortcut && !cancelShortcut->isEmpty()) {
        auto* shortcut = new QShortcut(*cancelShortcut, this);
        shortcut->setContext(Qt::WindowShortcut);
        // Going through click() means that a disabled cancel button ignores its shortcut too.
        connect(shortcut, &QShortcut::activated, m_cancel, &QPushButton::click);
    }

    // Comes last because it needs m_primary; it also builds the first style sheet.
    setPrimaryDisabled(primaryDisabled);
}

void DialogButtonRow::setPrimaryDisabled(bool disabled)
{
    m_primaryDisabled = disabled;
    m_primary->setEnabled(!disabled);
    restyle();
}

void DialogButtonRow::triggerPrimary()
{
    // The shortcuts bypass the button, so its disabled state would not stop them; the flag does.
    // isEnabled() covers a row disabled as a whole or through its parent.
    if (m_primaryDisabled || !isEnabled() || !m_primaryAction)
        return;
    m_primaryAction();
}

void DialogButtonRow::changeEvent(QEvent* event)
{
    // The style sheet holds its colours as fixed text, so it has to be built again to follow a new
    // palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

void DialogButtonRow::restyle()
{
    // The prominent style: filled with the accent colour, white text; dimmed while disabled.
    const QColor accent = Theme::Colors::accent();
    QColor dimmed = accent;
    dimmed.setAlphaF(0.45f);
    // The dimmed colour is written as #AARRGGBB because a plain name() drops the alpha; 0.45
    // becomes the leading 73.
    m_primary->setStyleSheet(
        QStringLiteral("QPushButton#dialogPrimaryButton { background-color: %1; color: white;"
                       " border: 1px solid %2; border-radius: 5px; padding: 4px 14px; min-width: 64px; }"
                       "QPushButton#dialogPrimaryButton:pressed { background-color: %2; }"
                       "QPushButton#dialogPrimaryButton:disabled { background-color: %3;"
                       " color: rgba(255, 255, 255, 150); border-color: %3; }")
            .arg(accent.name(), accent.darker(120).name(), dimmed.name(QColor::HexArgb)));
}
