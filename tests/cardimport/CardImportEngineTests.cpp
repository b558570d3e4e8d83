/*
 * Runs the file engine of a card import against real folders in a temporary directory. The stages
 * build on each other: scan lists a source, plan sorts its files against a destination into those
 * to copy, those already present and those in conflict, copy and copyAll carry the plan out, and
 * verify and verifyContents check what arrived. A typical test lays out card and destination, runs
 * the chain as far as it needs and compares the result with the disk. Faults a healthy disk would
 * not give come from FileOps::ScopedFault, whose callback sees a step and a path and answers with
 * an errno, or 0 to let the step go on.
 */
#include "CardImportTestSupport.h"
#include "cardimport/CardImportFileManager.h"
#include "platform/FileOps.h"

#include <QTemporaryDir>
#include <QMutex>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace FM = CardImportFileManager;
using cardtest::get;
using cardtest::paths;
using cardtest::put;

// Neither card() nor dest() exists until a test puts a file there or makes the folder. Tests rely
// on this: a destination that is not there yet is a valid target and must give a plan with every
// file to copy.
class CardImportEngine : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so each gets its own directory, and
    // the destructor removes it with its contents. No test can see the files of another.
    QTemporaryDir dir;
    QString card() const { return dir.path() + "/card"; }
    QString dest() const { return dir.path() + "/dest"; }
    // Held as long as the fixture, because the expected texts depend on the locale, such as the
    // comma in "1,234 to copy".
    cardtest::EnglishLocale english;
};

// The files are made out of order, so a sorted result can't come from the order of creation. In
// bytes 'I' (0x49) comes before 'T' (0x54), 'Z' (0x5A) and the first byte of 'é' (0xC3), which
// gives the order expected below.
TEST_F(CardImportEngine, ScanListsOnlyVisibleRegularFilesInByteOrder)
{
    put(card(), "DCIM/100CANON/IMG_0002.CR3", "b");
    put(card(), "DCIM/100CANON/IMG_0001.CR3", "a");
    put(card(), "DCIM/100CANON/Zebra.JPG", "z");
    put(card(), "DCIM/100CANON/édition.JPG", "e"); // UTF-8 bytes sort after ASCII
    put(card(), "DCIM/100CANON/THUMBS.DB", "listed: junk names are case-sensitive");
    // A leading dot on any part of the path hides a file: IMG_0003.CR3 has a plain name but lies
    // in .hidden, and IMG_9999.CR3 lies under .Trashes. Thumbs.db has no dot and is left out by
    // its exact name, while THUMBS.DB above is listed.
    struct Hidden {
        const char* path;
    } hidden[] = { { "DCIM/100CANON/._IMG_0001.CR3" },
                   { ".Trashes/501/IMG_9999.CR3" },
                   { ".Spotlight-V100/Store-V2/x" },
                   { "DCIM/.hidden/IMG_0003.CR3" },
                   { "DCIM/100CANON/Thumbs.db" },
                   { "DCIM/100CANON/.IMG_0004.CR3.vantelle-partial" } };
    for (const Hidden& h : hidden)
        put(card(), h.path, "hidden");
    QDir().mkpath(dir.path() + "/elsewhere");
    put(dir.path(), "elsewhere/OUTSIDE.CR3", "x");
    // A link's target is read from the folder that holds the link, so three steps up from
    // DCIM/100CANON is the temporary directory. Both links lead to things that exist; their
    // absence from the list shows that links are skipped, not that they were broken.
    ASSERT_EQ(::symlink("../../../elsewhere/OUTSIDE.CR3", QFile::encodeName(card() + "/DCIM/100CANON/link.CR3")), 0);
    ASSERT_EQ(::symlink("../../elsewhere", QFile::encodeName(card() + "/DCIM/linkdir")), 0);

    const auto files = FM::scan(card());
    ASSERT_TRUE(files.ok());
    EXPECT_EQ(paths(files.value()), (QStringList { "DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0002.CR3",
                                                    "DCIM/100CANON/THUMBS.DB", "DCIM/100CANON/Zebra.JPG",
                                                    "DCIM/100CANON/édition.JPG" }));
    const CardFile& first = files.value().first();
    EXPECT_EQ(first.url, card() + "/DCIM/100CANON/IMG_0001.CR3");
    EXPECT_EQ(first.size, 1);
    EXPECT_TRUE(first.modified);
}

TEST_F(CardImportEngine, ScanOfAMissingFileOrUnreadableRootIsUnreadable)
{
    put(dir.path(), "plain.txt", "x");
    // A root that is missing and a root that is a plain file give the same error, and its subject
    // is the last part of the path, not the whole of it.
    for (const QString& root : { dir.path() + "/nothing", dir.path() + "/plain.txt" }) {
        const auto files = FM::scan(root);
        ASSERT_FALSE(files.ok());
        EXPECT_EQ(files.error(), CardImportError::unreadable(QFileInfo(root).fileName()));
    }
    // Root may read a folder whatever its permission bits say, so under root the locked folder
    // would scan without an error and this part would fail.
    if (::geteuid() != 0) {
        put(card(), "DCIM/locked/IMG_0001.CR3", "x");
        QFile::setPermissions(card() + "/DCIM/locked", QFileDevice::Permissions());
        const auto files = FM::scan(card());
        // The permissions come back before the first assertion, since a failed ASSERT leaves the
        // test at once and the locked folder could then hinder the removal of the temporary
        // directory.
        QFile::setPermissions(card() + "/DCIM/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_FALSE(files.ok()) << "an unreadable folder on a card must not be skipped silently";
        EXPECT_EQ(files.error().errorDescription(), "Couldn't read DCIM/locked: " + FileOps::errnoText(EACCES) + ".");
    }
}

// An entry whose attributes can't be read (a folder listed but not searchable, a failing card)
// fails the scan by name; only an entry that vanished meanwhile is left out. As root the
// permission can't be taken away, so the fault is made at the stat itself.
TEST_F(CardImportEngine, AnEntryThatCannotBeStatedFailsTheScanByName)
{
    // One errno for the stat of a folder, and whether the scan must fail on it. ENOENT is the one
    // that means the entry went away between listing and stat.
    struct Case {
        int error;
        bool fails;
    };
    const Case cases[] = { { EACCES, true }, { EIO, true }, { ELOOP, true }, { ENOENT, false } };
    put(card(), "DCIM/100CANON/IMG_0001.CR3", "a");
    put(card(), "DCIM/101CANON/IMG_0002.CR3", "b");
    put(card(), "DCIM/101CANON/IMG_0003.CR3", "c");
    const QString victim = card() + "/DCIM/101CANON";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Hits the stat of one folder and returns 0 for every other step. The fault lives for one
        // turn of the loop, so the cases don't mix.
        FileOps::ScopedFault fault([&](FileOps::Step step, const QString& path) {
            return step == FileOps::Step::Stat && path == victim ? c.error : 0;
        });
        const auto files = FM::scan(card());
        // Both plans must hand on the error of the scan unchanged. The second trusts names and
        // sizes and compares no contents, and still may not pass over a folder it could not look
        // at.
        const auto planned = FM::plan("Source A", card(), dest(), false);
        const auto backup = FM::plan("Project", card(), dest(), true, FM::SameSizeRule::trustNameAndSize);
        if (!c.fails) {
            ASSERT_TRUE(files.ok());
            // The folder that vanished takes IMG_0002 and IMG_0003 with it, so one of the three
            // files is left.
            EXPECT_EQ(paths(files.value()), QStringList { "DCIM/100CANON/IMG_0001.CR3" });
            continue;
        }
        ASSERT_FALSE(files.ok()) << "two photos would be lost in silence";
        EXPECT_EQ(files.error(), CardImportError::unreadable("DCIM/101CANON", FileOps::errnoText(c.error)));
        EXPECT_EQ(files.error().errorDescription(), "Couldn't read DCIM/101CANON: " + FileOps::errnoText(c.error) + ".");
        ASSERT_FALSE(planned.ok());
        EXPECT_EQ(planned.error(), files.error());
        ASSERT_FALSE(backup.ok());
        EXPECT_EQ(backup.error(), files.error());
    }
}

// Names the file system gives as bytes that are not UTF-8 can't be carried as paths: they are
// listed by name as not imported before anything is copied, and every other file is copied.
TEST_F(CardImportEngine, NamesThatAreNotUtf8AreListedAndTheRestIsCopied)
{
    put(card(), "DCIM/IMG_0001.JPG", "first");
    put(card(), "DCIM/IMG_0009.JPG", "after it");
    const QByteArray folder = QFile::encodeName(card() + "/DCIM/");
    // Built as raw bytes and opened with the system call, because a QString can't carry this name
    // to the disk: in UTF-8 the byte 0xE9 starts a sequence of three, and 't' can't continue it.
    const QByteArray odd = folder + QByteArray("IMG_\xE9t\xE9.JPG");
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "latin-1 name", 12), 12);
    ::close(fd);
    // The bytes 0xFF and 0xFE occur nowhere in UTF-8. As this folder can't be named, the files
    // below it can't be reached by path either, although IMG_0003.JPG and IMG_0004.JPG are plain
    // names.
    ASSERT_EQ(::mkdir((folder + QByteArray("\xFF\xFE")).constData(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + QByteArray("\xFF\xFE/sub")).constData(), 0755), 0);
    for (const char* inside : { "\xFF\xFE/IMG_0003.JPG", "\xFF\xFE/sub/IMG_0004.JPG" }) {
        const int file = ::open((folder + QByteArray(inside)).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "1234", 4), 4);
        ::close(file);
    }
    put(card(), "DCIM/ok/IMG_0002.JPG", "kept");

    // Without lists to report into, the first such name is an error. The subject shows each byte
    // that can't be decoded as \x and two hex digits, so the message can be printed.
    const auto strict = FM::scan(card());
    ASSERT_FALSE(strict.ok()) << "a caller that can't list them must not lose them in silence";
    EXPECT_EQ(strict.error().subject(), "DCIM/IMG_\\xE9t\\xE9.JPG");

    QStringList unsupported;
    // Receives the number of files that can't be carried and their total size: here 3 files and 12
    // + 4 + 4 = 20 bytes, with the two below the odd folder included.
    FM::UnsupportedFiles uncopied;
    const auto files = FM::scan(card(), &unsupported, &uncopied);
    ASSERT_TRUE(files.ok());
    EXPECT_EQ(paths(files.value()), (QStringList { "DCIM/IMG_0001.JPG", "DCIM/IMG_0009.JPG", "DCIM/ok/IMG_0002.JPG" }));
    // The folder is listed once, with a slash at its end, and what lies below it is not listed
    // file by file.
    EXPECT_EQ(unsupported, (QStringList { "DCIM/IMG_\\xE9t\\xE9.JPG", "DCIM/\\xFF\\xFE/" }));
    // Every file among them and below them is counted, so a card's count is whole.
    EXPECT_EQ(uncopied, (FM::UnsupportedFiles { 3, 12 + 4 + 4 }));

    const auto planned = FM::plan("Source A", card(), dest(), false);
    ASSERT_TRUE(planned.ok());
    EXPECT_EQ(planned.value().unsupported, unsupported);
    // The 2 counts the entries of the list, one file and one folder, and not the 3 files behind
    // them.
    EXPECT_EQ(planned.value().countsSummary(),
              "3 to copy, 0 already present (same name and size), 2 with an unsupported name (not copied)");
    const auto outcome = FM::copyAll(planned.value(), {}, {});
    // Unsupported names are told in the plan and are no failure of the copy, so the run ends
    // without an error.
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(cardtest::allFiles(dest()), (QStringList { "DCIM/IMG_0001.JPG", "DCIM/IMG_0009.JPG", "DCIM/ok/IMG_0002.JPG" }));
}

// The walk keeps no folder open per level and uses no recursion: a tree deeper than any path
// can name ends in an error naming the folder, with the system's reason, not in a crash (a
// recursive walk overflowed the stack at 20,000 levels; past 2,048 levels of one-letter
// folders the path limit is met, which is all this tree needs).
TEST_F(CardImportEngine, AVeryDeepTreeEndsInAnErrorNotACrash)
{
    // Each level adds "/d", two bytes, so 2,500 levels make a path of over 5,000 bytes, beyond the
    // limit of 4,096.
    constexpr int kDepth = 2500;
    put(card(), "IMG_0001.CR3", "x");
    // The tree is built relative to an open folder, since a mkdir by full path would meet the same
    // limit before the tree is deep enough. The parent is closed as soon as the child is open, so
    // no more than two descriptors are in use here.
    int parent = ::open(QFile::encodeName(card()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(parent, 0);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(::mkdirat(parent, "d", 0755), 0) << i;
        const int child = ::openat(parent, "d", O_RDONLY | O_DIRECTORY);
        ::close(parent);
        ASSERT_GE(child, 0);
        parent = child;
    }
    ::close(parent);
    const auto files = FM::scan(card());
    ASSERT_FALSE(files.ok());
    // The reason is the text of the system's own error, and the subject is the folder's path
    // relative to the card, starting at the first "d".
    EXPECT_EQ(files.error().reason(), FileOps::errnoText(ENAMETOOLONG));
    EXPECT_TRUE(files.error().subject().startsWith("d/d/d/"));

    // Take the tree down one level at a time (no path longer than two names).
    const QString top = card() + "/d";
    // Each pass moves the second level out to "next", removes the empty top and puts "next" in its
    // place, so the tree loses one level: 2,499 passes leave a single folder. Removing from the
    // bottom by path would need names over the limit.
    while (QFileInfo::exists(top + "/d")) {
        ASSERT_TRUE(QDir().rename(top + "/d", card() + "/next"));
        ASSERT_TRUE(QDir().rmdir(top));
        ASSERT_TRUE(QDir().rename(card() + "/next", top));
    }
    QDir().rmdir(top);
}

// Long names and long destination paths: a name of up to 255 bytes copies through its partial
// file, and a destination no path can name fails at once with the system's own reason.
TEST_F(CardImportEngine, LongNamesCopyAndOverlongPathsFailWithTheRealReason)
{
    struct Case {
        const char* what;
        QString name;           // the file's name on the card
        int targetLength;       // characters of the target folder's path (0: a short one)
        int expectedErrno;      // 0: copied
    };
    // The names measure 234 + 4 = 238 bytes, 251 + 4 = 255, and 125 × 2 + 5 = 255. A partial name
    // as in the other tests adds a leading dot and a suffix of 17 bytes, which would bring 238 to
    // 256, one over the usual limit of 255 for one name. These cases therefore pass only if a long
    // name gets a partial name of another form.
    const Case cases[] = {
        { "a 238-byte name", QString(234, 'n') + ".CR3", 0, 0 },
        { "a 255-byte name", QString(251, 'n') + ".CR3", 0, 0 },
        { "a 255-byte name in two-byte letters", QString(125, QChar(0xE9)) + "n.CR3", 0, 0 },
        { "a destination over 4,096 bytes", "IMG_0001.CR3", 5000, ENAMETOOLONG },
        { "a destination over 32,767 characters", "IMG_0001.CR3", 40000, ENAMETOOLONG },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one card folder, so it is emptied first; otherwise the plan would hold
        // more than the one file asserted below.
        QDir(card()).removeRecursively();
        put(card(), c.name, "long");
        QString target = dest();
        // Grows the path by 201 characters a turn, about 25 turns for 5,000. Each folder name of
        // 200 characters is allowed by itself, so it is the whole path that is too long.
        while (target.size() < c.targetLength)
            target += "/" + QString(200, 'f');
        const auto planned = FM::plan("Source A", card(), target, false);
        // Planning succeeds even for a target that no path can name, which counts as a folder not
        // made yet. The failure shows when the copy tries to use it.
        ASSERT_TRUE(planned.ok());
        ASSERT_EQ(planned.value().toCopy.size(), 1);
        const auto copied = FM::copy(planned.value().toCopy[0], planned.value());
        if (c.expectedErrno == 0) {
            ASSERT_TRUE(copied.ok()) << copied.error().errorDescription().toStdString();
            EXPECT_EQ(get(target + "/" + c.name), "long");
            EXPECT_EQ(cardtest::allFiles(target), QStringList { c.name }) << "no partial file left";
            // The first three cases share the same short target, so the copy is taken away to keep
            // the listing of the next case down to one file.
            QFile::remove(target + "/" + c.name);
        } else {
            ASSERT_FALSE(copied.ok());
            EXPECT_EQ(copied.error(), CardImportError::copyFailed(c.name, FileOps::errnoText(c.expectedErrno)));
        }
    }
}

// Six card files cover the ways a name can meet the destination: absent there, same bytes, same
// size with other bytes, another size, empty on both sides, and an XMP file edited at the
// destination. "12345" on both sides is skipped, while "AAAAA" against "BBBBB", also five bytes
// each, is a conflict.
TEST_F(CardImportEngine, PlanComparesSameNameAndSizeByContent)
{
    // One modification time on both sides, as a copy keeps it: the trusting rule compares it.
    const QDateTime shot = QDateTime::fromString("2024-05-01T10:00:00.250Z", Qt::ISODateWithMs);
    put(card(), "new.CR3", "new", shot);
    put(card(), "same.CR3", "12345", shot);
    put(dest(), "same.CR3", "12345", shot);
    put(card(), "sameSizeOtherBytes.CR3", "AAAAA", shot);
    put(dest(), "sameSizeOtherBytes.CR3", "BBBBB", shot);
    put(card(), "otherSize.CR3", "short", shot);
    put(dest(), "otherSize.CR3", "much longer", shot);
    // Two empty files have equal sizes and no byte in which they could differ, so they count as
    // already present.
    put(card(), "empty.CR3", "", shot);
    put(dest(), "empty.CR3", "", shot);
    // 4 bytes on the card against 13 at the destination: a conflict for a plain import, yet
    // present for the plans below that pass true as their fourth argument.
    put(card(), "IMG.XMP", "<x/>", shot);
    put(dest(), "IMG.XMP", "<x>edited</x>", shot);

    const auto planned = FM::plan("Source A", card(), dest(), false);
    ASSERT_TRUE(planned.ok());
    const CardImportPlan& p = planned.value();
    // The three lists share no file, and each keeps the byte order of the scan, so "IMG.XMP" comes
    // before the names in small letters.
    EXPECT_EQ(paths(p.toCopy), (QStringList { "new.CR3" }));
    EXPECT_EQ(paths(p.skipped), (QStringList { "empty.CR3", "same.CR3" }));
    EXPECT_EQ(paths(p.conflicts), (QStringList { "IMG.XMP", "otherSize.CR3", "sameSizeOtherBytes.CR3" }));
    // The plan keeps all the scanned files besides the three lists: 1 + 2 + 3 = 6.
    EXPECT_EQ(p.files.size(), 6);
    // One of them has the same size: "different file", not "different size".
    EXPECT_EQ(p.countsSummary(), "1 to copy, 2 already present (same name and size), 3 same name but different file (not copied)");

    // With true the XMP file moves from the conflicts to the skipped ones. The other two clashes
    // remain conflicts, as their contents are still compared.
    const auto backup = FM::plan("Backup", card(), dest(), true);
    ASSERT_TRUE(backup.ok());
    EXPECT_EQ(paths(backup.value().skipped), (QStringList { "IMG.XMP", "empty.CR3", "same.CR3" }));
    // Trusting name and size reads no bytes: equal sizes count as present, other sizes still clash.
    const auto trusted = FM::plan("Backup", card(), dest(), true, FM::SameSizeRule::trustNameAndSize);
    ASSERT_TRUE(trusted.ok());
    EXPECT_EQ(paths(trusted.value().skipped), (QStringList { "IMG.XMP", "empty.CR3", "same.CR3", "sameSizeOtherBytes.CR3" }));
    EXPECT_EQ(paths(trusted.value().conflicts), (QStringList { "otherSize.CR3" }));

    const auto fresh = FM::plan("Source A", card(), dir.path() + "/not-yet", false);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh.value().toCopy.size(), 6);
    // The part about conflicts is left out when there are none, while the part about files already
    // present stays even at 0.
    EXPECT_EQ(fresh.value().countsSummary(), "6 to copy, 0 already present (same name and size)");

    put(dir.path(), "afile", "x");
    // A file standing where the target folder should be is an error already when planning, unlike
    // a folder that is missing. With no reason given, the text ends right after the name.
    const auto onFile = FM::plan("Source A", card(), dir.path() + "/afile", false);
    ASSERT_FALSE(onFile.ok());
    EXPECT_EQ(onFile.error().errorDescription(), "Couldn't read afile.");
}

TEST_F(CardImportEngine, CountsAreGroupedByLocale)
{
    // The summary is made from the lengths of the lists, so a plan filled by hand with blank
    // entries is enough and no file is needed.
    CardImportPlan plan;
    for (int i = 0; i < 1234; ++i)
        plan.toCopy.append(CardFile {});
    plan.skipped.append(CardFile {});
    EXPECT_EQ(plan.countsSummary(), "1,234 to copy, 1 already present (same name and size)");
}

TEST_F(CardImportEngine, CopyGoesThroughThePartialAndKeepsTheTime)
{
    // A whole second, so the comparison of times below does not depend on how finely the file
    // system stores them.
    const QDateTime shot = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    put(card(), "DCIM/100CANON/IMG_0001.CR3", "raw bytes", shot);
    // A partial left by an interrupted run is replaced.
    put(dest(), "DCIM/100CANON/.IMG_0001.CR3.vantelle-partial", "half");
    const auto planned = FM::plan("Source A", card(), dest(), false);
    ASSERT_TRUE(planned.ok());
    ASSERT_EQ(planned.value().toCopy.size(), 1);
    const auto copied = FM::copy(planned.value().toCopy[0], planned.value());
    ASSERT_TRUE(copied.ok()) << copied.error().errorDescription().toStdString();
    // The value copy returns is the digest of the bytes it carried. It is worked out here with the
    // same Hasher, so the test holds whichever hash that is; 9 is the length of "raw bytes".
    FM::Hasher expected;
    expected.add("raw bytes", 9);
    EXPECT_EQ(copied.value(), expected.digest());
    EXPECT_EQ(get(dest() + "/DCIM/100CANON/IMG_0001.CR3"), "raw bytes");
    EXPECT_EQ(QFileInfo(dest() + "/DCIM/100CANON/IMG_0001.CR3").lastModified(), shot);
    EXPECT_EQ(cardtest::allFiles(dest()), (QStringList { "DCIM/100CANON/IMG_0001.CR3" }));
}

// A card's file system keeps no permissions and reports 0777 for every file: its copies get
// the mode of a new file; copies from a folder with permissions keep theirs, less the umask.
TEST_F(CardImportEngine, CopiesFromACardAreNotWorldWritable)
{
    put(card(), "DCIM/100CANON/IMG_0001.CR3", "raw bytes");
    const QString copy = dest() + "/DCIM/100CANON/IMG_0001.CR3";
    ASSERT_EQ(::chmod(QFile::encodeName(card() + "/DCIM/100CANON/IMG_0001.CR3").constData(), 0777), 0);
    // The umask belongs to the whole process, so it is fixed for the test and put back at its end.
    // With 022 a new file of mode 0666 becomes 0644, and a kept mode of 0777 becomes 0755.
    const mode_t saved = ::umask(022);
    for (const bool permissionless : { true, false }) {
        SCOPED_TRACE(permissionless ? "exFAT card" : "folder with permissions");
        // Answers for paths on the card whether their file system keeps permissions: false plays
        // the card, true an ordinary folder. For paths elsewhere it gives no answer.
        FileOps::ScopedPermissionProbe probe([&](const QString& path) -> std::optional<bool> {
            return path.startsWith(card() + "/") ? std::optional<bool>(!permissionless) : std::nullopt;
        });
        // The second pass needs the file gone, since the plan would otherwise find it present and
        // have nothing to copy. In the first pass there is nothing to remove.
        QFile::remove(copy);
        const auto planned = FM::plan("Source A", card(), dest(), false);
        ASSERT_TRUE(planned.ok());
        ASSERT_EQ(planned.value().toCopy.size(), 1);
        ASSERT_TRUE(FM::copy(planned.value().toCopy[0], planned.value()).ok());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
        // The mask drops the bits for the file's type, which st_mode carries as well, and leaves
        // the permissions.
        EXPECT_EQ(st.st_mode & 07777, permissionless ? 0644u : 0755u) << std::oct << (st.st_mode & 07777);
    }
    ::umask(saved);
}

TEST_F(CardImportEngine, ADestinationThatAppearsAfterPlanningStaysUntouched)
{
    put(card(), "IMG_0001.CR3", "card");
    const auto planned = FM::plan("Source A", card(), dest(), false);
    ASSERT_TRUE(planned.ok());
    // The plan still lists this file as one to copy, so it falls to copy itself to notice the
    // newcomer when it puts the file in place.
    put(dest(), "IMG_0001.CR3", "someone else's");
    const auto copied = FM::copy(planned.value().toCopy[0], planned.value());
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().kind(), CardImportError::Kind::copyFailed);
    EXPECT_EQ(copied.error().errorDescription(), "Couldn't copy IMG_0001.CR3: " + FileOps::errnoText(EEXIST));
    EXPECT_EQ(get(dest() + "/IMG_0001.CR3"), "someone else's");
    // One file is left, so the partial of the refused copy was removed too.
    EXPECT_EQ(cardtest::allFiles(dest()), (QStringList { "IMG_0001.CR3" }));

    // Only a plan that allows it replaces the file, in one step.
    CardImportPlan allowing = planned.value();
    // Leave to replace is given per file, by name. It goes into a second plan, while the first
    // stays without it.
    allowing.overwrites.insert("IMG_0001.CR3");
    ASSERT_TRUE(FM::copy(allowing.toCopy[0], allowing).ok());
    EXPECT_EQ(get(dest() + "/IMG_0001.CR3"), "card");
}

TEST_F(CardImportEngine, AFileSizeLimitLeavesNeitherPartialNorFinalFile)
{
    // 1,048,576 bytes against a limit of 4,096, so the write fails part of the way, when the
    // partial already holds data.
    put(card(), "big.CR3", QByteArray(1 << 20, 'x'));
    const auto planned = FM::plan("Source A", card(), dest(), false);
    ASSERT_TRUE(planned.ok());
    QDir().mkpath(dest());
    // The limit is set in a child process, because a hard limit once lowered can't be raised again
    // without privileges and would hold for all the tests that follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A process that passes this limit is ended by SIGXFSZ unless the signal is ignored, as it
        // is just above. Then the write returns EFBIG, and the copy can report it and tidy up.
        struct rlimit limit { 4096, 4096 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto copied = FM::copy(planned.value().toCopy[0], planned.value());
        // A failed expectation in the child would not reach the parent, so the result travels as
        // the exit code; errno 27 is EFBIG on Linux. Leaving through _exit runs no destructors, so
        // the child doesn't delete the temporary directory the parent still uses.
        const bool right = !copied.ok() && copied.error().kind() == CardImportError::Kind::copyFailed
            && copied.error().reason().contains("errno 27");
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy should fail with EFBIG";
    EXPECT_EQ(cardtest::allFiles(dest()), QStringList());
}

TEST_F(CardImportEngine, ACopyAfterTheCardWasPulledIsSourceDisconnected)
{
    put(card(), "IMG_0001.CR3", "a");
    const auto planned = FM::plan("Source A", card(), dest(), false);
    ASSERT_TRUE(planned.ok());
    // The root of the card goes as well, not just the file. This has to come out as a lost source
    // and not as a failed copy.
    ASSERT_TRUE(QDir(card()).removeRecursively());
    const auto copied = FM::copy(planned.value().toCopy[0], planned.value());
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), CardImportError::sourceDisconnected("IMG_0001.CR3"));
    EXPECT_EQ(copied.error().errorDescription(), "The source drive was disconnected while copying IMG_0001.CR3.");
    EXPECT_EQ(cardtest::allFiles(dest()), QStringList());
}

// Copies overlap, yet every file is flushed before it takes its name, and every folder that
// received a file or was made for one is flushed once, after the last file took its name.
TEST_F(CardImportEngine, CopyAllFlushesEachFileBeforeItsNameAndEachFolderOnceAtTheEnd)
{
    QStringList names;
    for (int i = 1; i <= 6; ++i)
        names << QString("DCIM/100CANON/IMG_%1.CR3").arg(i, 4, 10, QChar('0'));
    names << "DCIM/101CANON/IMG_0007.CR3" << "MISC/notes.txt";
    // Each file has its own size, from 100,000 to 100,007 bytes, and its own letter, so bytes that
    // end up under the wrong name are noticed when the contents are compared.
    for (int i = 0; i < names.size(); ++i)
        put(card(), names[i], QByteArray(100'000 + i, char('a' + i)));
    const auto planned = FM::plan("Source A", card(), dest(), false);
    ASSERT_TRUE(planned.ok());

    // The copies overlap, so the recorder may be called from several threads, and the list of
    // events needs a lock.
    QMutex lock;
    QStringList events;
    FileOps::ScopedFault record([&](FileOps::Step step, const QString& path) {
        QMutexLocker locked(&lock);
        // A file's flush is recorded under its partial path and the rename under the final path,
        // which is why the two are looked up by different names below.
        if (step == FileOps::Step::Sync || step == FileOps::Step::Rename)
            events << QString(step == FileOps::Step::Sync ? "sync " : "rename ") + path;
        return 0;
    });
    QStringList placedInOrder;
    const auto outcome = FM::copyAll(planned.value(), {}, [&](const CardFile& file, int placed) {
        placedInOrder << file.relativePath;
        // The count includes the file being reported: 1 at the first call and 8 at the last.
        EXPECT_EQ(placed, placedInOrder.size());
    });
    ASSERT_FALSE(outcome.error) << outcome.error->errorDescription().toStdString();
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(placedInOrder, names) << "reported in plan order";
    EXPECT_EQ(outcome.digests.size(), names.size());

    int lastRename = -1;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString final = dest() + "/" + name;
        // indexOf gives -1 for an event that is missing. As sync is at least 0 and rename must be
        // greater, the two checks also prove that the rename took place.
        const int sync = int(events.indexOf("sync " + FileOps::partialPath(final)));
        const int rename = int(events.indexOf("rename " + final));
        ASSERT_GE(sync, 0);
        EXPECT_LT(sync, rename);
        lastRename = std::max(lastRename, rename);
        EXPECT_EQ(get(final), get(card() + "/" + name));
    }
    const QStringList folders = events.mid(lastRename + 1);
    EXPECT_EQ(QSet<QString>(folders.begin(), folders.end()).size(), folders.size()) << "each folder once";
    // The temporary directory is among them because dest was made inside it, and a new folder's
    // entry is stored in its parent. For the same reason dest/DCIM is flushed although it received
    // no file itself.
    EXPECT_EQ(QSet<QString>(folders.begin(), folders.end()),
              (QSet<QString> { "sync " + dir.path(), "sync " + dest(), "sync " + dest() + "/DCIM",
                               "sync " + dest() + "/DCIM/100CANON", "sync " + dest() + "/DCIM/101CANON",
                               "sync " + dest() + "/MISC" }));
    // 8 flushes, 8 renames and 6 folders make 22 events. A folder flushed early, before the last
    // rename, would raise the total and fail here.
    EXPECT_EQ(events.size(), 2 * names.size() + folders.size());
}

// A failure while a file is copied, flushed, renamed, or while a folder is flushed: the first
// failure in plan order is reported, no file starts after it, what was placed is whole and
// flushed, and nothing partial is left.
TEST_F(CardImportEngine, CopyAllReportsTheFirstFailureAndKeepsWhatItPlaced)
{
    QStringList names;
    for (int i = 1; i <= 8; ++i)
        names << QString("DCIM/100CANON/IMG_%1.CR3").arg(i, 4, 10, QChar('0'));
    // The fifth character from the end is the last digit before ".CR3", so IMG_0003.CR3 is filled
    // with 200,000 times '3' and differs from the others.
    for (const QString& name : names)
        put(card(), name, QByteArray(200'000, name.at(name.size() - 5).toLatin1()));
    const QString folder = dest() + "/DCIM/100CANON";
    const QString third = folder + "/IMG_0003.CR3";

    // A step and a path together pick the one operation that fails. The subject is the name the
    // error must carry, and thirdPlaced tells whether the third file counts as placed all the
    // same.
    struct Case {
        const char* name;
        FileOps::Step step;
        QString path;
        QString subject;
        bool thirdPlaced;
    };
    // Copying and flushing work on the partial, renaming is seen under the final name. The folder
    // is flushed after the files are placed, so in the last case the third file stays and the
    // error names the folder.
    const Case cases[] = {
        { "copying", FileOps::Step::Transfer, FileOps::partialPath(third), "DCIM/100CANON/IMG_0003.CR3", false },
        { "flushing the file", FileOps::Step::Sync, FileOps::partialPath(third), "DCIM/100CANON/IMG_0003.CR3", false },
        { "renaming", FileOps::Step::Rename, third, "DCIM/100CANON/IMG_0003.CR3", false },
        { "flushing the folder", FileOps::Step::Sync, folder, "DCIM/100CANON", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dest()).removeRecursively();
        const auto planned = FM::plan("Source A", card(), dest(), false);
        ASSERT_TRUE(planned.ok());
        // Both are set in the fault's callback, which may run on the copying threads, so they are
        // atomic.
        std::atomic<bool> failed = false;
        std::atomic<int> startedAfter = 0;
        FileOps::ScopedFault fault([&](FileOps::Step step, const QString& path) {
            if (step == FileOps::Step::Create && failed)
                ++startedAfter;
            if (step == c.step && path == c.path) {
                failed = true;
                return EIO;
            }
            return 0;
        });
        const auto outcome = FM::copyAll(planned.value(), {}, {});
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error, CardImportError::copyFailed(c.subject, FileOps::errnoText(EIO)));
        EXPECT_EQ(outcome.digests.contains("DCIM/100CANON/IMG_0003.CR3"), c.thirdPlaced);
        // The first two come before the failing file in plan order and must be complete. How many
        // of the later ones were done is left open; what counts is that the digests agree with the
        // disk.
        EXPECT_TRUE(outcome.digests.contains("DCIM/100CANON/IMG_0001.CR3"));
        EXPECT_TRUE(outcome.digests.contains("DCIM/100CANON/IMG_0002.CR3"));
        // Checked for the copying case alone, because copies overlap and another file may begin
        // while an earlier one is being flushed or renamed.
        if (c.step == FileOps::Step::Transfer) {
            EXPECT_EQ(startedAfter, 0);
        }
        // The digests are the record of what was placed, so their names must be exactly the files
        // on the disk. They come from a hash in no fixed order and are sorted before the
        // comparison.
        QStringList present;
        for (const QString& name : outcome.digests.keys())
            present << name;
        present.sort();
        EXPECT_EQ(cardtest::allFiles(dest()), present) << "placed files only, no partial";
        for (const QString& name : present)
            EXPECT_EQ(get(dest() + "/" + name), get(card() + "/" + name));
    }
}

TEST_F(CardImportEngine, CopyAllStopsStartingFilesWhenAskedAndFinishesThoseStarted)
{
    for (int i = 1; i <= 12; ++i)
        put(card(), QString("IMG_%1.CR3").arg(i, 4, 10, QChar('0')), QByteArray(50'000, char('a' + i)));
    const auto planned = FM::plan("Source A", card(), dest(), false);
    ASSERT_TRUE(planned.ok());
    int asked = 0;
    // Asked before each file: the answers 1 to 3 let a file start and the fourth stops the run, so
    // 3 of the 12 files are placed.
    const auto outcome = FM::copyAll(planned.value(), [&] { return ++asked > 3; }, {});
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.digests.size(), 3);
    EXPECT_EQ(cardtest::allFiles(dest()), (QStringList { "IMG_0001.CR3", "IMG_0002.CR3", "IMG_0003.CR3" }));
}

// A target that must stay on one device: once its folder is elsewhere (the drive unmounted
// and the bare mount-point folder left on the system disk) no file is started, no folder made.
TEST_F(CardImportEngine, CopyAllWritesOnlyWhileTheTargetIsOnItsDevice)
{
    put(card(), "a.CR3", "aaaa");
    put(card(), "sub/b.CR3", "bbbb");
    QDir().mkpath(dest());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dest()).constData(), &st), 0);
    // The refused pass has to come first. After a pass that copies, the plan would have nothing
    // left to do, and the check for an empty folder could not hold.
    for (const bool sameDevice : { false, true }) {
        SCOPED_TRACE(sameDevice ? "on its device" : "elsewhere");
        auto planned = FM::plan("Source A", card(), dest(), false);
        ASSERT_TRUE(planned.ok());
        CardImportPlan plan = planned.value();
        // Adding one to the device number of the folder gives a number that can't be its own.
        plan.targetDevice = sameDevice ? quint64(st.st_dev) : quint64(st.st_dev) + 1;
        const auto outcome = FM::copyAll(plan, {}, {});
        if (sameDevice) {
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(cardtest::allFiles(dest()), (QStringList { "a.CR3", "sub/b.CR3" }));
        } else {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->errorDescription(), "Couldn't copy a.CR3: the destination drive is no longer connected.");
            EXPECT_TRUE(outcome.digests.isEmpty());
            // Lists folders and hidden entries too, so a "sub" made too early or a partial left
            // behind would show. A list of files would miss an empty folder.
            EXPECT_EQ(QDir(dest()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
    }
}

TEST_F(CardImportEngine, VerifyFindsMissingFilesAndBytesThatChangedOnTheDisk)
{
    put(card(), "a.CR3", "aaaa");
    put(card(), "b.CR3", "bbbb");
    auto planned = FM::plan("Source A", card(), dest(), false);
    ASSERT_TRUE(planned.ok());
    // The digests are taken while the files are copied and kept by relative path; verifyContents
    // later reads the copies and compares them with these.
    QHash<QString, FM::Digest> digests;
    for (const CardFile& f : planned.value().toCopy) {
        auto copied = FM::copy(f, planned.value());
        ASSERT_TRUE(copied.ok());
        digests.insert(f.relativePath, copied.value());
    }
    EXPECT_EQ(FM::verify(planned.value()).value(), QStringList());
    EXPECT_EQ(FM::verifyContents(planned.value(), digests), QStringList());

    // A byte flipped on its way to the disk, seen when the copy is read back.
    {
        FileOps::ScopedFault flip(cardtest::flipOnRead(dest() + "/b.CR3", 2));
        EXPECT_EQ(FM::verifyContents(planned.value(), digests), QStringList { "b.CR3" });
    }

    QFile::remove(dest() + "/a.CR3");
    EXPECT_EQ(FM::verify(planned.value()).value(), QStringList { "a.CR3" });
    // b.CR3 is still reported although the fault has ended, so the flipped byte is in the file
    // itself. verify, which doesn't compare bytes, names a.CR3 alone.
    EXPECT_EQ(FM::verifyContents(planned.value(), digests), (QStringList { "a.CR3", "b.CR3" }));

    QDir(dest()).removeRecursively();
    // With the whole target gone, verify gives an error instead of a list with every file missing.
    const auto gone = FM::verify(planned.value());
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().errorDescription(), "Couldn't read dest.");
}

TEST_F(CardImportEngine, FreeSpaceOfAFolderNotMadeYet)
{
    const auto here = FM::availableBytes(dir.path());
    ASSERT_TRUE(here);
    EXPECT_GT(*here, 0);
    // None of these three folders exists, so the answer has to come from a folder above them.
    EXPECT_TRUE(FM::availableBytes(dir.path() + "/not/made/yet"));
}

TEST(CardImportCancelFlag, StaysRaisedAcrossThreads)
{
    CardImportCancelFlag flag;
    EXPECT_FALSE(flag.isCancelled());
    // The join ends the other thread before the flag is read, so the result doesn't hang on
    // timing. The second cancel below shows that raising the flag again doesn't toggle it.
    std::thread([&] { flag.cancel(); }).join();
    EXPECT_TRUE(flag.isCancelled());
    flag.cancel();
    EXPECT_TRUE(flag.isCancelled());
}

TEST(CardImportError, TextsAndEquality)
{
    EXPECT_EQ(CardImportError::unreadable("EOS_DIGITAL").errorDescription(), "Couldn't read EOS_DIGITAL.");
    // Here the reason ends the text as it stands, while the unreadable text further down puts its
    // own full stop after the reason.
    EXPECT_EQ(CardImportError::copyFailed("a/b.CR3", "Disk full").errorDescription(), "Couldn't copy a/b.CR3: Disk full");
    EXPECT_EQ(CardImportError::copyFailed("a", "x"), CardImportError::copyFailed("a", "x"));
    // Two errors are equal when kind, subject and reason all agree. The lines from here on vary
    // one of them at a time, and a reason against none also counts as a difference.
    EXPECT_NE(CardImportError::copyFailed("a", "x"), CardImportError::copyFailed("a", "y"));
    EXPECT_NE(CardImportError::unreadable("a"), CardImportError::sourceDisconnected("a"));
    EXPECT_EQ(CardImportError::unreadable("DCIM/100", "Input/output error (errno 5)").errorDescription(),
              "Couldn't read DCIM/100: Input/output error (errno 5).");
    EXPECT_NE(CardImportError::unreadable("a", "x"), CardImportError::unreadable("a"));
}

} // namespace
