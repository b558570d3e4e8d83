#pragma once
// A URL as a QR code: error correction level M, every module 8 x 8 pixels, black on white
// with a white quiet zone of 4 modules, so that a phone reads it on a dark window too.
#include <QImage>
#include <QString>

namespace RemoteCullQR {

constexpr int modulePixels = 8;
constexpr int quietModules = 4;

} // namespace RemoteCullQR

// The code of the URL's UTF-8 bytes; a null image when no code can be made.
QImage qrImage(const QString& url);
