#pragma once
// The thin vertical handle at the left edge of a face strip: dragging it sets the strip's
// width within 140 to 600, every width computed from the width when the drag began. The
// strip lies to its right, so dragging left widens it. The width belongs to the host.
#include <QWidget>
#include <functional>

class FaceStripResizeHandle : public QWidget {
    Q_OBJECT
public:
    FaceStripResizeHandle(std::function<double()> width, std::function<void(double)> setWidth, int hitWidth,
                          QWidget* parent = nullptr);

    bool isDragging() const { return m_isDragging; }
    bool isHovering() const { return m_isHovering; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<double()> m_width;
    std::function<void(double)> m_setWidth;
    double m_startWidth = 0;
    double m_pressX = 0;
    bool m_pressed = false;
    bool m_isDragging = false;
    bool m_isHovering = false;
};
