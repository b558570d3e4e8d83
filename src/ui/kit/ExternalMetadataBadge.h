#pragma once
// The marks of one image over its picture: a pill with the flag (tagged or rejected) and the
// star rating, filled with the colour label's colour or a dark translucent fill; or, for a
// colour label alone, an 18 px coloured dot; or nothing at all for an unmarked image.
//
// Cells that paint many thumbnails call layout() and paint() directly; the widget wraps them
// for screens that place the badge as a child. The widget adds room around the shape for its
// shadow; badgeRect() says where the shape sits inside it.
#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>

class ExternalMetadataBadge : public QWidget {
    Q_OBJECT
public:
    struct Marks {
        bool isTagged = false;
        std::optional<int> rating = std::nullopt;
        std::optional<QString> colorLabel = std::nullopt;
        bool isRejected = false;
        bool operator==(const Marks&) const = default;
    };

    enum class Form { none, pill, dot };
    enum class Flag { none, tagged, rejected };

    struct Layout {
        Form form = Form::none;
        Flag flag = Flag::none;
        QString ratingText;      // empty without a rating
        QColor ratingColor;      // black at 0.8 on a "Yellow" pill, else the text-on-image white
        QColor fill;             // the label's colour, or the dark fill over the translucent base
        bool translucentBase = false;
        QSizeF size;             // of the pill or dot, without the shadow
        qreal shadowRadius = 0;
    };

    static constexpr qreal dotSide = 18;
    static constexpr qreal shadowMargin = 5; // room the widget keeps around the shape

    static Layout layout(const Marks& marks);
    // Draws the badge with its top-left corner (of the shape, not the shadow) at `topLeft`.
    static void paint(QPainter* painter, const QPointF& topLeft, const Marks& marks);

    explicit ExternalMetadataBadge(Marks marks, QWidget* parent = nullptr);

    const Marks& marks() const { return m_marks; }
    void setMarks(const Marks& marks);
    QRectF badgeRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Marks m_marks;
};

// The product's mark: the logo picture (or, when it is missing, the "camera.aperture" symbol
// in the accent colour) followed by the product name, in a row 0.32 x height apart.
class VantelleLogo : public QWidget {
    Q_OBJECT
public:
    // textSize absent: 0.92 x height.
    explicit VantelleLogo(qreal height, std::optional<qreal> textSize = std::nullopt, QWidget* parent = nullptr);

    static QString productName() { return QStringLiteral("Vantelle"); }
    // The logo picture, loaded once on first use from the resource "vantelle.png"; null when
    // it is missing or unreadable (not tried again).
    static const QImage& image();

    qreal logoHeight() const { return m_height; }
    qreal textSize() const { return m_textSize.value_or(0.92 * m_height); }
    qreal spacing() const { return 0.32 * m_height; }
    // The symbol's size when the picture is missing.
    qreal symbolSize() const { return 0.85 * m_height; }
    QFont nameFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws with the given picture in place of the shared one (a null one shows the symbol).
    void paintWith(QPainter* painter, const QImage& picture) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_height;
    std::optional<qreal> m_textSize;
};
