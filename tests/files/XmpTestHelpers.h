#pragma once
// Small synthetic image files and file helpers for the XMP, EXIF and orientation tests.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <tiffio.h>
#include <vector>

#include "files/XMPManager.h"

#include "../support/FileBytes.h"

namespace xmptest {

using vtest::readFile;
using vtest::writeFile;

// A TIFF header with IFD0 holding one entry: the orientation tag (0x0112) with `code`.
// Without a code IFD0 holds one unrelated tag (ImageWidth). `pad` bytes lie between header and IFD0.
inline QByteArray tiffHead(std::optional<int> code, bool bigEndian = true, qsizetype pad = 0)
{
    QByteArray b;
    auto u16 = [&](quint16 v) {
        char c[2];
        if (bigEndian) qToBigEndian(v, c); else qToLittleEndian(v, c);
        b.append(c, 2);
    };
    auto u32 = [&](quint32 v) {
        char c[4];
        if (bigEndian) qToBigEndian(v, c); else qToLittleEndian(v, c);
        b.append(c, 4);
    };
    b.append(bigEndian ? "MM" : "II");
    u16(42);
    u32(quint32(8 + pad));
    b.append(QByteArray(pad, '\0'));
    u16(1);
    u16(code ? 0x0112 : 0x0100);
    u16(3);
    u32(1);
    u16(quint16(code.value_or(100)));
    u16(0);
    u32(0);
    return b;
}

// Makes a file with the given orientation code in a TIFF head (a stand-in for a TIFF-based RAW).
inline QString makeRaw(const QString& dir, const QString& name, std::optional<int> code)
{
    const QString path = dir + '/' + name;
    writeFile(path, tiffHead(code) + QByteArray(64, '\0'));
    return path;
}

// An 8x8 grey DNG-like TIFF written with libtiff, carrying `packet` in tag 700.
// libtiff writes the pixels first and IFD0 with its values after them: a large image puts the
// packet far from the file's start, as a camera's sensor data does.
inline bool makeDng(const QString& path, const QByteArray& packet, int orientation = 1, uint32_t width = 8,
                    uint32_t height = 8)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    static const uint8_t dngVersion[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_MAKE, "Test");
    TIFFSetField(t, TIFFTAG_MODEL, "Test DNG");
    TIFFSetField(t, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(packet.size()), packet.constData());
    std::vector<uint8_t> row(width);
    for (uint32_t x = 0; x < width; ++x)
        row[x] = uint8_t(10 * (x % 8 + 1));
    for (uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(t, row.data(), y, 0);
    TIFFClose(t);
    return true;
}

// A sidecar as Lightroom Classic writes it; @HEAD@ stands for further attributes of the
// description start tag, @BODY@ for further elements inside the description.
inline const QByteArray lightroomLike =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 7.0-c000\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
    "   crs:Version=\"15.0\"@HEAD@>\n"
    "   <crs:Look>\n"
    "    <rdf:Description crs:Name=\"Adobe Color\"/>\n"
    "   </crs:Look>@BODY@\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "                                                                                \n"
    "<?xpacket end=\"w\"?>";

inline QByteArray sidecarWith(const QByteArray& headAttrs, const QByteArray& body = {})
{
    QByteArray t = lightroomLike;
    return t.replace("@HEAD@", headAttrs).replace("@BODY@", body);
}

} // namespace xmptest

// Reaches the private editing operations of XMPManager.
struct XMPManagerTesting {
    static QByteArray setPickFlag(const QByteArray& t, bool tagged, bool rejected) { return XMPManager::setPickFlag(t, tagged, rejected); }
    static QByteArray setRating(const QByteArray& t, int r) { return XMPManager::setRating(t, r); }
    static QByteArray setLabel(const QByteArray& t, const QString& l) { return XMPManager::setLabel(t, l); }
    static QByteArray makeMinimalXMP(bool tagged, bool rejected, const QString& label, int rating, std::optional<int> degrees)
    {
        return XMPManager::makeMinimalXMP(tagged, rejected, label, rating, degrees);
    }
    static std::optional<QByteArray> pad(const QByteArray& t, qsizetype n) { return XMPManager::pad(t, n); }
    static std::optional<QByteArray> rebuild(const QByteArray& packet, bool tagged, bool rejected, std::optional<int> rating,
                                             const std::optional<QString>& label, std::optional<int> code)
    {
        return XMPManager::rebuild(packet, tagged, rejected, rating, label, code);
    }
};
