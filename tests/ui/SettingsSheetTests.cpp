/*
 * Runs the settings sheet against real stores kept in a temporary defaults file and checks what
 * the user sees, what the stores hold and what is still there after a restart. Stores owns the
 * data side and Sheet owns the window over it; a test opens a tab, clicks through its controls,
 * lets the sheet go and calls restart() to read the values back from disk. The preview cache tests
 * replace or block the background work to fix its order. Work on other threads is awaited by
 * polling, while message timeouts run on a scheduler the test moves by hand.
 */
#include "cardimport/CardInsertMonitor.h"
#include "files/CacheStore.h"
#include "library/HiResPreviewGenerator.h"
#include "library/ImageStore.h"
#include "platform/AppPaths.h"
#include "platform/KeyCodes.h"
#include "platform/Scheduler.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeWatcher.h"
#include "projects/BackupMonitor.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "settings/SettingsPresenter.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/TransferPanel.h"
#include "ui/settings/ADHDModeTab.h"
#include "ui/settings/BackupTab.h"
#include "ui/settings/GeneralTab.h"
#include "ui/settings/KeyBindingsTab.h"
#include "ui/settings/KeyPreferencesView.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsLabels.h"
#include "ui/kit/ThemedLabel.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QMutex>
#include <QThreadPool>
#include <QTest>
#include <QWaitCondition>
#include <gtest/gtest.h>
#include <memory>

namespace {

using A = KeyBindings::Action;

// The stores a sheet edits, over one defaults file; restart() drops them all (writing what is
// pending) and reads everything back from the file, as the next launch does.
struct Stores {
    // Declared first, so the folder is removed last, after the destructor has closed the stores
    // that still write their pending values into it.
    QTemporaryDir dir;
    QString file = dir.filePath("defaults.json");
    std::unique_ptr<VolumeWatcher> volumes;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<KeyBindings> bindings;
    std::unique_ptr<CardInsertMonitor> cards;
    std::unique_ptr<BackupMonitor> backup;

    Stores() { open(); }
    ~Stores() { close(); }

    // Order matters: the settings, key bindings, card monitor and backup monitor are all built on
    // the defaults, and the backup monitor also takes the volume watcher, so those two come first.
    void open()
    {
        volumes = std::make_unique<VolumeWatcher>();
        defaults = std::make_unique<UserDefaults>(file);
        settings = std::make_unique<AppSettings>(*defaults);
        bindings = std::make_unique<KeyBindings>(*defaults);
        // The last argument stands in for the search for cards and finds none, so a card in the
        // machine running the tests has no influence.
        cards = std::make_unique<CardInsertMonitor>(*defaults, nullptr, [] { return QList<CameraCard> {}; });
        BackupMonitor::Options o;
        o.defaults = defaults.get();
        o.volumes = volumes.get();
        backup = std::make_unique<BackupMonitor>(o);
    }
    // Waits for a card scan under way to finish, then drops the stores in the reverse of the order
    // in which open() made them, so that none outlives the defaults or the watcher it was given.
    void close()
    {
        if (cards)
            vtest::waitUntil([&] { return !cards->isScanning(); });
        backup.reset();
        cards.reset();
        bindings.reset();
        settings.reset();
        defaults.reset();
        volumes.reset();
    }
    // Replaces each store object, so references and sheets from before must not be used
    // afterwards. Tests therefore keep a sheet in an inner block that ends before this call.
    void restart()
    {
        close();
        open();
    }
};

// The window under test with what it needs besides the stores. It is declared after Stores in the
// tests, so the view is destroyed before the objects it refers to.
struct Sheet {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::unique_ptr<KeyPreferencesView> view;
    PreviewCacheSettings::Services cache;

    // The services in cache are handed over when the view is built, so a test that replaces them
    // does so before this call.
    void open(Stores& s, SettingsTab tab)
    {
        view = std::make_unique<KeyPreferencesView>(
            KeyPreferencesView::Environment { *s.bindings, *s.settings, *s.cards, *s.backup, cache, scheduler }, tab);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    // Null when the tab on display is of another type, which lets a test ask which tab is open.
    // The content changes with the tab, so the result has to be fetched again after a switch.
    template <typename T>
    T* tab() const
    {
        return qobject_cast<T*>(view->content());
    }
};

// Finds the nth row with this title, counting from 0. The countdown runs on matching titles alone,
// since && skips it for the others: with nth = 1 the first match lowers it to 0 and the second is
// returned.
SettingsToggleRow* toggleTitled(QWidget* root, const QString& title, int nth = 0)
{
    for (auto* row : root->findChildren<SettingsToggleRow*>())
        if (row->titleLabel()->text() == title && nth-- == 0)
            return row;
    return nullptr;
}

// Presses the middle of the button. The press goes through the widget like a user's, so a disabled
// button ignores it, and several tests rely on that.
void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
}

// ---- the sheet -------------------------------------------------------------------------------

TEST(SettingsSheet, OpensAtTheRequestedTabAndTheTabBarOnlyChangesTheView)
{
    Stores s;
    Sheet sheet;
    SettingsPresenter& presenter = SettingsPresenter::shared();
    // The presenter is one object for the whole process, so whatever an earlier test left showing
    // is cleared before the request.
    presenter.setIsShowing(false);
    presenter.open(SettingsTab::backup);
    ASSERT_TRUE(presenter.isShowing());
    sheet.open(s, presenter.tab());

    EXPECT_EQ(sheet.view->size(), QSize(640, 680));
    EXPECT_NE(sheet.tab<BackupTab>(), nullptr);
    EXPECT_TRUE(sheet.view->tabButton(SettingsTab::backup)->isActive());
    EXPECT_FALSE(sheet.view->tabButton(SettingsTab::general)->isActive());
    EXPECT_EQ(sheet.view->tabButton(SettingsTab::keyBindings)->width(), 104);
    EXPECT_EQ(sheet.view->tabButton(SettingsTab::general)->width(), 84);
    EXPECT_EQ(sheet.view->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    click(sheet.view->tabButton(SettingsTab::keyBindings));
    EXPECT_NE(sheet.tab<KeyBindingsTab>(), nullptr);
    EXPECT_TRUE(sheet.view->tabButton(SettingsTab::keyBindings)->isActive());
    EXPECT_EQ(presenter.tab(), SettingsTab::backup); // the presenter keeps the requested tab

    // Escape (no key being recorded) is the Done button: the sheet closes and says so.
    QTest::keyClick(sheet.view.get(), Qt::Key_Escape);
    // The key leaves the button pressed for a moment and the sheet closes when it is released, so
    // the button is checked at once and the closing is awaited.
    EXPECT_TRUE(sheet.view->doneButton()->isDown());
    EXPECT_TRUE(vtest::waitUntil([&] { return !presenter.isShowing(); }));
    EXPECT_FALSE(sheet.view->isVisible());
}

// Every text of every tab names keys and places of this desktop: Ctrl, not Command's sign.
TEST(SettingsSheet, TextsNameTheKeysOfThisDesktop)
{
    Stores s;
    Sheet sheet;
    sheet.open(s, SettingsTab::general);
    // "Option-" carries its hyphen so that the plain word "Option" in a sentence does not count as
    // a key name.
    const QStringList foreign { QStringLiteral("\u2318"), QStringLiteral("\u2325"), "Cmd", "Command", "Option-",
                                "Finder" };
    int texts = 0;
    for (const SettingsTab tab : { SettingsTab::general, SettingsTab::keyBindings, SettingsTab::adhdMode, SettingsTab::backup }) {
        click(sheet.view->tabButton(tab));
        // The tab has to be clicked first, because the search covers the widgets that exist at
        // that moment. Tooltips are taken from each widget, visible text from labels.
        for (QWidget* w : sheet.view->findChildren<QWidget*>()) {
            QStringList shown { w->toolTip() };
            if (auto* label = qobject_cast<QLabel*>(w))
                shown << label->text();
            for (const QString& text : shown) {
                if (text.isEmpty())
                    continue;
                ++texts;
                for (const QString& word : foreign)
                    EXPECT_FALSE(text.contains(word)) << qPrintable(word) << " in: " << qPrintable(text);
            }
        }
    }
    // Guards against a pass by default: if the search found no widgets, no foreign word could turn
    // up either.
    EXPECT_GT(texts, 40);
    // The cull timer's key as the header names it.
    click(sheet.view->tabButton(SettingsTab::general));
    // Looked up again after the return to the General tab, since the loop above ended on the
    // Backup tab.
    SettingsToggleRow* cull = toggleTitled(sheet.view.get(), "Show cull timer & progress");
    ASSERT_NE(cull, nullptr);
    EXPECT_TRUE(cull->toolTip().endsWith("Also toggled with Ctrl+T."));
}

// ---- General tab -----------------------------------------------------------------------------

TEST(GeneralTab, EverySwitchAndMenuIsWrittenAndSurvivesARestart)
{
    Stores s;
    {
        // The block ends the sheet's life before restart() destroys the stores it edits.
        Sheet sheet;
        sheet.open(s, SettingsTab::general);
        auto* general = sheet.tab<GeneralTab>();
        ASSERT_NE(general, nullptr);

        // Each switch flips its setting; the second "Auto-advance" row is the develop view's.
        const QStringList titles { "High resolution previews", "Show cull timer & progress", "Hover face previews",
                                   "Use mouse to Tag/Untag", "Mouse scroll navigation", "Swap arrow-key axes",
                                   "Keep image visible when its rating no longer matches the active filter",
                                   "Repeat key clears rating/colour",
                                   "Offer to import when a camera card is inserted", "Detect burst groups",
                                   "Only update preview image on click" };
        for (const QString& title : titles)
            click(toggleTitled(general, title)->toggle());
        // Index 0 is the grid's row of that title. The develop view's is left alone, so after the
        // restart the grid's value must be on and the other still off, which shows that the two
        // rows are not mixed up.
        click(toggleTitled(general, "Auto-advance after selection", 0)->toggle());

        // Menus list their enumeration's cases in order, with the sheet's labels.
        SettingsDropdownRow* left = general->dropdownRow("Left Click Action");
        // The labels and the menu's actions share one order, which is why an index found in
        // labels() can be used to pick an action further down.
        SettingsDropdownRow* right = general->dropdownRow("Right Click Action");
        SettingsDropdownRow* dbl = general->dropdownRow("Double-click action");
        ASSERT_TRUE(left && right && dbl);
        EXPECT_EQ(left->labels().first(), "Do Nothing");
        EXPECT_EQ(right->labels().mid(0, 2), QStringList({ "Remove Selection/Tag", "Do Nothing" }));
        EXPECT_EQ(dbl->labels().mid(0, 2), QStringList({ "Develop View", "Preview" }));
        EXPECT_EQ(dbl->labels().last(), "Do Nothing");
        EXPECT_EQ(left->face()->text(), "Tag");
        left->menu()->actions()[left->labels().indexOf("3 Stars")]->trigger();
        right->menu()->actions()[right->labels().indexOf("Purple")]->trigger();
        dbl->menu()->actions()[dbl->labels().indexOf("Preview")]->trigger();
        EXPECT_EQ(left->face()->text(), "3 Stars");
    }
    s.restart();
    // Taken after the restart, because the settings object from before it no longer exists.
    const AppSettings& a = *s.settings;
    // Each switch was clicked once, so each value here is the opposite of its default: the cull
    // timer, scroll navigation and the repeat key start on and end off, the others the reverse.
    EXPECT_TRUE(a.highResPreview());
    EXPECT_FALSE(a.showCullOverlay());
    EXPECT_TRUE(a.hoverFacePreviewEnabled());
    EXPECT_TRUE(a.clickToTagInDevelop());
    EXPECT_FALSE(a.mouseScrollNavigationEnabled());
    EXPECT_TRUE(a.swapNavigationAxes());
    EXPECT_TRUE(a.stickyFilterOnRatingChange());
    EXPECT_FALSE(a.repeatKeyClearsRatingColour());
    EXPECT_TRUE(a.burstGroupsEnabled());
    EXPECT_TRUE(a.dualDisplayPreviewOnClickOnly());
    EXPECT_TRUE(a.gridAutoAdvanceAfterSelection());
    EXPECT_FALSE(a.autoAdvanceAfterSelection());
    EXPECT_EQ(a.gridClickAction(), GridClickAction::star3);
    EXPECT_EQ(a.gridRightClickAction(), GridRightClickAction::purple);
    EXPECT_EQ(a.gridDoubleClickAction(), GridDoubleClickAction::preview);
    // This switch belongs to the card monitor and not to AppSettings; the monitor keeps it under
    // its own key in the same defaults file.
    EXPECT_FALSE(s.cards->isEnabled());
    EXPECT_EQ(s.defaults->object(CardInsertMonitor::kEnabledKey).toBool(), false);
}

TEST(GeneralTab, SelectOnClickOnlyDisablesHoverPreviewsAndShowsWhy)
{
    Stores s;
    // Set before the sheet opens, so that the switch has an "on" to lose and to get back.
    s.settings->setHoverFacePreviewEnabled(true);
    Sheet sheet;
    sheet.open(s, SettingsTab::general);
    auto* general = sheet.tab<GeneralTab>();
    SettingsToggleRow* hover = toggleTitled(general, "Hover face previews");
    EXPECT_TRUE(hover->isEnabled());
    EXPECT_FALSE(general->hoverOffCaption()->isVisible());

    click(toggleTitled(general, "Select image on click only")->toggle());
    EXPECT_TRUE(s.settings->gridSelectOnClickOnly());
    EXPECT_FALSE(hover->isEnabled());
    EXPECT_FALSE(hover->toggle()->isOn()); // the setting's own rule switched it off
    EXPECT_TRUE(general->hoverOffCaption()->isVisible());
    // The rule reaches the click action too: its menu showed "Tag" by default and now reads "Do
    // Nothing".
    EXPECT_EQ(general->dropdownRow("Left Click Action")->face()->text(), "Do Nothing");
    click(hover->toggle()); // inert while disabled
    EXPECT_FALSE(s.settings->hoverFacePreviewEnabled());

    click(toggleTitled(general, "Select image on click only")->toggle());
    EXPECT_TRUE(hover->isEnabled());
    // Lifting the restriction brings back the earlier value, so the hover setting is held back
    // while the rule applies and not lost.
    EXPECT_TRUE(hover->toggle()->isOn());
    EXPECT_FALSE(general->hoverOffCaption()->isVisible());
}

// The burst-groups caption names the keys that skip between bursts ([ and ] turn the image),
// and follows the swapped arrow axes.
TEST(GeneralTab, TheBurstCaptionNamesTheKeysThatSkipBursts)
{
    Stores s;
    Sheet sheet;
    sheet.open(s, SettingsTab::general);
    auto* general = sheet.tab<GeneralTab>();
    // Reads the label anew at each call, so the last check sees the caption as rewritten by the
    // click, without the tab being reopened.
    const auto text = [&] { return general->burstGroupsCaption()->label()->text(); };
    EXPECT_FALSE(text().contains("[ and ]"));
    EXPECT_TRUE(text().contains(QString::fromUtf8("so \u2191 and \u2193 skip between bursts"))) << text().toStdString();
    EXPECT_TRUE(text().contains(QString::fromUtf8("With this off, \u2191 and \u2193 move one image at a time.")));
    click(toggleTitled(general, "Swap arrow-key axes")->toggle());
    ASSERT_TRUE(s.settings->swapNavigationAxes());
    EXPECT_TRUE(text().contains(QString::fromUtf8("so \u2190 and \u2192 skip between bursts"))) << text().toStdString();
}

// ---- Preview cache ---------------------------------------------------------------------------

void writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}

TEST(PreviewCache, MeasuresThenClearsOnlyTheCacheRoot)
{
    const auto root = CacheStore::cacheRoot();
    ASSERT_TRUE(root.has_value());
    // Has to stay ahead of the next line, which deletes the whole folder: the assertion ends the
    // test if the root lies outside the test's own home.
    ASSERT_TRUE(root->startsWith(vtest::testHome())); // the test's own caches
    QDir(*root).removeRecursively();
    // The counted files add up to 1500 + 2500 + 1000 = 5000, the size expected below. The hidden
    // marker of 7 bytes, the 10 bytes behind the link and the 5 beside the root would each shift
    // that sum.
    writeFile(*root + "/0123456789abcdef-42/previews/a.jpg", 1500);
    writeFile(*root + "/0123456789abcdef-42/hq/b.heic", 2500);
    writeFile(*root + "/0123456789abcdef-42/hq/.complete", 7); // hidden: not counted
    writeFile(*root + "/ffffffffffffffff-7/faces/c.jpg", 1000);
    // What lies beside the root, or behind a link inside it, is not the caches'.
    QTemporaryDir outside;
    writeFile(outside.filePath("keep/photo.jpg"), 10);
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), *root + "/link-out"));
    writeFile(AppPaths::caches() + "/other/keep.bin", 5);

    Stores s;
    Sheet sheet;
    QStringList order;
    // Receives the rest of the clearing as a function and decides when it goes on. On the second
    // clearing the root is already gone, so its existence is checked the first time only.
    sheet.cache.stopPreviewWork = [&](std::function<void()> proceed) {
        if (order.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(*root)); // stopped before anything is deleted
        }
        order << "stop";
        proceed();
    };
    // Called once the deletion is over, so the root must no longer exist at this point.
    sheet.cache.cachesCleared = [&] {
        order << "cleared";
        EXPECT_FALSE(QFileInfo::exists(*root));
    };
    sheet.open(s, SettingsTab::general);
    PreviewCacheSettings* cache = sheet.tab<GeneralTab>()->previewCache();
    ASSERT_NE(cache, nullptr);
    // The size is measured in the background, so the text first shows a placeholder; the
    // comparison makes sense once that has been replaced.
    ASSERT_TRUE(vtest::waitUntil([&] { return cache->sizeText() != QStringLiteral("Calculating\u2026"); }));
    EXPECT_EQ(cache->sizeText(), SettingsLabels::fileSizeText(5000));
    EXPECT_EQ(cache->usageLine(), "Currently using " + SettingsLabels::fileSizeText(5000));

    click(cache->clearButton());
    // The click returns while the clearing is still under way, which is what lets the test see the
    // busy text and the disabled button before it waits for the end.
    EXPECT_TRUE(cache->isClearing());
    EXPECT_EQ(cache->clearButton()->options().valueText, QStringLiteral("Clearing\u2026"));
    EXPECT_FALSE(cache->clearButton()->isEnabled());
    ASSERT_TRUE(vtest::waitUntil([&] { return !cache->isClearing(); }));
    EXPECT_EQ(order, QStringList({ "stop", "cleared" }));
    EXPECT_EQ(cache->clearButton()->options().valueText, QStringLiteral("Clear Preview Cache"));
    EXPECT_TRUE(cache->clearButton()->isEnabled());
    EXPECT_EQ(cache->sizeText(), SettingsLabels::fileSizeText(0));
    EXPECT_FALSE(QFileInfo::exists(*root));
    // The link inside the root was removed as a link: the folder it points to keeps its photo.
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep/photo.jpg")));
    EXPECT_TRUE(QFileInfo::exists(AppPaths::caches() + "/other/keep.bin"));

    // An empty cache runs the same cycle.
    click(cache->clearButton());
    EXPECT_TRUE(cache->isClearing());
    ASSERT_TRUE(vtest::waitUntil([&] { return !cache->isClearing(); }));
    EXPECT_EQ(cache->sizeText(), SettingsLabels::fileSizeText(0));
    // Two entries per clearing, so both services were called again although there was nothing to
    // delete.
    EXPECT_EQ(order.size(), 4);
}

// The walk started when the section appears may end after the one that follows a clear: the
// older, slower walk never writes its size over the newer one.
TEST(PreviewCache, OnlyTheLatestSizeWalkPublishes)
{
    QMutex mutex;
    QWaitCondition released;
    bool release = false;
    // measure runs on a pool thread while the test polls from the main one, hence the atomics here
    // and the mutex around release.
    std::atomic<int> walks { 0 };
    std::atomic<bool> firstWalkEnded { false };
    PreviewCacheSettings::Services services;
    // The first call blocks until released and then reports 5000, while later calls return 0 at
    // once. This forces the order in question, with the older walk ending last.
    services.measure = [&]() -> qint64 {
        if (++walks == 1) { // the walk of the section's appearance: slow, and over the old caches
            QMutexLocker lock(&mutex);
            while (!release)
                released.wait(&mutex);
            firstWalkEnded = true;
            return 5000;
        }
        return 0;
    };
    // Nothing on disk is touched; the clearing goes through its steps with an empty deletion.
    services.deleteCaches = [] {};
    PreviewCacheSettings cache(services);
    cache.show(); // starts the first walk
    // Makes sure that the first walk has begun before clear() starts the next one; otherwise the
    // clearing's walk might be counted as the first and block.
    ASSERT_TRUE(vtest::waitUntil([&] { return walks.load() == 1; }));
    cache.clear();
    ASSERT_TRUE(vtest::waitUntil([&] { return !cache.isClearing(); }));
    EXPECT_EQ(cache.sizeText(), SettingsLabels::fileSizeText(0));

    {
        // The flag is changed under the mutex the walk waits with, so the wake-up cannot fall
        // between its test of the flag and its wait.
        QMutexLocker lock(&mutex);
        release = true;
        released.wakeAll();
    }
    // The walk has ended and queued its result once its pool task is done; then it is delivered.
    ASSERT_TRUE(ThreadPools::utility()->waitForDone(10000));
    EXPECT_TRUE(firstWalkEnded.load());
    // Delivers the result queued by the late walk. Without this the final check would pass simply
    // because the old size had not arrived yet.
    QCoreApplication::processEvents();
    // Had the late result been accepted, the text would now show the size for 5000.
    EXPECT_EQ(cache.sizeText(), SettingsLabels::fileSizeText(0));
}

// Clearing waits for a running high-resolution pass to end (its renders write into the caches),
// then tells the store that its previews are gone.
TEST(PreviewCache, TheOpenFoldersPreviewPassEndsBeforeTheDeletion)
{
    ImageStore store;
    HiResPreviewGenerator* generator = store.hiResPreviewGenerator();
    QMutex mutex;
    QWaitCondition opened;
    bool open = false;
    std::atomic<int> rendering { 0 };
    HiResPreviewGenerator::Environment env;
    env.isLowPowerMode = [] { return false; };
    env.activeProcessorCount = [] { return 1; };
    env.needsWork = [](const PreviewCache::Scope&, const HiResPreviewGenerator::ItemRef&) { return true; };
    // Counts the render and then holds it until the gate opens, which keeps the pass running for
    // as long as the test needs.
    env.render = [&](const PreviewCache::Scope&, const HiResPreviewGenerator::ItemRef&) {
        ++rendering;
        QMutexLocker lock(&mutex);
        while (!open)
            opened.wait(&mutex);
        return QImage();
    };
    env.makeFaceCrops = [](const QImage&, const PreviewCache::Scope&, const HiResPreviewGenerator::ItemRef&) {};
    env.markComplete = [](const PreviewCache::Scope&) {};
    env.beginActivity = [] { return std::shared_ptr<void>(); };
    generator->setEnvironment(env);
    ImageItemList items;
    for (int i = 0; i < 3; ++i)
        items.append(ImageItem::create(QStringLiteral("/shoot/IMG_%1.jpg").arg(i), QStringLiteral("/shoot")));
    generator->start(items, PreviewCache::Scope { QStringLiteral("0A1B-2C3D-42") }, &store);
    // The pass must be inside a render before it is stopped; a pass stopped earlier would have
    // nothing to wait for.
    ASSERT_TRUE(vtest::waitUntil([&] { return rendering.load() == 1; }));

    // The services the sheet itself uses for this store, not replacements: their stopping and
    // reporting is what is being tested.
    const PreviewCacheSettings::Services services = KeyPreferencesView::previewCacheServices(store);
    int proceeded = 0;
    // Asks the pass to stop and returns without blocking; the function given is called later, when
    // the running render has ended.
    services.stopPreviewWork([&] { ++proceeded; });
    EXPECT_EQ(proceeded, 0); // a render is still under way
    {
        QMutexLocker lock(&mutex);
        open = true;
        opened.wakeAll();
    }
    ASSERT_TRUE(vtest::waitUntil([&] { return proceeded == 1; }));
    EXPECT_FALSE(generator->isPassRunning());
    // Three images were queued. The first was already being rendered and the other two were
    // dropped.
    EXPECT_EQ(rendering.load(), 1); // the cancelled pass started nothing more

    // Set to true by hand so that the reset by cachesCleared() can be seen.
    store.setIsHiResPreviewComplete(true);
    const int cleared = store.hqCacheClearedSignal();
    services.cachesCleared();
    EXPECT_FALSE(store.isHiResPreviewComplete());
    // The signal is a counter, so it is compared with its value from just before the call and not
    // with a fixed number.
    EXPECT_EQ(store.hqCacheClearedSignal(), cleared + 1);

    // Without a pass the clearing goes on at once.
    services.stopPreviewWork([&] { ++proceeded; });
    // Checked without waiting: with no pass running the function is called before
    // stopPreviewWork() returns.
    EXPECT_EQ(proceeded, 2);
}

// ---- Key Bindings tab ------------------------------------------------------------------------

TEST(KeyRow, DecisionTable)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.json"));
    // An empty defaults file gives the default keys, among them T for tagging and G for the grid,
    // which the refusals below depend on.
    KeyBindings b(defaults);
    struct Case {
        A action;
        quint16 code;
        bool assigned;
        QString message;
    } cases[] = {
        { A::tag, KeyCodes::Y, true, {} },
        { A::tag, KeyCodes::T, true, {} }, // its own key
        { A::tag, KeyCodes::F1, true, {} },
        { A::tag, KeyCodes::G, false, u"\u201CG\u201D is already assigned to Switch to Grid View. Choose another key."_qs },
        { A::zoom, KeyCodes::T, false, u"\u201CT\u201D is already assigned to Tag / Untag. Choose another key."_qs },
        { A::grid, KeyCodes::Digit1, false, u"That key is reserved for star ratings (0\u20135). Choose another key."_qs },
        { A::grid, KeyCodes::Keypad7, false, u"That key is reserved for colour labels (6\u20139). Choose another key."_qs },
        { A::grid, KeyCodes::X, false, u"That key is reserved for Reject (X). Choose another key."_qs },
        { A::grid, KeyCodes::LeftBracket, false, u"That key is reserved for rotate ([ / ]). Choose another key."_qs },
    };
    for (const Case& c : cases) {
        // decide() judges a key without binding it. The table shows this: its first case accepts Y
        // for tagging, yet a later one still finds T taken by Tag / Untag.
        const KeyRow::Decision d = KeyRow::decide(b, c.action, c.code);
        EXPECT_EQ(d.kind == KeyRow::Decision::Kind::assign, c.assigned) << c.code;
        // An accepted key comes with an empty message, a refused one with the full sentence shown
        // to the user.
        EXPECT_EQ(d.message, c.message) << c.code;
    }
}

TEST(KeyRow, RecordsRefusesWithTheReasonRevertsAndSurvivesARestart)
{
    Stores s;
    int beeps = 0;
    // The beep is set for the class as a whole and the function refers to a local counter, so the
    // end of the test replaces it with an empty one.
    KeyRow::setBeep([&] { ++beeps; });
    {
        Sheet sheet;
        sheet.open(s, SettingsTab::keyBindings);
        auto* tab = sheet.tab<KeyBindingsTab>();
        ASSERT_NE(tab, nullptr);
        KeyRow* row = tab->row(A::tag);
        EXPECT_EQ(row->buttonText(), "T");

        click(row->button());
        EXPECT_TRUE(row->isRecording());
        // While recording, the row watches the keys of the whole sheet. That is why the test sends
        // them to the view and not to the row.
        EXPECT_TRUE(row->hasMonitor());
        EXPECT_EQ(row->buttonText(), u"Press a key\u2026"_qs);
        EXPECT_TRUE(row->button()->isActive());

        // A reserved key: beep, the reason, still recording; a keypad digit counts as its digit.
        QTest::keyClick(sheet.view.get(), Qt::Key_1);
        EXPECT_EQ(beeps, 1);
        EXPECT_EQ(row->errorMessage(), u"That key is reserved for star ratings (0\u20135). Choose another key."_qs);
        EXPECT_TRUE(row->isRecording());
        EXPECT_EQ(s.bindings->tag(), KeyCodes::T);
        // The scheduler's clock stands still unless moved. The first refusal came at 0 s and the
        // next one comes at 3 s.
        sheet.scheduler->advanceSeconds(3);
        QTest::keyClick(sheet.view.get(), Qt::Key_8, Qt::KeypadModifier);
        EXPECT_EQ(beeps, 2);
        EXPECT_EQ(row->errorMessage(), u"That key is reserved for colour labels (6\u20139). Choose another key."_qs);
        // Each message stays 4 s after its own refusal.
        sheet.scheduler->advanceSeconds(3);
        // At 6 s the first message's 4 seconds are long over, but its timer must not remove the
        // second message, which is due at 3 + 4 = 7 s.
        EXPECT_TRUE(row->errorMessage().has_value());
        sheet.scheduler->advanceSeconds(1);
        // Now at 7 s, exactly when the second message is due to go.
        EXPECT_FALSE(row->errorMessage().has_value());

        // A key bound elsewhere.
        QTest::keyClick(sheet.view.get(), Qt::Key_G);
        // Refused like a reserved key, which makes this the third beep; the message names the
        // action that holds the key.
        EXPECT_EQ(row->errorMessage(), u"\u201CG\u201D is already assigned to Switch to Grid View. Choose another key."_qs);
        EXPECT_TRUE(row->isRecording());

        // Escape ends the recording and keeps the key; the sheet stays open.
        QTest::keyClick(sheet.view.get(), Qt::Key_Escape);
        EXPECT_FALSE(row->isRecording());
        EXPECT_FALSE(row->hasMonitor());
        EXPECT_FALSE(sheet.view->doneButton()->isDown()); // the sheet's Escape did not fire
        EXPECT_TRUE(sheet.view->isVisible());
        EXPECT_EQ(s.bindings->tag(), KeyCodes::T);

        // A free key is bound at once and ends the recording, its message gone.
        click(row->button());
        // The clock has not moved since G was refused, so the message was cleared by the row
        // itself and did not simply run out.
        EXPECT_FALSE(row->errorMessage().has_value());
        QTest::keyClick(sheet.view.get(), Qt::Key_Y, Qt::ShiftModifier); // modifiers do not count
        EXPECT_FALSE(row->isRecording());
        EXPECT_EQ(s.bindings->tag(), KeyCodes::Y);
        EXPECT_EQ(row->buttonText(), "Y");
        // Still the three refusals of 1, 8 and G: neither Escape nor an accepted key beeps.
        EXPECT_EQ(beeps, 3);

        // Keys without a name can be bound and show their code.
        KeyRow* zoom = tab->row(A::zoom);
        click(zoom->button());
        QTest::keyClick(sheet.view.get(), Qt::Key_F1);
        EXPECT_EQ(zoom->buttonText(), QStringLiteral("(%1)").arg(KeyCodes::F1));

        // Leaving the tab stops a recording.
        click(tab->row(A::grid)->button());
        // The row may be destroyed together with its tab. QPointer turns null in that case, so the
        // check below accepts a row that is gone as well as one that has stopped recording.
        QPointer<KeyRow> grid = tab->row(A::grid);
        click(sheet.view->tabButton(SettingsTab::general));
        EXPECT_TRUE(!grid || !grid->isRecording());
    }
    // Y and F1 were written when they were bound, with no confirming step before the sheet was
    // closed.
    s.restart();
    EXPECT_EQ(s.bindings->tag(), KeyCodes::Y);
    EXPECT_EQ(s.bindings->zoom(), KeyCodes::F1);
    {
        Sheet sheet;
        sheet.open(s, SettingsTab::keyBindings);
        auto* tab = sheet.tab<KeyBindingsTab>();
        EXPECT_EQ(tab->row(A::tag)->buttonText(), "Y");
        // Reverting acts on all actions at once, and the rows show their default keys without the
        // tab being reopened.
        click(tab->revertButton());
        EXPECT_EQ(tab->row(A::tag)->buttonText(), "T");
        EXPECT_EQ(tab->row(A::zoom)->buttonText(), "Space");
    }
    s.restart();
    // Read after another restart, so the defaults come from what was stored and not from the state
    // of the old object.
    for (A a : KeyBindings::allActions)
        EXPECT_EQ(s.bindings->code(a), KeyBindings::defaultCode(a));
    KeyRow::setBeep({});
}

// ---- ADHD Mode tab ---------------------------------------------------------------------------

TEST(MinutesSecondsStepper, StepsWithoutWrapOrCarryDownToZero)
{
    // total is the whole time in seconds, minutes tells which half of the stepper is pressed,
    // delta is the direction and expected the new total.
    struct Case {
        qint64 total;
        bool minutes;
        int delta;
        qint64 expected;
    } cases[] = {
        { 300, true, +1, 360 },        // 5:00 -> 6:00
        { 299, false, +1, 299 },       // 4:59 seconds up: no carry
        { 59 * 60, true, +1, 59 * 60 },// 59:00 minutes up stays
        { 3599, false, +1, 3599 },
        { 7200, true, +1, 59 * 60 },   // 120 minutes shown; up gives 59:00
        { 60, false, -1, 60 },         // 1:00 seconds down stays (0 is the floor)
        { 60, true, -1, 0 },           // 1:00 minutes down: 0:00, the nudge off
        { 1, false, -1, 0 },
        { 0, false, -1, 0 },
        { 61, true, -1, 1 },
        { 125, true, -1, 65 },
        { 0, false, +1, 1 },
    };
    for (const Case& c : cases) {
        // Repeats a button press: take the half on display, move it by one within 0 to 59, and put
        // it back beside the untouched half. For 7200 the minutes show 120, min(121, 59) gives 59,
        // and the total becomes 59 x 60 = 3540. For 299 the seconds are already at 59 and stay, so
        // the minutes do not move.
        const qint64 shown = c.minutes ? c.total / 60 : c.total % 60;
        const qint64 next = c.delta > 0 ? qMin<qint64>(shown + 1, 59) : qMax<qint64>(shown - 1, 0);
        const qint64 got = c.minutes ? MinutesSecondsStepper::withMinutes(c.total, next)
                                     : MinutesSecondsStepper::withSeconds(c.total, next);
        EXPECT_EQ(got, c.expected) << c.total << (c.minutes ? " min " : " sec ") << c.delta;
    }
}

TEST(ADHDModeTab, EditsTheNudgeAndItSurvivesARestart)
{
    Stores s;
    {
        Sheet sheet;
        sheet.open(s, SettingsTab::adhdMode);
        auto* tab = sheet.tab<ADHDModeTab>();
        ASSERT_NE(tab, nullptr);
        // Off: the lines are dimmed and inert.
        EXPECT_DOUBLE_EQ(tab->lineOpacity(), 0.45);
        EXPECT_FALSE(tab->afterLine()->isEnabled());
        EXPECT_FALSE(tab->messageBlock()->isEnabled());
        EXPECT_FALSE(tab->soundRow()->isEnabled());
        click(tab->stepper()->minutesUp());
        // The click had no effect: 300 seconds, or 5:00, is the default, which the stepper shows
        // as "05" and "00" once the nudge is on.
        EXPECT_EQ(s.settings->inactivityNudgeSeconds(), 300);

        click(tab->nudgeRow()->toggle());
        EXPECT_TRUE(s.settings->inactivityNudgeEnabled());
        EXPECT_DOUBLE_EQ(tab->lineOpacity(), 1.0);
        EXPECT_EQ(tab->stepper()->minutesText(), "05");
        EXPECT_EQ(tab->stepper()->secondsText(), "00");
        click(tab->stepper()->minutesUp());
        click(tab->stepper()->secondsUp());
        click(tab->stepper()->secondsUp());
        // One step up in minutes and two in seconds lead from 5:00 to 6:02, that is 362 seconds,
        // the number expected again after the restart.
        EXPECT_EQ(s.settings->inactivityNudgeSeconds(), 6 * 60 + 2);
        EXPECT_EQ(tab->stepper()->minutesText(), "06");
        EXPECT_EQ(tab->stepper()->secondsText(), "02");

        // Every keystroke of the message is stored.
        tab->messageEditor()->setFocus();
        // With everything selected, the first key typed replaces the default message instead of
        // adding to it.
        tab->messageEditor()->selectAll();
        QTest::keyClicks(tab->messageEditor(), "Back to it");
        EXPECT_EQ(s.settings->inactivityNudgeMessage(), "Back to it");

        SettingsDropdownRow* sound = tab->soundRow();
        EXPECT_EQ(sound->labels(), QStringList({ "Klaxon 1", "Klaxon 2" }));
        sound->menu()->actions()[1]->trigger();
    }
    s.restart();
    EXPECT_TRUE(s.settings->inactivityNudgeEnabled());
    EXPECT_EQ(s.settings->inactivityNudgeSeconds(), 362);
    EXPECT_EQ(s.settings->inactivityNudgeMessage(), "Back to it");
    EXPECT_EQ(s.settings->inactivityNudgeKlaxon(), KlaxonSound::klaxon2);

    // 0:00 is one value at every step: the stepper sets it, it is stored, and the next launch
    // reads it back as 0 (no nudge), not as some short delay.
    {
        // Starts at 1:01, so that one step down in each half reaches 0:00: 61 becomes 1, then 0. A
        // further step stays at 0 and does not wrap to 59.
        s.settings->setInactivityNudgeSeconds(61);
        Sheet sheet;
        sheet.open(s, SettingsTab::adhdMode);
        auto* tab = sheet.tab<ADHDModeTab>();
        click(tab->stepper()->minutesDown());
        click(tab->stepper()->secondsDown());
        EXPECT_EQ(s.settings->inactivityNudgeSeconds(), 0);
        click(tab->stepper()->secondsDown());
        EXPECT_EQ(s.settings->inactivityNudgeSeconds(), 0);
    }
    s.restart();
    EXPECT_EQ(s.settings->inactivityNudgeSeconds(), 0);
    // Opened on the restarted stores, to show that a stored 0 appears as 00 and 00 and is not
    // replaced by the default of 5:00.
    Sheet sheet;
    sheet.open(s, SettingsTab::adhdMode);
    auto* tab = sheet.tab<ADHDModeTab>();
    EXPECT_EQ(tab->stepper()->minutesText(), "00");
    EXPECT_EQ(tab->stepper()->secondsText(), "00");
}

// ---- Backup tab ------------------------------------------------------------------------------

TEST(BackupTab, DetailLine)
{
    using C = BackupMonitor::Connection;
    BackupDestination d { "/media/u/Drive/Backups", QString("1234-ABCD"), "Drive", std::nullopt };
    const std::optional<qint64> free = 2'500'000'000;
    // Left empty on purpose: a drive can be connected while its free space has not been found out.
    const std::optional<qint64> unknown;
    // Without a destination there is no line at all, whatever the connection state says.
    EXPECT_EQ(BackupTab::detail(std::nullopt, C::connected, free), std::nullopt);
    // The free space is passed in here as well but left out of the text, since it is shown for a
    // connected drive alone. The checks of the other states below rest on the same rule.
    EXPECT_EQ(BackupTab::detail(d, C::notConnected, free), u"Drive \u00B7 not connected"_qs);
    EXPECT_EQ(BackupTab::detail(d, C::connected, unknown), u"Drive \u00B7 connected"_qs);
    EXPECT_EQ(BackupTab::detail(d, C::connected, free),
              u"Drive \u00B7 connected \u00B7 "_qs + SettingsLabels::fileSizeText(2'500'000'000) + " free");
    // Nothing known yet, a drive that stopped answering, a folder not tied to the drive chosen.
    EXPECT_EQ(BackupTab::detail(d, C::checking, free), u"Drive \u00B7 checking\u2026"_qs);
    EXPECT_EQ(BackupTab::detail(d, C::notAnswering, free), u"Drive \u00B7 not responding"_qs);
    EXPECT_EQ(BackupTab::detail(d, C::unidentified, free),
              u"Drive \u00B7 not recognised \u2014 choose the drive again"_qs);
}

TEST(BackupTab, ChooseClearAndSwitchSurviveARestart)
{
    Stores s;
    // An ordinary temporary folder plays the backup drive. It lives outside the inner blocks, so
    // it is still there after the restart.
    QTemporaryDir drive;
    {
        Sheet sheet;
        sheet.open(s, SettingsTab::backup);
        auto* tab = sheet.tab<BackupTab>();
        ASSERT_NE(tab, nullptr);
        // The choose button is highlighted as long as no folder is set, and the clear button stays
        // hidden because there is nothing to clear.
        EXPECT_TRUE(tab->chooseButton()->isActive());
        EXPECT_FALSE(tab->clearButton()->isVisible());
        EXPECT_EQ(tab->folderBox()->lines(), QStringList({ "No backup folder chosen" }));

        tab->choose();
        // Choosing counts as begun at once, although the panel appears later, after a check of its
        // start folder. The buttons are disabled from this moment on.
        EXPECT_TRUE(tab->isChoosing());
        EXPECT_FALSE(tab->buttonLine()->isEnabled());
        ASSERT_TRUE(vtest::waitUntil([&] { return tab->panel() != nullptr; })) << "no panel after its start folder's check";
        // Remembered to tell this panel from the next one, so that the later wait does not end on
        // a panel that is already closed.
        QPointer<FolderChooser> first = tab->panel();
        tab->choose(); // one panel at a time
        tab->panel()->close();
        EXPECT_FALSE(tab->isChoosing()); // cancelled: nothing changes
        EXPECT_FALSE(s.backup->destination().has_value());

        tab->choose();
        ASSERT_TRUE(vtest::waitUntil([&] { return tab->panel() != nullptr && tab->panel() != first; }));
        tab->panel()->goTo(drive.path());
        tab->panel()->accept();
        // Accepting starts another check of the folder, so the destination is set after a delay
        // and must not be read before this wait is over.
        EXPECT_TRUE(vtest::waitUntil([&] { return !tab->isChoosing(); })) << "the folder's check did not answer";
        ASSERT_TRUE(s.backup->destination().has_value());
        EXPECT_EQ(s.backup->destination()->path, drive.path());
        EXPECT_FALSE(tab->chooseButton()->isActive());
        EXPECT_TRUE(tab->clearButton()->isVisible());
        EXPECT_EQ(tab->folderBox()->url(), drive.path());
        // The drive's state comes from a check off the main thread.
        EXPECT_TRUE(vtest::waitUntil([&] {
            return tab->folderBox()->lines().size() >= 3 && tab->folderBox()->lines()[2].contains(u" \u00B7 connected"_qs);
        }));

        // Backups are on by default, so this click turns them off and disables the folder buttons
        // along with them.
        click(tab->enableRow()->toggle());
        EXPECT_FALSE(s.backup->isEnabled());
        EXPECT_FALSE(tab->buttonLine()->isEnabled());
    }
    s.restart();
    EXPECT_FALSE(s.backup->isEnabled());
    // Switching backups off leaves the chosen folder in place, so both facts have to survive the
    // restart side by side.
    ASSERT_TRUE(s.backup->destination().has_value());
    EXPECT_EQ(s.backup->destination()->path, drive.path());
    {
        Sheet sheet;
        sheet.open(s, SettingsTab::backup);
        auto* tab = sheet.tab<BackupTab>();
        // Turned on again first, because the clear button is inert while backups are off.
        click(tab->enableRow()->toggle());
        EXPECT_TRUE(tab->buttonLine()->isEnabled());
        click(tab->clearButton());
        EXPECT_FALSE(s.backup->destination().has_value());
        // Clearing removes the key itself and does not store an empty destination in its place.
        EXPECT_FALSE(s.defaults->contains(BackupMonitor::kDestinationKey));
        EXPECT_TRUE(QFileInfo(drive.path()).isDir()); // nothing on the drive is touched
    }
    s.restart();
    EXPECT_TRUE(s.backup->isEnabled());
    EXPECT_FALSE(s.backup->destination().has_value());
}

} // namespace
