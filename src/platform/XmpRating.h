#pragma once
// The rating an XMP packet holds (xmp:Rating among the packet's top-level properties), read with
// Qt's XML reader: no shared state, so any number of threads read packets at once without the
// XMP toolkit or its lock.
#include <QByteArray>

#include <optional>

namespace XmpRating {

struct Answer {
    bool parsed = false;           // false: the packet is not well-formed XML, or it names the rating twice
    std::optional<qint64> rating;  // the top-level xmp:Rating as a whole number, when it is one
};

// `packet` may carry the <?xpacket?> wrapper and padding (blanks, newlines, NULs) after it.
Answer read(const QByteArray& packet);

} // namespace XmpRating
