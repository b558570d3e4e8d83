// Single-folder merge: the photos of one or two cards side by side at the top of one folder.
#include "cardimport/CardImportFileManager.h"

#include "platform/FileOps.h"

#include <QRegularExpression>

namespace CardImportFileManager {

namespace {

QString fileNameOf(const QString& relativePath)
{
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? relativePath : relativePath.mid(slash + 1);
}

// Stem and extension as the name splits at its last ".".
std::pair<QString, QString> splitName(const QString& name)
{
    // Only the last dot counts: "a.tar.gz" gives "a.tar" and "gz", and ".hidden" gives an empty
    // stem with "hidden" as its extension.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return { name, {} };
    return { name.left(dot), name.mid(dot + 1) };
}

} // namespace

// Undoes the numbering that planSingleFolder's uniqueName adds: "IMG_7_1.JPG" gives "IMG_7.JPG".
// Only one suffix is removed. The name alone can't prove a rename, as "IMG_7.JPG" likewise gives
// "IMG.JPG", so callers must still compare contents.
std::optional<QString> nameBeforeRename(const QString& name)
{
    static const QRegularExpression suffix(QStringLiteral("_\\d+$"));
    const auto [stem, ext] = splitName(name);
    const QRegularExpressionMatch m = suffix.match(stem);
    // A stem that is nothing but the suffix, such as "_12", would leave an empty name and is not
    // treated as renamed.
    if (!m.hasMatch() || m.capturedStart() == 0)
        return std::nullopt;
    QString result = stem.left(m.capturedStart());
    if (!ext.isEmpty())
        result += QLatin1Char('.') + ext;
    return result;
}

// Each comparer has its own memo, kept alive by the lambda and its copies. An answer stays for the
// memo's lifetime, so a file changed after its first comparison is not read again.
std::shared_ptr<ContentComparer> memoisedContentComparer()
{
    struct Memo {
        QMutex mutex;
        QHash<QString, bool> answers;
    };
    auto memo = std::make_shared<Memo>();
    return std::make_shared<ContentComparer>([memo](const QString& a, const QString& b) {
        // Ordering the two paths makes (a, b) and (b, a) share one entry. The null character,
        // which can't occur in a path, keeps different pairs from joining into the same key.
        const QString key = a < b ? a + QChar(0) + b : b + QChar(0) + a;
        {
            // The lock is released before the files are read, so a long comparison does not block
            // other lookups. Two threads may then compare the same pair at once, and both store
            // their answer.
            QMutexLocker lock(&memo->mutex);
            const auto at = memo->answers.constFind(key);
            if (at != memo->answers.constEnd())
                return *at;
        }
        // A file that cannot be read is not taken for a copy of anything.
        const bool same = FileOps::compareContents(a, b) == FileOps::Comparison::Equal;
        QMutexLocker lock(&memo->mutex);
        memo->answers.insert(key, same);
        return same;
    });
}

// Gathers all that planSingleFolder needs: the files of each source and two indexes of the target
// by lower-case file name. The first source or target that can't be scanned ends the whole scan
// with its error.
CardImportResult<SingleFolderScan> scanSingleFolder(const QList<std::pair<QString, QString>>& sources,
                                                    const QString& target)
{
    SingleFolderScan result;
    result.target = target;
    result.sameContent = memoisedContentComparer();
    for (const auto& [label, url] : sources) {
        QStringList unsupported;
        auto files = scan(url, &unsupported);
        if (!files.ok())
            return files.error();
        result.sources.append({ label, url, files.value(), unsupported });
    }
    // A target that does not exist yet is no error: both indexes stay empty.
    if (!FileOps::exists(target))
        return result;
    QStringList ignored;
    auto existing = scan(target, &ignored);
    if (!existing.ok())
        return existing.error();
    for (const CardFile& file : existing.value()) {
        const QString name = fileNameOf(file.relativePath);
        const QString key = name.toLower();
        result.existingAnywhere[key].append(file);
        // Also files the entry under the name it may have had before a rename. An earlier import's
        // "IMG_7_1.JPG" is then found when the card's "IMG_7.JPG" comes round again, and is not
        // copied a second time.
        if (const auto before = nameBeforeRename(name); before && before->toLower() != key)
            result.existingAnywhere[before->toLower()].append(file);
        if (!file.relativePath.contains(QLatin1Char('/')))
            result.existingTop.insert(key, file);
    }
    return result;
}

// Makes one plan per source, in the order of the sources, so an earlier source has first claim on
// a name. Each file takes the first of four cases that fits: already at the destination, name seen
// earlier in this import, name taken at the top level, or new. Names are compared in lower case,
// so "IMG_7.JPG" and "img_7.jpg" clash.
SingleFolderResult planSingleFolder(const SingleFolderScan& scan, ClashResolution resolution)
{
    // Reusing the scan's comparer keeps its answers, so planning the same scan again with another
    // resolution need not read the same pairs twice.
    const ContentComparer sameContent = scan.sameContent ? *scan.sameContent : *memoisedContentComparer();
    // Identity is the bytes: equal size, then equal content. Dates never decide.
    auto sameFile = [&](const CardFile& c, const CardFile& d) { return c.size == d.size && sameContent(c.url, d.url); };

    const int n = int(scan.sources.size());
    QSet<QString> namesInUse;
    for (auto it = scan.existingTop.constBegin(); it != scan.existingTop.constEnd(); ++it)
        namesInUse.insert(it.key());
    struct Seen {
        int plan;
        CardFile file;
        QString origin; // where the file lies in its source
    };
    QHash<QString, Seen> firstSeen;
    QList<QList<CardFile>> files(n), toCopy(n), skipped(n);
    QList<QSet<QString>> overwrites(n);
    QList<QStringList> notes(n);
    SingleFolderResult result;
    result.identicalWithinSource = QList<int>(n, 0);

    // Tries _1, _2 and so on until the name is free. With "IMG_7.JPG" and "IMG_7_1.JPG" in use, it
    // returns "IMG_7_2.JPG". It does not reserve the name; the caller must add it to namesInUse.
    auto uniqueName = [&](const QString& name) {
        const auto [stem, ext] = splitName(name);
        for (int i = 1;; ++i) {
            QString candidate = stem + QLatin1Char('_') + QString::number(i);
            if (!ext.isEmpty())
                candidate += QLatin1Char('.') + ext;
            if (!namesInUse.contains(candidate.toLower()))
                return candidate;
        }
    };
    auto label = [&](int i) { return scan.sources[i].label; };

    for (int k = 0; k < n; ++k) {
        for (const CardFile& file : scan.sources[k].files) {
            const QString name = fileNameOf(file.relativePath);
            const QString key = name.toLower();
            CardFile flat = file;
            flat.relativePath = name;

            // 1. Already somewhere at the destination.
            std::optional<CardFile> present;
            for (const CardFile& d : scan.existingAnywhere.value(key)) {
                if (sameFile(file, d)) {
                    present = d;
                    break;
                }
            }
            if (present) {
                CardFile entry = file;
                // The match may lie in a subfolder or under a renamed name, so the entry takes the
                // path where the file really is at the destination.
                entry.relativePath = present->relativePath;
                files[k].append(entry);
                skipped[k].append(entry);
                continue;
            }
            // 2. Planned before under this name.
            if (const auto seen = firstSeen.constFind(key); seen != firstSeen.constEnd()) {
                // Copied out of the map because the insert further down may rehash it and
                // invalidate the iterator.
                const int o = seen->plan;
                const CardFile f = seen->file;
                if (sameFile(file, f)) {
                    // The duplicate goes into none of the plan's lists and leaves only a note. If
                    // two cards hold the same 100 photos and the target is empty, the second plan
                    // has no files and 100 notes.
                    ++result.identicalDuplicates;
                    // A copy kept in two folders of one source is named by the first one's place.
                    if (o == k)
                        ++result.identicalWithinSource[k];
                    notes[k].append(QStringLiteral("  Identical to ") + label(o) + QStringLiteral("'s ")
                                    + (o == k ? seen->origin : name) + QStringLiteral(" — copied once."));
                } else {
                    const QString fresh = uniqueName(name);
                    namesInUse.insert(fresh.toLower());
                    CardFile moved = flat;
                    moved.relativePath = fresh;
                    // Recorded under the new name as well, so a later source file that really has
                    // that name is compared with this one.
                    firstSeen.insert(fresh.toLower(), { k, moved, file.relativePath });
                    files[k].append(moved);
                    toCopy[k].append(moved);
                    // A photo of this import never replaces another one of it: both are kept,
                    // whatever the resolution (which concerns files already at the destination).
                    result.clashes.append({ name, label(k), label(o), QStringLiteral("renamed to ") + fresh });
                    notes[k].append(QStringLiteral("  NAME CLASH with ") + label(o) + QStringLiteral(": ") + name
                                    + QStringLiteral(" renamed to ") + fresh
                                    + (resolution == ClashResolution::overwrite
                                           ? QStringLiteral(" (both kept: a photo of this import is never overwritten).")
                                           : QStringLiteral(".")));
                }
                continue;
            }
            // 3. A different file of that name at the destination's top level.
            if (scan.existingTop.contains(key)) {
                if (resolution == ClashResolution::overwrite) {
                    firstSeen.insert(key, { k, flat, file.relativePath });
                    // Marks the path as one whose copy may replace an existing file.
                    overwrites[k].insert(name);
                    files[k].append(flat);
                    toCopy[k].append(flat);
                    result.clashes.append({ name, label(k), QStringLiteral("the destination"),
                                            QStringLiteral("overwrote the destination file") });
                    notes[k].append(QStringLiteral("  NAME CLASH: ") + name
                                    + QStringLiteral(" overwrote a different file already at the destination."));
                } else {
                    const QString fresh = uniqueName(name);
                    namesInUse.insert(fresh.toLower());
                    firstSeen.insert(key, { k, flat, file.relativePath });
                    CardFile moved = flat;
                    moved.relativePath = fresh;
                    files[k].append(moved);
                    toCopy[k].append(moved);
                    result.clashes.append({ name, label(k), QStringLiteral("the destination"),
                                            QStringLiteral("renamed to ") + fresh });
                    notes[k].append(QStringLiteral("  NAME CLASH with a different file already at the destination: ")
                                    + name + QStringLiteral(" renamed to ") + fresh + QLatin1Char('.'));
                }
                continue;
            }
            // 4. New.
            namesInUse.insert(key);
            firstSeen.insert(key, { k, flat, file.relativePath });
            files[k].append(flat);
            toCopy[k].append(flat);
        }
    }

    for (int i = 0; i < n; ++i) {
        // The conflicts list stays empty, since clashes were settled above by renaming or
        // overwriting. skippedCompared keeps its default of true, which fits because each skipped
        // file was matched by its bytes.
        CardImportPlan plan;
        plan.label = label(i);
        plan.source = scan.sources[i].url;
        plan.target = scan.target;
        plan.files = files[i];
        plan.toCopy = toCopy[i];
        plan.skipped = skipped[i];
        plan.overwrites = overwrites[i];
        plan.notes = notes[i];
        plan.unsupported = scan.sources[i].unsupported;
        result.plans.append(plan);
    }
    return result;
}

} // namespace CardImportFileManager
