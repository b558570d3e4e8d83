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
#include <QByteArray>
#include <QString>
#include <functional>

namespace Cr3Structure {

// Whether bytes 4 to 11 of a file are an ISO base media "ftyp" box of Canon's "crx " brand:
// what LibRaw takes for a CR3 whatever the file's name.
bool hasCr3Brand(const QByteArray& head);

enum class Verdict {
    NotCr3, // another kind of file (or too short to be one): the check does not apply
    Sound,
    Broken,
};

struct Result {
    Verdict verdict = Verdict::NotCr3;
    QString problem; // for Broken: what is wrong and where, for the log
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

} // namespace Cr3Structure
