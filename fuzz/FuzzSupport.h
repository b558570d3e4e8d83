#pragma once
// Shared pieces of the fuzz targets: the input as bytes, and small choices taken from it.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Takes the first byte as a set of choices; the rest is the text or file under test.
struct Split {
    uint8_t choice = 0;
    QByteArray rest;
};

inline Split split(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    return { data[0], bytes(data + 1, size - 1) };
}

} // namespace fuzz

// Reaches the private operations of XMPManager (as the tests do).
#include "files/XMPManager.h"
#include "platform/TiffDirectories.h"
struct XMPManagerTesting {
    // The packet a DNG made of `file` holds in IFD0's XMP tag, with where it lies in the file.
    struct Located {
        qint64 start = 0;
        QByteArray text;
    };
    static std::optional<Located> embeddedPacket(const QByteArray& file)
    {
        TiffDirectories::MemorySource source(file.constData(), size_t(file.size()));
        const auto value = XMPManager::packetValue(source);
        if (value.state != XMPManager::PacketValue::Found)
            return std::nullopt;
        const auto packet = XMPManager::locatePacket(value.bytes, value.offset);
        if (!packet)
            return std::nullopt;
        return Located { packet->start, packet->text };
    }
    static std::optional<QByteArray> repairMisplacedMarks(const QByteArray& t) { return XMPManager::repairMisplacedMarks(t); }
    static QByteArray editHead(const QByteArray& head, bool tagged, bool rejected, const std::optional<QString>& label,
                               std::optional<int> rating, std::optional<int> degrees, bool addIfMissing)
    {
        return XMPManager::editHead(head, tagged, rejected, label, rating, degrees, addIfMissing);
    }
    static QByteArray setDateField(const QByteArray& t, const QByteArray& name, const QByteArray& value)
    {
        return XMPManager::setDateField(t, name, value, { "exif", "http://ns.adobe.com/exif/1.0/" });
    }
    static bool holdsMarks(const QByteArray& t, bool tagged, bool rejected, const std::optional<QString>& label,
                           std::optional<int> rating, std::optional<int> degrees)
    {
        return XMPManager::holdsMarks(t, tagged, rejected, label, rating, degrees);
    }
    static std::optional<QByteArray> locatePacket(const QByteArray& bytes)
    {
        const auto packet = XMPManager::locatePacket(bytes);
        if (!packet)
            return std::nullopt;
        return packet->text;
    }
    static std::optional<QByteArray> rebuild(const QByteArray& packet, bool tagged, bool rejected, std::optional<int> rating,
                                             const std::optional<QString>& label, std::optional<int> code)
    {
        return XMPManager::rebuild(packet, tagged, rejected, rating, label, code);
    }
    static std::optional<QByteArray> pad(const QByteArray& t, qsizetype n) { return XMPManager::pad(t, n); }
    static QByteArray trimmingTrailingWhitespace(const QByteArray& t) { return XMPManager::trimmingTrailingWhitespace(t); }
};
