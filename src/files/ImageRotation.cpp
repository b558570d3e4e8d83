/*
 * Rotates an image clockwise: right angles by a plain transform, other angles within an unchanged
 * canvas that stays black where the picture does not reach.
 */
#include "files/ImageRotation.h"

#include <QPainter>
#include <QTransform>

namespace ImageRotation {

QImage applying(int degrees, const QImage& image)
{
    // The C++ remainder keeps the sign: -90 stays -90, and adding 360 gives 270.
    const int r = ((degrees % 360) + 360) % 360;
    if (r == 0 || image.isNull())
        return image;
    if (r == 90 || r == 180 || r == 270) {
        QImage turned = image.transformed(QTransform().rotate(r));
        return turned.isNull() ? image : turned;
    }
    // Any other angle: the image's own canvas, rotated about its centre.
    QImage canvas(image.size(), QImage::Format_RGBX8888);
    if (canvas.isNull())
        return image;
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // These apply to the image in reverse order: its centre moves to the origin, turns there, then
    // moves to the canvas centre.
    painter.translate(canvas.width() / 2.0, canvas.height() / 2.0);
    painter.rotate(r);
    painter.translate(-image.width() / 2.0, -image.height() / 2.0);
    painter.drawImage(0, 0, image);
    painter.end();
    return canvas;
}

} // namespace ImageRotation
