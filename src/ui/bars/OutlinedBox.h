#pragma once
// A plain container outlined by a rounded rectangle, 1 px in the secondary colour at 35 %:
// the frame around the bars' button groups.
#include <QWidget>

class OutlinedBox : public QWidget {
    Q_OBJECT
public:
    explicit OutlinedBox(qreal radius, QWidget* parent = nullptr);

    // A 1-px rule of the given length in the same colour, vertical or horizontal.
    static QWidget* rule(int length, Qt::Orientation orientation, QWidget* parent);
    static QColor ruleColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};
