#pragma once
// The application's compact tile button: a rounded tile (35 x 35 unless sized) showing a
// symbol, a short value text, a colour swatch or the rejected glyph, filled with its active
// colour while on. Whether it is on and what a press does are its user's: the button keeps
// no state of its own beyond the options it is given. The whole tile answers clicks; while
// disabled it is drawn dimmed and answers nothing.
//
// FilterButtonWithCount puts a small count under any button; RejectedFlagIcon is the glyph of
// a rejected image (a flag crossed by a red cross).
#include <QAbstractButton>
#include <QColor>
#include <QKeySequence>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QShortcut;

class FilterToggleButton : public QAbstractButton {
    Q_OBJECT
public:
    // The fields in their order, so that users can name only those they set.
    struct Options {
        std::optional<QString> systemImage {};
        std::optional<QColor> iconColor {};   // absent: white while on, the secondary colour while off
        std::optional<QColor> swatchColor {}; // present: a colour swatch without content
        bool useRejectedGlyph = false;
        std::optional<QString> valueText {};
        std::optional<qreal> width {};  // absent: 35
        std::optional<qreal> height {}; // absent: 35
        QFont::Weight valueTextWeight = QFont::Normal;
        QColor activeColor {};
        std::optional<QKeySequence> keyboardShortcut {};
        bool isActive = false;
        std::function<void()> action {};
        std::optional<qreal> disabledOpacity {}; // absent: kDisabledOpacity
    };

    // What the tile shows, by the first rule that applies.
    enum class Content { none, rejectedGlyph, valueText, systemImage };

    static constexpr qreal defaultSide = 35;
    // The opacity of the whole tile while disabled; it then ignores clicks and its shortcut.
    static constexpr qreal kDisabledOpacity = 0.4;

    // Paints `paint`'s drawing at `opacity` as one layer, so that overlapping strokes and fills
    // do not add up: how a disabled tile is dimmed as a whole.
    static void paintDimmed(QPainter& painter, const QWidget& widget, qreal opacity,
                            const std::function<void(QPainter*)>& paint);

    explicit FilterToggleButton(Options options, QWidget* parent = nullptr);

    const Options& options() const { return m_options; }
    void setOptions(Options options);
    void setActive(bool active);
    bool isActive() const { return m_options.isActive; }
    void setValueText(std::optional<QString> text);
    void setAction(std::function<void()> action);

    Content content() const;
    QSizeF frameSize() const;
    // The pixel size of the value text before any shrinking: 15 for up to three characters
    // (as a reader counts them), 11 for four or more.
    static int valueTextSize(const QString& text);
    // The font the value text is drawn in within the frame's width: shrunk to fit, never
    // below 0.6 of its size.
    QFont valueTextFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void applyShortcut();
    void paintTile(QPainter* painter);

    Options m_options;
    QShortcut* m_shortcut = nullptr;
};

// A button with a count line under it, 1 px apart, centred. The line holds the count when it
// is 1 or more and a single space otherwise, so it keeps its height either way.
class FilterButtonWithCount : public QWidget {
    Q_OBJECT
public:
    FilterButtonWithCount(QWidget* button, qint64 count, QWidget* parent = nullptr);

    QWidget* button() const { return m_button; }
    qint64 count() const { return m_count; }
    void setCount(qint64 count);
    QLabel* countLabel() const { return m_label; }
    static QString countText(qint64 count);

private:
    QWidget* m_button;
    QLabel* m_label;
    qint64 m_count = 0;
};

// A flag in the surrounding text colour with a heavy red cross on it, `size` pixels square.
class RejectedFlagIcon : public QWidget {
    Q_OBJECT
public:
    explicit RejectedFlagIcon(qreal size, QWidget* parent = nullptr);

    qreal glyphSize() const { return m_size; }
    // The cross is drawn at 0.65 of the flag's size.
    static qreal crossSize(qreal size) { return size * 0.65; }
    static void paint(QPainter* painter, const QPointF& center, qreal size, const QColor& flagColor);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
};
