#pragma once
// A binary property-list encoder in linear time, writing the very bytes libplist's plist_to_bin
// writes for the same tree, so files stored by either are the same file:
// - objects are numbered depth-first, a container before its members, a dictionary's key before
//   its value;
// - equal scalars (text, integers, reals, booleans, dates) are stored once; a dictionary key and
//   a text value are different kinds and never share; data and containers are never shared
//   (libplist shares two equal data values only when their nodes' addresses happen to hash to
//   one bucket, so its own bytes for those vary from run to run);
// - text stops at its first NUL; it is stored as ASCII when every byte is, else as UTF-16;
// - reals that a float holds exactly take 4 bytes, others 8; integers take 1, 2, 4 or 8 bytes;
// - references and offsets take 1, 2, 3, 4 or 8 bytes, the fewest that hold the object count
//   and the offset table's position.
// Value types as PropertyList::write takes them.
#include <QByteArray>
#include <QVariant>
#include <optional>

namespace BinaryPlistWriter {

// Seconds since 1 January 2001 as the format stores a date that libplist was given as whole
// seconds and microseconds of the same sign.
double dateSeconds(qint64 msSinceReference);

// The encoded list, or nullopt when a value (or anything inside it) cannot be stored, a date is
// out of range, or nesting is deeper than maxDepth.
std::optional<QByteArray> write(const QVariant& root, int maxDepth);

} // namespace BinaryPlistWriter
