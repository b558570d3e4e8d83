/*
 * Puts each log into a hidden temporary file in the target folder and renames it once complete.
 * writeIn() builds the name with baseName() from the clock's time, fills the temporary through
 * writeAll() and tries numbered names until one is free. A failure after the temporary exists
 * removes it and gives nullopt.
 */
#include "platform/OperationLog.h"

#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxSuffix = 1000;

// write() may take only part of the data, so the loop advances by what was taken and retries after
// an interrupting signal. The fsync puts the content on disk before the rename gives it a visible
// name.
bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return ::fsync(fd) == 0;
}

} // namespace

namespace OperationLog {

QString baseName(const QString& prefix, const QDateTime& moment)
{
    QString stamp = moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return prefix + QLatin1Char('-') + stamp;
}

std::optional<QString> writeIn(const QString& folder, const QString& prefix, const QStringList& lines,
                               const Clock& clock)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return std::nullopt;
    const QString base = baseName(prefix, clock.now());

    // The temporary shares the folder because a rename can't cross file systems. mkostemp replaces
    // the X's inside tempName, so the real name is decoded only after the call.
    QByteArray tempName = QFile::encodeName(folder + QStringLiteral("/.") + base + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const QString temp = QFile::decodeName(tempName);
    // mkostemp creates the file readable by its owner alone; the mode is widened before it is
    // published.
    const bool written = writeAll(fd, lines.join(QLatin1Char('\n')).toUtf8()) && ::fchmod(fd, 0644) == 0;
    // close() stands first so that the descriptor is closed even when writing failed.
    if (::close(fd) != 0 || !written) {
        FileOps::removeFile(temp);
        return std::nullopt;
    }

    // The plain name is tried first, then "-1" up to "-999". Only a name already taken moves on to
    // the next; another error would recur and ends the search.
    for (int n = 0; n < kMaxSuffix; ++n) {
        const QString name = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".txt");
        const FileOps::Status status = FileOps::renameNoReplace(temp, path);
        if (status.ok()) {
            FileOps::syncDirectory(folder);
            return path;
        }
        if (status.error != EEXIST)
            break;
    }
    FileOps::removeFile(temp);
    return std::nullopt;
}

std::optional<QString> write(const QString& prefix, const QStringList& lines)
{
    return writeIn(AppPaths::logs(), prefix, lines, *Clock::shared());
}

} // namespace OperationLog
