#pragma once
// File operations of export and move, on the shared file primitives. Blocking: worker
// threads only. The external editor is reached through the EditorHandoff interface, which
// the export area installs.
#include "platform/FileOps.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace ExportManager {

// Whether a path survives the trip to the file system's bytes and back (no NUL, no lone
// surrogate).
bool isRepresentable(const QString& path);

// Copies the file at from to the path to through a hidden partial file (flushed, then renamed:
// never over an existing file with NoReplace, atomically over it with Replace). Answers nothing
// on success, else the reason: "Path could not be represented on disk" or "<strerror> (errno N)".
std::optional<QString> cloneOrCopyError(const QString& from, const QString& to,
                                        FileOps::Placement placement = FileOps::Placement::NoReplace);

// Whether both paths name one file on disk.
bool isSameFile(const QString& a, const QString& b);

} // namespace ExportManager

// The external RAW editor that exported images are handed to.
class EditorHandoff {
public:
    virtual ~EditorHandoff() = default;
    // The editor (an executable or a desktop entry), once known.
    virtual std::optional<QString> appURL() const = 0;
    // Opens the files with the editor; true when it was started. Main thread.
    virtual bool open(const QStringList& files, const QString& appURL) = 0;
};
