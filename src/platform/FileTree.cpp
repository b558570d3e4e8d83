#include "platform/FileTree.h"
#include "platform/UniqueFd.h"

#include "platform/FileOps.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxDepth = 128;

bool validRoot(const QString& root) { return !root.isEmpty() && QDir::isAbsolutePath(root); }

// Calls fn(name) for every entry of the open folder fd (consumes a duplicate of fd).
template <typename Fn>
bool forEachEntry(int fd, Fn fn)
{
    const int dupFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0)
        return false;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return false;
    }
    while (dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if ((n[0] == '.' && n[1] == 0) || (n[0] == '.' && n[1] == '.' && n[2] == 0))
            continue;
        fn(n);
    }
    ::closedir(dir);
    return true;
}

// Removes name inside the open folder parentFd without following links.
bool removeAt(int parentFd, const char* name, int depth)
{
    struct stat st {};
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
    if (depth > kMaxDepth)
        return false;
    UniqueFd child(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid())
        return false;
    forEachEntry(child.get(), [&](const char* n) { removeAt(child.get(), n, depth + 1); });
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

qint64 sizeAt(int parentFd, const char* name, bool skipHidden, int depth)
{
    struct stat st {};
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return qint64(st.st_size);
    if (!S_ISDIR(st.st_mode) || depth > kMaxDepth)
        return 0;
    UniqueFd child(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid())
        return 0;
    qint64 total = 0;
    forEachEntry(child.get(), [&](const char* n) {
        if (skipHidden && n[0] == '.')
            return;
        total += sizeAt(child.get(), n, skipHidden, depth + 1);
    });
    return total;
}

int openRoot(const QString& root)
{
    return ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

namespace FileTree {

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool removeEntry(const QString& root, const QString& name)
{
    if (!validRoot(root) || !isPlainName(name))
        return false;
    UniqueFd rootFd(openRoot(root));
    if (!rootFd.valid())
        return errno == ENOENT;
    return removeAt(rootFd.get(), QFile::encodeName(name).constData(), 0);
}

qint64 entrySize(const QString& root, const QString& name, bool skipHidden)
{
    if (!validRoot(root) || !isPlainName(name))
        return 0;
    UniqueFd rootFd(openRoot(root));
    if (!rootFd.valid())
        return 0;
    return sizeAt(rootFd.get(), QFile::encodeName(name).constData(), skipHidden, 0);
}

std::optional<QStringList> list(const QString& dir)
{
    if (!validRoot(dir))
        return std::nullopt;
    UniqueFd fd(openRoot(dir));
    if (!fd.valid())
        return std::nullopt;
    QStringList names;
    if (!forEachEntry(fd.get(), [&](const char* n) { names.append(QFile::decodeName(n)); }))
        return std::nullopt;
    return names;
}

namespace {
int openRegular(const QString& path, int access)
{
    const int fd = ::open(QFile::encodeName(path).constData(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}
} // namespace

int openRegularFile(const QString& path)
{
    return openRegular(path, O_RDONLY);
}

int openRegularFileForUpdate(const QString& path)
{
    return openRegular(path, O_RDWR);
}

bool readAt(int fd, qint64 offset, char* out, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool openRegularFile(QFile& file, const QString& path, QString* error)
{
    const int fd = openRegularFile(path);
    if (fd < 0) {
        if (error)
            *error = errno == EINVAL ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool isReadableRegularFile(const QString& path)
{
    UniqueFd fd(openRegularFile(path));
    return fd.valid();
}

namespace {
// The file from its start, at most maxBytes (all with maxBytes < 0); with refuseAbove >= 0, a
// file whose size exceeds it answers TooLarge before any read.
ReadStatus readUpTo(const QString& path, QByteArray& out, qint64 maxBytes, qint64 refuseAbove, QString* reason)
{
    out.clear();
    const auto failed = [reason](int error) {
        if (reason)
            *reason = error == EINVAL ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(std::strerror(error));
        return ReadStatus::Error;
    };
    UniqueFd fd(openRegularFile(path));
    if (!fd.valid())
        return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::Missing : failed(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return failed(errno);
    if (refuseAbove >= 0 && qint64(st.st_size) > refuseAbove)
        return ReadStatus::TooLarge;
    const qint64 expected = maxBytes >= 0 ? std::min<qint64>(maxBytes, st.st_size) : qint64(st.st_size);
    out.reserve(qsizetype(expected));
    char buffer[65536];
    for (;;) {
        qint64 want = qint64(sizeof buffer);
        if (maxBytes >= 0)
            want = std::min<qint64>(want, maxBytes - out.size());
        if (want <= 0)
            return ReadStatus::Ok;
        const ssize_t n = ::read(fd.get(), buffer, size_t(want));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            out.clear();
            return failed(error);
        }
        if (n == 0)
            return ReadStatus::Ok;
        out.append(buffer, qsizetype(n));
    }
}
} // namespace

ReadStatus readFile(const QString& path, QByteArray& out, qint64 maxBytes, QString* reason)
{
    return readUpTo(path, out, maxBytes, -1, reason);
}

QString tooLargeReason(qint64 maxBytes)
{
    if (maxBytes >= (qint64(1) << 20) && maxBytes % (qint64(1) << 20) == 0)
        return QStringLiteral("it is larger than %1 MiB").arg(maxBytes >> 20);
    return QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
}

ReadStatus readBoundedFile(const QString& path, QByteArray& out, qint64 maxBytes, QString* reason)
{
    maxBytes = std::max<qint64>(0, maxBytes);
    // The size first, so that a file far past the bound costs no read; one byte more than the
    // bound is read for a file that grows meanwhile.
    ReadStatus status = readUpTo(path, out, maxBytes + 1, maxBytes, reason);
    if (status == ReadStatus::Ok && out.size() > maxBytes)
        status = ReadStatus::TooLarge;
    if (status == ReadStatus::TooLarge) {
        out = QByteArray();
        if (reason)
            *reason = tooLargeReason(maxBytes);
    }
    return status;
}

std::optional<QString> setAside(const QString& path)
{
    const QString target = path + QStringLiteral(".damaged");
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        return std::nullopt;
    return target;
}

bool moveWithoutReplacing(const QString& from, const QString& to)
{
    return FileOps::renameNoReplace(from, to).ok();
}

} // namespace FileTree
