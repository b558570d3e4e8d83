#pragma once
// Preview files of an opened folder, stored in its cache folder: one file per image, kind,
// rotation and file version. A name carries a hash of the image's key, the source file's size
// and modification second and the rotation, so no cached file is ever opened to check it.
// Stateless and lock-free: every file is written under a temporary name and renamed into
// place, so readers on any thread never see half a file. No operation reports an error.
#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace ImageDecode {
class Source;
}

namespace PreviewCache {

// A stored file past this size is damaged (a preview takes a few megabytes at most): it is
// neither read nor decoded, and the image's own file serves instead. The failure list likewise.
constexpr qint64 kMaxStoredFileBytes = qint64(64) << 20;
constexpr qint64 kMaxFailureListBytes = qint64(16) << 20;

// The preview scope of an opened folder: its folder key.
struct Scope {
    QString folderKey;
    bool operator==(const Scope& other) const { return folderKey == other.folderKey; }
    bool operator!=(const Scope& other) const { return !(*this == other); }
};

// The folder's cache directory (not created); nullopt when there is none or the key is not a
// valid folder key.
std::optional<QString> directory(const Scope& scope);

// "<first 10 bytes of SHA-256(key) in hex>-<size>-<mtime second>-r<rotation>@1300.jpg";
// nullopt when the source cannot be stat'ed.
std::optional<QString> filename(const QString& itemKey, const QString& sourcePath, int rotation);
// The name without its "@1300.jpg" tag.
std::optional<QString> baseName(const QString& itemKey, const QString& sourcePath, int rotation);

// Paths of the kinds of file, for readers that open them through openStored.
std::optional<QString> previewPath(const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation);
std::optional<QString> fitPath(const Scope& scope, const QString& itemKey, const QString& sourcePath, int maxPixelSize,
                               int rotation);
std::optional<QString> hqPath(const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation);
// A stored file opened for decoding; null when absent, undecodable or past kMaxStoredFileBytes.
std::unique_ptr<ImageDecode::Source> openStored(const QString& path);

// "previews": JPEG at quality 0.7.
constexpr double kPreviewQuality = 0.7;
void store(const QImage& image, const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation);
// The same from a JPEG the caller encoded (at kPreviewQuality).
void storeJpeg(const QByteArray& jpeg, const Scope& scope, const QString& itemKey, const QString& sourcePath,
               int rotation);
// "fit": JPEG of a screen-fit rendering at the caller's quality.
void storeFit(const QImage& image, const Scope& scope, const QString& itemKey, const QString& sourcePath,
              int maxPixelSize, int rotation, double quality);
// "hq": HEIC at the caller's quality, "-v2" name; deletes the older-name file afterwards.
void storeHQ(const QImage& image, const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation,
             double quality);
// The stored HEIC, at most 6500 pixels on its long side; null when absent or unreadable.
QImage loadHQ(const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation);
bool containsHQ(const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation);

// "remote" (2048) and "grid" (960): JPEG at 0.8; the store answers the bytes of the stored file.
std::optional<QByteArray> storeRemote(const QImage& image, const Scope& scope, const QString& itemKey,
                                      const QString& sourcePath, int rotation);
std::optional<QByteArray> loadRemote(const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation);
std::optional<QByteArray> storeGridThumb(const QImage& image, const Scope& scope, const QString& itemKey,
                                         const QString& sourcePath, int rotation);
std::optional<QByteArray> loadGridThumb(const Scope& scope, const QString& itemKey, const QString& sourcePath,
                                        int rotation);

// The marker ".complete" in "hq" that a finished high-resolution pass leaves.
bool isHQComplete(const Scope& scope);
void markHQComplete(const Scope& scope);
// The images whose high-resolution render failed in a finished pass: ".failed" in "hq", one
// base name a line. A name carries the source's size and modification second, so a changed
// file is no longer listed.
QSet<QString> hqFailures(const Scope& scope);
// Adds the names that failed and drops every listed name of the images tried (failed or
// rendered), whatever its stamp; written atomically, the file removed when no name is left.
void updateHQFailures(const Scope& scope, const QSet<QString>& failed, const QSet<QString>& rendered);
bool isHQFailure(const QSet<QString>& failures, const QString& itemKey, const QString& sourcePath, int rotation);
// Deletes "hq" with everything in it; deletes "remote" and "grid".
void clearHQCache(const Scope& scope);
void clearRemoteCache(const Scope& scope);

} // namespace PreviewCache
