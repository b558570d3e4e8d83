/*
 * Builds the items of a folder's files and derives their keys. Each setter of a mark stores the
 * value, bumps the shared generation counter and then emits, even when the value is unchanged.
 */
#include "library/ImageItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

std::atomic<quint64> ImageItem::s_metadataGeneration { 0 };

namespace {

// Dot segments removed, links not resolved, as a standardised file URL path.
QString standardised(const QString& path)
{
    return QDir::cleanPath(path);
}

QString nfc(const QString& s)
{
    return s.normalized(QString::NormalizationForm_C);
}

} // namespace

ImageItem::ImageItem(const QString& url_, const QString& folderRoot)
    : id(QUuid::createUuid())
    , url(url_)
    , filename(QFileInfo(url_).fileName())
    , cacheKey(relativePath(url_, folderRoot))
{
    m_exifInfo.filename = filename;
    // A QObject can only be pushed to another thread from the one it lives in, so this happens in
    // the constructor.
    if (auto* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

std::shared_ptr<ImageItem> ImageItem::create(const QString& url, const QString& folderRoot)
{
    // The last reference may be dropped on a worker; deleteLater() then leaves the deletion to the
    // event loop of the item's thread.
    return std::shared_ptr<ImageItem>(new ImageItem(url, folderRoot), [](ImageItem* item) {
        if (QThread::currentThread() == item->thread())
            delete item;
        else
            item->deleteLater();
    });
}

QString ImageItem::relativePath(const QString& fileURL, const QString& folderURL)
{
    const QString file = standardised(fileURL);
    QString folder = standardised(folderURL);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString folderNfc = nfc(folder);

    // The prefix ends at a "/" of the file path; compare in canonical form so that the key
    // keeps the spelling found on disk.
    if (file.startsWith(folder))
        return file.mid(folder.size());
    // Tries each prefix that ends in a slash. A folder spelled with a precomposed "é" thus matches
    // a file path with a decomposed one, and "/p/é/sub/a.raw" below "/p/é" gives "sub/a.raw".
    for (qsizetype i = file.indexOf(QLatin1Char('/')); i >= 0; i = file.indexOf(QLatin1Char('/'), i + 1)) {
        if (nfc(file.left(i + 1)) == folderNfc)
            return file.mid(i + 1);
    }
    return QFileInfo(file).fileName();
}

void ImageItem::setIsTagged(bool value)
{
    m_isTagged = value;
    // Bumped before the signal, so a slot that checks a derived cache already finds it outdated.
    bumpMetadataGeneration();
    emit isTaggedChanged();
}

void ImageItem::setIsRejected(bool value)
{
    m_isRejected = value;
    bumpMetadataGeneration();
    emit isRejectedChanged();
}

void ImageItem::setStarRating(qint64 value)
{
    m_starRating = value;
    bumpMetadataGeneration();
    emit starRatingChanged();
}

void ImageItem::setColourLabel(const OptionalString& value)
{
    m_colourLabel = value;
    bumpMetadataGeneration();
    emit colourLabelChanged();
}

void ImageItem::setRotation(qint64 value)
{
    m_rotation = value;
    bumpMetadataGeneration();
    emit rotationChanged();
}
