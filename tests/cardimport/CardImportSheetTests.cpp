// The card-import sheet and its screen over a real manager: setup, the notice's answers, the
// copy, the summary and success, and what the sheet does after it.
#include "CardImportSheetSupport.h"
#include "cardimport/CardImportSheetState.h"
#include "cardimport/ui/CardImportWidgets.h"
#include "platform/FileOps.h"
#include "platform/FolderCheck.h"
#include "platform/ThreadPools.h"
#include "ui/kit/TransferPanel.h"
#include "ui/kit/TransferProgressRow.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Phase = CardImportManager::Phase;
using Button = CardImportScreenView::Button;
using cardtest::put;
using cardtest::settle;

// Google Test builds a new fixture object for each test, so the harness gives each one its own
// temp folder, defaults, fake picker and project store. The tests set up a real manager through
// the sheet or directly, call flush() so that the screen catches up, and then look its parts up by
// name. Work done on a pool is waited for with waitUntil or settle before its result is checked.
class CardImportSheet : public ::testing::Test, public cardtest::SheetHarness {
protected:
    // The name prompt is a static of ProjectStore and outlives the fixture. A test may install a
    // lambda that captures its own locals by reference, so it has to be cleared before the next
    // test could call it.
    void TearDown() override { ProjectStore::setNamePrompt({}); }

    QString text(CardImportView& view, const QString& name)
    {
        QWidget* w = view.screen()->part(name);
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->text();
        if (auto* title = qobject_cast<CardImportWidgets::SymbolTitle*>(w))
            return title->text();
        return w ? QString("<%1>").arg(w->metaObject()->className()) : QString("<none>");
    }
    // A small card: two photos in DCIM/100CANON.
    QString card(const QString& name, const QByteArray& salt = "")
    {
        // The salt goes onto the end of both files' contents. Cards with different salts hold the
        // same names with different bytes, while cards with equal salts are identical. Without a
        // salt the files are 7 and 8 bytes, sizes that some tests count on.
        put(path(name), "DCIM/100CANON/IMG_0001.CR3", "raw one" + salt);
        put(path(name), "DCIM/100CANON/IMG_0002.JPG", "jpeg two" + salt);
        // The DCIM folder is returned, not the card's root, so tests that need the root use
        // path(name) or chop the ending off.
        return path(name + "/DCIM");
    }
};

TEST_F(CardImportSheet, SetupFooterNamesTheReasonOnlyOnceSourceAAndADestinationAreSet)
{
    auto view = show();
    CardImportScreenView& screen = *view->screen();
    CardImportManager& m = view->manager();
    // With nothing chosen yet, the footer still explains the copy mode; the missing source is
    // named in the button's tooltip alone.
    EXPECT_EQ(screen.footerTextShown(), "Files are copied straight into one folder. Files already there are skipped.");
    FilterToggleButton* start = screen.button(Button::startImport);
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->isActive());
    EXPECT_EQ(start->toolTip(), "Choose Source A.");

    // Two cards, per-card subfolders, both still named "Card A".
    const QString a = card("A"), b = card("B", "b");
    // The click merely queues a callback in the fake picker, and answer() runs the oldest one.
    // Each click has to be paired with its answer in the same order.
    QTest::mouseClick(screen.part("sourceABrowse"), Qt::LeftButton);
    picker->answer(a);
    QTest::mouseClick(screen.part("destinationBrowse"), Qt::LeftButton);
    picker->answer(path("Shoot"));
    m.setSourceB(b);
    m.setSingleFolder(false);
    // The sources and the mode were changed on the manager, so the screen has to catch up before
    // its parts are looked up. The start button is fetched again for the same reason.
    screen.flush();
    start = screen.button(Button::startImport);
    auto* nameB = qobject_cast<QLineEdit*>(screen.part("sourceBName"));
    ASSERT_TRUE(nameB);
    nameB->setFocus();
    nameB->selectAll();
    // The field's text is selected, so typing replaces it. The result equals Source A's default
    // name, "Card A", and the clash becomes the reason shown in both the footer and the tooltip.
    QTest::keyClicks(nameB, "Card A");
    EXPECT_EQ(m.nameB(), "Card A");
    EXPECT_EQ(screen.footerTextShown(), "Source A and Source B need different subfolder names.");
    EXPECT_EQ(start->toolTip(), "Source A and Source B need different subfolder names.");
    EXPECT_FALSE(start->isActive());
    // Clicking the inactive button must do nothing, so the phase stays at setup.
    start->click();
    EXPECT_EQ(m.phase(), Phase::setup);

    // Each keystroke reaches the manager; the field stays the one being typed in.
    QTest::keyClicks(nameB, "  ");
    // The field holds "Card A" and two spaces. Three backspaces remove both spaces and the "A",
    // leaving "Card ", and typing "B " then gives "Card B ".
    QTest::keyClick(nameB, Qt::Key_Backspace);
    QTest::keyClick(nameB, Qt::Key_Backspace);
    QTest::keyClick(nameB, Qt::Key_Backspace);
    QTest::keyClicks(nameB, "B ");
    QCoreApplication::processEvents();
    // The same pointer proves that the field was not replaced while typing, which would have lost
    // the focus and the cursor.
    EXPECT_EQ(screen.part("sourceBName"), nameB);
    // The manager keeps the trailing space as typed, while the footer below shows the trimmed name
    // "Card B". Trimming on each keystroke would make it impossible to type a space between two
    // words.
    EXPECT_EQ(m.nameB(), "Card B ");
    EXPECT_EQ(screen.footerTextShown(),
              "Each card is copied into its own subfolder (\"Card A\" / \"Card B\"), so matching filenames never collide.");
    EXPECT_TRUE(start->isActive());
    EXPECT_EQ(start->toolTip(), "");
}

TEST_F(CardImportSheet, SubfolderRowsHintsAndClear)
{
    auto view = show();
    CardImportScreenView& screen = *view->screen();
    CardImportManager& m = view->manager();
    m.setSingleFolder(false);
    m.setSourceA(card("A"));
    screen.flush();
    // With a single source in subfolder mode, the hint stands where Source B's name row will be.
    // Source B has no Clear button yet because there is nothing to clear.
    EXPECT_TRUE(screen.part("subfolderHint"));
    EXPECT_FALSE(screen.part("sourceBSubfolder"));
    EXPECT_FALSE(screen.part("sourceBClear"));

    m.setSourceB(card("B", "b"));
    screen.flush();
    EXPECT_FALSE(screen.part("subfolderHint"));
    EXPECT_TRUE(screen.part("sourceBSubfolder"));

    // Clearing A leaves B as it was.
    QTest::mouseClick(screen.part("sourceAClear"), Qt::LeftButton);
    EXPECT_FALSE(m.sourceA());
    EXPECT_EQ(m.sourceB(), path("B/DCIM"));

    // Subfolder names mean nothing when all goes into one folder, so the row goes although Source
    // B is still set.
    m.setSingleFolder(true);
    screen.flush();
    EXPECT_FALSE(screen.part("sourceBSubfolder"));
}

TEST_F(CardImportSheet, ThePickerDoesNotBlockAndItsAnswerCountsAfterStart)
{
    const QString a = card("A");
    auto view = show(path("Shoot"));
    CardImportScreenView& screen = *view->screen();
    CardImportManager& m = view->manager();
    m.setSourceA(a);
    screen.flush();
    QTest::mouseClick(screen.part("sourceBBrowse"), Qt::LeftButton);
    // The request stays unanswered on purpose while the import starts with Source A alone.
    ASSERT_EQ(picker->pending.size(), 1);

    screen.button(Button::startImport)->click();
    // No events run between the click and this check, so start has to leave setup at once and not
    // when the first pool step answers.
    ASSERT_EQ(m.phase(), Phase::preparing);
    screen.flush();
    // From preparing on, setup is closed; Stop Import can end the preparation.
    for (const char* name : { "sourceAButtons", "sourceBButtons", "destinationButtons", "modeButtons" })
        EXPECT_FALSE(screen.part(name)->isEnabled()) << name;
    ASSERT_TRUE(screen.button(Button::stopImport));
    EXPECT_TRUE(screen.button(Button::stopImport)->isEnabled());
    EXPECT_TRUE(screen.part("preparingText"));

    const QString late = card("Late", "late");
    // The answer arrives after setup has closed. It is still recorded as Source B, and the import
    // already under way must reach success regardless.
    picker->answer(late);
    EXPECT_EQ(m.sourceB(), late);
    ASSERT_TRUE(settle(*view, Phase::succeeded));
}

// A card may stop answering while the preparation lists it (its steps held here by holding
// every worker of their pool): Stop Import ends the preparation at that step too, and the held
// steps' answers, once they come, copy nothing.
TEST_F(CardImportSheet, StopImportEndsThePreparationAtAHeldStep)
{
    for (const bool single : { true, false }) {
        SCOPED_TRACE(single ? "one folder" : "subfolders");
        // Each layout gets its own destination, so files from one round cannot affect the checks
        // of the other.
        const QString dest = path(single ? "Shoot1" : "Shoot2");
        auto view = show(dest);
        CardImportScreenView& screen = *view->screen();
        CardImportManager& m = view->manager();
        m.setSingleFolder(single);
        m.setSourceA(card("A"));
        screen.flush();

        QThreadPool* pool = ThreadPools::userInitiated();
        QSemaphore release;
        std::atomic<int> held = 0;
        // One blocking task per worker fills the pool. The tasks use locals of this loop by
        // reference, so they must all have finished before the round ends; the release and the
        // waitForDone calls below see to that.
        const int workers = pool->maxThreadCount();
        for (int i = 0; i < workers; ++i)
            pool->start([&] {
                ++held;
                release.acquire();
            });
        // Start is clicked once all workers are known to be held. Otherwise a preparation step
        // could slip onto a free worker and finish before the stop.
        ASSERT_TRUE(vtest::waitUntil([&] { return held == workers; }));

        screen.button(Button::startImport)->click();
        ASSERT_EQ(m.phase(), Phase::preparing);
        screen.flush();
        ASSERT_TRUE(screen.button(Button::stopImport));
        ASSERT_TRUE(screen.button(Button::stopImport)->isEnabled());
        screen.button(Button::stopImport)->click();
        // The workers are still held here, so the return to setup cannot have waited for a step to
        // finish.
        EXPECT_EQ(m.phase(), Phase::setup);

        release.release(workers);
        // Every step's answer delivered: none is left on the pool or on its way to the window.
        for (int round = 0; round < 4; ++round) {
            // A step's answer is delivered through the event loop and could queue another step on
            // the pool. Draining the pool and then the events, several times over, gives such a
            // chain the chance to show itself.
            pool->waitForDone();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(m.phase(), Phase::setup);
        // Both possible places are checked, the one-folder layout and the subfolder named after
        // the card, so neither mode can leave a file unnoticed.
        EXPECT_FALSE(FileOps::exists(dest + "/IMG_0001.CR3"));
        EXPECT_FALSE(FileOps::exists(dest + "/Card A/IMG_0001.CR3"));
    }
}

TEST_F(CardImportSheet, FreeSpaceOfTheDestinationIsShownWhenKnown)
{
    auto view = show(path("Shoot"));
    auto* box = qobject_cast<TransferFolderBox*>(view->screen()->part("destinationBox"));
    ASSERT_TRUE(box);
    // The harness reports 1'234'000'000 bytes, which reads as 1.2 GB in decimal units. The query
    // may run on a pool, so the text is waited for.
    ASSERT_TRUE(vtest::waitUntil([&] { return box->lines().contains("1.2 GB free"); }, 60000));

    // Another destination: its own free space replaces the first one's.
    {
        // The sheet's query may read this table from a pool thread, hence the lock. The entries
        // have to be in place before the destination changes, since that change starts the query.
        std::lock_guard lock(freeBytesAt->mutex);
        freeBytesAt->at.insert(path("Elsewhere"), 5'600'000'000);
        // An entry without a value differs from no entry: the harness finds the folder in the
        // table and answers "unknown", where a folder not listed falls back to the 1.2 GB.
        freeBytesAt->at.insert(path("Unknown"), std::nullopt);
    }
    view->manager().setDestination(path("Elsewhere"));
    view->screen()->flush();
    box = qobject_cast<TransferFolderBox*>(view->screen()->part("destinationBox"));
    ASSERT_TRUE(vtest::waitUntil([&] { return box->lines().contains("5.6 GB free"); }, 60000))
        << box->lines().join("|").toStdString();
    EXPECT_FALSE(box->lines().join("|").contains("1.2 GB"));

    // One whose free space is not known: the last one's goes at once.
    view->manager().setDestination(path("Unknown"));
    view->screen()->flush();
    box = qobject_cast<TransferFolderBox*>(view->screen()->part("destinationBox"));
    // There is no wait here on purpose. The old figure has to be gone as soon as the screen is
    // flushed, not once the new query answers.
    EXPECT_FALSE(box->lines().join("|").contains("free")) << box->lines().join("|").toStdString();
}

TEST_F(CardImportSheet, ClashNoticeAnswersWithKeysAndTheCopyRuns)
{
    // One folder for both cards; IMG_0001.CR3 differs between them.
    const QString a = card("A"), b = card("B", "b");
    // Overwriting Source B's salted file leaves one pair of each kind: IMG_0001.CR3 is "raw one"
    // against "raw oneb", a clash, and IMG_0002.JPG has the same bytes on both cards.
    put(path("B"), "DCIM/100CANON/IMG_0002.JPG", "jpeg two"); // identical on both cards
    cards = {};
    auto view = show(path("Shoot"));
    CardImportManager& m = view->manager();
    m.setSourceA(a);
    m.setSourceB(b);
    m.setSingleFolder(true);
    m.start();
    ASSERT_TRUE(vtest::waitUntil([&] { return m.preCopyNotice().has_value(); }));
    // The phase is still preparing while the notice waits for an answer, so this returns at once
    // and serves to bring the screen up to date.
    settle(*view, Phase::preparing);
    CardImportScreenView& screen = *view->screen();
    EXPECT_EQ(cardtest::buttonTitles(screen.part("footer")), QStringList({ "Cancel", "Overwrite", "Keep Both" }));
    // The first 45 characters are exactly the expected sentence start; what follows it is left
    // unchecked.
    EXPECT_EQ(text(*view, "clashText").left(45), "1 file has the same name as a different photo");
    EXPECT_EQ(text(*view, "identicalText"), "1 file is identical on both cards (e.g. a backup slot) and will be copied once.");
    EXPECT_FALSE(screen.part("sourceAButtons")->isEnabled());

    // Escape abandons the notice.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // Here Escape ends just the notice and the sheet stays open, whereas Escape in setup closes
    // the sheet.
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(m.phase(), Phase::setup);
    EXPECT_FALSE(m.preCopyNotice());

    // Return keeps both.
    m.start();
    // The sources and the destination survived the Escape, so starting again runs into the same
    // clash and raises the notice anew.
    ASSERT_TRUE(vtest::waitUntil([&] { return m.preCopyNotice().has_value(); }));
    settle(*view, Phase::preparing);
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(settle(*view, Phase::succeeded)) << m.errorMessage().value_or("").toStdString();
    // Either layout is accepted, with the card's subfolder kept or flattened; the point is that
    // the copy ran.
    EXPECT_TRUE(QFileInfo::exists(path("Shoot/100CANON/IMG_0001.CR3")) || QFileInfo::exists(path("Shoot/IMG_0001.CR3")));
    EXPECT_TRUE(screen.showsSuccessScreen());
}

// A card holding a name that is not UTF-8: its panel counts every file, and the notice is
// headed by what it says and names the file that won't be copied.
TEST_F(CardImportSheet, ANameThatIsNotUtf8IsCountedAndNamedInTheNotice)
{
    const QString a = card("A");
    // The byte 0xFF never occurs in valid UTF-8, so the name is put together as raw bytes and
    // created with open(), as a QString could not carry it unchanged. The hex escape ends at the
    // dot, which is not a hex digit.
    const QByteArray odd = QFile::encodeName(path("A/DCIM/100CANON/")) + QByteArray("IMG_\xFF.JPG");
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // A file system that refuses such a name ends the test here.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "odd", 3), 3);
    ::close(fd);
    auto view = show(path("Shoot"));
    CardImportManager& m = view->manager();
    m.setSourceA(a);
    ASSERT_TRUE(vtest::waitUntil([&] { return m.infoA() && m.infoA()->startsWith("3 files"); }));
    view->screen()->flush();
    // The sizes add up as 7 + 8 + 3 = 18 bytes. The oddly named file is part of both the count and
    // the size, although it will not be copied.
    EXPECT_EQ(m.infoA(), "3 files · 18 bytes\n1 with an unsupported name (not copied)");

    m.start();
    ASSERT_TRUE(vtest::waitUntil([&] { return m.preCopyNotice().has_value(); }));
    settle(*view, Phase::preparing);
    EXPECT_EQ(text(*view, "noticeHeading"), "Some files can't be imported");
    EXPECT_FALSE(view->screen()->part("alreadyPresentText"));
    EXPECT_EQ(text(*view, "unsupportedText").left(37), "1 name on the card is not valid UTF-8");
    // The invalid byte is written out as a visible escape, and the path is relative to the chosen
    // DCIM folder.
    EXPECT_EQ(text(*view, "unsupportedExamples"), "\u2022 100CANON/IMG_\\xFF.JPG");
    // No names clash, so there is nothing to overwrite or keep twice and a plain Continue takes
    // the place of those two answers.
    EXPECT_EQ(cardtest::buttonTitles(view->screen()->part("footer")), QStringList({ "Cancel", "Continue" }));
}

// One card holding a photo in two of its folders: the notice says the copies are inside that
// card, not that they are on both cards, and the photo is copied once.
TEST_F(CardImportSheet, CopiesInsideOneCardAreToldAsSuch)
{
    const QString a = card("A");
    // The contents match what card() writes without a salt, so the card now holds three files but
    // two different photos.
    put(path("A"), "DCIM/101CANON/IMG_0002.JPG", "jpeg two"); // the same photo in another folder
    auto view = show(path("Shoot"));
    CardImportManager& m = view->manager();
    m.setSourceA(a);
    m.setSingleFolder(true);
    m.start();
    ASSERT_TRUE(vtest::waitUntil([&] { return m.preCopyNotice().has_value(); }));
    settle(*view, Phase::preparing);
    // Duplicates across the cards and duplicates inside one card are counted separately; this one
    // belongs to the second kind, listed under its source's name.
    EXPECT_EQ(m.preCopyNotice()->identicalDuplicates, 0);
    EXPECT_EQ(m.preCopyNotice()->identicalWithin,
              (QList<CardImportPreCopyNotice::Within> { CardImportPreCopyNotice::Within { "Source A", 1 } }));
    EXPECT_EQ(text(*view, "identicalWithinText"),
              "1 file in Source A is identical to a file in another of its folders and will be copied once.");
    EXPECT_FALSE(view->screen()->part("identicalText")) << text(*view, "identicalText").toStdString();

    ASSERT_TRUE(view->screen()->button(Button::continueImport));
    view->screen()->button(Button::continueImport)->click();
    ASSERT_TRUE(settle(*view, Phase::succeeded)) << m.errorMessage().value_or("").toStdString();
    // Three files on the card become exactly two at the destination. entryList sorts by name by
    // default, so the order is fixed.
    EXPECT_EQ(QDir(path("Shoot")).entryList(QDir::Files), (QStringList { "IMG_0001.CR3", "IMG_0002.JPG" }));
}

// A remembered card whose drive does not answer: its box names the folder as it will once the
// drive answers, with its place and the wait (naming the card's label) under it, every word of
// it shown at the sheet's width; then the box fills in with the same name.
TEST_F(CardImportSheet, ARememberedCardWaitedForIsNamedAsOnceItAnswersAndItsWaitShowsWhole)
{
    // Removing "/DCIM" leaves the card's root folder, whose own name is "card". The volume label
    // faked below is different, so the test can tell which of the two names is shown where.
    const QString folder = card("card").chopped(QString("/DCIM").size());
    // This has to be stored before the sheet is built, since the manager takes the remembered
    // source from these defaults.
    defaults.set("cardImport.lastSourceA", folder);
    FolderCheck::setForTesting({ {}, {}, [](const QString&) { return std::optional<QString>("EOS_DIGITAL"); } });
    auto gate = std::make_shared<QSemaphore>();
    // A failed ASSERT returns from the test early, and without this guard the folder check would
    // then block its thread for good. The gate is shared because that check may outlive the test's
    // locals.
    const auto answerAtLast = qScopeGuard([gate] { gate->release(); }); // never left holding a pool thread
    CardImportView::Environment env = environment();
    // A short limit brings up the overdue wording quickly.
    env.manager.notRespondingMs = 300;
    // Just the remembered card hangs; other folders, such as the destination, are answered
    // straight away.
    env.manager.isFolder = [gate, folder](const QString& path) {
        if (path == folder)
            gate->acquire();
        return QFileInfo(path).isDir();
    };
    // The sheet is built here and not through show(), because the environment had to be altered
    // first.
    auto view = std::make_unique<CardImportView>(*projects, path("Shoot"), std::function<void()> {}, env);
    view->show();
    CardImportManager& m = view->manager();
    const QString overdue = "“EOS_DIGITAL” is not responding. Still waiting…";
    ASSERT_TRUE(vtest::waitUntil([&] { return m.waitingA() == overdue; })) << m.waitingA().value_or("(none)").toStdString();
    view->screen()->flush();
    QCoreApplication::processEvents();
    auto* box = qobject_cast<TransferFolderBox*>(view->screen()->part("sourceABox"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->lines(), (QStringList { "card", folder, overdue }));
    EXPECT_TRUE(box->isDashed()) << "a folder still waited for is not chosen yet";
    // At the sheet's own width the wait wraps rather than losing its end.
    const QList<QStringList> rows = box->rowsAt(box->width());
    // The three rows are the name, the place and the wait. Joining the wrapped pieces of the wait
    // with spaces must give back the full sentence, which shows that no word was cut.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].join(' '), overdue);
    EXPECT_GE(box->height(), box->heightForWidth(box->width()));
    EXPECT_TRUE(view->screen()->part("sourceAStopWaiting"));

    gate->release();
    ASSERT_TRUE(vtest::waitUntil([&] { return m.sourceA() == folder; }));
    ASSERT_TRUE(vtest::waitUntil([&] { return m.infoA() && m.infoA()->startsWith("2 files"); }));
    view->screen()->flush();
    box = qobject_cast<TransferFolderBox*>(view->screen()->part("sourceABox"));
    ASSERT_TRUE(box);
    // The first two lines are the same as during the wait; just the third changes, from the wait
    // to the card's contents.
    EXPECT_EQ(box->lines().mid(0, 2), (QStringList { "card", folder }));
    EXPECT_FALSE(box->isDashed());
    FolderCheck::setForTesting({});
}

TEST_F(CardImportSheet, ProgressRowsNameTheirTargets)
{
    auto view = show(path("Shoot"));
    CardImportManager& m = view->manager();
    m.setSourceA(card("A"));
    m.setSourceB(card("B", "b"));
    // The phase is set by hand and no copy runs, so the rows hold still while they are checked.
    m.setPhase(Phase::running);
    m.setStrategyNote(QString("Both sources are on the same device, so they are copied one after the other."));
    view->screen()->flush();
    auto rows = view->screen()->progressRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->label(), "Source A \u2192 Shoot");
    EXPECT_EQ(rows[1]->label(), "Source B \u2192 Shoot");
    EXPECT_TRUE(view->screen()->button(Button::stopImport)->isEnabled());
    EXPECT_TRUE(view->screen()->part("strategyNote"));

    // A source failing while the other still copies: its row grows and the sheet is fitted again.
    QSignalSpy refits(view->screen(), &CardImportScreenView::contentChanged);
    // The height is taken before the failure is set, to compare with after the refit. The signal
    // spy likewise has to exist before the change, or it could miss the signal.
    const int before = view->height();
    m.progressA()->setStage(CardImportProgress::Stage::failed("Couldn't copy IMG_0001.CR3: Input/output error, the card "
                                                              "may have been removed"));
    ASSERT_TRUE(vtest::waitUntil([&] { return refits.count() > 0; }));
    EXPECT_GE(view->height(), before);
    m.progressA()->reset();

    m.setSingleFolder(false);
    m.setNameA("2024-05-A");
    // The spaces around the name are kept out of the row's label below.
    m.setNameB(" 2024-05-B ");
    view->screen()->flush();
    rows = view->screen()->progressRows();
    EXPECT_EQ(rows[0]->label(), "Source A \u2192 2024-05-A");
    EXPECT_EQ(rows[1]->label(), "Source B \u2192 2024-05-B");

    // One source: one row.
    m.setSourceB(std::nullopt);
    view->screen()->flush();
    EXPECT_EQ(view->screen()->progressRows().size(), 1);

    // The stop request reaches the run's flag.
    const auto flag = m.cancelFlag();
    view->screen()->button(Button::stopImport)->click();
    EXPECT_TRUE(flag->isCancelled());
    // The sheet does not close while copying.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // Closing is refused for a direct reject() as well as for the Escape key.
    view->reject();
    EXPECT_TRUE(view->isVisible());
}

TEST_F(CardImportSheet, AFailedSourceGivesARedRowAndSaysNothingWasDeleted)
{
    auto view = show(path("Shoot"));
    CardImportManager& m = view->manager();
    m.setSourceA(card("A"));
    m.setSourceB(card("B", "b"));
    // One source succeeded and the other failed. The result's summary and the progress row's
    // message differ on purpose, so the checks show which text each panel uses.
    m.setResults({ { {}, "Source A", true, "2 of 2 files verified", { "Source A: line 1", "Source A: line 2" } },
                   { {}, "Source B", false, "The card was removed during the copy.", { "Source B: line 1" } } });
    m.setLogFileURL(std::nullopt);
    const QString failure = "Couldn't copy 100CANON/IMG_0002_with_a_long_name.JPG: Input/output error";
    m.progressB()->setStage(CardImportProgress::Stage::failed(failure));
    m.setPhase(Phase::finished);
    CardImportScreenView& screen = *view->screen();
    screen.flush();
    EXPECT_TRUE(screen.part("progressPanel"));
    // The failed row shows its message whole, under its bar.
    const auto progressRows = screen.progressRows();
    ASSERT_EQ(progressRows.size(), 2);
    EXPECT_EQ(progressRows[1]->statusColumnText(), "Failed");
    EXPECT_EQ(progressRows[1]->messageBelow(), failure);
    // The row grows when the layout is next worked out, so the height is waited for. The
    // successful row serves as the measure of a row without a message.
    ASSERT_TRUE(vtest::waitUntil([&] { return progressRows[1]->height() > progressRows[0]->height(); }));
    EXPECT_GE(progressRows[1]->height(), TransferProgressRow::heightFor(progressRows[1]->width(), failure, false));
    auto rows = screen.part("summaryPanel")->findChildren<CardImportWidgets::ResultRow*>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->symbol(), "checkmark.circle.fill");
    EXPECT_EQ(rows[1]->symbol(), "xmark.octagon.fill");
    EXPECT_EQ(rows[1]->title(), "Source B \u2014 Failed");
    EXPECT_EQ(rows[1]->summary(), "The card was removed during the copy.");
    EXPECT_EQ(text(*view, "nothingDeleted"),
              "Nothing was deleted or rolled back \u2014 files already copied are still at the destination.");
    EXPECT_EQ(cardtest::buttonTitles(screen.part("footer")), QStringList({ "Back", "Done" }));

    // The log starts collapsed; without a log file there is nothing to open.
    EXPECT_FALSE(screen.part("logBox")->isVisibleTo(&screen));
    auto* disclosure = qobject_cast<QToolButton*>(screen.part("showLog"));
    disclosure->click();
    EXPECT_TRUE(screen.part("logBox")->isVisibleTo(&screen));
    // The sources' log lines are joined in the order of the results.
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(screen.part("logText"))->toPlainText(),
              "Source A: line 1\nSource A: line 2\nSource B: line 1");
    EXPECT_FALSE(screen.part("Open Log File"));

    // With a log file: the button opens it; the expanded log stays expanded.
    m.setLogFileURL(path("log.txt"));
    // Adding the log file updates the summary, and this must not fold the log the user has opened.
    screen.flush();
    ASSERT_TRUE(screen.part("Open Log File"));
    EXPECT_TRUE(screen.part("logBox")->isVisibleTo(&screen));
    QTest::mouseClick(screen.part("Open Log File"), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>({ QUrl::fromLocalFile(path("log.txt")) }));
    // Where no application opens it, an alert gives its whole path, to be copied.
    opens = false;
    // The harness copies the answer when the file is opened, so it has to be switched before this
    // click. The reply is queued, which is why the alert is waited for.
    QTest::mouseClick(screen.part("Open Log File"), Qt::LeftButton);
    QMessageBox* told = nullptr;
    ASSERT_TRUE(vtest::waitUntil([&] {
        told = view->findChild<QMessageBox*>(QStringLiteral("logNotOpened"));
        return told && told->isVisible();
    }));
    auto* logPath = told->findChild<QLineEdit*>(QStringLiteral("logPath"));
    ASSERT_NE(logPath, nullptr);
    EXPECT_EQ(logPath->text(), path("log.txt"));
    told->reject();

    // Back returns to setup with everything kept.
    QTest::mouseClick(screen.button(Button::back), Qt::LeftButton);
    EXPECT_EQ(m.phase(), Phase::setup);
    EXPECT_EQ(m.sourceB(), path("B/DCIM"));
    EXPECT_EQ(m.destination(), path("Shoot"));
}

TEST_F(CardImportSheet, ReturnInTheSummaryIsDone)
{
    auto view = show(path("Shoot"));
    view->manager().setResults({ { {}, "Source A", false, "Couldn't read this folder", {} } });
    view->manager().setPhase(Phase::finished);
    view->screen()->flush();
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_FALSE(view->isVisible());
    // Done on a failed import closes the sheet as rejected, not accepted.
    EXPECT_EQ(view->result(), QDialog::Rejected);
}

TEST_F(CardImportSheet, SuccessWithoutALogOffersOnlyOK)
{
    auto view = show(path("Shoot"));
    CardImportManager& m = view->manager();
    m.setResults({ { {}, "Source A", true, "2 of 2 files verified", {} } });
    m.setPhase(Phase::succeeded);
    CardImportScreenView& screen = *view->screen();
    screen.flush();
    EXPECT_TRUE(screen.showsSuccessScreen());
    EXPECT_FALSE(screen.part("footer"));
    EXPECT_FALSE(screen.part("sourceAPanel"));
    // The titles are gathered from the whole sheet, as the success screen has no footer to search.
    EXPECT_EQ(cardtest::buttonTitles(view.get()), QStringList({ "OK" }));
    m.setLogFileURL(path("log.txt"));
    screen.flush();
    EXPECT_EQ(cardtest::buttonTitles(view.get()), QStringList({ "Open Log File", "OK" }));
}

TEST_F(CardImportSheet, ImportMoreReloadsTheOpenFolderAndOpensNoProject)
{
    const QString a = card("A");
    const QString open = path("Open");
    QDir().mkpath(open);
    int reloads = 0;
    // The sheet gets both a folder and an action to run after the import; with no folder given, it
    // opens a project instead, as the launcher test shows.
    auto view = show(open, [&] { ++reloads; });
    CardImportManager& m = view->manager();
    EXPECT_EQ(m.destination(), open);
    EXPECT_TRUE(CardImportSheetState::shared().isShowing());
    m.setSourceA(a);
    m.start();
    ASSERT_TRUE(settle(*view, Phase::succeeded));

    // The spy starts after the copy, so the single change it counts is the closing of the sheet.
    QSignalSpy showing(&CardImportSheetState::shared(), &CardImportSheetState::isShowingChanged);
    QTest::keyClick(view.get(), Qt::Key_Return); // OK
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(CardImportSheetState::shared().isShowing());
    EXPECT_EQ(showing.count(), 1);
    EXPECT_EQ(reloads, 0); // on a later turn
    ASSERT_TRUE(vtest::waitUntil([&] { return reloads == 1; }));
    // The photos went into a folder that was already open, so no project may be created for it.
    EXPECT_FALSE(projects->activeProject());
    EXPECT_TRUE(QFileInfo::exists(open + "/IMG_0001.CR3"));
}

TEST_F(CardImportSheet, FromTheLauncherTheDestinationOpensAsAProject)
{
    QStringList asked;
    // The prompt stands in for the user: it records the name proposed and answers with another
    // one, so the two can be told apart in the project.
    ProjectStore::setNamePrompt([&](const QString& defaultName) -> std::optional<QString> {
        asked << defaultName;
        return QString("May Shoot");
    });
    auto view = show();
    CardImportManager& m = view->manager();
    m.setSourceA(card("A"));
    m.setDestination(path("Shoot"));
    m.start();
    ASSERT_TRUE(settle(*view, Phase::succeeded));
    view->screen()->button(Button::ok)->click();
    EXPECT_FALSE(view->isVisible());
    ASSERT_TRUE(vtest::waitUntil([&] { return projects->activeProject().has_value(); }));
    // The prompt came up once and proposed the destination folder's own name.
    EXPECT_EQ(asked, QStringList({ "Shoot" }));
    EXPECT_EQ(projects->activeProject()->name, "May Shoot");
    // The store keeps the path in canonical form, so the expected path goes through the same
    // function.
    EXPECT_EQ(projects->activeProject()->folderPath, ProjectStore::canonicalFolderPath(path("Shoot")));
}

TEST_F(CardImportSheet, EveryPresentationStartsAfreshAndLeavingClearsTheFlag)
{
    const QString a = card("A");
    auto first = show(path("Shoot"));
    // The mode goes into the defaults, which both sheets share through the harness. The name and
    // the source belong to the first manager alone.
    first->manager().setSingleFolder(false);
    first->manager().setNameA("Typed");
    first->manager().setSourceA(a);
    // Closing without importing: Escape in setup is Cancel.
    QTest::keyClick(first.get(), Qt::Key_Escape);
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(CardImportSheetState::shared().isShowing());

    auto second = show();
    // The first sheet is still alive, so two different addresses really mean two managers.
    EXPECT_NE(&second->manager(), &first->manager());
    EXPECT_EQ(second->manager().nameA(), "Card A");
    EXPECT_FALSE(second->manager().singleFolder()); // the mode is remembered
    EXPECT_EQ(second->manager().phase(), Phase::setup);
    EXPECT_TRUE(CardImportSheetState::shared().isShowing());
    // A sheet that goes without being closed leaves the flag down too.
    second.reset();
    EXPECT_FALSE(CardImportSheetState::shared().isShowing());
}

TEST_F(CardImportSheet, DetectedCardsFillTheSourcesWithTheirNotes)
{
    CameraCard eos;
    eos.volumeURL = path("EOS_DIGITAL");
    eos.volumeName = "EOS_DIGITAL";
    eos.id = "1111-AAAA";
    eos.dcimURL = card("EOS_DIGITAL");
    eos.rawCount = 1;
    // The copy keeps the raw count of 1, which is right for this card too, and the rest of its
    // identity is replaced below.
    CameraCard second = eos;
    second.volumeURL = path("NIKON");
    second.volumeName = "NIKON";
    second.id = "2222-BBBB";
    second.dcimURL = card("NIKON", "n");
    // The cards must be listed before show(), because detection runs once per manager and show()
    // waits for it when the list is not empty.
    cards = { eos, second };
    auto view = show(path("Shoot"));
    // The file counts arrive after detection, so each round delivers events, updates the screen
    // and looks the box up again.
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        view->screen()->flush();
        auto* box = qobject_cast<TransferFolderBox*>(view->screen()->part("sourceBBox"));
        return box && box->lines().join("|").contains("2 files");
    }));
    auto* a = qobject_cast<TransferFolderBox*>(view->screen()->part("sourceABox"));
    EXPECT_EQ(a->url(), eos.dcimURL);
    EXPECT_TRUE(a->lines().join("|").contains(eos.summary())) << a->lines().join("|").toStdString();
}

TEST_F(CardImportSheet, AnUnreadableSourceIsToldAndSetupStaysOpen)
{
    const QString a = card("A");
    auto view = show(path("Shoot"));
    CardImportManager& m = view->manager();
    m.setSourceA(a);
    // The source was accepted while the folder existed, so its loss has to be noticed by the start
    // itself.
    QDir(path("A")).removeRecursively(); // the card pulled out before the start
    m.start();
    ASSERT_TRUE(vtest::waitUntil([&] { return m.errorMessage().has_value(); }));
    settle(*view, Phase::setup);
    EXPECT_FALSE(text(*view, "errorLine").isEmpty());
    EXPECT_EQ(text(*view, "errorLine"), *m.errorMessage());
    EXPECT_TRUE(view->screen()->part("sourceAButtons")->isEnabled());

    // A full disk: nothing is copied and the reason is told.
    card("A");
    // The files are back at the same path, and Source A is still set. They need 15 bytes and 3 are
    // free.
    freeBytes = 3;
    m.start();
    // The first message may still be set, but starting leaves setup at once, so both conditions
    // hold together again when this second attempt has failed.
    ASSERT_TRUE(vtest::waitUntil([&] { return m.errorMessage().has_value() && m.phase() == Phase::setup; }));
    settle(*view, Phase::setup);
    EXPECT_TRUE(text(*view, "errorLine").startsWith("Not enough space at the destination.")) << text(*view, "errorLine").toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("Shoot/IMG_0001.CR3")));
}

} // namespace
