/*
 * Does file work on Linux by path and answers with a status that carries errno: copying, renaming,
 * removing, flushing, making folders, comparing contents. A copy runs in one core routine that
 * creates the new file exclusively, moves the data, then sets mode and times. The caller either
 * flushes it in place or keeps it as a pending copy under a partial name, which finishing flushes
 * and renames. Until that rename the final name is untouched, so flush comes before rename and the
 * folder flush after it. Many steps first ask a process-wide fault hook, which can make them fail
 * with a chosen errno.
 */
#include "platform/FileOps.h"
#include "platform/UniqueFd.h"

#include "platform/FileTree.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeWatcher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// 1 MiB, the size of one read-and-write step and of one piece handed to a chunk callback.
// copy_file_range gets up to eight times this per call.
constexpr qint64 kChunk = 1 << 20;

// Guards g_fault, the one hook for the whole process. An empty pointer means that no step is made
// to fail.
QMutex g_faultMutex;
std::shared_ptr<FileOps::FaultHook> g_fault;

// Answers the errno the hook wants for this step and path, or 0 to go on. Callers ask before the
// real system call, so an injected failure leaves that call undone.
int injected(FileOps::Step step, const QString& path)
{
    // The hook is copied under the lock and called outside it. The shared pointer keeps it alive
    // if its scope ends on another thread meanwhile, and a hook that comes back here does not
    // deadlock on the non-recursive mutex.
    std::shared_ptr<FileOps::FaultHook> hook;
    {
        QMutexLocker lock(&g_faultMutex);
        hook = g_fault;
    }
    return hook ? (*hook)(step, path) : 0;
}

QMutex g_probeMutex;
std::shared_ptr<std::function<std::optional<bool>(const QString&)>> g_permissionProbe;

// Lets a probe answer in place of the file system whether a path keeps permissions. No answer,
// from an absent probe or from the probe itself, sends copyData to the real check.
std::optional<bool> probedPermissions(const QString& path)
{
    std::shared_ptr<std::function<std::optional<bool>(const QString&)>> probe;
    {
        QMutexLocker lock(&g_probeMutex);
        probe = g_permissionProbe;
    }
    return probe ? (*probe)(path) : std::nullopt;
}

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

constexpr quint64 kMsdosMagic = 0x4d44;
constexpr quint64 kExfatMagic = 0x2011BAB0;
constexpr quint64 kNtfsMagic = 0x5346544e;  // the old ntfs driver
constexpr quint64 kNtfs3Magic = 0x7366746e; // ntfs3
constexpr quint64 kFuseMagic = 0x65735546;

// Compares names in lower case. A type that is not listed, the empty one included, counts as one
// that keeps permissions.
bool isPermissionlessType(const QString& type)
{
    static const QStringList types { QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("fat"),
                                     QStringLiteral("exfat"), QStringLiteral("ntfs"), QStringLiteral("ntfs3"),
                                     QStringLiteral("ntfs-3g") };
    return types.contains(type.toLower());
}

// The device's file-system type as udev recorded it, else as its superblock says; probed once
// per mount.
QString deviceType(const MountedVolume& mount)
{
    static QMutex mutex;
    static QHash<QString, QString> known; // mount id, device and source -> type
    // The mount id is part of the key, so a device mounted again under another id is probed afresh
    // instead of getting the type of an earlier card.
    const QString key = QStringLiteral("%1 %2 %3").arg(mount.mountId).arg(mount.device, mount.source);
    {
        // The lock covers only the lookup, not the probing below, so a slow device does not hold
        // up threads asking about other mounts. Two threads may then probe the same mount, and the
        // later insert wins.
        QMutexLocker lock(&mutex);
        if (const auto found = known.constFind(key); found != known.constEnd())
            return *found;
    }
    QString type;
    QFile data(QStringLiteral("/run/udev/data/b") + mount.device);
    if (data.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : data.read(64 * 1024).split('\n')) {
            if (line.startsWith("E:ID_FS_TYPE="))
                type = QString::fromUtf8(line.mid(13)).trimmed().toLower();
        }
    }
    // The superblock is read only when udev gave no type and the source is a device node. A source
    // that is not under /dev/ ends up with an empty type.
    if (type.isEmpty() && mount.source.startsWith(QLatin1String("/dev/")))
        type = VolumeIdentity::probe(mount.source).type.value_or(QString());
    QMutexLocker lock(&mutex);
    // An empty type is stored too, so a mount that could not be identified is not probed again at
    // each copy.
    known.insert(key, type);
    return type;
}


FileOps::Status fail(int error) { return FileOps::Status::fromErrno(error); }

// Writes all of data; answers 0 or errno.
int writeAll(int fd, const char* data, qint64 size)
{
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call wrote nothing and is repeated.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= n;
    }
    return 0;
}

bool stopRequested(const FileOps::CopyOptions& options) { return options.stop.stop_requested(); }

// Starts the writeback of bytes just written, so the disk works while the next chunk is read
// and the final fsync waits for little. Only a hint: the fsync still decides.
void startWriteback(int fd, qint64 offset, qint64 size, const FileOps::CopyOptions& options)
{
    // A size of 0 would mean "to the end of the file" to sync_file_range, hence the check. Without
    // sync no fsync follows, and an early writeback has nothing to prepare.
    if (options.sync && size > 0)
        ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
}

// Whether the source of a copy that failed at offset is at fault: it can no longer be read there
// (a pulled card) or its fault hook fails it. Answers its errno, or 0 when it still reads.
int sourceError(int src, qint64 offset, const QString& from)
{
    if (const int e = injected(FileOps::Step::SourceRead, from))
        return e;
    char probe;
    // One byte at the failed offset is enough to tell. An answer of 0, the end of the file, is no
    // error, so the failure is then put down to the destination.
    while (::pread(src, &probe, 1, offset) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Moves the data of src (size bytes, both at offset 0) into dst. Answers 0 or errno, with
// atSource set when reading the source failed.
int transferData(int src, int dst, qint64 size, const QString& from, const QString& to,
                 const FileOps::CopyOptions& options, bool* atSource)
{
    *atSource = false;
    // Marks the source as the failing side on the way out, so each return states which side it
    // blames.
    auto fromSource = [atSource](int error) {
        *atSource = true;
        return error;
    };
    qint64 copied = 0;
    // A chunk callback must see the bytes in our memory, which neither a clone nor copy_file_range
    // gives. It therefore forces the read loop at the end.
    const bool readOurselves = bool(options.onChunk);

    if (!readOurselves && options.allowClone) {
        if (const int e = injected(FileOps::Step::Transfer, to))
            return e;
        // FICLONE makes dst share the whole of src's data at once, so progress jumps straight to
        // size. A refusal is not reported: the copy goes on with the next method.
        if (::ioctl(dst, FICLONE, src) == 0) {
            if (options.onProgress)
                options.onProgress(size);
            return 0;
        }
    }

    if (!readOurselves) {
        bool fallback = false;
        while (copied < size) {
            if (stopRequested(options))
                return ECANCELED;
            if (const int e = injected(FileOps::Step::SourceRead, from))
                return fromSource(e);
            if (const int e = injected(FileOps::Step::Transfer, to))
                return e;
            // Null offsets make the call use and advance both descriptors' own positions, in step
            // with copied. At most 8 MiB go per call, so stop and progress get their turn: a 20
            // MiB file normally reports 8, 16 and 20 MiB.
            const ssize_t n = ::copy_file_range(src, nullptr, dst, nullptr, size_t(std::min(size - copied, kChunk * 8)), 0);
            if (n < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                // These errors mean that this pair of files cannot be copied this way, but only
                // before the first byte. After some bytes have moved, the same errno is a real
                // failure and is reported.
                if (copied == 0 && (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM)) {
                    fallback = true;
                    break;
                }
                // One call reads and writes: the side at fault is the one that no longer works.
                if (const int e = sourceError(src, copied, from))
                    return fromSource(e);
                return error;
            }
            if (n == 0) { // the file shrank or the call stopped early: finish by hand
                fallback = true;
                break;
            }
            startWriteback(dst, copied, n, options);
            copied += n;
            if (options.onProgress)
                options.onProgress(copied);
        }
        if (!fallback) {
            // A file that grew while copied: take the rest by hand too.
            char probe;
            // Looks one byte past what was copied. A file whose size reads 0 skips the loop above
            // and is still checked here, at offset 0.
            const ssize_t more = ::pread(src, &probe, 1, copied);
            if (more <= 0)
                return 0;
        }
        // Both descriptors are set to the count of bytes known to be copied, so the read loop
        // neither repeats nor skips any.
        if (::lseek(src, copied, SEEK_SET) < 0)
            return fromSource(errno);
        if (::lseek(dst, copied, SEEK_SET) < 0)
            return errno;
    }

    std::vector<char> buffer(static_cast<size_t>(kChunk));
    for (;;) {
        if (stopRequested(options))
            return ECANCELED;
        if (const int e = injected(FileOps::Step::SourceRead, from))
            return fromSource(e);
        const ssize_t n = ::read(src, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fromSource(errno);
        }
        // The end of the file, not the size seen at the start, ends this loop, so a file that grew
        // or shrank is taken as it reads now.
        if (n == 0)
            return 0;
        // The callback sees each chunk before it is written, in file order. Its false ends the
        // copy as cancelled, and copyData then removes the new file.
        if (options.onChunk && !options.onChunk(buffer.data(), n))
            return ECANCELED;
        if (const int e = injected(FileOps::Step::Transfer, to))
            return e;
        if (const int e = writeAll(dst, buffer.data(), n))
            return e;
        startWriteback(dst, copied, n, options);
        copied += n;
        if (options.onProgress)
            options.onProgress(copied);
    }
}

int syncFd(int fd, const QString& path)
{
    if (const int e = injected(FileOps::Step::Sync, path))
        return e;
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Opens a file to read from the disk: its clean cached pages are dropped first.
int openUncached(const QString& path, int* error)
{
    // Dropping cached pages spares those not yet written back. A check of a fresh copy therefore
    // reads the disk only if that copy was flushed before.
    const int fd = FileTree::openRegularFile(path);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    *error = 0;
    return fd;
}

// Reads up to size bytes (less only at the end of the file). Answers the count or -errno.
qint64 readFull(int fd, char* data, qint64 size)
{
    // A single read may come back short in mid-file. Filling the buffer lets compareContents set
    // two chunks side by side, knowing that both start at the same offset.
    qint64 total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, data + total, size_t(size - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

// Resolves links as far as the path exists. With /a a link to /b and no file x, "/a/x" gives
// "/b/x"; when the folder is missing too, only the text of the path is tidied.
QString resolvedPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!folder.isEmpty())
        return folder + QLatin1Char('/') + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

} // namespace

namespace FileOps {

QString errnoText(int error)
{
    char buffer[256];
    // This is the GNU strerror_r: the text it returns may lie outside buffer, so the returned
    // pointer is used, not buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return QStringLiteral("%1 (errno %2)").arg(QString::fromLocal8Bit(text)).arg(error);
}

// Takes 0 as success, so a call's result can be passed straight in. The text is built only for a
// real error.
Status Status::fromErrno(int error)
{
    Status s;
    s.error = error;
    if (error != 0)
        s.message = errnoText(error);
    return s;
}

ScopedFault::ScopedFault(FaultHook hook)
{
    QMutexLocker lock(&g_faultMutex);
    // There is one slot, not a stack: a new hook replaces the one before, and the end of any scope
    // empties the slot.
    g_fault = std::make_shared<FaultHook>(std::move(hook));
}

ScopedFault::~ScopedFault()
{
    QMutexLocker lock(&g_faultMutex);
    g_fault.reset();
}

ScopedPermissionProbe::ScopedPermissionProbe(std::function<std::optional<bool>(const QString&)> probe)
{
    QMutexLocker lock(&g_probeMutex);
    g_permissionProbe = std::make_shared<std::function<std::optional<bool>(const QString&)>>(std::move(probe));
}

ScopedPermissionProbe::~ScopedPermissionProbe()
{
    QMutexLocker lock(&g_probeMutex);
    g_permissionProbe.reset();
}

// Decides from names and numbers alone. The types listed by magic number hold no Unix modes; FUSE
// says nothing by its number, so the mount's type name and then the probed type decide.
bool keepsPermissions(quint64 statfsType, const QString& mountType, const QString& probedType)
{
    if (statfsType == kMsdosMagic || statfsType == kExfatMagic || statfsType == kNtfsMagic || statfsType == kNtfs3Magic)
        return false;
    if (statfsType != kFuseMagic)
        return true;
    // "fuseblk.exfat", "fuse.ntfs-3g": the driver named its file system.
    const QString type = mountType.toLower();
    const qsizetype dot = type.indexOf(QLatin1Char('.'));
    if (dot >= 0 && dot + 1 < type.size())
        return !isPermissionlessType(type.mid(dot + 1));
    if (!probedType.isEmpty())
        return !isPermissionlessType(probedType);
    // A bare "fuseblk" of unknown type counts as not keeping permissions, while any other FUSE
    // mount without a named driver counts as keeping them.
    return type != QLatin1String("fuseblk");
}

bool keepsPermissions(int fd)
{
    struct statfs fs {};
    // When the file system cannot be asked, the source's mode is taken at its word.
    if (::fstatfs(fd, &fs) != 0)
        return true;
    // The unsigned type also selects the overload that takes a file-system number; an int would
    // call this function again.
    const quint64 type = quint64(fs.f_type);
    if (type != kFuseMagic)
        return keepsPermissions(type);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return keepsPermissions(type, QStringLiteral("fuse"));
    QFile table(QString::fromLatin1(VolumeWatcher::kSystemMountTable));
    if (!table.open(QIODevice::ReadOnly))
        return keepsPermissions(type, QStringLiteral("fuse"));
    const QString device = QStringLiteral("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    std::optional<MountedVolume> mount;
    // The mount is found by its device number, written major:minor as in the table. With several
    // entries for one device, the last one is used.
    for (const MountedVolume& entry : VolumeWatcher::parse(table.readAll())) {
        if (entry.device == device)
            mount = entry;
    }
    if (!mount)
        return keepsPermissions(type, QStringLiteral("fuse"));
    // The device is probed only for a plain "fuseblk"; a name such as "fuseblk.exfat" already
    // settles it.
    const bool named = mount->fsType.contains(QLatin1Char('.'));
    return keepsPermissions(type, mount->fsType,
                            !named && mount->fsType == QLatin1String("fuseblk") ? deviceType(*mount) : QString());
}

// Reading /proc leaves the mask alone. umask() can only read by setting, which for a moment
// changes the mask of every thread in the process.
unsigned currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal: "0022" becomes 022, which is 18 in decimal.
                const unsigned mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mask & 0777;
            }
        }
    }
    // Without /proc: read it by setting it, and put it back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return unsigned(mask) & 0777;
}

unsigned copyMode(unsigned sourceMode, bool sourceKeepsPermissions, unsigned umask)
{
    // With a umask of 022, a source mode of 0777 becomes 0755. On a source without permissions the
    // reported mode says nothing, so 0666 stands in and gives 0644.
    return (sourceKeepsPermissions ? sourceMode & 07777 : 0666u) & ~umask;
}

int createExclusive(const QString& path, Status* status, int mode)
{
    if (const int e = injected(Step::Create, path)) {
        if (status)
            *status = fail(e);
        return -1;
    }
    // O_EXCL makes an existing name fail with EEXIST, even a dangling link, so no other file's
    // data is ever overwritten here.
    const int fd = ::open(enc(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (status)
        *status = fail(fd < 0 ? errno : 0);
    return fd;
}

}

namespace {

// Copies from into the new file to, data, mode and times, and leaves it open in dst unflushed.
// On failure the file it created is removed and dst is closed.
FileOps::Status copyData(const QString& from, const QString& to, const FileOps::CopyOptions& options, UniqueFd& dst)
{
    const QByteArray fromName = enc(from);
    if (fromName.isEmpty() || enc(to).isEmpty())
        return fail(EINVAL);
    // Only a regular file is opened (a FIFO would block the open forever).
    auto sourceFailed = [](int error) {
        FileOps::Status status = fail(error);
        status.atSource = true;
        return status;
    };
    UniqueFd src(FileTree::openRegularFile(from));
    struct stat st {};
    if (!src.valid()) {
        // Kept before stat() below, which may change errno. A folder is then reported as EISDIR
        // rather than as a general EINVAL.
        const int error = errno;
        return sourceFailed(error == EINVAL && ::stat(fromName.constData(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : error);
    }
    if (::fstat(src.get(), &st) != 0)
        return sourceFailed(errno);
    ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    FileOps::Status status;
    // Only the owner can open the file while its data arrives; the final mode is set after that.
    dst.reset(FileOps::createExclusive(to, &status, 0600));
    // Returns without unlinking: the name may belong to a file that was there before.
    if (!dst.valid())
        return status;

    bool atSource = false;
    int error = transferData(src.get(), dst.get(), qint64(st.st_size), from, to, options, &atSource);
    if (!error) {
        const std::optional<bool> probed = probedPermissions(from);
        const bool keeps = probed ? *probed : FileOps::keepsPermissions(src.get());
        // fchmod ignores the umask, unlike open, so copyMode has already taken it off.
        if (::fchmod(dst.get(), FileOps::copyMode(st.st_mode, keeps, FileOps::currentUmask())) != 0) {
            error = errno;
            // A destination without permissions (FAT, exFAT) may refuse a mode it cannot hold.
            if ((error == EPERM || error == EOPNOTSUPP) && !FileOps::keepsPermissions(dst.get()))
                error = 0;
        }
    }
    if (!error) {
        // Set after the data, because each write would move the modification time to now.
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        if (::futimens(dst.get(), times) != 0)
            error = errno;
    }
    if (error) {
        dst.reset();
        ::unlink(enc(to).constData());
        return atSource ? sourceFailed(error) : fail(error);
    }
    return FileOps::Status::success();
}

} // namespace

namespace FileOps {

Status copyFile(const QString& from, const QString& to, const CopyOptions& options)
{
    UniqueFd dst;
    if (Status status = copyData(from, to, options, dst); !status.ok())
        return status;
    // The first error wins: a failed close is reported only if the flush went well, yet the close
    // is done in both cases.
    int error = options.sync ? syncFd(dst.get(), to) : 0;
    if (const int closeError = dst.close(); !error)
        error = closeError;
    if (error) {
        ::unlink(enc(to).constData());
        return fail(error);
    }
    return Status::success();
}

// The partial file lies in the target's own folder, so the later rename stays within one file
// system. The leading dot hides it from plain listings.
QString partialPath(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // "a.jpg" gets the folder ".", "/a.jpg" an empty one so that the result starts with a single
    // "/", and "/p/a.jpg" gets "/p".
    const QString folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QString() : path.left(slash));
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    static const QString suffix = QStringLiteral(".vantelle-partial");
    constexpr qsizetype kNameMax = 255; // bytes of one name on every file system we write to
    const QByteArray encoded = QFile::encodeName(name);
    // The limit counts encoded bytes, not characters. The dot and the 17-byte suffix leave 237
    // bytes for a name that is kept whole.
    if (1 + encoded.size() + suffix.size() <= kNameMax)
        return folder + QStringLiteral("/.") + name + suffix;
    // ".<start of name>~<16 hex digits>.vantelle-partial": unique per name, stable across runs
    // so a leftover from an interrupted copy is found again.
    const QByteArray mark = QCryptographicHash::hash(encoded, QCryptographicHash::Sha256).toHex().left(16);
    // 255 less the dot, the "~", 16 digits and the 17-byte suffix leaves 220 bytes for the start
    // of the name.
    const qsizetype room = kNameMax - 1 - 1 - mark.size() - suffix.size();
    QString kept;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A surrogate pair is taken or left as a whole, since half of one does not encode to a
        // valid name.
        const qsizetype width = (name[i].isHighSurrogate() && i + 1 < name.size()) ? 2 : 1;
        const qsizetype add = QFile::encodeName(name.mid(i, width)).size();
        if (bytes + add > room)
            break;
        kept += name.mid(i, width);
        bytes += add;
        i += width - 1;
    }
    return folder + QStringLiteral("/.") + kept + QLatin1Char('~') + QString::fromLatin1(mark) + suffix;
}

// A copy whose data, mode and times are written but which is neither flushed nor renamed. Its
// descriptor stays open so that finish() can flush it.
struct PendingCopy::State {
    UniqueFd fd;
    QString partial;
    QString to;
    Placement placement = Placement::NoReplace;
    bool sync = true;
    bool syncFolder = true;
};

PendingCopy::PendingCopy() = default;
PendingCopy::PendingCopy(PendingCopy&& other) noexcept = default;
PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept
{
    if (this != &other) {
        // Takes over the copy held so far and removes its partial file when it goes out of scope.
        // Replacing m_state alone would leave that file on the disk.
        PendingCopy dropped(std::move(*this));
        m_state = std::move(other.m_state);
    }
    return *this;
}

PendingCopy::~PendingCopy()
{
    // Only a copy that was neither finished nor moved away still has its state, so a finished file
    // is not touched.
    if (m_state) {
        m_state->fd.reset();
        ::unlink(enc(m_state->partial).constData());
    }
}

bool PendingCopy::pending() const { return bool(m_state); }

Status PendingCopy::finish()
{
    if (!m_state)
        return fail(EINVAL);
    // Taking the state out makes this a one-time call: a second one gets EINVAL. The destructor no
    // longer cleans up from here on, so each failure below must remove the partial file itself.
    const std::unique_ptr<State> state = std::move(m_state);
    // The data must be on the disk before the rename, or a power cut could leave the final name on
    // an incomplete file.
    int error = state->sync ? syncFd(state->fd.get(), state->partial) : 0;
    if (const int closeError = state->fd.close(); !error)
        error = closeError;
    if (error) {
        ::unlink(enc(state->partial).constData());
        return fail(error);
    }
    Status status = state->placement == Placement::NoReplace ? renameNoReplace(state->partial, state->to)
                                                               : replaceAtomically(state->partial, state->to);
    if (!status.ok()) {
        ::unlink(enc(state->partial).constData());
        // Tells the caller that the data was copied and flushed well and only the placing failed.
        status.atRename = true;
        return status;
    }
    // The rename itself lasts through a power cut only once the folder is flushed.
    if (state->sync && state->syncFolder) {
        // The file is in place; a folder flush that fails is reported, the copy stays.
        return syncDirectory(QFileInfo(state->to).absolutePath());
    }
    return Status::success();
}

Status startCopyThroughPartial(const QString& from, const QString& to, Placement placement, const CopyOptions& options,
                               PendingCopy* pending)
{
    Q_ASSERT(pending);
    *pending = PendingCopy();
    // Spares a long copy that could not be placed. The name may still be taken while copying, so
    // renameNoReplace checks again at the end.
    if (placement == Placement::NoReplace && exists(to))
        return fail(EEXIST);
    auto state = std::make_unique<PendingCopy::State>();
    state->partial = partialPath(to);
    state->to = to;
    state->placement = placement;
    state->sync = options.sync;
    state->syncFolder = options.syncFolder;
    // A partial name is ours alone: one left by an interrupted run goes.
    ::unlink(enc(state->partial).constData());
    // On failure copyData has already removed what it created, and pending stays empty.
    if (Status status = copyData(from, state->partial, options, state->fd); !status.ok())
        return status;
    pending->m_state = std::move(state);
    return Status::success();
}

Status copyThroughPartial(const QString& from, const QString& to, Placement placement, const CopyOptions& options)
{
    PendingCopy pending;
    const Status started = startCopyThroughPartial(from, to, placement, options, &pending);
    return started.ok() ? pending.finish() : started;
}

Status renameNoReplace(const QString& from, const QString& to)
{
    if (const int e = injected(Step::Rename, to))
        return fail(e);
    const QByteArray a = enc(from);
    const QByteArray b = enc(to);
    // The kernel checks and renames in one step, so no file created in between can be replaced.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return Status::success();
    // Only these two say that the flag or the call is not supported. Anything else, EEXIST among
    // them, is the real answer.
    if (errno != EINVAL && errno != ENOSYS)
        return fail(errno);
    // The file system cannot refuse a replacement itself: a hard link can (it fails on an
    // existing name), then the old name goes.
    if (::link(a.constData(), b.constData()) == 0) {
        ::unlink(a.constData());
        return Status::success();
    }
    if (errno == EEXIST)
        return fail(EEXIST);
    // No hard links here either: check, then rename.
    struct stat st {};
    // lstat sees the link itself, so a dangling link at the target counts as an existing name.
    if (::lstat(b.constData(), &st) == 0)
        return fail(EEXIST);
    if (errno != ENOENT)
        return fail(errno);
    return fail(::rename(a.constData(), b.constData()) == 0 ? 0 : errno);
}

Status replaceAtomically(const QString& from, const QString& to)
{
    if (const int e = injected(Step::Rename, to))
        return fail(e);
    // Readers of the target name see either the old file or the new one, never none. Both names
    // must be on one file system, or rename fails with EXDEV.
    return fail(::rename(enc(from).constData(), enc(to).constData()) == 0 ? 0 : errno);
}

Status removeFile(const QString& path, Missing missing)
{
    if (const int e = injected(Step::Remove, path))
        return fail(e);
    // unlink removes a symbolic link itself, not its target. With Missing::fine, a file that is
    // already gone counts as removed.
    if (::unlink(enc(path).constData()) == 0 || (errno == ENOENT && missing == Missing::fine))
        return Status::success();
    return fail(errno);
}

Status syncFile(const QString& path)
{
    UniqueFd fd(::open(enc(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return fail(errno);
    return fail(syncFd(fd.get(), path));
}

Status syncDirectory(const QString& path)
{
    // Flushes the folder's entries, that is names created, renamed or removed in it, not the
    // contents of its files.
    UniqueFd fd(::open(enc(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return fail(errno);
    return fail(syncFd(fd.get(), path));
}

std::optional<qint64> fileSize(const QString& path)
{
    struct stat st {};
    // Links are followed. A folder, a device or a missing file gives no value, which differs from
    // the 0 of an empty file.
    if (::stat(enc(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return qint64(st.st_size);
}

Status statEntry(int dirFd, const QByteArray& name, const QString& path, struct ::stat* st)
{
    // The path serves only the fault hook; the lookup goes by name within dirFd. On an injected
    // fault st is left as it was.
    if (const int fault = injected(Step::Stat, path))
        return Status::fromErrno(fault);
    if (::fstatat(dirFd, name.constData(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return Status::fromErrno(errno);
    return Status::success();
}

Status makeFolders(const QString& folder, QStringList* made)
{
    // Walk up to the nearest existing folder (bounded by the number of components: the parent
    // is cut at the last "/", never asked of a path library that may answer a long path unchanged),
    // then make each missing one on the way down.
    QString clean = QDir::cleanPath(folder);
    QStringList missing;
    QString probe = clean;
    // For "/a/b/c" this allows four steps, one more than its three components. If only /a exists,
    // missing ends up as /a/b, /a/b/c.
    const qsizetype bound = clean.count(QLatin1Char('/')) + 1;
    for (qsizetype i = 0; i < bound && !probe.isEmpty(); ++i) {
        struct ::stat st {};
        const QByteArray encoded = QFile::encodeName(probe);
        if (::stat(encoded.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return Status::fromErrno(ENOTDIR);
            break;
        }
        if (errno != ENOENT)
            return Status::fromErrno(errno);
        // Put in front, so the list runs from the outermost folder inwards and each mkdir finds
        // its parent.
        missing.prepend(probe);
        const qsizetype slash = probe.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        probe = probe.left(slash);
    }
    for (const QString& dir : missing) {
        if (const int fault = injected(Step::MakeFolder, dir))
            return Status::fromErrno(fault);
        // A folder that appeared since the walk gives EEXIST, which is accepted. The mode 0777 is
        // still cut by the umask.
        if (::mkdir(QFile::encodeName(dir).constData(), 0777) != 0 && errno != EEXIST)
            return Status::fromErrno(errno);
        if (made)
            made->append(dir);
    }
    return Status::success();
}

Status openableFolder(const QString& path)
{
    const QByteArray name = enc(path);
    struct stat st {};
    if (const int fault = injected(Step::Stat, path))
        return fail(fault);
    // ENOTDIR here means that a parent in the path is a file, so the folder does not exist.
    // ENOTDIR is kept for a path that is itself not a folder.
    if (::stat(name.constData(), &st) != 0)
        return fail(errno == ENOTDIR ? ENOENT : errno);
    if (!S_ISDIR(st.st_mode))
        return fail(ENOTDIR);
    if (const int fault = injected(Step::OpenFolder, path))
        return fail(fault);
    // Opening is the real test of whether the folder can be listed; stat succeeds without read
    // permission on it.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    ::close(fd);
    // Listed but not searchable: its files could not be opened.
    if (::access(name.constData(), X_OK) != 0)
        return fail(errno);
    return Status::success();
}

bool exists(const QString& path)
{
    struct stat st {};
    // A dangling link exists in this sense, as its name is taken. Any failure of lstat, not only a
    // missing name, answers false.
    return ::lstat(enc(path).constData(), &st) == 0;
}

bool isSameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    // Device and inode together identify a file, so links to it, hard or symbolic, count as the
    // same. If either path cannot be read, the resolved paths are compared instead.
    if (::stat(enc(a).constData(), &sa) == 0 && ::stat(enc(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolvedPath(a) == resolvedPath(b);
}

Status readFromDisk(const QString& path, const std::function<bool(const char*, qint64)>& onChunk, std::stop_token stop)
{
    int error = 0;
    UniqueFd fd(openUncached(path, &error));
    if (!fd.valid())
        return fail(error);
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    for (;;) {
        if (stop.stop_requested())
            return fail(ECANCELED);
        if (const int e = injected(Step::Read, path))
            return fail(e);
        // Each chunk but the last is a full 1 MiB. An empty file ends with success without a
        // single call of onChunk.
        const qint64 n = readFull(fd.get(), buffer.data(), kChunk);
        if (n < 0)
            return fail(int(-n));
        if (n == 0)
            return Status::success();
        if (!onChunk(buffer.data(), n))
            return fail(ECANCELED);
    }
}

Comparison compareContents(const QString& a, const QString& b, QString* error, std::stop_token stop)
{
    auto failed = [&](const QString& path, int e) {
        if (error)
            *error = path + QStringLiteral(": ") + errnoText(e);
        return Comparison::Error;
    };
    int e = 0;
    UniqueFd fa(openUncached(a, &e));
    if (!fa.valid())
        return failed(a, e);
    UniqueFd fb(openUncached(b, &e));
    if (!fb.valid())
        return failed(b, e);
    struct stat sa {}, sb {};
    if (::fstat(fa.get(), &sa) != 0)
        return failed(a, errno);
    if (::fstat(fb.get(), &sb) != 0)
        return failed(b, errno);
    // Files of different sizes are told apart without reading any contents.
    if (sa.st_size != sb.st_size)
        return Comparison::Different;
    std::vector<char> bufA(static_cast<size_t>(kChunk)), bufB(static_cast<size_t>(kChunk));
    for (;;) {
        // A stop comes back as Error with the ECANCELED text, never as Different, so a cancelled
        // check is not taken for a bad copy.
        if (stop.stop_requested())
            return failed(a, ECANCELED);
        if (const int fault = injected(Step::Read, b))
            return failed(b, fault);
        const qint64 na = readFull(fa.get(), bufA.data(), kChunk);
        if (na < 0)
            return failed(a, int(-na));
        const qint64 nb = readFull(fb.get(), bufB.data(), kChunk);
        if (nb < 0)
            return failed(b, int(-nb));
        // The counts can still differ after equal sizes, when a file changes while it is read.
        if (na != nb || std::memcmp(bufA.data(), bufB.data(), size_t(na)) != 0)
            return Comparison::Different;
        // Both files ended together after equal chunks. Two empty files arrive here in the first
        // round.
        if (na == 0)
            return Comparison::Equal;
    }
}

} // namespace FileOps
