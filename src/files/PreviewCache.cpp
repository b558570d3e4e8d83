/*
 * Keeps encoded copies of source images on disk, in one cache directory per scope with a subfolder
 * for each use. A file's name is built from the item key's hash, the source's size and
 * modification time, and the rotation, so a changed source leads to another name and the old copy
 * is no longer found. Stores encode the image and rename a temporary file into place; loads
 * rebuild the same name and refuse files above a size bound. The "hq" subfolder also holds a
 * completion marker and a list of failed images. The shared state is all on disk, and a store that
 * fails reports no error.
 */
#include "files/PreviewCache.h"

#include "files/CacheStore.h"
#include "files/FileStamp.h"
#include "platform/AtomicFile.h"
#include "platform/FileTree.h"
#include "platform/Hashing.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cstdio>
#include <sys/stat.h>

namespace PreviewCache {

namespace {

const QString kPreviewTag = QStringLiteral("@1300.jpg");

// Picks the encoder in writeFile() and the extension of the temporary file in writeBytes(). The
// final name comes from the caller and has to fit the kind.
enum class Kind { Jpeg, Heic };

// Only joins text and creates nothing. An absent name is passed on as nullopt, so callers can hand
// over the result of filename() unchecked.
std::optional<QString> pathIn(const Scope& scope, const QString& subfolder, const std::optional<QString>& name)
{
    const auto dir = directory(scope);
    if (!dir || !name)
        return std::nullopt;
    return *dir + QLatin1Char('/') + subfolder + QLatin1Char('/') + *name;
}

// Writes "tmp-<UUID>.<ext>" beside the final path, then renames it into place (rename replaces
// the old file in one step, so a reader finds the old or the new file, never none).
bool writeBytes(const QString& finalPath, const QByteArray& bytes, Kind kind)
{
    // Empty bytes never replace a file that is already stored.
    if (bytes.isEmpty())
        return false;
    const QFileInfo info(finalPath);
    // The result needs no check: without the folder the open below fails and the function answers
    // false.
    QDir().mkpath(info.absolutePath());
    // The temporary file shares the final file's folder because rename cannot cross file systems.
    // Its fresh UUID keeps two writers of the same path from sharing one temporary file; the last
    // rename wins.
    const QString temp = info.absolutePath() + QStringLiteral("/tmp-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + (kind == Kind::Jpeg ? QStringLiteral(".jpg") : QStringLiteral(".heic"));
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (!written) {
        QFile::remove(temp);
        return false;
    }
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

bool writeFile(const QString& finalPath, const QImage& image, Kind kind, double quality)
{
    if (image.isNull())
        return false;
    return writeBytes(finalPath, kind == Kind::Jpeg ? ImageEncoder::jpeg(image, quality) : ImageEncoder::heic(image, quality),
                      kind);
}

std::optional<QByteArray> readAll(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    QByteArray bytes;
    // Any status but Ok becomes nullopt, so callers treat a file that cannot be read like one that
    // was never stored.
    if (FileTree::readBoundedFile(*path, bytes, kMaxStoredFileBytes) != FileTree::ReadStatus::Ok)
        return std::nullopt;
    return bytes;
}

std::optional<QString> sizedPath(const Scope& scope, const QString& subfolder, const QString& itemKey,
                                 const QString& sourcePath, int rotation, int size)
{
    const auto base = baseName(itemKey, sourcePath, rotation);
    if (!base)
        return std::nullopt;
    return pathIn(scope, subfolder, *base + QLatin1Char('@') + QString::number(size) + QStringLiteral(".jpg"));
}

// The answer is what lies on the disk, not the encoder's output. When the write fails, a file
// stored earlier under the same name is returned, or nullopt if there is none.
std::optional<QByteArray> storeAndReadBack(const std::optional<QString>& path, const QImage& image)
{
    if (!path)
        return std::nullopt;
    writeFile(*path, image, Kind::Jpeg, 0.8);
    return readAll(path);
}

void removeTree(const std::optional<QString>& dir)
{
    if (!dir)
        return;
    const QFileInfo info(*dir);
    // Tested before isDir(), which follows links and would answer true for a link to a folder.
    if (info.isSymLink()) {
        QFile::remove(*dir); // the link only, never what it points to
        return;
    }
    if (info.isDir())
        QDir(*dir).removeRecursively();
}

} // namespace

std::optional<QString> directory(const Scope& scope)
{
    return CacheStore::folderCacheDirectory(scope.folderKey, false);
}

// Reads the source's stamp at each call, so the name describes the file as it is now; without a
// stamp there is no name. The first ten bytes of the key's hash become 20 hex digits, and neither
// they nor the numbers after them contain the preview tag.
std::optional<QString> filename(const QString& itemKey, const QString& sourcePath, int rotation)
{
    const auto stamp = FileStamp::of(sourcePath);
    if (!stamp)
        return std::nullopt;
    const QString hash = QString::fromLatin1(Hashing::sha256(itemKey.toUtf8()).left(10).toHex());
    // Rounds down for times before 1970 too, where integer division would round towards zero:
    // -1500 ms gives (-1500 - 999) / 1000 = -2, not -1.
    const qint64 seconds = stamp->modified.toMSecsSinceEpoch() >= 0 ? stamp->modified.toMSecsSinceEpoch() / 1000
                                                                    : (stamp->modified.toMSecsSinceEpoch() - 999) / 1000;
    return hash + QLatin1Char('-') + QString::number(stamp->size) + QLatin1Char('-') + QString::number(seconds)
        + QStringLiteral("-r") + QString::number(rotation) + kPreviewTag;
}

std::optional<QString> baseName(const QString& itemKey, const QString& sourcePath, int rotation)
{
    auto name = filename(itemKey, sourcePath, rotation);
    if (name)
        name->replace(kPreviewTag, QString());
    return name;
}

std::optional<QString> previewPath(const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation)
{
    return pathIn(scope, QStringLiteral("previews"), filename(itemKey, sourcePath, rotation));
}

std::optional<QString> fitPath(const Scope& scope, const QString& itemKey, const QString& sourcePath, int maxPixelSize,
                               int rotation)
{
    return sizedPath(scope, QStringLiteral("fit"), itemKey, sourcePath, rotation, maxPixelSize);
}

std::optional<QString> hqPath(const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation)
{
    const auto base = baseName(itemKey, sourcePath, rotation);
    if (!base)
        return std::nullopt;
    return pathIn(scope, QStringLiteral("hq"), *base + QStringLiteral("-v2.heic"));
}

// The size is checked before the decoder sees the file; one of exactly kMaxStoredFileBytes is
// still opened. Null also when the file is missing.
std::unique_ptr<ImageDecode::Source> openStored(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || qint64(st.st_size) > kMaxStoredFileBytes)
        return nullptr;
    return ImageDecode::open(path);
}

void store(const QImage& image, const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation)
{
    if (const auto path = previewPath(scope, itemKey, sourcePath, rotation))
        writeFile(*path, image, Kind::Jpeg, kPreviewQuality);
}

// Stores the bytes as they are, without encoding again, at the same path as store(), so either
// call replaces the other's file.
void storeJpeg(const QByteArray& jpeg, const Scope& scope, const QString& itemKey, const QString& sourcePath,
               int rotation)
{
    if (const auto path = previewPath(scope, itemKey, sourcePath, rotation))
        writeBytes(*path, jpeg, Kind::Jpeg);
}

void storeFit(const QImage& image, const Scope& scope, const QString& itemKey, const QString& sourcePath,
              int maxPixelSize, int rotation, double quality)
{
    if (const auto path = fitPath(scope, itemKey, sourcePath, maxPixelSize, rotation))
        writeFile(*path, image, Kind::Jpeg, quality);
}

void storeHQ(const QImage& image, const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation,
             double quality)
{
    const auto path = hqPath(scope, itemKey, sourcePath, rotation);
    if (!path)
        return;
    writeFile(*path, image, Kind::Heic, quality);
    // loadHQ() and containsHQ() look only for the "-v2" name, so a file of the same stamp and
    // rotation without that suffix would just take up space.
    if (const auto base = baseName(itemKey, sourcePath, rotation))
        if (const auto older = pathIn(scope, QStringLiteral("hq"), *base + QStringLiteral(".heic")))
            QFile::remove(*older);
}

QImage loadHQ(const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation)
{
    const auto path = hqPath(scope, itemKey, sourcePath, rotation);
    if (!path)
        return {};
    auto source = openStored(*path);
    if (!source)
        return {};
    return source->thumbnail({ 6500, ImageDecode::ThumbnailMode::FromImageAlways, false });
}

// Tests existence only; loadHQ() may still return a null image for a file that is too large or
// does not decode.
bool containsHQ(const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation)
{
    const auto path = hqPath(scope, itemKey, sourcePath, rotation);
    return path && QFileInfo::exists(*path);
}

std::optional<QByteArray> storeRemote(const QImage& image, const Scope& scope, const QString& itemKey,
                                      const QString& sourcePath, int rotation)
{
    // The size is part of the file name: loadRemote() must pass the same 2048 or it looks for
    // another file. The same holds for 960 in the grid pair below.
    return storeAndReadBack(sizedPath(scope, QStringLiteral("remote"), itemKey, sourcePath, rotation, 2048), image);
}

std::optional<QByteArray> loadRemote(const Scope& scope, const QString& itemKey, const QString& sourcePath, int rotation)
{
    return readAll(sizedPath(scope, QStringLiteral("remote"), itemKey, sourcePath, rotation, 2048));
}

std::optional<QByteArray> storeGridThumb(const QImage& image, const Scope& scope, const QString& itemKey,
                                         const QString& sourcePath, int rotation)
{
    return storeAndReadBack(sizedPath(scope, QStringLiteral("grid"), itemKey, sourcePath, rotation, 960), image);
}

std::optional<QByteArray> loadGridThumb(const Scope& scope, const QString& itemKey, const QString& sourcePath,
                                        int rotation)
{
    return readAll(sizedPath(scope, QStringLiteral("grid"), itemKey, sourcePath, rotation, 960));
}

namespace {
// The marker lies among the images it vouches for, so clearHQCache() removes it together with
// them; the failure list goes the same way.
std::optional<QString> hqCompleteMarkerPath(const Scope& scope)
{
    return pathIn(scope, QStringLiteral("hq"), QStringLiteral(".complete"));
}

std::optional<QString> hqFailuresPath(const Scope& scope)
{
    return pathIn(scope, QStringLiteral("hq"), QStringLiteral(".failed"));
}
} // namespace

bool isHQComplete(const Scope& scope)
{
    const auto path = hqCompleteMarkerPath(scope);
    return path && QFileInfo::exists(*path);
}

void markHQComplete(const Scope& scope)
{
    const auto path = hqCompleteMarkerPath(scope);
    if (!path)
        return;
    // The folder may not exist yet when no image was stored in it.
    QDir().mkpath(QFileInfo(*path).absolutePath());
    QFile file(*path);
    // Opening already creates the file. It stays empty because isHQComplete() asks only whether it
    // exists.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}

// The names have the form baseName() gives, one per line. A missing or unreadable list counts as
// no failures, and blank lines, such as the one after the final newline, are skipped.
QSet<QString> hqFailures(const Scope& scope)
{
    QSet<QString> names;
    const auto path = hqFailuresPath(scope);
    if (!path)
        return names;
    QByteArray bytes;
    if (FileTree::readBoundedFile(*path, bytes, kMaxFailureListBytes) != FileTree::ReadStatus::Ok)
        return names;
    for (const QByteArray& line : bytes.split('\n')) {
        const QString name = QString::fromUtf8(line.trimmed());
        if (!name.isEmpty())
            names.insert(name);
    }
    return names;
}

// Merges one run's results into the stored list. With "a-1-5-r0" and "b-2-6-r0" stored, nothing
// failed and "a-1-7-r0" rendered, the hash "a" counts as tried, so only "b-2-6-r0" stays. The list
// is read, changed and written back without a lock here, so updates of one scope must not overlap.
void updateHQFailures(const Scope& scope, const QSet<QString>& failed, const QSet<QString>& rendered)
{
    const auto path = hqFailuresPath(scope);
    if (!path)
        return;
    // An image tried again drops every older name of it (another stamp or rotation): the part
    // before the first "-" is the hash of its key.
    const auto keyHash = [](const QString& name) { return name.section(QLatin1Char('-'), 0, 0); };
    QSet<QString> tried;
    for (const QSet<QString>* names : { &failed, &rendered })
        for (const QString& name : *names)
            tried.insert(keyHash(name));
    const QSet<QString> before = hqFailures(scope);
    QSet<QString> after = failed;
    for (const QString& name : before)
        if (!tried.contains(keyHash(name)))
            after.insert(name);
    // Equal sets alone are not enough to stop: a list file without names reads as an empty set,
    // and it must still be removed below.
    if (after == before && QFileInfo::exists(*path) == !after.isEmpty())
        return;
    if (after.isEmpty()) {
        QFile::remove(*path);
        return;
    }
    // A QSet has no fixed order; sorting gives the same set the same bytes each time.
    QStringList sorted(after.begin(), after.end());
    sorted.sort();
    AtomicFile::write(*path, (sorted.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), nullptr, true);
}

bool isHQFailure(const QSet<QString>& failures, const QString& itemKey, const QString& sourcePath, int rotation)
{
    // Spares reading the source's stamp and hashing its key when nothing has failed. Otherwise the
    // current stamp decides: a source changed since its failure has another name and no longer
    // matches.
    if (failures.isEmpty())
        return false;
    const auto name = baseName(itemKey, sourcePath, rotation);
    return name && failures.contains(*name);
}

// Takes the completion marker and the failure list along with the images, so afterwards
// isHQComplete() answers false and earlier failures no longer count.
void clearHQCache(const Scope& scope)
{
    if (const auto dir = directory(scope))
        removeTree(*dir + QStringLiteral("/hq"));
}

// Clears the two subfolders served by the store and load pairs for remote and grid copies;
// "previews", "fit" and "hq" stay.
void clearRemoteCache(const Scope& scope)
{
    if (const auto dir = directory(scope)) {
        removeTree(*dir + QStringLiteral("/remote"));
        removeTree(*dir + QStringLiteral("/grid"));
    }
}

} // namespace PreviewCache
