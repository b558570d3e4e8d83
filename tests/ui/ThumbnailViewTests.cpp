// The filmstrip's thumbnail, painted into an image: its 3:2 box, what the box shows for each
// state of the item, the filter-held dimming, the reject veil, the outline and the badge.
#include "ui/grid/ThumbnailView.h"
#include "ui/kit/ExternalMetadataBadge.h"
#include "ui/kit/Theme.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QColor kBackdrop(128, 128, 128);
const QRect kBox(20, 20, 150, 100);

QImage paintedWith(const ImageItem& item, thumbnailview::Inputs inputs = {})
{
    QImage canvas(190, 140, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(kBackdrop);
    QPainter painter(&canvas);
    thumbnailview::paint(painter, QRectF(kBox), item, inputs);
    return canvas;
}

ImageItemPtr itemWithPicture(const QTemporaryDir& dir, QSize size = QSize(300, 200), QColor colour = QColor(200, 40, 40))
{
    auto item = ImageItem::create(dir.filePath("a.jpg"), dir.path());
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    item->setThumbnail(picture);
    return item;
}

int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether two images are equal within a rectangle.
bool sameIn(const QImage& a, const QImage& b, const QRect& rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// The largest colour difference of two images within a rectangle.
int maxDistanceIn(const QImage& a, const QImage& b, const QRect& rect)
{
    int most = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            most = std::max(most, distance(a.pixelColor(x, y), b.pixelColor(x, y)));
    return most;
}

} // namespace

TEST(ThumbnailView, BoxIsThreeByTwoInsetSixFromEachSide)
{
    const struct {
        int left, width, top;
        QRect box;
    } cases[] = {
        { 0, 82, 6, QRect(6, 6, 70, 47) },      // the narrowest strip (100 less the 18-wide scroller)
        { 0, 164, 0, QRect(6, 0, 152, 101) },
        { 7, 157, 30, QRect(13, 30, 145, 97) }, // after the burst dots
        { 0, 12, 0, QRect(6, 0, 1, 1) },        // nothing left for a picture: still a box to click
        { 0, 0, 0, QRect(6, 0, 1, 1) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(thumbnailview::box(c.left, c.width, c.top), c.box) << c.left << " " << c.width;
}

TEST(ThumbnailView, WhatTheBoxShows)
{
    QTemporaryDir dir;
    auto item = ImageItem::create(dir.filePath("a.jpg"), dir.path());
    EXPECT_EQ(thumbnailview::look(*item), thumbnailview::Look::spinner); // still loading: the spinner at once
    item->setThumbnailUnavailable(true);
    EXPECT_EQ(thumbnailview::look(*item), thumbnailview::Look::unavailable);
    item->setUnsupportedRawFormat(true);
    EXPECT_EQ(thumbnailview::look(*item), thumbnailview::Look::unavailable);
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    item->setThumbnail(picture);
    EXPECT_EQ(thumbnailview::look(*item), thumbnailview::Look::picture);

    // Painted: the spinner's arc and the broken-file sign both put marks on the faint box.
    auto loading = ImageItem::create(dir.filePath("b.jpg"), dir.path());
    auto broken = ImageItem::create(dir.filePath("c.jpg"), dir.path());
    broken->setThumbnailUnavailable(true);
    const QImage spinner = paintedWith(*loading);
    const QImage sign = paintedWith(*broken);
    const QPoint centre = kBox.center();
    const QRect ring(centre - QPoint(9, 9), QSize(19, 19));
    int spinnerMarks = 0;
    for (int y = ring.top(); y <= ring.bottom(); ++y)
        for (int x = ring.left(); x <= ring.right(); ++x)
            spinnerMarks += distance(spinner.pixelColor(x, y), spinner.pixelColor(kBox.left() + 10, centre.y())) > 30;
    EXPECT_GT(spinnerMarks, 20) << "no spinner drawn";
    EXPECT_FALSE(sameIn(spinner, sign, ring)) << "the broken file looks like one still loading";
}

TEST(ThumbnailView, PictureFittedWholeInTheBox)
{
    QTemporaryDir dir;
    const QColor red(200, 40, 40);
    const struct {
        QSize picture;
        QPoint inside, outside; // a point of the picture and a point of the box it leaves free
    } cases[] = {
        { QSize(300, 200), QPoint(25, 25), QPoint(-1, -1) },           // 3:2 fills the box
        { QSize(100, 200), QPoint(95, 70), QPoint(30, 70) },           // portrait: bars left and right
        { QSize(400, 100), QPoint(30, 70), QPoint(95, 30) },           // 4:1: bars above and below
    };
    for (const auto& c : cases) {
        const QImage shot = paintedWith(*itemWithPicture(dir, c.picture, red));
        EXPECT_LT(distance(shot.pixelColor(c.inside), red), 20) << c.picture.width() << "x" << c.picture.height();
        if (c.outside.x() >= 0) {
            EXPECT_GT(distance(shot.pixelColor(c.outside), red), 100) << "cropped instead of fitted";
        }
    }
}

// Held by the filter: the picture at 40 %; rejected: black at 50 % over the box; the badge and
// the outline never dimmed or veiled.
TEST(ThumbnailView, DimmingVeilBadgeAndOutline)
{
    QTemporaryDir dir;
    const QColor red(200, 40, 40);
    auto item = itemWithPicture(dir, QSize(300, 200), red);
    item->setStarRating(3);
    item->setIsTagged(true);
    const QPoint middle = kBox.center();

    const QImage plain = paintedWith(*item);
    const QImage held = paintedWith(*item, { .isHeldByFilter = true });
    const QColor heldExpected(int(0.4 * red.red() + 0.6 * kBackdrop.red()), int(0.4 * red.green() + 0.6 * kBackdrop.green()),
                              int(0.4 * red.blue() + 0.6 * kBackdrop.blue()));
    EXPECT_LT(distance(held.pixelColor(middle), heldExpected), 8);

    item->setIsRejected(true);
    const QImage rejected = paintedWith(*item);
    EXPECT_LT(distance(rejected.pixelColor(middle), QColor(red.red() / 2, red.green() / 2, red.blue() / 2)), 8);
    const QImage all = paintedWith(*item, { .isSelected = true, .isHeldByFilter = true });
    EXPECT_LT(distance(all.pixelColor(middle), QColor(heldExpected.red() / 2, heldExpected.green() / 2, heldExpected.blue() / 2)), 8);

    // The badge sits 4 in from the bottom-leading corner. Over a picture the colour of the
    // backdrop, dimming changes nothing of the picture: what changes would be the badge's.
    ExternalMetadataBadge::Marks marks;
    marks.isTagged = true;
    marks.isRejected = true;
    marks.rating = 3;
    const QSizeF badgeSize = ExternalMetadataBadge::layout(marks).size;
    const QPointF origin = thumbnailview::badgeOrigin(QRectF(kBox), badgeSize);
    EXPECT_EQ(origin, QPointF(kBox.left() + 4, kBox.top() + kBox.height() - 4 - badgeSize.height()));
    const QRect badge = QRectF(origin, badgeSize).toAlignedRect();
    auto grey = itemWithPicture(dir, QSize(300, 200), kBackdrop);
    const QImage unmarked = paintedWith(*grey);
    grey->setIsTagged(true);
    grey->setIsRejected(true);
    grey->setStarRating(3);
    EXPECT_GT(maxDistanceIn(unmarked, paintedWith(*grey), badge), 100) << "no badge drawn";
    EXPECT_LE(maxDistanceIn(paintedWith(*grey), paintedWith(*grey, { .isHeldByFilter = true }), kBox), 6)
        << "the badge was dimmed with the picture";

    // Selected: 3 wide in the accent colour on the edge; else a faint 1-wide line.
    const QColor accent = Theme::Colors::accent();
    const QPoint edge(kBox.center().x(), kBox.top());
    EXPECT_LT(distance(all.pixelColor(edge), accent), 40);
    EXPECT_LT(distance(all.pixelColor(edge - QPoint(0, 1)), accent), 40); // centred on the edge
    EXPECT_GT(distance(plain.pixelColor(edge), accent), 60);
}

TEST(ThumbnailView, NoRatingGivesTheBadgeNoStars)
{
    QTemporaryDir dir;
    auto none = itemWithPicture(dir);
    auto zero = itemWithPicture(dir);
    zero->setStarRating(0);
    auto rated = itemWithPicture(dir);
    rated->setStarRating(2);
    const QRect corner(kBox.left(), kBox.center().y(), kBox.width() / 2, kBox.height() / 2);
    EXPECT_TRUE(sameIn(paintedWith(*none), paintedWith(*zero), corner));
    EXPECT_FALSE(sameIn(paintedWith(*none), paintedWith(*rated), corner));
}
