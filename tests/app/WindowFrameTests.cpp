#include "app/WindowDelegate.h"
#include "platform/UserDefaults.h"

#include <QCloseEvent>
#include <limits>
#include <optional>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

struct FakeScreens : ScreenSource {
    QList<ScreenInfo> list;
    QList<ScreenInfo> screens() const override { return list; }
};

ScreenInfo screen(int x, int y, int w, int h, bool primary = false)
{
    return { QRect(x, y, w, h), QRect(x, y + 30, w, h - 30), primary };
}

TEST(DisplayFingerprint, SortedByOriginWithAStableKeyText)
{
    const QList<ScreenInfo> a { screen(1920, 0, 2560, 1440), screen(0, 200, 1920, 1080, true), screen(0, -900, 1600, 900) };
    QList<ScreenInfo> b = a;
    std::reverse(b.begin(), b.end());
    const DisplayFingerprint fa = DisplayFingerprint::of(a);
    EXPECT_EQ(fa, DisplayFingerprint::of(b));
    EXPECT_EQ(fa.stringKey(),
              "{\"screens\":[{\"width\":1600,\"height\":900,\"originX\":0,\"originY\":-900},"
              "{\"width\":1920,\"height\":1080,\"originX\":0,\"originY\":200},"
              "{\"width\":2560,\"height\":1440,\"originX\":1920,\"originY\":0}]}");
    EXPECT_EQ(DisplayFingerprint::of({}).stringKey(), "{\"screens\":[]}");
    // A display added to the left makes another arrangement.
    QList<ScreenInfo> withLeft = a;
    withLeft << screen(-1280, 0, 1280, 800);
    EXPECT_NE(DisplayFingerprint::of(withLeft).stringKey(), fa.stringKey());
}

TEST(WindowFrameStore, RoundTripsPerArrangementAndIgnoresBadEntries)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.json"));
    WindowFrameStore store(defaults);
    const auto laptop = DisplayFingerprint::of({ screen(0, 0, 1512, 982, true) });
    const auto desk = DisplayFingerprint::of({ screen(0, 0, 1512, 982, true), screen(1512, 0, 2560, 1440) });

    store.save(QRectF(100, 80, 1200, 760.5), laptop);
    store.save(QRectF(1700, 100, 2000, 1200), desk);
    store.save(QRectF(120, 90, 1100, 700), laptop); // replaces the laptop's entry
    EXPECT_EQ(store.frame(laptop), QRectF(120, 90, 1100, 700));
    EXPECT_EQ(store.frame(desk), QRectF(1700, 100, 2000, 1200));
    const QVariantMap stored = defaults.object("windowFramesByDisplay").toMap();
    EXPECT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.value(laptop.stringKey()).toString(), "{\"x\":120,\"y\":90,\"width\":1100,\"height\":700}");
    store.save(QRectF(1, 2, 3, 4.25), laptop);
    EXPECT_EQ(store.frame(laptop), QRectF(1, 2, 3, 4.25));

    // Entries that are no frame count as none; a value that is no dictionary is replaced.
    for (const QVariant& bad : { QVariant(42), QVariant(QStringLiteral("{\"x\":1,\"y\":2,\"width\":3}")),
                                QVariant(QStringLiteral("{\"x\":\"1\",\"y\":2,\"width\":3,\"height\":4}")),
                                QVariant(QStringLiteral("not json")) }) {
        defaults.set("windowFramesByDisplay", QVariantMap { { laptop.stringKey(), bad } });
        EXPECT_EQ(store.frame(laptop), std::nullopt) << bad.toString().toStdString();
    }
    defaults.set("windowFramesByDisplay", QStringLiteral("oops"));
    EXPECT_EQ(store.frame(laptop), std::nullopt);
    store.save(QRectF(5, 6, 7, 8), laptop);
    EXPECT_EQ(store.frame(laptop), QRectF(5, 6, 7, 8));
}

TEST(WindowPlacement, ReachableOnlyWithTheTitleBarOnAScreen)
{
    const QList<ScreenInfo> screens { screen(0, 0, 1600, 1000, true), screen(1600, 0, 1920, 1080) };
    struct Case {
        QRect frame;
        bool reachable;
    };
    const Case cases[] = {
        { QRect(100, 100, 800, 600), true },
        { QRect(1500, 200, 800, 600), true },     // across both screens
        { QRect(-760, 300, 800, 600), false },    // 40 px of title bar left on screen
        { QRect(-700, 300, 800, 600), true },     // 100 px left: can be grabbed
        { QRect(100, 2000, 800, 600), false },    // below every screen
        { QRect(4000, 100, 800, 600), false },    // where a display used to be
        { QRect(100, -590, 800, 600), false },    // title bar above the top
        { QRect(100, 100, 0, 600), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowPlacement::isReachable(c.frame, screens), c.reachable)
            << c.frame.x() << "," << c.frame.y();

    const QRect centred = WindowPlacement::centredOnPrimary(QSize(800, 600), { screen(1600, 0, 1920, 1080), screen(0, 0, 1600, 1000, true) });
    EXPECT_EQ(centred.size(), QSize(800, 600));
    EXPECT_TRUE(QRect(0, 30, 1600, 970).contains(centred));
    EXPECT_TRUE(WindowPlacement::isReachable(centred, screens));
    // Larger than the screen: shrunk to fit.
    const QRect big = WindowPlacement::centredOnPrimary(QSize(4000, 3000), { screen(0, 0, 1600, 1000, true) });
    EXPECT_TRUE(QRect(0, 0, 1600, 1000).contains(big));
}

TEST(WindowPlacement, OnlyAFrameTheWindowCanTakeIsUsed)
{
    const QSize minimum(600, 400);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        QRectF stored;
        std::optional<QRect> usable;
    };
    const Case cases[] = {
        { "plain", QRectF(100, 80, 900, 700), QRect(100, 80, 900, 700) },
        { "fractions round", QRectF(100.4, 80.6, 900.5, 700.2), QRect(100, 81, 901, 700) },
        { "exactly the minimum", QRectF(0, 0, 600, 400), QRect(0, 0, 600, 400) },
        { "zero width", QRectF(100, 80, 0, 700), std::nullopt },
        { "negative height", QRectF(100, 80, 900, -700), std::nullopt },
        { "narrower than the minimum", QRectF(100, 80, 599, 700), std::nullopt },
        { "lower than the minimum", QRectF(100, 80, 900, 1), std::nullopt },
        { "infinite width", QRectF(100, 80, inf, 700), std::nullopt },
        { "not a number", QRectF(nan, 80, 900, 700), std::nullopt },
        // Beyond int's range: held first, never converted out of range.
        { "a huge x", QRectF(1e300, 80, 900, 700), QRect(QWIDGETSIZE_MAX, 80, 900, 700) },
        { "a huge negative y", QRectF(100, -1e12, 900, 700), QRect(100, -QWIDGETSIZE_MAX, 900, 700) },
        { "a huge size", QRectF(0, 0, 1e15, 1e15), QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowPlacement::usableFrame(c.stored, minimum), c.usable) << c.what;
}

struct DelegateHarness {
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath("d.json") };
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::unique_ptr<WindowDelegate> delegate;
    QWidget window;

    DelegateHarness()
    {
        screens->list = { screen(0, 0, 1600, 1000, true) };
        delegate = std::make_unique<WindowDelegate>(defaults, screens, scheduler);
        window.setGeometry(200, 200, 640, 480);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        delegate->attach(&window);
        delegate->observeScreenChanges(&window);
        scheduler->advanceMs(10'000); // nothing from the first show is pending
    }
    std::optional<QRectF> stored() const { return delegate->frameStore().frame(DisplayFingerprint::current(*screens)); }
};

TEST(WindowDelegate, ABurstOfMovesSavesOnceHalfASecondAfterTheLast)
{
    DelegateHarness h;
    const auto before = h.stored();
    for (int i = 0; i < 5; ++i) {
        h.window.move(210 + 10 * i, 220);
        QCoreApplication::processEvents();
        h.scheduler->advanceMs(300);
        EXPECT_EQ(h.stored(), before) << i;
    }
    h.scheduler->advanceMs(200);
    ASSERT_TRUE(h.stored().has_value());
    EXPECT_EQ(h.stored()->toRect(), h.window.geometry()); // the last position
    EXPECT_EQ(h.window.pos(), QPoint(250, 220));
    EXPECT_EQ(h.stored()->size(), QSizeF(640, 480));
}

TEST(WindowDelegate, StoredFramesComeBackPerArrangementOrTheWindowIsCentred)
{
    DelegateHarness h;
    const QList<ScreenInfo> single = h.screens->list;
    const QList<ScreenInfo> dual { screen(0, 0, 1600, 1000, true), screen(1600, 0, 1920, 1080) };
    WindowFrameStore& store = h.delegate->frameStore();
    store.save(QRectF(300, 150, 700, 500), DisplayFingerprint::of(single));
    store.save(QRectF(1800, 200, 900, 600), DisplayFingerprint::of(dual));

    h.screens->list = dual;
    h.delegate->screensChanged(); // a display was connected
    EXPECT_EQ(h.window.geometry(), QRect(1800, 200, 900, 600));

    h.screens->list = single; // and disconnected again
    h.delegate->screensChanged();
    EXPECT_EQ(h.window.geometry(), QRect(300, 150, 700, 500));

    // An arrangement never saved leaves the window where it is.
    h.screens->list = { screen(0, 0, 1600, 1000, true), screen(-1280, 0, 1280, 800) };
    h.delegate->screensChanged();
    EXPECT_EQ(h.window.geometry(), QRect(300, 150, 700, 500));

    // A stored frame whose title bar lies on no screen is not used: the window is centred.
    h.screens->list = single;
    store.save(QRectF(5000, 4000, 700, 500), DisplayFingerprint::of(single));
    h.delegate->applyStoredFrame(&h.window);
    EXPECT_EQ(h.window.size(), QSize(700, 500));
    EXPECT_TRUE(WindowPlacement::isReachable(h.window.geometry(), single));
    EXPECT_EQ(h.window.geometry().center().x(), QRect(0, 30, 1600, 970).center().x());

    // A frame the window cannot take leaves it as it is; one of a huge size is fitted on screen.
    h.window.setMinimumSize(400, 300);
    const QRect before = h.window.geometry();
    for (const QRectF& bad : { QRectF(300, 150, 0, 500), QRectF(300, 150, 1, 1), QRectF(300, 150, 399, 500) }) {
        store.save(bad, DisplayFingerprint::of(single));
        h.delegate->applyStoredFrame(&h.window);
        EXPECT_EQ(h.window.geometry(), before) << bad.width() << "x" << bad.height();
    }
    store.save(QRectF(1e300, 1e300, 1e300, 1e300), DisplayFingerprint::of(single));
    h.delegate->applyStoredFrame(&h.window);
    EXPECT_TRUE(QRect(0, 0, 1600, 1000).contains(h.window.geometry()));
}

TEST(WindowDelegate, CloseHandlerKeepsTheWindowOpen)
{
    DelegateHarness h;
    int willClose = 0;
    h.delegate->onWindowWillClose = [&] { ++willClose; };
    h.delegate->onClose = [] { return true; }; // a project was open: it closes, the window stays
    EXPECT_FALSE(h.window.close());
    EXPECT_TRUE(h.window.isVisible());
    EXPECT_EQ(willClose, 0);

    h.delegate->onClose = [] { return false; };
    EXPECT_TRUE(h.window.close());
    EXPECT_EQ(willClose, 1);

    h.window.show();
    h.delegate->onClose = nullptr;
    EXPECT_TRUE(h.window.close());
    EXPECT_EQ(willClose, 2);
}

} // namespace
