#pragma once
// The small controls the focus timer's panel and card, the nudge and the zen banner are made
// of: a pill tab, a chevron stepper, a filled action button, a capsule caption, a picture drawn
// to fit, and the sizing of a centred text that wraps. Colours are read from the theme at each
// paint, so they follow the scheme. Main thread only.
#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <functional>
#include <optional>

class ThemedLabel;

namespace FocusControls {
// Sizes a word-wrapping label for its text: its natural one-line width up to maxWidth, and the
// height its lines need at that width. Called again after the text changes.
void fitWrapped(QLabel* label, int maxWidth);
} // namespace FocusControls

// A phase tab: its title on a capsule, white on the accent colour when selected, else in the
// secondary colour on a clear capsule. Dimmed tabs are drawn at 40 %.
class PhaseTab : public QAbstractButton {
    Q_OBJECT
public:
    PhaseTab(const QString& title, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected = false;
    qreal m_opacity = 1;
};

// A symbol that acts as a button (the chevrons that step a value, the close button): drawn
// in the secondary colour, centred in a frame that takes the click; at 35 % while disabled.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal disabledOpacity = 0.35;

    SymbolButton(const QString& symbol, qreal symbolSize, QSize frame, QFont::Weight weight,
                 QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    qreal opacity() const { return isEnabled() ? 1.0 : disabledOpacity; }

    QSize sizeHint() const override { return m_frame; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QString m_symbol;
    qreal m_symbolSize;
    QSize m_frame;
    QFont::Weight m_weight;
};

// A wide action button: an optional symbol and a title in white, 18 px semibold, on a rounded
// rectangle (radius 10) of a fill colour, padded above and below. Its width is its user's.
class FilledActionButton : public QAbstractButton {
    Q_OBJECT
public:
    // An invalid fill means the accent colour of the scheme in effect.
    FilledActionButton(const QString& title, std::optional<QString> symbol, QColor fill, int verticalPadding,
                       QWidget* parent = nullptr);

    void setContent(const QString& title, std::optional<QString> symbol);
    std::optional<QString> symbol() const { return m_symbol; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    std::optional<QString> m_symbol;
    QColor m_fill;
    int m_padding;
};

// A short caption on a capsule of the raised-surface colour.
class CapsuleCaption : public QLabel {
    Q_OBJECT
public:
    CapsuleCaption(const QFont& font, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An image scaled to fit its frame with its aspect ratio kept, smoothly, centred.
class PictureView : public QWidget {
    Q_OBJECT
public:
    PictureView(QSize frame, QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QImage m_scaled;
};
