// A card built from real camera files, imported by the manager, checked by sha256sum.
#include "CardImportTestSupport.h"
#include "TestSupport.h"
#include "CardImportSheetSupport.h"
#include "cardimport/CardImportManager.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

namespace {

using cardtest::put;

// "sha256  relative/path" of every file under root but hidden ones and Thumbs.db, sorted by path.
QStringList sums(const QString& root)
{
    // Paths are kept relative to root, so the lists of two folders compare equal when both names
    // and contents match.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        bool hidden = false;
        // Each part of the path is tested, not just the file name: .Trashes/501/IMG_9999.CR3 is
        // left out because of its top folder.
        for (const QString& part : rel.split('/'))
            hidden = hidden || part.startsWith('.');
        if (!hidden && QFileInfo(rel).fileName() != "Thumbs.db")
            files << rel;
    }
    // QDirIterator promises no order, while sha256sum prints its lines in the order of its
    // arguments; sorting here makes two results comparable line by line.
    files.sort();
    // Without file names sha256sum would read standard input and sit there until the timeout, so
    // an empty folder answers an empty list directly.
    if (files.isEmpty())
        return {};
    const vtest::ToolResult r = [&] {
        // Ends the options, so a file name starting with a dash is still taken as a name.
        QStringList args { "--" };
        args << files;
        QProcess p;
        // sha256sum prints names as they were given; running it inside root is what lets the
        // relative names resolve.
        p.setWorkingDirectory(root);
        p.start("sha256sum", args);
        p.waitForFinished(60000);
        return vtest::ToolResult { p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError() };
    }();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Each line is 64 hex digits, two spaces and the path. Dropping empty parts removes the piece
    // after the last newline, so the list's size is the number of files.
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

// Compares card and destination through sha256sum rather than the importer's own verification,
// then checks the log, and at last repeats the import with the same manager to see that nothing is
// copied twice.
TEST(CardImportEndToEnd, ARealCardIsCopiedWholeAndLogged)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("sha256sum");
    // The summaries and log lines below are compared as literal English text.
    cardtest::EnglishLocale english;
    QTemporaryDir dir;
    const QString card = dir.path() + "/EOS_DIGITAL";
    const QString dest = dir.path() + "/Shoot";
    int n = 0;
    for (const QString& folder : { QString("raw"), QString("jpeg") }) {
        QDirIterator it(vtest::fixture(folder), QDir::Files);
        while (it.hasNext()) {
            const QString from = it.next();
            // Photo 0 goes to 101CANON, photo 1 to 100CANON, and so on in turn. n runs on across
            // both fixture folders, so two photos are enough to fill both.
            const QString sub = n % 2 ? "DCIM/100CANON/" : "DCIM/101CANON/";
            QDir().mkpath(card + "/" + sub);
            // QFile::copy refuses to overwrite, so two fixtures of one name in one folder stop the
            // test here instead of making n larger than the number of files.
            ASSERT_TRUE(QFile::copy(from, card + "/" + sub + QFileInfo(from).fileName()));
            ++n;
        }
    }
    ASSERT_GT(n, 5);
    // Three files that must not be imported: one in a hidden folder, one hidden by its own name,
    // one Thumbs.db. sums() skips all three, so they don't enter the expected list.
    put(card, ".Trashes/501/IMG_9999.CR3", "deleted photo");
    put(card, "DCIM/100CANON/._IMG_0001.CR3", "resource fork");
    put(card, "DCIM/Thumbs.db", "junk");
    put(card, "MISC/info.txt", "card notes");

    // Declared before the manager, which gets its address through env, so it is destroyed after
    // the manager.
    UserDefaults defaults(dir.path() + "/defaults.json");
    CardImportEnvironment env;
    env.defaults = &defaults;
    // No card is ever reported, so a real one plugged into the machine can't change the run; the
    // source is set by hand below.
    env.detectCards = [] { return QList<CameraCard> {}; };
    CardImportManager manager(std::nullopt, env);
    manager.setSourceA(card);
    manager.setDestination(dest);
    manager.setSingleFolder(false); // the card's folders kept, straight into the destination
    manager.setNameA("");
    manager.start();
    // Only succeeded ends the wait early. An import that ends in another phase uses up the two
    // minutes, then fails with its summary, or with the error message if there are no results.
    ASSERT_TRUE(vtest::waitUntil([&] { return manager.phase() == CardImportManager::Phase::succeeded; }, 120000))
        << (manager.results().isEmpty() ? manager.errorMessage().value_or("").toStdString()
                                        : manager.results()[0].summary.toStdString());

    const QStringList cardSums = sums(card);
    // Also keeps the next comparison from passing on two empty lists.
    ASSERT_EQ(cardSums.size(), n + 1); // the photos and MISC/info.txt
    EXPECT_EQ(sums(dest), cardSums);
    EXPECT_EQ(cardtest::allFiles(dest).filter("vantelle-partial"), QStringList());
    // sums() passes over hidden paths, so the comparison above would not notice a copied trash
    // folder; it needs its own check.
    EXPECT_FALSE(QFileInfo::exists(dest + "/.Trashes"));

    ASSERT_TRUE(manager.logFileURL());
    const QStringList log = QString::fromUtf8(cardtest::get(*manager.logFileURL())).split('\n');
    const QString files = QString::number(n + 1);
    // The first line of the log is left unchecked. All the others must match exactly, from the
    // blank second line to the end: an extra line or a closing newline would add an entry and
    // fail.
    EXPECT_EQ(log.mid(1), (QStringList {
                              "",
                              "Source A: " + card,
                              "  → " + dest,
                              "  " + files + " files on source: " + files + " to copy, 0 already present (same name and size).",
                              "  VERIFIED: all " + files + " filenames present at destination.",
                              "  Contents read back from the destination match the source for all " + files + " copied files.",
                          }));
    EXPECT_EQ(manager.results()[0].summary, files + " of " + files + " files verified");

    // Importing the same card again copies nothing and still verifies.
    manager.backToSetup();
    // Source and destination are not set again: the manager has to keep them across backToSetup().
    manager.start();
    // The first import ran through without an answer; this one finds its files at the destination
    // and waits for continueAfterNotice().
    ASSERT_TRUE(vtest::waitUntil([&] { return manager.preCopyNotice().has_value(); }, 60000));
    EXPECT_EQ(manager.preCopyNotice()->lines[0].summary, "0 to copy, " + files + " already present (same name and size)");
    manager.continueAfterNotice(CardImportFileManager::ClashResolution::keepBoth);
    ASSERT_TRUE(vtest::waitUntil([&] { return manager.phase() == CardImportManager::Phase::succeeded; }, 60000));
    // Even with keepBoth, files already present must not gain a second, renamed copy, which would
    // show here as extra lines.
    EXPECT_EQ(sums(dest), cardSums);
}

// A card of real camera files under DCIM/100CANON and DCIM/101CANON; answers the file count.
int buildCard(const QString& card)
{
    int n = 0;
    for (const QString& folder : { QString("raw"), QString("jpeg") }) {
        QDirIterator it(vtest::fixture(folder), QDir::Files);
        while (it.hasNext()) {
            const QString from = it.next();
            const QString sub = n % 2 ? "DCIM/100CANON/" : "DCIM/101CANON/";
            QDir().mkpath(card + "/" + sub);
            // ASSERT_TRUE returns without a value and so can't be used in a function answering
            // int. After a failed copy the loop goes on, but the test is already marked failed.
            EXPECT_TRUE(QFile::copy(from, card + "/" + sub + QFileInfo(from).fileName()));
            ++n;
        }
    }
    return n;
}

// A manager on its own defaults, no card detection; subfolder mode straight into the destination
// unless singleFolder.
struct Import {
    explicit Import(const QString& dir, bool singleFolder = false)
        : defaults(dir + "/defaults.json")
        , manager(std::nullopt, [this] {
            // The environment is filled inside the initializer because the manager takes it in its
            // constructor.
            CardImportEnvironment env;
            // This is the address of a member, so an Import has to stay where it was built.
            env.defaults = &defaults;
            env.detectCards = [] { return QList<CameraCard> {}; };
            return env;
        }())
    {
        manager.setSingleFolder(singleFolder);
        manager.setNameA("");
        manager.setNameB("");
    }
    // Answers true once the phase is seen, false after two minutes. It doesn't notice an import
    // that ended in a different phase, so the caller must name the right one.
    bool waitFor(CardImportManager::Phase phase)
    {
        return vtest::waitUntil([&] { return manager.phase() == phase; }, 120000);
    }
    bool ended()
    {
        return vtest::waitUntil([&] {
            return manager.phase() == CardImportManager::Phase::succeeded
                || manager.phase() == CardImportManager::Phase::finished;
        }, 120000);
    }
    // Members are built in the order declared and destroyed in reverse: defaults must stay above
    // manager, which holds its address.
    UserDefaults defaults;
    CardImportManager manager;
};

// Each fault of a card, on real files: nothing is lost in silence, and every file that is
// imported is byte-identical to the card's.
TEST(CardImportEndToEnd, FaultsOfTheCardNeverLoseFilesInSilence)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("sha256sum");
    cardtest::EnglishLocale english;
    QTemporaryDir dir;
    const QString card = dir.path() + "/EOS_DIGITAL";
    const QString dest = dir.path() + "/Shoot";
    const int n = buildCard(card);
    ASSERT_GT(n, 5);

    // A folder whose entries can't be read: the import stops before copying, naming it.
    Import import(dir.path());
    import.manager.setSourceA(card);
    import.manager.setDestination(dest);
    {
        const QString victim = card + "/DCIM/101CANON";
        // The hook answers an errno for the step and path that should fail and 0 for all others.
        // It lasts as long as this block, so the second start() below reads the folder normally.
        FileOps::ScopedFault fault([&](FileOps::Step step, const QString& path) {
            return step == FileOps::Step::Stat && path == victim ? EACCES : 0;
        });
        import.manager.start();
        // Waited for inside the block, so the fault is still in place when the folder is read.
        ASSERT_TRUE(vtest::waitUntil([&] { return import.manager.errorMessage().has_value(); }, 60000));
    }
    EXPECT_EQ(import.manager.errorMessage(), "Couldn't read DCIM/101CANON: " + FileOps::errnoText(EACCES) + ".");
    // The stopped import is back in setup, which is why start() can be called again below without
    // backToSetup().
    EXPECT_EQ(import.manager.phase(), CardImportManager::Phase::setup);
    EXPECT_FALSE(QFileInfo::exists(dest));

    // A name that is not UTF-8: listed before copying, every other file imported whole.
    const QStringList cardSums = sums(card);
    // Built as raw bytes because a QString can't carry this name faithfully. In UTF-8, E9 opens a
    // three-byte sequence, but here a plain "t" or "." follows it.
    const QByteArray odd = QFile::encodeName(card + "/DCIM/100CANON/") + QByteArray("IMG_\xE9t\xE9.JPG");
    QFile first(card + "/DCIM/100CANON/" + QDir(card + "/DCIM/100CANON").entryList(QDir::Files).first());
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray bytes = first.readAll();
    // The system call takes the bytes of the name unchanged, where QFile would encode a QString.
    // O_EXCL makes it fail if the name exists.
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
    import.manager.start();
    ASSERT_TRUE(vtest::waitUntil([&] { return import.manager.preCopyNotice().has_value(); }, 60000));
    EXPECT_EQ(import.manager.preCopyNotice()->unsupportedCount, 1);
    // Each undecodable byte is shown as a readable escape. The doubled backslash is C++ quoting;
    // the text holds a single one.
    EXPECT_EQ(import.manager.preCopyNotice()->unsupportedExamples, QStringList { "DCIM/100CANON/IMG_\\xE9t\\xE9.JPG" });
    import.manager.continueAfterNotice(CardImportFileManager::ClashResolution::keepBoth);
    // One file stays behind, so the import ends as finished, not succeeded.
    ASSERT_TRUE(import.waitFor(CardImportManager::Phase::finished));
    const QString files = QString::number(n);
    // The odd file counts in the total: with n = 7 this reads "7 of 8 files verified".
    EXPECT_EQ(import.manager.results()[0].summary,
              files + " of " + QString::number(n + 1) + " files verified — 1 file with a name that is not UTF-8, not "
                                                       "imported: DCIM/100CANON/IMG_\\xE9t\\xE9.JPG");
    // cardSums was taken before the odd file was added, so it holds n lines and is exactly what
    // the destination should have.
    ASSERT_EQ(cardSums.size(), n);
    EXPECT_EQ(sums(dest), cardSums);
}

// A copy damaged on the destination is never counted verified: caught while verifying, and
// on the next import of the card it is named as a clash and left as it is.
TEST(CardImportEndToEnd, ADamagedCopyIsNeverCountedVerified)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("sha256sum");
    cardtest::EnglishLocale english;
    QTemporaryDir dir;
    const QString card = dir.path() + "/EOS_DIGITAL";
    const QString dest = dir.path() + "/Shoot";
    const int n = buildCard(card);
    const QString files = QString::number(n);
    // Relative to the card, so the same string finds the file on the card and at the destination
    // and matches the messages.
    const QString victim = "DCIM/100CANON/" + QDir(card + "/DCIM/100CANON").entryList(QDir::Files).first();

    Import import(dir.path());
    import.manager.setSourceA(card);
    import.manager.setDestination(dest);
    {
        // A bit flips on the destination between the write and the read-back.
        FileOps::ScopedFault flip(cardtest::flipOnRead(dest + "/" + victim, 100));
        import.manager.start();
        // The wait stays inside the block so that the flip is active through the read-back.
        ASSERT_TRUE(import.waitFor(CardImportManager::Phase::finished));
    }
    // With n = 7: "1 file differs at the destination (6 of 7 verified)."
    EXPECT_EQ(import.manager.results()[0].summary,
              "1 file differs at the destination (" + QString::number(n - 1) + " of " + files + " verified).");

    // Imported again: the damaged copy is not the card's file, so it is neither verified nor replaced.
    import.manager.backToSetup();
    import.manager.start();
    ASSERT_TRUE(vtest::waitUntil([&] { return import.manager.preCopyNotice().has_value(); }, 60000));
    // A flipped bit leaves the size unchanged, so name and size alone would pass this copy as
    // already present. It must be listed as a conflict instead.
    EXPECT_EQ(import.manager.preCopyNotice()->conflictExamples, QStringList { victim });
    import.manager.continueAfterNotice(CardImportFileManager::ClashResolution::keepBoth);
    ASSERT_TRUE(import.waitFor(CardImportManager::Phase::finished));
    EXPECT_EQ(import.manager.results()[0].summary,
              QString::number(n - 1) + " of " + files + " files verified — 1 same-name file at the destination differs, "
                                                        "not imported: " + victim);
    QStringList expected = sums(card);
    QStringList got = sums(dest);
    // Makes the indexing below valid, and shows that keepBoth put no second copy beside the
    // damaged one.
    ASSERT_EQ(got.size(), expected.size());
    // Both sides are false for the victim and true for every other file: the damaged copy must
    // still differ, the rest must be identical.
    for (int i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i] == expected[i], !got[i].endsWith(victim)) << got[i].toStdString();
    ASSERT_TRUE(import.manager.logFileURL());
    const QString log = QString::fromUtf8(cardtest::get(*import.manager.logFileURL()));
    EXPECT_TRUE(log.contains("  NOT IMPORTED: 1 file(s):\n    " + victim));
}

// Two cards holding different photos of one name, merged into one folder with Overwrite: the
// photos of one import never replace each other, both land whole.
TEST(CardImportEndToEnd, TwoCardsWithOneNameKeepBothPhotos)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("sha256sum");
    cardtest::EnglishLocale english;
    QTemporaryDir dir;
    const QString a = dir.path() + "/CARD_A";
    const QString b = dir.path() + "/CARD_B";
    const QString dest = dir.path() + "/Shoot";
    QStringList photos;
    QDirIterator it(vtest::fixture("jpeg"), QDir::Files);
    while (it.hasNext())
        photos << it.next();
    ASSERT_GE(photos.size(), 2);
    QDir().mkpath(a + "/DCIM");
    QDir().mkpath(b + "/DCIM");
    ASSERT_TRUE(QFile::copy(photos[0], a + "/DCIM/IMG_0001.JPG"));
    ASSERT_TRUE(QFile::copy(photos[1], b + "/DCIM/IMG_0001.JPG"));

    // Single folder mode brings both cards' files together in one place, where their equal names
    // meet.
    Import import(dir.path(), true);
    import.manager.setSourceA(a);
    import.manager.setSourceB(b);
    import.manager.setDestination(dest);
    import.manager.start();
    ASSERT_TRUE(vtest::waitUntil([&] { return import.manager.preCopyNotice().has_value(); }, 60000));
    import.manager.continueAfterNotice(CardImportFileManager::ClashResolution::overwrite);
    ASSERT_TRUE(import.waitFor(CardImportManager::Phase::succeeded));
    const QStringList got = sums(dest);
    ASSERT_EQ(got.size(), 2);
    // Only the 64 digits of the hash are compared, since the paths differ. "." sorts before "_",
    // so IMG_0001.JPG from card A comes first and the renamed photo from card B second.
    EXPECT_EQ(got[0].left(64), sums(a + "/DCIM")[0].left(64));
    EXPECT_EQ(got[1].left(64), sums(b + "/DCIM")[0].left(64));
    EXPECT_TRUE(got[1].endsWith("IMG_0001_1.JPG"));
}

// Drives the import through the sheet as a user would: the detected card fills in the source,
// mouse clicks choose the destination and start the copy.
TEST(CardImportEndToEnd, TheSheetImportsADetectedCardAndShowsSuccess)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("sha256sum");
    cardtest::SheetHarness h;
    const QString volume = h.path("EOS_DIGITAL");
    int n = 0;
    for (const QString& folder : { QString("raw"), QString("jpeg") }) {
        QDirIterator it(vtest::fixture(folder), QDir::Files);
        while (it.hasNext()) {
            const QString from = it.next();
            // All photos share one folder, so no two can have the same name when they land side by
            // side.
            QDir().mkpath(volume + "/DCIM/100CANON");
            ASSERT_TRUE(QFile::copy(from, volume + "/DCIM/100CANON/" + QFileInfo(from).fileName()));
            ++n;
        }
    }
    ASSERT_GT(n, 5);
    CameraCard card;
    card.volumeURL = volume;
    card.volumeName = "EOS_DIGITAL";
    card.id = volume;
    card.dcimURL = volume + "/DCIM";
    // Set before show(), so the sheet has a card to find when it opens.
    h.cards = { card };
    auto view = h.show();
    CardImportScreenView& screen = *view->screen();
    // Nothing here sets the source; the sheet must take the DCIM folder of the detected card by
    // itself.
    ASSERT_TRUE(vtest::waitUntil([&] { return view->manager().sourceA() == card.dcimURL; }));
    QTest::mouseClick(screen.part("destinationBrowse"), Qt::LeftButton);
    h.picker->answer(h.path("Shoot"));
    screen.flush();
    // The reason is dereferenced only when the assertion fails, which is just when it has a value.
    ASSERT_FALSE(screen.blockingReason()) << screen.blockingReason()->toStdString();
    QTest::mouseClick(screen.button(CardImportScreenView::Button::startImport), Qt::LeftButton);
    ASSERT_TRUE(cardtest::settle(*view, CardImportManager::Phase::succeeded, 120000))
        << view->manager().errorMessage().value_or("").toStdString();
    EXPECT_TRUE(screen.showsSuccessScreen());
    // Hashed from inside 100CANON, so both lists hold bare file names and can be equal.
    EXPECT_EQ(sums(h.path("Shoot")), sums(card.dcimURL + "/100CANON")); // one folder: the files side by side
    // Rules out a match between two empty lists.
    EXPECT_EQ(sums(h.path("Shoot")).size(), n);
}

} // namespace
