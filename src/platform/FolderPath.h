#pragma once
// The one form of a folder's path that the library, the caches, the user-defaults keys and the
// project list all use, applied where a path enters: absolute, with "." and ".." and symbolic
// links resolved and no trailing slash, so that one folder is one path however it was reached.
//
// Resolving links asks the folder's drive, which may not answer: canonical() runs off the main
// thread (the folder checks made before a folder is opened run it, FolderCheck), and remembers
// what it found; known() gives that answer on the main thread without asking the drive again.
#include <QString>
#include <functional>

namespace FolderPath {

// A path or a file URL in that form. A folder that cannot be resolved now (missing, unreadable
// parent) keeps its cleaned absolute path; empty stays empty. Resolving asks the file system and
// may block: never on the main thread. What it resolved is remembered for known(). Any thread.
QString canonical(const QString& pathOrFileURL);

// The same form without asking the file system: the path as canonical() last resolved it in this
// run (the path itself when it was found to be canonical), else the path cleaned and made
// absolute, links left as they are. Never blocks on a drive. Any thread.
QString known(const QString& pathOrFileURL);

// The path or file URL as a cleaned absolute path, links left as they are (pure but for the
// working folder a relative path is taken from).
QString cleaned(const QString& pathOrFileURL);

// Tests: forgets every resolution remembered, and puts `resolve` in place of the file system's
// answer (an empty string for a path that cannot be resolved; null restores the file system).
// It runs where canonical() runs, and may block.
void setForTesting(std::function<QString(const QString& cleanedPath)> resolve);

} // namespace FolderPath
