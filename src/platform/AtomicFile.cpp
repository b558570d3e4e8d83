#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace AtomicFile {

namespace {

// The characters QSaveFile's temporary names end in (Qt draws them from A-Z and a-z).
constexpr int kSuffixLength = 6;
// A name may take this many tries before one is free.
constexpr int kNameTries = 100;

// Where the file system keeps no birth time, the mark records the status-change time at marking,
// and the file is the one marked when its status changed since by no more than this: the
// writer's link or rename follows the marking at once, a copy's creation comes later.
constexpr qint64 kMarkedStatusSlackNs = 2'000'000'000;

std::atomic<StageHook> stageHook { nullptr };
std::atomic<FolderSync> folderSyncHook { nullptr };

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

QByteArray temporaryName(const QByteArray& target)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QByteArray name = target + '.';
    for (int i = 0; i < kSuffixLength; ++i)
        name += letters[QRandomGenerator::global()->bounded(52)];
    return name;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString folderSyncText(int error)
{
    return QStringLiteral("its folder could not be flushed to disk: %1").arg(errnoText(error));
}

void reachStage(Stage stage, const QString& folder, const QByteArray& name)
{
    if (const StageHook hook = stageHook.load())
        hook(stage, folder + QLatin1Char('/') + QFile::decodeName(name));
}

QByteArray markValue(const QByteArray& encodedName, quint64 inode, const QByteArray& birth)
{
    // A slash never occurs in a name nor in the others: the parts cannot run into each other.
    return encodedName + '/' + QByteArray::number(inode) + '/' + birth;
}

QByteArray timeText(char kind, qint64 seconds, quint32 nanoseconds)
{
    return kind + QByteArray::number(seconds) + '.' + QByteArray::number(nanoseconds);
}

// Marks the open temporary as the file `name` it is (or is about to be) linked as.
bool mark(int fd, const QByteArray& name)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const QByteArray value = markValue(name, quint64(st.st_ino), birthOf(fd));
    return ::fsetxattr(fd, temporaryMarker, value.constData(), size_t(value.size()), 0) == 0;
}

// Whether the mark names the open file `name` itself: its name, its inode and its birth.
bool markNames(const QByteArray& value, const QByteArray& encodedName, int fd, const struct stat& st)
{
    const QByteArray head = encodedName + '/' + QByteArray::number(quint64(st.st_ino)) + '/';
    if (!value.startsWith(head))
        return false;
    const QByteArray recorded = value.mid(head.size());
    const QByteArray birth = birthOf(fd);
    if (birth.startsWith('b'))
        return recorded == birth;
    // No birth time here: born when marked, when the status has not changed since but for the
    // writer's own next steps.
    if (!recorded.startsWith('c'))
        return false;
    const QList<QByteArray> parts = recorded.mid(1).split('.');
    bool secondsOk = false, nanosOk = false;
    const qint64 seconds = parts.size() == 2 ? parts[0].toLongLong(&secondsOk) : 0;
    const qint64 nanos = parts.size() == 2 ? parts[1].toLongLong(&nanosOk) : 0;
    if (!secondsOk || !nanosOk || nanos < 0 || nanos >= 1'000'000'000)
        return false;
    const qint64 marked = seconds * 1'000'000'000 + nanos;
    const qint64 changed = qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return changed >= marked && changed - marked <= kMarkedStatusSlackNs;
}

// Gives the temporary the replaced file's owner and group, or its group alone, or neither, as
// far as this process may; never fails the write (a user who is not root cannot give a file away).
void keepOwner(int fd, const struct stat& existing)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_uid == existing.st_uid && st.st_gid == existing.st_gid))
        return;
    if (::fchown(fd, existing.st_uid, existing.st_gid) == 0)
        return;
    if (errno == EPERM && st.st_gid != existing.st_gid && ::fchown(fd, uid_t(-1), existing.st_gid) == 0)
        return;
    if (errno != EPERM && errno != EINVAL)
        qCWarning(lcAtomicFile, "[AtomicFile] Could not keep the owner of a replaced file: %s", strerror(errno));
}

// The replaced file's owner, group and permissions, taken before any data: until then nobody
// else may open the temporary. Owner and group go first, as a change of owner may clear bits.
bool takeOver(int fd, bool exists, const struct stat& existing)
{
    if (!exists)
        return true;
    keepOwner(fd, existing);
    return ::fchmod(fd, existing.st_mode & 0777) == 0;
}

// Flushes a folder's entries to disk: 0 or an errno. A file system that has no such flush
// (EINVAL, ENOTSUP) has nothing more to give.
int flushFolder(int folderFd)
{
    int error = 0;
    if (const FolderSync hook = folderSyncHook.load())
        error = hook(folderFd);
    else if (::fsync(folderFd) != 0)
        error = errno;
    return error == EINVAL || error == ENOTSUP ? 0 : error;
}

// The folder syncs of all threads. A writer joins its folder's open batch; the first writer
// to find no sync running takes the open batch and syncs it; writes that arrive meanwhile form
// the next batch. A batch is taken only by a sync that starts after each of its writes renamed.
struct SyncBatch {
    bool done = false;
    int error = 0;
};
struct FolderSyncs {
    std::shared_ptr<SyncBatch> open;
    bool syncing = false;
    int users = 0;
};
struct SyncRegistry {
    std::mutex mutex;
    std::condition_variable finished;
    std::map<std::pair<dev_t, ino_t>, FolderSyncs> folders;
};

// Never destroyed: a write on a pool thread may still be syncing while the process exits.
SyncRegistry& syncRegistry()
{
    static SyncRegistry* const registry = new SyncRegistry;
    return *registry;
}

// Syncs the folder open as folderFd, sharing the sync with the other writes into it: 0 or an errno.
int syncFolder(int folderFd)
{
    struct stat st {};
    if (::fstat(folderFd, &st) != 0)
        return errno;
    SyncRegistry& registry = syncRegistry();
    const std::pair<dev_t, ino_t> key { st.st_dev, st.st_ino };
    std::unique_lock lock(registry.mutex);
    FolderSyncs& folder = registry.folders[key];
    ++folder.users;
    if (!folder.open)
        folder.open = std::make_shared<SyncBatch>();
    const std::shared_ptr<SyncBatch> mine = folder.open;
    while (!mine->done) {
        if (folder.syncing) {
            registry.finished.wait(lock);
            continue;
        }
        // No sync runs: the open batch is still this write's.
        folder.syncing = true;
        const std::shared_ptr<SyncBatch> batch = std::move(folder.open);
        folder.open.reset();
        lock.unlock();
        const int error = flushFolder(folderFd);
        lock.lock();
        batch->done = true;
        batch->error = error;
        folder.syncing = false;
        registry.finished.notify_all();
    }
    if (--folder.users == 0)
        registry.folders.erase(key);
    return mine->error;
}

// The deferral of this thread's folder syncs, when one lives.
thread_local DeferredFolderSyncs* deferral = nullptr;

bool writeAll(int fd, const QByteArray& data)
{
    const char* at = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(std::min<qint64>(left, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        at += n;
        left -= n;
    }
    return ::fsync(fd) == 0;
}

// The file a write to `path` replaces: symbolic links are followed (as far as they lead).
QString resolvedTarget(const QString& path)
{
    QFileInfo info(path);
    int depth = 128;
    while (--depth && info.isSymLink())
        info.setFile(info.symLinkTarget());
    return depth > 0 ? info.absoluteFilePath() : QFileInfo(path).absoluteFilePath();
}

} // namespace

void setStageHookForTesting(StageHook hook)
{
    stageHook.store(hook);
}

void setFolderSyncForTesting(FolderSync sync)
{
    folderSyncHook.store(sync);
}

QByteArray birthOf(int fd)
{
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_CTIME, &sx) == 0) {
        if (sx.stx_mask & STATX_BTIME)
            return timeText('b', sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
        if (sx.stx_mask & STATX_CTIME)
            return timeText('c', sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "c?";
    return timeText('c', st.st_ctim.tv_sec, quint32(st.st_ctim.tv_nsec));
}

QByteArray temporaryMark(const QString& name, quint64 inode, const QByteArray& birth)
{
    return markValue(QFile::encodeName(name), inode, birth);
}

DeferredFolderSyncs::DeferredFolderSyncs() : m_outer(deferral)
{
    deferral = this;
}

DeferredFolderSyncs::~DeferredFolderSyncs()
{
    finish();
}

bool DeferredFolderSyncs::active()
{
    return deferral != nullptr;
}

void DeferredFolderSyncs::end()
{
    if (m_active) {
        m_active = false;
        // Objects end in the reverse order they began on a thread.
        if (deferral == this)
            deferral = m_outer;
    }
}

bool DeferredFolderSyncs::finish(QString* failedPath, QString* error)
{
    end();
    bool ok = true;
    for (const std::unique_ptr<Owed>& owed : m_owed) {
        if (const int failed = syncOwed(*owed); failed != 0 && ok) {
            ok = false;
            if (failedPath)
                *failedPath = owed->path;
            if (error)
                *error = folderSyncText(failed);
        }
    }
    m_owed.clear();
    return ok;
}

std::vector<std::unique_ptr<DeferredFolderSyncs::Owed>> DeferredFolderSyncs::takeOwed()
{
    end();
    return std::exchange(m_owed, {});
}

int syncOwed(const DeferredFolderSyncs::Owed& owed)
{
    return syncFolder(owed.folder.get());
}

// Hands a folder's sync to the thread's deferral: false when none lives.
struct Deferral {
    static bool take(int folderFd, const QString& path)
    {
        DeferredFolderSyncs* const owner = deferral;
        struct stat st {};
        if (!owner || ::fstat(folderFd, &st) != 0)
            return false;
        for (const auto& owed : owner->m_owed)
            if (owed->device == quint64(st.st_dev) && owed->inode == quint64(st.st_ino))
                return true;
        auto owed = std::make_unique<DeferredFolderSyncs::Owed>();
        owed->folder.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
        if (!owed->folder.valid())
            return false;
        owed->device = quint64(st.st_dev);
        owed->inode = quint64(st.st_ino);
        owed->path = path;
        owner->m_owed.push_back(std::move(owed));
        return true;
    }
};

namespace {

// The folders mkpath() is about to create for `folder`, outermost first, after the nearest
// one that exists.
QStringList missingFolders(const QString& folder, QString* existing)
{
    QStringList missing;
    QString at = QDir::cleanPath(folder);
    while (!QFileInfo(at).isDir()) {
        missing.prepend(at);
        const QString up = QFileInfo(at).absolutePath();
        if (up == at)
            break;
        at = up;
    }
    *existing = at;
    return missing;
}

// Syncs the folders that hold the folders just created, so that they outlive a power cut with
// the file written into the innermost: 0 or an errno.
int syncCreated(const QString& existing, const QStringList& created)
{
    QStringList holders { existing };
    holders += created.mid(0, created.size() - 1);
    for (const QString& holder : std::as_const(holders)) {
        const UniqueFd fd(::open(QFile::encodeName(holder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid())
            return errno;
        if (const int error = syncFolder(fd.get()))
            return error;
    }
    return 0;
}

} // namespace

namespace {

// Whether the target named in dir is still what `before` saw (or still absent).
bool sameTarget(int dir, const QByteArray& name, bool existed, const struct stat& before)
{
    struct stat now {};
    const bool exists = ::fstatat(dir, name.constData(), &now, 0) == 0;
    if (exists != existed)
        return false;
    return !exists
        || (now.st_dev == before.st_dev && now.st_ino == before.st_ino && now.st_size == before.st_size
            && now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec
            && now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
}

// Writes and syncs the data with `lock` let go meanwhile (when given), then takes it again.
bool writeAllUnlocked(int fd, const QByteArray& data, QMutex* lock, const QString& target)
{
    if (lock)
        lock->unlock();
    const bool written = writeAll(fd, data);
    const int saved = errno;
    if (lock) {
        if (const StageHook hook = stageHook.load())
            hook(Stage::dataSynced, target);
        lock->lock();
    }
    errno = saved;
    return written;
}

} // namespace

bool write(const QString& path, const QByteArray& data, QString* error, bool createParents, std::optional<FolderId> expected,
           QMutex* unlockedWhileSyncing)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (createParents) {
        const QString parent = QFileInfo(path).absolutePath();
        QString outermost;
        const QStringList created = missingFolders(parent, &outermost);
        if (!QDir().mkpath(parent))
            return fail(QStringLiteral("cannot create folder %1").arg(parent));
        if (!created.isEmpty())
            if (const int failed = syncCreated(outermost, created)) {
                errno = failed;
                return fail(folderSyncText(failed));
            }
    }
    const QString target = resolvedTarget(path);
    const QString folder = QFileInfo(target).absolutePath();
    const QByteArray targetName = QFile::encodeName(QFileInfo(target).fileName());
    const UniqueFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return fail(errnoText(errno));
    if (expected) {
        struct stat here {};
        if (::fstat(dir.get(), &here) != 0)
            return fail(errnoText(errno));
        if (quint64(here.st_dev) != expected->device) {
            errno = ENODEV;
            return fail(QStringLiteral("the folder is on another drive now"));
        }
        // A link at path may lead to another folder of the drive; the folder path names must
        // still be the one expected.
        struct stat named = here;
        const QString pathFolder = QFileInfo(path).absolutePath();
        if (pathFolder != folder && ::stat(QFile::encodeName(pathFolder).constData(), &named) != 0)
            return fail(errnoText(errno));
        if (FolderId { quint64(named.st_dev), quint64(named.st_ino) } != *expected) {
            errno = ENODEV;
            return fail(QStringLiteral("the folder is not the one it was any more"));
        }
    }
    struct stat existing {};
    const bool exists = ::fstatat(dir.get(), targetName.constData(), &existing, 0) == 0;
    if (exists && ::faccessat(dir.get(), targetName.constData(), W_OK, 0) != 0)
        return fail(QStringLiteral("Existing file %1 is not writable").arg(target));
    // Until it takes the existing file's permissions nobody else may open it.
    const mode_t mode = exists ? 0600 : 0666;

    // Unnamed while it is written, so a kill meanwhile leaves nothing; then linked under a
    // temporary's name with the mark naming it.
    UniqueFd file(::openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    QByteArray name;
    bool marked = false;
    // The target replaced while the caller's lock was let go: the caller edits it anew.
    const auto changed = [&] {
        errno = EAGAIN;
        return fail(QStringLiteral("%1 changed while it was written").arg(target));
    };
    if (file.valid()) {
        if (!takeOver(file.get(), exists, existing) || !writeAllUnlocked(file.get(), data, unlockedWhileSyncing, target))
            return fail(errnoText(errno));
        if (unlockedWhileSyncing && !sameTarget(dir.get(), targetName, exists, existing))
            return changed();
        (void)::flock(file.get(), LOCK_EX | LOCK_NB);
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(file.get());
        for (int tries = 0; tries < kNameTries; ++tries) {
            name = temporaryName(targetName);
            marked = mark(file.get(), name);
            if (::linkat(AT_FDCWD, procPath.constData(), dir.get(), name.constData(), AT_SYMLINK_FOLLOW) == 0
                || (errno != EEXIST && ::linkat(file.get(), "", dir.get(), name.constData(), AT_EMPTY_PATH) == 0))
                break;
            name.clear();
            if (errno != EEXIST)
                break;
        }
        // Not linkable here: written again under a name.
        if (name.isEmpty())
            file.reset();
    }
    if (!file.valid()) {
        for (int tries = 0; tries < kNameTries && !file.valid(); ++tries) {
            name = temporaryName(targetName);
            file.reset(::openat(dir.get(), name.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode));
            if (!file.valid() && errno != EEXIST)
                return fail(errnoText(errno));
        }
        if (!file.valid())
            return fail(errnoText(EEXIST));
        (void)::flock(file.get(), LOCK_EX | LOCK_NB);
        marked = mark(file.get(), name);
        if (!takeOver(file.get(), exists, existing) || !writeAllUnlocked(file.get(), data, unlockedWhileSyncing, target)) {
            const int saved = errno;
            ::unlinkat(dir.get(), name.constData(), 0);
            return fail(errnoText(saved));
        }
        if (unlockedWhileSyncing && !sameTarget(dir.get(), targetName, exists, existing)) {
            ::unlinkat(dir.get(), name.constData(), 0);
            return changed();
        }
        // Marked again now that it is written: where the mark records the last status change,
        // that is the one the rename follows.
        if (marked)
            marked = mark(file.get(), name);
    }
    reachStage(Stage::linked, folder, name);
    if (::renameat(dir.get(), name.constData(), dir.get(), targetName.constData()) != 0) {
        const int saved = errno;
        ::unlinkat(dir.get(), name.constData(), 0);
        return fail(errnoText(saved));
    }
    reachStage(Stage::renamed, folder, name);
    // The target is a file like any other again.
    if (marked && ::fremovexattr(file.get(), temporaryMarker) != 0 && errno != ENODATA)
        qCWarning(lcAtomicFile, "[AtomicFile] Could not take the temporary mark off %s: %s", qUtf8Printable(target),
                  strerror(errno));
    // The new name reaches the disk with the folder.
    if (Deferral::take(dir.get(), target))
        return true;
    if (const int failed = syncFolder(dir.get())) {
        errno = failed;
        return fail(folderSyncText(failed));
    }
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

namespace {

LeftoverRemoval removeLeftoverAt(int dir, const QByteArray& encoded)
{
    if (!isTemporaryName(QFile::decodeName(encoded)))
        return LeftoverRemoval::notLeftover;
    struct stat named {};
    if (::fstatat(dir, encoded.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? LeftoverRemoval::notLeftover : LeftoverRemoval::failed;
    if (!S_ISREG(named.st_mode) || named.st_nlink != 1)
        return LeftoverRemoval::notLeftover;
    // O_NOFOLLOW and O_NONBLOCK: whatever took the name meanwhile, the open neither follows nor waits.
    const UniqueFd file(::openat(dir, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return LeftoverRemoval::failed;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev
        || opened.st_ino != named.st_ino)
        return LeftoverRemoval::failed;
    // Only what write() made under this very name: a file of the same name form without its mark,
    // or whose mark names another file (one it was copied from with its attributes, even one
    // copied back under the name and given the same inode number), is someone's own.
    QByteArray mark(512, '\0');
    const ssize_t length = ::fgetxattr(file.get(), temporaryMarker, mark.data(), size_t(mark.size()));
    if (length <= 0 || !markNames(mark.left(length), encoded, file.get(), opened))
        return LeftoverRemoval::notLeftover;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? LeftoverRemoval::held : LeftoverRemoval::failed;
    // Locked: its writer is gone, or renamed it already (then the name is free or someone else's).
    struct stat now {};
    if (::fstatat(dir, encoded.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != opened.st_dev
        || now.st_ino != opened.st_ino)
        return LeftoverRemoval::notLeftover;
    if (::unlinkat(dir, encoded.constData(), 0) != 0)
        return errno == ENOENT ? LeftoverRemoval::notLeftover : LeftoverRemoval::failed;
    return LeftoverRemoval::removed;
}

// The leftovers in the open folder dir and below it; takes dir.
int removeLeftoversIn(int dir, int depth)
{
    DIR* stream = ::fdopendir(dir);
    if (!stream) {
        ::close(dir);
        return 0;
    }
    QList<QByteArray> leftovers;
    QList<QByteArray> folders;
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR && depth > 0)
            folders.append(name);
        else if (type == DT_REG && isTemporaryName(QFile::decodeName(name)))
            leftovers.append(name);
    }
    int removed = 0;
    for (const QByteArray& name : std::as_const(leftovers))
        if (removeLeftoverAt(dir, name) == LeftoverRemoval::removed)
            ++removed;
    for (const QByteArray& name : std::as_const(folders)) {
        // O_NOFOLLOW: a link put in the folder's place meanwhile is not entered.
        const int sub = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            removed += removeLeftoversIn(sub, depth - 1);
    }
    ::closedir(stream);
    return removed;
}

} // namespace

LeftoverRemoval removeLeftover(const QString& folder, const QString& name)
{
    if (!isTemporaryName(name) || folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return LeftoverRemoval::notLeftover;
    const UniqueFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return LeftoverRemoval::failed;
    return removeLeftoverAt(dir.get(), QFile::encodeName(name));
}

int removeLeftoversUnder(const QString& folder, int depth)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return 0;
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir < 0 ? 0 : removeLeftoversIn(dir, depth);
}

} // namespace AtomicFile
