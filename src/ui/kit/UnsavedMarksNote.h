#pragma once
// The note of marks not saved leads to the images they belong to: while a bar's message is that
// note, it looks and reads as something to click.
#include <QString>
#include <QWidget>

namespace UnsavedMarksNote {

inline void showAsClickable(QWidget* message, bool isNote)
{
    if (isNote) {
        message->setCursor(Qt::PointingHandCursor);
        message->setToolTip(QStringLiteral("Click to select the images whose marks are not saved"));
    } else {
        message->unsetCursor();
        message->setToolTip(QString());
    }
}

} // namespace UnsavedMarksNote
