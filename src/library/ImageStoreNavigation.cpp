#include "library/ImageStore.h"

void ImageStore::selectedIndexDidChange(int /*oldIndex*/) {}

void ImageStore::onFilterChanged() {}
