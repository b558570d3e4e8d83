#pragma once
// The rating an XMP packet holds (xmp:Rating among the packet's top-level properties), read with
// Qt's XML reader: no shared state, so any number of threads read packets at once without the
// XMP toolkit or its lock.
#include <QByteArray>
#include <QStringView>

#include <optional>

namespace XmpRating {

struct Answer {
    bool parsed = false;           // false: the packet is not read here (see toolkitMayRead)
    // With parsed false: true when the packet is not well-formed XML 1.0 to Qt's reader, which
    // the XMP toolkit may still read; false when the toolkit refuses it as well (it declares a
    // DTD, or names the rating twice).
    bool toolkitMayRead = false;
    std::optional<qint64> rating;  // the top-level xmp:Rating as a whole number, when it is one
};

// `packet` may carry the <?xpacket?> wrapper and padding (blanks, newlines, NULs) after it.
// The rating's value is read in each of the forms the toolkit reads: an attribute, an element's
// text, rdf:resource, a qualified value (rdf:value, rdf:parseType="Resource"), and an array of
// one item (rdf:Bag, rdf:Seq, rdf:Alt).
Answer read(const QByteArray& packet);

// Whether the XMP toolkit parses the packet about as fast as a camera's: its time grows with the
// square of a description's properties (a quarter of a second for 64 KiB of them, minutes for
// 1.4 MB), all under its process-wide lock. True for at most 4 KiB, blanks and trailing NULs not
// counted.
bool toolkitReadsQuickly(const QByteArray& packet);

// The whole number a stored rating stands for: digits after an optional sign ("+2" is 2, as
// exiftool and Exiv2 read it), optionally followed by a point and zeros (XMP's Real type allows
// "5.0"), blanks around them allowed. Anything else (a negative value such as "-1", which marks
// a reject, a fraction, a word) is no rating.
std::optional<qint64> wholeNumber(QStringView text);

} // namespace XmpRating
