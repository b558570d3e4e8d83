#pragma once
// A line that says which drive a screen waits for, with a Stop Waiting button: what the folder
// choosers show while a move or a confirmation waits for its folder, and the launcher and the
// window while a folder the photographer opened (a project's card, a dropped folder, the folder
// named at launch) is looked at on a drive that is slow to answer (a disk spinning up takes
// seconds).
//
// wait() checks the folder off the main thread (FolderCheck) and runs its answer on the main
// thread once the drive answers, however long that takes. Meanwhile, past
// FolderChooser::waits().showWaitingMs, the line shows "Waiting for “NAME”…" (the volume's label,
// else the folder's name); past waits().notRespondingMs it says the drive is not responding and
// goes on waiting. Only the latest wait counts: a later wait(), cancel() or the Stop Waiting
// button drops the one before, whose answer is then never acted on. Main thread.
#include "platform/FolderCheck.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

class DriveWaitLine : public QWidget {
    Q_OBJECT
public:
    explicit DriveWaitLine(QWidget* parent = nullptr);

    // Waits for `folder`'s drive; `answered` runs once it answered (its error tells whether the
    // folder may be opened), unless this wait was dropped first.
    void wait(const QString& folder, std::function<void(const FolderCheck::Answer&)> answered);
    // Shows the line for a read of `folder`'s drive that the caller makes itself (a listing on the
    // drive's lane), with the same timings as wait(); the caller ends it with cancel() once its
    // read answered. Stop Waiting ends it as it ends a wait().
    void waitForRead(const QString& folder);
    // Drops the wait under way, if any; the line hides.
    void cancel();

    bool isWaiting() const { return m_waiting; }
    // The folder waited for; empty while none is.
    QString waitedFolder() const { return m_waiting ? m_folder : QString(); }
    // The line's text while it shows; empty while it is hidden.
    QString shownText() const;

    // The line showed or hid (a host that places it by hand lays it out again).
    Q_SIGNAL void shownChanged();
    // The photographer stopped the wait.
    Q_SIGNAL void cancelled();
    // The line waits for nothing any more: its wait was answered (after `answered` ran) or
    // dropped by cancel(); not when a later wait() takes its place.
    Q_SIGNAL void finished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Starts the line's timings and label for `folder`; answers the wait's serial.
    quint64 begin(const QString& folder);
    void show(bool overdue);
    void hideLine();

    QLabel* m_text = nullptr;
    QPushButton* m_cancel = nullptr;
    quint64 m_serial = 0; // bumped by each wait and each cancel; the latest wait is the only one acted on
    bool m_waiting = false;
    bool m_overdue = false;
    QString m_folder;
    std::optional<QString> m_label;
};
