/*
 * Hashes a whole in-memory buffer in one call; the hex form spells out the 32 raw bytes.
 */
#include "platform/Hashing.h"

#include <QCryptographicHash>

namespace Hashing {

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(sha256(data).toHex());
}

} // namespace Hashing
