#pragma once
// Whole-file writes that never leave a half-written file: the data goes to a temporary
// file in the same folder, is flushed to disk and renamed over the target.
//
// The temporary is unnamed while it is written where the file system allows (O_TMPFILE); to
// replace an existing file it is linked as TARGET.XXXXXX (six letters) and renamed over the
// target. A kill between the two leaves that name behind. The temporary carries the extended
// attribute temporaryMarker while it is written (taken off once it is renamed), so a file of
// that name form made by anyone else (a photographer's "IMG_1.xmp.backup") is never taken for
// one; where the file system has no extended attributes nothing is taken. The writer holds an
// advisory lock (flock) on the temporary from its creation until it is renamed or removed, so a
// process that ends, however it ends, lets go of it: removeLeftover() takes only temporaries
// nobody holds.
#include <QByteArray>
#include <QString>

namespace AtomicFile {
inline constexpr const char* temporaryMarker = "user.vantelle.temporary";

// Creates missing parent folders when asked. Answers false (and fills error) on any failure;
// the target is then unchanged.
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, bool createParents = false);

// Whether `name` (one path component) is of the form write() gives its temporaries: a target
// name, a dot and six ASCII letters. Fills target with the target's name when it is.
bool isTemporaryName(const QString& name, QString* target = nullptr);

enum class LeftoverRemoval { removed, held, notLeftover, failed };
// Removes folder/name when it is a temporary of write() that no process holds: a name of that
// form, a regular file with one link (never a symbolic link, FIFO or folder, whose open could
// block or lead elsewhere) carrying temporaryMarker, that this process can lock. Waits on the disk: never on the main
// thread.
LeftoverRemoval removeLeftover(const QString& folder, const QString& name);
} // namespace AtomicFile
