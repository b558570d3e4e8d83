// Marks that could not reach their files: never written into a folder that took the opened one's
// place, written when the folder comes back unless another program changed them meanwhile, and
// told in words a photographer can act on.
#include "MarksTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using vtest::MarksFolder;

namespace {

QStringList filesBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QFileInfo(it.next()).fileName();
    found.sort();
    return found;
}

std::string shown(const ImageStore& store)
{
    return store.statusMessage().value_or("(none)").toStdString();
}

std::string note(const ImageStore& store)
{
    return store.unsavedMarksNote().value_or("(none)").toStdString();
}

// Sets or clears the immutable flag of a file; false where the file system or the user cannot.
bool setImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

// The folder opened was taken away and an empty folder of the same name stands in its place (as
// a drive's empty mount point does once the drive is unmounted): no mark goes into it, the
// failure is told, and the marks are written once the folder itself is back.
TEST(UnsavedMarks, NothingIsWrittenIntoAFolderThatTookTheOpenedOnesPlace)
{
    MarksFolder folder;
    // The folder's identity as a real load takes it, off the main thread.
    folder.store.loadFolder(folder.dir.path());
    ASSERT_TRUE(vtest::waitUntil([&] { return !folder.store.isLoading() && folder.store.items().size() == 3; }, 30000))
        << "waiting for the folder to load";
    ASSERT_TRUE(vtest::waitUntil([&] { return !folder.store.isReadingMarks() && !folder.store.isIndexing(); }, 30000));
    const QString path = folder.dir.path();
    const QString away = path + "-away";
    ASSERT_TRUE(QDir().rename(path, away));
    ASSERT_TRUE(QDir().mkdir(path));
    const auto restore = qScopeGuard([&] {
        QDir(path).removeRecursively();
        QDir().rename(away, path);
    });

    folder.select(0);
    folder.store.toggleTag();
    folder.store.setStarRating(3);
    folder.settle();
    EXPECT_EQ(shown(folder.store), "Could not save the marks of a.jpg: the folder can no longer be reached");
    EXPECT_EQ(note(folder.store), "Marks of a.jpg not saved");
    EXPECT_EQ(filesBelow(path), QStringList()) << "the stand-in folder stays empty";
    EXPECT_TRUE(QDir(away).entryList({ "*.xmp" }, QDir::Files).isEmpty());

    // Still away at the next check: nothing written, the note stays.
    const int planned = folder.scheduler->pendingCount();
    folder.scheduler->advanceMs(ImageStore::kUnsavedRetryMs);
    ASSERT_TRUE(vtest::waitUntil([&] { return folder.scheduler->pendingCount() == planned; }))
        << "waiting for the check to find the folder away and plan the next one";
    folder.settle();
    EXPECT_EQ(filesBelow(path), QStringList());
    EXPECT_EQ(note(folder.store), "Marks of a.jpg not saved");

    // The folder comes back: the next check writes the marks.
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(QDir().rename(away, path));
    folder.scheduler->advanceMs(ImageStore::kUnsavedRetryMs);
    ASSERT_TRUE(vtest::waitUntil([&] {
        folder.settle();
        return !folder.store.unsavedMarksNote();
    })) << "waiting for the marks to be written; the note says " << note(folder.store);
    vtest::expectSameMarks(folder.disk(0), vtest::marksOf(*folder.item(0)), "written once the folder is back");
    EXPECT_TRUE(folder.disk(0).isTagged);
    EXPECT_EQ(folder.disk(0).rating, 3);
}

// While the folder was away another program changed one image's marks: that file is not
// overwritten, its marks show and the change is told; the image nobody touched gets its marks.
TEST(UnsavedMarks, AFileChangedMeanwhileKeepsItsMarksAndShowsThem)
{
    MarksFolder folder({ "IMG_1.jpg", "IMG_1.png", "IMG_2.jpg", "IMG_3.jpg" });
    // Written once while the folder is there: the store knows what each file holds.
    for (int i : { 0, 2, 3 }) {
        folder.select(i);
        folder.store.setStarRating(2);
    }
    folder.settle();
    ASSERT_EQ(folder.disk(0).rating, 2);

    const QString path = folder.dir.path();
    const QString away = path + "-away";
    ASSERT_TRUE(QDir().rename(path, away));
    const auto restore = qScopeGuard([&] { QDir().rename(away, path); });
    for (int i : { 0, 2, 3 }) {
        folder.select(i);
        folder.store.setStarRating(5);
    }
    folder.settle();
    EXPECT_EQ(note(folder.store), "Marks of 4 images not saved"); // IMG_1's two files share a sidecar

    // Elsewhere, another program labels IMG_1 and rates it 4; IMG_3's sidecar is rewritten with
    // the same marks (its bytes change, its marks do not).
    ASSERT_TRUE(XMPManager::write(true, false, QString("Red"), 4, std::nullopt, away + "/IMG_1.jpg").ok);
    ASSERT_TRUE(XMPManager::write(false, false, QString(), 2, std::nullopt, away + "/IMG_3.jpg").ok);

    ASSERT_TRUE(QDir().rename(away, path));
    folder.scheduler->advanceMs(ImageStore::kUnsavedRetryMs);
    ASSERT_TRUE(vtest::waitUntil([&] {
        folder.settle();
        return !folder.store.unsavedMarksNote();
    })) << "waiting for the retry; the note says " << note(folder.store);
    folder.settle(); // the cache update of the marks shown

    EXPECT_EQ(shown(folder.store), "Marks of IMG_1.jpg changed in another program: showing them");
    for (int i : { 0, 1 }) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(folder.item(i)->isTagged());
        EXPECT_EQ(folder.item(i)->starRating(), 4);
        EXPECT_EQ(folder.item(i)->colourLabel(), OptionalString("Red"));
    }
    EXPECT_EQ(folder.disk(0).rating, 4) << "the other program's file is not overwritten";
    EXPECT_EQ(folder.disk(0).colourLabel, std::optional<QString>("Red"));
    vtest::expectCacheMarks(folder.cached(0), *folder.item(0), "the cache follows the file");
    EXPECT_EQ(folder.disk(2).rating, 5) << "an untouched file gets the marks made while away";
    EXPECT_EQ(folder.disk(3).rating, 5) << "a file rewritten with the same marks gets them too";
}

// Why a sidecar could not be written, in words a photographer can act on, naming no path: the
// errno values the writer meets, and the real cases this machine can make.
TEST(UnsavedMarks, FailuresAreToldAsThePhotographersReason)
{
    struct Row {
        int error;
        bool sidecarExists;
        const char* reason;
    };
    const Row rows[] = {
        { EACCES, true, "its sidecar is read-only" },
        { EACCES, false, "its folder is read-only" },
        { EPERM, true, "its sidecar is locked against changes" },
        { EROFS, false, "the card or drive is read-only (a card may have its lock switch on)" },
        { ENOSPC, true, "the card or drive is full" },
        { EDQUOT, false, "the card or drive is full" },
        { ENOENT, false, "the folder can no longer be reached" },
        { ENODEV, true, "the folder can no longer be reached" },
        { EIO, true, "the card or drive failed to write (it may be damaged or was pulled out)" },
        { EMLINK, true, "its sidecar could not be written (too many links)" },
    };
    for (const Row& r : rows)
        EXPECT_EQ(XMPManager::failureReason(r.error, r.sidecarExists).toStdString(), r.reason) << r.error;

    // An immutable sidecar (root may set the flag where the file system has it).
    MarksFolder folder;
    folder.select(0);
    folder.store.setStarRating(1);
    folder.settle();
    const QString sidecar = folder.sidecar(0);
    if (setImmutable(sidecar, true)) {
        const auto unlock = qScopeGuard([&] { setImmutable(sidecar, false); });
        folder.store.setStarRating(4);
        folder.settle();
        EXPECT_EQ(shown(folder.store), "Could not save the marks of a.jpg: its sidecar is locked against changes");
    }
    // A read-only sidecar, for a user the permissions bind.
    if (::geteuid() != 0) {
        folder.scheduler->advanceMs(8000);
        ASSERT_EQ(::chmod(QFile::encodeName(sidecar).constData(), 0444), 0);
        const auto writable = qScopeGuard([&] { ::chmod(QFile::encodeName(sidecar).constData(), 0644); });
        folder.store.setStarRating(2);
        folder.settle();
        EXPECT_EQ(shown(folder.store), "Could not save the marks of a.jpg: its sidecar is read-only");
    }
    // Many images: one reason, no file's path.
    folder.scheduler->advanceMs(8000);
    const QString away = folder.dir.path() + "-away";
    ASSERT_TRUE(QDir().rename(folder.dir.path(), away));
    const auto back = qScopeGuard([&] { QDir().rename(away, folder.dir.path()); });
    folder.selectMany({ 0, 1, 2 });
    folder.store.toggleReject();
    folder.settle();
    EXPECT_EQ(shown(folder.store), "Could not save the marks of 3 images: the folder can no longer be reached");
}

// The failures of several images are told of them all: in the plural, with each reason for the
// images it concerns, never one image's reason for all of them.
TEST(UnsavedMarks, FailureTextsOfManyImagesSayWhatHappenedToEach)
{
    using Failure = ImageStore::MarkWriteFailure;
    struct Row {
        QList<Failure> failures;
        const char* message;
    };
    const QString readOnly = XMPManager::failureReason(EACCES, true);
    const QString unreadable = QStringLiteral("its sidecar may not be read");
    const Row rows[] = {
        { { { "a.jpg", readOnly } }, "Could not save the marks of a.jpg: its sidecar is read-only" },
        { { { "a.jpg", readOnly }, { "b.jpg", readOnly }, { "c.jpg", readOnly } },
          "Could not save the marks of 3 images: their sidecars are read-only" },
        { { { "a.jpg", readOnly }, { "b.jpg", unreadable }, { "c.jpg", readOnly } },
          "Could not save the marks of 3 images: for 2 of them, their sidecars are read-only; for b.jpg, its sidecar "
          "may not be read" },
        { { { "a.jpg", "Could not write a.xmp: disk on fire" }, { "b.jpg", "Could not write a.xmp: disk on fire" } },
          "Could not save the marks of 2 images: disk on fire" },
        { { { "a.jpg", XMPManager::unreachableFolderReason() }, { "b.jpg", XMPManager::unreachableFolderReason() } },
          "Could not save the marks of 2 images: the folder can no longer be reached" },
        { { { "a.jpg", "" }, { "b.jpg", "" } }, "Could not save the marks of 2 images" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(ImageStore::markWriteFailureMessage(row.failures).toStdString(), row.message);

    // Every reason the writer gives, said of several images.
    const struct {
        QString one;
        const char* many;
    } reasons[] = {
        { XMPManager::failureReason(EACCES, true), "their sidecars are read-only" },
        { XMPManager::failureReason(EACCES, false), "their folder is read-only" },
        { XMPManager::failureReason(EPERM, true), "their sidecars are locked against changes" },
        { XMPManager::failureReason(EPERM, false), "their folder is locked against changes" },
        { XMPManager::failureReason(EROFS, true), "the card or drive is read-only (a card may have its lock switch on)" },
        { XMPManager::failureReason(ENOSPC, true), "the card or drive is full" },
        { XMPManager::failureReason(ENOENT, true), "the folder can no longer be reached" },
        { XMPManager::failureReason(EIO, true), "the card or drive failed to write (it may be damaged or was pulled out)" },
        { XMPManager::failureReason(ETIMEDOUT, true), "the network drive stopped answering" },
        { XMPManager::failureReason(ENAMETOOLONG, true), "their names are too long for the card or drive" },
        { XMPManager::failureReason(EISDIR, true), "folders have their sidecars' names" },
        { XMPManager::failureReason(EMFILE, true), "too many files are open at once; try again" },
        { XMPManager::failureReason(EMLINK, true), "their sidecars could not be written (too many links)" },
        { XMPManager::unconfirmedWriteReason(), "the card or drive did not confirm the write (it may be damaged or was pulled out)" },
        { unreadable, "their sidecars may not be read" },
        { "something that is not a sidecar has its sidecar's name", "things that are not sidecars have their sidecars' names" },
        { "its sidecar is not UTF-8 text, so it was left untouched",
          "their sidecars are not UTF-8 text, so they were left untouched" },
        { "its sidecar has no place for the marks", "their sidecars have no place for the marks" },
        { "its sidecar was left untouched: it is larger than 16 MiB, far beyond any real sidecar",
          "their sidecars were left untouched: they are larger than 16 MiB, far beyond any real sidecar" },
        { "its sidecar could not be written", "their sidecars could not be written" },
    };
    for (const auto& r : reasons)
        EXPECT_EQ(ImageStore::reasonOfMany(r.one).toStdString(), r.many) << r.one.toStdString();

    // Marks another program changed are told by the images' names.
    const struct {
        QStringList names;
        const char* message;
    } changed[] = {
        { { "IMG_1.jpg" }, "Marks of IMG_1.jpg changed in another program: showing them" },
        { { "IMG_1.jpg", "IMG_2.jpg" }, "Marks of IMG_1.jpg and IMG_2.jpg changed in another program: showing them" },
        { { "A.jpg", "B.jpg", "C.jpg" }, "Marks of A.jpg, B.jpg and C.jpg changed in another program: showing them" },
        { { "A.jpg", "B.jpg", "C.jpg", "D.jpg", "E.jpg" },
          "Marks of A.jpg, B.jpg and 3 other images changed in another program: showing them" },
    };
    for (const auto& c : changed)
        EXPECT_EQ(ImageStore::changedElsewhereMessage(c.names).toStdString(), c.message);
}

namespace {

void selectNamed(MarksFolder& folder, const QString& key)
{
    for (int i = 0; i < folder.store.items().size(); ++i)
        if (folder.item(i)->cacheKey == key)
            return folder.select(i);
    ADD_FAILURE() << "no image " << key.toStdString();
}

void makeImage(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    ASSERT_TRUE(image.save(path, "JPEG")) << path.toStdString();
}

} // namespace

// A folder below the opened one is moved away and a new, empty one is made in its place: a mark
// on one of its images goes nowhere and says so, the images of the opened folder itself are
// still saved, and the marks are written once the folder listed is back.
TEST(UnsavedMarks, ASubfolderReplacedByAnotherOfItsNameGetsNoMarksUntilItIsBack)
{
    MarksFolder folder(QStringList {});
    const QString root = folder.dir.filePath("R");
    makeImage(root + "/IMG_0.jpg");
    makeImage(root + "/Day2/IMG_1.jpg");
    makeImage(root + "/Day2/IMG_2.jpg");
    folder.open(root);
    ASSERT_EQ(folder.store.items().size(), 3);
    const QString day2 = root + "/Day2";
    const QString moved = root + "/Day2.moved";
    ASSERT_TRUE(QDir().rename(day2, moved));
    ASSERT_TRUE(QDir().mkdir(day2));
    auto restore = qScopeGuard([&] {
        QDir(day2).removeRecursively();
        QDir().rename(moved, day2);
    });

    selectNamed(folder, "Day2/IMG_1.jpg");
    folder.store.setStarRating(4);
    folder.settle();
    EXPECT_EQ(shown(folder.store), "Could not save the marks of IMG_1.jpg: the folder can no longer be reached");
    EXPECT_EQ(note(folder.store), "Marks of IMG_1.jpg not saved");
    EXPECT_EQ(filesBelow(day2), QStringList()) << "the new folder took the mark";
    EXPECT_EQ(filesBelow(moved), QStringList({ "IMG_1.jpg", "IMG_2.jpg" }));

    selectNamed(folder, "IMG_0.jpg");
    folder.store.setStarRating(2);
    folder.settle();
    folder.settle(); // the retry of the unsaved mark that the landed write started
    EXPECT_EQ(XMPManager::readSidecar(root + "/IMG_0.jpg", false).rating, 2) << "the opened folder's own image";
    EXPECT_EQ(note(folder.store), "Marks of IMG_1.jpg not saved");

    // Still replaced at the next check: nothing written.
    const int planned = folder.scheduler->pendingCount();
    folder.scheduler->advanceMs(ImageStore::kUnsavedRetryMs);
    ASSERT_TRUE(vtest::waitUntil([&] { return folder.scheduler->pendingCount() == planned; }))
        << "waiting for the check to find the folder replaced and plan the next one";
    folder.settle();
    EXPECT_EQ(filesBelow(day2), QStringList());

    // The folder listed comes back: the next check writes the mark into it.
    QStringList messages;
    QObject::connect(&folder.store, &ImageStore::statusMessageChanged, &folder.store,
                     [&] { messages << folder.store.statusMessage().value_or(QString()); });
    ASSERT_TRUE(QDir(day2).removeRecursively());
    ASSERT_TRUE(QDir().rename(moved, day2));
    restore.dismiss();
    ASSERT_TRUE(vtest::waitUntil([&] {
        folder.scheduler->advanceMs(ImageStore::kUnsavedRetryMs);
        folder.settle();
        return !folder.store.unsavedMarksNote();
    })) << "waiting for the mark to be written; the note says " << note(folder.store);
    EXPECT_EQ(XMPManager::readSidecar(day2 + "/IMG_1.jpg", false).rating, 4);
    EXPECT_TRUE(messages.filter("changed in another program").isEmpty()) << messages.join(" | ").toStdString();
}

// A drive mounted inside the opened folder is unmounted while the folder is open (lazily, as a
// card pulled out leaves it): its images' marks do not go into the empty mount point, where the
// drive mounted again would hide them, and the screen says they were not saved.
TEST(UnsavedMarks, ADriveUnmountedInsideTheOpenFolderGetsNoMarks)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a drive inside the folder needs root";
    VT_REQUIRE_TOOL("mount");
    MarksFolder folder(QStringList {});
    const QString root = folder.dir.filePath("P");
    const QString card = root + "/card";
    makeImage(root + "/IMG_001.jpg");
    ASSERT_TRUE(QDir().mkpath(card));
    if (vtest::runTool("mount", { "-t", "tmpfs", "-o", "size=4m", "vantelle-test", card }, 20000).exitCode != 0)
        GTEST_SKIP() << "this machine does not let a test mount a tmpfs";
    auto unmount = qScopeGuard([&] { vtest::runTool("umount", { "-l", card }, 20000); });
    makeImage(card + "/IMG_002.jpg");
    makeImage(card + "/IMG_003.jpg");
    folder.open(root);
    ASSERT_EQ(folder.store.items().size(), 3);

    ASSERT_EQ(vtest::runTool("umount", { "-l", card }, 20000).exitCode, 0);
    unmount.dismiss();
    // 3, Right, 4, Right, 5
    int rating = 3;
    for (const QString key : { "IMG_001.jpg", "card/IMG_002.jpg", "card/IMG_003.jpg" }) {
        selectNamed(folder, key);
        folder.store.setStarRating(rating++);
    }
    folder.settle();
    EXPECT_EQ(XMPManager::readSidecar(root + "/IMG_001.jpg", false).rating, 3);
    EXPECT_EQ(filesBelow(card), QStringList()) << "marks went into the empty mount point";
    EXPECT_EQ(shown(folder.store), "Could not save the marks of 2 images: the folder can no longer be reached");
    EXPECT_EQ(note(folder.store), "Marks of 2 images not saved");
}

// The same with a drive that has a UUID (an ext4 image on a loop device): unmounted, it takes no
// mark; mounted again, the retry writes the mark into it.
TEST(UnsavedMarks, ADriveMountedInsideTheOpenFolderGetsItsMarksWhenItIsBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a drive inside the folder needs root";
    VT_REQUIRE_TOOL("mkfs.ext4");
    VT_REQUIRE_TOOL("mount");
    MarksFolder folder(QStringList {});
    const QString root = folder.dir.filePath("P");
    const QString card = root + "/card";
    const QString image = folder.dir.filePath("card.img");
    makeImage(root + "/IMG_001.jpg");
    ASSERT_TRUE(QDir().mkpath(card));
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(8 << 20));
    }
    ASSERT_EQ(vtest::runTool("mkfs.ext4", { "-q", "-F", image }, 60000).exitCode, 0);
    const auto mountCard = [&] { return vtest::runTool("mount", { "-o", "loop", image, card }, 60000).exitCode == 0; };
    if (!mountCard())
        GTEST_SKIP() << "this machine does not let a test mount a loop device";
    auto unmount = qScopeGuard([&] { vtest::runTool("umount", { "-l", card }, 20000); });
    makeImage(card + "/IMG_002.jpg");
    folder.open(root);
    ASSERT_EQ(folder.store.items().size(), 2);

    ASSERT_EQ(vtest::runTool("umount", { card }, 60000).exitCode, 0);
    selectNamed(folder, "card/IMG_002.jpg");
    folder.store.setStarRating(4);
    folder.settle();
    EXPECT_EQ(filesBelow(card), QStringList()) << "the mark went into the empty mount point";
    EXPECT_EQ(note(folder.store), "Marks of IMG_002.jpg not saved");

    ASSERT_TRUE(mountCard());
    ASSERT_TRUE(vtest::waitUntil([&] {
        folder.scheduler->advanceMs(ImageStore::kUnsavedRetryMs);
        folder.settle();
        return !folder.store.unsavedMarksNote();
    }, 30000)) << "waiting for the mark to be written; the note says " << note(folder.store);
    EXPECT_EQ(XMPManager::readSidecar(card + "/IMG_002.jpg", false).rating, 4);
}
