#pragma once
// A hairline between two areas: one pixel in the separator colour of the scheme shown,
// read at each paint so that it follows a change of scheme.
#include <QWidget>

class Divider : public QWidget {
public:
    explicit Divider(Qt::Orientation orientation, QWidget* parent = nullptr);

    Qt::Orientation orientation() const { return m_orientation; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation m_orientation;
};
