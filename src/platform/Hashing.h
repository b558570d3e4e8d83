#pragma once
// SHA-256 digests for cache keys and file names.
#include <QByteArray>
#include <QString>

namespace Hashing {
QByteArray sha256(const QByteArray& data);
// 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray& data);
} // namespace Hashing
