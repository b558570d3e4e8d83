#pragma once
// Preview files of an opened folder, stored in its cache folder.
#include <QString>

namespace PreviewCache {

// The preview scope of an opened folder: its folder key.
struct Scope {
    QString folderKey;
    bool operator==(const Scope& other) const { return folderKey == other.folderKey; }
    bool operator!=(const Scope& other) const { return !(*this == other); }
};

} // namespace PreviewCache
