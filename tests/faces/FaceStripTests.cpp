/*
 * Checks the face strip from its layout arithmetic up to the live widgets. The layout tests run
 * tables of areas and face counts through the column, tile and panel calculations. The widget
 * tests use flat-coloured images as faces, so no detector or photo file takes part: a request made
 * to the state is answered by Fixed, and the strip watching that state has to move between no
 * faces, detecting and faces.
 */
#include "faces/FaceAnalysisState.h"
#include "faces/ui/FaceStripLayout.h"
#include "faces/ui/FaceStripView.h"

#include "TestSupport.h"

#include <QDir>
#include <QPromise>

namespace {

FaceResult faceOfSize(int width, int height, QColor colour = Qt::darkCyan)
{
    FaceResult face;
    face.cropImage = QImage(width, height, QImage::Format_RGB32);
    face.cropImage.fill(colour);
    return face;
}

// A state whose analysis answers at once with the given faces, or never (to stay analysing).
struct Fixed {
    QList<FaceResult> faces;
    bool answer = true;
    // The analyze lambda keeps a pointer to this object, so a Fixed must outlive the state that
    // uses its service. Both fields are read at each request, so a test can flip answer after
    // building the state.
    FaceAnalysisState::Service service()
    {
        FaceAnalysisState::Service s;
        s.analyze = [this](const QString&, const std::optional<ThumbnailLoader::CacheRequest>&, FaceAnalyzer::Priority,
                           FaceAnalysisState::Cancelled) {
            QPromise<QList<FaceResult>> promise;
            promise.start();
            // With answer false the promise is destroyed unfinished as the lambda returns; Qt then
            // cancels its future, so no face list comes from that request.
            if (answer) {
                promise.addResult(faces);
                promise.finish();
            }
            return promise.future();
        };
        s.generateCropsIfMissing = [](const QImage&, const QString&, const ThumbnailLoader::CacheRequest&) { return false; };
        s.generationPool = nullptr;
        return s;
    }
};

} // namespace

TEST(FaceStripLayout, ColumnsAndTileSizes)
{
    struct Case {
        const char* name;
        QSizeF area;
        int faces;
        double spacing;
        int columns;
        double tile;
    };
    // The expected tiles leave 34 points of the width free: one column in 150 gives 116, two give
    // (150 - 34 - 8) / 2 = 54. Four tiles of 116 with three gaps stand 488 high and fit 600; five
    // with four gaps need 612, hence the second column. At 110 wide the sum gives 34, so the
    // minimum of 40 applies.
    const Case cases[] = {
        // Beside the single image (8-point gaps).
        { "150 x 600, four faces fit one column", QSizeF(150, 600), 4, 8, 1, 116 },
        { "150 x 600, five faces need two", QSizeF(150, 600), 5, 8, 2, 54 },
        { "200 x 300, one face", QSizeF(200, 300), 1, 8, 1, 166 },
        { "200 x 300, two faces", QSizeF(200, 300), 2, 8, 2, 79 },
        { "110 wide: tiles keep 40 points and overflow", QSizeF(110, 600), 20, 8, 2, 40 },
        { "too low for one tile: still one row", QSizeF(200, 50), 1, 8, 1, 166 },
        // The grid's strip (6-point gaps).
        { "grid, three faces with room for three", QSizeF(140, 400), 3, 6, 1, 106 },
        { "grid, four faces with room for three", QSizeF(140, 400), 4, 6, 2, 50 },
        { "grid, too short for a tile: two faces make two columns", QSizeF(140, 60), 2, 6, 2, 50 },
        { "grid, no faces", QSizeF(140, 400), 0, 6, 1, 106 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FaceStripLayout::Grid g = FaceStripLayout::grid(c.area, c.faces, c.spacing);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_DOUBLE_EQ(g.tileSize, c.tile);
        EXPECT_DOUBLE_EQ(g.columnSpacing, c.columns == 2 ? c.spacing : 0);
    }
}

TEST(FaceStripLayout, HoverPanelRowsAndSize)
{
    struct Case {
        int faces;
        QList<int> rows;
        QSizeF size; // tile 154, spacing 6
    };
    // Each size is tiles, the gaps between them and 16 points of padding: four faces give 616 + 18
    // + 16 = 650 wide. With no faces only the padding remains.
    const Case cases[] = {
        { 0, {}, QSizeF(16, 16) },
        { 1, { 1 }, QSizeF(170, 170) },
        { 4, { 4 }, QSizeF(4 * 154 + 3 * 6 + 16, 170) },
        { 5, { 3, 2 }, QSizeF(3 * 154 + 2 * 6 + 16, 2 * 154 + 6 + 16) },
        { 8, { 4, 4 }, QSizeF(4 * 154 + 3 * 6 + 16, 2 * 154 + 6 + 16) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faces);
        EXPECT_EQ(FaceStripLayout::hoverRows(c.faces), c.rows);
        EXPECT_EQ(FaceStripLayout::hoverPanelSize(c.faces, 154, 6), c.size);
    }
}

TEST(FaceStripView, ShowsDetectingFacesOrNoFaces)
{
    Fixed analyzer { { faceOfSize(60, 80), faceOfSize(90, 40) } };
    FaceAnalysisState state(nullptr, analyzer.service());
    FaceStripView strip(&state);
    strip.resize(150, 600);
    strip.show();
    EXPECT_EQ(strip.showing(), FaceStripView::Showing::noFaces);

    state.analyze("/a.jpg", std::nullopt);
    EXPECT_EQ(strip.showing(), FaceStripView::Showing::detecting);
    ASSERT_TRUE(vtest::waitUntil([&] { return strip.showing() == FaceStripView::Showing::faces; }));
    ASSERT_EQ(strip.tiles().size(), 2);
    EXPECT_EQ(strip.columns(), 1);
    EXPECT_EQ(strip.tiles()[0]->width(), strip.tiles()[0]->height());
    EXPECT_EQ(strip.tiles()[0]->faceID(), state.faces()[0].id);

    // Analysing again wins over faces still listed; the tiles are replaced by the new result.
    analyzer.answer = false;
    state.forceReanalyze("/a.jpg", std::nullopt);
    EXPECT_EQ(strip.showing(), FaceStripView::Showing::detecting);
    state.clear();
    EXPECT_EQ(strip.showing(), FaceStripView::Showing::noFaces);
    EXPECT_TRUE(strip.tiles().isEmpty());
}

TEST(FaceStripView, AWideCropFillsItsSquareTile)
{
    // Left half red, right half blue, middle green: a square tile shows only the middle.
    FaceResult face = faceOfSize(300, 100, Qt::green);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            face.cropImage.setPixelColor(x, y, Qt::red);
            face.cropImage.setPixelColor(299 - x, y, Qt::blue);
        }
    // Filling a height of 60 scales the crop to 180 x 60, so the tile shows source columns 100 to
    // 199, the green third. Squeezing the whole crop in instead would put source column 20, which
    // is red, at x 4.
    FaceTileView tile(face, 60, 6);
    const QImage shot = tile.grab().toImage();
    EXPECT_EQ(shot.pixelColor(4, 30), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(55, 30), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(30, 30), QColor(Qt::green));
}

TEST(FaceStripView, HoverPanelCentresItsShorterRow)
{
    QList<FaceResult> faces;
    for (int i = 0; i < 10; ++i)
        faces.append(faceOfSize(50, 50));
    HoverFacePanel panel(faces.mid(0, 5));
    const QList<QRectF> rects = panel.tileRects();
    ASSERT_EQ(rects.size(), 5);
    // Five faces split into rows of 3 and 2, so tile 3 starts the lower row, midway between the
    // first two above it.
    EXPECT_DOUBLE_EQ(rects[3].center().x(), (rects[0].center().x() + rects[1].center().x()) / 2); // centred under
    EXPECT_DOUBLE_EQ(rects[3].top() - rects[0].top(), 160);
    HoverFacePanel crowded(faces); // at most eight shown
    EXPECT_EQ(crowded.tileRects().size(), HoverFacePanel::maxFaces);
    EXPECT_TRUE(crowded.testAttribute(Qt::WA_TransparentForMouseEvents));
}
