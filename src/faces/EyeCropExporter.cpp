/*
 * Runs two batch jobs over a folder tree of photos, both limited to photos whose sidecar carries a
 * red or green label. One job writes the eye crops as JPEG files into a Closed or Open subfolder
 * chosen by that label; the other has the analyzer judge the photos again and log the result. Both
 * list the images first and work through them in sorted order. Messages go to the two given
 * printers, and the outcome comes back as a status number.
 */
#include "faces/EyeCropExporter.h"

#include "files/XMPManager.h"
#include "platform/ImageDecode.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>

namespace EyeCropExporter {

void printToStdout(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // Flushed line by line, so progress shows at once even when the output is a pipe or a file.
    std::fflush(stdout);
}

void printToStderr(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// Built once, on first use. The lookup uses the lower-cased suffix, so an entry with capitals
// would never match.
const QSet<QString>& imageExtensions()
{
    static const QSet<QString> extensions = [] {
        QSet<QString> set = ImageDecode::rawExtensions();
        for (const char* ext : { "jpg", "jpeg", "tiff", "tif", "png" })
            set.insert(QString::fromLatin1(ext));
        return set;
    }();
    return extensions;
}

namespace {

void collect(const QDir& dir, QStringList& images)
{
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        // Applies to folders as well, so the whole content of a dot folder is left out.
        if (entry.fileName().startsWith(QLatin1Char('.')))
            continue;
        if (entry.isDir()) {
            // Linked folders are not entered: a link to a parent folder would make the recursion
            // endless. Linked image files are still taken.
            if (!entry.isSymLink())
                collect(QDir(entry.filePath()), images);
            continue;
        }
        if (imageExtensions().contains(entry.suffix().toLower()))
            images.append(entry.filePath());
    }
}

std::optional<QString> subfolderFor(const QString& imagePath)
{
    // The comparison is exact, capitals included. A photo with no label or another colour gives
    // nullopt, and both jobs pass over it.
    const std::optional<QString> label = XMPManager::readSidecar(imagePath, false).colourLabel;
    if (label == QLatin1String("Red"))
        return QStringLiteral("Closed");
    if (label == QLatin1String("Green"))
        return QStringLiteral("Open");
    return std::nullopt;
}

QString cleanFolder(const QString& folder)
{
    // Drops a trailing slash, among other things, so that "/out/" joined with "/Closed" does not
    // give a double slash.
    return QDir::cleanPath(folder);
}

// Writes one crop as JPEG at quality 92 under a temporary name, then renames it; the reason
// when it fails.
std::optional<QString> writeCrop(const QImage& crop, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(92);
    if (!writer.write(crop)) {
        // Nothing reaches the final path without commit(), so a failed write leaves a file already
        // there as it was.
        file.cancelWriting();
        return writer.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace

std::optional<QStringList> enumerateImages(const QString& folder)
{
    const QFileInfo info(folder);
    // Only this top folder is checked. Null means it cannot be read, whereas an empty list means
    // it holds no images; a subfolder that cannot be read simply adds nothing.
    if (!info.isDir() || !info.isReadable() || !QDir(folder).isReadable())
        return std::nullopt;
    QStringList images;
    collect(QDir(folder), images);
    // A fixed order makes repeated runs give the same names, since the first of two equal stems
    // keeps the plain one. Capitals sort before small letters: "B.jpg" comes before "a.jpg".
    std::sort(images.begin(), images.end());
    return images;
}

namespace {
// The images of the folder; none, with status 1 and the failure on `err`, when it cannot be read.
QStringList imagesOf(const QString& folder, const Print& err, int* status)
{
    const std::optional<QStringList> images = enumerateImages(folder);
    if (images)
        return *images;
    err(QStringLiteral("[EyeCropExporter] Cannot read the folder ") + folder);
    *status = 1;
    return {};
}
} // namespace

// Returns 0 on success, 1 when the source folder cannot be read and 2 when at least one crop could
// not be written. With status 1 the loop has nothing to do and the closing summary still prints,
// with zeros.
int run(EyeAnalyzer& analyzer, const QString& sourceFolder, const QString& outputFolder, const Print& out, const Print& err)
{
    const QString source = cleanFolder(sourceFolder);
    const QString output = cleanFolder(outputFolder);
    out(QStringLiteral("[EyeCropExporter] Scanning ") + source + QStringLiteral("…"));
    int status = 0;
    const QStringList found = imagesOf(source, err, &status);
    out(QStringLiteral("[EyeCropExporter] Found ") + QString::number(found.size())
        + QStringLiteral(" images. Checking colour labels (Red=closed, Green=open)…"));

    int labelled = 0;
    int closedCrops = 0;
    int openCrops = 0;
    // Stems already written to in each subfolder during this run.
    QHash<QString, QSet<QString>> usedStems;
    for (const QString& image : found) {
        const std::optional<QString> subfolder = subfolderFor(image);
        if (!subfolder)
            continue;
        // Counted before the eyes are looked for, so photos that yield no crop are included.
        ++labelled;
        const QString folder = output + QLatin1Char('/') + *subfolder;
        // The result is not checked here; if the folder is absent, writeCrop fails to open its
        // file and reports that.
        QDir().mkpath(folder);
        const QList<QImage> crops = analyzer.eyeCrops(image);
        if (!crops.isEmpty()) {
            QSet<QString>& used = usedStems[*subfolder];
            const QString stem = QFileInfo(image).completeBaseName();
            QString name = stem;
            // Photos from different folders, or of different types, can share a stem. With two red
            // photos a/IMG_1.jpg and b/IMG_1.jpg, the first crops are IMG_1_0.jpg and
            // IMG_1-2_0.jpg. Names from an earlier run are not known here, so those files are
            // replaced.
            for (int n = 2; used.contains(name); ++n)
                name = stem + QLatin1Char('-') + QString::number(n);
            // The suffixed name is recorded, so a later photo really called IMG_1-2 becomes
            // IMG_1-2-2.
            used.insert(name);
            int written = 0;
            for (qsizetype i = 0; i < crops.size(); ++i) {
                // Numbered by position in the crop list, so a failed write leaves a gap and the
                // later crops keep their numbers.
                const QString path = folder + QLatin1Char('/') + name + QLatin1Char('_') + QString::number(i) + QStringLiteral(".jpg");
                if (const std::optional<QString> failure = writeCrop(crops[i], path)) {
                    err(QStringLiteral("[EyeCropExporter] Could not write ") + path + QStringLiteral(": ") + *failure);
                    if (status == 0)
                        status = 2;
                    continue;
                }
                ++written;
            }
            (*subfolder == QLatin1String("Closed") ? closedCrops : openCrops) += written;
        }
        if (labelled % 10 == 0)
            out(QStringLiteral("[EyeCropExporter] ") + QString::number(labelled) + QStringLiteral(" labelled photos processed so far…"));
    }
    out(QStringLiteral("[EyeCropExporter] Done. ") + QString::number(labelled) + QStringLiteral(" labelled photos found.\nWrote ")
        + QString::number(closedCrops) + QStringLiteral(" eye crops to ") + output + QStringLiteral("/Closed\nWrote ")
        + QString::number(openCrops) + QStringLiteral(" eye crops to ") + output + QStringLiteral("/Open"));
    return status;
}

int rescanLabelledPhotos(EyeAnalyzer& analyzer, const QString& folder, const Print& out, const Print& err)
{
    const QString root = cleanFolder(folder);
    out(QStringLiteral("[EyeCropExporter] Scanning ") + root + QStringLiteral(" for labelled photos to re-analyze…"));
    int status = 0;
    int count = 0;
    for (const QString& image : imagesOf(root, err, &status)) {
        // Only the presence of a red or green label matters here; its colour is not compared with
        // the verdict.
        if (!subfolderFor(image))
            continue;
        // The returned summary is not used: the results of this job are the lines the analyzer
        // logs. The photo is counted even when no face was found in it.
        analyzer.analyzeGroupPhoto(image);
        ++count;
        if (count % 10 == 0)
            out(QStringLiteral("[EyeCropExporter] Re-analyzed ") + QString::number(count) + QStringLiteral(" labelled photos so far…"));
    }
    out(QStringLiteral("[EyeCropExporter] Done. Re-analyzed ") + QString::number(count) + QStringLiteral(" labelled photos."));
    return status;
}

} // namespace EyeCropExporter
