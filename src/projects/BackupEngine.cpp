/*
 * Compares a project folder with its folder on the backup drive and decides what must be copied,
 * whether anything is left to do, and which drive folder the project may use. plan() turns a
 * general copy plan into a backup plan by making clashing files overwrites, and check() reduces
 * that plan to a state. An owner file ties a drive folder to its project: claim() writes it, and
 * isFreeFor() consults it for check(), assignPath() and resolveTarget(). Nothing is remembered
 * between calls, so an answer holds only for the disk as it was read.
 */
#include "projects/BackupEngine.h"

#include "platform/AtomicFile.h"
#include "platform/FileOps.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool isSidecar(const CardFile& file)
{
    return QFileInfo(file.relativePath).suffix().toLower() == QLatin1String("xmp");
}

// Files whose marks our writers put in place, keeping size (and a time within the drive's
// clock step): sidecars and DNGs with their own packet.
bool isEditedInPlace(const CardFile& file)
{
    const QString suffix = QFileInfo(file.relativePath).suffix().toLower();
    return suffix == QLatin1String("xmp") || suffix == QLatin1String("dng");
}

// Avoids a doubled slash when root already ends in one ("/" gives "/Wedding"); claimed paths are
// compared as exact strings, so the form matters.
QString joined(const QString& root, const QString& leaf)
{
    return root.endsWith(QLatin1Char('/')) ? root + leaf : root + QLatin1Char('/') + leaf;
}

QString ownerFile(const QString& folder) { return joined(folder, QString::fromLatin1(BackupEngine::kOwnerFileName)); }

// Bounds the read in ownerOf, so a large file under that name is not loaded whole.
constexpr qint64 kOwnerFileLimit = 4096;

} // namespace

namespace BackupEngine {

CardImportResult<CardImportPlan> plan(const QString& label, const QString& source, const QString& target)
{
    auto planned = CardImportFileManager::plan(label, source, target, true,
                                               CardImportFileManager::SameSizeRule::trustNameAndSize);
    if (!planned.ok())
        return planned;
    // p refers into planned, so the edits below are part of what is returned.
    CardImportPlan& p = planned.value();
    // The project's folder on the drive holds earlier copies of the project's own files: one
    // whose size or modification time differs was changed since, and is copied again.
    QSet<QString> stale, copying;
    for (const CardFile& file : std::as_const(p.toCopy))
        copying.insert(file.relativePath);
    for (const CardFile& file : std::as_const(p.conflicts))
        stale.insert(file.relativePath);
    // Our own writers edit sidecars and DNG packets in place: their bytes decide.
    for (const CardFile& file : std::as_const(p.skipped)) {
        if (!isEditedInPlace(file))
            continue;
        QString error;
        switch (FileOps::compareContents(file.url, CardImportFileManager::destinationOf(p, file), &error)) {
        case FileOps::Comparison::Equal:
            break;
        case FileOps::Comparison::Different:
            stale.insert(file.relativePath);
            break;
        case FileOps::Comparison::Error:
            // One unreadable file ends the whole plan, and check() then gives no verdict instead
            // of a wrong one.
            return CardImportError::unreadable(file.relativePath, error);
        }
    }
    p.conflicts.clear();
    p.contentConflicts.clear();
    if (stale.isEmpty())
        return planned;
    p.skipped.removeIf([&](const CardFile& f) { return stale.contains(f.relativePath); });
    // Rebuilt from p.files to keep plan order: with files a.jpg, a.xmp, b.jpg, where b.jpg is new
    // and a.xmp differs, toCopy becomes a.xmp, b.jpg and overwrites holds a.xmp.
    QList<CardFile> toCopy;
    for (const CardFile& file : std::as_const(p.files)) {
        if (stale.contains(file.relativePath) || copying.contains(file.relativePath))
            toCopy.append(file);
    }
    p.toCopy = toCopy;
    p.overwrites = stale;
    return planned;
}

QStringList sidecarUpdates(const CardImportPlan& plan)
{
    QStringList out;
    // Walks toCopy because overwrites is a set and has no order.
    for (const CardFile& file : plan.toCopy) {
        if (plan.overwrites.contains(file.relativePath))
            out << file.relativePath;
    }
    return out;
}

bool isBackedUp(const CardImportPlan& plan)
{
    // plan() empties conflicts, so for its plans toCopy alone decides.
    return plan.toCopy.isEmpty() && std::all_of(plan.conflicts.cbegin(), plan.conflicts.cend(), isSidecar);
}

std::optional<ProjectBackupRecord::State> check(const QString& source, const QString& target, const QUuid& project)
{
    if (!QFileInfo(source).isDir())
        return std::nullopt;
    if (!QFileInfo::exists(target))
        return ProjectBackupRecord::State::notBackedUp;
    if (!isFreeFor(target, project))
        return ProjectBackupRecord::State::notBackedUp;
    const auto planned = plan(QString(), source, target);
    if (!planned.ok())
        return std::nullopt;
    return isBackedUp(planned.value()) ? ProjectBackupRecord::State::backedUp : ProjectBackupRecord::State::notBackedUp;
}

std::optional<QUuid> ownerOf(const QString& folder)
{
    const QString path = ownerFile(folder);
    if (!FileTree::isReadableRegularFile(path))
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Text that is no UUID parses to a null id, which is reported as no owner.
    const QUuid id = QUuid::fromString(QString::fromUtf8(f.read(kOwnerFileLimit)).trimmed());
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

bool isFreeFor(const QString& folder, const QUuid& project)
{
    if (!FileOps::exists(folder))
        return true;
    // An owner file that exists but cannot be read gives nullopt, which equals no project, so the
    // folder counts as taken.
    if (FileOps::exists(ownerFile(folder)))
        return ownerOf(folder) == project;
    const QFileInfo info(folder);
    // Hidden and system entries count as content, so a folder holding one hidden file is not
    // empty.
    return info.isDir() && !info.isSymLink()
           && QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::optional<QString> claim(const QString& folder, const QUuid& project)
{
    if (!isFreeFor(folder, project))
        return QStringLiteral("The folder “%1” on the backup drive belongs to another project or was not made by a backup.")
            .arg(QFileInfo(folder).fileName());
    // Already marked for this project: the file is not written again.
    if (ownerOf(folder) == project)
        return std::nullopt;
    QString error;
    if (!AtomicFile::write(ownerFile(folder), ProjectList::idText(project).toUtf8() + '\n', &error, true))
        return QStringLiteral("Couldn't mark the folder “%1” on the backup drive as this project's: %2")
            .arg(QFileInfo(folder).fileName(), error);
    return std::nullopt;
}

QString assignPath(const QString& root, const QString& leaf, const QSet<QString>& claimed,
                   const std::optional<QUuid>& owner)
{
    // The claimed set is asked first, and without an owner the disk is not touched at all.
    auto taken = [&](const QString& candidate) {
        if (claimed.contains(candidate))
            return true;
        return owner && !isFreeFor(candidate, *owner);
    };
    QString candidate = joined(root, leaf);
    // The number is added to the plain leaf each time: "Wedding", "Wedding (2)", "Wedding (3)".
    for (int n = 2; taken(candidate); ++n)
        candidate = joined(root, leaf + QStringLiteral(" (%1)").arg(n));
    return candidate;
}

QString resolveTarget(const QString& preferred, const QString& root, const QString& leaf, QSet<QString> claimed,
                      const QUuid& project)
{
    if (!claimed.contains(preferred) && isFreeFor(preferred, project))
        return preferred;
    // claimed is our own copy; adding the refused path keeps assignPath from offering it again.
    claimed.insert(preferred);
    return assignPath(root, leaf, claimed, project);
}

} // namespace BackupEngine
