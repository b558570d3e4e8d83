#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

// The characters QSaveFile's temporary names end in (Qt draws them from A-Z and a-z).
constexpr int kSuffixLength = 6;

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

} // namespace

bool write(const QString& path, const QByteArray& data, QString* error, bool createParents)
{
    if (createParents) {
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent)) {
            if (error)
                *error = QStringLiteral("cannot create folder %1").arg(parent);
            return false;
        }
    }
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The lock keeps a leftover's cleaner away from the temporary until it is renamed. QSaveFile
    // closes its descriptor just before the rename: a duplicate holds the open file (and with
    // it the lock) until commit() has returned. Where the file system has no such locks the
    // write goes on; the cleaner then takes nothing.
    (void)::flock(file.handle(), LOCK_EX | LOCK_NB);
    const UniqueFd holder(::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0));
    const bool marked = ::fsetxattr(file.handle(), temporaryMarker, "1", 1, 0) == 0;
    if (file.write(data) != data.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The target is a file like any other again (a copy of it made with its attributes must
    // never pass for a temporary).
    if (marked && (holder.valid() ? ::fremovexattr(holder.get(), temporaryMarker)
                                  : ::removexattr(QFile::encodeName(path).constData(), temporaryMarker))
            != 0
        && errno != ENODATA)
        qCWarning(lcAtomicFile, "[AtomicFile] Could not take the temporary mark off %s: %s", qUtf8Printable(path), strerror(errno));
    return true;
}

bool isTemporaryName(const QString& name, QString* target)
{
    const qsizetype dot = name.size() - kSuffixLength - 1;
    if (dot < 1 || name.at(dot) != QLatin1Char('.') || name.contains(QLatin1Char('/')))
        return false;
    for (qsizetype i = dot + 1; i < name.size(); ++i)
        if (!isAsciiLetter(name.at(i)))
            return false;
    if (target)
        *target = name.left(dot);
    return true;
}

LeftoverRemoval removeLeftover(const QString& folder, const QString& name)
{
    if (!isTemporaryName(name) || folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return LeftoverRemoval::notLeftover;
    const UniqueFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return LeftoverRemoval::failed;
    const QByteArray encoded = QFile::encodeName(name);
    struct stat named {};
    if (::fstatat(dir.get(), encoded.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? LeftoverRemoval::notLeftover : LeftoverRemoval::failed;
    if (!S_ISREG(named.st_mode) || named.st_nlink != 1)
        return LeftoverRemoval::notLeftover;
    // O_NOFOLLOW and O_NONBLOCK: whatever took the name meanwhile, the open neither follows nor waits.
    const UniqueFd file(::openat(dir.get(), encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return LeftoverRemoval::failed;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev
        || opened.st_ino != named.st_ino)
        return LeftoverRemoval::failed;
    // Only what write() made: a file of the same name form without its mark is someone's own.
    char mark[8];
    if (::fgetxattr(file.get(), temporaryMarker, mark, sizeof mark) < 0)
        return LeftoverRemoval::notLeftover;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? LeftoverRemoval::held : LeftoverRemoval::failed;
    // Locked: its writer is gone, or renamed it already (then the name is free or someone else's).
    struct stat now {};
    if (::fstatat(dir.get(), encoded.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != opened.st_dev
        || now.st_ino != opened.st_ino)
        return LeftoverRemoval::notLeftover;
    if (::unlinkat(dir.get(), encoded.constData(), 0) != 0)
        return errno == ENOENT ? LeftoverRemoval::notLeftover : LeftoverRemoval::failed;
    return LeftoverRemoval::removed;
}

} // namespace AtomicFile
