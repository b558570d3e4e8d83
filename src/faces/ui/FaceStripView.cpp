/*
 * Shows face crops as rounded square tiles in two places: a scrolling strip that follows a
 * FaceAnalysisState, and a fixed-size hover panel that paints its tiles itself. In the strip, the
 * state's signals lead to rebuildTiles(), which replaces the tile widgets, and to refresh(), which
 * picks the page of the stack. layoutTiles() places the tiles with the numbers of FaceStripLayout
 * and runs again when the strip or its scroll area is resized. Strip and panel share
 * FaceTileView::paintTile(), so a crop is cut and outlined the same way in both.
 */
#include "faces/ui/FaceStripView.h"

#include "faces/FaceAnalysisState.h"
#include "faces/ui/FaceStripLayout.h"
#include "ui/kit/ChunkyScroller.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

QPainterPath roundedSquare(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The heading's divider: one line in the separator colour of the scheme shown.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::Colors::separator()); }
};

// A line of text in the secondary colour of the scheme shown, read at each paint.
class Caption : public QWidget {
public:
    Caption(QString text, QFont font, int verticalPadding, QWidget* parent)
        : QWidget(parent)
        , m_text(std::move(text))
        , m_font(std::move(font))
    {
        setFixedHeight(QFontMetrics(m_font).height() + 2 * verticalPadding);
        // The widget gives no size hint, so a layout that aligns it instead of stretching it needs
        // this minimum to leave room for the text.
        setMinimumWidth(QFontMetrics(m_font).horizontalAdvance(m_text));
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(m_font);
        p.setPen(Theme::Colors::secondaryText());
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    QFont m_font;
};

// A symbol above a caption, both in the secondary colour at an opacity; centred in its space.
class Notice : public QWidget {
public:
    Notice(QString symbol, QString text, qreal opacity, QWidget* parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
        , m_text(std::move(text))
        , m_opacity(opacity)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor colour = Theme::Colors::secondaryText();
        // Multiplies the theme colour's own alpha instead of replacing it: a colour of alpha 0.5
        // at opacity 0.4 is drawn at 0.2.
        colour.setAlphaF(colour.alphaF() * m_opacity);
        const QFont font = Theme::Typography::system(10);
        const int textHeight = QFontMetrics(font).height();
        const qreal symbolSize = 22;
        const qreal total = symbolSize + 6 + textHeight;
        // Symbol, gap and text are centred as one block. With a text height of 12 in a widget 100
        // high, total is 40 and top is 30; in a widget lower than the block, top turns negative
        // and both ends are cut alike.
        const qreal top = (height() - total) / 2;
        Icons::paint(&p, m_symbol, QPointF(width() / 2.0, top + symbolSize / 2), symbolSize, colour);
        p.setFont(font);
        p.setPen(colour);
        p.drawText(QRectF(0, top + symbolSize + 6, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop, m_text);
    }

private:
    QString m_symbol;
    QString m_text;
    qreal m_opacity;
};

} // namespace

FaceTileView::FaceTileView(const FaceResult& face, qreal size, qreal cornerRadius, QWidget* parent)
    : QWidget(parent)
    , m_id(face.id)
    , m_crop(face.cropImage)
    , m_radius(cornerRadius)
{
    // Mouse events pass through to the widget below, so a tile never takes a click meant for its
    // owner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTileSize(size);
}

void FaceTileView::setTileSize(qreal size)
{
    // Widgets have whole-pixel sizes, so a computed side of 42.5 becomes 43. layoutTiles() still
    // works out positions from the unrounded side.
    const int side = int(std::lround(size));
    setFixedSize(side, side);
}

void FaceTileView::paintTile(QPainter& painter, const QRectF& rect, const QImage& crop, qreal cornerRadius)
{
    // The painter belongs to the caller, and the hover panel goes on drawing with it after each
    // tile, so hints, clip, pen and brush must be given back as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = roundedSquare(rect, cornerRadius);
    // A null crop has zero width and height, which the scale below divides by; such a tile shows
    // its outline alone.
    if (!crop.isNull()) {
        painter.setClipPath(shape);
        // Aspect fill: the crop's shorter side fills the square, the longer one is cut.
        const qreal scale = std::max(rect.width() / crop.width(), rect.height() / crop.height());
        // A 200 by 100 crop in a square of 50 gets scale max(0.25, 0.5) = 0.5 and is drawn 100 by
        // 50, centred, so the clip cuts 25 from its left and right.
        const QSizeF drawn(crop.width() * scale, crop.height() * scale);
        const QRectF target(rect.center().x() - drawn.width() / 2, rect.center().y() - drawn.height() / 2, drawn.width(),
                            drawn.height());
        painter.drawImage(target, crop);
        painter.setClipping(false);
    }
    painter.setPen(QPen(Theme::Colors::borderOnImage(), 1));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path. Half a unit of inset keeps the whole line of width 1 inside
    // `rect`, where the widget's edge cannot cut it.
    painter.drawPath(roundedSquare(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius));
    painter.restore();
}

void FaceTileView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintTile(p, QRectF(rect()), m_crop, m_radius);
}

FaceSpinner::FaceSpinner(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(16, 16);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in a little under a second.
        m_step = (m_step + 1) % 12;
        update();
    });
}

// The timer runs only between show and hide, so a spinner on a stack page that is not current
// causes no repaints.
void FaceSpinner::showEvent(QShowEvent*) { m_timer->start(); }
void FaceSpinner::hideEvent(QHideEvent*) { m_timer->stop(); }

void FaceSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const QColor base = Theme::Colors::secondaryText();
    for (int i = 0; i < 12; ++i) {
        QColor c = base;
        // The spoke just behind m_step is the brightest and the one at m_step the faintest. With
        // m_step 3, spoke 2 gives (2 + 12 - 3) % 12 = 11 and full strength, spoke 3 gives 0 and
        // 0.15. Adding 12 keeps the remainder from going negative.
        c.setAlphaF(base.alphaF() * (0.15 + 0.85 * ((i + 12 - m_step) % 12) / 11.0));
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.save();
        // The angle is counted from the upright position, so the save and restore around it are
        // needed; without them the rotations of earlier spokes would add up.
        p.rotate(i * 30.0);
        p.drawLine(QPointF(0, -3.5), QPointF(0, -7));
        p.restore();
    }
}

FaceStripView::FaceStripView(FaceAnalysisState* state, QWidget* parent, double spacing)
    : QWidget(parent)
    , m_state(state)
    , m_spacing(spacing)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* heading = new Caption(tr("FACES"), Theme::Typography::system(9, QFont::DemiBold), 6, this);
    heading->setObjectName(QStringLiteral("faceStripHeading"));
    column->addWidget(heading);
    column->addWidget(new Divider(this));

    // The pages are added in the order of the Showing values: detecting, faces, noFaces. refresh()
    // uses the value as the page index, so a new page or value must keep the two in step.
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);

    auto* detecting = new QWidget(m_stack);
    auto* detectingColumn = new QVBoxLayout(detecting);
    detectingColumn->setSpacing(6);
    detectingColumn->addStretch(1);
    detectingColumn->addWidget(new FaceSpinner(detecting), 0, Qt::AlignHCenter);
    detectingColumn->addWidget(new Caption(tr("Detecting…"), Theme::Typography::system(10), 0, detecting), 0,
                               Qt::AlignHCenter);
    detectingColumn->addStretch(1);
    m_stack->addWidget(detecting);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // layoutTiles() sets the size of m_grid itself; a resizable scroll area would override it.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ChunkyScroller::install(m_scroll); // 18 wide, always shown
    m_scroll->viewport()->setAutoFillBackground(false);
    m_grid = new QWidget;
    m_grid->setAutoFillBackground(false);
    // The scroll area takes ownership of the grid widget, which is why it is created without a
    // parent.
    m_scroll->setWidget(m_grid);
    m_scroll->installEventFilter(this);
    m_stack->addWidget(m_scroll);

    m_stack->addWidget(new Notice(QStringLiteral("person.slash"), tr("No faces"), 0.4, m_stack));

    if (m_state) {
        connect(m_state, &FaceAnalysisState::isAnalyzingChanged, this, &FaceStripView::refresh);
        connect(m_state, &FaceAnalysisState::facesChanged, this, [this] {
            rebuildTiles();
            refresh();
        });
    }
    // The signals tell of later changes only, so what the state already holds is taken over here.
    // This has to come after m_stack, m_scroll and m_grid exist, since both calls use them.
    rebuildTiles();
    refresh();
}

// A running analysis wins over faces already held, so the spinner hides them until it ends.
// m_state is a QPointer and reads as null once the state object is destroyed, which counts as no
// faces.
FaceStripView::Showing FaceStripView::showing() const
{
    if (!m_state)
        return Showing::noFaces;
    if (m_state->isAnalyzing())
        return Showing::detecting;
    return m_state->faces().isEmpty() ? Showing::noFaces : Showing::faces;
}

QList<FaceTileView*> FaceStripView::tiles() const { return m_tiles; }

void FaceStripView::refresh()
{
    m_stack->setCurrentIndex(int(showing()));
}

void FaceStripView::rebuildTiles()
{
    // The tiles are deleted at once, which also takes them out of m_grid. Pointers handed out
    // earlier by tiles() dangle from here on.
    qDeleteAll(m_tiles);
    m_tiles.clear();
    if (m_state) {
        for (const FaceResult& face : m_state->faces()) {
            // The size is a placeholder; layoutTiles() at the end sets the real one.
            auto* tile = new FaceTileView(face, FaceStripLayout::minimumTile, 6, m_grid);
            // A child added to a parent that is already visible stays hidden until it is shown.
            tile->show();
            m_tiles.append(tile);
        }
    }
    layoutTiles();
}

void FaceStripView::layoutTiles()
{
    // The space under the divider, the scroller included.
    const QSizeF area = m_scroll->size();
    const FaceStripLayout::Grid g = FaceStripLayout::grid(area, int(m_tiles.size()), m_spacing);
    m_columns = g.columns;
    const double inner = area.width() - FaceStripLayout::scrollerWidth - 2 * FaceStripLayout::padding;
    const double rowWidth = g.columns * g.tileSize + g.columnSpacing;
    // rowWidth equals inner unless the tiles were held at their minimum size, in which case it is
    // larger. The maximum then keeps the first column at the padding instead of moving it off the
    // left edge.
    const double left = FaceStripLayout::padding + std::max(0.0, (inner - rowWidth) / 2);
    for (int i = 0; i < m_tiles.size(); ++i) {
        const int row = i / g.columns;
        const int col = i % g.columns;
        m_tiles[i]->setTileSize(g.tileSize);
        // Each position is rounded from the exact pitch, so rounding errors do not add up over the
        // rows.
        m_tiles[i]->move(int(std::lround(left + col * (g.tileSize + g.columnSpacing))),
                         int(std::lround(FaceStripLayout::padding + row * (g.tileSize + m_spacing))));
    }
    // Division rounded up: 5 tiles in 2 columns take (5 + 1) / 2 = 3 rows. Without tiles it gives
    // 0, and the height is just the two paddings.
    const int rows = (int(m_tiles.size()) + g.columns - 1) / g.columns;
    const double height = 2 * FaceStripLayout::padding + rows * g.tileSize + std::max(0, rows - 1) * m_spacing;
    // At least the width beside the scroller, and more when tiles at the minimum size do not fit
    // it.
    const double width = std::max(area.width() - FaceStripLayout::scrollerWidth, left + rowWidth + FaceStripLayout::padding);
    m_grid->resize(int(std::ceil(width)), int(std::ceil(height)));
}

void FaceStripView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutTiles();
}

bool FaceStripView::eventFilter(QObject* watched, QEvent* event)
{
    // The scroll area can change size apart from the strip, for instance when its page becomes the
    // current one, so the strip's own resizeEvent() is not enough. The event is only observed and
    // still reaches the scroll area.
    if (watched == m_scroll && event->type() == QEvent::Resize)
        layoutTiles();
    return QWidget::eventFilter(watched, event);
}

HoverFacePanel::HoverFacePanel(QList<FaceResult> faces, qreal tileSize, qreal spacing, QWidget* parent)
    : QWidget(parent)
    , m_faces(std::move(faces))
    , m_tileSize(tileSize)
    , m_spacing(spacing)
{
    // Must come before the size is computed, because the card is measured for the faces kept.
    // Eight faces at the default 154 and 6 make two rows of four: a card of 650 by 330 in a widget
    // of 690 by 370.
    if (m_faces.size() > maxFaces)
        m_faces.resize(maxFaces);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    const QSizeF card = FaceStripLayout::hoverPanelSize(int(m_faces.size()), m_tileSize, m_spacing);
    setFixedSize(int(std::ceil(card.width())) + 2 * shadowMargin, int(std::ceil(card.height())) + 2 * shadowMargin);
}

// Returns the rectangles in the order of m_faces, row by row; paintEvent() pairs the two lists by
// index.
QList<QRectF> HoverFacePanel::tileRects() const
{
    QList<QRectF> rects;
    const QList<int> rows = FaceStripLayout::hoverRows(int(m_faces.size()));
    const QSizeF card = FaceStripLayout::hoverPanelSize(int(m_faces.size()), m_tileSize, m_spacing);
    const qreal inner = card.width() - 2 * FaceStripLayout::padding;
    qreal y = shadowMargin + FaceStripLayout::padding;
    for (int count : rows) {
        const qreal rowWidth = count * m_tileSize + (count - 1) * m_spacing;
        // Centres a shorter row under the longer one. Five faces of 154 with spacing 6 make rows
        // 474 and 314 wide, so the second starts (474 - 314) / 2 = 80 further right.
        qreal x = shadowMargin + FaceStripLayout::padding + (inner - rowWidth) / 2;
        for (int i = 0; i < count; ++i) {
            rects.append(QRectF(x, y, m_tileSize, m_tileSize));
            x += m_tileSize + m_spacing;
        }
        y += m_tileSize + m_spacing;
    }
    return rects;
}

void HoverFacePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    // Shadow: black at half opacity, 12 points soft, 6 points down, built from fading outlines.
    for (int i = 12; i >= 1; --i) {
        QColor shade(0, 0, 0);
        shade.setAlphaF(0.5 * 0.16 * (1.0 - i / 13.0));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        // The shapes shrink from pass to pass and lie over one another, so the shade builds up
        // towards the card. The lowest edge is 12 + 6 = 18 below the card and stays within
        // shadowMargin.
        p.drawPath(roundedSquare(card.translated(0, 6).adjusted(-i, -i, i, i), 12 + i));
    }
    // The translucent card of the scheme shown.
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.82);
    p.setBrush(material);
    p.drawPath(roundedSquare(card, 12));
    for (int i = 0; i < m_faces.size(); ++i)
        FaceTileView::paintTile(p, tileRects()[i], m_faces[i].cropImage, 8);
    p.setPen(QPen(Theme::Colors::borderOnImage(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedSquare(card.adjusted(0.5, 0.5, -0.5, -0.5), 12));
}
