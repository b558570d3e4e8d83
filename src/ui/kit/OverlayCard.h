#pragma once
// The two pieces of a window overlay: OverlayVeil, a black veil that takes every click and wheel
// turn from what lies under it, and MaterialCard, the rounded card centred on it: a see-through
// fill standing in for the platform's blurred materials, its content in a column inset on every
// side, and optionally a soft black shadow around it (drawn in a margin of the shadow's radius).
// Main thread only.
#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>

class QVBoxLayout;

class OverlayVeil : public QWidget {
    Q_OBJECT
public:
    OverlayVeil(double blackAlpha, QWidget* parent = nullptr);
    double blackAlpha() const { return m_alpha; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double m_alpha;
};

class MaterialCard : public QWidget {
    Q_OBJECT
public:
    struct Shadow {
        double alpha = 0.35;
        int radius = 24;
    };
    struct Style {
        QColor material {}; // invalid: the window colour of the scheme in effect
        double alpha = 0.94;
        double radius = 12;
        int inset = 0;
        int spacing = 0;
        std::optional<Shadow> shadow {};
    };

    explicit MaterialCard(Style style, QWidget* parent = nullptr);

    // The content column; the card takes the size its content asks for.
    QVBoxLayout* column() const { return m_column; }
    // The card's face, without the shadow's margin.
    QRect surfaceRect() const;
    const Style& style() const { return m_style; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
    QVBoxLayout* m_column = nullptr;
    QImage m_shadowCache;
};
