/*
 * Drives exports and moves through a real ImageStore on files in a temporary folder, then compares
 * the summary, the log, the folders, the grid and what the editor was given. The filter, the
 * summary wording and the log lines are first checked on hand-made values, without a run. A run
 * goes from load and a selection to performExport, which asks the replaced folder panel, then
 * through resolveCopyConflict or confirmMove where a question is pending, to the wait for the
 * summary. The panel, editor and clock are set for the whole process, so the fixture puts them
 * back. FileOps faults disturb some runs at a chosen step.
 */
#include "library/ImageStore.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "settings/SettingsEnums.h"

#include "ExportTestSupport.h"
#include "TestSupport.h"

#include <QImage>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>

using exporttest::contentDigests;
using exporttest::get;
using exporttest::put;
using exporttest::tree;

namespace {

// Creates the parent folders too, and returns an empty string when the image cannot be saved. The
// fill colour comes from a hash of the path, so files at different paths normally differ in
// content and a copy that landed under a wrong name can be told apart.
QString makeJpeg(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(qHash(path) & 0xffffff));
    return image.save(path, "JPEG") ? path : QString();
}

// Takes the place of the external editor: it keeps the files it is given and starts nothing. An
// app without a value means that no editor is found, and answer is what open reports back.
class RecordingEditor final : public EditorHandoff {
public:
    std::optional<QString> app = QStringLiteral("/usr/bin/editor");
    bool answer = true;
    // One entry per call of open, in call order. A call is recorded before it is answered, so a
    // refused one counts as well.
    QList<QStringList> opened;
    std::optional<QString> appURL() const override { return app; }
    bool open(const QStringList& files, const QString&) override
    {
        opened << files;
        return answer;
    }
};

// A store with a loaded folder, a panel that answers with a chosen folder, a still clock and a
// recording editor.
class ExportRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store is a member and already exists here, so these process-wide settings have to
        // reach one that was built before them.
        Clock::setShared(clock);
        // The panel answers at once, inside the call, so a test can read panels as soon as
        // performExport returns. panelAnswer is read at that moment, so a test changes it before
        // it exports. The lambda holds this, which is why TearDown has to take it out again.
        ImageStore::setFolderPanelPresenter([this](const ImageStore::FolderPanelOptions& o, auto done) {
            panels << o.prompt + "|" + o.message;
            done(panelAnswer);
        });
        ImageStore::setEditorHandoff(editor);
        QDir().mkpath(out);
    }
    void TearDown() override
    {
        ImageStore::setFolderPanelPresenter({});
        ImageStore::setEditorHandoff(nullptr);
        Clock::setShared(nullptr);
    }

    // ASSERT_TRUE needs a function that returns void. A failure leaves this helper, not the test
    // that called it.
    void load(const QString& folder)
    {
        store.loadFolder(folder);
        // loadTask is tested first, as it may hold nothing yet. A finished task is not enough:
        // isLoading must be off as well before the tests read the items.
        ASSERT_TRUE(vtest::waitUntil([&] { return store.loadTask && store.loadTask->future().isFinished() && !store.isLoading(); }, 30000));
    }
    // The key is the path relative to the loaded folder, such as a/IMG_0001.CR3. An unknown key
    // gives an empty pointer.
    ImageItemPtr item(const QString& key) const
    {
        for (const ImageItemPtr& i : store.items())
            if (i->cacheKey == key)
                return i;
        return {};
    }
    // Takes the images by selection, with no tag, star or colour criterion set, so their marks do
    // not decide what is exported.
    ExportFilter selection() const
    {
        ExportFilter f;
        f.useSelected = true;
        return f;
    }
    void selectKeys(const QStringList& keys)
    {
        UuidSet ids;
        for (const QString& k : keys)
            ids.insert(item(k)->id);
        store.setSelectedIDs(ids);
    }
    // Waits for the summary of the run the request started.
    bool waitForSummary()
    {
        // Both conditions are needed, so that the checks after this see a run that is over. A
        // summary left from an earlier run would satisfy it at once, so a test that exports again
        // has to clear it in between.
        return vtest::waitUntil([&] { return store.copyFinished() && !store.isCopying(); }, 30000);
    }
    // A loaded folder of count JPEGs named IMG_00.jpg…, all selected.
    QString loadNumberedJpegs(int count)
    {
        const QString folder = dir.filePath("shoot");
        // The number is padded to two digits, so 7 becomes IMG_07 and name order equals number
        // order for up to 100 files.
        for (int i = 0; i < count; ++i)
            makeJpeg(folder + QString("/IMG_%1.jpg").arg(i, 2, 10, QChar('0')));
        load(folder);
        store.selectAll();
        return folder;
    }
    bool waitForDialog()
    {
        // Also ends when a run starts or finishes without asking, so a missing conflict fails
        // quickly instead of at the timeout. True therefore does not mean that there is a
        // conflict; the callers check copyConflict themselves.
        return vtest::waitUntil([&] { return store.copyConflict() || store.copyFinished() || store.isCopying(); }, 30000);
    }

    // Nothing here moves this clock on, so a run takes 0 seconds and its summary says instantly.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingEditor> editor = std::make_shared<RecordingEditor>();
    // The order of these members matters: out is built from dir, and panelAnswer from out. store
    // comes last and so is destroyed first, while its folder still exists.
    QTemporaryDir dir;
    QString out = dir.filePath("Picks");
    std::optional<QString> panelAnswer = out;
    // Holds the button text and the message of each panel shown, joined by a bar. Its size tells
    // whether a refused export got as far as asking for a folder.
    QStringList panels;
    ImageStore store;
};

} // namespace

TEST(ExportFilter, CriteriaAreJoinedByOr)
{
    auto make = [](bool tagged, bool rejected, int stars, OptionalString colour) {
        auto item = ImageItem::create("/f/x.jpg", "/f");
        item->setIsTagged(tagged);
        item->setIsRejected(rejected);
        item->setStarRating(stars);
        item->setColourLabel(colour);
        return item;
    };
    // The images also match by what they lack: tagged is unrated, rejected is untagged and
    // unrated, and rated is untagged.
    const auto tagged = make(true, false, 0, {});
    const auto rejected = make(false, true, 0, {});
    const auto rated = make(false, false, 3, QStringLiteral("Red"));
    struct Case {
        ExportFilter filter;
        bool tagged, rejected, rated;
    };
    // Each filter but the first gets one criterion. The empty one matches nothing rather than
    // everything, untagged also takes the rejected image, and colour names are compared with their
    // case, so red misses Red.
    ExportFilter none, tags, untagged, rejects, unrated, three, red, redLower;
    tags.includeTags = true;
    untagged.includeUntagged = true;
    rejects.includeRejected = true;
    unrated.stars = { 0 };
    three.stars = { 3 };
    red.colours = { "Red" };
    redLower.colours = { "red" };
    for (const Case& c : { Case { none, false, false, false }, Case { tags, true, false, false },
                           Case { untagged, false, true, true }, Case { rejects, false, true, false },
                           Case { unrated, true, true, false }, Case { three, false, false, true },
                           Case { red, false, false, true }, Case { redLower, false, false, false } }) {
        EXPECT_EQ(c.filter.matches(*tagged), c.tagged);
        EXPECT_EQ(c.filter.matches(*rejected), c.rejected);
        EXPECT_EQ(c.filter.matches(*rated), c.rated);
    }
    EXPECT_FALSE(none.hasCriterion());
    // A star value of 0 is a choice of its own, for unrated images, and counts as a criterion.
    EXPECT_TRUE(unrated.hasCriterion());
}

// The tallies are filled by position: move, destination, sources, copied, skipped, failures,
// undeletable, cancelled, seconds. Moved files are copied less undeletable, so 3 copied with 1
// undeletable gives "Moved 2 files". Seconds are shown to one decimal, 1.24 as 1.2s and 0.06 as
// 0.1s, while 0.049 reads "instantly". A cancelled run is titled so even when files failed, as the
// last row shows.
TEST(ExportSummary, TitlesAndMessages)
{
    auto failure = QList<ExportFailure> { { "/a/x.CR3", "boom" } };
    struct Case {
        ExportRunTally t;
        const char* title;
        const char* message;
    };
    // A finished run whose files were already there gets a title of its own and no time in its
    // message, although the tally has 0.3 seconds.
    const Case cases[] = {
        { { false, "/d/Picks", 1, 0, 1, {}, 0, false, 0.3 }, "Nothing to Export", "1 file was already in \"Picks\"" },
        { { true, "/d/Picks", 4, 0, 4, {}, 0, false, 0.3 }, "Nothing to Move", "All 4 files were already in \"Picks\"" },
        { { false, "/d/Picks", 10, 3, 0, {}, 0, true, 1.24 }, "Export Cancelled", "3 of 10 files copied to \"Picks\" in 1.2s" },
        { { true, "/d/Picks", 1, 0, 0, {}, 0, true, 0.0 }, "Move Cancelled", "0 of 1 files moved to \"Picks\" instantly" },
        { { false, "/d/Picks", 1, 1, 0, {}, 0, false, 0.049 }, "Export Complete", "Exported 1 file to \"Picks\" instantly" },
        { { false, "/d/Picks", 3, 2, 1, {}, 0, false, 2.0 }, "Export Complete", "Exported 2 files to \"Picks\" (1 skipped) in 2.0s" },
        { { true, "/d/Picks", 4, 2, 1, failure, 0, false, 0.06 }, "Move Finished with Errors",
          "Moved 2 files to \"Picks\" (1 skipped, 1 failed) in 0.1s" },
        { { true, "/d/Picks", 3, 3, 0, {}, 1, false, 0 }, "Move Complete",
          "Moved 2 files to \"Picks\" and copied 1 whose original stayed instantly. 1 original could not be deleted (check "
          "permissions) and is still in its original location." },
        { { true, "/d/Picks", 3, 3, 0, {}, 2, false, 0 }, "Move Complete",
          "Moved 1 file to \"Picks\" and copied 2 whose originals stayed instantly. 2 originals could not be deleted "
          "(check permissions) and are still in their original location." },
        { { true, "/d/Picks", 10, 4, 0, failure, 2, true, 1.0 }, "Move Cancelled",
          "2 of 10 files moved to \"Picks\" and copied 2 whose originals stayed (1 failed) in 1.0s. 2 originals could "
          "not be deleted (check permissions) and are still in their original location." },
    };
    for (const Case& c : cases) {
        const ExportSummary s = ImageStore::makeExportSummary(c.t);
        EXPECT_EQ(s.title, QString::fromUtf8(c.title));
        EXPECT_EQ(s.message.toStdString(), c.message);
        // The summary is made from the tally alone; the log is written by another call, so there
        // is no path to it here.
        EXPECT_FALSE(s.failureLogURL);
    }
}

// Files that failed because their card or drive, or the destination, went away say so in the
// summary, not only in the log.
TEST(ExportSummary, SaysWhyFilesFailedWhenTheirCardOrDestinationWentAway)
{
    // Builds count failures that share one cause. Their text "why" must not turn up in the
    // summary, which goes by the cause.
    const auto failed = [](int count, ExportFailedBecause because) {
        QList<ExportFailure> out;
        for (int i = 0; i < count; ++i)
            out.append({ QStringLiteral("/card/IMG_%1.CR3").arg(i), QStringLiteral("why"), because });
        return out;
    };
    struct Case {
        const char* name;
        bool move;
        int copied;
        QList<ExportFailure> failures;
        const char* message;
    };
    // The bracket counts all failures, the sentence after it just those with the cause it names:
    // in the third row 3 failed, 2 of them for the destination. A failure with the cause other
    // gets no sentence.
    const Case cases[] = {
        { "a pulled card", true, 43, failed(57, ExportFailedBecause::sourceUnreachable),
          "Moved 43 files to \"mv1\" (57 failed) in 1.0s. 57 files could not be moved: they could no longer be "
          "reached (was their card or drive removed?)." },
        { "one file", false, 2, failed(1, ExportFailedBecause::sourceUnreachable),
          "Exported 2 files to \"mv1\" (1 failed) in 1.0s. 1 file could not be copied: it could no longer be reached "
          "(was its card or drive removed?)." },
        { "the destination gone, and another failure", false, 1,
          failed(2, ExportFailedBecause::destinationUnreachable) + failed(1, ExportFailedBecause::other),
          "Exported 1 file to \"mv1\" (3 failed) in 1.0s. 2 files could not be copied: the destination could no "
          "longer be reached (was its drive removed?)." },
        { "other failures: the log tells why", false, 1, failed(1, ExportFailedBecause::other),
          "Exported 1 file to \"mv1\" (1 failed) in 1.0s" },
    };
    for (const Case& c : cases) {
        ExportRunTally t;
        t.isMove = c.move;
        t.destination = "/d/mv1";
        // Copied and failed files together make up the sources, 43 + 57 = 100 in the first row, so
        // no file is left to count as skipped.
        t.sources = c.copied + int(c.failures.size());
        t.copied = c.copied;
        t.failures = c.failures;
        t.seconds = 1.0;
        EXPECT_EQ(ImageStore::makeExportSummary(t).message.toStdString(), c.message) << c.name;
    }
}

// What stopped a file or kept an original is said as it was: a sidecar of another image in the
// destination is not an image "already in" it, and an original that could not be read back is
// not a question of permissions.
TEST(ExportSummary, SaysWhatIsInTheDestinationAndWhyOriginalsStayed)
{
    // forSidecar is a part of skipped, not an addition to it: with 3 skipped and 2 for a sidecar,
    // 3 - 2 = 1 was already there. A list of kept originals turns the tally into a move and sets
    // undeletable to its length.
    auto tally = [](int sources, int copied, int skipped, int forSidecar, QList<ExportKeptOriginal> kept = {}) {
        ExportRunTally t;
        t.isMove = !kept.isEmpty();
        t.destination = "/d/export2";
        t.sources = sources;
        t.copied = copied;
        t.skipped = skipped;
        t.skippedForSidecar = forSidecar;
        t.undeletable = int(kept.size());
        t.keptOriginals = kept;
        return t;
    };
    // Leaves the fourth field at its default. The case that sets it to true is an image that was
    // moved while its sidecar stayed, so it still counts as moved: 2 files, not 1.
    const auto kept = [](const char* src, ExportKeptBecause because) {
        return ExportKeptOriginal { src, "why", because };
    };
    const QString pulled = " originals were not deleted: they could no longer be reached (was their card or drive "
                           "removed?).";
    struct Case {
        ExportRunTally t;
        const char* title;
        QString message;
    };
    // The last row lists its causes as permission, mismatch, unreachable, and the message names
    // them the other way round, so the sentences do not follow the order of the list. With 3
    // copied and 3 kept, 3 - 3 = 0 files were moved.
    const Case cases[] = {
        { tally(1, 0, 1, 1), "Nothing to Export",
          "1 file was not copied to \"export2\": a sidecar of another image has the name of its sidecar there." },
        { tally(3, 0, 3, 3), "Nothing to Export",
          "None of 3 files were copied to \"export2\": sidecars of other images have the names of theirs there." },
        { tally(3, 0, 3, 1), "Nothing to Export",
          "2 files were already in \"export2\"; 1 more was not copied: a sidecar of another image has the name of its "
          "sidecar there." },
        { tally(2, 0, 2, 0), "Nothing to Export", "All 2 files were already in \"export2\"" },
        // Some copied: the skipped files are still named for what holds them back.
        { tally(3, 2, 1, 1), "Export Complete",
          "Exported 2 files to \"export2\" (1 skipped) instantly. 1 file was not copied: a sidecar of another image "
          "has the name of its sidecar there." },
        { tally(5, 2, 3, 2), "Export Complete",
          "Exported 2 files to \"export2\" (3 skipped) instantly. 1 skipped file was already there; 2 more were not "
          "copied: sidecars of other images have the names of theirs there." },
        // The image was moved; only its sidecar stayed.
        { tally(2, 2, 0, 0, { ExportKeptOriginal { "/c/A.CR3", "why", ExportKeptBecause::notRemoved, true } }),
          "Move Complete",
          "Moved 2 files to \"export2\" instantly. 1 moved image left its sidecar in its original location. The log "
          "lists them." },
        { tally(3, 3, 0, 0, { kept("/c/A.CR3", ExportKeptBecause::unreachable), kept("/c/B.CR3", ExportKeptBecause::unreachable) }),
          "Move Complete",
          "Moved 1 file to \"export2\" and copied 2 whose originals stayed instantly. 2" + pulled + " The log lists them." },
        { tally(3, 3, 0, 0, { kept("/c/A.CR3", ExportKeptBecause::permission), kept("/c/B.CR3", ExportKeptBecause::mismatch),
                              kept("/c/C.CR3", ExportKeptBecause::unreachable) }),
          "Move Complete",
          "Moved 0 files to \"export2\" and copied 3 whose originals stayed instantly. 1 original was not deleted: it "
          "could no longer be reached (was its "
          "card or drive removed?). 1 original was not deleted: its copy does not match it. 1 original "
          "could not be deleted (check permissions) and is still in its original location. The log lists them." },
    };
    for (const Case& c : cases) {
        const ExportSummary s = ImageStore::makeExportSummary(c.t);
        EXPECT_EQ(s.title, QString::fromUtf8(c.title));
        EXPECT_EQ(s.message, c.message);
        // No case here has failures, so the flag depends on nothing but whether originals were
        // kept.
        EXPECT_EQ(s.logListsOnlyKeptOriginals, !c.t.keptOriginals.isEmpty());
    }

    const QDateTime now(QDate(2026, 5, 6), QTime(7, 8, 9));
    const QStringList lines = ImageStore::exportFailureLogLines(
        {}, { "/c/B.CR3", "/c/A.CR3" }, "/d/export2", true, now,
        { { "/c/B.CR3", "the copy of the original does not match it", ExportKeptBecause::mismatch },
          { "/c/A.CR3", "the original could no longer be read to check its copy (/c/A.CR3: Input/output error (errno 5))",
            ExportKeptBecause::unreachable } });
    // The first line carries the date in the system's format and is left out. Originals are listed
    // by path, A before B although they came the other way round, and each has its reason on the
    // next line. Without failures there is no section for them.
    EXPECT_EQ(lines.mid(1), QStringList({ "Destination: /d/export2", "Requested: 2   Failed: 0", "",
                                          "ORIGINALS NOT DELETED — 2 copied, but still in their original location",
                                          "/c/A.CR3",
                                          "    the original could no longer be read to check its copy (/c/A.CR3: "
                                          "Input/output error (errno 5))",
                                          "/c/B.CR3", "    the copy of the original does not match it" }));
}

TEST(ExportSummary, FailureLogListsFailuresByPathAndClashGroups)
{
    const QDateTime now(QDate(2026, 5, 6), QTime(7, 8, 9));
    const QStringList srcs { "/p/b/IMG_0001.CR3", "/p/a/img_0001.cr3", "/p/a/IMG_0002.NEF", "/p/c/A.jpg", "/p/d/a.JPG" };
    const QList<ExportFailure> failures { { "/p/a/img_0001.cr3", "name clash in this export" },
                                          { "/p/a/IMG_0002.NEF", "No space left on device (errno 28)" } };
    const QStringList lines = ImageStore::exportFailureLogLines(failures, srcs, "/d/Picks", true, now);
    // Failures are sorted by path with regard to case, so IMG_0002 comes before img_0001, as
    // capitals sort first. The date is formatted here with the system locale because its text
    // differs between machines.
    const QStringList expected {
        "Vantelle move — " + QLocale::system().toString(now, QLocale::ShortFormat),
        "Destination: /d/Picks",
        "Requested: 5   Failed: 2",
        "",
        "FAILED FILES",
        "/p/a/IMG_0002.NEF",
        "    No space left on device (errno 28)",
        "/p/a/img_0001.cr3",
        "    name clash in this export",
        "",
        "FILENAME CLASHES — 2 filename(s) used by more than one source; only one of each can end up in the destination",
        "A.jpg",
        "    /p/c/A.jpg",
        "    /p/d/a.JPG",
        "IMG_0001.CR3",
        "    /p/b/IMG_0001.CR3",
        "    /p/a/img_0001.cr3",
    };
    EXPECT_EQ(lines, expected);

    // This call writes a real file and is given no time, so the checks stop at the start of the
    // path and of the first line. The last argument, false, turns "move" into "export" there.
    const auto url = ImageStore::writeExportFailureLog(failures, srcs, "/d/Picks", false);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->startsWith(AppPaths::logs() + "/Export-"));
    EXPECT_TRUE(get(*url).startsWith("Vantelle export — "));
}

// Of 3 selected files B.jpg already exists, so a skip leaves 2 to copy and 1 to skip. The editor
// still gets three paths in the destination: a skipped file is spared the copy, not the handover.
TEST_F(ExportRun, ConflictSkipThenEditorGetsNewCopiesThenExistingOnes)
{
    const QString folder = dir.filePath("shoot");
    for (const char* name : { "A.jpg", "B.jpg", "C.jpg" })
        makeJpeg(folder + "/" + name);
    put(out + "/B.jpg", "already there");
    load(folder);
    store.selectAll();

    store.performExport(selection(), ExportMode::copyThenLightroom, false);
    EXPECT_EQ(panels, QStringList { "Export Here|Export 3 file(s) to:" });
    ASSERT_TRUE(waitForDialog());
    ASSERT_TRUE(store.copyConflict());
    EXPECT_EQ(store.copyConflict()->conflictingFilenames, QStringList { "B.jpg" });
    EXPECT_EQ(store.copyConflict()->allFiles.size(), 3);

    // False means skip. The conflict is cleared and the totals are set before the call returns, so
    // they can be read without waiting.
    store.resolveCopyConflict(false);
    EXPECT_FALSE(store.copyConflict());
    EXPECT_EQ(store.copyProgress()->total(), 2);
    EXPECT_EQ(store.copyProgress()->skipTotal(), 1);
    ASSERT_TRUE(waitForSummary());
    EXPECT_EQ(store.copyFinished()->title, "Export Complete");
    EXPECT_EQ(store.copyFinished()->message, "Exported 2 files to \"Picks\" (1 skipped) instantly");
    EXPECT_EQ(get(out + "/B.jpg"), "already there");
    EXPECT_EQ(store.copyProgress()->current(), 2);
    ASSERT_EQ(editor->opened.size(), 1);
    QStringList handed = editor->opened[0];
    EXPECT_EQ(handed.size(), 3);
    EXPECT_EQ(handed.last(), out + "/B.jpg") << "existing files follow the new copies";
    // The order among the new copies is not relied on, so they are sorted. The existing file had
    // its place at the end checked before it is taken off.
    handed.removeLast();
    handed.sort();
    EXPECT_EQ(handed, QStringList({ out + "/A.jpg", out + "/C.jpg" }));
    EXPECT_EQ(store.items().size(), 3);
}

TEST_F(ExportRun, OwnFolderAndRefusalsStartNothing)
{
    const QString folder = dir.filePath("shoot");
    makeJpeg(folder + "/A.jpg");
    makeJpeg(folder + "/B.jpg");
    load(folder);
    // The panel now answers with the folder the images are in, where a copy would meet its own
    // source.
    panelAnswer = folder;

    // Selects one image, which gives the summary its singular wording.
    store.setSelectedIndex(0);
    store.performExport(selection(), ExportMode::copyOnly, false);
    ASSERT_TRUE(waitForSummary());
    EXPECT_EQ(store.copyFinished()->title, "Nothing to Export");
    EXPECT_EQ(store.copyFinished()->message, "This image is already in \"shoot\". Choose a different folder.");

    QSignalSpy beeps(&store, &ImageStore::beepRequested);
    // Cleared so that the summary of the first export is not taken for a result of the next one.
    store.setCopyFinished(std::nullopt);
    store.setIsShiftingTime(true);
    store.selectAll();
    // A running time shift refuses the export with a beep and before the panel: panels stays at
    // the 1 entry of the first export.
    store.performExport(selection(), ExportMode::copyOnly, false);
    EXPECT_EQ(beeps.count(), 1);
    EXPECT_EQ(panels.size(), 1);
    store.setIsShiftingTime(false);

    // A filter with neither a criterion nor the selection also ends the request before the panel.
    ExportFilter nothing;
    store.performExport(nothing, ExportMode::copyOnly, false);
    EXPECT_EQ(panels.size(), 1);

    // Editor only: the images' own files, nothing copied.
    store.performExport(selection(), ExportMode::lightroomOnly, true);
    // The handover has happened by the time performExport returns, as there is no copy to wait
    // for. The move argument is true, yet the paths are those in the source folder.
    ASSERT_EQ(editor->opened.size(), 1);
    EXPECT_EQ(editor->opened[0], QStringList({ folder + "/A.jpg", folder + "/B.jpg" }));
    // The refused call is still recorded, as the second one, and the refusal shows in
    // lightroomOpenFailed.
    editor->answer = false;
    store.performExport(selection(), ExportMode::lightroomOnly, true);
    EXPECT_TRUE(store.lightroomOpenFailed());
    // Without an editor open is not called, so the count stays at 2.
    editor->app.reset();
    store.performExport(selection(), ExportMode::lightroomOnly, true);
    EXPECT_EQ(editor->opened.size(), 2);
}

// performExport let the request in before the shift began, so resolveCopyConflict has to check
// again; otherwise the copy would run in the middle of the shift.
TEST_F(ExportRun, AShiftStartedWhileTheConflictDialogIsUpHoldsTheCopyBack)
{
    const QString folder = dir.filePath("shoot");
    makeJpeg(folder + "/A.jpg");
    put(out + "/A.jpg", "already there");
    load(folder);
    store.selectAll();
    store.performExport(selection(), ExportMode::copyOnly, false);
    ASSERT_TRUE(waitForDialog());
    ASSERT_TRUE(store.copyConflict());

    QSignalSpy beeps(&store, &ImageStore::beepRequested);
    store.setIsShiftingTime(true);
    // True is the answer that does not skip the existing file, so its unchanged content below
    // shows that the copy was held back.
    store.resolveCopyConflict(true);
    EXPECT_EQ(beeps.count(), 1);
    EXPECT_FALSE(store.isCopying());
    EXPECT_FALSE(store.copyTask);
    EXPECT_EQ(get(out + "/A.jpg"), "already there");
}

// Two photos with one name from two folders: both survive a move; the later one is reported.
TEST_F(ExportRun, MoveKeepsBothPhotosOfOneNameAndLogsTheClash)
{
    // The files hold plain text, which is enough because contents are compared, not decoded. The
    // two photo names differ in case alone and so compete for one name in the destination.
    const QString folder = dir.filePath("shoot");
    put(folder + "/a/IMG_0001.CR3", "first camera");
    put(folder + "/b/img_0001.cr3", "second camera");
    put(folder + "/a/IMG_0001.xmp", "marks a");
    put(folder + "/b/img_0001.xmp", "marks b");
    makeJpeg(folder + "/a/IMG_0002.jpg");
    load(folder);
    ASSERT_EQ(store.items().size(), 3);
    // Sorting by file name fixes which of the two comes first. The earlier one gets the name, so
    // the one in b is expected to fail.
    store.setSortOrder(SortOrder::filename);
    ASSERT_EQ(store.items()[0]->cacheKey, "a/IMG_0001.CR3");
    const QString later = folder + "/b/img_0001.cr3";
    // Digests of both folders taken together do not depend on where a file lies, so an equal list
    // after the move rules out a lost, changed or doubled file.
    const QStringList before = contentDigests({ folder, out });

    store.selectAll();
    store.performExport(selection(), ExportMode::copyOnly, true);
    // A move asks a second time after the panel, and the run starts with confirmMove.
    ASSERT_TRUE(vtest::waitUntil([&] { return store.moveConfirmPending().has_value(); }));
    EXPECT_EQ(store.moveConfirmPending()->count, 3);
    EXPECT_EQ(panels, QStringList { "Move Here|Move 3 file(s) to:" });
    store.confirmMove();
    ASSERT_TRUE(waitForSummary());

    EXPECT_EQ(contentDigests({ folder, out }), before) << "every photo and sidecar is somewhere, once";
    EXPECT_EQ(store.copyFinished()->title, "Move Finished with Errors");
    EXPECT_EQ(store.copyFinished()->message, "Moved 2 files to \"Picks\" (1 failed) instantly");
    ASSERT_TRUE(store.copyFinished()->failureLogURL);
    const QStringList log = QString::fromUtf8(get(*store.copyFinished()->failureLogURL)).split('\n');
    EXPECT_EQ(log.mid(1), QStringList({ "Destination: " + out, "Requested: 3   Failed: 1", "", "FAILED FILES",
                                        later, "    name clash in this export", "",
                                        "FILENAME CLASHES — 1 filename(s) used by more than one source; only one of each can end up in the destination",
                                        "IMG_0001.CR3", "    " + folder + "/a/IMG_0001.CR3", "    " + later }));
    // The later photo keeps its place, its name and its content, and its sidecar does not replace
    // the one that moved with the first photo.
    EXPECT_EQ(get(folder + "/b/img_0001.cr3"), "second camera");
    EXPECT_EQ(get(out + "/IMG_0001.xmp"), "marks a");

    // Moved images leave the list; the one that stayed is still there.
    ASSERT_EQ(store.items().size(), 1);
    EXPECT_EQ(store.items()[0]->cacheKey, "b/img_0001.cr3");
}

// A RAW+JPEG pair moved right after a mark: the moved sidecar holds that mark.
TEST_F(ExportRun, PairMovedRightAfterAMarkCarriesTheMark)
{
    // Needs real camera files, and exiftool to read the rating back independently of the program.
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("exiftool");
    const QString folder = dir.filePath("shoot");
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(vtest::fixture("raw/Canon-R6-pruned.CR3"), folder + "/IMG_0001.CR3"));
    ASSERT_TRUE(QFile::copy(vtest::fixture("jpeg/Pentax.jpg"), folder + "/IMG_0001.JPG"));
    // QFile::copy takes over the permissions of the fixture, which may be read-only, so both
    // copies are made writable.
    QFile::setPermissions(folder + "/IMG_0001.CR3", QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(folder + "/IMG_0001.JPG", QFile::ReadOwner | QFile::WriteOwner);
    load(folder);
    ASSERT_EQ(store.items().size(), 2);

    // There is no wait between the mark and the export: the move itself must see to it that the
    // rating is in the sidecar it carries off.
    store.setStarDirect(4, item("IMG_0001.CR3"));
    store.selectAll();
    store.performExport(selection(), ExportMode::copyOnly, true);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.moveConfirmPending().has_value(); }));
    store.confirmMove();
    ASSERT_TRUE(waitForSummary());
    EXPECT_EQ(store.copyFinished()->title, "Move Complete");

    // With -s3 exiftool prints the bare value without a tag name, so the output can be compared
    // after trimming.
    const auto read = vtest::runTool("exiftool", { "-s3", "-XMP:Rating", out + "/IMG_0001.xmp" });
    EXPECT_EQ(read.out.trimmed(), "4");
    EXPECT_EQ(tree(folder).keys(), QStringList {}) << "the sidecar left with the last image of its stem";
    EXPECT_EQ(tree(out).keys(), QStringList({ "IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.xmp" }));
    EXPECT_TRUE(store.items().isEmpty());
}

// A destination holding only another image's sidecar under the name of an image's sidecar: the
// conflict names that sidecar, Skip keeps it, and the summary says what is there.
TEST_F(ExportRun, ASidecarOfAnotherImageAloneIsNamedAsSuch)
{
    const QString folder = dir.filePath("shoot");
    makeJpeg(folder + "/Land_1.jpg");
    put(folder + "/Land_1.xmp", "<x:xmpmeta>ours</x:xmpmeta>");
    // The two sidecar names differ in case alone, .xmp and .XMP, which is enough to clash. No
    // Land_1.jpg is in the destination.
    put(out + "/Land_1.XMP", "<x:xmpmeta>another image's marks</x:xmpmeta>");
    load(folder);
    store.selectAll();

    store.performExport(selection(), ExportMode::copyOnly, false);
    ASSERT_TRUE(waitForDialog());
    ASSERT_TRUE(store.copyConflict());
    // The image counts as a conflict although it is absent there; otherImagesSidecars tells this
    // case from a real duplicate.
    EXPECT_EQ(store.copyConflict()->conflictingFilenames, QStringList { "Land_1.jpg" });
    EXPECT_EQ(store.copyConflict()->otherImagesSidecars, QStringList { "Land_1.XMP" });

    store.resolveCopyConflict(false);
    ASSERT_TRUE(waitForSummary());
    EXPECT_EQ(store.copyFinished()->title, "Nothing to Export");
    EXPECT_EQ(store.copyFinished()->message,
              "1 file was not copied to \"Picks\": a sidecar of another image has the name of its sidecar there.");
    // Skip leaves out the image together with its sidecar. Copied alone, the image would stand
    // beside marks that belong to another one.
    EXPECT_EQ(tree(out).keys(), QStringList { "Land_1.XMP" });
    EXPECT_EQ(get(out + "/Land_1.XMP"), "<x:xmpmeta>another image's marks</x:xmpmeta>");
}

// The card is pulled during a move, as the third original is about to be deleted: the summary
// gives that cause, not permissions, and every original still on the card is in the log (the
// ones that could no longer be reached, and the ones that could not be copied).
TEST_F(ExportRun, ACardPulledDuringAMoveIsReportedAsSuchAndItsOriginalsListed)
{
    const QString folder = loadNumberedJpegs(6);
    const QString pulledAway = dir.filePath("pulled");
    // Atomic, as the file steps may run on worker threads.
    std::atomic<int> deletes = 0;
    FileOps::ScopedFault pullTheCard([&](FileOps::Step step, const QString& path) {
        // The conditions are tested from left to right, so the counter goes up just for removals
        // below the source folder. At the third the whole folder is renamed, and the 0 returned
        // injects no error: the removal goes on and fails because its file is gone.
        if (step == FileOps::Step::Remove && path.startsWith(folder + "/") && ++deletes == 3)
            QDir().rename(folder, pulledAway);
        return 0;
    });
    store.performExport(selection(), ExportMode::copyOnly, true);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.moveConfirmPending().has_value(); }));
    store.confirmMove();
    ASSERT_TRUE(waitForSummary());
    const ExportSummary summary = *store.copyFinished();
    EXPECT_FALSE(summary.message.contains("check permissions")) << summary.message.toStdString();
    EXPECT_TRUE(summary.message.contains("could no longer be reached (was")) << summary.message.toStdString();
    ASSERT_TRUE(summary.failureLogURL);
    const QString log = QString::fromUtf8(get(*summary.failureLogURL));
    EXPECT_TRUE(log.contains("ORIGINALS NOT DELETED")) << log.toStdString();
    // Every original is either moved (gone from the card) or named in the log.
    int listed = 0;
    // What is left in the renamed folder was not deleted, and the log must name it by its old
    // path. The newline makes the match reach the end of the name.
    for (const QString& name : QDir(pulledAway).entryList(QDir::Files)) {
        ++listed;
        EXPECT_TRUE(log.contains(folder + "/" + name + "\n")) << name.toStdString();
    }
    // An empty folder would let the loop pass without checking anything.
    EXPECT_GE(listed, 1);
}

// A card pulled mid-move (ENOTCONN): "Moved" counts only the originals gone from the card; the
// copies whose originals stayed are named with one cause; the log gives each its reason and
// the path that failed; the grid keeps every original still there, also one whose card could
// not be reached when its move ended.
TEST_F(ExportRun, ACardPulledMidMoveCountsOnlyOriginalsGoneAndKeepsTheRestInTheGrid)
{
    const QString folder = loadNumberedJpegs(6);
    const QString away = dir.filePath("unreachable");
    QDir().mkpath(away);
    // Three ways to fail: IMG_01 disappears as it is about to be removed, IMG_02 stays but cannot
    // be removed, and IMG_03 cannot be read and so is not copied. Of 6 files 1 fails and 5 are
    // copied, of which 5 - 2 = 3 count as moved.
    FileOps::ScopedFault pulled([&](FileOps::Step step, const QString& path) {
        if (step == FileOps::Step::Remove && path == folder + "/IMG_01.jpg") {
            // The card's files cannot even be looked up while it is gone.
            QDir().rename(path, away + "/IMG_01.jpg");
            return ENOTCONN;
        }
        if (step == FileOps::Step::Remove && path == folder + "/IMG_02.jpg")
            return ENOTCONN;
        if (step == FileOps::Step::SourceRead && path == folder + "/IMG_03.jpg")
            return ENOTCONN;
        return 0;
    });
    store.performExport(selection(), ExportMode::copyOnly, true);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.moveConfirmPending().has_value(); }));
    store.confirmMove();
    ASSERT_TRUE(waitForSummary());
    // Moved back after the summary has come, so the store had to decide about the grid while the
    // file could not be seen.
    QDir().rename(away + "/IMG_01.jpg", folder + "/IMG_01.jpg"); // the card is back

    const ExportSummary summary = *store.copyFinished();
    EXPECT_EQ(summary.title, "Move Finished with Errors");
    EXPECT_EQ(summary.message,
              "Moved 3 files to \"Picks\" and copied 2 whose originals stayed (1 failed) instantly. 1 file could not be "
              "moved: it could no longer be reached (was its card or drive removed?). 2 originals were not deleted: they "
              "could no longer be reached (was their card or drive removed?). The log lists them.");
    ASSERT_TRUE(summary.failureLogURL);
    const QStringList log = QString::fromUtf8(get(*summary.failureLogURL)).split('\n');
    // Takes the line after the path, which must match a whole line. A path that is missing or
    // comes last gives a marker text instead of an index outside the list.
    const auto reasonOf = [&](const QString& src) {
        const qsizetype at = log.indexOf(src);
        return at >= 0 && at + 1 < log.size() ? log[at + 1] : QStringLiteral("<not listed>");
    };
    // The text and the number 107 are those of ENOTCONN on Linux.
    EXPECT_EQ(reasonOf(folder + "/IMG_03.jpg"),
              "    " + folder + "/IMG_03.jpg: Transport endpoint is not connected (errno 107)");
    for (const char* kept : { "/IMG_01.jpg", "/IMG_02.jpg" })
        EXPECT_EQ(reasonOf(folder + kept),
                  "    the original could no longer be reached to be deleted (Transport endpoint is not connected "
                  "(errno 107))");

    QStringList shown;
    for (const ImageItemPtr& i : store.items())
        shown << QFileInfo(i->url).fileName();
    shown.sort();
    // IMG_01 and IMG_02 are still listed although their copies succeeded: an image leaves the grid
    // when its original is gone, not when it was copied.
    EXPECT_EQ(shown, QStringList({ "IMG_01.jpg", "IMG_02.jpg", "IMG_03.jpg" }));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), shown);
}

// The spy is set up after loading, so it sees the run alone. With the clock still, no time passes
// between results: the first is published, those after it are held back, and the end brings the
// value to 12. Without the limit there would be a signal for each file.
TEST_F(ExportRun, ProgressIsPublishedAtMostTenTimesASecond)
{
    loadNumberedJpegs(12);
    QSignalSpy published(store.copyProgress(), &CopyProgress::currentChanged);
    store.performExport(selection(), ExportMode::copyOnly, false);
    ASSERT_TRUE(waitForSummary());
    // The clock stands still: the reset, the first result and the end.
    EXPECT_EQ(published.count(), 3);
    EXPECT_EQ(store.copyProgress()->current(), 12);
    EXPECT_EQ(store.copyFinished()->message, "Exported 12 files to \"Picks\" instantly");
}

TEST_F(ExportRun, AStoppedRunKeepsWhatWasCopiedAndHandsNothingOver)
{
    const QString folder = loadNumberedJpegs(10);
    // The user stops the run while the first copy is being made.
    std::atomic<bool> stopped = false;
    FileOps::ScopedFault stopOnFirstCopy([&](FileOps::Step step, const QString&) {
        // exchange returns the old value, so just the first Create cancels, even when several
        // threads get here together. The hook then returns 0, so that copy is not made to fail.
        if (step == FileOps::Step::Create && !stopped.exchange(true))
            store.copyTask->cancel();
        return 0;
    });
    store.performExport(selection(), ExportMode::copyThenLightroom, false);
    ASSERT_TRUE(waitForSummary());
    const ExportSummary summary = *store.copyFinished();
    EXPECT_EQ(summary.title, "Export Cancelled");
    const auto copied = tree(out);
    // Cancelling is a request: a copy under way can still finish, so the number is not fixed. It
    // has to lie between 1 and 9, and the message below is checked against the number found.
    EXPECT_GE(copied.size(), 1);
    EXPECT_LT(copied.size(), 10);
    // Comparing whole contents shows that the stop left no half-written file under a final name.
    for (auto it = copied.begin(); it != copied.end(); ++it)
        EXPECT_EQ(it.value(), get(folder + "/" + it.key())) << it.key().toStdString();
    EXPECT_EQ(summary.message, QString("%1 of 10 files copied to \"Picks\" instantly").arg(copied.size()));
    EXPECT_TRUE(editor->opened.isEmpty());
    // The handover asked for with copyThenLightroom is dropped along with the run, so nothing is
    // left waiting for a later one.
    EXPECT_FALSE(store.pendingLightroomAfterCopy);
    EXPECT_FALSE(store.isCopying());
}
