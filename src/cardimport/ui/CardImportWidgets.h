#pragma once
// Small views of the card-import screens: the orange "BETA" capsule, a symbol beside a
// coloured title, a result row (symbol, title, wrapping summary) and a one-line path
// shortened in the middle. Colours are read from the theme at each paint. Main thread only.
#include <QFont>
#include <QLabel>
#include <QWidget>
#include "ui/kit/TintedLabel.h"
#include <functional>

namespace CardImportWidgets {

// The system's monospaced font at a pixel size.
QFont monospaced(int pixelSize);

// White bold text on an orange capsule, 8 px of padding left and right, 3 px above and below.
class CapsuleBadge : public QWidget {
    Q_OBJECT
public:
    explicit CapsuleBadge(QString text, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font12() const;
    QString m_text;
};

// A label drawn in a colour of the theme, re-read when the palette changes.
using TintedLabel = ::TintedLabel;

// A symbol and a title beside it in one colour (14 px semibold unless given), wrapping.
class SymbolTitle : public QWidget {
    Q_OBJECT
public:
    SymbolTitle(const QString& symbol, const QString& title, std::function<QColor()> colour, QWidget* parent = nullptr,
                std::optional<QFont> font = std::nullopt);
    QString text() const;

private:
    TintedLabel* m_label;
};

// Aligned at the top, 10 px apart: a symbol in an 18-px-wide box and a column (2 px apart) of
// the title (14 px semibold) and the summary (13 px, secondary, wrapping).
class ResultRow : public QWidget {
    Q_OBJECT
public:
    ResultRow(const QString& symbol, qreal symbolSize, std::function<QColor()> colour, const QString& title,
              const QString& summary, QWidget* parent = nullptr, QFont::Weight symbolWeight = QFont::Normal);
    QString title() const { return m_title; }
    QString summary() const { return m_summary; }
    QString symbol() const { return m_symbol; }

private:
    QString m_symbol;
    QString m_title;
    QString m_summary;
};

// One line of secondary text, shortened in the middle to the width it is given.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(QString text, const QFont& font, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

} // namespace CardImportWidgets
