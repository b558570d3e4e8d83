#include "cardimport/CardImportFileManager.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QStorageInfo>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isListed(const char* name)
{
    return name[0] != '.' && std::strcmp(name, "Thumbs.db") != 0;
}

// Walks dirFd recursively; answers false when a folder cannot be opened or read.
bool walk(int dirFd, const QString& prefix, QList<CardFile>& out)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (!isListed(entry->d_name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        const QString rel = prefix + QFile::decodeName(entry->d_name);
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !walk(child, rel + QLatin1Char('/'), out)) {
                ok = false;
                break;
            }
        } else if (S_ISREG(st.st_mode)) {
            out.append(CardFile { rel, qint64(st.st_size) });
        }
        errno = 0;
    }
    if (ok && errno != 0)
        ok = false;
    ::closedir(dir);
    return ok;
}

std::optional<QList<CardFile>> scan(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QList<CardFile> files;
    if (!walk(fd, QString(), files))
        return std::nullopt;
    return files;
}

QString grouped(qsizetype n)
{
    return QLocale().toString(qlonglong(n));
}

} // namespace

QString CardImportPlan::countsSummary() const
{
    QString text = grouped(toCopy.size()) + QStringLiteral(" to copy, ") + grouped(skipped.size())
                   + QStringLiteral(" already present (same name and size)");
    if (!conflicts.isEmpty())
        text += QStringLiteral(", ") + grouped(conflicts.size()) + QStringLiteral(" same name but different size (not copied)");
    return text;
}

QString CardImportError::message() const
{
    return QStringLiteral("The folder “%1” could not be read.").arg(path);
}

namespace CardImportFileManager {

std::variant<CardImportPlan, CardImportError> plan(const QString& label, const QString& source, const QString& target,
                                                   bool sidecarsPresentByName)
{
    std::optional<QList<CardFile>> sourceFiles = scan(source);
    if (!sourceFiles)
        return CardImportError { CardImportError::Kind::Unreadable, source };
    QHash<QString, qint64> present;
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) == 0) {
        std::optional<QList<CardFile>> targetFiles = scan(target);
        if (!targetFiles)
            return CardImportError { CardImportError::Kind::Unreadable, target };
        for (const CardFile& f : *targetFiles)
            present.insert(f.relativePath, f.size);
    }
    std::sort(sourceFiles->begin(), sourceFiles->end(),
              [](const CardFile& a, const CardFile& b) { return a.relativePath < b.relativePath; });

    CardImportPlan p;
    p.label = label;
    p.source = source;
    p.target = target;
    p.files = *sourceFiles;
    for (const CardFile& f : std::as_const(p.files)) {
        const auto it = present.constFind(f.relativePath);
        if (it == present.cend())
            p.toCopy.append(f);
        else if (*it == f.size
                 || (sidecarsPresentByName && f.relativePath.section(QLatin1Char('.'), -1).toLower() == QLatin1String("xmp")
                     && f.relativePath.contains(QLatin1Char('.'))))
            p.skipped.append(f);
        else
            p.conflicts.append(f);
    }
    return p;
}

std::optional<qint64> availableBytes(const QString& path)
{
    QStorageInfo info(path);
    if (!info.isValid())
        return std::nullopt;
    const qint64 bytes = info.bytesAvailable();
    if (bytes < 0)
        return std::nullopt;
    return bytes;
}

} // namespace CardImportFileManager
