// The single-image view's strip in the real content view over a real folder: its rows are 3:2
// thumbnail boxes beside the wide scroller at every window size, a right click opens the same
// menu as the grid's for the same image, and "Set as Project Image" from it gives the open
// project its cover.
#include "ContentTestSupport.h"

#include "files/XMPManager.h"
#include "ui/bars/FilmstripView.h"
#include "ui/grid/GridView.h"
#include "ui/grid/ThumbnailView.h"
#include "ui/kit/ChunkyScroller.h"
#include "settings/AppSettings.h"
#include "ui/main/MainWindowState.h"

#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <TestSupport.h>

namespace {

FilmstripList* filmstripOf(ContentView& view)
{
    return view.findChild<FilmstripList*>("filmstripList");
}

struct Shoot : LoadedWindow {
    QTemporaryDir dir;
    explicit Shoot(int count, QSize size = QSize(1400, 900))
        : LoadedWindow(size)
    {
        for (int i = 0; i < count; ++i)
            EXPECT_FALSE(loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i, 2, 10, QChar('0')),
                                            QString("2024:05:01 10:00:%1").arg(i, 2, 10, QChar('0')))
                             .isEmpty());
        EXPECT_TRUE(open(dir.path()));
        store.setSelectedIndex(store.displayPairs().first().index);
        QApplication::processEvents();
    }
    FilmstripList& strip() { return *filmstripOf(*view); }
    QPoint rowCentre(int row) { return strip().rows()[row].box.center() - QPoint(0, strip().verticalScrollBar()->value()); }
};

// The texts of a menu's entries, separators as "-".
QStringList entries(QMenu* menu)
{
    QStringList out;
    for (QAction* action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

// The menu open now, when there is one.
QMenu* openMenu()
{
    QApplication::processEvents();
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// A right click: the press opens the menu; its entries are read and the menu closed before the
// button is let go (a release over the menu, slow enough, would choose an entry).
QStringList rightClickMenu(QWidget* target, QPoint at)
{
    QTest::mousePress(target, Qt::RightButton, {}, at);
    QStringList out { QStringLiteral("(no menu)") };
    if (QMenu* menu = openMenu()) {
        EXPECT_EQ(menu->objectName(), QStringLiteral("imageContextMenu"));
        out = entries(menu);
        menu->close();
        QApplication::processEvents();
    }
    QTest::mouseRelease(target, Qt::RightButton, {}, at);
    return out;
}

} // namespace

// At the default size, the window's smallest and a wide one: every row is a 3:2 box 6 in from
// each side of the list, which stands beside the always-shown 18-wide scroller.
TEST(Filmstrip, RowsAreThreeByTwoBoxesBesideTheWideScroller)
{
    Shoot w(12, QSize(1280, 820));
    for (QSize size : { QSize(1280, 820), w.view->minimumSizeHint(), QSize(1900, 1000), QSize(1280, 820) }) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        w.view->resize(size.expandedTo(w.view->minimumSize()));
        QApplication::processEvents();
        FilmstripList& strip = w.strip();
        auto* scroller = qobject_cast<ChunkyScroller*>(strip.verticalScrollBar());
        ASSERT_NE(scroller, nullptr);
        EXPECT_TRUE(scroller->isVisible());
        EXPECT_EQ(scroller->width(), ChunkyScroller::kWidth);
        EXPECT_EQ(strip.viewport()->width(), strip.width() - ChunkyScroller::kWidth);
        ASSERT_EQ(strip.rows().size(), 12);
        int previousBottom = -1;
        for (const FilmstripList::Row& row : strip.rows()) {
            EXPECT_EQ(row.box.left(), thumbnailview::kInset);
            EXPECT_EQ(row.box.width(), strip.viewport()->width() - 2 * thumbnailview::kInset);
            EXPECT_NEAR(row.box.height(), row.box.width() / 1.5, 0.5);
            EXPECT_EQ(row.box.top(), previousBottom < 0 ? FilmstripList::margin : previousBottom + 1 + FilmstripList::rowSpacing);
            previousBottom = row.box.bottom();
        }
    }
}

// A right click on a strip row and on the same image's grid cell give the same entries: one
// menu, whatever the project and the multi-selection.
// A mark repaints the row it changed, not the whole strip: a full repaint per key costs a frame.
TEST(Filmstrip, AMarkRepaintsOnlyTheRowItChanged)
{
    Shoot w(12);
    FilmstripList& strip = w.strip();
    ASSERT_TRUE(vtest::waitUntil([&] {
        QApplication::processEvents();
        return !strip.isSpinning() && strip.paintCount() > 0;
    }));
    strip.viewport()->repaint();
    const int everyRow = strip.lastPaintRows();
    ASSERT_GT(everyRow, 2);
    const ImageItemPtr selected = w.store.selectedItem();
    for (const Qt::Key key : { Qt::Key_3, Qt::Key_X }) {
        const int paints = strip.paintCount();
        w.type(key);
        ASSERT_TRUE(vtest::waitUntil([&] {
            QApplication::processEvents();
            return strip.paintCount() > paints;
        }));
        EXPECT_LT(strip.lastPaintRows(), everyRow);
    }
    EXPECT_EQ(selected->starRating(), 3);
    EXPECT_TRUE(selected->isRejected());
    w.settle();
}

TEST(Filmstrip, RightClickOpensTheGridsMenuForThatImage)
{
    Shoot w(4);
    struct Case {
        const char* name;
        bool project;
        bool multiWithImage; // the right-clicked image in a multi-selection of two or more
        bool multiWithout;   // a multi-selection that leaves it out
        QStringList expected;
    };
    const QStringList reveal { "Show in File Manager" };
    const QStringList withCover { "Show in File Manager", "-", "Set as Project Image" };
    const Case cases[] = {
        { "no project", false, false, false, reveal },
        { "project open", true, false, false, withCover },
        { "in a multi-selection", true, true, false,
          { "Show in File Manager", "-", "Set as Project Image", "-", "Batch Change Date/Time\u2026" } },
        { "multi-selection without it", false, false, true, reveal },
    };
    Project project;
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("Shoot");
    project.folderPath = w.dir.path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.projects.setActiveProject(c.project ? std::optional<Project>(project) : std::nullopt);
        auto select = [&] {
            const auto& items = w.store.items();
            if (c.multiWithImage)
                w.store.setSelectedIDs({ items[1]->id, items[2]->id });
            else if (c.multiWithout)
                w.store.setSelectedIDs({ items[0]->id, items[3]->id });
            else
                w.store.setSelectedIDs({});
        };

        // The strip: a right click opens the menu and leaves the selection as it was.
        w.view->windowState().setViewMode(ViewMode::develop);
        select();
        QApplication::processEvents();
        const int selected = w.store.selectedIndex();
        const UuidSet multi = w.store.selectedIDs();
        int row = -1;
        for (int r = 0; r < w.strip().rows().size(); ++r)
            if (w.store.items()[w.strip().rows()[r].itemIndex] == w.store.items()[1])
                row = r;
        ASSERT_GE(row, 0);
        w.strip().centreSelection();
        EXPECT_EQ(rightClickMenu(w.strip().viewport(), w.rowCentre(row)), c.expected);
        EXPECT_EQ(w.store.selectedIndex(), selected);
        EXPECT_EQ(w.store.selectedIDs(), multi);

        // The grid: the same image gives the same menu.
        w.view->windowState().setViewMode(ViewMode::grid);
        select();
        QApplication::processEvents();
        GridView& grid = w.view->gridView();
        std::optional<QRectF> cell;
        for (int pos = 0; pos < grid.layoutPairs().size(); ++pos)
            if (grid.layoutPairs()[pos].item == w.store.items()[1])
                cell = grid.cellRectInArea(pos);
        ASSERT_TRUE(cell.has_value());
        // The grid opens its menu where a right click does not mark: quick-tag mode off, the
        // pointer on the cell (a click in keyboard mode only ends that mode).
        w.settings.setIsQuickTagMode(false);
        QTest::mouseMove(grid.gridArea(), cell->center().toPoint());
        QApplication::processEvents();
        EXPECT_EQ(rightClickMenu(grid.gridArea(), cell->center().toPoint()), c.expected);
    }
    w.projects.setActiveProject(std::nullopt);
}

// "Set as Project Image" from a strip row: the project open when the menu was built gets an
// 880-pixel cover of that image, in place of the cover made when the project was opened.
TEST(Filmstrip, SetAsProjectImageFromTheStrip)
{
    Shoot w(3);
    w.projects.openFolder(w.dir.path());
    ASSERT_TRUE(w.projects.activeProject());
    const QUuid id = w.projects.activeProject()->id;
    w.view->windowState().setViewMode(ViewMode::develop);
    QApplication::processEvents();
    ASSERT_TRUE(vtest::waitUntil([&] { return !w.store.isLoading() && w.strip().rows().size() == 3; }));
    // The cover an opened project gets from its first picture, made in the background.
    ASSERT_TRUE(vtest::waitUntil([&] { return w.projects.thumbnailCache().contains(id); }));
    const qint64 automatic = w.projects.thumbnailCache().value(id).cacheKey();
    QTest::mousePress(w.strip().viewport(), Qt::RightButton, {}, w.rowCentre(0));
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QAction* cover = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Set as Project Image"))
            cover = action;
    ASSERT_NE(cover, nullptr);
    cover->trigger();
    menu->close();
    QTest::mouseRelease(w.strip().viewport(), Qt::RightButton, {}, w.rowCentre(0));
    ASSERT_TRUE(vtest::waitUntil([&] { return w.projects.thumbnailCache().value(id).cacheKey() != automatic; }));
    const QImage saved = w.projects.thumbnailCache().value(id);
    EXPECT_LE(std::max(saved.width(), saved.height()), 880);
    EXPECT_FALSE(saved.isNull());
    w.projects.setActiveProject(std::nullopt);
}
