/*
 * Checks how a picture's rotation is read from its file, working from raw bytes up to whole files.
 * The helpers nest small synthetic containers: a TIFF head goes inside a JPEG or a CR3 box, and
 * that JPEG can go inside a RAF, so one orientation code can be followed through each format. The
 * first tests call the byte-level functions directly; later ones write the bytes to a temporary
 * folder and compare the header's code with the resulting angle. The rest cover the lock shared by
 * reads that need the image source, then real photographs.
 */
#include "XmpTestHelpers.h"
#include "files/EmbeddedOrientation.h"
#include "files/RawCameraGate.h"

#include "TestSupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

using namespace xmptest;
namespace EO = EmbeddedOrientation;

namespace {

QByteArray be16(quint16 v)
{
    char c[2];
    qToBigEndian(v, c);
    return QByteArray(c, 2);
}

QByteArray be32(quint32 v)
{
    char c[4];
    qToBigEndian(v, c);
    return QByteArray(c, 4);
}

// A JPEG stream: SOI, optional filler segments, an Exif APP1 with the given TIFF, then SOS.
QByteArray jpegWithExif(const QByteArray& tiff, qsizetype fillerBytes = 0)
{
    QByteArray j("\xFF\xD8", 2);
    // A JPEG segment's length field has 16 bits and counts its own two bytes, so the filler is
    // split into pieces of at most 60000. A filler of 20000 gives one APP2 with length 20002;
    // 70000 would give pieces of 60000 and 10000.
    while (fillerBytes > 0) {
        const qsizetype n = std::min<qsizetype>(fillerBytes, 60000);
        j += QByteArray("\xFF\xE2", 2) + be16(quint16(n + 2)) + QByteArray(n, 'x');
        fillerBytes -= n;
    }
    // The six-byte Exif prefix precedes the TIFF, whose offsets count from its own first byte.
    // TIFF, prefix and length field must together fit in 65535 bytes, as the length is cast to 16
    // bits.
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    j += QByteArray("\xFF\xE1", 2) + be16(quint16(app1.size() + 2)) + app1;
    j += QByteArray("\xFF\xDA\x00\x02", 4) + QByteArray(32, '\0') + QByteArray("\xFF\xD9", 2);
    return j;
}

// The 28-byte signature is padded to 84, where the big-endian offset of the JPEG is stored. The
// header therefore ends at 88, and a smaller offset would no longer match where the JPEG lands.
QByteArray rafWithJpegAt(quint32 offset, const QByteArray& jpeg)
{
    QByteArray b = QByteArray("FUJIFILMCCD-RAW 0201FF383501") + QByteArray(84 - 28, '\0');
    b += be32(offset);
    if (b.size() < qsizetype(offset))
        b += QByteArray(offset - b.size(), '\0');
    b += jpeg;
    return b;
}

// The box's size field sits at the given offset, its type 4 bytes later and the TIFF 8 bytes
// later; the size counts those 8 bytes too. Offsets below 12 put the box directly after the ftyp
// bytes.
QByteArray cr3WithCmt1At(qsizetype offset, const QByteArray& tiff)
{
    QByteArray b = QByteArray("\0\0\0\x18" "ftypcrx ", 12) + QByteArray(offset > 12 ? offset - 12 : 0, '\0');
    b += be32(quint32(tiff.size() + 8)) + "CMT1" + tiff;
    return b;
}

} // namespace

TEST(Orientation, TiffWalkCodesAndDegrees)
{
    for (bool big : {true, false}) {
        for (int code = 1; code <= 8; ++code)
            EXPECT_EQ(EO::tiffOrientation(tiffHead(code, big), 0), code) << code << big;
        // A head built without a code reads as 1, upright, while the out-of-range codes 0 and 9
        // give no value at all.
        EXPECT_EQ(EO::tiffOrientation(tiffHead(std::nullopt, big), 0), 1);
        EXPECT_EQ(EO::tiffOrientation(tiffHead(0, big), 0), std::nullopt);
        EXPECT_EQ(EO::tiffOrientation(tiffHead(9, big), 0), std::nullopt);
    }
    EXPECT_EQ(EO::tiffOrientation("MI\0*\0\0\0\x08xxxxxxxx", 0), std::nullopt);
    // Only the pure rotations 3, 6 and 8 give an angle. The mirrored codes 2, 4, 5 and 7 give 0,
    // as do codes outside 1 to 8.
    const std::pair<int, int> degrees[] = {{1, 0}, {2, 0}, {3, 180}, {4, 0}, {5, 0}, {6, 90}, {7, 0}, {8, 270}, {0, 0}, {9, 0}};
    for (auto [code, deg] : degrees)
        EXPECT_EQ(EO::degreesOfCode(code), deg);
}

TEST(Orientation, ByteReadersStopAtTheEnd)
{
    const QByteArray b("\x01\x02\x03\x04", 4);
    EXPECT_EQ(EO::readUInt32(b, 0, true), 0x01020304u);
    EXPECT_EQ(EO::readUInt32(b, 0, false), 0x04030201u);
    // Four bytes from position 1 would need a fifth byte, so nothing is returned; two bytes from
    // position 2 below are the last pair that fits.
    EXPECT_EQ(EO::readUInt32(b, 1, true), std::nullopt);
    EXPECT_EQ(EO::readUInt16(b, 3, true), std::nullopt);
    EXPECT_EQ(EO::readUInt16(b, -1, true), std::nullopt);
    EXPECT_EQ(EO::readUInt16(b, 2, true), 0x0304);
    EXPECT_EQ(EO::find("\x03", b), 2);
    EXPECT_EQ(EO::find("zz", b), std::nullopt);
}

TEST(Orientation, HeaderWalksByExtension)
{
    QTemporaryDir dir;
    struct Case {
        QString name;
        QByteArray bytes;
        // Empty means no code was found, which differs from 1, although both give 0 degrees.
        std::optional<int> header;
        int degrees;
    };
    const Case cases[] = {
        {"a.arw", tiffHead(6) + QByteArray(64, 0), 6, 90},
        {"b.cr2", tiffHead(8, false) + QByteArray(64, 0), 8, 270},
        {"c.nef", tiffHead(3) + QByteArray(64, 0), 3, 180},
        {"d.dng", tiffHead(5) + QByteArray(64, 0), 5, 0},
        {"e.orf", tiffHead(7) + QByteArray(64, 0), 7, 0},
        {"f.rw2", tiffHead(std::nullopt) + QByteArray(64, 0), 1, 0},
        {"g.TIF", tiffHead(6) + QByteArray(64, 0), 6, 90},
        // IFD0 past the first 16 KiB: found with the larger read.
        {"h.nef", tiffHead(6, true, 20000) + QByteArray(64, 0), 6, 90},
        {"i.jpg", jpegWithExif(tiffHead(8)), 8, 270},
        {"j.JPEG", jpegWithExif(tiffHead(3)), 3, 180},
        // Exif pushed past 16 KiB by a large APP2: upright, no retry.
        {"k.jpg", jpegWithExif(tiffHead(6), 20000), 1, 0},
        {"l.jpg", QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xDA\0\x02", 24) + QByteArray(16, 0), 1, 0},
        {"m.raf", rafWithJpegAt(200, jpegWithExif(tiffHead(6))), 6, 90},
        // The RAF's JPEG lies beyond the first chunk: read through the open handle.
        {"n.raf", rafWithJpegAt(300000, jpegWithExif(tiffHead(8))), 8, 270},
        {"o.cr3", cr3WithCmt1At(100, tiffHead(6)), 6, 90},
        // CMT1 beyond 16 KiB: found in the 256 KiB read.
        {"p.cr3", cr3WithCmt1At(30000, tiffHead(3)), 3, 180},
        {"q.cr3", QByteArray(70000, '\0'), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeFile(path, c.bytes));
        EXPECT_EQ(EO::headerValue(path), c.header) << c.name.toStdString();
        EXPECT_EQ(EO::degrees(path), c.degrees) << c.name.toStdString();
    }
}

TEST(Orientation, TruncatedHeadsNeverCrash)
{
    QTemporaryDir dir;
    const std::pair<QString, QByteArray> files[] = {
        {"t.nef", tiffHead(6) + QByteArray(8, 0)},
        {"t.jpg", jpegWithExif(tiffHead(6))},
        {"t.raf", rafWithJpegAt(120, jpegWithExif(tiffHead(6)))},
        {"t.cr3", cr3WithCmt1At(40, tiffHead(6))},
    };
    for (const auto& [name, full] : files) {
        // Each prefix is tried, from the empty file to the whole one, so a cut falls inside every
        // field. The length goes before the name to keep the extension, which selects the walk.
        for (qsizetype n = 0; n <= full.size(); ++n) {
            const QByteArray bytes = full.left(n);
            const QString path = dir.filePath(QString::number(n) + name);
            ASSERT_TRUE(writeFile(path, bytes));
            const auto v = EO::headerValue(path);
            EXPECT_TRUE(!v || (*v >= 1 && *v <= 8)) << name.toStdString() << n;
            if (n == full.size()) {
                EXPECT_EQ(v, 6) << name.toStdString();
            }
            const int d = EO::degrees(path);
            // The only code in these files is 6, so a cut file may give 90 or fall back to 0, but
            // no other angle.
            EXPECT_TRUE(d == 0 || d == 90) << name.toStdString() << n;
            QFile::remove(path);
        }
    }
    EXPECT_EQ(EO::headerValue(dir.filePath("missing.nef")), std::nullopt);
    EXPECT_EQ(EO::degrees(dir.filePath("missing.nef")), 0);
}

TEST(Orientation, OtherFormatsUseTheImageSourceUnderTheGate)
{
    QTemporaryDir dir;
    const QString png = dir.filePath("a.png");
    ASSERT_TRUE(QImage(8, 4, QImage::Format_RGB32).save(png));
    EXPECT_EQ(EO::headerValue(png), std::nullopt);
    // The fallback waits for a gated read.
    std::atomic<bool> done{false};
    // Holding the gate's mutex here must keep the fallback in the other thread from finishing. It
    // has to be released before the join, or both threads would wait forever.
    QMutex& lock = RawCameraGate::lock();
    lock.lock();
    std::thread t([&] {
        EXPECT_EQ(EO::degrees(png), 0);
        done = true;
    });
    QThread::msleep(50);
    EXPECT_FALSE(done.load());
    lock.unlock();
    t.join();
    EXPECT_TRUE(done.load());
}

TEST(Orientation, GateRunsOneReadAtATime)
{
    // Counts the jobs running at once and the highest count seen. The short sleep in each job
    // widens the window in which two could overlap.
    std::atomic<int> inside{0}, most{0};
    QList<QFuture<int>> futures;
    // The index is captured by value because a job may run after the loop has moved on. The
    // counters are captured by reference, so every job must end before the test returns.
    for (int i = 0; i < 8; ++i)
        futures << RawCameraGate::shared().run([&, i] {
            const int now = ++inside;
            most = std::max(most.load(), now);
            QThread::msleep(2);
            --inside;
            return i;
        });
    // Blocking calls from a second thread compete with the queued jobs, showing that both entry
    // points exclude each other.
    std::thread sync([&] {
        for (int i = 0; i < 4; ++i)
            RawCameraGate::runSync([&] {
                const int now = ++inside;
                most = std::max(most.load(), now);
                QThread::msleep(2);
                --inside;
                return 0;
            });
    });
    // Waits for each queued job and checks that its future carries that job's own value.
    for (int i = 0; i < futures.size(); ++i)
        EXPECT_EQ(futures[i].result(), i);
    sync.join();
    EXPECT_EQ(most.load(), 1);
}

TEST(Orientation, RealFiles)
{
    VT_REQUIRE_FIXTURES();
    // The number in the name is the expected code, so the mirrored pictures are expected at 0
    // degrees.
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(EO::degrees(vtest::fixture(QString("jpeg/orientation/Landscape_%1.jpg").arg(n))), EO::degreesOfCode(n)) << n;
    EXPECT_EQ(EO::degrees(vtest::fixture("jpeg/orientation/Landscape_0.jpg")), 0);
    const std::pair<const char*, int> files[] = {
        {"jpeg/Pentax.jpg", 270}, {"jpeg/nikon-e2100.jpg", 270}, {"jpeg/exiv2-nikon-d70.jpg", 90},
        {"jpeg/Reagan.jpg", 0}, {"jpeg/Nokia_Lumia_800.jpg", 0},
        {"raw/IMG_1361.dng", 90}, {"raw/fixture-sony-zv-e10.arw", 90}, {"raw/CanonRaw.cr2", 0},
        {"raw/CanonRaw.cr3", 0}, {"raw/Canon-R6-pruned.CR3", 0}, {"raw/FujiFilm.raf", 0},
        {"raw/Nikon.nef", 0}, {"raw/Panasonic.rw2", 0}, {"raw/DNG.dng", 0}, {"raw/fixture.orf", 0},
        {"faces/portrait-orientation-6.jpg", 90}, {"faces/astronaut.png", 0},
    };
    for (auto [file, deg] : files)
        EXPECT_EQ(EO::degrees(vtest::fixture(file)), deg) << file;
}
