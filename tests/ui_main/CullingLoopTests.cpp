// What a photographer steers by while culling, through the real content view and store: the
// picture shown for a file that cannot be decoded, the counts, the filmstrip and the grid after
// every kind of mark, with real key events and sidecars read back.
#include "ContentTestSupport.h"

#include "files/XMPManager.h"
#include "settings/AppSettings.h"
#include "ui/bars/FilmstripView.h"
#include "ui/bars/GridBottomBar.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/bars/FilterCheckboxBar.h"
#include "ui/grid/GridView.h"
#include "ui/image/ExifOverlayView.h"
#include "ui/image/MainImageView.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/image/ZoomPanState.h"
#include "ui/main/EventCapture.h"
#include "ui/main/MainWindowState.h"

#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <TestSupport.h>
#include <algorithm>
#include <functional>
#include <iostream>
#include <set>

namespace {

int indexNamed(const ImageStore& store, const QString& name)
{
    for (int i = 0; i < store.items().size(); ++i)
        if (store.items()[i]->filename == name)
            return i;
    return -1;
}

FilmstripList* filmstripOf(ContentView& view)
{
    return view.findChild<FilmstripList*>("filmstripList");
}

// The ids of the filmstrip's rows, top to bottom.
QList<QUuid> stripIDs(const ImageStore& store, FilmstripList& strip)
{
    QList<QUuid> ids;
    for (const FilmstripList::Row& row : strip.rows())
        ids << store.items()[row.itemIndex]->id;
    return ids;
}

QList<QUuid> displayedIDs(const ImageStore& store)
{
    QList<QUuid> ids;
    for (const auto& pair : store.displayPairs())
        ids << pair.item->id;
    return ids;
}

// How many distinct colours a rectangle of the widget shows (1 for a flat box).
int coloursIn(QWidget* widget, const QRect& rect)
{
    const QImage image = widget->grab(rect).toImage();
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

struct BrokenFolder {
    const char* name;
    std::function<bool(const QString& dir)> make;
    QString good;
    QString broken;
};

} // namespace

// Stepping from a picture to a file that yields none: the view draws the broken-file look, not
// the previous picture under the new name; the filmstrip marks the file and draws its sign.
TEST(CullingLoop, AFileThatCannotBeDecodedShowsTheBrokenLookNeverAnOlderImage)
{
    const bool fixtures = QFileInfo::exists(vtest::fixture("raw/fixture.orf"));
    const BrokenFolder folders[] = {
        { "synthetic",
          [](const QString& dir) {
              return !loadtest::makeJpeg(dir, "a.jpg", "2024:05:01 10:00:00", std::nullopt, QSize(600, 400)).isEmpty()
                  && loadtest::writeFile(dir + "/b.jpg", QByteArray("\xFF\xD8\xFF\xE0 not really a JPEG"));
          },
          "a.jpg", "b.jpg" },
        { "camera files",
          [](const QString& dir) {
              return loadtest::copyFile(vtest::fixture("raw/colorchart.dng"), dir + "/colorchart.dng")
                  && loadtest::copyFile(vtest::fixture("raw/fixture.orf"), dir + "/fixture.orf");
          },
          "colorchart.dng", "fixture.orf" },
    };
    for (const BrokenFolder& f : folders) {
        if (QString(f.name) == "camera files" && !fixtures) {
            std::cout << "[ SKIPPED  ] the shared fixtures folder is absent: only the synthetic folder\n";
            continue;
        }
        SCOPED_TRACE(f.name);
        QTemporaryDir dir;
        ASSERT_TRUE(f.make(dir.path()));
        LoadedWindow w;
        ASSERT_TRUE(w.open(dir.path()));
        ASSERT_EQ(w.store.items().size(), 2);
        MainImageView& single = w.view->imageView();

        w.store.setSelectedIndex(indexNamed(w.store, f.good));
        ASSERT_TRUE(vtest::waitUntil([&] { return !single.shownImage().isNull(); }));
        const ImageItemPtr broken = w.store.items()[indexNamed(w.store, f.broken)];
        w.type(broken == w.store.displayPairs().last().item ? Qt::Key_Right : Qt::Key_Left);
        ASSERT_EQ(w.store.selectedItem(), broken);
        EXPECT_TRUE(vtest::waitUntil([&] { return single.fallbackState() == "placeholder"; }))
            << "still showing " << single.shownImage().size().width() << " px of another image";
        EXPECT_TRUE(single.shownImage().isNull());

        // The strip marks the file and draws the sign, not a flat box.
        FilmstripList* strip = filmstripOf(*w.view);
        ASSERT_NE(strip, nullptr);
        ASSERT_TRUE(vtest::waitUntil([&] { return broken->thumbnailUnavailable(); }));
        QApplication::processEvents();
        for (const FilmstripList::Row& row : strip->rows()) {
            if (w.store.items()[row.itemIndex] != broken)
                continue;
            const QRect inner = row.box.translated(0, -strip->verticalScrollBar()->value()).adjusted(6, 6, -6, -6);
            EXPECT_GT(coloursIn(strip->viewport(), inner), 2);
        }

        // Back on the good file its picture returns; on the broken one again the look is immediate.
        w.type(broken == w.store.displayPairs().last().item ? Qt::Key_Left : Qt::Key_Right);
        ASSERT_TRUE(vtest::waitUntil([&] { return !single.shownImage().isNull(); }));
        w.type(broken == w.store.displayPairs().last().item ? Qt::Key_Right : Qt::Key_Left);
        EXPECT_EQ(single.fallbackState(), "placeholder");
        EXPECT_TRUE(single.shownImage().isNull());
    }
}

// A file without a picture keeps the bar over its broken look: its name, the facts it has, and
// the badge of a mark typed on it, so the photographer sees which file it is and what it got.
TEST(CullingLoop, TheBrokenLookKeepsTheBarWithTheNameAndTheMarks)
{
    const bool fixtures = QFileInfo::exists(vtest::fixture("raw/Nikon.nef"));
    const BrokenFolder folders[] = {
        { "synthetic",
          [](const QString& dir) {
              return !loadtest::makeJpeg(dir, "a.jpg", "2024:05:01 10:00:00", std::nullopt, QSize(600, 400)).isEmpty()
                  && loadtest::writeFile(dir + "/b.jpg", QByteArray("\xFF\xD8\xFF\xE0 not really a JPEG"));
          },
          "a.jpg", "b.jpg" },
        { "camera file",
          [](const QString& dir) {
              return !loadtest::makeJpeg(dir, "a.jpg", "2024:05:01 10:00:00", std::nullopt, QSize(600, 400)).isEmpty()
                  && loadtest::copyFile(vtest::fixture("raw/Nikon.nef"), dir + "/Nikon.nef");
          },
          "a.jpg", "Nikon.nef" },
    };
    for (const BrokenFolder& f : folders) {
        if (QString(f.name) == "camera file" && !fixtures) {
            std::cout << "[ SKIPPED  ] the shared fixtures folder is absent: only the synthetic folder\n";
            continue;
        }
        SCOPED_TRACE(f.name);
        QTemporaryDir dir;
        ASSERT_TRUE(f.make(dir.path()));
        LoadedWindow w;
        ASSERT_TRUE(w.open(dir.path()));
        MainImageView& single = w.view->imageView();
        ExifOverlayView& bar = single.exifBar();
        w.store.setSelectedIndex(indexNamed(w.store, f.broken));
        ASSERT_TRUE(vtest::waitUntil([&] { return single.fallbackState() == "placeholder"; }));
        QApplication::processEvents();

        EXPECT_TRUE(bar.isVisible());
        EXPECT_TRUE(bar.currentVisibility().facts);
        ASSERT_FALSE(bar.shownFacts().isEmpty());
        EXPECT_EQ(bar.shownFacts().first(), f.broken);
        if (QString(f.name) == "camera file") {
            EXPECT_TRUE(bar.shownFacts().contains(ExifOverlayView::formatCaptureDate(
                QDateTime(QDate(2004, 6, 9), QTime(16, 2, 35)))))
                << bar.shownFacts().join(" | ").toStdString();
        }
        // The bar lies above the broken look.
        const QPoint inBar = bar.geometry().center();
        QWidget* hit = single.childAt(inBar);
        EXPECT_TRUE(hit == &bar || bar.isAncestorOf(hit));

        w.type(Qt::Key_X);
        QApplication::processEvents();
        EXPECT_TRUE(w.store.selectedItem()->isRejected());
        EXPECT_EQ(bar.middleText(), "badge") << "the reject shows";
        w.type(Qt::Key_T);
        QApplication::processEvents();
        EXPECT_TRUE(w.store.selectedItem()->isTagged());
        EXPECT_EQ(bar.middleText(), "badge");
        EXPECT_EQ(single.fallbackState(), "placeholder");
        w.settle();
    }
}

namespace {

struct Marked : LoadedWindow {
    QTemporaryDir dir;
    explicit Marked(int count)
    {
        for (int i = 0; i < count; ++i)
            EXPECT_FALSE(loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i), QString("2024:05:01 10:00:%1").arg(i, 2, 10, QChar('0')))
                             .isEmpty());
        EXPECT_TRUE(open(dir.path()));
        settings.setStickyFilterOnRatingChange(false);
        store.setSelectedIndex(store.displayPairs().first().index);
        QApplication::processEvents();
    }
    FilterCheckboxBar& bar() { return view->filterBar(); }
    qint64 below(const char* help) { return bar().holder(QString::fromUtf8(help))->count(); }
    QString countText()
    {
        QApplication::processEvents(); // the bar reads the store once per burst of changes
        return bar().countText()->text();
    }
    void selectPosition(int position) { store.setSelectedIndex(store.displayPairs().at(position).index); }
};

} // namespace

// Every kind of mark from the keyboard moves the numbers under the filter buttons and the
// "n/m images" text, with no filter change or tag toggle to wake them.
TEST(CullingLoop, TheCountsFollowEveryKindOfMark)
{
    Marked w(6);
    ASSERT_EQ(w.store.items().size(), 6);
    EXPECT_EQ(w.countText(), "6/6 images");

    struct Step {
        Qt::Key key;
        const char* help;
        qint64 expected;
    };
    const Step steps[] = {
        { Qt::Key_2, "2 star", 1 },
        { Qt::Key_Right, "2 star", 1 },
        { Qt::Key_2, "2 star", 2 },
        { Qt::Key_6, "Red", 1 },
        { Qt::Key_Right, "Red", 1 },
        { Qt::Key_X, "Rejected", 1 },
        { Qt::Key_X, "Rejected", 0 },
        { Qt::Key_Z, "Rejected", 1 }, // undo (with Ctrl below)
    };
    for (const Step& s : steps) {
        w.type(s.key, s.key == Qt::Key_Z ? Qt::ControlModifier : Qt::NoModifier);
        QApplication::processEvents();
        EXPECT_EQ(w.below(s.help), s.expected) << s.help << " after key " << s.key;
    }
    EXPECT_EQ(w.below("Unrated"), 4);

    // Under a 2★ filter (two images) a 3 key on the selected one takes it out: both the numbers
    // and the count text follow, and the sidecar holds the new rating.
    w.bar().toggleStar(2);
    EXPECT_EQ(w.countText(), "2/6 images");
    const ImageItemPtr leaving = w.store.selectedItem();
    ASSERT_TRUE(leaving);
    ASSERT_EQ(leaving->starRating(), 2);
    w.type(Qt::Key_3);
    EXPECT_EQ(w.countText(), "1/6 images");
    EXPECT_EQ(w.below("2 star"), 1);
    EXPECT_EQ(w.below("3 star"), 1);
    w.settle();
    EXPECT_EQ(XMPManager::readSidecar(leaving->url, false).rating, std::optional<int>(3));
}

// Under a 2★ filter, a rating key that takes the selected image out of the filter: the strip
// drops its row at once, the selection and the arrow keys stay on what the strip lists, a
// click on a row selects that row's image; badges and veils follow the keys.
TEST(CullingLoop, TheFilmstripFollowsMarksUnderAFilter)
{
    Marked w(6);
    FilmstripList* strip = filmstripOf(*w.view);
    ASSERT_NE(strip, nullptr);
    for (int position : { 0, 2, 4 }) {
        w.selectPosition(position);
        w.type(Qt::Key_2);
    }
    w.bar().toggleStar(2);
    QApplication::processEvents();
    ASSERT_EQ(w.store.displayPairs().size(), 3);
    EXPECT_EQ(stripIDs(w.store, *strip), displayedIDs(w.store));

    w.selectPosition(0);
    const ImageItemPtr first = w.store.selectedItem();
    w.type(Qt::Key_3); // out of the 2★ filter
    QApplication::processEvents();
    EXPECT_EQ(w.store.displayPairs().size(), 2);
    EXPECT_EQ(stripIDs(w.store, *strip), displayedIDs(w.store));
    EXPECT_FALSE(stripIDs(w.store, *strip).contains(first->id));
    ASSERT_TRUE(w.store.selectedItem());
    EXPECT_TRUE(displayedIDs(w.store).contains(w.store.selectedItem()->id));

    // The arrow keys move along the listed rows.
    const QList<QUuid> listed = stripIDs(w.store, *strip);
    w.selectPosition(0);
    w.type(Qt::Key_Right);
    EXPECT_EQ(w.store.selectedItem()->id, listed.at(1));

    // A click on the first row selects its image.
    const QRect firstRow = strip->rows().first().box.translated(0, -strip->verticalScrollBar()->value());
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, firstRow.center());
    EXPECT_EQ(w.store.selectedItem()->id, listed.at(0));

    // A reject key veils the row at once (no other event to repaint it).
    const QRect row = strip->rows().first().box.translated(0, -strip->verticalScrollBar()->value());
    const QImage before = strip->viewport()->grab(row).toImage();
    w.type(Qt::Key_X);
    QApplication::processEvents();
    const QImage after = strip->viewport()->grab(row).toImage();
    const QPoint middle(row.width() / 2, row.height() / 2);
    EXPECT_LT(qGray(after.pixel(middle)), qGray(before.pixel(middle)) - 20) << "the rejected row is not veiled";
}

// A quarter turn in the single-image view: the strip asks for the turned picture at once and
// draws it upright in the row's 3:2 box instead of leaving the row blank.
TEST(CullingLoop, ATurnInTheSingleViewRedrawsTheStripRow)
{
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i), QString("2024:05:01 10:00:0%1").arg(i),
                                        std::nullopt, QSize(300, 150))
                         .isEmpty());
    LoadedWindow w;
    ASSERT_TRUE(w.open(dir.path()));
    w.store.setSelectedIndex(w.store.displayPairs().first().index);
    FilmstripList* strip = filmstripOf(*w.view);
    ASSERT_NE(strip, nullptr);
    const ImageItemPtr item = w.store.selectedItem();
    ASSERT_TRUE(vtest::waitUntil([&] { return !item->thumbnail().isNull(); }));
    // The picture's colour along the box's middle row: from the left quarter to the centre.
    auto drawnAcross = [&] {
        QApplication::processEvents();
        const QRect box = strip->rows().first().box.translated(0, -strip->verticalScrollBar()->value());
        const QImage shot = strip->viewport()->grab(box).toImage();
        const QColor picture(Qt::darkCyan);
        auto isPicture = [&](int x) {
            const QColor c = shot.pixelColor(x, shot.height() / 2);
            return std::abs(c.red() - picture.red()) + std::abs(c.green() - picture.green())
                 + std::abs(c.blue() - picture.blue()) < 40;
        };
        return std::pair { isPicture(shot.width() / 5), isPicture(shot.width() / 2) };
    };
    const QRect wide = strip->rows().first().box;
    EXPECT_EQ(drawnAcross(), (std::pair { true, true })) << "a 2:1 picture fills the box's width";
    w.type(Qt::Key_BracketRight);
    ASSERT_EQ(item->rotation(), 90);
    ASSERT_TRUE(vtest::waitUntil([&] { return !item->thumbnail().isNull(); })) << "the turned picture was never asked for";
    EXPECT_GT(item->thumbnail().height(), item->thumbnail().width());
    EXPECT_EQ(strip->rows().first().box, wide); // the box keeps its 3:2 shape
    EXPECT_EQ(drawnAcross(), (std::pair { false, true })) << "the 1:2 picture stands upright in the middle";
}

// The grid after star and colour keys under a filter: what it draws is the list the keys walk.
TEST(CullingLoop, TheGridLaysOutAgainAfterMarksThatChangeTheList)
{
    Marked w(8);
    w.view->windowState().setViewMode(ViewMode::grid);
    QApplication::processEvents();
    w.bar().toggleColour("Red");
    EXPECT_EQ(w.store.displayPairs().size(), 0);

    // Colour keys put images into the Red filter one by one (a hovered or selected cell).
    for (int i : { 1, 3, 6 }) {
        w.store.setFilterColours({});
        w.store.onFilterChanged();
        w.selectPosition(i);
        w.type(Qt::Key_6);
        w.bar().toggleColour("Red");
    }
    QApplication::processEvents();
    EXPECT_EQ(displayedIDs(w.store).size(), 3);
    QList<QUuid> laid;
    for (const auto& pair : w.view->gridView().layoutPairs())
        laid << pair.item->id;
    EXPECT_EQ(laid, displayedIDs(w.store));

    // Now a star key on a red image under Red + 4★: a second image joins the filter through a
    // star, and the grid's layout follows without a filter change.
    w.bar().toggleStar(4);
    const int before = w.view->gridView().recomputeCount();
    w.store.setStarRating(4, w.store.items()[indexNamed(w.store, "IMG_0.jpg")], false);
    QApplication::processEvents();
    EXPECT_GT(w.view->gridView().recomputeCount(), before);
    laid.clear();
    for (const auto& pair : w.view->gridView().layoutPairs())
        laid << pair.item->id;
    EXPECT_EQ(laid, displayedIDs(w.store));
    EXPECT_EQ(laid.size(), 4);
}

// A key that the window passes on travels from the focused widget through its parents; the
// capture decides it once, wherever focus sits.
TEST(CullingLoop, APassedOnKeyIsDecidedOnce)
{
    QWidget window;
    auto* middle = new QWidget(&window);
    auto* inner = new QWidget(middle);
    inner->setFocusPolicy(Qt::StrongFocus);
    window.resize(200, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    inner->setFocus();

    EventCapture capture;
    int downs = 0;
    int ups = 0;
    bool swallow = false;
    capture.onKeyDown = [&](const KeyPress&) {
        ++downs;
        return swallow;
    };
    capture.onKeyUp = [&](const KeyPress&) {
        ++ups;
        return false;
    };
    for (bool s : { false, true }) {
        swallow = s;
        downs = ups = 0;
        QTest::keyClick(inner, Qt::Key_A);
        EXPECT_EQ(downs, 1) << "swallow " << s;
        EXPECT_EQ(ups, 1) << "swallow " << s;
        // The same key again is a new press.
        QTest::keyClick(inner, Qt::Key_A);
        EXPECT_EQ(downs, 2) << "swallow " << s;
    }
}

// The wheel over the single image: sideways scrolling is no step between images; Alt with the
// wheel turned up zooms in, down zooms out.
TEST(CullingLoop, TheWheelOverTheSingleImage)
{
    Marked w(4);
    w.selectPosition(1);
    QWidget* target = &w.view->imageView();
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    const auto wheel = [&](QPoint angle, Qt::KeyboardModifiers mods) {
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    const int selected = w.store.selectedIndex();
    wheel(QPoint(-120, 0), Qt::NoModifier);
    wheel(QPoint(120, 0), Qt::NoModifier);
    EXPECT_EQ(w.store.selectedIndex(), selected) << "a sideways scroll moved between images";
    wheel(QPoint(0, -120), Qt::NoModifier);
    EXPECT_EQ(w.store.selectedDisplayPosition(), std::optional<int>(2)) << "down steps to the next image";

    ZoomPanState& zoom = w.view->zoom();
    ASSERT_TRUE(zoom.isFitMode());
    const double start = zoom.factor();
    wheel(QPoint(0, 120), Qt::AltModifier);
    EXPECT_FALSE(zoom.isFitMode());
    EXPECT_GT(zoom.factor(), start) << "Alt with the wheel up zooms in";
    const double zoomed = zoom.factor();
    wheel(QPoint(0, -120), Qt::AltModifier);
    EXPECT_LT(zoom.factor(), zoomed);
}

// Leaving the grid by the bar's button or by a double click on a cell turns quick-tag mode
// off (the grid turned it on); the develop key leaves it as it is.
TEST(CullingLoop, LeavingTheGridTurnsQuickTagOff)
{
    struct Case {
        const char* name;
        std::function<void(Marked&)> leave;
    };
    const Case cases[] = {
        { "bar button", [](Marked& w) { QTest::mouseClick(w.view->gridBottomBar().developButton(), Qt::LeftButton); } },
        { "double click",
          [](Marked& w) {
              const std::optional<QRectF> cell = w.view->gridView().cellRectInArea(1);
              ASSERT_TRUE(cell);
              QTest::mouseDClick(w.view->gridView().gridArea(), Qt::LeftButton, {}, cell->center().toPoint());
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Marked w(4);
        w.view->windowState().setViewMode(ViewMode::grid);
        QApplication::processEvents();
        ASSERT_TRUE(w.settings.isQuickTagMode()) << "the grid turns it on";
        c.leave(w);
        QApplication::processEvents();
        EXPECT_EQ(w.view->windowState().viewMode(), ViewMode::develop);
        EXPECT_FALSE(w.settings.isQuickTagMode());
    }
}

// A second open takes the images' metadata from the cache, whose records hold no exposure
// facts: the bar still shows shutter, aperture and ISO, read from the shown file.
TEST(CullingLoop, AWarmOpenStillShowsTheExposureFacts)
{
    QTemporaryDir dir;
    for (int i = 0; i < 2; ++i) {
        const QString path = loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i), QString("2024:05:01 10:00:0%1").arg(i));
        ASSERT_FALSE(path.isEmpty());
        auto exiv = Exiv2::ImageFactory::open(std::string(QFile::encodeName(path).constData()));
        exiv->readMetadata();
        Exiv2::ExifData& exif = exiv->exifData();
        exif["Exif.Photo.ExposureTime"] = Exiv2::Rational(1, 250);
        exif["Exif.Photo.FNumber"] = Exiv2::Rational(28, 10);
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
        exiv->writeMetadata();
    }
    const QStringList exposure { "1/250s", "f/2.8", "ISO 400" };
    const auto showsExposure = [&](LoadedWindow& w) {
        const QStringList facts = w.view->imageView().exifBar().shownFacts();
        return std::all_of(exposure.begin(), exposure.end(), [&](const QString& f) { return facts.contains(f); });
    };
    for (const char* open : { "cold", "warm" }) {
        SCOPED_TRACE(open);
        LoadedWindow w;
        ASSERT_TRUE(w.open(dir.path()));
        if (QString(open) == "warm") {
            EXPECT_TRUE(w.store.selectedItem()->exifInfo().shutterSpeed.isEmpty()) << "the cache now holds exposure facts";
        }
        EXPECT_TRUE(vtest::waitUntil([&] { return showsExposure(w); }))
            << w.view->imageView().exifBar().shownFacts().join(" | ").toStdString();
        // The next image too.
        w.type(Qt::Key_Right);
        EXPECT_TRUE(vtest::waitUntil([&] { return showsExposure(w); }));
        EXPECT_TRUE(w.view->imageView().exifBar().shownFacts().contains("IMG_1.jpg"));
    }
}

// In the grid under the Tagged filter, T on the selected image hides it: the image now in its
// place is selected, so the arrows go on from there, with or without grid auto-advance and
// whether the key reached the image through the pointer or the selection.
TEST(CullingLoop, AMarkThatHidesTheSelectionInTheGridSelectsTheNextImage)
{
    struct Case {
        const char* name;
        bool autoAdvance;
        bool hovered;
    } cases[] = {
        { "selected, no auto-advance", false, false },
        { "selected, auto-advance", true, false },
        { "under the pointer, no auto-advance", false, true },
        { "under the pointer, auto-advance", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Marked w(8);
        w.settings.setGridAutoAdvanceAfterSelection(c.autoAdvance);
        w.view->windowState().setViewMode(ViewMode::grid);
        QApplication::processEvents();
        for (int i = 0; i < 6; ++i)
            w.store.setTagged(true, w.store.items()[w.store.displayPairs().at(i).index]);
        w.bar().toggleTagged();
        QApplication::processEvents();
        ASSERT_EQ(w.store.displayPairs().size(), 6);

        w.selectPosition(2);
        if (c.hovered)
            w.view->gridView().cellMouseEnter(2);
        const ImageItemPtr untagged = w.store.selectedItem();
        const QList<QUuid> before = displayedIDs(w.store);
        w.type(Qt::Key_T);
        QApplication::processEvents();
        EXPECT_FALSE(untagged->isTagged());
        ASSERT_EQ(w.store.displayPairs().size(), 5);
        ASSERT_TRUE(w.store.selectedDisplayPosition()) << "no cell is selected";
        EXPECT_EQ(w.store.selectedItem()->id, before.at(3)) << "the image that moved into its place";

        // The arrows go on from there, and the next T acts on it.
        w.type(Qt::Key_Right);
        EXPECT_EQ(w.store.selectedItem()->id, before.at(4));
        w.type(Qt::Key_Left);
        EXPECT_EQ(w.store.selectedItem()->id, before.at(3));
        w.type(Qt::Key_T);
        QApplication::processEvents();
        EXPECT_FALSE(w.store.items()[indexNamed(w.store, untagged->filename)]->isTagged()) << "the hidden one stays";
        EXPECT_EQ(w.store.displayPairs().size(), 4);
        ASSERT_TRUE(w.store.selectedDisplayPosition());
        EXPECT_EQ(w.store.selectedItem()->id, before.at(4));

        // A multi-selection hidden whole by its mark is let go: the next T marks the image in view.
        const QList<QUuid> shown = displayedIDs(w.store);
        w.selectPosition(1);
        w.store.setSelectedIDs({ shown.at(0), shown.at(1) });
        w.type(Qt::Key_T);
        QApplication::processEvents();
        ASSERT_EQ(w.store.displayPairs().size(), 2);
        EXPECT_TRUE(w.store.selectedIDs().isEmpty());
        ASSERT_TRUE(w.store.selectedDisplayPosition());
        const QUuid inView = w.store.selectedItem()->id;
        w.type(Qt::Key_T);
        QApplication::processEvents();
        EXPECT_EQ(w.store.displayPairs().size(), 1) << "the image in view was marked, not the hidden ones again";
        for (const ImageItemPtr& item : w.store.items())
            if (item->id == shown.at(0) || item->id == shown.at(1) || item->id == inView) {
                EXPECT_FALSE(item->isTagged());
            }
        w.settle();
    }
}
