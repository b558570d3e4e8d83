/*
 * Keeps a per-folder index of names and 64-bit values in a binary file: an eight-byte magic, then
 * records with no count or trailer. read() and write() handle the file whole, while a Session
 * holds it open and appends. Calls that take a folder find the file through locate(), which
 * prefers the folder's cache directory and falls back to the image folder. A Session first waits
 * its turn for the path, then checks or creates the file, and gives the turn back when closed.
 * Decoding stops at the first malformed record and keeps those before it.
 */
#include "files/IndexCache.h"

#include "files/CacheStore.h"
#include "files/FolderIdentity.h"
#include "platform/AtomicFile.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace IndexCache {

namespace {

constexpr char kMagic[8] = { 'V', 'X', 'I', 'D', 'X', '1', 0, 0 };
constexpr auto kTurnTimeout = std::chrono::seconds(120);

QString indexName() { return QStringLiteral("index.dat"); }

// One open session per index file at a time, process-wide.
std::mutex turnMutex;
// The "any" variant is needed because only it can wait on a stop_token.
std::condition_variable_any turnFree;
QSet<QString>& busyFiles()
{
    static QSet<QString> files;
    return files;
}

// Waits until no other session holds the path, then marks it busy. False after the timeout or a
// stop request, and then the caller must not call giveTurn(). A path that is free is taken even if
// stop was already requested.
bool takeTurn(const QString& path, std::stop_token stop)
{
    std::unique_lock lock(turnMutex);
    const bool got = turnFree.wait_for(lock, stop, kTurnTimeout, [&] { return !busyFiles().contains(path); });
    if (got)
        busyFiles().insert(path);
    return got;
}

void giveTurn(const QString& path)
{
    {
        std::lock_guard lock(turnMutex);
        busyFiles().remove(path);
    }
    // Waiters for different paths share this one condition, so waking a single one could pick a
    // thread whose file is still busy.
    turnFree.notify_all();
}

QByteArray encodedPath(const QString& path) { return QFile::encodeName(path); }

bool writeAll(int fd, const char* data, qsizetype size)
{
    // write() may take only part of the data, so the rest is offered again until nothing is left
    // or an error other than an interruption occurs.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// The file from its start, at most limit bytes.
QByteArray readAll(int fd, qint64 limit)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const qint64 want = std::min<qint64>(qint64(sizeof buffer), limit - bytes.size());
        if (want <= 0)
            break;
        // pread() takes its offset from the bytes gathered so far and leaves the descriptor's own
        // position alone.
        const ssize_t n = ::pread(fd, buffer, size_t(want), off_t(bytes.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

// Decodes records after the magic; consumed is the length of the well-formed prefix.
Entries decodeWithLength(const QByteArray& bytes, qsizetype* consumed)
{
    Entries entries;
    if (consumed)
        *consumed = 0;
    if (bytes.size() < 8 || !bytes.startsWith(QByteArray(kMagic, 8)))
        return entries;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype end = bytes.size();
    qsizetype p = 8;
    while (p < end) {
        if (end - p < 2)
            break;
        const quint16 n = qFromLittleEndian<quint16>(data + p);
        if (n == 0)
            break;
        // A record is 2 length bytes, the name and 8 value bytes: "a.jpg" takes 2 + 5 + 8 = 15.
        // With 14 bytes left it counts as torn and p stays at its start.
        if (end - p - 2 < qsizetype(n) + 8)
            break;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString name = utf8.decode(QByteArrayView(bytes.constData() + p + 2, n));
        // A name that is not valid UTF-8 is left out, but its length is still sound, so the
        // records after it are read and it counts as well-formed.
        if (!utf8.hasError())
            entries.insert(name, qFromLittleEndian<quint64>(data + p + 2 + n));
        p += 2 + qsizetype(n) + 8;
    }
    if (consumed)
        *consumed = p;
    return entries;
}

struct Location {
    QString path;
    bool inCacheDirectory = false;
};

// Adopts an index that older versions kept in the image folder. Only a file with the
// index magic is taken; the copy never replaces a file that appeared meanwhile.
void adoptLegacy(const QString& folder, const QString& target)
{
    const QString legacy = QDir(folder).filePath(indexName());
    const QByteArray legacyPath = encodedPath(legacy);
    struct stat st {};
    // lstat() does not follow links, so a symbolic link of that name is left alone.
    if (::lstat(legacyPath.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (!hasIndexMagic(legacy))
        return;
    QByteArray bytes;
    if (FileTree::readBoundedFile(legacy, bytes, kMaxFileBytes) != FileTree::ReadStatus::Ok)
        return;
    // A size that differs from the earlier lstat() means the file changed in between; it then
    // stays where it is.
    if (bytes.size() != st.st_size || !bytes.startsWith(QByteArray(kMagic, 8)))
        return;
    const QString temp = QFileInfo(target).absolutePath() + QStringLiteral("/.index-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    // The bytes go to a temporary name in the target's directory first, since link() needs both
    // names on one file system and the target must appear complete.
    if (!AtomicFile::write(temp, bytes))
        return;
    // link() fails when the target exists: a session that created it meanwhile keeps its file.
    const bool linked = ::link(encodedPath(temp).constData(), encodedPath(target).constData()) == 0;
    ::unlink(encodedPath(temp).constData());
    // The old index goes only once its content stands under the new name; after a failed link it
    // stays in the image folder.
    if (linked)
        ::unlink(legacyPath.constData());
}

// Decides where the folder's index lives. Reading comes through here too, so even read() and
// cacheURL() can move an old index into the cache directory.
Location locate(const QString& folder)
{
    const std::optional<QString> dir = CacheStore::folderCacheDirectory(FolderIdentity::key(folder), true);
    if (!dir || dir->isEmpty())
        return { QDir(folder).filePath(indexName()), false };
    const QString target = QDir(*dir).filePath(indexName());
    struct stat st {};
    // Adoption is tried only when nothing has the target's name; other lstat() errors do not count
    // as absence.
    if (::lstat(encodedPath(target).constData(), &st) != 0 && errno == ENOENT)
        adoptLegacy(folder, target);
    return { target, true };
}

} // namespace

QByteArray magic() { return QByteArray(kMagic, 8); }

Entries decode(const QByteArray& bytes) { return decodeWithLength(bytes, nullptr); }

Entries readFile(const QString& path)
{
    QByteArray bytes;
    if (FileTree::readBoundedFile(path, bytes, kMaxFileBytes) != FileTree::ReadStatus::Ok)
        return {};
    return decode(bytes);
}

QByteArray encodeRecords(const Entries& entries)
{
    QByteArray out;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        // A zero length would end decoding and hide every later record, and a longer name does not
        // fit the 16-bit length. Such entries are dropped.
        if (name.isEmpty() || name.size() > 0xFFFF)
            continue;
        uchar header[2];
        qToLittleEndian<quint16>(quint16(name.size()), header);
        uchar value[8];
        qToLittleEndian<quint64>(it.value(), value);
        out.append(reinterpret_cast<const char*>(header), 2);
        out.append(name);
        out.append(reinterpret_cast<const char*>(value), 8);
    }
    return out;
}

bool hasIndexMagic(const QString& path)
{
    // Non-blocking: a FIFO of that name must not hold the caller.
    const int fd = ::open(encodedPath(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    char head[8];
    qsizetype got = 0;
    while (got < 8) {
        const ssize_t n = ::pread(fd, head + got, size_t(8 - got), off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    return got == 8 && std::equal(head, head + 8, kMagic);
}

Entries read(const QString& folder) { return readFile(cacheURL(folder)); }

void write(const Entries& entries, const QString& folder)
{
    // The caller learns nothing of the outcome: a foreign file in the image folder ends the call
    // silently.
    const Location where = locate(folder);
    // Never replace another program's file of that name in the image folder.
    if (!where.inCacheDirectory && QFileInfo::exists(where.path) && !hasIndexMagic(where.path))
        return;
    AtomicFile::write(where.path, magic() + encodeRecords(entries));
}

QString cacheURL(const QString& folder) { return locate(folder).path; }

// ----- Session -----

Session::Session(const QString& folder, std::stop_token stop)
{
    // inCacheDirectory doubles as the permission to replace a file that is not an index; in the
    // image folder such a file is kept.
    const Location where = locate(folder);
    open(where.path, where.inCacheDirectory, stop);
}

std::unique_ptr<Session> Session::openFile(const QString& path, bool replaceForeign)
{
    std::unique_ptr<Session> session(new Session());
    session->open(path, replaceForeign, {});
    return session;
}

void Session::open(const QString& path, bool replaceForeign, std::stop_token stop)
{
    m_path = path;
    // Without the turn the session stays without a descriptor, and append() does nothing.
    if (!takeTurn(path, stop))
        return;
    // Set before the file is touched, so that close() gives the turn back even when one of the
    // returns below leaves no file open.
    m_holdsTurn = true;
    const QByteArray native = encodedPath(path);

    // The second round exists for the file removed at the end of the first: it can then be created
    // afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL tells a new file, which needs the magic, from an existing one, which has to be
        // checked. O_APPEND puts each write at the current end, also after a tail was cut.
        int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (!writeAll(fd, kMagic, 8)) {
                ::close(fd);
                ::unlink(native.constData());
                return;
            }
            m_fd = fd;
            return;
        }
        if (errno != EEXIST)
            return;
        fd = ::open(native.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return;
        }
        // One past the bound is damaged: read as no index at all.
        const QByteArray bytes = qint64(st.st_size) <= kMaxFileBytes ? readAll(fd, kMaxFileBytes + 1) : QByteArray();
        if (bytes.size() <= kMaxFileBytes && bytes.size() >= 8 && bytes.startsWith(QByteArray(kMagic, 8))) {
            // Cut a torn tail (a crash mid-append) so that new records stay readable.
            qsizetype valid = 0;
            decodeWithLength(bytes, &valid);
            // With one full 15-byte record and 6 stray bytes after the magic, valid is 8 + 15 = 23
            // and the file shrinks from 29 to 23 bytes.
            if (valid < bytes.size() && ::ftruncate(fd, off_t(valid)) != 0) {
                ::close(fd);
                return;
            }
            m_fd = fd;
            return;
        }
        ::close(fd);
        if (!replaceForeign)
            return;
        // Not an index (damaged or foreign) in our own cache directory: start afresh.
        if (::unlink(native.constData()) != 0)
            return;
    }
}

Session::~Session() { close(); }

void Session::append(const Entries& entries)
{
    if (m_fd < 0 || entries.isEmpty())
        return;
    const QByteArray buffer = encodeRecords(entries);
    if (buffer.isEmpty())
        return;
    // The size before the write is the point to return to if it fails part way.
    struct stat st {};
    const bool sized = ::fstat(m_fd, &st) == 0;
    if (!writeAll(m_fd, buffer.constData(), buffer.size()) && sized) {
        // A short write (full disk) would misalign every later record: cut it off again.
        if (::ftruncate(m_fd, st.st_size) != 0) {
            ::close(m_fd);
            // With the tail impossible to cut, the session stops writing; later append() calls
            // return at once. The turn is still held until close().
            m_fd = -1;
        }
    }
}

void Session::close()
{
    // The descriptor is closed before the turn is given, so the next session for this path starts
    // after this one is done with the file. Clearing both members makes a second call, such as the
    // destructor's, harmless.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_holdsTurn) {
        m_holdsTurn = false;
        giveTurn(m_path);
    }
}

} // namespace IndexCache
