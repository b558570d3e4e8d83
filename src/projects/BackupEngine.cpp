#include "projects/BackupEngine.h"

#include "cardimport/CardImportFileManager.h"

#include <QFileInfo>

namespace {

bool isSidecar(const CardFile& file)
{
    return QFileInfo(file.relativePath).suffix().toLower() == QLatin1String("xmp");
}

QString joined(const QString& root, const QString& leaf)
{
    return root.endsWith(QLatin1Char('/')) ? root + leaf : root + QLatin1Char('/') + leaf;
}

} // namespace

namespace BackupEngine {

bool isBackedUp(const CardImportPlan& plan)
{
    return std::all_of(plan.toCopy.cbegin(), plan.toCopy.cend(), isSidecar)
           && std::all_of(plan.conflicts.cbegin(), plan.conflicts.cend(), isSidecar);
}

std::optional<ProjectBackupRecord::State> check(const QString& source, const QString& target)
{
    if (!QFileInfo(source).isDir())
        return std::nullopt;
    if (!QFileInfo::exists(target))
        return ProjectBackupRecord::State::notBackedUp;
    const auto planned = CardImportFileManager::plan(QString(), source, target, true);
    if (!planned.ok())
        return std::nullopt;
    return isBackedUp(planned.value()) ? ProjectBackupRecord::State::backedUp : ProjectBackupRecord::State::notBackedUp;
}

QString assignPath(const QString& root, const QString& leaf, const QSet<QString>& claimed)
{
    QString candidate = joined(root, leaf);
    for (int n = 2; claimed.contains(candidate); ++n)
        candidate = joined(root, leaf + QStringLiteral(" (%1)").arg(n));
    return candidate;
}

} // namespace BackupEngine
