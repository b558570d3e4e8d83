/*
 * Runs the FileOps copy, compare and read calls on real files in a temporary folder and judges
 * them by what is left on disk: contents, mode, time and the names in the folder. Faults come from
 * ScopedFault, whose callback sees each step and answers an errno to fail it or 0 to let it go on;
 * it acts until it leaves its scope, so its place in a test decides which calls it touches. Umask,
 * file size limit and signal handler belong to the whole process, so tests that change them put
 * them back. The small helpers below make the source data and read the results.
 */
#include "platform/FileOps.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <thread>
#include <sys/stat.h>
#include <utime.h>

namespace {

// Gives the same bytes for the same size and seed, so a copy can be checked against the array in
// memory. Byte i is the seed plus (i * 31 + i / 4096) % 251, cut to a char: with seed 3, byte 0 is
// 3, byte 1 is 34 and byte 9 is 3 + 279 % 251 = 31. The i / 4096 term shifts the sequence from one
// 4 KiB block to the next, so swapped or repeated blocks show up as a difference.
QByteArray pattern(qint64 size, char seed)
{
    // Leaving the array uninitialized is fine only because the loop below writes every byte of it.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(seed + (i * 31 + i / 4096) % 251);
    return data;
}

// Creates the parent folders and replaces what the file held. The ASSERT macros return from this
// helper alone: a failed write marks the test as failed, but the calling test carries on.
void put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// A file that can't be opened gives a marker text and not an empty array, so a missing file can't
// pass for an empty one.
QByteArray get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Hidden files are listed because the partial file's name starts with a dot; without that flag a
// partial left behind would go unnoticed. Folders are left out, and sorting by name lets the
// result be compared with a fixed list.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// Runs the same copy twice, once plain and once with a chunk callback, since both ways must give
// the same data, mode and modification time. Then it checks the two refusals: an existing
// destination and a missing source.
TEST(FileOps, CopyKeepsDataTimeAndModeAndNeverReplaces)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src.CR3"), dst = dir.filePath("out/dst.CR3");
    // The odd 17 bytes make the size no multiple of a block, so the copy has to handle a short
    // last piece.
    const QByteArray data = pattern(3 * 1024 * 1024 + 17, 3);
    put(src, data);
    // 0640 has no bits that the common umask 022 would clear, so the copy is expected to show it
    // unchanged.
    ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), 0640), 0);
    // The access time comes first and the modification time second; only the second is checked on
    // the copy.
    struct utimbuf times { 1'600'000'000, 1'500'000'000 };
    ASSERT_EQ(::utime(QFile::encodeName(src).constData(), &times), 0);
    QDir().mkpath(dir.filePath("out"));

    for (const bool viaChunks : { false, true }) {
        FileOps::CopyOptions options;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (viaChunks)
            options.onChunk = [&](const char* p, qint64 n) { hash.addData(QByteArrayView(p, n)); return true; };
        // copyFile refuses an existing destination, so the first round's result has to go before
        // the second round. In the first round there is nothing to remove, and the result is not
        // looked at.
        FileOps::removeFile(dst);
        ASSERT_TRUE(FileOps::copyFile(src, dst, options).ok());
        EXPECT_EQ(get(dst), data);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dst).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtime, 1'500'000'000);
        if (viaChunks) {
            // Equal hashes show that the callback got every byte once and in order, not just that
            // the file came out right.
            EXPECT_EQ(hash.result(), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
        }
    }

    put(dir.filePath("other"), "keep");
    const FileOps::Status exists = FileOps::copyFile(src, dir.filePath("other"));
    EXPECT_EQ(exists.error, EEXIST);
    EXPECT_EQ(exists.message, FileOps::errnoText(EEXIST));
    EXPECT_EQ(get(dir.filePath("other")), "keep");

    // The failure must come without an empty destination file being left under the new name.
    const FileOps::Status missing = FileOps::copyFile(dir.filePath("gone"), dir.filePath("new"));
    EXPECT_EQ(missing.message, QStringLiteral("No such file or directory (errno 2)"));
    EXPECT_FALSE(QFile::exists(dir.filePath("new")));
}

// A copy that fails at any step leaves the old destination as it was and no partial file.
TEST(FileOps, CopyThroughPartialLeavesOldFileOnEveryFault)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("in/IMG_0001.CR3");
    const QString dst = dir.filePath("out/IMG_0001.CR3");
    // The size has to be large enough for the copy to reach its third transfer call, and its fifth
    // by chunks; with a small file those faults would never fire and the copy would succeed.
    const QByteArray data = pattern(20 * 1024 * 1024, 9);
    put(src, data);

    struct Case {
        const char* name;
        FileOps::Step step;
        int onCall; // fail the step's nth call
        bool chunks;
    };
    const Case cases[] = {
        { "create", FileOps::Step::Create, 1, false },
        { "mid-transfer", FileOps::Step::Transfer, 3, false },
        { "mid-transfer by chunks", FileOps::Step::Transfer, 5, true },
        { "file sync", FileOps::Step::Sync, 1, false },
        { "rename", FileOps::Step::Rename, 1, false },
    };
    for (const Case& c : cases) {
        for (const auto placement : { FileOps::Placement::Replace, FileOps::Placement::NoReplace }) {
            SCOPED_TRACE(c.name);
            // The old file is written even for NoReplace, which removes it again at once: writing
            // it also creates the out folder that the copy needs.
            put(dst, "old photo");
            if (placement == FileOps::Placement::NoReplace)
                FileOps::removeFile(dst);
            std::atomic<int> calls = 0;
            FileOps::ScopedFault fault([&](FileOps::Step step, const QString&) {
                // The counter goes up only when the step matches, because && stops early
                // otherwise. With onCall 3, the first two transfers get 0, the third gets ENOSPC,
                // and later calls would get 0 again.
                return step == c.step && ++calls == c.onCall ? ENOSPC : 0;
            });
            FileOps::CopyOptions options;
            if (c.chunks)
                options.onChunk = [](const char*, qint64) { return true; };
            const FileOps::Status status = FileOps::copyThroughPartial(src, dst, placement, options);
            EXPECT_EQ(status.error, ENOSPC);
            EXPECT_EQ(status.message, QStringLiteral("No space left on device (errno 28)"));
            if (placement == FileOps::Placement::Replace) {
                // The listing includes hidden names, so finding the old file alone also proves
                // that the partial is gone.
                EXPECT_EQ(entries(dir.filePath("out")), QStringList { "IMG_0001.CR3" });
                EXPECT_EQ(get(dst), "old photo");
            } else {
                EXPECT_EQ(entries(dir.filePath("out")), QStringList {});
            }
        }
    }

    // Without faults: Replace takes the old file's place; NoReplace refuses it untouched.
    put(dst, "old photo");
    EXPECT_EQ(FileOps::copyThroughPartial(src, dst, FileOps::Placement::NoReplace).error, EEXIST);
    EXPECT_EQ(get(dst), "old photo");
    ASSERT_TRUE(FileOps::copyThroughPartial(src, dst, FileOps::Placement::Replace).ok());
    EXPECT_EQ(get(dst), data);
    EXPECT_EQ(entries(dir.filePath("out")), QStringList { "IMG_0001.CR3" });
    // The partial lies in the destination's own folder, which keeps the final rename within one
    // file system.
    EXPECT_EQ(FileOps::partialPath(dst), dir.filePath("out/.IMG_0001.CR3.vantelle-partial"));
}

// A copy split in two: nothing under the final name until finish(), which may run on another
// thread; the file is flushed before its rename and the folder after it unless the caller
// flushes folders itself; one dropped unfinished leaves the old file and no partial.
TEST(FileOps, PendingCopyFlushesBeforeItsRenameAndLeavesNothingWhenDropped)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("in/IMG_0001.CR3");
    const QString dst = dir.filePath("out/IMG_0001.CR3");
    const QString partial = dir.filePath("out/.IMG_0001.CR3.vantelle-partial");
    const QByteArray data = pattern(3 * 1024 * 1024 + 7, 6);
    put(src, data);

    // finish() runs on another thread below and reports its steps from there, so the event list is
    // guarded.
    QMutex lock;
    QStringList events;
    FileOps::ScopedFault record([&](FileOps::Step step, const QString& path) {
        QMutexLocker locked(&lock);
        if (step == FileOps::Step::Sync)
            events << "sync " + QFileInfo(path).fileName();
        else if (step == FileOps::Step::Rename)
            events << "rename " + QFileInfo(path).fileName();
        // Answering 0 for every step makes this a recorder only: it notes the order of flushes and
        // renames and fails nothing.
        return 0;
    });

    struct Case {
        const char* name;
        bool syncFolder;
        bool chunks;
        QStringList expected;
    };
    const Case cases[] = {
        { "folder flushed too", true, false, { "sync .IMG_0001.CR3.vantelle-partial", "rename IMG_0001.CR3", "sync out" } },
        { "folder left to the caller", false, true, { "sync .IMG_0001.CR3.vantelle-partial", "rename IMG_0001.CR3" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copies here use NoReplace, so the file finished in the round before would make the
        // next start fail with EEXIST.
        FileOps::removeFile(dst);
        QDir().mkpath(dir.filePath("out"));
        events.clear();
        FileOps::CopyOptions options;
        options.syncFolder = c.syncFolder;
        if (c.chunks)
            options.onChunk = [](const char*, qint64) { return true; };
        FileOps::PendingCopy pending;
        ASSERT_TRUE(FileOps::startCopyThroughPartial(src, dst, FileOps::Placement::NoReplace, options, &pending).ok());
        EXPECT_TRUE(pending.pending());
        EXPECT_EQ(entries(dir.filePath("out")), QStringList { ".IMG_0001.CR3.vantelle-partial" });
        EXPECT_TRUE(events.isEmpty()) << "nothing flushed or renamed before finish";
        FileOps::Status finished;
        // The thread is joined in the same statement, so finish() has returned before its status,
        // the events and the pending state are read.
        std::thread([&] { finished = pending.finish(); }).join();
        EXPECT_TRUE(finished.ok()) << finished.message.toStdString();
        EXPECT_FALSE(pending.pending());
        // The order matters as much as the content: data flushed after the rename could leave the
        // final name on an incomplete file after a power loss.
        EXPECT_EQ(events, c.expected);
        EXPECT_EQ(get(dst), data);
        EXPECT_EQ(entries(dir.filePath("out")), QStringList { "IMG_0001.CR3" });
    }

    // Dropped unfinished, over an old file: the old file stays, the partial goes.
    put(dst, "old photo");
    {
        // Leaving this block destroys the pending copy without finish(), which is what drops it.
        FileOps::PendingCopy pending;
        ASSERT_TRUE(FileOps::startCopyThroughPartial(src, dst, FileOps::Placement::Replace, {}, &pending).ok());
        EXPECT_TRUE(QFile::exists(partial));
    }
    EXPECT_EQ(get(dst), "old photo");
    EXPECT_EQ(entries(dir.filePath("out")), QStringList { "IMG_0001.CR3" });

    // NoReplace refuses an existing name before copying anything.
    FileOps::PendingCopy refused;
    EXPECT_EQ(FileOps::startCopyThroughPartial(src, dst, FileOps::Placement::NoReplace, {}, &refused).error, EEXIST);
    // A refused start leaves the object empty, so there is nothing for its destructor to clean up.
    EXPECT_FALSE(refused.pending());
    EXPECT_EQ(entries(dir.filePath("out")), QStringList { "IMG_0001.CR3" });
}

// Makes a real write fail partway, with no injected fault: the 4 MiB source can't fit under a 1
// MiB file size limit. Both the plain copy and the one by chunks must report EFBIG and keep the
// old file.
TEST(FileOps, CopyCutByFileSizeLimitLeavesOldFileAndNoPartial)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("big.NEF"), dst = dir.filePath("out/big.NEF");
    // Both files are written before the limit is set, since the limit would cut the source short
    // as well.
    put(src, pattern(4 * 1024 * 1024, 1));
    put(dst, "old photo");

    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which the copy can then report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without privileges.
    limited.rlim_cur = 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const FileOps::Status viaKernel = FileOps::copyThroughPartial(src, dst, FileOps::Placement::Replace);
    FileOps::CopyOptions chunks;
    chunks.onChunk = [](const char*, qint64) { return true; };
    const FileOps::Status viaChunks = FileOps::copyThroughPartial(src, dst, FileOps::Placement::Replace, chunks);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(viaKernel.error, EFBIG);
    EXPECT_EQ(viaChunks.error, EFBIG);
    EXPECT_EQ(get(dst), "old photo");
    EXPECT_EQ(entries(dir.filePath("out")), QStringList { "big.NEF" });
}

// Covers both ways to stop a copy: a stop token, and a chunk callback that returns false. Either
// must end in ECANCELED with the partial removed.
TEST(FileOps, StoppedCopiesFailCancelledAndLeaveNothing)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("a.jpg"), dst = dir.filePath("b.jpg");
    put(src, pattern(20 * 1024 * 1024, 2));
    std::stop_source stop;
    FileOps::CopyOptions byToken;
    byToken.stop = stop.get_token();
    // Without cloning the data is really transferred, so there is progress to report and a point
    // midway at which to stop.
    byToken.allowClone = false;
    // The stop is requested from inside the copy, at its first progress report, so the copy is
    // certain to be under way by then.
    byToken.onProgress = [&](qint64) { stop.request_stop(); };
    FileOps::CopyOptions byChunk;
    byChunk.onChunk = [](const char*, qint64) { return false; };
    for (const FileOps::CopyOptions& options : { byToken, byChunk }) {
        EXPECT_EQ(FileOps::copyThroughPartial(src, dst, FileOps::Placement::NoReplace, options).error, ECANCELED);
        EXPECT_EQ(entries(dir.path()), QStringList { "a.jpg" });
    }
}

TEST(FileOps, SameFileByInodeElseResolvedPath)
{
    QTemporaryDir dir;
    put(dir.filePath("real/a.CR3"), "a");
    // The same content as a.CR3 but a file of its own, which shows that equal bytes don't make two
    // paths the same file.
    put(dir.filePath("real/b.CR3"), "a");
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath("real/a.CR3")).constData(),
                     QFile::encodeName(dir.filePath("real/hard.CR3")).constData()), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("alias")));

    struct Case {
        QString a, b;
        bool same;
    };
    const Case cases[] = {
        { dir.filePath("real/a.CR3"), dir.filePath("real/a.CR3"), true },
        { dir.filePath("real/a.CR3"), dir.filePath("real/hard.CR3"), true },
        { dir.filePath("real/a.CR3"), dir.filePath("alias/a.CR3"), true },
        { dir.filePath("real/a.CR3"), dir.filePath("real/./../real/a.CR3"), true },
        { dir.filePath("real/a.CR3"), dir.filePath("real/b.CR3"), false },
        { dir.filePath("real/new.CR3"), dir.filePath("alias/new.CR3"), true },
        { dir.filePath("real/new.CR3"), dir.filePath("real/NEW.CR3"), false },
        { dir.filePath("real/a.CR3"), dir.filePath("real/missing.CR3"), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileOps::isSameFile(c.a, c.b), c.same) << c.a.toStdString() << " vs " << c.b.toStdString();
}

TEST(FileOps, CompareReadsBothFilesWhole)
{
    QTemporaryDir dir;
    const QByteArray data = pattern(2 * 1024 * 1024 + 5, 4);
    QByteArray lastByte = data;
    // Flipping the lowest bit always changes the byte, so this file differs from the first in its
    // last byte alone while the size stays equal.
    lastByte[lastByte.size() - 1] = char(lastByte.back() ^ 1);
    put(dir.filePath("a"), data);
    put(dir.filePath("same"), data);
    put(dir.filePath("last"), lastByte);
    put(dir.filePath("short"), data.left(data.size() - 1));

    EXPECT_EQ(FileOps::compareContents(dir.filePath("a"), dir.filePath("same")), FileOps::Comparison::Equal);
    EXPECT_EQ(FileOps::compareContents(dir.filePath("a"), dir.filePath("last")), FileOps::Comparison::Different);
    EXPECT_EQ(FileOps::compareContents(dir.filePath("a"), dir.filePath("short")), FileOps::Comparison::Different);
    QString error;
    EXPECT_EQ(FileOps::compareContents(dir.filePath("a"), dir.filePath("gone"), &error), FileOps::Comparison::Error);
    EXPECT_EQ(error, dir.filePath("gone") + ": No such file or directory (errno 2)");

    // From here on every read fails, so even the two equal files must give Error: a read failure
    // may be taken neither for a match nor for a difference.
    FileOps::ScopedFault fault([](FileOps::Step step, const QString&) { return step == FileOps::Step::Read ? EIO : 0; });
    EXPECT_EQ(FileOps::compareContents(dir.filePath("a"), dir.filePath("same")), FileOps::Comparison::Error);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    EXPECT_EQ(FileOps::readFromDisk(dir.filePath("a"), [&](const char* p, qint64 n) {
                  hash.addData(QByteArrayView(p, n));
                  return true;
              }).error,
              EIO);
}

TEST(FileOps, ReadFromDiskHashesTheWholeFile)
{
    QTemporaryDir dir;
    const QByteArray data = pattern(3 * 1024 * 1024 + 1, 5);
    put(dir.filePath("a"), data);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    ASSERT_TRUE(FileOps::readFromDisk(dir.filePath("a"), [&](const char* p, qint64 n) {
                    hash.addData(QByteArrayView(p, n));
                    return true;
                }).ok());
    // A piece skipped, repeated or handed over out of order would change the hash.
    EXPECT_EQ(hash.result(), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
}

// File systems without POSIX permissions are told by their statfs type, and for a FUSE mount by
// the name its driver gave or, for a block device, by the device's own type.
TEST(FileOps, FileSystemsWithoutPermissionsAreKnownByTypeMountAndDevice)
{
    // The probed type counts where the mount type is plain "fuseblk": "ext4" there keeps
    // permissions, "ntfs" does not, and an empty type is taken as not keeping them. A bare "fuse"
    // mount with no further name is taken as keeping them.
    struct Case {
        quint64 statfsType;
        const char* mountType;
        const char* probedType;
        bool keeps;
    } cases[] = {
        { 0xEF53, "", "", true },                 // ext4
        { 0x01021994, "", "", true },             // tmpfs
        { 0x4d44, "", "", false },                // FAT
        { 0x2011BAB0, "", "", false },            // exFAT
        { 0x5346544e, "", "", false },            // ntfs
        { 0x7366746e, "", "", false },            // ntfs3
        { 0x65735546, "fuseblk", "exfat", false }, // exfat-fuse, type from the device
        { 0x65735546, "fuseblk", "ntfs", false },  // ntfs-3g
        { 0x65735546, "fuseblk", "ext4", true },   // fuse2fs
        { 0x65735546, "fuseblk", "", false },      // a block FUSE driver of unknown type
        { 0x65735546, "fuseblk.exfat", "", false },
        { 0x65735546, "fuse.ntfs-3g", "", false },
        { 0x65735546, "fuse.sshfs", "", true },
        { 0x65735546, "fuse", "", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mountType) + "/" + c.probedType);
        EXPECT_EQ(FileOps::keepsPermissions(c.statfsType, c.mountType, c.probedType), c.keeps) << std::hex << c.statfsType;
    }
}

// A copy keeps its source's mode less the umask's bits; from a file system without permissions
// (which reports 0777 for every file) it gets the mode of a new file. Both copy paths alike.
TEST(FileOps, CopiesTakeTheSourcesModeLessTheUmaskOrANewFilesFromACard)
{
    QTemporaryDir dir;
    const QString card = dir.filePath("card/IMG_0001.CR3");
    const QString disk = dir.filePath("disk/IMG_0002.CR3");
    put(card, "raw");
    put(disk, "raw");
    // Only the card's folder is on a file system without permissions.
    FileOps::ScopedPermissionProbe probe([&](const QString& path) -> std::optional<bool> {
        // An answer of false marks the path as lying on a file system without permissions; the
        // empty answer for other paths overrides nothing.
        if (path.startsWith(dir.filePath("card")))
            return false;
        return std::nullopt;
    });
    // From the card the source's mode plays no part: a new file's 0666 less umask 022 gives 0644,
    // less 002 gives 0664 and less 077 gives 0600. From the disk the source's own mode is the
    // start: 0777 less 022 gives 0755, and 0664 less 077 gives 0600.
    struct Case {
        const char* name;
        bool fromCard;
        unsigned sourceMode, umask, expected;
    } cases[] = {
        { "card, 0777 reported", true, 0777, 022, 0644 },
        { "card, group-writable umask", true, 0777, 002, 0664 },
        { "card, private umask", true, 0755, 077, 0600 },
        { "disk, world-writable source", false, 0777, 022, 0755 },
        { "disk, ordinary file", false, 0644, 022, 0644 },
        { "disk, private file kept private", false, 0600, 002, 0600 },
        { "disk, private umask", false, 0664, 077, 0600 },
    };
    // umask() can only be read by setting it, so this call also fetches the value that is put back
    // at the end.
    const mode_t saved = ::umask(022);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = c.fromCard ? card : disk;
        // chmod ignores the umask, so the source gets exactly the mode in the table.
        ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), c.sourceMode), 0);
        ::umask(c.umask);
        EXPECT_EQ(FileOps::currentUmask(), c.umask);
        for (const bool throughPartial : { false, true }) {
            // Each copy gets a new number, because both ways of copying refuse an existing name.
            const QString to = dir.filePath(QStringLiteral("out/%1.CR3").arg(n++));
            QDir().mkpath(dir.filePath("out"));
            const FileOps::Status status = throughPartial
                ? FileOps::copyThroughPartial(src, to, FileOps::Placement::NoReplace)
                : FileOps::copyFile(src, to);
            ASSERT_TRUE(status.ok()) << status.message.toStdString();
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(to).constData(), &st), 0);
            // The mask drops the file type bits that st_mode also holds and keeps the permission
            // bits with setuid, setgid and sticky.
            EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777) << " through partial "
                                                      << throughPartial;
        }
    }
    ::umask(saved);
}

// A copy that fails reading its source says so, so its reason names the source's path; one that
// fails writing does not.
TEST(FileOps, ACopyTellsWhetherItsSourceOrItsDestinationFailed)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("card/IMG_0001.CR3");
    put(src, pattern(3 * 1024 * 1024, 5));
    struct Case {
        const char* name;
        FileOps::Step step;
        int error;
        bool viaChunks;
        bool atSource;
    } cases[] = {
        { "card pulled, in-kernel copy", FileOps::Step::SourceRead, ENOTCONN, false, true },
        { "card pulled, read by hand", FileOps::Step::SourceRead, EIO, true, true },
        { "destination full", FileOps::Step::Transfer, ENOSPC, false, false },
        { "destination full, read by hand", FileOps::Step::Transfer, ENOSPC, true, false },
        { "destination refused", FileOps::Step::Create, EACCES, false, false },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No call is counted here: the chosen step fails the first time it is reached and each
        // time after.
        FileOps::ScopedFault fault([&](FileOps::Step step, const QString&) { return step == c.step ? c.error : 0; });
        FileOps::CopyOptions options;
        // A clone could finish without the read and transfer steps that these cases have to fail.
        options.allowClone = false;
        if (c.viaChunks)
            options.onChunk = [](const char*, qint64) { return true; };
        const QString to = dir.filePath(QStringLiteral("out/%1.CR3").arg(n++));
        QDir().mkpath(dir.filePath("out"));
        const FileOps::Status status = FileOps::copyThroughPartial(src, to, FileOps::Placement::NoReplace, options);
        EXPECT_EQ(status.error, c.error);
        EXPECT_EQ(status.atSource, c.atSource);
        EXPECT_TRUE(entries(dir.filePath("out")).isEmpty());
    }
    // A source that is gone fails at the source too.
    const FileOps::Status gone = FileOps::copyFile(dir.filePath("card/none.CR3"), dir.filePath("out/none.CR3"));
    EXPECT_EQ(gone.error, ENOENT);
    // The fault ended with the loop, so this ENOENT comes from the system itself and must be put
    // down to the source just like an injected one.
    EXPECT_TRUE(gone.atSource);
}
