// Bytes read from disk by one metadata read of a file with a cold page cache: Exiv2's own file
// reader (a map of the whole file) against the pread reader the program uses.
//   metadata_read_bench [FILE...]
// Without files, a 50 MB DNG (thumbnail, 1024 x 683 preview, 6000 x 4000 16-bit raw) is written
// with libtiff to a temporary folder and measured. The cache is dropped per file with
// posix_fadvise, which needs the file's pages written back (the tool syncs the file first).
#include "platform/DecoderProcess.h"
#include "platform/Exiv2Setup.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

// The kernel's running total of bytes this process has had fetched from storage. Pages already in
// the page cache add nothing and read-ahead does count, so the difference between two calls is
// what the code between them cost the disk. Returns -1 when the entry cannot be read.
long long diskReadBytes()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // Extraction stops at white space, so the key keeps its colon and the comparison has to
    // include it.
    while (io >> key >> value)
        if (key == "read_bytes:")
            return value;
    return -1;
}

// Called before each reader's measurement, so the second reader does not find the pages the first
// one brought in. A file that cannot be opened is left as it is.
void dropCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Writes three directories: the thumbnail as the main one, with the preview and the raw image as
// its two sub-directories. Returns false when the file cannot be created.
bool writeDng(const QString& path)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    const uint8_t version[4] = { 1, 4, 0, 0 };
    // Placeholders: announcing two SubIFDs makes libtiff attach the next two directories written
    // to this one and fill in their offsets. The preview and the raw image must therefore follow
    // directly.
    uint64_t subIfds[2] = { 0, 0 };
    // Tags shared by the two RGB images. One strip holds all h rows.
    auto rgb = [&](int w, int h) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    };
    rgb(256, 171);
    TIFFSetField(t, TIFFTAG_MAKE, "Maker");
    TIFFSetField(t, TIFFTAG_MODEL, "Bench");
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_SUBIFD, 2, subIfds);
    // One grey row serves both images: the preview writes all 3072 bytes, the thumbnail the first
    // 256 * 3 = 768.
    std::vector<uint8_t> row(1024 * 3, 90);
    for (int y = 0; y < 171; ++y)
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    // Closes the current directory and begins an empty one, which is why the tags are set anew for
    // each image.
    TIFFWriteDirectory(t);
    rgb(1024, 683);
    for (int y = 0; y < 683; ++y)
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    TIFFWriteDirectory(t);
    const uint16_t repeat[2] = { 2, 2 };
    const uint8_t pattern[4] = { 0, 1, 1, 2 };
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 6000);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4000);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4000);
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    // 6000 * 4000 samples of two bytes make 48,000,000 bytes, nearly the whole file. With 4000
    // rows per strip and no compression they can go out as they are, as strip 0.
    std::vector<uint16_t> raw(size_t(6000) * 4000, 4000);
    TIFFWriteRawStrip(t, 0, raw.data(), tmsize_t(raw.size() * sizeof(uint16_t)));
    TIFFWriteDirectory(t);
    TIFFClose(t);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    Exiv2Setup::initialize();
    // Lives until main returns, so the generated DNG is there for both readers and is removed
    // afterwards.
    QTemporaryDir tmp;
    QStringList files;
    for (int i = 1; i < argc; ++i)
        files << QString::fromLocal8Bit(argv[i]);
    if (files.isEmpty()) {
        const QString dng = tmp.path() + "/bench.dng";
        if (!writeDng(dng))
            return 1;
        files << dng;
    }
    std::printf("%-40s %12s %14s %14s\n", "file", "size", "map read", "pread read");
    for (const QString& path : files) {
        // -1 is printed for a reader that threw or gave no image. Each reader has its own try
        // block, so a failure of one does not cost the other its figure.
        long long mapped = -1, preads = -1;
        try {
            dropCache(path);
            const long long before = diskReadBytes();
            // The image is destroyed at the end of this block, which ends its map before the next
            // dropCache: the kernel does not drop pages that are still mapped.
            auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
            image->readMetadata();
            mapped = diskReadBytes() - before;
        } catch (...) {
        }
        try {
            dropCache(path);
            const long long before = diskReadBytes();
            if (auto image = Exiv2Setup::open(path)) {
                Exiv2Setup::readMetadata(*image, path);
                preads = diskReadBytes() - before;
            }
        } catch (...) {
        }
        std::printf("%-40s %12lld %14lld %14lld\n", qPrintable(QFileInfo(path).fileName()), QFileInfo(path).size(), mapped, preads);
    }
    return 0;
}
