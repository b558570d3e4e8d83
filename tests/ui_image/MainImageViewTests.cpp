// The single-image view as a widget: what shows without an image, the dimmed reject, the
// EXIF and zoom bar, click-to-tag and panning on the two surfaces.
#include "LoaderTestSupport.h"

#include "projects/ProjectStore.h"
#include "ui/image/ExifOverlayView.h"
#include "ui/image/ImageSurfaces.h"
#include "ui/image/MainImageView.h"
#include "ui/image/ZoomPanState.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace loadertest;

namespace {

// Runs a real MainImageView on the loader fixture's fake decoders and manual scheduler. The
// inherited loader is dropped so that a second one does not react to the same store and skew the
// call counts.
struct ViewFixture : LoaderFixture {
    explicit ViewFixture(int n)
        : LoaderFixture(n)
    {
        loader.reset(); // the view owns its own
        // Built in the constructor's body, when the members declared below, projects and zoom
        // among them, are already initialised and can be handed over.
        view = std::make_unique<MainImageView>(store, settings, projects, zoom, nullptr, fakeDecoders(files), scheduler);
        // A getter and a setter for the fixture's flag, so the view can read the host's request
        // and also clear it again.
        view->setForceHighRes({ [this] { return forceHighRes; }, [this](bool v) { forceHighRes = v; } });
        view->resize(1000, 700);
    }
    // Takes the view down first, while the store, the settings and the zoom state it was built on
    // still exist.
    ~ViewFixture() { view.reset(); }

    void show()
    {
        view->show();
        // Lets the show and layout events run, so that the caller can check visibility and
        // geometry at once.
        QCoreApplication::processEvents();
    }
    ExifOverlayView& bar() { return view->exifBar(); }

    ProjectStore projects;
    ZoomPanState zoom;
    std::unique_ptr<MainImageView> view;
};

// sendEvent() delivers to the widget before it returns, so a test can check the outcome on the
// next line. button is the one that caused the event, buttons are those still held: a move passes
// NoButton with LeftButton held, a release the other way round.
void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, modifiers);
    QCoreApplication::sendEvent(w, &event);
}

// Press and release land on the same point, so the pair counts as a click and not as the start of
// a pan.
void click(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
{
    send(w, QEvent::MouseButtonPress, at, button, button, modifiers);
    send(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
}

} // namespace

TEST(MainImageView, WhatShowsWithoutAnImage)
{
    {
        ViewFixture f(0);
        f.show();
        EXPECT_EQ(f.view->fallbackState(), "empty");
        // A folder loading: the window's loading card stands in for the indicator.
        f.store.setIsLoading(true);
        EXPECT_EQ(f.view->fallbackState(), "");
        // The store is still loading, so items without a selection show nothing yet. Clearing the
        // loading flag alone then turns the same state into "progress".
        f.store.setItems({ ImageItem::create(QStringLiteral("/nowhere/a.jpg"), QStringLiteral("/nowhere")) });
        f.store.setSelectedIndex(-1);
        EXPECT_EQ(f.view->fallbackState(), "");
        f.store.setIsLoading(false);
        EXPECT_EQ(f.view->fallbackState(), "progress");
    }
    {
        ViewFixture f(3);
        f.store.setSelectedIndex(-1); // items, none selected
        f.show();
        EXPECT_EQ(f.view->fallbackState(), "progress");
        f.scheduler->advanceMs(1000);
        f.settle();
        EXPECT_EQ(f.view->fallbackState(), "progress") << "and stays";
    }
    {
        ViewFixture f(3);
        // The decoders fail for this file and the item is marked as having no thumbnail, so no
        // stage has a picture to give. The view has to settle on the placeholder and not wait in
        // "progress".
        f.files->broken.insert(f.url(0));
        f.item(0)->setThumbnailUnavailable(true);
        f.item(0)->setUnsupportedRawFormat(true);
        f.show();
        f.settle(100);
        EXPECT_EQ(f.view->fallbackState(), "placeholder");
        EXPECT_TRUE(f.bar().isVisible()) << "the bar names the file over its broken look";
    }
}

TEST(MainImageView, ARejectedImageIsDimmedFittedAndZoomed)
{
    ViewFixture f(2);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb"));
    f.show();
    EXPECT_FALSE(f.view->isDimmed());
    f.item(0)->setIsRejected(true);
    EXPECT_TRUE(f.view->isDimmed());
    // Leaves fit at factor 2, which brings up the pan surface. The dimming has to hold there as
    // well.
    f.zoom.toggleFit(2.0);
    EXPECT_TRUE(f.view->panSurface().isVisible());
    EXPECT_TRUE(f.view->isDimmed());
    // Goes to image 1, which is not rejected, and back, so the dimming has to follow the item and
    // not get lost on the way.
    f.store.setSelectedIndex(1);
    f.store.setSelectedIndex(0);
    EXPECT_TRUE(f.view->isDimmed());
}

TEST(MainImageView, ZoomBarSliderLabelAndFitButton)
{
    ViewFixture f(2);
    ExifInfo exif;
    // The other fields stay unset, so the bar is expected to list these two facts and no blanks
    // for the rest.
    exif.filename = "IMG_0000.CR3";
    exif.shutterSpeed = "1/250";
    f.item(0)->setExifInfo(exif);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb"));
    f.show();

    ExifOverlayView& bar = f.bar();
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.zoomLabelText(), "Fit");
    EXPECT_EQ(bar.shownFacts(), (QStringList { "IMG_0000.CR3", "1/250" }));
    EXPECT_EQ(bar.middleText(), "");
    // QRect::bottom() is top + height - 1, so height() - 1 means flush with the view's lower edge.
    EXPECT_EQ(bar.geometry().bottom(), f.view->height() - 1);
    EXPECT_EQ(bar.width(), f.view->width());

    // The slider is even in ratios, not in differences: each half of it multiplies the factor by
    // 4, from 0.25 to 1 and from 1 to 4. A linear scale would give 2.125 in the middle.
    struct Row {
        int value;
        double factor;
        const char* label;
    };
    for (const Row& row : { Row { 0, 0.25, "25%" }, Row { ExifOverlayView::sliderSteps / 2, 1.0, "100%" },
                            Row { ExifOverlayView::sliderSteps, 4.0, "400%" } }) {
        SCOPED_TRACE(row.label);
        // Back to fit for each row, so that isFitMode() being false afterwards is the slider's
        // doing.
        f.zoom.setIsFitMode(true);
        // QSlider reports changes, so setting the value it already has would do nothing. The
        // detour goes to 1 for the row at 0 and to 0 for the others.
        bar.slider()->setValue(row.value == 0 ? 1 : 0); // move away first
        bar.slider()->setValue(row.value);
        EXPECT_FALSE(f.zoom.isFitMode());
        EXPECT_NEAR(f.zoom.factor(), row.factor, 1e-9);
        EXPECT_EQ(bar.zoomLabelText(), row.label);
    }

    // Both offsets are set, as after a finished pan. The fit button has to clear the two together,
    // or an old position would survive in one of them.
    f.zoom.setPanOffset({ 50, 60 });
    f.zoom.baseOffset = { 50, 60 };
    bar.fitButton()->click();
    EXPECT_TRUE(f.zoom.isFitMode());
    EXPECT_EQ(f.zoom.panOffset(), QSizeF(0, 0));
    EXPECT_EQ(f.zoom.baseOffset, QSizeF(0, 0));
    EXPECT_EQ(bar.fitButton()->toolTip(), "Fit to window  (Space)");
}

TEST(MainImageView, ZoomBarInZenModeAndItsMiddleItem)
{
    ViewFixture f(2);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb"));
    f.show();
    ExifOverlayView& bar = f.bar();

    f.view->setHideChrome(true);
    EXPECT_FALSE(bar.isVisible()) << "fitted, nothing to say";

    // The tag gives the bar something to say, so it comes back, as a small strip round the badge
    // and not at full width.
    f.item(0)->setIsTagged(true);
    ASSERT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.middleText(), "badge");
    EXPECT_LT(bar.width(), 200) << "as wide as the badge";
    // The strip floats 48 above the lower edge: in a view 700 high its bottom is 700 - 1 - 48 =
    // 651.
    EXPECT_EQ(bar.geometry().bottom(), f.view->height() - 1 - 48);

    // A message takes the badge's place while it lasts. Clearing it brings the badge back, since
    // the tag is still set.
    f.store.setSwapMessage(QString("Tagged IMG_0000.CR3"));
    EXPECT_EQ(bar.middleText(), "Tagged IMG_0000.CR3");
    f.store.setSwapMessage(std::nullopt);
    EXPECT_EQ(bar.middleText(), "badge");

    // Without the tag there is no badge, so the zoom alone has to bring the bar up. The facts stay
    // out because the chrome is still hidden.
    f.item(0)->setIsTagged(false);
    f.zoom.toggleFit(1.5);
    ASSERT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.width(), f.view->width()) << "zoomed: the full-width bar";
    EXPECT_TRUE(bar.shownFacts().isEmpty());
    EXPECT_EQ(bar.zoomLabelText(), "150%");

    // The image is untagged by now, so the badge has to come from the rating and the colour label.
    f.view->setHideChrome(false);
    f.item(0)->setStarRating(3);
    f.item(0)->setColourLabel(QString("Red"));
    EXPECT_EQ(bar.middleText(), "badge");
}

TEST(MainImageView, ClickToTagOnBothSurfaces)
{
    ViewFixture f(2);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb", { 400, 300 }));
    f.show();
    // The fit surface comes first and toggleFit() runs once, for the second pass. Each pass ends
    // with the item untagged, so both start from the same state.
    for (const bool zoomed : { false, true }) {
        SCOPED_TRACE(zoomed ? "pan surface" : "fit surface");
        if (zoomed)
            f.zoom.toggleFit(2.0);
        ImageSurface* surface = zoomed ? static_cast<ImageSurface*>(&f.view->panSurface())
                                       : static_cast<ImageSurface*>(&f.view->fitSurface());
        ASSERT_TRUE(surface->isVisible());
        const QPointF centre = QRectF(surface->rect()).center();

        // With the setting off, neither button may change the tag.
        f.settings.setClickToTagInDevelop(false);
        click(surface, centre);
        click(surface, centre, Qt::RightButton);
        EXPECT_FALSE(f.item(0)->isTagged());

        f.settings.setClickToTagInDevelop(true);
        click(surface, centre);
        EXPECT_TRUE(f.item(0)->isTagged());
        click(surface, centre, Qt::RightButton);
        EXPECT_FALSE(f.item(0)->isTagged());
        // Tags the item again after the right click cleared it, so that the control click has
        // something to undo.
        click(surface, centre);
        // On macOS Qt reports the Control key as MetaModifier. The left button with it has to
        // untag, just as the right button does.
        click(surface, centre, Qt::LeftButton, Qt::MetaModifier); // the control click
        EXPECT_FALSE(f.item(0)->isTagged());
    }
}

TEST(MainImageView, PanningTheZoomedImage)
{
    ViewFixture f(1);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb", { 2000, 1000 }));
    f.show();
    // Factor 1 draws the 2000 × 1000 image one to one. It is larger than the 1000 × 700 view in
    // both directions, so there is room to pan.
    f.zoom.toggleFit(1.0);
    PanImageView& pan = f.view->panSurface();
    ASSERT_TRUE(pan.isVisible());
    EXPECT_EQ(f.view->shownPointSize(), QSizeF(2000, 1000));
    EXPECT_EQ(pan.cursor().shape(), Qt::OpenHandCursor);

    // A press that moves less than 2 points does not pan.
    f.settings.setClickToTagInDevelop(false);
    send(&pan, QEvent::MouseButtonPress, { 500, 350 }, Qt::LeftButton, Qt::LeftButton);
    // From (500, 350) to (501, 350.5) is about 1.1 points, under the limit of 2.
    send(&pan, QEvent::MouseMove, { 501, 350.5 }, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(pan.isDragging());
    EXPECT_EQ(f.zoom.panOffset(), QSizeF(0, 0));
    // The offset is measured from the press, not from where the limit was passed: 700 - 500 = 200
    // and 330 - 350 = -20.
    send(&pan, QEvent::MouseMove, { 700, 330 }, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(pan.isDragging());
    EXPECT_EQ(pan.cursor().shape(), Qt::ClosedHandCursor);
    EXPECT_EQ(f.zoom.panOffset(), QSizeF(200, -20));
    // The release point counts too, although no move event went there: 800 - 500 = 300. After the
    // release baseOffset holds the same value as panOffset().
    send(&pan, QEvent::MouseButtonRelease, { 800, 330 }, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.zoom.baseOffset, QSizeF(300, -20));
    EXPECT_EQ(f.zoom.panOffset(), QSizeF(300, -20));
    EXPECT_NE(pan.cursor().shape(), Qt::ClosedHandCursor);

    // Drawn within the limits: 2000 × 1000 in 1000 × 700 gives ±500 and ±150; the image covers the view.
    const QRectF drawn = pan.imageRect();
    // Centred, the image would start at ((1000 - 2000) / 2, (700 - 1000) / 2) = (-500, -150).
    // Adding the offset (300, -20) gives (-200, -170), and the right edge lies at 1800, well past
    // the view's 1000.
    EXPECT_EQ(drawn, QRectF(-200, -170, 2000, 1000));
    EXPECT_LE(drawn.left(), 0);
    EXPECT_GE(drawn.right(), 1000);
}

TEST(MainImageView, StandInsAreDrawnAtThePhotosSizeFullImagesAtTheirOwn)
{
    ViewFixture f(1);
    f.item(0)->pixelSize = QSizeF(4000, 3000);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb", { 400, 300 }));
    // Holds the preview, so the 400 × 300 thumbnail is what the first size check sees. It has to
    // be reported at the item's pixelSize and not at its own.
    f.files->fitGate.open = false;
    f.show();
    EXPECT_EQ(f.view->shownPointSize(), QSizeF(4000, 3000)) << "a thumbnail stands in at the photo's size";
    f.files->fitGate.open = true;
    // Raised before toggleFit() leaves fit, since that is the step at which the explicit decode is
    // decided.
    f.forceHighRes = true;
    f.zoom.toggleFit(1.0);
    ASSERT_TRUE(f.waitFor([&] { return kindOf(f.view->shownImage()) == "full"; }, 3000))
        << f.files->highResCalls.load() << " " << f.view->loader().isActive() << " " << f.view->loader().isLoadingHighRes()
        << " " << kindOf(f.view->shownImage()).toStdString();
    // 256 × 192 is the size of the fake's full image itself; the item's 4000 × 3000 no longer
    // applies once that image is shown.
    EXPECT_EQ(f.view->shownPointSize(), QSizeF(256, 192)) << "the full-quality image shows one pixel per pixel";
}

// Where the bar's parts go at a width: the middle item centred while it clears the zoom
// controls, else moved left of them; the facts get what is left of it.
TEST(MainImageView, BarLayoutKeepsItsPartsApart)
{
    using L = ExifOverlayView::BarLayout;
    // expected holds the middle item's left and width, then the facts' width. The middle item has
    // to end by width - 14 - zoom - 12, which is 774, 374, 174 and 74 for the four widths. At 400
    // wide, 174 - 14 = 160 is left of the 300 wanted. At 300 wide the item starts at 74 - 50 = 24,
    // and the facts would get 24 - 26 = -2, so 0.
    struct Row {
        int width, zoom, middle;
        L expected;
    };
    // pad 14, gap 12
    const Row rows[] = {
        { 1000, 200, 0, { 0, 0, 1000 - 14 - 200 - 12 - 14 } },
        { 1000, 200, 100, { 450, 100, 450 - 12 - 14 } },     // centred: 450..550 clears 774
        { 600, 200, 200, { 374 - 200, 200, 174 - 12 - 14 } }, // centred 200..400 would reach 374
        { 400, 200, 300, { 14, 160, 0 } },                    // narrowed to what is left
        { 300, 200, 50, { 24, 50, 0 } },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << " " << r.zoom << " " << r.middle);
        // The wrapped and least widths equal the full width, so the middle item gains nothing by
        // wrapping, and the facts and the name ask for 0. What remains under test is the centring
        // and the clipping.
        const L got = ExifOverlayView::barLayout(r.width, { r.zoom, r.middle, r.middle, r.middle, 0, 0 });
        EXPECT_EQ(got.middleLeft, r.expected.middleLeft);
        EXPECT_EQ(got.middleWidth, r.expected.middleWidth);
        EXPECT_EQ(got.factsWidth, r.expected.factsWidth);
        // Without a middle item its left and width are both 0, so the lower limit of 14 cannot
        // apply.
        if (r.middle > 0) {
            EXPECT_LE(got.middleLeft + got.middleWidth, r.width - 14 - r.zoom - 12);
            EXPECT_GE(got.middleLeft, 14);
        }
    }
}

// The facts and the middle item share the bar: the facts stay whole wherever the bar has room
// for them beside the middle item (which moves right of centre, and a message wraps onto up to
// three lines), then the facts after the file name give way, then the message takes more lines
// beside the name, at last the middle item takes half of the room. The badge cannot wrap.
TEST(MainImageView, BarLayoutGivesWayInOrder)
{
    using L = ExifOverlayView::BarLayout;
    // middle is the width on one line, wrapped the width that a few lines need, and least the
    // narrowest the item may get. facts is the width of all facts together, name the part of it
    // that gives way last.
    struct Row {
        const char* what;
        int middle, wrapped, least, facts, name;
        L expected;
    };
    // Width 1000, zoom controls 200: the middle item ends by 774, the room is 760.
    const Row rows[] = {
        { "badge centred beside whole facts", 120, 120, 120, 400, 100, { 440, 120, 414 } },
        { "badge right of centre, facts whole", 120, 120, 120, 600, 100, { 626, 120, 600 } },
        { "message on one line beside whole facts", 300, 160, 80, 400, 100, { 426, 300, 400 } },
        { "message wrapped beside whole facts", 500, 260, 80, 400, 100, { 426, 348, 400 } },
        { "message on one line, the exposure gives way", 500, 260, 80, 600, 100, { 274, 500, 248 } },
        { "message wrapped beside the name", 700, 360, 80, 600, 100, { 126, 648, 100 } },
        { "message on more lines beside a long name", 700, 360, 150, 600, 500, { 526, 248, 500 } },
        { "message takes half the room at least", 900, 300, 300, 600, 500, { 394, 380, 368 } },
        { "message takes its least width", 900, 700, 700, 600, 100, { 74, 700, 48 } },
        { "badge with no room", 900, 900, 900, 600, 100, { 14, 760, 0 } },
    };
    // Facts of 400 put the middle item at 14 + 400 + 12 = 426 and leave it 774 - 426 = 348: too
    // little for a message of 500 on one line, enough for its wrapped 260. Facts of 600 would
    // leave just 148, so the message keeps its 500 and starts at 274, and the facts shrink to 248.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A name of 500 puts the middle item at 526 and leaves it 248. That is enough for a least
        // width of 150 but not for 300, so the item then takes half the room, 760 / 2 = 380. A
        // least width of 700 is more than that half and wins, and a badge of 900 is cut to the
        // whole 760.
        const L got = ExifOverlayView::barLayout(1000, { 200, r.middle, r.wrapped, r.least, r.facts, r.name });
        EXPECT_EQ(got, r.expected) << got.middleLeft << " " << got.middleWidth << " " << got.factsWidth;
        EXPECT_LE(got.middleLeft + got.middleWidth, 774);
        // 26 is the pad of 14 plus the gap of 12. In the last row the item starts at 14, which
        // would give -12, hence the max with 0.
        EXPECT_EQ(got.factsWidth, std::max(0, got.middleLeft - 26));
    }
    // A message may wrap onto three lines, so it needs a third of its width, rounded up: 601 gives
    // 201. A word is kept in one piece, so a widest word of 300 raises the 200 to 300.
    const struct {
        int text, word, least;
    } least[] = { { 600, 80, 200 }, { 601, 80, 201 }, { 600, 300, 300 } };
    for (const auto& l : least)
        EXPECT_EQ(ExifOverlayView::messageMinWidth(l.text, l.word), l.least);
}

// A bar at the width of a 1600-pixel window's single image, and narrower: every fact shows
// beside the badge or a message where the bar has room for them; a message is never cut (it
// takes more lines, and the bar grows); nothing overlaps.
TEST(MainImageView, TheBarKeepsTheFactsAndTheWholeMessageWhereItHasRoom)
{
    ViewFixture f(1);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb"));
    ExifInfo exif;
    exif.filename = "IMG_0001.JPG";
    exif.shutterSpeed = "1/250s";
    exif.aperture = "f/2.8";
    exif.iso = "ISO 400";
    exif.captureDate = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
    f.item(0)->setExifInfo(exif);
    f.item(0)->setStarRating(3);
    f.show();
    ExifOverlayView& bar = f.bar();
    // Taken from factTexts() and not spelled out, so the comparison below is about which facts the
    // bar drops and not about how each is worded.
    const QStringList allFacts = ExifOverlayView::factTexts(exif);
    // The label itself is needed to compare its height with its wrapped text. The test stops here
    // if the object name is not found, since the pointer is used below.
    auto* text = bar.findChild<QLabel*>("exifBarMessage");
    ASSERT_NE(text, nullptr);
    const QString failure = "Could not save the marks of IMG_0001.JPG: the folder can no longer be reached";
    const QString note = "Marks of IMG_0001.JPG not saved";
    struct Case {
        const char* what;
        std::optional<QString> status, note;
    } cases[] = { { "the marks badge", {}, {} }, { "a failure", failure, {} }, { "the note of unsaved marks", {}, note } };
    for (const Case& c : cases) {
        // Both are set for each case, with nullopt where it has none, so a message from the case
        // before cannot linger.
        f.store.setStatusMessage(c.status);
        f.store.setUnsavedMarksNote(c.note);
        for (int width : { 1240, 900, 700, 600, 420 }) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << width);
            f.view->resize(width, 500);
            QApplication::processEvents();
            ASSERT_TRUE(bar.isVisible());
            const ExifOverlayView::PartRects parts = bar.partRects();
            // QRect::intersects() is false when either rectangle is null, so a part that is left
            // out at a narrow width passes these two checks.
            EXPECT_FALSE(parts.facts.intersects(parts.middle));
            EXPECT_FALSE(parts.middle.intersects(parts.zoom));
            // The demands grow with the width: at 420 the parts must not overlap and a message
            // must be whole, from 600 the file name has to show, and from 900 the full list of
            // facts.
            if (width >= 600) {
                ASSERT_FALSE(bar.shownFacts().isEmpty());
                EXPECT_EQ(bar.shownFacts().first(), "IMG_0001.JPG");
            }
            if (width >= 900) {
                EXPECT_EQ(bar.shownFacts(), allFacts) << "facts dropped with room to spare";
            }
            if (c.status || c.note) {
                // A case sets at most one of the two, so the fallback picks whichever is there.
                EXPECT_EQ(bar.middleText(), c.status.value_or(c.note.value_or(QString())));
                // heightForWidth() is the height the text needs at the label's present width; a
                // lower label would lose its last lines. The next check makes sure that the bar
                // has grown round it.
                EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the message is cut";
                EXPECT_TRUE(bar.rect().contains(parts.middle)) << "the message runs out of the bar";
            }
        }
    }
    f.store.setStatusMessage(std::nullopt);
    f.store.setUnsavedMarksNote(std::nullopt);
}

// A real bar telling marks that could not be saved keeps the file name whole beside the message.
TEST(MainImageView, TheFileNameStaysWholeBesideAMessage)
{
    ViewFixture f(1);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb"));
    ExifInfo exif;
    exif.filename = "IMG_0001.jpg";
    exif.shutterSpeed = "1/250s";
    exif.aperture = "f/2.8";
    exif.captureDate = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
    f.item(0)->setExifInfo(exif);
    f.show();
    ExifOverlayView& bar = f.bar();
    const QString message = "Could not save the marks of IMG_0001.jpg: the card or drive failed to write (it may be "
                            "damaged or was pulled out)";
    // The long message competes with the facts for the same room. The shutter speed, the aperture
    // and the date may give way to it, the name may not.
    f.store.setStatusMessage(message);
    for (int width : { 840, 700, 600 }) {
        SCOPED_TRACE(width);
        f.view->resize(width, 500);
        QApplication::processEvents();
        ASSERT_TRUE(bar.isVisible());
        // first() must not be called on an empty list, so the test stops here if no fact shows.
        // The next check compares the whole text, so a shortened name would fail it.
        ASSERT_FALSE(bar.shownFacts().isEmpty());
        EXPECT_EQ(bar.shownFacts().first(), "IMG_0001.jpg");
        const ExifOverlayView::PartRects parts = bar.partRects();
        EXPECT_FALSE(parts.facts.intersects(parts.middle));
        EXPECT_FALSE(parts.middle.intersects(parts.zoom));
    }
    f.store.setStatusMessage(std::nullopt);
}

// On a real bar at the default window's image width and at the view's minimum, with a badge and
// with a long message: no two of the facts, the middle item and the zoom controls overlap.
TEST(MainImageView, NothingOnTheBarOverlapsAtAnyWidth)
{
    ViewFixture f(1);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb"));
    ExifInfo exif;
    exif.filename = "A_RATHER_LONG_FILE_NAME_0001.CR3";
    exif.shutterSpeed = "1/250s";
    exif.aperture = "f/2.8";
    exif.iso = "ISO 3200";
    exif.captureDate = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
    f.item(0)->setExifInfo(exif);
    f.item(0)->setIsTagged(true);
    f.item(0)->setStarRating(4);
    f.item(0)->setColourLabel(QString("Blue"));
    f.show();
    ExifOverlayView& bar = f.bar();
    // The empty string stands for no message: it becomes nullopt below, and the badge takes the
    // middle. The second pass puts a long message in its place.
    for (const char* message : { "", "Swapped tag: A_RATHER_LONG_FILE_NAME_0001.CR3 \u2192 A_RATHER_LONG_FILE_NAME_0002.CR3" }) {
        f.store.setSwapMessage(*message ? std::optional<QString>(QString::fromUtf8(message)) : std::nullopt);
        for (int width : { 840, 700, 520, 360, 200 }) {
            SCOPED_TRACE(testing::Message() << width << " " << message);
            f.view->resize(width, 500);
            // The layout has to catch up with the new width before the rectangles are read.
            QApplication::processEvents();
            ASSERT_TRUE(bar.isVisible());
            const ExifOverlayView::PartRects parts = bar.partRects();
            const QRect& facts = parts.facts;
            const QRect& middle = parts.middle;
            const QRect& zoom = parts.zoom;
            if (width >= 360) { // narrower, a badge with no room beside the zoom controls is left out
                EXPECT_FALSE(middle.isNull()) << "the middle item shows";
            }
            EXPECT_FALSE(middle.intersects(zoom)) << "middle " << middle.x() << "+" << middle.width() << " zoom " << zoom.x();
            // The facts may be left out altogether when the bar is narrow, which shows as a null
            // rectangle, and then there is nothing to compare.
            if (!facts.isNull()) {
                EXPECT_FALSE(facts.intersects(middle)) << "facts end " << facts.right() << " middle " << middle.x();
                EXPECT_FALSE(facts.intersects(zoom));
            }
        }
    }
}
