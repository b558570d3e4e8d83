#pragma once
// Whether a folder is there and may be opened, asked for from the main thread without waiting on
// its drive. Each check reads on a thread of its own (DriveWork); the answer comes back on the
// main thread, or "not answering" once the caller's wait has run out. A drive is read once at a
// time: further checks of it wait behind the read under way, so a drive that stopped answering
// holds one thread however often it is asked about, and its later checks run out their wait.
// A drive is the mount that holds a path, by the mount table (read from /proc, which never waits
// on a drive). Main thread only.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace FolderCheck {

struct Answer {
    bool answered = false; // the drive answered within the wait
    int error = 0;         // when answered: 0 for a folder that may be opened, else an errno value
    // When answered with 0: the folder's canonical path (FolderPath::canonical, read in the same
    // turn off the main thread, and remembered for FolderPath::known).
    QString canonicalPath;
};

// Checks `path` (FileOps::openableFolder, then its canonical form); `done` runs on the main
// thread once, within `waitMs`, unless `context` is gone by then. A negative `waitMs` waits for
// the drive's answer however long it takes.
void check(QObject* context, const QString& path, int waitMs, std::function<void(const Answer&)> done);

// Whether the drive holding `path` answered a check within the last kFreshMs and no read of it
// has been waiting longer than kHangingMs since: a hint for what may be tried at once.
bool driveAnswered(const QString& path);
inline constexpr int kFreshMs = 10000;
inline constexpr int kHangingMs = 250;

// Whether a read of some drive has been waiting longer than kHangingMs.
bool anyDriveHanging();

// The drive (mount point) holding `path` by the system's mount table; "/" when the table does
// not tell.
QString driveOf(const QString& path);

// The drive holding `path` as the checks tell drives apart: driveOf, or the testing hook's
// answer while one is set. Any thread.
QString driveKey(const QString& path);

// The label of the volume holding `path` (a disk's "SLOWBK"), read off the main thread without
// looking at the volume's files; `done` runs on the main thread with nullopt when it has none.
void driveLabel(QObject* context, const QString& path, std::function<void(const std::optional<QString>&)> done);

// What a place says while it waits for a drive: `name` is the volume's label, else the
// folder's name (waitingName); `overdue` once the wait ran past kNotRespondingMs, the longest a
// disk takes to spin up. A place that waits goes on waiting until the drive answers (pure).
inline constexpr int kNotRespondingMs = 10000;
QString waitingName(const QString& folder, const std::optional<QString>& label);
QString waitingText(const QString& name, bool overdue);

// Tests: the read made for each check (null: FileOps::openableFolder(path).error; it may block)
// and how a path is told to a drive (null: driveOf). Both are called off the main thread or on it
// respectively; set them before the checks they are meant for. `label` answers driveLabel for a
// drive (null: none when `driveOf` is set, the system's otherwise).
struct Testing {
    std::function<int(const QString& path)> read;
    std::function<QString(const QString& path)> driveOf;
    std::function<std::optional<QString>(const QString& drive)> label;
};
void setForTesting(Testing testing);
// The testing read's answer for `path` (it may block, as a drive that hangs), or nullopt while no
// read is set: reads of a folder made elsewhere (the chooser's listings) ask it first, so a
// test's drive holds them too. Any thread.
std::optional<int> readForTesting(const QString& path);

} // namespace FolderCheck
