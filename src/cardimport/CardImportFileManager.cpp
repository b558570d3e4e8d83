#include "cardimport/CardImportFileManager.h"

#include "platform/FileOps.h"

#include <QDir>
#include <QTimeZone>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xxhash.h>

namespace {

QString lastComponent(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? clean : clean.mid(slash + 1);
}

bool isDirectory(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString grouped(qint64 n) { return QLocale().toString(n); }

QDateTime timeOf(const struct timespec& ts)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000, Qt::UTC);
}

// Walks the folder open at fd; answers false (with failedName set) when a folder can't be read.
bool walk(int dirFd, const QByteArray& prefix, QList<std::pair<QByteArray, CardFile>>& out, const QString& root,
          QString* failedName)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                ok = false;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name.startsWith('.')) // hidden, and "." / ".."
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // vanished meanwhile; the root check at the end catches a pulled card
        const QByteArray relative = prefix.isEmpty() ? name : prefix + '/' + name;
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !walk(child, relative, out, root, failedName)) {
                if (failedName->isEmpty())
                    *failedName = QFile::decodeName(name);
                ok = false;
                break;
            }
            continue;
        }
        if (!S_ISREG(st.st_mode) || name == "Thumbs.db")
            continue;
        CardFile file;
        file.relativePath = QFile::decodeName(relative);
        file.url = root + QLatin1Char('/') + file.relativePath;
        file.size = qint64(st.st_size);
        file.modified = timeOf(st.st_mtim);
        out.append({ relative, std::move(file) });
    }
    ::closedir(dir);
    return ok;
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

QString CardImportError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unreadable:
        return QStringLiteral("Couldn't read ") + m_subject + QLatin1Char('.');
    case Kind::sourceDisconnected:
        return QStringLiteral("The source drive was disconnected while copying ") + m_subject + QLatin1Char('.');
    case Kind::copyFailed:
        return QStringLiteral("Couldn't copy ") + m_subject + QStringLiteral(": ") + m_reason;
    }
    return {};
}

void CardImportCancelFlag::cancel()
{
    QMutexLocker lock(&m_lock);
    m_set = true;
}

bool CardImportCancelFlag::isCancelled() const
{
    QMutexLocker lock(&m_lock);
    return m_set;
}

namespace CardImportFileManager {

Hasher::Hasher()
    : m_state(XXH3_createState())
{
    XXH3_128bits_reset(static_cast<XXH3_state_t*>(m_state));
}

Hasher::~Hasher() { XXH3_freeState(static_cast<XXH3_state_t*>(m_state)); }

void Hasher::add(const char* data, qint64 size) { XXH3_128bits_update(static_cast<XXH3_state_t*>(m_state), data, size_t(size)); }

Digest Hasher::digest() const
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(static_cast<const XXH3_state_t*>(m_state)));
    Digest d;
    std::copy(std::begin(canonical.digest), std::end(canonical.digest), d.begin());
    return d;
}

CardImportResult<QList<CardFile>> scan(const QString& root)
{
    const QString name = lastComponent(root);
    const QString cleanRoot = QDir::cleanPath(root);
    const int fd = ::open(QFile::encodeName(cleanRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return CardImportError::unreadable(name);
    QList<std::pair<QByteArray, CardFile>> found;
    QString failedName;
    if (!walk(fd, {}, found, cleanRoot, &failedName))
        return CardImportError::unreadable(failedName.isEmpty() ? name : failedName);
    // A card pulled during the walk leaves an empty or partial listing: the root must still be there.
    if (!isDirectory(cleanRoot))
        return CardImportError::unreadable(name);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<CardFile> files;
    files.reserve(found.size());
    for (auto& entry : found)
        files.append(std::move(entry.second));
    return files;
}

QString destinationOf(const CardImportPlan& plan, const CardFile& file)
{
    return QDir::cleanPath(plan.target) + QLatin1Char('/') + file.relativePath;
}

CardImportResult<CardImportPlan> plan(const QString& label, const QString& source, const QString& target,
                                      bool sidecarsPresentByName)
{
    auto sourceFiles = scan(source);
    if (!sourceFiles.ok())
        return sourceFiles.error();
    QHash<QString, CardFile> existing;
    if (FileOps::exists(target)) {
        auto targetFiles = scan(target);
        if (!targetFiles.ok())
            return targetFiles.error();
        for (const CardFile& f : targetFiles.value()) {
            if (!existing.contains(f.relativePath))
                existing.insert(f.relativePath, f);
        }
    }
    CardImportPlan result;
    result.label = label;
    result.source = source;
    result.target = target;
    result.files = sourceFiles.value();
    for (const CardFile& file : result.files) {
        const auto at = existing.constFind(file.relativePath);
        if (at == existing.constEnd()) {
            result.toCopy.append(file);
            continue;
        }
        if (sidecarsPresentByName && QFileInfo(file.relativePath).suffix().toLower() == QLatin1String("xmp")) {
            result.skipped.append(file);
            continue;
        }
        if (at->size != file.size) {
            result.conflicts.append(file);
            continue;
        }
        // Same name and size is not yet the same photo: the bytes decide.
        QString error;
        switch (FileOps::compareContents(file.url, at->url, &error)) {
        case FileOps::Comparison::Equal:
            result.skipped.append(file);
            break;
        case FileOps::Comparison::Different:
            result.conflicts.append(file);
            break;
        case FileOps::Comparison::Error:
            return CardImportError::unreadable(lastComponent(file.relativePath));
        }
    }
    return result;
}

CardImportResult<Digest> copy(const CardFile& file, const CardImportPlan& plan)
{
    const QString destination = destinationOf(plan, file);
    const QString folder = QFileInfo(destination).absolutePath();
    auto failed = [&](const QString& reason) -> CardImportResult<Digest> {
        FileOps::removeFile(FileOps::partialPath(destination));
        if (!FileOps::exists(plan.source))
            return CardImportError::sourceDisconnected(file.relativePath);
        return CardImportError::copyFailed(file.relativePath, reason);
    };
    if (!QDir().mkpath(folder)) {
        // mkpath gives no reason: ask the system for the folder's.
        const QFileInfo info(folder);
        return failed(info.exists() && !info.isDir() ? FileOps::errnoText(ENOTDIR) : FileOps::errnoText(EACCES));
    }
    Hasher hasher;
    FileOps::CopyOptions options;
    options.onChunk = [&hasher](const char* data, qint64 size) {
        hasher.add(data, size);
        return true;
    };
    const bool replace = plan.overwrites.contains(file.relativePath) && FileOps::exists(destination);
    const FileOps::Status status = FileOps::copyThroughPartial(
        file.url, destination, replace ? FileOps::Placement::Replace : FileOps::Placement::NoReplace, options);
    if (!status.ok())
        return failed(status.message);
    return hasher.digest();
}

CardImportResult<QStringList> verify(const CardImportPlan& plan)
{
    auto found = scan(plan.target);
    if (!found.ok())
        return found.error();
    QSet<QString> present;
    for (const CardFile& f : found.value())
        present.insert(f.relativePath);
    QStringList missing;
    for (const CardFile& f : plan.files) {
        if (!present.contains(f.relativePath))
            missing.append(f.relativePath);
    }
    return missing;
}

QStringList verifyContents(const CardImportPlan& plan, const QHash<QString, Digest>& digests)
{
    QStringList differing;
    for (const CardFile& file : plan.toCopy) {
        const auto expected = digests.constFind(file.relativePath);
        if (expected == digests.constEnd())
            continue;
        Hasher hasher;
        const FileOps::Status status = FileOps::readFromDisk(destinationOf(plan, file), [&](const char* data, qint64 size) {
            hasher.add(data, size);
            return true;
        });
        if (!status.ok() || hasher.digest() != *expected)
            differing.append(file.relativePath);
    }
    return differing;
}

std::optional<qint64> availableBytes(const QString& path)
{
    // A destination not made yet lies on the volume of its nearest existing folder.
    QString probe = QDir::cleanPath(path);
    while (!FileOps::exists(probe) && probe.contains(QLatin1Char('/')) && probe != QLatin1String("/"))
        probe = QFileInfo(probe).absolutePath();
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(probe).constData(), &st) != 0)
        return std::nullopt;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

} // namespace CardImportFileManager
