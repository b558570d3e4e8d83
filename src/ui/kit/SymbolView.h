#pragma once
// One symbol of the set in a box of fixed size, in a colour read from the theme at each paint
// (so it follows the scheme).
#include <QWidget>
#include <functional>
#include <optional>

class SymbolView : public QWidget {
    Q_OBJECT
public:
    // The symbol is centred in the box, or on the given height from the box's top.
    SymbolView(QString name, qreal size, std::function<QColor()> color, QSize box,
               std::optional<qreal> centreY = std::nullopt, QWidget* parent = nullptr);

    QString symbol() const { return m_name; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_size;
    std::function<QColor()> m_color;
    std::optional<qreal> m_centreY;
};
