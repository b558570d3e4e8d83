#pragma once
// Shows a file in the desktop's file manager with the file selected (the freedesktop
// FileManager1 service over D-Bus); without that service the file's folder is opened instead.
// Main thread only.
#include <QString>
#include <functional>

class QObject;

namespace FileReveal {
// False when neither way could be started.
bool reveal(const QString& path);

// Opens a file in the desktop's default application for its type (xdg-open, found on PATH),
// without waiting for it. `done` runs on the main thread once the answer is known: true when
// the opener exited with status 0; false when it could not be started, crashed, or exited with
// another status (no application for the type, the file gone). Starting a program is not
// proof that anything opened: only the opener's exit status tells. Not called once `context`
// is gone.
void open(const QString& path, QObject* context, std::function<void(bool opened)> done);
} // namespace FileReveal
