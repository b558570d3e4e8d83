// The temporaries of whole-file writes: a leftover is removed only when it has the form the
// writer gives it and no process holds it; a write in progress is never taken from its writer.
#include "platform/AtomicFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
