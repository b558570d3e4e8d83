#pragma once
// One image file of the opened folder. Owned by ImageStore through shared pointers; two
// items are the same item only when they are the same object. Not internally synchronised:
// once published in ImageStore::items every write happens on the main thread.
#include "files/ExifInfo.h"
#include "files/FileStamp.h"
#include "platform/Observable.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <atomic>
#include <memory>
#include <optional>


using OptionalString = std::optional<QString>;

class ImageItem : public QObject {
    Q_OBJECT
    // Decoded images: a null QImage means absent. Set only by the store's image caches.
    VT_PUBLISHED(QImage, thumbnail, setThumbnail)
    VT_PUBLISHED(bool, thumbnailUnavailable, setThumbnailUnavailable, false)
    VT_PUBLISHED(bool, unsupportedRawFormat, setUnsupportedRawFormat, false)
    VT_PUBLISHED(ExifInfo, exifInfo, setExifInfo)
    VT_PUBLISHED(QImage, highQualityImage, setHighQualityImage)

    // The five marks: every assignment notifies and bumps metadataGeneration.
    Q_PROPERTY(bool isTagged READ isTagged WRITE setIsTagged NOTIFY isTaggedChanged)
    Q_PROPERTY(bool isRejected READ isRejected WRITE setIsRejected NOTIFY isRejectedChanged)
    Q_PROPERTY(qint64 starRating READ starRating WRITE setStarRating NOTIFY starRatingChanged)
    Q_PROPERTY(OptionalString colourLabel READ colourLabel WRITE setColourLabel NOTIFY colourLabelChanged)
    Q_PROPERTY(qint64 rotation READ rotation WRITE setRotation NOTIFY rotationChanged)

public:
    // Creates an item for a file of the opened folder (the file may lie in a subfolder).
    // The object lives on the application's main thread whichever thread creates it, and is
    // deleted there.
    static std::shared_ptr<ImageItem> create(const QString& url, const QString& folderRoot);

    // The persistent key of a file within a folder: the path below the folder, or the bare
    // file name when the file is not below it. Paths are compared in canonical Unicode form.
    static QString relativePath(const QString& fileURL, const QString& folderURL);

    // Process-wide counter bumped by every assignment of an item's marks and of the store's
    // item list; derived caches compare it with the value they were computed at.
    static quint64 metadataGeneration() { return s_metadataGeneration.load(std::memory_order_relaxed); }
    static void bumpMetadataGeneration() { s_metadataGeneration.fetch_add(1, std::memory_order_relaxed); }

    const QUuid id;
    const QString url;
    const QString filename;
    const QString cacheKey;

    std::optional<FileStamp> sourceStamp;
    qint64 thumbnailRequestedPixels = 0;
    bool highResLoaded = false;
    QSizeF pixelSize { 0, 0 };
    std::optional<quint64> pHash;
    std::optional<bool> hasClosedEyes;
    bool sidecarSpecifiesRating = false;

    bool isTagged() const { return m_isTagged; }
    bool isRejected() const { return m_isRejected; }
    qint64 starRating() const { return m_starRating; }
    const OptionalString& colourLabel() const { return m_colourLabel; }
    qint64 rotation() const { return m_rotation; }

    void setIsTagged(bool value);
    void setIsRejected(bool value);
    void setStarRating(qint64 value);
    void setColourLabel(const OptionalString& value);
    void setRotation(qint64 value);

signals:
    void isTaggedChanged();
    void isRejectedChanged();
    void starRatingChanged();
    void colourLabelChanged();
    void rotationChanged();

private:
    ImageItem(const QString& url, const QString& folderRoot);

    static std::atomic<quint64> s_metadataGeneration;

    bool m_isTagged = false;
    bool m_isRejected = false;
    qint64 m_starRating = 0;
    OptionalString m_colourLabel;
    qint64 m_rotation = 0;
};

using ImageItemPtr = std::shared_ptr<ImageItem>;
using ImageItemList = QList<ImageItemPtr>;
