/*
 * Takes physical memory from sysconf and, separately, finds the tightest cgroup memory limit by
 * reading small text files. cgroupLimit() parses the process's cgroup list, picks the v2 or v1
 * limit file for each line and has lowestUpTheTree() walk from that group to the root, keeping the
 * smallest number. A limit file that can't be read or holds no number counts as no limit.
 */
#include "platform/MemoryLimit.h"

#include <QFile>
#include <unistd.h>

namespace MemoryLimit {

namespace {

// Limits at or above this mean "no limit" (v1 reports a page-rounded LONG_MAX).
constexpr qint64 kUnlimited = qint64(1) << 62;

QByteArray readSmall(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096).trimmed();
}

// The lowest limit in `file` of the cgroup `path` under `root` and of each of its ancestors.
std::optional<qint64> lowestUpTheTree(const QString& root, QString path, const QString& file)
{
    std::optional<qint64> lowest;
    for (;;) {
        const QByteArray value = readSmall(root + path + QLatin1Char('/') + file);
        bool ok = false;
        const qint64 bytes = value.toLongLong(&ok);
        // The v2 word "max" and the empty text of a missing file both fail the number parse, so
        // neither becomes a limit.
        if (ok && bytes > 0 && bytes < kUnlimited && (!lowest || bytes < *lowest))
            lowest = bytes;
        if (path.isEmpty() || path == QLatin1String("/"))
            break;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // "/a/b" is followed by "/a" and then by the empty path, which reads the file in root
        // itself and ends the loop.
        path = slash <= 0 ? QString() : path.left(slash);
    }
    return lowest;
}

} // namespace

qint64 physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return (pages > 0 && pageSize > 0) ? qint64(pages) * pageSize : 0;
}

std::optional<qint64> cgroupLimit(const QString& procSelfCgroup, const QString& cgroupRoot)
{
    QFile f(procSelfCgroup);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<qint64> lowest;
    auto take = [&](std::optional<qint64> limit) {
        if (limit && (!lowest || *limit < *lowest))
            lowest = limit;
    };
    // Lines are "hierarchy-id:controllers:path"; v2 is "0::path".
    for (const QByteArray& line : f.read(65536).split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        // Cut from the whole line, since a path may contain colons: in "5:memory:/a:b" the sizes 1
        // and 6 plus two separators skip 9 characters and leave "/a:b".
        QString path = QString::fromUtf8(line.mid(parts[0].size() + parts[1].size() + 2));
        if (path.contains(QLatin1String("..")))
            continue;
        if (path == QLatin1String("/"))
            path.clear();
        if (parts[0] == "0" && parts[1].isEmpty())
            take(lowestUpTheTree(cgroupRoot, path, QStringLiteral("memory.max")));
        else if (parts[1].split(',').contains("memory"))
            take(lowestUpTheTree(cgroupRoot + QStringLiteral("/memory"), path, QStringLiteral("memory.limit_in_bytes")));
    }
    return lowest;
}

} // namespace MemoryLimit
