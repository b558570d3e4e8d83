#pragma once
// Whole-file writes that never leave a half-written file: the data goes to a temporary
// file in the same folder, is flushed to disk and renamed over the target, and the folder is
// flushed after the rename, so that what a write answered as written outlives a power cut.
//
// The temporary is unnamed while it is written where the file system allows (O_TMPFILE), then
// linked as TARGET.XXXXXX (six letters) and renamed over the target; elsewhere it is made under
// that name from the start. A kill before the rename leaves that name behind. The temporary
// carries the extended attribute temporaryMarker, whose value names the temporary it was set
// on: its name, inode and birth (temporaryMark()). A file is a leftover only when its own name,
// inode and birth are the ones its mark names, so a file of that name form made by anyone else
// (a photographer's "IMG_1.xmp.backup", a `cp -a` of a sidecar that still carries a mark, even
// a leftover copied away and back under its own name, which the file system may give the same
// inode number, but never the same birth) is never taken for one; where the file system has no
// extended attributes nothing is taken. The birth is the file's birth time where the file
// system keeps one; elsewhere its status-change time when it was marked, and a file counts as
// born then when its status has not changed since beyond the writer's next steps.
// The mark is taken off once the temporary is renamed; a kill just before that leaves the
// target carrying it, harmless as it names another file, and the target's next write replaces
// it with an unmarked file. The writer holds an advisory lock (flock) on the temporary from
// its creation until it is renamed or removed, so a process that ends, however it ends, lets
// go of it: removeLeftover() takes only temporaries nobody holds.
//
// A rewrite keeps the replaced file's permissions, and its owner and group where the system
// lets the writer give them (a user who is not root keeps another user's file's group at most).
//
// Folder syncs: writes that land in one folder at the same time share them (a sync that starts
// after a write's rename covers that write), so a burst of writes costs far fewer syncs than
// writes. A file system that cannot sync a folder counts as synced.
#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <optional>

#include <memory>
#include <vector>

class QMutex;

namespace AtomicFile {
inline constexpr const char* temporaryMarker = "user.vantelle.temporary";

// Creates missing parent folders when asked (and syncs the folders that hold them). Answers
// true once the file and its folder are on disk. Answers false (and fills error) on any
// failure, with errno holding the cause; the target is then unchanged, except when only the
// folder sync failed: then the new file is in place but may not outlive a power cut. A
// symbolic link at path is followed: its target is replaced. With folder, the folder that path
// names must be that very folder and the one the temporary is made in must lie on its device
// (else ENODEV): a drive unmounted under the caller leaves a folder of another file system at
// its mount point, a folder moved away may be replaced by a new one of its name, and nothing is
// written into either.
// With unlockedWhileSyncing, a lock the caller holds (and that guards its read of the target) is
// let go while the data is written and synced, so that writes of other files under that lock
// reach the disk together, and taken again before the rename; when the target changed meanwhile
// (or came into being), nothing is renamed and the write fails with EAGAIN: the caller reads
// the target anew and writes again.
struct FolderId {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FolderId&) const = default;
};
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, bool createParents = false,
           std::optional<FolderId> folder = std::nullopt, QMutex* unlockedWhileSyncing = nullptr);

// While one lives on a thread, write() on that thread answers once the file is renamed into
// place and leaves its folder's sync to this object's finish(). A caller that writes under a
// lock lets go of the lock before finish(), so that the writes queued behind it share the sync.
// Or the syncs owed are taken out (takeOwed()) and run later, on any thread, with syncOwed():
// a queue of writes syncs each folder once the writes of a burst into it are all renamed.
class DeferredFolderSyncs {
public:
    // A folder sync owed: a descriptor of the folder, its identity, and a file renamed into it.
    struct Owed {
        UniqueFd folder;
        quint64 device = 0;
        quint64 inode = 0;
        QString path;
    };

    DeferredFolderSyncs();
    ~DeferredFolderSyncs(); // finishes, when neither finish() nor takeOwed() has run
    DeferredFolderSyncs(const DeferredFolderSyncs&) = delete;
    DeferredFolderSyncs& operator=(const DeferredFolderSyncs&) = delete;

    // Ends the deferral on this thread and syncs each folder written into (once each). False
    // when a sync failed: failedPath (when given) is then a file written there, error the reason.
    bool finish(QString* failedPath = nullptr, QString* error = nullptr);
    // Ends the deferral on this thread without syncing: the syncs owed (one per folder) are the
    // caller's from now on.
    std::vector<std::unique_ptr<Owed>> takeOwed();

    // Whether a deferral lives on the calling thread (a write there leaves its sync to it).
    static bool active();

private:
    friend struct Deferral;
    void end();
    std::vector<std::unique_ptr<Owed>> m_owed;
    DeferredFolderSyncs* m_outer = nullptr;
    bool m_active = true;
};

// Runs a sync owed, shared with the other writes into its folder as write() shares them (a sync
// that starts after a write's rename covers it): 0, or the errno of a failed sync.
int syncOwed(const DeferredFolderSyncs::Owed& owed);

// Whether `name` (one path component) is of the form write() gives its temporaries: a target
// name, a dot and six ASCII letters. Fills target with the target's name when it is.
bool isTemporaryName(const QString& name, QString* target = nullptr);

// The birth of the open file fd as a mark records it: "b" and its birth time where the file
// system keeps one, else "c" and its status-change time (seconds, a dot, nanoseconds).
QByteArray birthOf(int fd);
// The value of temporaryMarker on the temporary `name` (one path component) with that inode
// and birth.
QByteArray temporaryMark(const QString& name, quint64 inode, const QByteArray& birth);

enum class LeftoverRemoval { removed, held, notLeftover, failed };
// Removes folder/name when it is a temporary of write() that no process holds: a name of that
// form, a regular file with one link (never a symbolic link, FIFO or folder, whose open could
// block or lead elsewhere) whose temporaryMarker names this very name and inode, that this
// process can lock. Waits on the disk: never on the main thread.
LeftoverRemoval removeLeftover(const QString& folder, const QString& name);
// removeLeftover() on every name of folder and of its subfolders down to `depth` levels below
// it, never entering a symbolic link. Answers how many went. Waits on the disk.
int removeLeftoversUnder(const QString& folder, int depth);

// For tests: called (when set) in write() once the temporary has its name, and once it has
// been renamed over the target, before its mark is taken off; a test ends its process there
// as a kill would. Also once the data is synced while the caller's lock is let go (dataSynced;
// the path is then the target's).
enum class Stage { linked, renamed, dataSynced };
using StageHook = void (*)(Stage stage, const QString& temporaryPath);
void setStageHookForTesting(StageHook hook);
// For tests: called (when set) in place of fsync on each folder sync; answers 0 or an errno.
using FolderSync = int (*)(int folderFd);
void setFolderSyncForTesting(FolderSync sync);
} // namespace AtomicFile
