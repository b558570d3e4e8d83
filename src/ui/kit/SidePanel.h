#pragma once
// A side panel beside an image (filmstrip, face strip) on the control background at 60 %,
// taken from the palette at each paint so that it follows a change of scheme. Its children
// keep the application's palette.
#include <QWidget>

class SidePanel : public QWidget {
public:
    explicit SidePanel(const QString& name, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
