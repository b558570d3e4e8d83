// The CR3 facts read from the first bytes of a file, against the whole-file readers.
#include "platform/ImageSource.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray readFixture(const QString& relative)
{
    QFile f(vtest::fixture(relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The facts a load takes from a file, in one comparable line.
std::string facts(const std::optional<ImageSource::Properties>& p)
{
    if (!p)
        return "none";
    QStringList parts;
    parts << QStringLiteral("%1x%2").arg(p->pixelWidth).arg(p->pixelHeight)
          << QStringLiteral("orientation %1").arg(p->orientation.value_or(-1))
          << QStringLiteral("model %1").arg(p->tiff && p->tiff->model ? *p->tiff->model : QStringLiteral("-"));
    if (p->exif) {
        parts << QStringLiteral("date %1").arg(p->exif->dateTimeOriginal.value_or(QStringLiteral("-")))
              << QStringLiteral("exposure %1").arg(p->exif->exposureTime.value_or(-1))
              << QStringLiteral("f %1").arg(p->exif->fNumber.value_or(-1))
              << QStringLiteral("iso %1").arg(p->exif->isoSpeedRatings.empty() ? -1 : p->exif->isoSpeedRatings.front());
    } else {
        parts << QStringLiteral("no exif");
    }
    // A rating of 0 and no rating mean the same to a load, but the two reads must agree on which
    // the file holds.
    parts << (p->iptc && p->iptc->starRating ? QStringLiteral("rating %1").arg(*p->iptc->starRating) : QStringLiteral("no rating"));
    if (p->xmpUnreadable)
        parts << QStringLiteral("XMP unreadable");
    return parts.join(QStringLiteral(", ")).toStdString();
}

void put32(QByteArray& b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (24 - 8 * i));
}

// The offset of a box's header, found by its type; -1 when absent.
qsizetype boxOf(const QByteArray& file, const char* type)
{
    const qsizetype i = file.indexOf(type);
    return i < 4 ? -1 : i - 4;
}

} // namespace

// Every RAW kind of the fixtures: a CR3 is answered from its head with the facts the whole-file
// readers give; anything else is declined and read whole.
TEST(Cr3BoundedRead, EveryRawFixtureGivesTheWholeFileFacts)
{
    VT_REQUIRE_FIXTURES();
    const struct {
        const char* file;
        bool bounded;
        const char* expected; // the facts, where they are pinned down here
    } cases[] = {
        { "raw/Canon-R6-pruned.CR3", true, nullptr },
        // Exiv2 refuses this file whole; the whole-file read takes the size and the rating from
        // the same boxes as the bounded one. 6000x4000 is the image as the camera, exiftool and
        // LibRaw's own crop (raw_inset_crop) give it; LibRaw's 6024x4020 keeps a masked border.
        { "raw/CanonRaw.cr3", true,
          "6000x4000, orientation 1, model Canon EOS M50, date 2018:02:21 12:08:56, exposure 0.0125, f 3.5, iso 12800, rating 0" },
        { "raw/CanonRaw.cr2", false, nullptr },
        { "raw/DNG.dng", false, nullptr },
        { "raw/FujiFilm.raf", false, nullptr },
        { "raw/IMG_1361.dng", false, nullptr },
        { "raw/Issue_247-1.nef", false, nullptr },
        { "raw/Nikon.nef", false, nullptr },
        { "raw/Panasonic.rw2", false, nullptr },
        { "raw/colorchart.dng", false, nullptr },
        { "raw/fixture-sony-zv-e10.arw", false, nullptr },
        { "raw/fixture.orf", false, nullptr },
    };
    const QStringList present = QDir(vtest::fixture("raw")).entryList(QDir::Files);
    ASSERT_EQ(present.size(), qsizetype(std::size(cases))) << "a RAW fixture without a row here";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = vtest::fixture(c.file);
        const auto bounded = ImageSource::cr3BoundedProperties(readFixture(c.file));
        const auto whole = ImageSource::wholeFileProperties(path);
        const auto read = ImageSource::copyProperties(path);
        EXPECT_EQ(bounded.has_value(), c.bounded);
        ASSERT_TRUE(whole);
        if (c.bounded) {
            if (c.expected) {
                EXPECT_EQ(facts(bounded), std::string(c.expected));
            }
            EXPECT_EQ(facts(whole), facts(bounded));
            EXPECT_EQ(facts(read), facts(bounded));
        } else {
            EXPECT_EQ(facts(read), facts(whole));
        }
    }
}

// Damaged or partial heads are declined (the caller then reads the whole file); a change to the
// XMP packet is read from the head as the whole-file reader reads it.
TEST(Cr3BoundedRead, DeclinesWhatTheHeadCannotAnswer)
{
    VT_REQUIRE_FIXTURES();
    const QByteArray r6 = readFixture("raw/Canon-R6-pruned.CR3");
    ASSERT_FALSE(r6.isEmpty());
    const qsizetype moov = boxOf(r6, "moov");
    const qsizetype cmt1 = boxOf(r6, "CMT1");
    const qsizetype cmt2 = boxOf(r6, "CMT2");
    const qsizetype xmp = r6.indexOf("<x:xmpmeta");
    ASSERT_TRUE(moov > 0 && cmt1 > 0 && cmt2 > 0 && xmp > 0);
    const qsizetype moovEnd = moov + 36536;

    auto patched = [&](const std::function<void(QByteArray&)>& change) {
        QByteArray b = r6;
        change(b);
        return b;
    };
    const struct {
        const char* name;
        QByteArray head;
    } declined[] = {
        { "movie box cut by the head's end", r6.left(moovEnd - 100) },
        { "XMP box cut by the head's end", r6.left(xmp + 200) },
        { "CMT2 missing", patched([&](QByteArray& b) { b[cmt2 + 7] = 'x'; }) },
        { "CMT1 missing", patched([&](QByteArray& b) { b[cmt1 + 7] = 'x'; }) },
        { "CMT1 longer than Canon's box", patched([&](QByteArray& b) { put32(b, cmt1, 40'000); }) },
        { "CMT2 shorter than its header", patched([&](QByteArray& b) { put32(b, cmt2, 4); }) },
        { "movie box longer than the file", patched([&](QByteArray& b) { put32(b, moov, 0xFFFFFFF0U); }) },
        { "movie box of 64-bit size past the file",
          patched([&](QByteArray& b) { put32(b, moov, 1); /* the next 8 bytes ("uuid" box header) read as a huge size */ }) },
        { "CMT2 not a TIFF block", patched([&](QByteArray& b) { b.replace(cmt2 + 8, 4, "JUNK"); }) },
        { "XMP that does not parse", patched([&](QByteArray& b) { b.replace(xmp, 10, "<x:broken "); }) },
        { "not a CR3", patched([&](QByteArray& b) { b.replace(8, 4, "isom"); }) },
        { "nothing", QByteArray() },
    };
    for (const auto& c : declined)
        EXPECT_FALSE(ImageSource::cr3BoundedProperties(c.head)) << c.name;

    // A box that runs past the head before the XMP box: the rating lies beyond the head, and
    // the whole file gives it.
    const qsizetype rating = r6.indexOf("<xmp:Rating>0</xmp:Rating>");
    ASSERT_GT(rating, 0);
    QByteArray pushed = patched([&](QByteArray& b) { b[rating + 12] = '4'; });
    QByteArray filler(300'000, '\0');
    put32(filler, 0, quint32(filler.size()));
    filler.replace(4, 4, "free");
    pushed.insert(moovEnd, filler);
    EXPECT_FALSE(ImageSource::cr3BoundedProperties(pushed.left(262144))) << "a box cut by the head's end before the XMP box";
    EXPECT_FALSE(ImageSource::cr3BoundedProperties(pushed.left(moovEnd + 8))) << "the head ends after a box's header";

    // A file the head cannot answer is still read, whole.
    QTemporaryDir dir;
    const QString noCmt2 = dir.filePath("no-cmt2.CR3");
    vtest::writeFileMakingFolder(noCmt2, patched([&](QByteArray& b) { b[cmt2 + 7] = 'x'; }));
    const auto fallback = ImageSource::copyProperties(noCmt2);
    ASSERT_TRUE(fallback);
    ASSERT_TRUE(fallback->tiff && fallback->tiff->model);
    EXPECT_EQ(*fallback->tiff->model, QStringLiteral("Canon EOS R6"));

    const QString pushedPath = dir.filePath("pushed.CR3");
    vtest::writeFileMakingFolder(pushedPath, pushed);
    for (const auto& read : { ImageSource::copyProperties(pushedPath), ImageSource::wholeFileProperties(pushedPath) }) {
        ASSERT_TRUE(read && read->iptc);
        EXPECT_EQ(read->iptc->starRating, 4);
    }

    // A rating set in the XMP box: both readers see it.
    const QByteArray rated = patched([&](QByteArray& b) { b[rating + 12] = '4'; });
    const QString ratedPath = dir.filePath("rated.CR3");
    vtest::writeFileMakingFolder(ratedPath, rated);
    const auto bounded = ImageSource::cr3BoundedProperties(rated);
    ASSERT_TRUE(bounded && bounded->iptc);
    EXPECT_EQ(bounded->iptc->starRating, 4);
    EXPECT_EQ(facts(bounded), facts(ImageSource::wholeFileProperties(ratedPath)));
}
