#include "platform/FolderListing.h"

#include "platform/FileOps.h"
#include "platform/FolderCheck.h"
#include "platform/VolumeWatcher.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QSet>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderListing {

namespace {

// The mount points of the system's table, read once per listing and only when an entry's kind
// is not told by its folder.
class MountPoints {
public:
    bool contains(const QString& path)
    {
        if (!m_points) {
            m_points.emplace();
            QFile table(QString::fromLatin1(VolumeWatcher::kSystemMountTable));
            if (table.open(QIODevice::ReadOnly))
                for (const MountedVolume& volume : VolumeWatcher::parse(table.readAll()))
                    m_points->insert(volume.mountPoint);
        }
        return m_points->contains(path);
    }

private:
    std::optional<QSet<QString>> m_points;
};

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Where the link `name` in the folder open at `dirFd` points, absolute and clean; empty when it
// cannot be read.
QString linkTarget(int dirFd, const QByteArray& name, const QString& folder)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::readlinkat(dirFd, name.constData(), buffer.data(), size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size())
        return {};
    const QString target = QFile::decodeName(buffer.left(n));
    return QDir::cleanPath(target.startsWith(QLatin1Char('/')) ? target : joined(folder, target));
}

} // namespace

namespace {

// Natural order: runs of digits compare by their number, the rest by the collator (letter case
// ignored); names that still tie compare by their code points, so the order is total.
int compareNatural(const QString& a, const QString& b, const QCollator& collator)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a.at(i).isDigit();
        const bool digitB = b.at(j).isDigit();
        qsizetype endA = i, endB = j;
        while (endA < a.size() && a.at(endA).isDigit() == digitA)
            ++endA;
        while (endB < b.size() && b.at(endB).isDigit() == digitB)
            ++endB;
        const QStringView runA = QStringView(a).mid(i, endA - i);
        const QStringView runB = QStringView(b).mid(j, endB - j);
        int order = 0;
        if (digitA && digitB) {
            qsizetype zerosA = 0, zerosB = 0;
            while (zerosA + 1 < runA.size() && runA.at(zerosA) == QLatin1Char('0'))
                ++zerosA;
            while (zerosB + 1 < runB.size() && runB.at(zerosB) == QLatin1Char('0'))
                ++zerosB;
            const QStringView numberA = runA.mid(zerosA);
            const QStringView numberB = runB.mid(zerosB);
            order = numberA.size() != numberB.size() ? (numberA.size() < numberB.size() ? -1 : 1)
                                                     : numberA.compare(numberB);
        } else if (digitA != digitB) {
            order = digitA ? -1 : 1; // numbers before words
        } else {
            order = collator.compare(runA, runB);
        }
        if (order != 0)
            return order;
        i = endA;
        j = endB;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}

} // namespace

void sortForDisplay(QStringList& names)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const int order = compareNatural(a, b, collator);
        return order != 0 ? order < 0 : a < b; // names differing only in case keep one order
    });
}

Result read(const QString& folder)
{
    Result result;
    if (const std::optional<int> tested = FolderCheck::readForTesting(folder); tested && *tested != 0) {
        result.error = *tested;
        return result;
    }
    if (const FileOps::Status openable = FileOps::openableFolder(folder); !openable.ok()) {
        result.error = openable.error;
        return result;
    }
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        result.error = errno;
        return result;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        result.error = errno;
        ::close(dirFd);
        return result;
    }
    const QString drive = FolderCheck::driveKey(folder);
    MountPoints mountPoints;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray rawName(entry->d_name);
        if (rawName == "." || rawName == "..")
            continue;
        const QString name = QFile::decodeName(rawName);
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // A mount point is a folder of another drive: looking at it would read that drive.
            if (mountPoints.contains(joined(folder, name))) {
                result.folders << name;
                continue;
            }
            struct stat st {};
            if (::fstatat(dirFd, rawName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            result.folders << name;
            continue;
        }
        if (type != DT_LNK)
            continue;
        const QString target = linkTarget(dirFd, rawName, folder);
        if (target.isEmpty())
            continue;
        // A target on this drive that is not a link itself is looked at here; any other is
        // looked at on its own drive's lane.
        if (FolderCheck::driveKey(target) == drive && !mountPoints.contains(target)) {
            struct stat st {};
            if (::lstat(QFile::encodeName(target).constData(), &st) != 0)
                continue; // leads nowhere
            if (!S_ISLNK(st.st_mode)) {
                if (S_ISDIR(st.st_mode))
                    result.folders << name;
                continue;
            }
        }
        result.links << Link { name, target };
    }
    ::closedir(dir);
    sortForDisplay(result.folders);
    return result;
}

} // namespace FolderListing
