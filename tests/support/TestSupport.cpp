/*
 * Gives tests fixture paths, external tools, made-up files, waits and control over AtomicFile's
 * writes. The waits share serveEvents(), so queued events and deferred deletes run on the calling
 * thread between looks at the condition. The file writers build on one another and report through
 * ASSERT, which leaves only the helper: the caller goes on after a failure. The flush counter and
 * the killed write work through AtomicFile's testing hooks and state at file scope.
 */
#include "TestSupport.h"

#include "platform/AtomicFile.h"
#include "platform/ThreadPools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace vtest {

QString fixturesDir()
{
    // Worked out once, on the first call, so a later change of the variable has no effect. A path
    // that is not a folder gives an empty string, which fixture() would turn into a path from the
    // root, such as /a.tif.
    static const QString dir = [] {
        QString d = qEnvironmentVariable("VANTELLE_FIXTURES_DIR", QStringLiteral(VANTELLE_FIXTURES_DIR));
        QFileInfo fi(d);
        return fi.isDir() ? fi.canonicalFilePath() : QString();
    }();
    return dir;
}

QString fixture(const QString& relative)
{
    return fixturesDir() + QLatin1Char('/') + relative;
}

QString testHome()
{
    return qEnvironmentVariable("HOME");
}

ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs)
{
    ToolResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs))
        return r;
    // A tool that reads standard input meets its end at once instead of waiting there until the
    // timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash gives -1, like a failed start or a timeout, but its output is still kept.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool haveTool(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

void writeFileMakingFolder(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(f.write(data), data.size()) << qPrintable(path);
}

void writeSparseFile(const QString& path, const QByteArray& prefix, qint64 size)
{
    writeFileMakingFolder(path, prefix);
    QFile f(path);
    ASSERT_TRUE(f.resize(size)) << qPrintable(path);
}

void writeSparseBinaryPlist(const QString& path, const QByteArray& plist, qint64 size)
{
    ASSERT_TRUE(plist.startsWith("bplist00") && plist.size() >= 40);
    const auto* trailer = reinterpret_cast<const uchar*>(plist.constData()) + plist.size() - 32;
    // The trailer's last 8 bytes hold the offset table's position. For a 100-byte list with its
    // table at 60 and a size of 1000, the hole is 900 bytes, the table moves to 960 and the
    // 40-byte tail ends at 1000. The objects stay where they were, so the table's entries remain
    // true.
    const qint64 tableOffset = qint64(qFromBigEndian<quint64>(trailer + 24));
    const qint64 tail = plist.size() - tableOffset; // offset table and trailer
    const qint64 hole = size - plist.size();
    ASSERT_GE(hole, 0);
    QByteArray end = plist.mid(tableOffset);
    qToBigEndian<quint64>(quint64(tableOffset + hole), reinterpret_cast<uchar*>(end.data()) + tail - 8);
    writeSparseFile(path, plist.left(tableOffset), tableOffset + hole);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(tableOffset + hole)) << qPrintable(path);
    ASSERT_EQ(f.write(end), end.size()) << qPrintable(path);
}

namespace {

void serveEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // deleteLater() is not served by processEvents() outside an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
}

} // namespace

bool waitUntil(const QString& what, const std::function<bool()>& predicate, int timeoutMs, std::source_location where)
{
    QElapsedTimer t;
    t.start();
    // The predicate is tried before the clock, so it runs at least once even with a timeout of 0.
    while (!predicate()) {
        if (t.elapsed() > timeoutMs) {
            std::fprintf(stderr, "[wait] %s:%u: gave up after %d ms waiting%s%s\n", where.file_name(),
                         unsigned(where.line()), timeoutMs, what.isEmpty() ? "" : " for ", qPrintable(what));
            return false;
        }
        serveEvents();
    }
    return true;
}

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs, std::source_location where)
{
    return waitUntil(QString(), predicate, timeoutMs, where);
}

bool waitForBackgroundWork(int timeoutMs, std::source_location where)
{
    QElapsedTimer t;
    t.start();
    for (int quiet = 0; quiet < 2;) {
        if (t.elapsed() > timeoutMs) {
            std::fprintf(stderr, "[wait] %s:%u: gave up after %d ms waiting for the background work to end\n",
                         where.file_name(), unsigned(where.line()), timeoutMs);
            return false;
        }
        const bool idleBefore = ThreadPools::waitForAll(0);
        serveEvents();
        QCoreApplication::sendPostedEvents();
        // A pass counts only when the pools were idle both before and after the events were
        // served; work seen at either point sets the count back to 0.
        quiet = idleBefore && ThreadPools::waitForAll(0) ? quiet + 1 : 0;
    }
    return true;
}

void spinEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        serveEvents();
}

bool markAsWriteTemporary(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool marked = false;
    if (::fstat(fd, &st) == 0) {
        const QByteArray mark
            = AtomicFile::temporaryMark(QFileInfo(path).fileName(), quint64(st.st_ino), AtomicFile::birthOf(fd));
        marked = ::fsetxattr(fd, AtomicFile::temporaryMarker, mark.constData(), size_t(mark.size()), 0) == 0;
    }
    ::close(fd);
    return marked;
}

namespace {
AtomicFile::Stage killStage = AtomicFile::Stage::linked;
constexpr int kKilledAtStage = 42;
} // namespace

namespace {

QMutex flushCountMutex;
QHash<QString, int>* flushCounts = nullptr;

int countedFlush(int folderFd)
{
    // The hook gets only a descriptor; its /proc link gives the folder's path, which count()
    // matches by making its argument canonical.
    const QString folder = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(folderFd)).symLinkTarget();
    {
        QMutexLocker lock(&flushCountMutex);
        if (flushCounts)
            ++(*flushCounts)[folder];
    }
    return ::fsync(folderFd) == 0 ? 0 : errno;
}

} // namespace

FolderFlushCounter::FolderFlushCounter()
{
    QMutexLocker lock(&flushCountMutex);
    flushCounts = new QHash<QString, int>;
    AtomicFile::setFolderSyncForTesting(&countedFlush);
}

FolderFlushCounter::~FolderFlushCounter()
{
    // The hook goes first, so that new flushes stop coming here before the counts are deleted. One
    // already under way finds a null pointer and goes uncounted.
    AtomicFile::setFolderSyncForTesting(nullptr);
    QMutexLocker lock(&flushCountMutex);
    delete std::exchange(flushCounts, nullptr);
}

int FolderFlushCounter::count(const QString& folder) const
{
    QMutexLocker lock(&flushCountMutex);
    return flushCounts->value(QFileInfo(folder).canonicalFilePath());
}

bool writeKilledAt(AtomicFile::Stage stage, const QString& path, const QByteArray& data)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        killStage = stage;
        AtomicFile::setStageHookForTesting([](AtomicFile::Stage reached, const QString&) {
            if (reached == killStage)
                ::_exit(kKilledAtStage);
        });
        // A write that returns did not end at the stage, so the child leaves with 0 instead of 42
        // and the caller gets false. Leaving by _exit skips destructors and exit handlers, which
        // would otherwise act on things the parent still uses.
        AtomicFile::write(path, data);
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == kKilledAtStage;
}

} // namespace vtest
