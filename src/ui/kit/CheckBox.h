#pragma once
// The kit's check box: a QCheckBox whose box is drawn by the kit in either scheme, 14 square
// with corners rounded to 3. Unticked it is a light well with an outline that stands out from
// the surface it sits on (light and dark alike); ticked it is filled with the accent colour and
// carries a white tick. A disabled box is drawn dimmed. The label is drawn by the style.
// Main thread only.
#include <QCheckBox>
#include <QColor>

#include "ui/kit/Theme.h"

class QPainter;

class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(const QString& text = {}, QWidget* parent = nullptr);

    struct Look {
        QColor fill;
        QColor outline;
        QColor tick; // transparent when unticked
    };
    // The colours of the box in a scheme.
    static Look look(Theme::Scheme scheme, bool checked, const QColor& accent);
    // Paints a box in `box` (its outline inside the rectangle); opacity 0.4 when disabled.
    static void paintBox(QPainter& painter, const QRectF& box, bool checked, bool enabled);

protected:
    void paintEvent(QPaintEvent* event) override;
};
