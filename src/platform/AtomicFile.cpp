#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

// The characters QSaveFile's temporary names end in (Qt draws them from A-Z and a-z).
constexpr int kSuffixLength = 6;
// A name may take this many tries before one is free.
constexpr int kNameTries = 100;

std::atomic<StageHook> stageHook { nullptr };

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

void reachStage(Stage stage, const QString& folder, const QByteArray& name)
{
    if (const StageHook hook = stageHook.load())
        hook(stage, folder + QLatin1Char('/') + QFile::decodeName(name));
}

// Marks the open temporary as the file `name` it is (or is about to be) linked as.
bool mark(int fd, const QByteArray& name)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const QByteArray value = temporaryMark(QFile::decodeName(name), quint64(st.st_ino));
    return ::fsetxattr(fd, temporaryMarker, value.constData(), size_t(value.size()), 0) == 0;
}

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

QByteArray temporaryMark(const QString& name, quint64 inode)
{
    // A slash never occurs in a name: the two parts cannot run into each other.
    return QFile::encodeName(name) + '/' + QByteArray::number(inode);
}

bool write(const QString& path, const QByteArray& data, QString* error, bool createParents, std::optional<quint64> folderDevice)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (createParents) {
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            return fail(QStringLiteral("cannot create folder %1").arg(parent));
    }
    const QString target = resolvedTarget(path);
    const QString folder = QFileInfo(target).absolutePath();
    const QByteArray targetName = QFile::encodeName(QFileInfo(target).fileName());
    const UniqueFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return fail(errnoText(errno));
    if (folderDevice) {
        struct stat here {};
        if (::fstat(dir.get(), &here) != 0)
            return fail(errnoText(errno));
        if (quint64(here.st_dev) != *folderDevice) {
            errno = ENODEV;
            return fail(QStringLiteral("the folder is on another drive now"));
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
    if (file.valid()) {
        if ((exists && ::fchmod(file.get(), existing.st_mode & 0777) != 0) || !writeAll(file.get(), data))
            return fail(errnoText(errno));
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
        if ((exists && ::fchmod(file.get(), existing.st_mode & 0777) != 0) || !writeAll(file.get(), data)) {
            const int saved = errno;
            ::unlinkat(dir.get(), name.constData(), 0);
            return fail(errnoText(saved));
        }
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

LeftoverRemoval removeLeftover(const QString& folder, const QString& name)
{
    if (!isTemporaryName(name) || folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return LeftoverRemoval::notLeftover;
    const UniqueFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return LeftoverRemoval::failed;
    const QByteArray encoded = QFile::encodeName(name);
    struct stat named {};
    if (::fstatat(dir.get(), encoded.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? LeftoverRemoval::notLeftover : LeftoverRemoval::failed;
    if (!S_ISREG(named.st_mode) || named.st_nlink != 1)
        return LeftoverRemoval::notLeftover;
    // O_NOFOLLOW and O_NONBLOCK: whatever took the name meanwhile, the open neither follows nor waits.
    const UniqueFd file(::openat(dir.get(), encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return LeftoverRemoval::failed;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev
        || opened.st_ino != named.st_ino)
        return LeftoverRemoval::failed;
    // Only what write() made: a file of the same name form without its mark is someone's own.
    // Only what write() made under this very name: a file of the same name form without its mark,
    // or whose mark names another file (one it was copied from with its attributes), is someone's own.
    const QByteArray expected = temporaryMark(name, quint64(opened.st_ino));
    QByteArray mark(expected.size() + 1, '\0');
    if (::fgetxattr(file.get(), temporaryMarker, mark.data(), size_t(mark.size())) != expected.size()
        || mark.left(expected.size()) != expected)
        return LeftoverRemoval::notLeftover;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? LeftoverRemoval::held : LeftoverRemoval::failed;
    // Locked: its writer is gone, or renamed it already (then the name is free or someone else's).
    struct stat now {};
    if (::fstatat(dir.get(), encoded.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != opened.st_dev
        || now.st_ino != opened.st_ino)
        return LeftoverRemoval::notLeftover;
    if (::unlinkat(dir.get(), encoded.constData(), 0) != 0)
        return errno == ENOENT ? LeftoverRemoval::notLeftover : LeftoverRemoval::failed;
    return LeftoverRemoval::removed;
}

} // namespace AtomicFile
