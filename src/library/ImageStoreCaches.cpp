#include "library/ImageStore.h"

void ImageStore::dropAllCachedImages()
{
    for (const ImageItemPtr& item : m_items) {
        item->setThumbnail(QImage());
        item->thumbnailRequestedPixels = 0;
        item->setHighQualityImage(QImage());
        item->highResLoaded = false;
    }
}
