/*
 * Reads the argument list in two independent ways: parse looks for a batch flag anywhere in it,
 * while folderToOpen looks only at the last argument and the one before it.
 */
#include "app/BatchFlags.h"

#include <QDir>

namespace BatchFlags {

namespace {

QString absolute(const QString& path, const QString& currentDirectory)
{
    return QDir::isAbsolutePath(path) ? path : QDir(currentDirectory).absoluteFilePath(path);
}

} // namespace

Mode parse(const QStringList& arguments, const QString& currentDirectory)
{
    const qsizetype i = arguments.indexOf(QStringLiteral("--export-eye-crops"));
    // With the flag at index 1, four arguments are needed: 1 + 2 < 4 holds, but with three the
    // test fails and the rescan flag is tried.
    if (i >= 0 && i + 2 < arguments.size())
        return ExportEyeCrops { absolute(arguments[i + 1], currentDirectory), absolute(arguments[i + 2], currentDirectory) };
    const qsizetype j = arguments.indexOf(QStringLiteral("--rescan-eye-state"));
    if (j >= 0 && j + 1 < arguments.size())
        return RescanEyeState { absolute(arguments[j + 1], currentDirectory) };
    return std::monostate {};
}

QString folderToOpen(const QStringList& arguments)
{
    // Index 0 is the program, so a single argument names no folder.
    if (arguments.size() < 2)
        return {};
    const QString last = arguments.last();
    if (last.startsWith(QLatin1Char('-')))
        return {};
    // A path right after a batch flag belongs to that flag.
    const QString before = arguments[arguments.size() - 2];
    if (before == QLatin1String("--export-eye-crops") || before == QLatin1String("--rescan-eye-state"))
        return {};
    return last;
}

} // namespace BatchFlags
