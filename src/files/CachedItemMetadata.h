#pragma once
// One image's record in the metadata cache: capture facts read from the file, a copy of its
// marks, and the stamp of the file the facts were read from.
#include "files/FileStamp.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <optional>

struct CachedItemMetadata {
    std::optional<QDateTime> captureDate;
    bool isTagged = false;
    bool isPreview = false; // always written false; kept so that existing files stay readable
    qint64 starRating = 0;
    std::optional<QString> colourLabel;
    std::optional<qint64> pixelWidth;
    std::optional<qint64> pixelHeight;
    std::optional<bool> isRejected;
    std::optional<bool> anyEyesClosed;
    std::optional<QString> cameraModel;
    std::optional<qint64> rotation;
    std::optional<QDateTime> sourceModified;
    std::optional<qint64> sourceSize;

    bool operator==(const CachedItemMetadata& other) const = default;

    // The stamp test against the file's current stamp (size equal, dates within 0.001 s).
    bool matchesStamp(const std::optional<FileStamp>& fileStamp) const
    {
        return FileStamp::recordMatches(fileStamp, sourceModified, sourceSize);
    }
    void setSourceStamp(const FileStamp& stamp)
    {
        sourceModified = stamp.modified;
        sourceSize = stamp.size;
    }

    // The property-list dictionary of the record: absent fields are left out; a date the format
    // cannot hold is left out too.
    QVariantMap toPropertyList() const;
    // nullopt when a required key ("isTagged", "isPreview", "starRating") is missing or any known
    // key holds a value of the wrong type. Unknown keys are ignored.
    static std::optional<CachedItemMetadata> fromPropertyList(const QVariant& value);
};
