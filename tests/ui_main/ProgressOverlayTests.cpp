// The progress overlays of the main window: their texts and bars as tables, the high-resolution
// overlay after Cancel, and in the real window which overlay wins, that it takes the clicks,
// that Escape cancels the pass, and that another area's overlay comes from its factory.
#include "ContentTestSupport.h"

#include "library/HiResPreviewGenerator.h"
#include "ui/image/MainImageView.h"
#include "ui/main/MainWindowState.h"
#include "ui/main/OverlayHost.h"
#include "ui/main/ProgressOverlays.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace ProgressOverlayText;

TEST(ProgressOverlayText, PercentIsTheIntegerPart)
{
    // 0.29 is here because 0.29 * 100 is slightly below 29 in double arithmetic; a bare cast to
    // int would show 28%.
    const std::pair<double, const char*> cases[] = {
        { 0, "0%" }, { 0.29, "29%" }, { 0.5, "50%" }, { 0.999, "99%" }, { 1.0, "100%" },
    };
    for (const auto& [progress, text] : cases)
        EXPECT_EQ(percent(progress), QString::fromUtf8(text)) << progress;
}

// The bar is a pair of done and total. Done is the total minus the remaining count, so 8 and 3
// give 5 of 8, and the total is never below 1, which keeps the fraction defined when no counts are
// known.
TEST(ProgressOverlayText, HighResolutionBar)
{
    struct Case {
        int total, remaining;
        bool cancelling;
        Bar bar;
    };
    // The first and last rows have the same counts and differ only in the cancelling flag, which
    // alone turns an empty bar into a full one.
    const Case cases[] = {
        { 0, 0, false, { 0, 1 } },  // counts not known yet: empty against 1
        { 1, 1, false, { 0, 1 } },  // one image: the total stays 1
        { 1, 0, false, { 1, 1 } },
        { 8, 3, false, { 5, 8 } },
        { 0, 0, true, { 1, 1 } },   // after Cancel the counts are 0: full
    };
    for (const Case& c : cases)
        EXPECT_EQ(hiResBar(c.total, c.remaining, c.cancelling), c.bar) << c.total << " " << c.remaining;
}

// The two flags are waiting and cancelling, in that order. Both replace the counts in the status
// text and both suppress the estimate.
TEST(ProgressOverlayText, StatusAndEstimate)
{
    EXPECT_EQ(hiResStatus(10, 4, false, false), QStringLiteral("Generating high-res previews \u2014 6 of 10\u2026"));
    EXPECT_EQ(hiResStatus(10, 4, true, false),
              QStringLiteral("High-res previews will start generating once other background tasks are complete. "
                             "Please wait\u2026"));
    // With both flags set, cancelling wins over waiting.
    EXPECT_EQ(hiResStatus(10, 4, true, true), QStringLiteral("Canceling\u2026"));

    // Seconds are used up to 59 and minutes from 60 on. A missing or a negative estimate gives an
    // empty line instead of a nonsensical time.
    const std::pair<std::optional<int>, const char*> estimates[] = {
        { 59, "About 59s remaining" }, { 60, "About 1m remaining" }, { 600, "About 10m remaining" },
        { std::nullopt, "" }, { -5, "" },
    };
    // QString compares null and empty strings as equal, so the rows with an empty text hold
    // whichever of the two etaLine returns.
    for (const auto& [seconds, text] : estimates)
        EXPECT_EQ(etaLine(seconds, false, false), QString::fromUtf8(text)) << seconds.value_or(-1);
    // While waiting or cancelling there is no estimate line.
    EXPECT_EQ(etaLine(59, true, false), QString());
    // The estimate of 59 would give a text by itself, so only the flag can have emptied the line.
    EXPECT_EQ(etaLine(59, false, true), QString());
}

// The overlay stands alone on a generator, without a main window, and the test plays the
// generator's part by calling its setters. The overlay must follow each setter at once, since no
// events are processed before the first checks.
TEST(ProgressOverlays, HighResolutionOverlayAfterCancel)
{
    HiResPreviewGenerator generator;
    // The counter and the generator are declared before the overlay and so outlive it; the
    // overlay's callback refers to the counter.
    int cancels = 0;
    HiResPreviewProgressOverlay overlay(generator, [&] { ++cancels; });
    overlay.resize(900, 600);
    overlay.show();
    generator.setTotal(10);
    generator.setRemaining(4);
    generator.setEtaSeconds(60);
    EXPECT_EQ(overlay.statusText(), QStringLiteral("Generating high-res previews \u2014 6 of 10\u2026"));
    EXPECT_EQ(overlay.etaText(), QStringLiteral("About 1m remaining"));
    // 10 in total with 4 remaining makes 6 of 10.
    EXPECT_DOUBLE_EQ(overlay.bar().fraction(), 0.6);
    // The callback only counts and does not touch the generator, so the cancelled state has to be
    // published by hand below.
    QTest::mouseClick(&overlay.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);

    // What the generator publishes once cancelled: counts reset, isCancelling set.
    generator.setTotal(0);
    generator.setRemaining(0);
    generator.setEtaSeconds(std::nullopt);
    // Until this call the zero counts alone would mean an empty bar. The flag makes it full.
    generator.setIsCancelling(true);
    EXPECT_DOUBLE_EQ(overlay.bar().fraction(), 1.0);
    EXPECT_EQ(overlay.statusText(), QStringLiteral("Canceling\u2026"));
    EXPECT_EQ(overlay.etaText(), QString());
    EXPECT_FALSE(overlay.cancelButton().isEnabled());
    // A second click on the disabled button must not ask for another cancel, so the count stays at
    // 1.
    QTest::mouseClick(&overlay.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);

    // Waiting for other work: the wait text, no counts and no estimate.
    generator.setIsCancelling(false);
    generator.setIsWaitingForBackgroundTasks(true);
    // A real estimate is present, so the empty line below is due to the waiting flag and not to a
    // missing value.
    generator.setEtaSeconds(30);
    EXPECT_TRUE(overlay.statusText().startsWith(QStringLiteral("High-res previews will start")));
    EXPECT_EQ(overlay.etaText(), QString());
}

TEST(ProgressOverlays, FolderLoadingOverlayShowsTheStoresProgress)
{
    ContentFixture w(QSize(1400, 900));
    // Message and progress are set before loading begins, so the overlay has to read the current
    // values when it is made and not only listen for later changes.
    w.store.setLoadingMessage(QStringLiteral("Finding images\u2026"));
    w.store.setLoadingProgress(0.999);
    w.store.setIsLoading(true);
    // The cast gives null both when the layer is empty and when another kind of overlay is on it.
    auto* overlay = qobject_cast<FolderLoadingOverlay*>(w.view->overlays().shown(w.view->progressLayer()));
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->messageText(), QStringLiteral("Finding images\u2026"));
    EXPECT_EQ(overlay->percentText(), QStringLiteral("99%"));
    // The same overlay must now follow a change while it is shown.
    w.store.setLoadingProgress(1.0);
    EXPECT_EQ(overlay->percentText(), QStringLiteral("100%"));

    // It covers the mode area and takes its clicks; the header stays out of it.
    const QRect area = overlay->geometry();
    EXPECT_EQ(area, w.view->findChild<QWidget*>(QStringLiteral("developView"))->parentWidget()->geometry());
    // childAt returns the innermost widget at the point, which may be a label or card inside the
    // overlay, so either the overlay or a descendant counts as a hit.
    QWidget* hit = w.view->childAt(area.topLeft() + QPoint(30, 30));
    EXPECT_TRUE(hit == overlay || overlay->isAncestorOf(hit));
    w.store.setIsLoading(false);
    EXPECT_EQ(w.view->overlays().shown(w.view->progressLayer()), nullptr);
}

TEST(ProgressOverlays, TheSingleImageIndicatorNeverShowsThroughTheLoadingCard)
{
    VT_REQUIRE_FIXTURES();
    // Declared before the window, so the folder is removed only after the window that loads from
    // it is gone.
    QTemporaryDir dir;
    for (const char* name : { "Pentax.jpg", "Reagan.jpg", "nikon-e2100.jpg" })
        ASSERT_TRUE(loadtest::copyFile(vtest::fixture(QStringLiteral("jpeg/") + name), dir.filePath(name)));
    const QString folder = dir.path();
    LoadedWindow w;
    MainImageView& single = w.view->imageView();
    ASSERT_TRUE(single.isVisible());
    // Items without a picture yet and none selected: the view's own indicator.
    w.store.setItems({ ImageItem::create(QStringLiteral("/nowhere/a.jpg"), QStringLiteral("/nowhere")) });
    w.store.setSelectedIndex(-1);
    // The starting point that gives the later checks their meaning: the indicator does show in
    // this state when nothing is loading.
    EXPECT_EQ(single.fallbackState(), "progress");

    // A real load: from its first moment the card shows alone.
    w.store.loadFolder(folder);
    // Checked straight after the call, with no wait, to catch a first moment in which both could
    // be visible.
    ASSERT_TRUE(w.store.isLoading());
    EXPECT_NE(qobject_cast<FolderLoadingOverlay*>(w.view->overlays().shown(w.view->progressLayer())), nullptr);
    EXPECT_NE(single.fallbackState(), "progress");
    // Collects over the whole load. A check only at the end would miss an indicator that appeared
    // briefly and went away again.
    bool seenThrough = false;
    ASSERT_TRUE(vtest::waitUntil([&] {
        // Only samples taken while loading count, because the view may use its own indicator again
        // afterwards.
        seenThrough |= w.store.isLoading() && single.fallbackState() == "progress";
        return !w.store.isLoading();
    }, 60000));
    EXPECT_FALSE(seenThrough);
    EXPECT_EQ(w.view->overlays().shown(w.view->progressLayer()), nullptr);
    EXPECT_FALSE(w.store.items().isEmpty());
}

// The flags are raised from the lowest rank to the highest and stay up together: high-resolution
// pass, time shift, copy, loading. Each one must replace the overlay before it, and lowering them
// must bring back the one that is still due.
TEST(ProgressOverlays, ALoadDuringTheHighResolutionPassShowsTheLoadOverlay)
{
    int copyOverlays = 0;
    MainWindowScreens screens;
    // The only factory installed here, so a copy shows this fake and a time shift has nothing to
    // show.
    screens.copyProgressOverlay = [&](QWidget* parent) {
        ++copyOverlays;
        auto* w = new QWidget(parent);
        w->setObjectName(QStringLiteral("fakeCopyOverlay"));
        return w;
    };
    ContentFixture w(QSize(1400, 900), screens);
    const int layer = w.view->progressLayer();
    OverlayHost& host = w.view->overlays();

    w.store.setIsGeneratingHiResPreviews(true);
    EXPECT_NE(qobject_cast<HiResPreviewProgressOverlay*>(host.shown(layer)), nullptr);
    w.store.setIsShiftingTime(true); // no time-shift overlay is installed: nothing, logged once
    EXPECT_EQ(host.shown(layer), nullptr);
    // The layer still names the time shift although it shows no widget: the missing overlay keeps
    // its rank and does not let the high-resolution one through.
    EXPECT_EQ(host.shownName(layer), QStringLiteral("time-shift progress"));
    w.store.setIsCopying(true);
    ASSERT_NE(host.shown(layer), nullptr);
    EXPECT_EQ(host.shown(layer)->objectName(), QStringLiteral("fakeCopyOverlay"));
    w.store.setIsLoading(true);
    EXPECT_NE(qobject_cast<FolderLoadingOverlay*>(host.shown(layer)), nullptr);
    // The replaced overlay is gone from the view, not merely hidden beneath the new one.
    EXPECT_EQ(w.view->findChildren<HiResPreviewProgressOverlay*>().size(), 0);

    // The lower flags fall while loading still covers them, so neither overlay is made again on
    // the way down. This is why the copy factory's count stays at 1.
    w.store.setIsCopying(false);
    w.store.setIsShiftingTime(false);
    w.store.setIsLoading(false);
    // This flag was never lowered, so its overlay is made anew once nothing ranks above it.
    EXPECT_NE(qobject_cast<HiResPreviewProgressOverlay*>(host.shown(layer)), nullptr);
    EXPECT_EQ(copyOverlays, 1);
    w.store.setIsGeneratingHiResPreviews(false);
    EXPECT_EQ(host.shown(layer), nullptr);
}

TEST(ProgressOverlays, EscapeCancelsTheHighResolutionPass)
{
    ContentFixture w(QSize(1400, 900));
    w.view->activateWindow();
    w.view->setFocus();
    HiResPreviewGenerator& generator = *w.store.hiResPreviewGenerator();
    // Not zero, so that a total of 0 after Escape can only come from the cancel.
    generator.setTotal(12);
    generator.setRemaining(12);
    w.store.setIsGeneratingHiResPreviews(true);
    QApplication::processEvents();
    auto* overlay = qobject_cast<HiResPreviewProgressOverlay*>(w.view->overlays().shown(w.view->progressLayer()));
    ASSERT_NE(overlay, nullptr);
    // The key goes to whatever has the focus, as a real one would. The view is the fallback when
    // the platform reports no focus widget.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.view.get();
    QTest::keyClick(target, Qt::Key_Escape);
    // cancel() resets the published counts at once.
    EXPECT_EQ(generator.total(), 0);
}

// The loading overlay leaves the header out; the high-resolution veil covers it too, and a click
// on the header lands on the veil.
TEST(ProgressOverlays, TheHighResolutionVeilCoversTheHeaderToo)
{
    ContentFixture w(QSize(1400, 900));
    w.store.setIsGeneratingHiResPreviews(true);
    QApplication::processEvents();
    auto* overlay = qobject_cast<HiResPreviewProgressOverlay*>(w.view->overlays().shown(w.view->progressLayer()));
    ASSERT_NE(overlay, nullptr);
    // The whole view, whereas the loading overlay covers only the mode area.
    EXPECT_EQ(overlay->geometry(), w.view->rect());
    QWidget* chrome = w.view->findChild<QWidget*>(QStringLiteral("chrome"));
    ASSERT_NE(chrome, nullptr);
    ASSERT_TRUE(chrome->isVisible());
    const QPoint onHeader = chrome->geometry().center();
    QWidget* hit = w.view->childAt(onHeader);
    EXPECT_TRUE(hit == overlay || overlay->isAncestorOf(hit));
    // The header is drawn darker under the veil.
    const QImage shot = w.view->grab().toImage();
    const QImage bare = chrome->grab().toImage();
    const QPoint corner(4, 4);
    const int bareLightness = bare.pixelColor(corner).lightness();
    // On an almost black header the darkening would vanish in rounding and the comparison would
    // prove nothing.
    ASSERT_GT(bareLightness, 10);
    // The header must lose at least about a quarter of its lightness, with 1 allowed for rounding:
    // a bare value of 40 has to come out below 31.
    EXPECT_LT(shot.pixelColor(chrome->geometry().topLeft() + corner).lightness(), bareLightness * 0.75 + 1);
    w.store.setIsGeneratingHiResPreviews(false);
}
