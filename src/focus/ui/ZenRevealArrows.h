#pragma once
// The edge arrows of zen mode: four small buttons, each centred 24 px in from the middle of an
// edge of the area they lie over, that bring back the part hidden at that edge (the header and
// filter bar, the bottom bar, the filmstrip, the face strip) and hide it again. An arrow points
// into the area while its part is hidden and back out once it is shown. The white symbol sits on
// a round, faint dark plate so that it reads over a light picture as well as a dark one. The
// arrows hold no state:
// each shows and flips a flag of the main window. Only the arrows take clicks; the rest of the
// area lets them through to what lies beneath. Main thread only.
#include <QAbstractButton>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <array>
#include <functional>

// A flag the arrows read and flip; the main window owns it.
struct ZenFlag {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

namespace ZenArrowGeometry {
enum class Edge { top, bottom, left, right };
inline constexpr std::array<Edge, 4> edges { Edge::top, Edge::bottom, Edge::left, Edge::right };
inline constexpr qreal inset = 24;
inline constexpr qreal side = 42;

// The arrow's centre in an area of the given size: (w/2, 24), (w/2, h-24), (24, h/2), (w-24, h/2).
QPointF centre(Edge edge, QSizeF area);
// The arrow's square, side × side around its centre.
QRectF frame(Edge edge, QSizeF area);
// The symbol while the edge's part is hidden (pointing in) and while it is shown (pointing out).
QString hiddenIcon(Edge edge);
QString revealedIcon(Edge edge);
} // namespace ZenArrowGeometry

class ZenEdgeArrow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal opacity = 0.85;
    static constexpr qreal symbolSize = 18;
    // The plate behind the symbol: a black disc of this diameter and opacity.
    static constexpr qreal plateDiameter = 32;
    static constexpr qreal plateAlpha = 0.5;

    ZenEdgeArrow(ZenFlag revealed, QString hiddenIcon, QString revealedIcon, QWidget* parent = nullptr);

    bool isRevealed() const;
    // The symbol drawn now.
    QString symbol() const;
    // Picks up a change of the flag made elsewhere (icon and tooltip).
    void refresh();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    ZenFlag m_revealed;
    QString m_hiddenIcon;
    QString m_revealedIcon;
};

class ZenRevealArrows : public QWidget {
    Q_OBJECT
public:
    ZenRevealArrows(ZenFlag topRevealed, ZenFlag bottomRevealed, ZenFlag leftRevealed, ZenFlag rightRevealed,
                    QWidget* parent = nullptr);

    ZenEdgeArrow* arrow(ZenArrowGeometry::Edge edge) const { return m_arrows[size_t(edge)]; }
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::array<ZenEdgeArrow*, 4> m_arrows {};
};
