/*
 * Encodes a text as a QR symbol and paints it black on white, returning a null image when the text
 * is empty or a step fails.
 */
#include "remote/ui/QRImage.h"

#include <qrencode.h>

#include <memory>

QImage qrImage(const QString& url)
{
    const QByteArray message = url.toUtf8();
    if (message.isEmpty())
        return {};
    // Version 0 lets libqrencode pick the smallest symbol that fits; text too long for any gives
    // null.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(message.constData(), 0, QR_ECLEVEL_M),
                                                    QRcode_free);
    if (!code || code->width <= 0)
        return {};
    using namespace RemoteCullQR;
    const int width = code->width;
    const int side = (width + 2 * quietModules) * modulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    image.fill(Qt::white);
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // Only the lowest bit means dark; the higher bits carry other flags about the module.
            if (!(code->data[y * width + x] & 1))
                continue;
            const int left = (x + quietModules) * modulePixels;
            const int top = (y + quietModules) * modulePixels;
            for (int row = top; row < top + modulePixels; ++row) {
                // QImage pads rows to 32 bits, so a row's start can't be computed as row * side.
                uchar* line = image.scanLine(row);
                std::fill(line + left, line + left + modulePixels, uchar(0));
            }
        }
    }
    return image;
}
