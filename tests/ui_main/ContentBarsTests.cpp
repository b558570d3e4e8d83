// The bars in the main window's content: the header and filter bar follow the window's width,
// the grid's bottom bar sits in the grid's slot and its buttons switch the view, the
// develop bar's face button and the strip's handle work on the window's own state.
#include "ContentTestSupport.h"

#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "projects/ProjectStore.h"
#include "settings/KeyBindings.h"
#include "ui/bars/AppHeaderBar.h"
#include "ui/bars/DevelopBottomBar.h"
#include "ui/bars/FilterCheckboxBar.h"
#include "ui/bars/GridBottomBar.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/grid/GridView.h"
#include "ui/image/MainImageView.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindowState.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Content : ContentFixture {
    Content() : ContentFixture(QSize(1500, 900)) {}
};

} // namespace

TEST(ContentBars, HeaderFollowsTheWindowWidthBothWays)
{
    Content c;
    for (int width : { 1500, 1200, 900, 1300, 1500 }) {
        c.view->resize(width, 900);
        QApplication::processEvents();
        EXPECT_EQ(c.view->width(), width) << "the bars keep the window from " << width;
        EXPECT_EQ(c.view->header().showsToolsMenu(), width < 1415) << width;
        // The width's arrangement, or a plainer one where its buttons would not fit the room.
        const auto wanted = FilterBarLayout::arrangement(width);
        const auto got = c.view->filterBar().arrangement();
        EXPECT_TRUE(got.twoRows || !wanted.twoRows) << width;
        EXPECT_TRUE(!got.starsInline || wanted.starsInline) << width;
        EXPECT_TRUE(!got.coloursInline || wanted.coloursInline) << width;
    }
}

// At the default window width, at the window's minimum and in between, light and dark, with a
// filter on: every filter button keeps its full size inside the bar, none overlaps another or
// the count text, and the count text keeps clear of the tools that follow the bar.
TEST(ContentBars, TheFilterBarNeverSqueezesItsButtons)
{
    Content c;
    FilterCheckboxBar& bar = c.view->filterBar();
    for (int width : { 1280, 1100, 960, 900, c.view->minimumSizeHint().width() }) {
        for (bool filtered : { false, true }) {
            SCOPED_TRACE(testing::Message() << width << (filtered ? " filtered" : ""));
            c.store.setFilterStars(filtered ? IntSet { 5 } : IntSet {});
            c.store.onFilterChanged();
            c.view->resize(width, 900);
            QApplication::processEvents();
            QApplication::processEvents();
            QList<QRect> boxes;
            for (FilterButtonWithCount* holder : bar.findChildren<FilterButtonWithCount*>()) {
                if (!holder->isVisibleTo(&bar))
                    continue;
                EXPECT_GE(holder->width(), holder->sizeHint().width()) << holder->objectName().toStdString();
                boxes << QRect(holder->mapTo(&bar, QPoint(0, 0)), holder->size());
            }
            QLabel* count = bar.countText();
            const QRect countBox(count->mapTo(&bar, QPoint(0, 0)), QSize(count->sizeHint().width(), count->height()));
            boxes << countBox;
            for (int i = 0; i < boxes.size(); ++i) {
                EXPECT_TRUE(bar.rect().contains(boxes[i])) << i;
                for (int j = i + 1; j < boxes.size(); ++j)
                    EXPECT_FALSE(boxes[i].intersects(boxes[j])) << i << " and " << j;
            }
            EXPECT_LE(countBox.right() + FilterCheckboxBar::groupGap, bar.width()) << "the count text touches what follows";
        }
    }
}

TEST(ContentBars, BottomBarsSwitchViewsAndTheFaceStrip)
{
    Content c;
    ASSERT_EQ(c.view->windowState().viewMode(), ViewMode::develop);
    const bool faces = c.view->windowState().developFaceStripVisible();
    QTest::mouseClick(c.view->developBottomBar().faceStripButton(), Qt::LeftButton);
    EXPECT_EQ(c.view->windowState().developFaceStripVisible(), !faces);
    EXPECT_EQ(c.view->developBottomBar().faceStripButton()->options().isActive, !faces);

    QTest::mouseClick(c.view->developBottomBar().gridButton(), Qt::LeftButton);
    EXPECT_EQ(c.view->windowState().viewMode(), ViewMode::grid);
    EXPECT_TRUE(c.view->gridView().bottomBarSlot()->isAncestorOf(&c.view->gridBottomBar()));
    EXPECT_TRUE(c.view->gridBottomBar().isVisible());

    // The grid's conflict note is the window's flag, shared with the grid keys.
    c.settings.setHoverFacePreviewEnabled(true);
    c.view->gridBottomBar().tryToggleFaceStrip();
    EXPECT_TRUE(c.view->windowState().gridFaceStripConflict());
    c.view->windowState().setGridFaceStripConflict(false);
    EXPECT_FALSE(c.view->gridBottomBar().faceStripConflict());

    QTest::mouseClick(c.view->gridBottomBar().developButton(), Qt::LeftButton);
    EXPECT_EQ(c.view->windowState().viewMode(), ViewMode::develop);
}

namespace {

// Where every shown part of the header sits in the window (the header and the area under it
// included), by object. A label whose text changed is compared by its top-left corner only.
struct HeaderShot {
    QHash<QWidget*, QRect> rects;
    QHash<QWidget*, QString> texts;
};

HeaderShot headerShot(ContentView& view, QWidget* below)
{
    HeaderShot shot;
    AppHeaderBar& header = view.header();
    QList<QWidget*> parts = header.findChildren<QWidget*>();
    parts << &header << below;
    for (QWidget* part : parts) {
        if (!part->isVisibleTo(&view) || part->isWindow())
            continue;
        shot.rects.insert(part, QRect(part->mapTo(&view, QPoint(0, 0)), part->size()));
        if (auto* label = qobject_cast<QLabel*>(part))
            shot.texts.insert(part, label->text());
    }
    return shot;
}

void expectNothingMoved(const HeaderShot& before, const HeaderShot& after, const std::string& what)
{
    EXPECT_EQ(before.rects.size(), after.rects.size()) << what << ": parts shown or hidden";
    for (auto it = before.rects.cbegin(); it != before.rects.cend(); ++it) {
        if (!after.rects.contains(it.key()))
            continue;
        const QRect now = after.rects.value(it.key());
        const QString name = it.key()->objectName().isEmpty() ? QString::fromLatin1(it.key()->metaObject()->className())
                                                              : it.key()->objectName();
        if (before.texts.value(it.key()) != after.texts.value(it.key())) {
            // A new text: the label stays on its line, at its left edge or (a number centred
            // under its button) at its centre.
            const QRect was = it.value();
            EXPECT_EQ(now.top(), was.top()) << what << ": " << name.toStdString();
            EXPECT_TRUE(now.left() == was.left() || std::abs(now.center().x() - was.center().x()) <= 1)
                << what << ": " << name.toStdString() << " from " << was.left() << " to " << now.left();
        } else
            EXPECT_EQ(now, it.value()) << what << ": " << name.toStdString();
    }
}

// Lets the window's layouts settle: events are handled until the header's parts stay put from
// one round to the next (a re-arrangement lays out over several rounds).
HeaderShot settledShot(ContentView& view, QWidget* below)
{
    HeaderShot shot = headerShot(view, below);
    for (int round = 0; round < 20; ++round) {
        QApplication::processEvents();
        HeaderShot next = headerShot(view, below);
        if (next.rects == shot.rects && next.texts == shot.texts)
            break;
        shot = std::move(next);
    }
    return shot;
}

} // namespace

// A click on a filter button, on and off again, at the default width, narrower and at the
// window's minimum: no other part of the header moves or changes size, nor does the header or
// the view under it. Only the count text says something else.
TEST(ContentBars, AFilterToggleShiftsNothingElseInTheHeader)
{
    LoadedWindow w(QSize(1280, 820));
    QTemporaryDir dir;
    for (int i = 0; i < 6; ++i)
        ASSERT_FALSE(loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i), QString("2024:05:01 10:00:0%1").arg(i),
                                        i % 3 == 0 ? std::optional<int>(i % 6) : std::nullopt)
                         .isEmpty());
    ASSERT_TRUE(w.open(dir.path()));
    FilterCheckboxBar& bar = w.view->filterBar();
    for (int width : { 1280, 1100, w.view->minimumSizeHint().width(), 1500 }) {
        w.view->resize(width, 820);
        settledShot(*w.view, &w.view->imageView());
        // A filter on and off once first: after a re-arrangement the header may take its final
        // height only at the next change of the bar (seen under load), which is not a toggle's doing.
        w.store.setFilterRejected(true);
        settledShot(*w.view, &w.view->imageView());
        w.store.setFilterRejected(false);
        settledShot(*w.view, &w.view->imageView());
        QStringList toggles { "Tagged", "Untagged", "Rejected" };
        for (const char* help : { "Unrated", "1 star", "2 star", "3 star", "4 star", "5 star", "Red", "Yellow", "Green",
                                  "Blue", "Purple" })
            toggles << help;
        for (const QString& help : toggles) {
            FilterToggleButton* button = bar.button(help);
            ASSERT_NE(button, nullptr) << help.toStdString();
            if (!button->isVisibleTo(w.view.get()))
                continue; // behind a popover at this width
            const std::string what = std::to_string(width) + " " + help.toStdString();
            const HeaderShot before = settledShot(*w.view, &w.view->imageView());
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(w.store.hasActiveFilter()) << what;
            expectNothingMoved(before, settledShot(*w.view, &w.view->imageView()), what + " on");
            QTest::mouseClick(button, Qt::LeftButton);
            expectNothingMoved(before, settledShot(*w.view, &w.view->imageView()), what + " off");
        }
        // Filters the bar shows as a changed symbol: a camera and a search.
        const HeaderShot before = settledShot(*w.view, &w.view->imageView());
        w.store.setFilterCameras({ QStringLiteral("Test Camera") });
        w.store.setSearchText(QStringLiteral("IMG_1"));
        w.store.onFilterChanged();
        expectNothingMoved(before, settledShot(*w.view, &w.view->imageView()), std::to_string(width) + " camera and search");
        w.store.setFilterCameras({});
        w.store.setSearchText({});
        w.store.onFilterChanged();
        QApplication::processEvents();
    }
}
