#pragma once
// Desktop entries (".desktop" files) of installed applications, read after the freedesktop
// Desktop Entry rules: the "[Desktop Entry]" group, value escapes, the quoting of Exec and its
// field codes. Only what starting an application with files needs.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace DesktopEntry {

struct Entry {
    QString path;
    QString name;
    QString icon;
    QStringList exec; // the Exec value split into arguments, field codes still in place
};

// The entry when path is a readable desktop file of Type=Application, not Hidden, whose Exec
// parses and whose program (and TryExec, when given) is an executable; else nothing.
std::optional<Entry> read(const QString& path);

// Splits an Exec value (already unescaped as a string value) into arguments: separated by
// spaces, double quotes group, and inside them a backslash keeps the next '"', '`', '$' or '\'.
// Nothing when a quote is left open.
std::optional<QStringList> splitExec(const QString& exec);

// The command lines (program first) that open files with the entry: one with every file for
// %F or %U, one per file for %f or %u, else one with the files after the arguments. %i, %c, %k
// and %% are expanded, deprecated codes dropped. Each file is exactly one argument.
QList<QStringList> commandsFor(const Entry& entry, const QStringList& files);

// The executable a program name stands for: an absolute path to an executable regular file,
// or the first such file of that name in pathDirs; empty when none.
QString resolveProgram(const QString& program, const QStringList& pathDirs);

// The folders of PATH, in order.
QStringList pathDirs();

} // namespace DesktopEntry
