#pragma once
// Whole-file writes that never leave a half-written file: the data goes to a temporary
// file in the same folder, is flushed to disk and renamed over the target.
//
// The temporary is unnamed while it is written where the file system allows (O_TMPFILE), then
// linked as TARGET.XXXXXX (six letters) and renamed over the target; elsewhere it is made under
// that name from the start. A kill before the rename leaves that name behind. The temporary
// carries the extended attribute temporaryMarker, whose value names the temporary it was set
// on: its name and inode (temporaryMark()). A file is a leftover only when its own name and
// inode are the ones its mark names, so a file of that name form made by anyone else (a
// photographer's "IMG_1.xmp.backup", even a `cp -a` of a sidecar that still carries a mark)
// is never taken for one; where the file system has no extended attributes nothing is taken.
// The mark is taken off once the temporary is renamed; a kill just before that leaves the
// target carrying it, harmless as it names another file, and the target's next write replaces
// it with an unmarked file. The writer holds an advisory lock (flock) on the temporary from
// its creation until it is renamed or removed, so a process that ends, however it ends, lets
// go of it: removeLeftover() takes only temporaries nobody holds.
#include <QByteArray>
#include <QString>
#include <optional>

namespace AtomicFile {
inline constexpr const char* temporaryMarker = "user.vantelle.temporary";

// Creates missing parent folders when asked. Answers false (and fills error) on any failure;
// the target is then unchanged, and errno holds the cause. A symbolic link at path is followed:
// its target is replaced. With folderDevice, the folder the temporary is made in must lie on
// that device (else ENODEV): a drive unmounted under the caller leaves a folder of another
// file system at its mount point, and nothing is written there.
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, bool createParents = false,
           std::optional<quint64> folderDevice = std::nullopt);

// Whether `name` (one path component) is of the form write() gives its temporaries: a target
// name, a dot and six ASCII letters. Fills target with the target's name when it is.
bool isTemporaryName(const QString& name, QString* target = nullptr);

// The value of temporaryMarker on the temporary `name` (one path component) with that inode.
QByteArray temporaryMark(const QString& name, quint64 inode);

enum class LeftoverRemoval { removed, held, notLeftover, failed };
// Removes folder/name when it is a temporary of write() that no process holds: a name of that
// form, a regular file with one link (never a symbolic link, FIFO or folder, whose open could
// block or lead elsewhere) whose temporaryMarker names this very name and inode, that this
// process can lock. Waits on the disk: never on the main thread.
LeftoverRemoval removeLeftover(const QString& folder, const QString& name);

// For tests: called (when set) in write() once the temporary has its name, and once it has
// been renamed over the target, before its mark is taken off; a test ends its process there
// as a kill would.
enum class Stage { linked, renamed };
using StageHook = void (*)(Stage stage, const QString& temporaryPath);
void setStageHookForTesting(StageHook hook);
} // namespace AtomicFile
