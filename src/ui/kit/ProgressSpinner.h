#pragma once
// A small indeterminate circular progress indicator: an arc that turns while the widget is
// visible, in one colour (white over images). Main thread only.
#include <QColor>
#include <QWidget>

class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QColor color = Qt::white, int diameter = 32, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QSize sizeHint() const override { return { m_diameter, m_diameter }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QColor m_color;
    int m_diameter;
    int m_angle = 0;
    int m_timer = 0;
};
