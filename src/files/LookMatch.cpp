/*
 * Recolours an image so that each RGB channel takes on the level distribution of a reference.
 * Pixel counts of both images become cumulative shares, the shares become one 256-entry table per
 * channel, and the tables are then applied to a full-size copy. The functions share no state, and
 * the input images are not modified.
 */
#include "files/LookMatch.h"

#include <algorithm>
#include <cmath>

namespace LookMatch {

std::array<Histogram, 3> histograms(const QImage& image)
{
    std::array<Histogram, 3> h {};
    // This format fixes the byte order as R, G, B, A on every platform, so stepping by four bytes
    // reads the channels directly.
    const QImage rgbx = image.convertToFormat(QImage::Format_RGBX8888);
    for (int y = 0; y < rgbx.height(); ++y) {
        const uchar* p = rgbx.constScanLine(y);
        for (int x = 0; x < rgbx.width(); ++x, p += 4) {
            ++h[0][p[0]];
            ++h[1][p[1]];
            ++h[2][p[2]];
        }
    }
    return h;
}

Table matchTable(const Histogram& source, const Histogram& reference)
{
    auto cdf = [](const Histogram& h) {
        std::array<double, 256> c {};
        quint64 total = 0;
        for (quint64 v : h)
            total += v;
        // An empty histogram gives shares of zero instead of dividing by zero.
        const double denom = double(std::max<quint64>(1, total));
        quint64 running = 0;
        for (int k = 0; k < 256; ++k) {
            running += h[k];
            c[k] = double(running) / denom;
        }
        return c;
    };
    const auto s = cdf(source), r = cdf(reference);
    std::array<double, 256> value {};
    int i = 0;
    for (int j = 0; j < 256; ++j) {
        // Each source level is placed at the middle of its own share. With all source pixels at
        // 100 and all reference pixels at 50, c is 0.5 for j = 100, i stops at 50 and the value
        // before smoothing is 50.
        const double c = ((j > 0 ? s[j - 1] : 0.0) + s[j]) / 2.0;
        while (i < 255 && c > r[i])
            ++i;
        const double lower = i > 0 ? r[i - 1] : 0.0;
        const double span = r[i] - lower;
        const double e = span > 0 ? (c - lower) / span : 0.5;
        value[j] = i - 0.5 + std::clamp(e, 0.0, 1.0);
    }
    std::array<double, 256> smooth {};
    for (int k = 0; k < 256; ++k) {
        double sum = 0;
        int n = 0;
        // At the ends the window shrinks: level 0 averages three values.
        for (int d = -2; d <= 2; ++d) {
            const int q = k + d;
            if (q >= 0 && q < 256) {
                sum += value[q];
                ++n;
            }
        }
        smooth[k] = sum / n;
    }
    Table table {};
    // Starting at 0 lifts negative values, which can reach -0.5, and the running maximum keeps the
    // table from falling.
    double m = 0;
    for (int k = 0; k < 256; ++k) {
        m = std::max(m, smooth[k]);
        table[k] = quint8(std::clamp(std::lround(m), 0L, 255L));
    }
    return table;
}

std::optional<QImage> match(const QImage& image, const QImage& reference)
{
    if (std::max(reference.width(), reference.height()) < 512 || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    const QImage ref = reference.convertToFormat(QImage::Format_RGBX8888);
    const QImage scaled = image.convertToFormat(QImage::Format_RGBX8888)
                              .scaled(ref.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (ref.isNull() || scaled.isNull())
        return std::nullopt;
    const auto hi = histograms(scaled), hr = histograms(ref);
    const std::array<Table, 3> tables { matchTable(hi[0], hr[0]), matchTable(hi[1], hr[1]), matchTable(hi[2], hr[2]) };
    QImage out = image.convertToFormat(QImage::Format_RGBX8888);
    if (out.isNull())
        return std::nullopt;
    for (int y = 0; y < out.height(); ++y) {
        uchar* p = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x, p += 4) {
            p[0] = tables[0][p[0]];
            p[1] = tables[1][p[1]];
            p[2] = tables[2][p[2]];
        }
    }
    return out;
}

} // namespace LookMatch
