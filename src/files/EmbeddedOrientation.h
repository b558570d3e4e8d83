#pragma once
// The camera's orientation of an image file, read by walking the first bytes of the file
// (TIFF-based RAW and TIFF, JPEG, the JPEG inside RAF, the CMT1 box of CR3), with the
// platform image source as fallback under RawCameraGate::lock(). Stateless; any thread.
#include <QByteArray>
#include <QString>
#include <optional>

class QFile;

namespace EmbeddedOrientation {

// Clockwise degrees 0, 90, 180 or 270; mirrored orientations and unknown codes count as 0.
int degrees(const QString& path);
// Degrees of an EXIF orientation code: 3 -> 180, 6 -> 90, 8 -> 270, anything else -> 0.
int degreesOfCode(int code);

// The orientation code (1-8) from the file's head, or nullopt when the walk cannot answer.
std::optional<int> headerValue(const QString& path);
// The walk chosen by the path's extension over bytes read from offset 0 of `handle`.
std::optional<int> headerValue(const QString& path, const QByteArray& bytes, QFile& handle);
std::optional<int> tiffOrientation(const QByteArray& bytes, qsizetype at);
std::optional<int> jpegOrientation(const QByteArray& bytes, qsizetype at);
std::optional<qsizetype> find(const QByteArray& needle, const QByteArray& haystack);
std::optional<quint32> readUInt32(const QByteArray& bytes, qsizetype pos, bool bigEndian);
std::optional<quint16> readUInt16(const QByteArray& bytes, qsizetype pos, bool bigEndian);
// Orientation from the platform image source (default 1); the caller holds RawCameraGate::lock().
int exifValue(const QString& path);

} // namespace EmbeddedOrientation
