/*
 * Plans the import of a card into a target folder, copies the files and checks the result. plan
 * scans both sides and sorts the source files into copies, skips and conflicts; copyAll works
 * through the copies in order; verify and verifyContents then look at the target afresh. Each copy
 * has two halves: startCopy reads the source into a partial file and hashes it, finishCopy flushes
 * that file and renames it into place, so flushes can overlap with the next read. Folders are
 * flushed last, after the renames that changed them.
 */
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
#include <vector>
#include <xxhash.h>

namespace {

// Cleaning drops a trailing slash first, so "/media/CARD/" gives "CARD" and not an empty name.
QString lastComponent(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? clean : clean.mid(slash + 1);
}

// Follows links, so a root that is itself a link to a folder is accepted.
bool isDirectory(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString grouped(qint64 n) { return QLocale().toString(n); }

QDateTime timeOf(const struct timespec& ts)
{
    // Nanoseconds are cut, not rounded, to milliseconds: 1 s and 987,654,321 ns become 1987 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000, Qt::UTC);
}

// A name the file system gave as bytes: UTF-8 runs as they are, every other byte as "\xHH".
QString readableName(const QByteArray& bytes)
{
    QString out;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const uchar lead = uchar(bytes[i]);
        // The top bits of the first byte give the length of a UTF-8 sequence: 0xC3 >> 5 is 6, so
        // two bytes; 0xE2 >> 4 is 0xE, so three. Width 0 marks a byte that can't start a sequence.
        const qsizetype width = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (width > 0 && i + width <= bytes.size()) {
            const QByteArray sequence = bytes.mid(i, width);
            const QString decoded = QString::fromUtf8(sequence);
            // The text must encode back to the same bytes, which rejects broken and overlong
            // sequences. A genuine U+FFFD in the name is spelled out as bytes too, as it can't be
            // told from a decoding failure.
            if (decoded.toUtf8() == sequence && !decoded.contains(QChar::ReplacementCharacter)) {
                out += decoded;
                i += width;
                continue;
            }
        }
        // Only one byte is used up, so reading resumes right behind it: "a", 0xFF, "b" gives
        // a\xFFb.
        out += QString::asprintf("\\x%02X", unsigned(lead));
        ++i;
    }
    return out;
}

// Whether the file system's bytes survive the trip through a path string.
bool survivesAsText(const QByteArray& name) { return QFile::encodeName(QFile::decodeName(name)) == name; }

// What walk gathers. found keeps the raw bytes of the path beside each file because scan sorts by
// them. unsupported holds names made readable, while unsupportedFiles adds up the files behind
// them, including those inside folders with such names.
struct Walk {
    QList<std::pair<QByteArray, CardFile>> found;
    QStringList unsupported;
    CardImportFileManager::UnsupportedFiles unsupportedFiles;
};

// Lists the folder open at rootFd without recursion: one folder open at a time besides the root,
// each folder entered once (links are never followed, so the walk ends).
std::optional<CardImportError> walk(int rootFd, const QString& root, Walk& out)
{
    // Folders to list; `counted` ones lie under a name that is not UTF-8: their files are only
    // counted (never listed, never copied) and nothing in them fails the walk.
    struct Pending {
        // Relative to the root, in the file system's own bytes; empty means the root itself.
        QByteArray folder;
        bool counted = false;
    };
    std::vector<Pending> pending { Pending {} };
    while (!pending.empty()) {
        // Both values are taken before pop_back destroys the entry, and before new folders are
        // pushed.
        const QByteArray folder = std::move(pending.back().folder);
        const bool counted = pending.back().counted;
        pending.pop_back();
        const QString folderText = QFile::decodeName(folder);
        // dup leaves the caller's rootFd open when closedir closes this one. Opening subfolders
        // relative to rootFd keeps the walk on the volume opened at the start, even if another is
        // mounted at that path meanwhile.
        const int fd = folder.isEmpty() ? ::dup(rootFd)
                                        : ::openat(rootFd, folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, since later calls may overwrite errno.
            const int error = errno;
            if ((error == ENOENT && !folder.isEmpty()) || counted)
                continue; // removed since it was listed
            return CardImportError::unreadable(folder.isEmpty() ? lastComponent(root) : folderText,
                                               FileOps::errnoText(error));
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            // close may change errno, so the reason is kept first.
            const int error = errno;
            ::close(fd);
            if (counted)
                continue;
            return CardImportError::unreadable(folder.isEmpty() ? lastComponent(root) : folderText,
                                               FileOps::errnoText(error));
        }
        std::optional<CardImportError> failure;
        for (;;) {
            // readdir returns null at the end of the folder and on an error alike. Only errno
            // tells them apart, and readdir does not clear it.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0 && !counted)
                    failure = CardImportError::unreadable(folder.isEmpty() ? lastComponent(root) : folderText,
                                                          FileOps::errnoText(errno));
                break;
            }
            const QByteArray name(entry->d_name);
            if (name.startsWith('.')) // hidden, and "." / ".."
                continue;
            const QByteArray relative = folder.isEmpty() ? name : folder + '/' + name;
            struct stat st {};
            const FileOps::Status status = FileOps::statEntry(::dirfd(dir), name, root + QLatin1Char('/') + QFile::decodeName(relative), &st);
            if (!status.ok()) {
                if (status.error == ENOENT || counted)
                    continue; // vanished meanwhile; the root check at the end catches a pulled card
                // Leaves by break and not by return, so that closedir still runs before the
                // failure is handed back.
                failure = CardImportError::unreadable(readableName(relative), status.message);
                break;
            }
            // Only folders and regular files go on. Thumbs.db, the thumbnail cache Windows writes,
            // is passed over when it is a file; a folder of that name is still entered.
            if (!S_ISDIR(st.st_mode) && (!S_ISREG(st.st_mode) || name == "Thumbs.db"))
                continue;
            if (counted || !survivesAsText(name)) {
                // Its name can't be carried as a path: listed as not importable, never copied,
                // and its files counted with the card's.
                if (!counted)
                    out.unsupported.append(readableName(relative) + (S_ISDIR(st.st_mode) ? QStringLiteral("/") : QString()));
                if (S_ISDIR(st.st_mode)) {
                    // Marked as counted, so its contents add to the totals without being named: a
                    // folder with such a name and three files in it gives one entry in unsupported
                    // and a count of 3.
                    pending.push_back({ relative, true });
                } else {
                    ++out.unsupportedFiles.count;
                    out.unsupportedFiles.bytes += qint64(st.st_size);
                }
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                pending.push_back({ relative, false });
                continue;
            }
            CardFile file;
            file.relativePath = QFile::decodeName(relative);
            file.url = root + QLatin1Char('/') + file.relativePath;
            file.size = qint64(st.st_size);
            file.modified = timeOf(st.st_mtim);
            out.found.append({ relative, std::move(file) });
        }
        ::closedir(dir);
        if (failure)
            return failure;
    }
    return std::nullopt;
}

} // namespace

QString CardImportPlan::countsSummary() const
{
    // The first two counts appear even when zero, the other two only when there is something to
    // tell. skippedCompared records which rule plan used, so the date is mentioned only where it
    // took part in the decision.
    QString text = grouped(toCopy.size()) + QStringLiteral(" to copy, ") + grouped(skipped.size())
        + (skippedCompared ? QStringLiteral(" already present (same name and size)")
                           : QStringLiteral(" already present (same name, size and date)"));
    if (!conflicts.isEmpty())
        text += QStringLiteral(", ") + grouped(conflicts.size())
            + (contentConflicts.isEmpty() ? QStringLiteral(" same name but different size (not copied)")
                                          : QStringLiteral(" same name but different file (not copied)"));
    if (!unsupported.isEmpty())
        text += QStringLiteral(", ") + grouped(unsupported.size()) + QStringLiteral(" with an unsupported name (not copied)");
    return text;
}

QString CardImportError::errorDescription() const
{
    // The reason of an unreadable error is given a full stop here, while the reason of a failed
    // copy must bring its own.
    switch (m_kind) {
    case Kind::unreadable:
        if (!m_reason.isEmpty())
            return QStringLiteral("Couldn't read ") + m_subject + QStringLiteral(": ") + m_reason + QLatin1Char('.');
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
    // The lock lets one thread set the flag while another polls isCancelled.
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
    // A new state must be reset before its first update. The state is on the heap and belongs to
    // this object until the destructor frees it.
    XXH3_128bits_reset(static_cast<XXH3_state_t*>(m_state));
}

Hasher::~Hasher() { XXH3_freeState(static_cast<XXH3_state_t*>(m_state)); }

// The digest depends on the order of the bytes but not on how they are split: "ab" then "c" hashes
// like "abc".
void Hasher::add(const char* data, qint64 size) { XXH3_128bits_update(static_cast<XXH3_state_t*>(m_state), data, size_t(size)); }

Digest Hasher::digest() const
{
    XXH128_canonical_t canonical;
    // The canonical form fixes the byte order, so equal contents give equal digests on any
    // machine. Reading the digest leaves the state as it was, and more data may follow.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(static_cast<const XXH3_state_t*>(m_state)));
    Digest d;
    std::copy(std::begin(canonical.digest), std::end(canonical.digest), d.begin());
    return d;
}

// Lists the files under root, or fails as a whole. Names that can't be carried as text go to
// unsupportedNames when the caller passes a list; without one, a single such name fails the scan,
// so a caller can't miss files unawares.
CardImportResult<QList<CardFile>> scan(const QString& root, QStringList* unsupportedNames, UnsupportedFiles* unsupportedFiles)
{
    const QString name = lastComponent(root);
    const QString cleanRoot = QDir::cleanPath(root);
    const int fd = ::open(QFile::encodeName(cleanRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return CardImportError::unreadable(name);
    Walk listing;
    const std::optional<CardImportError> failure = walk(fd, cleanRoot, listing);
    ::close(fd);
    if (failure)
        return *failure;
    // A card pulled during the walk leaves an empty or partial listing: the root must still be there.
    if (!isDirectory(cleanRoot))
        return CardImportError::unreadable(name);
    // Filled before the check of names below, so the totals reach the caller even when that check
    // fails the scan.
    if (unsupportedFiles)
        *unsupportedFiles = listing.unsupportedFiles;
    if (!listing.unsupported.isEmpty()) {
        listing.unsupported.sort();
        if (!unsupportedNames)
            return CardImportError::unreadable(listing.unsupported.first(), QStringLiteral("the name is not valid UTF-8"));
        *unsupportedNames = listing.unsupported;
    } else if (unsupportedNames) {
        unsupportedNames->clear();
    }
    // Byte order depends neither on the locale nor on the order in which the folder lists its
    // entries, so an unchanged card gives the same list each time.
    std::stable_sort(listing.found.begin(), listing.found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<CardFile> files;
    files.reserve(listing.found.size());
    for (auto& entry : listing.found)
        files.append(std::move(entry.second));
    return files;
}

bool sameModificationTime(const std::optional<QDateTime>& source, const std::optional<QDateTime>& copy)
{
    // A time that isn't known can't speak against a match.
    if (!source || !copy)
        return true;
    const qint64 copyMs = copy->toMSecsSinceEpoch();
    const qint64 difference = std::abs(source->toMSecsSinceEpoch() - copyMs);
    // The tolerance is read off the copy's own time, as file systems store times more or less
    // coarsely. A fraction of a second allows 10 ms, a whole odd second 1 s, a whole even second 2
    // s, the step of FAT. For a source at 12:00:05.300, a copy at 12:00:04.000 differs by 1300 ms,
    // below 2000, and matches; a copy at 12:00:06.500 differs by 1200 ms against a step of 10 and
    // does not.
    qint64 step = 10;
    if (copyMs % 1000 == 0)
        step = (copyMs / 1000) % 2 == 0 ? 2000 : 1000;
    return difference < step;
}

QString destinationOf(const CardImportPlan& plan, const CardFile& file)
{
    // startCopy and verifyContents both take the path from here, so the file read back is the file
    // written.
    return QDir::cleanPath(plan.target) + QLatin1Char('/') + file.relativePath;
}

CardImportResult<CardImportPlan> plan(const QString& label, const QString& source, const QString& target,
                                      bool sidecarsPresentByName, SameSizeRule sameSize)
{
    QStringList unsupported;
    // Passing the list makes odd names part of the plan; without it they would fail the scan.
    auto sourceFiles = scan(source, &unsupported);
    if (!sourceFiles.ok())
        return sourceFiles.error();
    QHash<QString, CardFile> existing;
    // A target that doesn't exist yet holds nothing, so existing stays empty and each source file
    // is to be copied.
    if (FileOps::exists(target)) {
        QStringList ignored; // a target's own odd names clash with nothing we copy
        auto targetFiles = scan(target, &ignored);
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
    result.unsupported = unsupported;
    result.skippedCompared = sameSize == SameSizeRule::compareContents;
    for (const CardFile& file : result.files) {
        const auto at = existing.constFind(file.relativePath);
        if (at == existing.constEnd()) {
            result.toCopy.append(file);
            continue;
        }
        // This comes before the size test on purpose of the flag: a sidecar whose size has changed
        // at the target is skipped and does not become a conflict.
        if (sidecarsPresentByName && QFileInfo(file.relativePath).suffix().toLower() == QLatin1String("xmp")) {
            result.skipped.append(file);
            continue;
        }
        // Different sizes settle the matter without reading either file.
        if (at->size != file.size) {
            result.conflicts.append(file);
            continue;
        }
        // Under this rule the modification time still has a say: equal size with a time outside
        // the tolerance is a conflict, not a skip.
        if (sameSize == SameSizeRule::trustNameAndSize) {
            if (sameModificationTime(file.modified, at->modified))
                result.skipped.append(file);
            else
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
            result.contentConflicts.insert(file.relativePath);
            break;
        // A file that can't be compared fails the whole plan, since neither skipping nor copying
        // it could be justified.
        case FileOps::Comparison::Error:
            return CardImportError::unreadable(file.relativePath, error);
        }
    }
    return result;
}

namespace {

// Files in flight at once in copyAll (started, not yet flushed and in place), and their bytes:
// enough for the disk to flush some while the next is read, little unflushed data held.
constexpr int kFilesInFlight = 4;
// 256 MiB, or 268,435,456 bytes.
constexpr qint64 kBytesInFlight = qint64(256) << 20;

// The folders a run of copies made or filled, to flush before the files count as placed.
struct FolderLedger {
    // Spares a round of system calls for each further file in the same folder.
    QSet<QString> known;  // folders that exist (seen or made)
    QSet<QString> toSync; // folders whose entries changed

    // Makes folder and its missing parents; the folders holding each new entry join toSync.
    FileOps::Status make(const QString& folder)
    {
        if (known.contains(folder))
            return FileOps::Status::success();
        QStringList made;
        const FileOps::Status status = FileOps::makeFolders(folder, &made);
        // A new folder is an entry in its parent, so it is the parent that needs the flush: making
        // /photos/2024 adds /photos. For "/photos" the last slash is at 0, and the minimum of 1
        // keeps "/" instead of an empty path. Folders made before a failure are recorded as well.
        for (const QString& dir : made)
            toSync.insert(dir.left(std::max<qsizetype>(1, dir.lastIndexOf(QLatin1Char('/')))));
        if (status.ok())
            known.insert(folder);
        return status;
    }
};

// A copy between its two halves. The digest is complete as soon as the source has been read, so it
// can wait here for the flush.
struct StartedCopy {
    FileOps::PendingCopy pending;
    Digest digest;
};

CardImportError copyError(const CardImportPlan& plan, const QString& subject, const QString& reason)
{
    // A pulled card shows up as an ordinary read or open error. Whether the source folder still
    // exists tells the two cases apart.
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
    const QString folder = destination.left(std::max<qsizetype>(1, destination.lastIndexOf(QLatin1Char('/'))));
    // Removes the partial file, so that a failed copy leaves none behind. The device check below
    // calls copyError directly instead, because at that point the path may lead to a different
    // disk.
    auto failed = [&](const QString& reason) -> CardImportResult<std::shared_ptr<StartedCopy>> {
        FileOps::removeFile(FileOps::partialPath(destination));
        return copyError(plan, file.relativePath, reason);
    };
    if (plan.targetDevice) {
        // The target folder must still be on its drive: once that is unmounted, the path would
        // lead to the bare mount-point folder on the system disk.
        struct stat st {};
        if (::stat(QFile::encodeName(plan.target).constData(), &st) != 0 || quint64(st.st_dev) != *plan.targetDevice)
            return copyError(plan, file.relativePath, QStringLiteral("the destination drive is no longer connected."));
    }
    if (const FileOps::Status made = folders.make(folder); !made.ok())
        return failed(made.message);
    Hasher hasher;
    FileOps::CopyOptions options;
    // The copy's own chunks feed the hash, so the source is read only once. hasher is captured by
    // reference and must outlive the call to startCopyThroughPartial.
    options.onChunk = [&hasher](const char* data, qint64 size) {
        hasher.add(data, size);
        return true;
    };
    options.syncFolder = false; // the ledger's folders are flushed once, after the files
    // Replacing takes both the plan's consent and a file that is there now. Other copies ask for
    // NoReplace, also when a file has turned up at the destination since the plan was made.
    const bool replace = plan.overwrites.contains(file.relativePath) && FileOps::exists(destination);
    auto started = std::make_shared<StartedCopy>();
    const FileOps::Status status = FileOps::startCopyThroughPartial(
        file.url, destination, replace ? FileOps::Placement::Replace : FileOps::Placement::NoReplace, options,
        &started->pending);
    if (!status.ok())
        return failed(status.message);
    // The rename in finishCopy will change this folder. It is noted here, on the calling thread,
    // because the ledger has no lock and finishCopy may run on a pool thread.
    folders.toSync.insert(folder);
    started->digest = hasher.digest();
    return started;
}

// Flushes a started copy and renames it into place.
CardImportResult<Digest> finishCopy(StartedCopy& started, const CardFile& file, const CardImportPlan& plan)
{
    // In copyAll this runs on a pool thread, so it changes nothing but its own started copy.
    const FileOps::Status status = started.pending.finish();
    if (!status.ok())
        return copyError(plan, file.relativePath, status.message);
    return started.digest;
}

// Flushes the ledger's folders; answers the first failure.
std::optional<CardImportError> syncFolders(const FolderLedger& folders, const CardImportPlan& plan)
{
    QStringList sorted(folders.toSync.begin(), folders.toSync.end());
    // A set has no fixed order; sorting makes the failure that gets reported the same from run to
    // run.
    sorted.sort();
    const QString target = QDir::cleanPath(plan.target);
    for (const QString& folder : sorted) {
        const FileOps::Status status = FileOps::syncDirectory(folder);
        if (!status.ok()) {
            // Names the folder as seen from the target: /photos/DCIM/100 with the target /photos
            // becomes "DCIM/100". The target itself and folders above it show their last
            // component.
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
    // One file, with the steps in sequence on the calling thread. The digest is returned only
    // after the folders are flushed too, so success covers the new directory entries as well as
    // the contents.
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

// The calling thread reads the sources and the pool flushes and renames. onPlaced and
// stopRequested are called on the calling thread, so they must not block for long. plan has to
// stay unchanged until this returns, as the tasks refer to it.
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
        // Results come off the front even if a later copy is done sooner, so onPlaced and
        // finishError follow the plan's order. The byte count changes only on the calling thread
        // and needs no lock.
        InFlight oldest = std::move(inFlight.front());
        inFlight.pop_front();
        bytesInFlight -= oldest.file->size;
        CardImportResult<Digest> result = oldest.result.get();
        if (!result.ok()) {
            // Only the first failure is kept. Copies already under way are still collected after
            // it, and those that succeed get their digest and count as placed.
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
        // A wait of zero seconds only asks. Finished copies are reported before the next read
        // begins, without holding it up.
        while (!inFlight.empty() && inFlight.front().result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            collectOldest();
        if (finishError)
            break;
        // A stop is not an error: the copies under way are still finished and counted below.
        if (stopRequested && stopRequested()) {
            outcome.stopped = true;
            break;
        }
        // With 200 MiB in flight, a file of 60 MiB would make 260, so the oldest copy is awaited
        // first. A file larger than the whole budget starts once nothing else is in flight;
        // without the test for empty, front would be called on an empty queue.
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
        // A promise can't be copied, so it is shared, which keeps the task itself copyable.
        auto promise = std::make_shared<std::promise<CardImportResult<Digest>>>();
        inFlight.push_back({ &file, promise->get_future() });
        bytesInFlight += file.size;
        // The references to file and plan hold because the queue is emptied before copyAll
        // returns, whichever way the loop ended.
        flushers.start([promise, copy = started.value(), &file, &plan] {
            promise->set_value(finishCopy(*copy, file, plan));
        });
    }
    while (!inFlight.empty())
        collectOldest();

    // Files already placed are made durable whatever ended the run.
    const std::optional<CardImportError> folderError = syncFolders(folders, plan);
    // A failed finish goes first: its file comes before the one that failed to start in the plan's
    // order. A folder failure is reported only when neither an error nor a stop ended the run.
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
    // Odd names at the target are collected and dropped, so they don't fail the scan.
    QStringList ignored;
    auto found = scan(plan.target, &ignored);
    if (!found.ok())
        return found.error();
    QSet<QString> present;
    for (const CardFile& f : found.value())
        present.insert(f.relativePath);
    QStringList missing;
    // Goes through all files of the plan, skipped and conflicting ones included, and asks only
    // whether the name is present; the contents are left to verifyContents. An empty list means
    // that none is missing.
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
    // The results keep the order of toCopy, which lets the loop below match them by index. The
    // function runs on several threads at once: each call has its own Hasher, and the digests are
    // only read.
    const QList<bool> differs = QtConcurrent::blockingMapped(&readers, plan.toCopy, [&](const CardFile& file) {
        const auto expected = digests.constFind(file.relativePath);
        // Without a digest there is nothing to compare with, as for a file the run did not reach,
        // so it is not listed as differing.
        if (expected == digests.constEnd())
            return false;
        Hasher hasher;
        const FileOps::Status status = FileOps::readFromDisk(destinationOf(plan, file), [&](const char* data, qint64 size) {
            hasher.add(data, size);
            return true;
        });
        // A file that can't be read back counts as differing, just like one whose bytes have
        // changed.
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
    while (!FileOps::exists(probe) && probe != QLatin1String("/")) { // ends: probe shrinks each turn
        const qsizetype slash = probe.lastIndexOf(QLatin1Char('/'));
        // A relative path runs out of slashes: "photos", if it doesn't exist, gives nullopt.
        if (slash < 0)
            return std::nullopt;
        // Drops one component a turn: /media/disk/new/day becomes /media/disk/new, then
        // /media/disk. For "/new" the slash is at 0, and an empty path is avoided by naming the
        // root.
        probe = slash == 0 ? QStringLiteral("/") : probe.left(slash);
    }
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(probe).constData(), &st) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for root, so it is what an ordinary user can fill. It is
    // counted in units of f_frsize: 1,000,000 blocks of 4096 bytes make 4,096,000,000.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

} // namespace CardImportFileManager
