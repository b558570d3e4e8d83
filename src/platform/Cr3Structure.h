#pragma once
// The box structure of a CR3 file, checked before a library parses it. LibRaw's CR3 parser
// trusts every box length it reads: one damaged length can send it round the same bytes for
// ever, inside a call nothing can interrupt. The check walks the boxes that parser walks (the
// movie box, its tracks and sample tables, Canon's metadata box, the raw sample entries) and
// the metadata records and maker-note tags it reads through the metadata track, and refuses a
// file in which any box is shorter than its header or than the fields read from it, runs past
// its parent or the end of the file, has length 0 below the top level, nests too deep, or a
// record or tag that cannot advance, runs past its record or wraps LibRaw's 32-bit place in the
// records round (which loops it). Only box headers and a few fields are read. Stateless; safe
// from any thread.
//
// The same walk notes where a sound file keeps what its thumbnail needs: the full-size preview
// JPEG in the PRVW box of Canon's preview box (a top-level uuid box), and the CMT1 (IFD0) and
// CMT2 (EXIF IFD) boxes for its orientation and pixel size.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace Cr3Structure {

// Whether bytes 4 to 11 of a file are an ISO base media "ftyp" box of Canon's "crx " brand:
// what LibRaw takes for a CR3 whatever the file's name.
bool hasCr3Brand(const QByteArray& head);

enum class Verdict {
    NotCr3, // another kind of file (or too short to be one): the check does not apply
    Sound,
    Broken,
};

// A run of bytes in the file.
struct Range {
    qint64 offset = 0;
    qint64 length = 0;
};

// The preview JPEG of a PRVW box: its bytes and the size the box gives for it.
struct Preview {
    Range jpeg;
    int width = 0;
    int height = 0;
};

struct Result {
    Verdict verdict = Verdict::NotCr3;
    QString problem; // for Broken: what is wrong and where, for the log
    // For Sound only. The preview when Canon's preview box holds a PRVW box whose header, size
    // and JPEG length all lie within their parents (which says nothing of the JPEG itself);
    // nullopt otherwise, as when the box is missing, cut short or its lengths do not add up.
    std::optional<Preview> preview;
    // The contents of the first CMT1 and CMT2 boxes inside Canon's metadata box.
    std::optional<Range> ifd0;
    std::optional<Range> exifIfd;
    // The packet of the first XMP box (a top-level uuid box) wherever it lies.
    std::optional<Range> xmp;
};

// Reads `length` bytes at `offset` into `out`; false when they cannot all be read.
using Reader = std::function<bool(qint64 offset, char* out, qint64 length)>;

// The deepest nesting accepted (a camera file nests eight deep) and the most boxes or
// metadata records walked in one file (a camera file has about a hundred of each at most).
inline constexpr int maxDepth = 16;
inline constexpr int maxEntries = 65536;

Result check(const Reader& read, qint64 fileSize);
Result check(const QByteArray& file);
// Opens the path through the regular-file helper; NotCr3 when it cannot be read.
Result check(const QString& path);
// The check of a file open on `fd` (of fileSize bytes): its first 64 KiB are read at once, into
// *head when given (which then holds them, or fewer for a shorter file), the headers past them
// where they lie.
Result check(int fd, qint64 fileSize, QByteArray* head = nullptr);

// Whether Exiv2 may read the file without its XMP toolkit taking long over it: Exiv2 hands a
// CR3's XMP box, whatever its size, to the toolkit, under the toolkit's process-wide lock (a box of
// 100,000 attributes held it for minutes). False for a CR3 whose boxes do not fit together, and
// for one whose XMP packet the toolkit does not read quickly (XmpRating::toolkitReadsQuickly) or
// that cannot be read; true for any other file.
bool toolkitReadsXmpQuickly(const QString& path);

} // namespace Cr3Structure
