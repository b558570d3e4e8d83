#pragma once
// A small DNG written with libtiff, for the tests that decode RAW sensor data without the shared
// fixtures. Header-only.
#include <QFile>
#include <QString>
#include <tiffio.h>
#include <vector>

namespace dngtest {

// A 1200 x 800 Bayer DNG with orientation 6 and a 300 x 200 RGB preview whose left third is red.
// With rawRows below 800 only that many rows of sensor data are written: the file ends before
// the raw image does, as a copy cut short would.
inline bool writeDng(const QString& path, int rawRows = 800)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    const uint8_t version[4] = { 1, 4, 0, 0 };
    float matrix[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    float neutral[3] = { 1, 1, 1 };
    uint64_t subIfd = 0;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 300);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 200);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 200);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP); // 6
    TIFFSetField(t, TIFFTAG_MAKE, "Vantelle");
    TIFFSetField(t, TIFFTAG_MODEL, "Synthetic");
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Vantelle Synthetic");
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, &subIfd);
    std::vector<uint8_t> row(300 * 3);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            const bool red = x < 100;
            row[x * 3 + 0] = red ? 255 : 0;
            row[x * 3 + 1] = red ? 0 : 200;
            row[x * 3 + 2] = 0;
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFWriteDirectory(t);

    const uint16_t repeat[2] = { 2, 2 };
    const uint8_t pattern[4] = { 0, 1, 1, 2 };
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1200);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 800);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803); // colour filter array
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 800);
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    std::vector<uint16_t> raw(size_t(1200) * rawRows);
    for (int y = 0; y < rawRows; ++y)
        for (int x = 0; x < 1200; ++x)
            raw[size_t(y) * 1200 + x] = uint16_t(4000 + 50 * (x / 10));
    TIFFWriteRawStrip(t, 0, raw.data(), tmsize_t(raw.size() * sizeof(uint16_t)));
    TIFFWriteDirectory(t);
    TIFFClose(t);
    return true;
}

} // namespace dngtest
