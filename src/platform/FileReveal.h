#pragma once
// Shows a file in the desktop's file manager with the file selected (the freedesktop
// FileManager1 service over D-Bus); without that service the file's folder is opened instead.
// Main thread only.
#include <QString>

namespace FileReveal {
// False when neither way could be started.
bool reveal(const QString& path);
} // namespace FileReveal
