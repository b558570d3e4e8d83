// The main window's prompts on the offscreen platform: the test sets the store's presenting
// value, finds the window-modal prompt and clicks it, then checks the store call it made and
// that the value is cleared. Sheets of other areas are fakes that count their makings.
#include "ContentTestSupport.h"
#include "FakeOpener.h"
#include "../library/LoadTestHelpers.h"

#include "faces/FaceAnalysisState.h"
#include "files/PreviewCache.h"
#include "library/HiResPreviewGenerator.h"
#include "platform/FileReveal.h"
#include "ui/grid/QuickPreviewOverlay.h"
#include "ui/kit/Alert.h"
#include "ui/main/MainWindowState.h"
#include "ui/main/PromptPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Prompts may open or close through queued calls, so events are processed twice: the second pass
// delivers what the first one queued. The result is null when no modal widget is up or when it is
// not a dialog. Call this again after each step instead of keeping the pointer, since a closed
// prompt may be gone.
QDialog* modal()
{
    QApplication::processEvents();
    QApplication::processEvents();
    return qobject_cast<QDialog*>(QApplication::activeModalWidget());
}

// Accepts null so that the result of modal() can be passed straight in. The text must match
// exactly.
QAbstractButton* button(QDialog* dialog, const QString& text)
{
    if (!dialog)
        return nullptr;
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Empty for null and for a dialog that is not a message box, so a comparison with expected texts
// fails instead of crashing.
QStringList buttonTexts(QDialog* dialog)
{
    QStringList texts;
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        for (QAbstractButton* b : box->buttons())
            texts << b->text();
    return texts;
}

// False when the dialog or the button is missing, so callers wrap it in ASSERT_TRUE. After a click
// the events are processed, which lets the value be cleared and a following prompt appear; the
// dialog pointer should not be used after that.
bool click(QDialog* dialog, const QString& text)
{
    QAbstractButton* b = button(dialog, text);
    if (!b)
        return false;
    b->click();
    QApplication::processEvents();
    QApplication::processEvents();
    return true;
}

// The sheets of the other areas: plain dialogs, counted.
struct FakeScreens {
    // Counted under the same name that each sheet carries as its object name.
    QMap<QString, int> made;
    MainWindowScreens screens()
    {
        MainWindowScreens s;
        // A factory of factories: sheet(name) returns the function that later makes the dialog.
        // That function keeps this, so the FakeScreens object must stay in place and outlive
        // whatever holds its screens. The name is copied, because the argument is gone by the time
        // a sheet is made.
        const auto sheet = [this](const QString& name) {
            return [this, name](QWidget* parent) {
                ++made[name];
                auto* dialog = new QDialog(parent);
                // Lets a test tell which sheet is up, as the fakes are otherwise identical.
                dialog->setObjectName(name);
                return dialog;
            };
        };
        s.exportSheet = sheet(QStringLiteral("export"));
        s.copyConflictDialog = sheet(QStringLiteral("conflict"));
        s.moveConfirmation = sheet(QStringLiteral("move"));
        s.timeShiftSheet = sheet(QStringLiteral("timeShift"));
        s.cardImportSheet = sheet(QStringLiteral("cardImport"));
        s.remoteCullSheet = sheet(QStringLiteral("remote"));
        return s;
    }
};

// The real content window with the prompts in it, for tests that need a folder, a preview pass or
// face strips. Presenter below is the lighter choice.
struct Window : ContentFixture {
    explicit Window(MainWindowScreens screens = {})
        : ContentFixture(QSize(1400, 900), std::move(screens))
    {
    }
    // activeModalWidget belongs to the whole application, so a prompt left open by a failed ASSERT
    // would be found by the next test. It is rejected here while the store and the view of the
    // base class still exist.
    ~Window()
    {
        if (QDialog* d = modal())
            d->reject();
        QApplication::processEvents();
    }
    // True only once the load has finished and the store's loading flag is down. The second wait
    // is skipped if the first one fails.
    bool open(const QString& folder)
    {
        store.loadFolder(folder);
        return loadtest::waitForLoad(store) && vtest::waitUntil([&] { return !store.isLoading(); });
    }
};

// Writes count small JPEGs into the caller's directory and returns its path; the caller keeps the
// directory alive. A failed save is reported with EXPECT, because ASSERT needs a function that
// returns void.
QString imageFolder(QTemporaryDir& dir, int count)
{
    for (int i = 0; i < count; ++i) {
        QImage image(320, 200, QImage::Format_RGB32);
        // The red value sets the images apart. It must stay within 255, so count can be at most
        // 13: image 12 gets 240, and the next would get 260.
        image.fill(QColor(20 * i, 90, 160));
        EXPECT_TRUE(image.save(dir.filePath(QStringLiteral("p%1.jpg").arg(i)), "JPEG"));
    }
    return dir.path();
}

// A presenter alone over a plain window, with the sheets of the other areas faked.
struct Presenter {
    ImageStore store;
    QWidget window;
    FakeScreens fakes;
    QStringList opened;
    bool opens = true; // whether an application opens what is opened
    // Declared last and so destroyed first, before the store, the window and the fakes that it was
    // given.
    std::unique_ptr<PromptPresenter> presenter;

    // Without screens the presenter gets no factories at all, which is how the tests see a request
    // for a sheet that nobody can make.
    explicit Presenter(bool withScreens = true)
    {
        window.resize(900, 600);
        window.show();
        presenter = std::make_unique<PromptPresenter>(store, withScreens ? fakes.screens() : MainWindowScreens {}, window,
                                                      PromptPresenter::Hooks { [this](const QString& path, QObject* context,
                                                                                      std::function<void(bool)> done) {
                                                          // Recorded at once, so a test can check the path
                                                          // right after the click. The answer takes the value
                                                          // opens had at this moment, and it is dropped if
                                                          // context is destroyed before it is delivered.
                                                          opened << path;
                                                          // Answered later, as the opener's exit is.
                                                          QMetaObject::invokeMethod(context, [done, o = opens] { done(o); },
                                                                                    Qt::QueuedConnection);
                                                      } });
    }
    // The body runs before the members are destroyed, so the presenter is still there to handle
    // the rejection.
    ~Presenter()
    {
        if (QDialog* d = modal())
            d->reject();
        QApplication::processEvents();
    }
    // Items of files that need not exist: the sheets only ask for a selection.
    void addItems(int count)
    {
        // The list replaces the store's items and is not added to them.
        ImageItemList items;
        for (int i = 0; i < count; ++i)
            items.append(ImageItem::create(QStringLiteral("/shoot/%1.jpg").arg(i), QStringLiteral("/shoot")));
        store.setItems(items);
    }
};

} // namespace

// Only the noun follows the count; the rest of the sentence is the same for each number.
TEST(Prompts, NewImagesFoundSaysImageOnlyForOne)
{
    const std::pair<int, const char*> cases[] = {
        { 0, "0 images in this folder don't have a high-res preview yet. Generate them now?" },
        { 1, "1 image in this folder don't have a high-res preview yet. Generate them now?" },
        { 2, "2 images in this folder don't have a high-res preview yet. Generate them now?" },
    };
    // One window serves all the counts, so the test also shows that a prompt can come up again
    // after its value was cleared.
    Window w;
    for (const auto& [count, text] : cases) {
        // The value is optional: 0 is a count and brings up the prompt, and only an empty value
        // means that there is nothing to ask.
        w.store.setHiResResumePromptNewCount(count);
        auto* box = qobject_cast<QMessageBox*>(modal());
        ASSERT_NE(box, nullptr) << count;
        EXPECT_TRUE(box->windowModality() == Qt::WindowModal);
        EXPECT_EQ(box->text(), QStringLiteral("New images found"));
        EXPECT_EQ(box->informativeText(), QString::fromUtf8(text));
        EXPECT_EQ(buttonTexts(box), QStringList({ "Generate High-Res Previews", "Not Now" }));
        ASSERT_TRUE(click(box, QStringLiteral("Not Now")));
        EXPECT_EQ(w.store.hiResResumePromptNewCount(), std::nullopt);
        // Answering must not bring the same prompt back, which it would if the value were still
        // set.
        EXPECT_EQ(modal(), nullptr);
    }
}

TEST(Prompts, GenerateStartsThePassOnlyWithAnOpenFolder)
{
    Window w;
    // No folder (no preview scope): the button only closes the prompt.
    w.store.setHiResResumePromptNewCount(3);
    ASSERT_TRUE(click(modal(), QStringLiteral("Generate High-Res Previews")));
    // No pass has been started, so the latest id is still 0.
    EXPECT_EQ(w.store.hiResPreviewGenerator()->latestPassId(), 0u);
    EXPECT_FALSE(w.store.hiResResumePromptNewCount());

    QTemporaryDir dir;
    ASSERT_TRUE(w.open(imageFolder(dir, 2)));
    if (QDialog* d = modal()) // the folder's own offer, if it came already
        d->reject();
    // Read after the load, because loading may have started passes of its own. The test then looks
    // only at the difference.
    const quint64 before = w.store.hiResPreviewGenerator()->latestPassId();
    w.store.setHiResResumePromptNewCount(2);
    ASSERT_TRUE(click(modal(), QStringLiteral("Generate High-Res Previews")));
    // Exactly one more pass: the click must neither be lost nor start two.
    EXPECT_EQ(w.store.hiResPreviewGenerator()->latestPassId(), before + 1);
    EXPECT_FALSE(w.store.hiResResumePromptNewCount());
    w.store.hiResPreviewGenerator()->cancel();
    // dir is destroyed before w, so the pass has to end before the folder under it is removed.
    ASSERT_TRUE(vtest::waitUntil([&] { return !w.store.hiResPreviewGenerator()->isPassRunning(); }));
}

// Each value is set, its prompt is answered, and the value is read back. A value left set would
// keep asking.
TEST(Prompts, EachButtonMakesItsCallAndClearsItsValue)
{
    Window w;
    // "Stop this export?": keeping the export leaves the copy running; stopping cancels it.
    for (const bool stop : { false, true }) {
        // The store gets a copy of this handle and both share the cancelled state, so the test can
        // see through its own handle whether the prompt cancelled the task.
        const TaskHandle copy;
        w.store.copyTask = copy;
        w.store.setCopyCancelConfirmPending(true);
        QDialog* box = modal();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(qobject_cast<QMessageBox*>(box)->informativeText(),
                  QStringLiteral("Files already copied will be left in the destination folder."));
        ASSERT_TRUE(click(box, stop ? QStringLiteral("Stop Exporting") : QStringLiteral("Keep Exporting")));
        EXPECT_FALSE(w.store.copyCancelConfirmPending());
        // The prompt closes and the value clears with either button; only this shows which one was
        // pressed.
        EXPECT_EQ(copy.isCancelled(), stop);
    }
    // Closed by other means (Escape) it keeps exporting too.
    const TaskHandle copy;
    w.store.copyTask = copy;
    w.store.setCopyCancelConfirmPending(true);
    ASSERT_NE(modal(), nullptr);
    // Escape must take the harmless way, as Keep Exporting does.
    QTest::keyClick(modal(), Qt::Key_Escape);
    EXPECT_EQ(modal(), nullptr);
    EXPECT_FALSE(w.store.copyCancelConfirmPending());
    EXPECT_FALSE(copy.isCancelled());
    // Nothing is being copied any more, so the prompts that follow do not run with a copy task in
    // the store.
    w.store.copyTask.reset();

    // The external editor's failure, the unsupported RAW alert and the time-shift result: OK.
    w.store.setLightroomOpenFailed(true);
    auto* editor = qobject_cast<QMessageBox*>(modal());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("Couldn't Open the RAW Editor"));
    EXPECT_EQ(editor->informativeText(),
              QStringLiteral("The RAW editor could not be opened. Your exported files are unaffected."));
    ASSERT_TRUE(click(editor, QStringLiteral("OK")));
    EXPECT_FALSE(w.store.lightroomOpenFailed());

    // This value is both the request and the text: being set opens the alert, and its content
    // becomes the informative text under a fixed title.
    w.store.setUnsupportedRawAlertMessage(QStringLiteral("The RAW files of this camera can't be read."));
    auto* raw = qobject_cast<QMessageBox*>(modal());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->text(), QStringLiteral("Some RAW files can't be opened"));
    EXPECT_EQ(raw->informativeText(), QStringLiteral("The RAW files of this camera can't be read."));
    ASSERT_TRUE(click(raw, QStringLiteral("OK")));
    EXPECT_FALSE(w.store.unsupportedRawAlertMessage());

    // Here the title comes from the summary too, unlike the alerts above.
    w.store.setTimeShiftResult(TimeShiftSummary { QUuid::createUuid(), QStringLiteral("Time Shift Complete"),
                                                  QStringLiteral("4 images shifted.") });
    auto* shifted = qobject_cast<QMessageBox*>(modal());
    ASSERT_NE(shifted, nullptr);
    EXPECT_EQ(shifted->text(), QStringLiteral("Time Shift Complete"));
    ASSERT_TRUE(click(shifted, QStringLiteral("OK")));
    EXPECT_FALSE(w.store.timeShiftResult());
}

TEST(Prompts, TheSummaryOffersTheFailureLogOnlyWhenOneWasWritten)
{
    Presenter p;
    // No log path, so there is nothing to open and OK is the only button.
    p.store.setCopyFinished(ExportSummary { QUuid::createUuid(), QStringLiteral("Export Complete"),
                                            QStringLiteral("3 copied."), std::nullopt });
    QDialog* plain = modal();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(buttonTexts(plain), QStringList({ "OK" }));
    ASSERT_TRUE(click(plain, QStringLiteral("OK")));
    EXPECT_FALSE(p.store.copyFinished());

    // The file need not exist, since the presenter's opener is replaced by one that only records
    // the path.
    const QString log = QStringLiteral("/logs/Export-2024.txt");
    p.store.setCopyFinished(ExportSummary { QUuid::createUuid(), QStringLiteral("Export Finished with Errors"),
                                            QStringLiteral("2 copied, 1 failed."), log });
    auto* box = qobject_cast<QMessageBox*>(modal());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Export Finished with Errors"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("2 copied, 1 failed."));
    EXPECT_EQ(buttonTexts(box).size(), 2);
    ASSERT_TRUE(click(box, QStringLiteral("Show Failed Files")));
    // The hook records the path during the click, so no wait is needed here. The summary is
    // cleared as well: opening the log also counts as closing the prompt.
    EXPECT_EQ(p.opened, QStringList({ log }));
    EXPECT_FALSE(p.store.copyFinished());

    // A log of originals that stayed, without failed files, is offered as a log.
    ExportSummary kept { QUuid::createUuid(), QStringLiteral("Move Complete"), QStringLiteral("Moved 2 files."), log };
    // Changes only the button's label, from Show Failed Files to Show Log, since no file failed.
    kept.logListsOnlyKeptOriginals = true;
    p.store.setCopyFinished(kept);
    QDialog* keptBox = modal();
    ASSERT_NE(keptBox, nullptr);
    ASSERT_TRUE(click(keptBox, QStringLiteral("Show Log")));
    // The list collects over the whole test, so the same path appears twice by now.
    EXPECT_EQ(p.opened, QStringList({ log, log }));

    // Where no application opens the log, an alert says where it is.
    p.opens = false;
    p.store.setCopyFinished(ExportSummary { QUuid::createUuid(), QStringLiteral("Move Finished with Errors"),
                                            QStringLiteral("Moved 1 file (1 failed)."), log });
    QDialog* failed = modal();
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(click(failed, QStringLiteral("Show Failed Files")));
    // Filled in by the condition below, so that the widget which ended the wait is the one
    // examined afterwards.
    QMessageBox* told = nullptr;
    // The failed opening is reported through a queued call, so the alert comes later than the
    // click. It is recognised by its object name, as the summary is a message box too.
    ASSERT_TRUE(vtest::waitUntil(QStringLiteral("an alert saying where the log is"), [&] {
        told = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return told && told->objectName() == QLatin1String("logNotOpened");
    }));
    auto* field = told->findChild<QLineEdit*>(QStringLiteral("logPath"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), log);
    ASSERT_TRUE(click(told, QStringLiteral("OK")));
}

// With the desktop's opener itself: one that exits with a failure (xdg-open finds no
// application for a text file) brings the alert with the log's path; one that opens it, none.
TEST(Prompts, TheLogsPathIsShownWhenTheDesktopsOpenerFails)
{
    // status is the exit code of the fake opener and told says whether the alert is expected: 3
    // brings it up, 0 does not.
    struct Case {
        const char* name;
        int status;
        bool told;
    };
    const Case cases[] = { { "no application", 3, true }, { "opened", 0, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In place before the button is clicked, since the presenter starts the opener from there.
        vtest::FakeOpener opener(c.status);
        ImageStore store;
        QWidget window;
        window.resize(900, 600);
        window.show();
        // The desktop's opener as the presenter uses it by default, its answer seen by the test:
        // once it reached the main thread, the alert is up or never comes.
        std::optional<bool> answer;
        PromptPresenter::Hooks hooks;
        hooks.openFile = [&answer](const QString& path, QObject* context, std::function<void(bool)> done) {
            // The presenter's own callback runs first and the answer is stored after it. Once
            // answer has a value the presenter has already reacted, so a missing alert is a result
            // and not just a matter of waiting longer.
            FileReveal::open(path, context, [&answer, done = std::move(done)](bool opened) {
                done(opened);
                answer = opened;
            });
        };
        PromptPresenter presenter(store, MainWindowScreens {}, window, hooks);
        const QString log = QStringLiteral("/logs/Move-2024.txt");
        store.setCopyFinished(ExportSummary { QUuid::createUuid(), QStringLiteral("Move Finished with Errors"),
                                              QStringLiteral("Moved 1 file (1 failed)."), log });
        QDialog* summary = modal();
        ASSERT_NE(summary, nullptr);
        ASSERT_TRUE(click(summary, QStringLiteral("Show Failed Files")));
        // Proves that the opener really ran and was given the log's path.
        ASSERT_TRUE(vtest::waitUntil([&] { return opener.argument() == log; }));
        ASSERT_TRUE(vtest::waitUntil(QStringLiteral("the opener's answer on the main thread"), [&] { return answer.has_value(); }));
        // True means opened, the opposite of told: exit code 0 gives true and 3 gives false.
        EXPECT_EQ(*answer, !c.told);
        auto* told = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // False both when nothing is open and when some other prompt is, so the successful case
        // cannot pass or fail because of an unrelated dialog's type.
        const bool shown = told && told->objectName() == QLatin1String("logNotOpened");
        EXPECT_EQ(shown, c.told);
        if (shown) {
            auto* field = told->findChild<QLineEdit*>(QStringLiteral("logPath"));
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text(), log);
            // The path is there to be read and copied, not edited.
            EXPECT_TRUE(field->isReadOnly());
            ASSERT_TRUE(click(told, QStringLiteral("OK")));
        }
    }
}

TEST(Prompts, SheetsComeFromTheFactoriesAndTheirValuesClearWhenTheyClose)
{
    // ask sets the store value that requests the sheet and asked tells whether it is still set, so
    // flags and optional values can share one loop.
    struct Case {
        const char* sheet;
        std::function<void(ImageStore&)> ask;
        std::function<bool(const ImageStore&)> asked;
    };
    const Case cases[] = {
        { "export", [](ImageStore& s) { s.setShowExportSheet(true); }, [](const ImageStore& s) { return s.showExportSheet(); } },
        { "cardImport", [](ImageStore& s) { s.setShowImportMoreSheet(true); },
          [](const ImageStore& s) { return s.showImportMoreSheet(); } },
        { "remote", [](ImageStore& s) { s.setShowRemoteCullSheet(true); },
          [](const ImageStore& s) { return s.showRemoteCullSheet(); } },
        { "timeShift",
          [](ImageStore& s) {
              // The selection comes first, because a time shift without selected images is
              // refused. It needs the two items that the loop adds before calling ask.
              s.setSelectedIDs({ s.items()[0]->id, s.items()[1]->id });
              s.setShowBatchTimeShiftSheet(true);
          },
          [](const ImageStore& s) { return s.showBatchTimeShiftSheet(); } },
        { "conflict",
          [](ImageStore& s) { s.setCopyConflict(ExportCopyConflictInfo { QUuid::createUuid(), { "a.jpg" }, "/out", { "/in/a.jpg" } }); },
          [](const ImageStore& s) { return s.copyConflict().has_value(); } },
        { "move", [](ImageStore& s) { s.setMoveConfirmPending(ExportMoveConfirmInfo { QUuid::createUuid(), 2, "/out", {} }); },
          [](const ImageStore& s) { return s.moveConfirmPending().has_value(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        // Accepting and rejecting must clear the value alike; otherwise the sheet would come up
        // again as soon as it closed.
        for (const bool accept : { true, false }) {
            // New for each round, so the count of sheets made starts at 0.
            Presenter p;
            p.addItems(2);
            c.ask(p.store);
            QDialog* sheet = modal();
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->objectName(), QString::fromUtf8(c.sheet));
            EXPECT_TRUE(sheet->windowModality() == Qt::WindowModal);
            EXPECT_EQ(p.presenter->current(), sheet);
            accept ? sheet->accept() : sheet->reject();
            EXPECT_EQ(modal(), nullptr);
            EXPECT_FALSE(c.asked(p.store));
            // Exactly one: closing the sheet did not make a second.
            EXPECT_EQ(p.fakes.made.value(QString::fromUtf8(c.sheet)), 1);
        }
        // Without its factory the request is cleared at once (and logged once).
        Presenter bare(false);
        bare.addItems(2);
        c.ask(bare.store);
        EXPECT_EQ(modal(), nullptr);
        // A request that nobody can show must not stay set, or it would stand in the store as if a
        // sheet were open.
        EXPECT_FALSE(c.asked(bare.store));
    }
}

// The refusal has to clear the flag as well as show nothing. The second half selects images to
// prove that the old request is really gone.
TEST(Prompts, NoTimeShiftSheetWithoutASelection)
{
    Presenter p;
    p.store.setShowBatchTimeShiftSheet(true);
    EXPECT_EQ(modal(), nullptr);
    // The sheet was not even made, rather than made and closed again.
    EXPECT_EQ(p.fakes.made.value(QStringLiteral("timeShift")), 0);
    EXPECT_FALSE(p.store.showBatchTimeShiftSheet()); // not left to pop up once images are selected
    p.addItems(3);
    p.store.setSelectedIDs({ p.store.items()[0]->id, p.store.items()[2]->id });
    EXPECT_EQ(modal(), nullptr);
}

// The four requests are set in the reverse of the order in which they must be shown, so the result
// cannot come from the order of arrival.
TEST(Prompts, OneAtATimeInTheirOrder)
{
    Presenter p;
    p.addItems(1);
    p.store.setShowExportSheet(true);
    p.store.setCopyFinished(ExportSummary { QUuid::createUuid(), QStringLiteral("Export Complete"), QString(), std::nullopt });
    p.store.setHiResResumePromptNewCount(4);
    p.store.setCopyCancelConfirmPending(true);
    QStringList seen;
    // Rejecting a prompt clears only its own value, and the next modal() call finds the one that
    // follows in rank.
    for (int i = 0; i < 4; ++i) {
        QDialog* d = modal();
        ASSERT_NE(d, nullptr) << i;
        seen << p.presenter->currentName();
        d->reject();
    }
    EXPECT_EQ(seen, QStringList({ "stopExport", "newImagesFound", "exportSummary", "exportSheet" }));
    // Each of the four values was cleared by its own prompt, so none comes up again.
    EXPECT_EQ(modal(), nullptr);
}

// The store and the user can both end a prompt. A prompt closed from the store's side must not
// wipe out a newer value that has taken its place.
TEST(Prompts, AValueTheStoreClearsClosesItsPromptAndANewOneSurvivesTheOld)
{
    Presenter p;
    p.store.setShowExportSheet(true);
    ASSERT_NE(modal(), nullptr);
    p.store.setShowExportSheet(false); // the export started: the store closes its sheet
    EXPECT_EQ(modal(), nullptr);
    // Clearing the flag only closed the sheet and did not ask for it again.
    EXPECT_EQ(p.fakes.made.value(QStringLiteral("export")), 1);

    // A second summary set while the first is shown is not cleared with the first.
    p.store.setCopyFinished(ExportSummary { QUuid::createUuid(), QStringLiteral("First"), QString(), std::nullopt });
    QDialog* first = modal();
    ASSERT_NE(first, nullptr);
    // Replaces the value while the first prompt is still open. The pointer first should not be
    // used from here on.
    p.store.setCopyFinished(ExportSummary { QUuid::createUuid(), QStringLiteral("Second"), QString(), std::nullopt });
    auto* second = qobject_cast<QMessageBox*>(modal());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), QStringLiteral("Second"));
    // Closing the first prompt normally clears the value, so this is the moment when the second
    // summary could have been lost.
    EXPECT_TRUE(p.store.copyFinished());
    ASSERT_TRUE(click(second, QStringLiteral("OK")));
    EXPECT_FALSE(p.store.copyFinished());
}

// The first half shows that backing out changes nothing, and the second that clearing reaches the
// face strip in each of three places. The folder must be open, because the preview scope is read
// without a check.
TEST(Prompts, ClearHQCacheDeletesOnlyOnClearCacheAndEveryShownFaceStripLooksAgain)
{
    Window w;
    QTemporaryDir dir;
    ASSERT_TRUE(w.open(imageFolder(dir, 2)));
    const ImageItemPtr item = w.store.items().first();
    const PreviewCache::Scope scope = *w.store.previewScope;
    // Puts one image into the HQ cache and reports whether it can be found again, so each use also
    // checks that there is something to delete.
    const auto storeHQ = [&] {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::darkYellow);
        PreviewCache::storeHQ(image, scope, item->cacheKey, item->url, 0, 0.8);
        return PreviewCache::containsHQ(scope, item->cacheKey, item->url, 0);
    };
    // Without this entry the check after Cancel would fail, and the one after Clear Cache would
    // pass even if nothing were deleted.
    ASSERT_TRUE(storeHQ());

    // Cancel, or Escape: nothing is deleted and the flag is down.
    for (const bool escape : { false, true }) {
        w.store.setClearHQCacheConfirmPending(true);
        auto* box = qobject_cast<QMessageBox*>(modal());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Clear HQ cache?"));
        EXPECT_EQ(box->informativeText(), PromptPresenter::clearCacheMessage());
        if (escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            ASSERT_TRUE(click(box, QStringLiteral("Cancel")));
        EXPECT_EQ(modal(), nullptr);
        EXPECT_FALSE(w.store.clearHQCacheConfirmPending());
        // This signal is a counter that goes up with each finished clearing; 0 means that none has
        // happened.
        EXPECT_EQ(w.store.hqCacheClearedSignal(), 0);
        EXPECT_TRUE(PreviewCache::containsHQ(scope, item->cacheKey, item->url, 0));
    }

    // "Clear Cache" deletes, then each face strip on screen looks at its image again.
    struct Setup {
        const char* strip;
        std::function<FaceAnalysisState&()> show;
    };
    // The return type is written out because a lambda would otherwise deduce a value and not a
    // reference. The setups build on one another: the quick preview is opened in the grid mode
    // that the second one leaves, so their order matters.
    const Setup setups[] = {
        { "single image", [&]() -> FaceAnalysisState& { return w.view->developFaces(); } },
        { "grid", [&]() -> FaceAnalysisState& {
              // The setting and the view mode are both needed for the grid's strip to be shown.
              w.settings.setGridFaceStripVisible(true);
              w.view->windowState().setViewMode(ViewMode::grid);
              return w.view->gridFaces();
          } },
        { "quick preview", [&]() -> FaceAnalysisState& {
              // The grid's own strip is switched off, which leaves the quick preview's strip as
              // the one under test.
              w.settings.setGridFaceStripVisible(false);
              w.view->windowState().setGridQuickPreview(true);
              return w.view->quickPreview().faceState();
          } },
    };
    // The number of clearings so far, which is also the value the store's counter should have.
    int cleared = 0;
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.strip);
        // The first round uses the entry that survived the cancelled prompts. Later rounds need a
        // new one, because the round before has deleted it.
        if (cleared > 0) {
            ASSERT_TRUE(storeHQ());
        }
        FaceAnalysisState& faces = setup.show();
        // The strip analyses the image when it first appears. That has to be over before the spy
        // is attached, or its signals would be taken for the new look.
        ASSERT_TRUE(vtest::waitUntil([&] { return faces.currentURL() == item->url && !faces.isAnalyzing(); }));
        QSignalSpy looks(&faces, &FaceAnalysisState::isAnalyzingChanged);
        w.store.setClearHQCacheConfirmPending(true);
        ASSERT_TRUE(click(modal(), QStringLiteral("Clear Cache")));
        EXPECT_FALSE(w.store.clearHQCacheConfirmPending());
        // The deletion finishes some time after the click, so the test waits for the counter. The
        // cache and the spy are read only after that.
        ASSERT_TRUE(vtest::waitUntil([&] { return w.store.hqCacheClearedSignal() == cleared + 1; }));
        ++cleared;
        EXPECT_FALSE(PreviewCache::containsHQ(scope, item->cacheKey, item->url, 0));
        // An ASSERT, since the next line reads the first recorded signal and there must be one.
        ASSERT_GE(looks.count(), 1);
        // The first change has to be to true, meaning that an analysis began after the clearing.
        // Later signals, such as its end, do not matter here.
        EXPECT_TRUE(looks.first().first().toBool());
    }
}
