// The temporaries of whole-file writes: a leftover is removed only when it has the form the
// writer gives it and no process holds it; a write in progress is never taken from its writer.
#include "platform/AtomicFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

bool put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

TEST(AtomicFile, TemporaryNamesAreTheTargetADotAndSixLetters)
{
    const struct {
        const char* name;
        const char* target; // nullptr: not a temporary's name
    } cases[] = {
        { "a.xmp.AbCdEf", "a.xmp" },
        { "IMG 1.XMP.zzzzzz", "IMG 1.XMP" },
        { "a.xmp.AbCdE", nullptr },   // five letters
        { "a.xmp.AbCdEfG", nullptr }, // seven
        { "a.xmp.AbCd3f", nullptr },  // a digit
        { "a.xmp.AbCd-f", nullptr },
        { ".AbCdEf", nullptr },       // no target
        { "a.xmp-AbCdEf", nullptr },
        { "a.xmp.ÄbCdEf", nullptr },  // letters beyond ASCII
    };
    for (const auto& c : cases) {
        QString target;
        EXPECT_EQ(AtomicFile::isTemporaryName(QString::fromUtf8(c.name), &target), c.target != nullptr) << c.name;
        if (c.target) {
            EXPECT_EQ(target, QString::fromUtf8(c.target)) << c.name;
        }
    }
}

TEST(AtomicFile, ALeftoverIsRemovedOnlyWhenItIsAnUnheldRegularFile)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const QByteArray outside = QFile::encodeName(root + "/outside.txt");
    ASSERT_TRUE(put(root + "/outside.txt", "kept"));
    using R = AtomicFile::LeftoverRemoval;
    struct Case {
        const char* name;
        const char* kind; // file, held, fifo, folder, link, hardlink
        R expected;
        bool remains;
    };
    const Case cases[] = {
        { "a.xmp.AbCdEf", "file", R::removed, false },
        { "b.XMP.QwErTy", "file", R::removed, false },
        { "c.xmp.HeldOn", "held", R::held, true },
        { "d.xmp.FifoAb", "fifo", R::notLeftover, true },
        { "e.xmp.Folder", "folder", R::notLeftover, true },
        { "f.xmp.Linked", "link", R::notLeftover, true },
        { "g.xmp.TwoLnk", "hardlink", R::notLeftover, true },
        { "h.xmp.AbCd3f", "file", R::notLeftover, true },
        { "i.xmp.Absent", "none", R::notLeftover, false },
        // The name form alone is not enough: a photographer's own copy carries no mark.
        { "j.xmp.backup", "unmarked", R::notLeftover, true },
        { "k.XMP.Before", "unmarked", R::notLeftover, true },
    };
    std::vector<int> holders;
    for (const Case& c : cases) {
        const QString path = root + '/' + c.name;
        const QByteArray native = QFile::encodeName(path);
        const std::string kind = c.kind;
        if (kind == "file" || kind == "held" || kind == "hardlink" || kind == "unmarked") {
            ASSERT_TRUE(put(path, "<x:xmpmeta/>"));
        }
        if (kind == "file" || kind == "held" || kind == "hardlink") {
            if (!vtest::markAsWriteTemporary(path))
                GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
        }
        if (kind == "held") {
            // Another open of the file, as the writing process has.
            const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            holders.push_back(fd);
        } else if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == "folder") {
            ASSERT_TRUE(QDir(root).mkdir(c.name));
        } else if (kind == "link") {
            ASSERT_EQ(::symlink(outside.constData(), native.constData()), 0);
        } else if (kind == "hardlink") {
            ASSERT_EQ(::link(native.constData(), QFile::encodeName(root + "/other-name").constData()), 0);
        }
    }
    for (const Case& c : cases) {
        EXPECT_EQ(int(AtomicFile::removeLeftover(root, QString::fromUtf8(c.name))), int(c.expected)) << c.name;
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(root + '/' + c.name).constData(), &st) == 0, c.remains) << c.name;
    }
    QFile kept(root + "/outside.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
    // Let go, as a writer that ends does: then it is a leftover like any other.
    for (int fd : holders)
        ::close(fd);
    EXPECT_EQ(AtomicFile::removeLeftover(root, "c.xmp.HeldOn"), R::removed);
    EXPECT_EQ(AtomicFile::removeLeftover("relative", "a.xmp.AbCdEf"), R::notLeftover);
}

// A cleaner running beside a writer that keeps replacing one file: each replacement links its
// temporary under the target's name and a dot before renaming it over the target, and the
// cleaner must never take it in between (the write would then fail).
TEST(AtomicFile, AWriteInProgressIsNeverTakenByTheCleaner)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString target = root + "/a.xmp";
    ASSERT_TRUE(put(target, "0"));
    std::atomic<bool> done { false };
    std::atomic<int> taken { 0 };
    std::thread cleaner([&] {
        while (!done.load()) {
            const QStringList names = QDir(root).entryList(QDir::Files | QDir::System | QDir::Hidden);
            for (const QString& name : names)
                if (AtomicFile::removeLeftover(root, name) == AtomicFile::LeftoverRemoval::removed)
                    ++taken;
        }
    });
    int failed = 0;
    constexpr int kWrites = 300;
    for (int i = 1; i <= kWrites; ++i)
        if (!AtomicFile::write(target, QByteArray::number(i)))
            ++failed;
    done = true;
    cleaner.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(taken.load(), 0);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray::number(kWrites));
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList { "a.xmp" });
    // The written file carries no temporary's mark: a copy of it with its attributes is no leftover.
    char mark[8];
    EXPECT_LT(::getxattr(QFile::encodeName(target).constData(), AtomicFile::temporaryMarker, mark, sizeof mark), 0);
}

namespace {

QByteArray markOf(const QString& path)
{
    char value[512];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), AtomicFile::temporaryMarker, value, sizeof value);
    return n < 0 ? QByteArray() : QByteArray(value, int(n));
}

} // namespace

// A write ended between its rename and taking the mark off leaves the target carrying a mark
// that names its temporary. Copies of it made with their attributes (`cp -a`), under any name
// of the temporary's form, even the very name the mark names, are no leftovers; nor is a file
// marked by an earlier build. A write ended before its rename leaves a true leftover. The
// target's next write carries no mark.
TEST(AtomicFile, OnlyTheTemporaryItsMarkNamesIsALeftover)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString target = root + "/a.xmp";
    ASSERT_TRUE(put(target, "0"));
    ASSERT_TRUE(vtest::writeKilledAt(AtomicFile::Stage::linked, target, "1")) << "the write should end after its link";
    ASSERT_TRUE(vtest::writeKilledAt(AtomicFile::Stage::renamed, target, "2")) << "the write should end after its rename";
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "2");
    const QByteArray mark = markOf(target);
    if (mark.isEmpty())
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    const QString named = QFile::decodeName(mark.left(mark.indexOf('/')));
    ASSERT_TRUE(AtomicFile::isTemporaryName(named)) << mark.constData();
    const QStringList leftovers = QDir(root).entryList({ "a.xmp.??????" }, QDir::Files | QDir::Hidden);
    ASSERT_EQ(leftovers.size(), 1);
    const QString leftover = leftovers.front();

    ASSERT_EQ(vtest::runTool("cp", { "-a", target, root + "/a.xmp.backup" }).exitCode, 0);
    ASSERT_EQ(vtest::runTool("cp", { "-a", target, root + '/' + named }).exitCode, 0);
    ASSERT_TRUE(put(root + "/a.xmp.OldOne", "an earlier build's"));
    ASSERT_EQ(::setxattr(QFile::encodeName(root + "/a.xmp.OldOne").constData(), AtomicFile::temporaryMarker, "1", 1, 0), 0);
    EXPECT_EQ(markOf(root + "/a.xmp.backup"), mark) << "cp -a should copy the mark";

    using R = AtomicFile::LeftoverRemoval;
    for (const QString& name : { QString("a.xmp.backup"), named, QString("a.xmp.OldOne"), QString("a.xmp") })
        EXPECT_EQ(AtomicFile::removeLeftover(root, name), R::notLeftover) << qPrintable(name);
    EXPECT_EQ(AtomicFile::removeLeftover(root, leftover), R::removed);
    QStringList remaining { "a.xmp", "a.xmp.OldOne", "a.xmp.backup", named };
    remaining.sort();
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden, QDir::Name), remaining);

    ASSERT_TRUE(AtomicFile::write(target, "3"));
    EXPECT_EQ(markOf(target), QByteArray());
}

namespace {

// Folder flushes seen through the seam, with what the written file held at each.
struct FlushLog {
    std::mutex mutex;
    QStringList folders;      // in the order flushed
    QString watched;          // a file whose content is read at each flush of its folder
    QByteArrayList contents;  // its content then
    int answer = 0;           // the errno each flush answers
    std::atomic<int> sleepMs { 0 };
};
FlushLog* flushLog = nullptr;

QString folderOfFd(int fd)
{
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
}

int loggedFlush(int fd)
{
    const QString folder = folderOfFd(fd);
    if (const int ms = flushLog->sleepMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::lock_guard lock(flushLog->mutex);
    flushLog->folders.append(folder);
    if (!flushLog->watched.isEmpty() && QFileInfo(flushLog->watched).absolutePath() == folder) {
        QFile f(flushLog->watched);
        flushLog->contents.append(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)"));
    }
    return flushLog->answer;
}

// Routes folder flushes to a FlushLog for the test's lifetime.
struct LoggedFlushes {
    FlushLog log;
    LoggedFlushes()
    {
        flushLog = &log;
        AtomicFile::setFolderSyncForTesting(&loggedFlush);
    }
    ~LoggedFlushes()
    {
        AtomicFile::setFolderSyncForTesting(nullptr);
        flushLog = nullptr;
    }
};

} // namespace

// A write flushes the folder that holds the new name, after the rename, so that the name
// outlives a power cut; folders it creates are flushed into the folders that hold them. Only
// then is it answered as written: a failed flush fails the write (the new file is in place
// but may not last), a file system that cannot flush folders counts as flushed.
TEST(AtomicFile, AWriteFlushesItsFolderAfterTheRename)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(put(root + "/old.xmp", "old"));
    const struct {
        const char* name;
        const char* path;
        bool createParents;
        int answer;
        bool written;
        QStringList flushed; // relative to root
    } cases[] = {
        { "a rewrite", "old.xmp", false, 0, true, { "" } },
        { "a new file", "new.json", false, 0, true, { "" } },
        { "new folders", "x/y/z.plist", true, 0, true, { "", "/x", "/x/y" } },
        { "a failed flush", "old.xmp", false, EIO, false, { "" } },
        { "no folder flush here", "old.xmp", false, EINVAL, true, { "" } },
    };
    for (const auto& c : cases) {
        LoggedFlushes flushes;
        const QString path = root + '/' + c.path;
        flushes.log.watched = path;
        flushes.log.answer = c.answer;
        QString error;
        EXPECT_EQ(AtomicFile::write(path, c.name, &error, c.createParents), c.written) << c.name;
        QStringList expected;
        for (const QString& folder : c.flushed)
            expected.append(root + folder);
        EXPECT_EQ(flushes.log.folders, expected) << c.name;
        // The last flush is the target's folder's, made once the new file had its name.
        EXPECT_EQ(flushes.log.contents, QByteArrayList { c.name }) << c.name;
        EXPECT_EQ(error.contains("flushed to disk"), !c.written) << c.name << ": " << qPrintable(error);
    }
}

// Writes landing in one folder at the same time share its flushes, and none answers before a
// flush that began after its rename has ended.
TEST(AtomicFile, WritesLandingTogetherShareTheirFolderFlushes)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    static std::atomic<int> clock { 0 };
    static std::mutex mutex;
    static std::map<QString, int> renamedAt; // temporary's path -> time of its rename
    static std::vector<std::pair<int, int>> flushes; // begin, end
    renamedAt.clear();
    flushes.clear();
    AtomicFile::setStageHookForTesting([](AtomicFile::Stage stage, const QString& temporary) {
        if (stage == AtomicFile::Stage::renamed) {
            std::lock_guard lock(mutex);
            renamedAt[QFileInfo(temporary).fileName().chopped(7)] = ++clock;
        }
    });
    AtomicFile::setFolderSyncForTesting([](int) {
        const int begin = ++clock;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(mutex);
        flushes.emplace_back(begin, ++clock);
        return 0;
    });
    constexpr int kThreads = 8, kWrites = 20;
    std::map<QString, int> answeredAt;
    std::mutex answers;
    std::atomic<int> failed { 0 };
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                const QString name = QStringLiteral("t%1-%2.xmp").arg(t).arg(i);
                if (!AtomicFile::write(root + '/' + name, "x"))
                    ++failed;
                std::lock_guard lock(answers);
                answeredAt[name] = ++clock;
            }
        });
    for (std::thread& w : writers)
        w.join();
    AtomicFile::setStageHookForTesting(nullptr);
    AtomicFile::setFolderSyncForTesting(nullptr);
    EXPECT_EQ(failed.load(), 0);
    ASSERT_EQ(answeredAt.size(), size_t(kThreads * kWrites));
    for (const auto& [name, answered] : answeredAt) {
        ASSERT_TRUE(renamedAt.count(name)) << qPrintable(name);
        const int renamed = renamedAt[name];
        const bool covered = std::any_of(flushes.begin(), flushes.end(), [&](const std::pair<int, int>& f) {
            return f.first > renamed && f.second < answered;
        });
        EXPECT_TRUE(covered) << qPrintable(name) << " answered before a flush after its rename ended";
    }
    EXPECT_LT(flushes.size(), size_t(kThreads * kWrites) / 2) << "writes landing together should share flushes";
}

// Under a deferral the writes answer once renamed; finish() flushes each folder once and names
// a file of a folder whose flush failed.
TEST(AtomicFile, DeferredFolderFlushesAreMadeOncePerFolderAtTheFinish)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(root).mkdir("b"));
    LoggedFlushes flushes;
    {
        AtomicFile::DeferredFolderSyncs syncs;
        ASSERT_TRUE(AtomicFile::write(root + "/a1.xmp", "1"));
        ASSERT_TRUE(AtomicFile::write(root + "/a2.xmp", "2"));
        ASSERT_TRUE(AtomicFile::write(root + "/b/b1.xmp", "3"));
        EXPECT_TRUE(flushes.log.folders.isEmpty());
        flushes.log.answer = EIO;
        QString path, error;
        EXPECT_FALSE(syncs.finish(&path, &error));
        EXPECT_EQ(path, root + "/a1.xmp");
        EXPECT_TRUE(error.contains("flushed to disk")) << qPrintable(error);
        EXPECT_EQ(flushes.log.folders, (QStringList { root, root + "/b" }));
        // Ended: the next write flushes at once.
        flushes.log.answer = 0;
        ASSERT_TRUE(AtomicFile::write(root + "/a3.xmp", "4"));
        EXPECT_EQ(flushes.log.folders.size(), 3);
    }
    EXPECT_EQ(flushes.log.folders.size(), 3);
}

// A rewrite keeps the replaced file's owner, group and permissions where the writer may give
// them; a writer that may not still writes the file.
TEST(AtomicFile, ARewriteKeepsTheOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user takes root";
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0777), 0);
    const struct {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        uid_t writer; // 0: this process
        uid_t expectedUid;
        gid_t expectedGid;
    } cases[] = {
        { "another user's", 4321, 4322, 0640, 0, 4321, 4322 },
        { "another group's", 0, 4323, 0664, 0, 0, 4323 },
        { "the writer's own", 0, 0, 0600, 0, 0, 0 },
        // A user who is not root cannot give the file away: it becomes the writer's.
        { "written by a user who may not give it away", 4324, 4325, 0666, 4326, 4326, 4326 },
    };
    for (const auto& c : cases) {
        const QString path = root + '/' + c.name + ".xmp";
        const QByteArray native = QFile::encodeName(path);
        ASSERT_TRUE(put(path, "old"));
        ASSERT_EQ(::chown(native.constData(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(native.constData(), c.mode), 0);
        bool written = false;
        if (c.writer == 0) {
            written = AtomicFile::write(path, "new");
        } else {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const bool ok = ::setgid(c.writer) == 0 && ::setuid(c.writer) == 0 && AtomicFile::write(path, "new");
                ::_exit(ok ? 0 : 1);
            }
            int status = 0;
            written = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        EXPECT_TRUE(written) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(native.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, c.expectedUid) << c.name;
        EXPECT_EQ(st.st_gid, c.expectedGid) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "new") << c.name;
    }
}

// A leftover copied away and back under its own name (`cp -a`) is a copy, not the writer's
// temporary, even when the file system gives it the freed inode number again: its birth
// differs. Real rounds, and rounds where the copy's mark names its own inode with the
// temporary's birth, as if its number had come back.
TEST(AtomicFile, ALeftoverCopiedAwayAndBackIsKept)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString target = root + "/a.xmp";
    ASSERT_TRUE(put(target, "0"));
    using R = AtomicFile::LeftoverRemoval;
    for (int round = 0; round < 6; ++round) {
        ASSERT_TRUE(vtest::writeKilledAt(AtomicFile::Stage::linked, target, QByteArray::number(round)));
        const QStringList names = QDir(root).entryList({ "a.xmp.??????" }, QDir::Files | QDir::Hidden);
        ASSERT_EQ(names.size(), 1);
        const QString name = names.front();
        const QString leftover = root + '/' + name;
        const QByteArray mark = markOf(leftover);
        if (mark.isEmpty())
            GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
        ASSERT_EQ(vtest::runTool("cp", { "-a", leftover, root + "/away" }).exitCode, 0);
        ASSERT_TRUE(QFile::remove(leftover));
        ASSERT_EQ(vtest::runTool("cp", { "-a", root + "/away", leftover }).exitCode, 0);
        ASSERT_TRUE(QFile::remove(root + "/away"));
        EXPECT_EQ(AtomicFile::removeLeftover(root, name), R::notLeftover) << "round " << round;
        ASSERT_TRUE(QFile::exists(leftover));

        QList<QByteArray> parts = mark.split('/');
        ASSERT_GE(parts.size(), 2) << mark.constData();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(leftover).constData(), &st), 0);
        parts[1] = QByteArray::number(quint64(st.st_ino));
        const QByteArray sameNumber = parts.join('/');
        ASSERT_EQ(::setxattr(QFile::encodeName(leftover).constData(), AtomicFile::temporaryMarker, sameNumber.constData(),
                             size_t(sameNumber.size()), 0),
                  0);
        EXPECT_EQ(AtomicFile::removeLeftover(root, name), R::notLeftover) << "round " << round;
        ASSERT_TRUE(QFile::exists(leftover));
        ASSERT_TRUE(QFile::rename(leftover, root + QStringLiteral("/kept-%1").arg(round)));
    }
    // The writer's own leftover still goes.
    ASSERT_TRUE(vtest::writeKilledAt(AtomicFile::Stage::linked, target, "last"));
    const QStringList names = QDir(root).entryList({ "a.xmp.??????" }, QDir::Files | QDir::Hidden);
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(AtomicFile::removeLeftover(root, names.front()), R::removed);
}

// The clean-up of a tree: leftovers in the folder and its subfolders down to the depth go; a
// look-alike, one deeper down and one behind a link stay.
TEST(AtomicFile, LeftoversUnderAFolderAreRemovedToTheDepthWithoutFollowingLinks)
{
    QTemporaryDir dir, outsideDir;
    const QString root = dir.path();
    const QString outside = outsideDir.path();
    ASSERT_TRUE(QDir(root).mkpath("one/two"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/one/link").constData()), 0);
    const struct {
        const char* path; // under root, or "//..." under outside
        bool marked;
        bool remains;
    } cases[] = {
        { "a.json.AbCdEf", true, false },
        { "one/b.plist.QwErTy", true, false },
        { "one/two/c.xmp.AsDfGh", true, true }, // beyond the depth
        { "one/d.plist.backup", false, true },  // no mark: someone's own
        { "//e.plist.ZxCvBn", true, true },     // reached only through the link
    };
    for (const auto& c : cases) {
        const QString path = QString(c.path).startsWith("//") ? outside + '/' + QString(c.path).mid(2) : root + '/' + c.path;
        ASSERT_TRUE(put(path, "x"));
        if (c.marked && !vtest::markAsWriteTemporary(path))
            GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    }
    EXPECT_EQ(AtomicFile::removeLeftoversUnder(root, 1), 2);
    for (const auto& c : cases) {
        const QString path = QString(c.path).startsWith("//") ? outside + '/' + QString(c.path).mid(2) : root + '/' + c.path;
        EXPECT_EQ(QFile::exists(path), c.remains) << c.path;
    }
    EXPECT_EQ(AtomicFile::removeLeftoversUnder("relative", 1), 0);
}
