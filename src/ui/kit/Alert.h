#pragma once
// The application's alerts: a QMessageBox with the title as its text, the message below it, an
// icon only when asked for, and buttons made from their titles (a standard button would carry
// the desktop's icon). Its message label is at least as wide as the longest unbroken run of
// text, a file path most often, up to a limit: a path that fits is kept on one line, a longer one
// breaks only after its separators. The caller opens it (window-modal for a window's alerts).
#include <QMessageBox>
#include <QString>

class QPushButton;
class QWidget;

namespace Alert {

// The widest message line the box grows to, and the narrowest it keeps, in pixels.
inline constexpr int kMaxMessageWidth = 620;
inline constexpr int kMinMessageWidth = 300;

QMessageBox* make(const QString& objectName, const QString& title, const QString& message, QWidget* parent,
                  QMessageBox::Icon icon = QMessageBox::NoIcon);

// "OK" with the cancel role, as the default button.
QPushButton* addOk(QMessageBox* box);

// A cancel button ("Cancel" unless titled otherwise): the default button, so Return cancels,
// and the one Escape and closing the box press.
QPushButton* addCancel(QMessageBox* box, const QString& title = QStringLiteral("Cancel"));

// Marks an alert that Quit closes on its way (the alerts at launch, reports with nothing to
// decide): the quit first gives it its cancel answer, the button Escape presses. Quit's key
// quits from any other window as well, leaving it open while the quit waits for writes.
void letQuitClose(QMessageBox* box);
bool quitCloses(const QWidget* window);
// Closes the alert with its cancel answer: its escape button, or else its button of the reject
// role, is clicked; an alert with neither is rejected.
void closeWithCancel(QMessageBox* box);

// A widget under the message (a text field the alert asks for), aligned with the message.
// Call it once the box's icon and texts are set: setting them again lays the box out anew,
// without the widget.
void addAccessory(QMessageBox* box, QWidget* accessory);

// Tells, window-modal on `window`, that no application opened the log at `path`; the whole path
// stands in a read-only field under the message, to be selected and copied as it is. The alert
// deletes itself when closed. Its object name is "logNotOpened", the field's "logPath".
QMessageBox* showLogNotOpened(const QString& path, QWidget* window);

// The width the message needs: its longest unbroken run in `font`'s metrics, clamped to the
// limits above.
int messageWidth(const QString& message, const QFont& font);

// The message with its paths marked for wrapping: invisible joiners keep a path that fits on a
// line whole, and a longer one may break only after its separators.
QString wrappablePaths(const QString& message, const QFont& font);

// The text without those marks (what the message said).
QString withoutWrapMarks(QString text);

} // namespace Alert
