#pragma once
// A label in a colour read from the theme (the system red, green, orange, the accent…), kept
// in step when the scheme changes.
#include <QLabel>
#include <functional>

class TintedLabel : public QLabel {
    Q_OBJECT
public:
    TintedLabel(const QString& text, const QFont& font, std::function<QColor()> colour, QWidget* parent = nullptr);

    QColor colour() const { return m_colour(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    std::function<QColor()> m_colour;
};
