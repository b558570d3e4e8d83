#pragma once
// The wide, always-visible vertical scroller of the grid, the face panels and the filmstrip:
// 18 wide, a pill-shaped knob (10 wide) in a pill-shaped track (8 wide), each 2 short of the
// scroller's ends. No arrow buttons; a press on the track pages towards the pointer, the knob
// is dragged. install() gives a scroll area this scroller, always shown, once. Main thread only.
#include <QRectF>
#include <QScrollBar>

class QAbstractScrollArea;

class ChunkyScroller : public QScrollBar {
    Q_OBJECT
public:
    static constexpr int kWidth = 18;

    explicit ChunkyScroller(QWidget* parent = nullptr);

    // Gives the area a ChunkyScroller as its vertical scroller (kept when it has one already),
    // always shown.
    static ChunkyScroller* install(QAbstractScrollArea* area);

    // The knob's part of a vertical scroller of the given rectangle: its length follows the
    // visible share (at least 24), its place the value. Empty when nothing scrolls.
    static QRectF knobPart(const QRectF& bar, int minimum, int maximum, int pageStep, int value);
    // What is drawn of the knob part: 4 in from left and right, 2 from top and bottom; empty
    // (nothing drawn) when that leaves no width or no height.
    static QRectF knobShape(const QRectF& knobPart);
    // The track: 5 in from left and right, 2 from top and bottom.
    static QRectF trackShape(const QRectF& slot);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF currentKnob() const;
    int valueForKnobTop(double top) const;

    bool m_dragging = false;
    double m_grabOffset = 0;
};
