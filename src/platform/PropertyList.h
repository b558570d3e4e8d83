#pragma once
// Property lists (binary and XML) read into and written from QVariant values. Both formats are
// read here; binary is written by BinaryPlistWriter (the bytes libplist writes), XML by libplist.
// Types: bool, qlonglong (integers; unsigned values above the signed range wrap), double,
// QString, QDateTime (UTC, millisecond precision), QByteArray, QVariantList, QVariantMap.
// Dates are stored as the property-list format stores them: seconds since 1 January 2001.
#include <QByteArray>
#include <QDateTime>
#include <QVariant>
#include <optional>

namespace PropertyList {

enum class Format { Binary, Xml };

// Decodes a binary or XML property list; nullopt when the data is not one or holds a value of
// a kind this layer does not carry (UID).
std::optional<QVariant> read(const QByteArray& data);

// Encodes a value; nullopt when the value (or anything inside it) has a type that cannot be
// stored, or a date outside the range the format's 32-bit seconds hold. XML holds dates to the
// second and, through libplist, none before 2001.
std::optional<QByteArray> write(const QVariant& value, Format format = Format::Binary);

// Whether a date can be written (valid, and within about 1933 to 2069).
bool isRepresentableDate(const QDateTime& date);

} // namespace PropertyList
