#include "cardimport/CardImportFileManager.h"

#include "platform/FileOps.h"
#include "platform/ThreadPools.h"

#include <QDir>
#include <QTimeZone>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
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
                                      bool sidecarsPresentByName, SameSizeRule sameSize)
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
        if (sameSize == SameSizeRule::trustNameAndSize) {
            result.skipped.append(file);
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

namespace {

// Files in flight at once in copyAll (started, not yet flushed and in place), and their bytes:
// enough for the disk to flush some while the next is read, little unflushed data held.
constexpr int kFilesInFlight = 4;
constexpr qint64 kBytesInFlight = qint64(256) << 20;

// The folders a run of copies made or filled, to flush before the files count as placed.
struct FolderLedger {
    QSet<QString> known;  // folders that exist (seen or made)
    QSet<QString> toSync; // folders whose entries changed

    // Makes folder and its missing parents; the folders holding each new entry join toSync.
    bool make(const QString& folder)
    {
        if (known.contains(folder))
            return true;
        QStringList missing;
        QString probe = folder;
        while (!FileOps::exists(probe) && probe.contains(QLatin1Char('/')) && probe != QLatin1String("/")) {
            missing.prepend(probe);
            probe = QFileInfo(probe).absolutePath();
        }
        if (!QDir().mkpath(folder))
            return false;
        for (const QString& made : missing)
            toSync.insert(QFileInfo(made).absolutePath());
        known.insert(folder);
        return true;
    }
};

struct StartedCopy {
    FileOps::PendingCopy pending;
    Digest digest;
};

CardImportError copyError(const CardImportPlan& plan, const QString& subject, const QString& reason)
{
    if (!FileOps::exists(plan.source))
        return CardImportError::sourceDisconnected(subject);
    return CardImportError::copyFailed(subject, reason);
}

// Copies file into its hidden partial file, hashed on the way; the flush and rename are left
// to finishCopy. Its folder joins the ledger.
CardImportResult<std::shared_ptr<StartedCopy>> startCopy(const CardFile& file, const CardImportPlan& plan,
                                                         FolderLedger& folders)
{
    const QString destination = destinationOf(plan, file);
    const QString folder = QFileInfo(destination).absolutePath();
    auto failed = [&](const QString& reason) -> CardImportResult<std::shared_ptr<StartedCopy>> {
        FileOps::removeFile(FileOps::partialPath(destination));
        return copyError(plan, file.relativePath, reason);
    };
    if (!folders.make(folder)) {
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
    options.syncFolder = false; // the ledger's folders are flushed once, after the files
    const bool replace = plan.overwrites.contains(file.relativePath) && FileOps::exists(destination);
    auto started = std::make_shared<StartedCopy>();
    const FileOps::Status status = FileOps::startCopyThroughPartial(
        file.url, destination, replace ? FileOps::Placement::Replace : FileOps::Placement::NoReplace, options,
        &started->pending);
    if (!status.ok())
        return failed(status.message);
    folders.toSync.insert(folder);
    started->digest = hasher.digest();
    return started;
}

// Flushes a started copy and renames it into place.
CardImportResult<Digest> finishCopy(StartedCopy& started, const CardFile& file, const CardImportPlan& plan)
{
    const FileOps::Status status = started.pending.finish();
    if (!status.ok())
        return copyError(plan, file.relativePath, status.message);
    return started.digest;
}

// Flushes the ledger's folders; answers the first failure.
std::optional<CardImportError> syncFolders(const FolderLedger& folders, const CardImportPlan& plan)
{
    QStringList sorted(folders.toSync.begin(), folders.toSync.end());
    sorted.sort();
    const QString target = QDir::cleanPath(plan.target);
    for (const QString& folder : sorted) {
        const FileOps::Status status = FileOps::syncDirectory(folder);
        if (!status.ok()) {
            const QString subject = folder.startsWith(target + QLatin1Char('/')) ? folder.mid(target.size() + 1)
                                                                                : lastComponent(folder);
            return CardImportError::copyFailed(subject, status.message);
        }
    }
    return std::nullopt;
}

} // namespace

CardImportResult<Digest> copy(const CardFile& file, const CardImportPlan& plan)
{
    FolderLedger folders;
    auto started = startCopy(file, plan, folders);
    if (!started.ok())
        return started.error();
    auto finished = finishCopy(*started.value(), file, plan);
    if (!finished.ok())
        return finished;
    if (auto error = syncFolders(folders, plan))
        return *error;
    return finished;
}

CopyAllOutcome copyAll(const CardImportPlan& plan, const std::function<bool()>& stopRequested,
                       const std::function<void(const CardFile& file, int placed)>& onPlaced)
{
    CopyAllOutcome outcome;
    FolderLedger folders;
    QThreadPool flushers;
    ThreadPools::configure(flushers, "Card import flush", kFilesInFlight);

    struct InFlight {
        const CardFile* file;
        std::future<CardImportResult<Digest>> result;
    };
    std::deque<InFlight> inFlight;
    qint64 bytesInFlight = 0;
    std::optional<CardImportError> finishError; // the first in plan order, as files finish in order
    int placed = 0;

    // Takes the oldest copy's result, waiting for it.
    auto collectOldest = [&] {
        InFlight oldest = std::move(inFlight.front());
        inFlight.pop_front();
        bytesInFlight -= oldest.file->size;
        CardImportResult<Digest> result = oldest.result.get();
        if (!result.ok()) {
            if (!finishError)
                finishError = result.error();
            return;
        }
        outcome.digests.insert(oldest.file->relativePath, result.value());
        ++placed;
        if (onPlaced)
            onPlaced(*oldest.file, placed);
    };

    std::optional<CardImportError> startError;
    for (const CardFile& file : plan.toCopy) {
        while (!inFlight.empty() && inFlight.front().result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            collectOldest();
        if (finishError)
            break;
        if (stopRequested && stopRequested()) {
            outcome.stopped = true;
            break;
        }
        while (!inFlight.empty()
               && (int(inFlight.size()) >= kFilesInFlight || bytesInFlight + file.size > kBytesInFlight))
            collectOldest();
        if (finishError)
            break;
        auto started = startCopy(file, plan, folders);
        if (!started.ok()) {
            startError = started.error();
            break;
        }
        auto promise = std::make_shared<std::promise<CardImportResult<Digest>>>();
        inFlight.push_back({ &file, promise->get_future() });
        bytesInFlight += file.size;
        flushers.start([promise, copy = started.value(), &file, &plan] {
            promise->set_value(finishCopy(*copy, file, plan));
        });
    }
    while (!inFlight.empty())
        collectOldest();

    // Files already placed are made durable whatever ended the run.
    const std::optional<CardImportError> folderError = syncFolders(folders, plan);
    if (finishError)
        outcome.error = finishError;
    else if (startError)
        outcome.error = startError;
    else if (!outcome.stopped)
        outcome.error = folderError;
    return outcome;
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
    // A few files are read back at once, so the disk always has a request waiting.
    QThreadPool readers;
    ThreadPools::configure(readers, "Card import verify", kFilesInFlight);
    const QList<bool> differs = QtConcurrent::blockingMapped(&readers, plan.toCopy, [&](const CardFile& file) {
        const auto expected = digests.constFind(file.relativePath);
        if (expected == digests.constEnd())
            return false;
        Hasher hasher;
        const FileOps::Status status = FileOps::readFromDisk(destinationOf(plan, file), [&](const char* data, qint64 size) {
            hasher.add(data, size);
            return true;
        });
        return !status.ok() || hasher.digest() != *expected;
    });
    QStringList differing;
    for (qsizetype i = 0; i < differs.size(); ++i) {
        if (differs[i])
            differing.append(plan.toCopy[i].relativePath);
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
