/*
 * Runs import pairs over real files in a temporary folder and compares the exact result, log and
 * progress each one reports. The card and destination files are put in place first, because
 * planning sorts them into files to copy, files already there and conflicts. The plan then goes to
 * CardImportManager::runPair, whose callback delivers the result. Failures are produced by fault
 * hooks in FileOps, which act on a chosen step and path while the hook object lives.
 */
#include "CardImportTestSupport.h"
#include "TestSupport.h"
#include "cardimport/CardImportManager.h"
#include "platform/FileOps.h"

#include <QTemporaryDir>
#include <functional>

namespace {

namespace FM = CardImportFileManager;
using Stage = CardImportProgress::Stage;
using cardtest::put;

class RunPair : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Summaries group digits by the default locale, so "1,500 of 1,500" would come out differently
    // under another one.
    cardtest::EnglishLocale english;
    QString card() const { return dir.path() + "/card"; }
    QString dest() const { return dir.path() + "/dest"; }

    // A failed plan is recorded and replaced by an empty one, so the test goes on without reading
    // a value that is not there.
    CardImportPlan planned()
    {
        auto p = FM::plan("Source A", card(), dest(), false);
        EXPECT_TRUE(p.ok());
        return p.ok() ? p.value() : CardImportPlan {};
    }

    // Runs the pair as the manager does (total and done set first) and waits for its result.
    CardImportPairResult run(const CardImportPlan& plan, CardImportProgress& progress,
                             std::shared_ptr<CardImportCancelFlag> flag = std::make_shared<CardImportCancelFlag>(),
                             std::shared_ptr<Clock> clock = nullptr)
    {
        progress.setTotal(int(plan.files.size()));
        // Files that need no copying count as done from the start. With 3 files, 1 skipped and 1
        // in conflict, done begins at 2 and the single copy brings it to 3.
        progress.setDone(int(plan.skipped.size() + plan.conflicts.size()));
        progress.setStage(Stage::waiting());
        // Empty until the callback runs, which is what the wait looks for. If nothing arrives
        // within 60 seconds the check fails and an empty result is returned.
        std::optional<CardImportPairResult> result;
        CardImportManager::runPair(plan, &progress, flag, [&](CardImportPairResult r) { result = r; }, clock);
        EXPECT_TRUE(vtest::waitUntil([&] { return result.has_value(); }, 60000));
        return result.value_or(CardImportPairResult {});
    }
};

TEST_F(RunPair, CopiesVerifiesAndLogsExactly)
{
    // One file of each kind: 0001 is only on the card and gets copied, 0002 is the same on both
    // sides and is skipped, 0003 has 5 bytes on the card and 1 at the destination and becomes a
    // conflict.
    put(card(), "DCIM/100CANON/IMG_0001.CR3", "one");
    put(card(), "DCIM/100CANON/IMG_0002.CR3", "two");
    put(card(), "DCIM/100CANON/IMG_0003.CR3", "three");
    put(dest(), "DCIM/100CANON/IMG_0002.CR3", "two");
    put(dest(), "DCIM/100CANON/IMG_0003.CR3", "3");
    CardImportPlan plan = planned();
    // Notes are added by hand, though no file here was renamed: they go into the log as they
    // stand, and the two of them account for the "2 renamed" in the summary.
    plan.notes << "  NAME CLASH with Source A: X.JPG renamed to X_1.JPG." << "  renamed to Y_1.JPG";
    CardImportProgress progress;
    const auto r = run(plan, progress);
    // The clashing file is not imported: the pair does not pass and says which file it left out.
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.label, "Source A");
    EXPECT_FALSE(r.id.isNull());
    // The 2 verified files are the copied 0001 and the matching 0002; the conflict stays in the
    // total of 3 but is not verified.
    EXPECT_EQ(r.summary, "2 of 3 files verified — 2 renamed to avoid a name clash (see log) — 1 same-name file at the "
                         "destination differs in size, not imported: DCIM/100CANON/IMG_0003.CR3");
    // The VERIFIED line speaks of names only, so it covers all 3: the conflict's name is present
    // too, with other contents. The line on contents covers just the 1 copied file.
    EXPECT_EQ(r.log, (QStringList {
                         "Source A: " + card(),
                         "  → " + dest(),
                         "  3 files on source: 1 to copy, 1 already present (same name and size), 1 same name but "
                         "different size (not copied)."
                         ,
                         "  NOT COPIED — same name, different size already at destination: DCIM/100CANON/IMG_0003.CR3",
                         "  NAME CLASH with Source A: X.JPG renamed to X_1.JPG.",
                         "  renamed to Y_1.JPG",
                         "  VERIFIED: all 3 filenames present at destination.",
                         "  Contents read back from the destination match the source for all 1 copied files.",
                         "  NOT IMPORTED: 1 file(s):",
                         "    DCIM/100CANON/IMG_0003.CR3",
                     }));
    EXPECT_EQ(progress.stage(), Stage::failed("1 not imported"));
    EXPECT_EQ(progress.done(), 3);
    EXPECT_FALSE(progress.currentFile());
    EXPECT_EQ(cardtest::get(dest() + "/DCIM/100CANON/IMG_0001.CR3"), "one");
    EXPECT_EQ(cardtest::get(dest() + "/DCIM/100CANON/IMG_0003.CR3"), "3") << "a conflict is never copied";
}

// What a pair says when files it covers are not at the destination as they are on the card.
TEST_F(RunPair, FilesLeftOutAreNamedAndNeverCountedVerified)
{
    // Each case fills an empty card and destination. Its summary also gives the expected verdict:
    // the pair passes unless the text contains "not imported".
    struct Case {
        const char* what;
        std::function<void(const QString& card, const QString& dest)> make;
        bool compareSkipped; // plans made for card import compare; backups' trust name, size and date
        QString summary;
    };
    const QList<Case> cases {
        { "a same-size file with other bytes",
          [](const QString& c, const QString& d) {
              // Both contents are 10 bytes long, so only a comparison of the bytes can tell them
              // apart.
              put(c, "IMG_1.CR3", "good bytes");
              put(d, "IMG_1.CR3", "flipped!!!");
              put(c, "IMG_2.CR3", "two");
          },
          true, "1 of 2 files verified — 1 same-name file at the destination differs, not imported: IMG_1.CR3" },
        { "several clashes, one of other size",
          [](const QString& c, const QString& d) {
              // Files 1 to 3 hold 4 bytes on each side and differ in content; file 4 has 10 bytes
              // at the destination. Both kinds go into one count, and the summary names the first
              // three files, then ends with an ellipsis.
              for (int i = 1; i <= 4; ++i) {
                  put(c, QString("IMG_%1.CR3").arg(i), "card");
                  put(d, QString("IMG_%1.CR3").arg(i), i == 4 ? "other size" : "dest");
              }
          },
          true, "0 of 4 files verified — 4 same-name files at the destination differ, not imported: IMG_1.CR3, IMG_2.CR3, IMG_3.CR3, …" },
        { "an identical file already there",
          [](const QString& c, const QString& d) {
              put(c, "IMG_1.CR3", "same");
              put(d, "IMG_1.CR3", "same");
          },
          true, "1 of 1 files verified" },
        { "a file trusted by name and size is not read back",
          [](const QString& c, const QString& d) {
              // Its date is the card's, as a copy keeps it.
              const QDateTime shot = QDateTime::fromString("2024-05-01T10:00:00.250Z", Qt::ISODateWithMs);
              put(c, "IMG_1.CR3", "same", shot);
              put(d, "IMG_1.CR3", "same", shot);
              // This file is copied and read back, which makes the 1 verified. IMG_1 matched
              // without being read, so it is counted apart, yet the pair still passes.
              put(c, "IMG_2.CR3", "new");
          },
          false, "1 of 2 files verified — 1 already there by name, size and date (not read again)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leftovers of the case before would otherwise be planned along with this one.
        QDir(card()).removeRecursively();
        QDir(dest()).removeRecursively();
        c.make(card(), dest());
        auto p = FM::plan("Source A", card(), dest(), false,
                          c.compareSkipped ? FM::SameSizeRule::compareContents : FM::SameSizeRule::trustNameAndSize);
        ASSERT_TRUE(p.ok());
        CardImportProgress progress;
        const auto r = run(p.value(), progress);
        EXPECT_EQ(r.summary, c.summary);
        EXPECT_EQ(r.passed, !r.summary.contains("not imported"));
    }
    // The destination's own file is never replaced by a clash.
    EXPECT_EQ(cardtest::get(dest() + "/IMG_1.CR3"), "same");
}

TEST_F(RunPair, LargeCountsAreGroupedOnScreenAndPlainInTheLog)
{
    // The plan is built by hand, with every file listed as already present. Only empty destination
    // files are made; the card folder does not exist, and the pair still passes because nothing
    // has to be copied from it.
    CardImportPlan plan;
    plan.label = "Source A";
    plan.source = card();
    plan.target = dest();
    QDir().mkpath(dest());
    for (int i = 0; i < 1500; ++i) {
        // Pads the number to four digits: 7 gives IMG_0007.CR3, the file removed further down.
        const QString name = QString("IMG_%1.CR3").arg(i, 4, 10, QChar('0'));
        QFile(dest() + "/" + name).open(QIODevice::WriteOnly);
        plan.files << CardFile { name, card() + "/" + name, 0, std::nullopt };
    }
    plan.skipped = plan.files;
    CardImportProgress progress;
    auto flag = std::make_shared<CardImportCancelFlag>();
    flag->cancel(); // nothing to copy: a stop request does not matter
    const auto r = run(plan, progress, flag);
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.summary, "1,500 of 1,500 files verified");
    // Within this one line the total is plain and the already-present count is grouped; the
    // comparison is exact, so both forms matter.
    EXPECT_EQ(r.log[2], "  1500 files on source: 0 to copy, 1,500 already present (same name and size).");
    EXPECT_EQ(r.log.last(), "  VERIFIED: all 1500 filenames present at destination.");

    // One missing.
    QFile::remove(dest() + "/IMG_0007.CR3");
    CardImportProgress again;
    // The same plan still lists the removed file as present, so the loss is found by looking at
    // the destination during the run: 1,500 - 1 leaves 1,499 verified.
    const auto missing = run(plan, again);
    EXPECT_FALSE(missing.passed);
    EXPECT_EQ(missing.summary, "1 file is missing at the destination (1,499 of 1,500 verified).");
    EXPECT_EQ(again.stage(), Stage::failed("1 missing"));
    EXPECT_EQ(missing.log.mid(missing.log.size() - 2),
              (QStringList { "  FAILED verification: 1 file(s) missing at destination:", "    IMG_0007.CR3" }));
}

TEST_F(RunPair, AStopBeforeTheFirstFile)
{
    put(card(), "a.CR3", "a");
    put(card(), "b.CR3", "b");
    put(dest(), "b.CR3", "b");
    const CardImportPlan plan = planned();
    auto flag = std::make_shared<CardImportCancelFlag>();
    // Raised before the run starts, and unlike a plan with nothing to copy, this one still needs
    // a.CR3, so the pair stops. The "1 of 2" at the destination is b.CR3, which was there before;
    // the log's "0 files copied" counts this run alone.
    flag->cancel();
    CardImportProgress progress;
    const auto r = run(plan, progress, flag);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.summary, "Stopped — 1 of 2 files at destination.");
    EXPECT_EQ(r.log.mid(r.log.size() - 2),
              (QStringList { "  FAILED: Stopped before finishing.", "  Partial copy left in place: 0 files copied this run." }));
    EXPECT_EQ(progress.stage(), Stage::stopped());
    EXPECT_FALSE(progress.currentFile());
}

TEST_F(RunPair, AByteChangedBetweenWriteAndVerifyFailsThePair)
{
    put(card(), "a.CR3", "aaaaaaaa");
    put(card(), "b.CR3", "bbbbbbbb");
    const CardImportPlan plan = planned();
    // Matches the finished name, so the damage is done when the copy is read back. Byte 3 changes
    // and "bbbbbbbb" becomes "bbb!bbbb": the size stays 8, and only the contents give it away.
    FileOps::ScopedFault flip(cardtest::flipOnRead(dest() + "/b.CR3", 3));
    CardImportProgress progress;
    const auto r = run(plan, progress);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.summary, "1 file differs at the destination (1 of 2 verified).");
    EXPECT_EQ(progress.stage(), Stage::failed("1 differ"));
    EXPECT_EQ(r.log.mid(r.log.size() - 2),
              (QStringList { "  FAILED verification: 1 file(s) differ at destination from the source (read back from disk):",
                             "    b.CR3" }));
}

TEST_F(RunPair, ACopyErrorStopsThePairAndRaisesTheRunsFlag)
{
    put(card(), "a.CR3", "a");
    put(card(), "b.CR3", "b");
    put(card(), "c.CR3", "c");
    const CardImportPlan plan = planned();
    // A hook's return value is the error its step fails with, and 0 lets the step go on. Data is
    // first written under a hidden partial name, which is what the hook has to match. By then
    // a.CR3 is copied, and c.CR3 is never reached.
    FileOps::ScopedFault full([](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::Transfer && path.endsWith(".b.CR3.vantelle-partial") ? ENOSPC : 0;
    });
    auto flag = std::make_shared<CardImportCancelFlag>();
    CardImportProgress progress;
    const auto r = run(plan, progress, flag);
    const QString reason = "Couldn't copy b.CR3: " + FileOps::errnoText(ENOSPC);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.summary, reason);
    EXPECT_EQ(progress.stage(), Stage::failed(reason));
    EXPECT_TRUE(flag->isCancelled()) << "a pair running beside it stops too";
    EXPECT_EQ(r.log.mid(r.log.size() - 2),
              (QStringList { "  FAILED: " + reason, "  Partial copy left in place: 1 files copied this run." }));
    // The listing includes hidden files, so a partial file left behind would show up here.
    EXPECT_EQ(cardtest::allFiles(dest()), QStringList { "a.CR3" }) << "copied files stay; the failed one leaves nothing";
}

TEST_F(RunPair, APulledCardEndsOnlyItsOwnPair)
{
    put(card(), "a.CR3", "a");
    put(card(), "b.CR3", "b");
    const CardImportPlan plan = planned();
    const QString root = card();
    FileOps::ScopedFault pull([root](FileOps::Step step, const QString& path) {
        if (step == FileOps::Step::Transfer && path.endsWith(".b.CR3.vantelle-partial")) {
            // The folder has to go before the error is returned: when the error is handled the
            // source is already missing, and the pair reports a disconnected drive instead of a
            // failed copy.
            QDir(root).removeRecursively();
            return EIO;
        }
        return 0;
    });
    auto flag = std::make_shared<CardImportCancelFlag>();
    CardImportProgress progress;
    const auto r = run(plan, progress, flag);
    EXPECT_EQ(r.summary, "The source drive was disconnected while copying b.CR3.");
    // Unlike the full destination above, a lost card leaves the shared flag down, so a pair
    // reading another card can carry on.
    EXPECT_FALSE(flag->isCancelled());
    EXPECT_EQ(cardtest::allFiles(dest()), QStringList { "a.CR3" });
}

TEST_F(RunPair, ProgressIsPublishedAtMostTenTimesASecond)
{
    for (int i = 0; i < 40; ++i)
        put(card(), QString("IMG_%1.CR3").arg(i, 2, 10, QChar('0')), "x");
    const CardImportPlan plan = planned();
    // The test never moves this clock forward, so all 40 copies fall at the same instant and
    // updates after the first are held back.
    auto clock = std::make_shared<ManualClock>();
    CardImportProgress progress;
    int updates = 0;
    QStringList currents;
    // Connected before run(), so the setDone call made there is counted too; the check below
    // subtracts it.
    QObject::connect(&progress, &CardImportProgress::doneChanged, [&] { ++updates; });
    // The signal also fires when the name is cleared at the end, so only set names are collected.
    QObject::connect(&progress, &CardImportProgress::currentFileChanged, [&] {
        if (progress.currentFile())
            currents << *progress.currentFile();
    });
    const auto r = run(plan, progress, std::make_shared<CardImportCancelFlag>(), clock);
    EXPECT_TRUE(r.passed);
    // The caller's own setDone, the first copied file, and the exact count at the end.
    EXPECT_EQ(updates - 1, 2);
    EXPECT_EQ(currents, QStringList { "IMG_00.CR3" });
    // The last count is published regardless of the time limit; otherwise done would stay at the
    // first file.
    EXPECT_EQ(progress.done(), 40);
}

} // namespace
