#pragma once
// Turns a decoded image by the user rotation, clockwise on screen.
#include <QImage>

namespace ImageRotation {
// degrees modulo 360 (negative values allowed); 0 answers the input itself. For 90 and 270 the
// width and height swap. Answers the input when it cannot draw.
QImage applying(int degrees, const QImage& image);
} // namespace ImageRotation
