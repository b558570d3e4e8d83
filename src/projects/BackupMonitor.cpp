#include "projects/BackupMonitor.h"

#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeWatcher.h"
#include "projects/BackupEngine.h"
#include "projects/ProjectStore.h"

#include <QFileInfo>

BackupMonitor::BackupMonitor(Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_defaults(options.defaults ? *options.defaults : UserDefaults::standard())
    , m_volumes(options.volumes ? *options.volumes : VolumeWatcher::shared())
    , m_clock(options.clock ? options.clock : Clock::shared())
{
    m_isEnabled = m_defaults.boolValue(QString::fromLatin1(kEnabledKey)).value_or(true);
    const QVariant stored = m_defaults.object(QString::fromLatin1(kDestinationKey));
    if (stored.metaType().id() == QMetaType::QByteArray)
        m_destination = BackupDestination::fromJson(stored.toByteArray());
    refreshConnection();
    connect(&m_volumes, &VolumeWatcher::volumeMounted, this, &BackupMonitor::volumeMounted, Qt::QueuedConnection);
    connect(&m_volumes, &VolumeWatcher::volumeUnmounted, this, &BackupMonitor::volumeUnmounted, Qt::QueuedConnection);
}

BackupMonitor& BackupMonitor::shared()
{
    static BackupMonitor* monitor = new BackupMonitor(Options {}); // lives for the run
    return *monitor;
}

void BackupMonitor::setConnected(bool connected)
{
    if (m_isConnected == connected)
        return;
    m_isConnected = connected;
    emit changed();
}

void BackupMonitor::setChecking(bool checking)
{
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    emit changed();
}

void BackupMonitor::setBannerDismissed(bool dismissed)
{
    if (m_bannerDismissed == dismissed)
        return;
    m_bannerDismissed = dismissed;
    emit changed();
}

void BackupMonitor::setEnabled(bool enabled)
{
    m_defaults.set(QString::fromLatin1(kEnabledKey), enabled);
    if (m_isEnabled != enabled) {
        m_isEnabled = enabled;
        emit changed();
    }
    if (enabled) {
        refreshStatuses();
    } else {
        cancelCheck();
        setChecking(false);
    }
}

void BackupMonitor::setProjectStore(ProjectStore* store)
{
    if (m_projectStore == store)
        return;
    if (m_projectStore)
        disconnect(m_projectStore, nullptr, this, nullptr);
    m_projectStore = store;
    if (store)
        connect(store, &ProjectStore::projectsChanged, this, &BackupMonitor::changed);
}

QString BackupMonitor::mountTablePath() const { return m_volumes.mountTablePath(); }

std::optional<QString> BackupMonitor::currentFileSystemID(const QString& path) const
{
    const auto volume = m_volumes.volumeFor(path);
    if (!volume)
        return std::nullopt;
    return volume->fileSystemIdentity();
}

void BackupMonitor::setDestination(const QString& folderPath)
{
    const QString path = QFileInfo(folderPath).absoluteFilePath();
    BackupDestination d;
    d.path = path;
    d.volumeUUID = VolumeIdentity::uuidString(path);
    const auto volume = m_volumes.volumeFor(path);
    if (volume)
        d.fileSystemID = volume->fileSystemIdentity();
    // The drive's label, else the name of the folder it is mounted on, else the folder's own.
    d.volumeName = VolumeIdentity::label(path).value_or(QString());
    if (d.volumeName.isEmpty() && volume && volume->mountPoint != QLatin1String("/"))
        d.volumeName = QFileInfo(volume->mountPoint).fileName();
    if (d.volumeName.isEmpty())
        d.volumeName = QFileInfo(path).fileName();
    m_destination = d;
    m_defaults.set(QString::fromLatin1(kDestinationKey), d.toJson());
    m_bannerDismissed = false;
    emit changed();
    refreshConnection();
    refreshStatuses();
}

void BackupMonitor::clearDestination()
{
    m_destination.reset();
    m_defaults.remove(QString::fromLatin1(kDestinationKey));
    emit changed();
    refreshConnection();
}

void BackupMonitor::refreshConnection()
{
    if (!m_destination || !QFileInfo(m_destination->path).isDir()) {
        setConnected(false);
        return;
    }
    const std::optional<QString> uuidNow
        = m_destination->volumeUUID ? VolumeIdentity::uuidString(m_destination->path) : std::nullopt;
    const std::optional<QString> fileSystemNow
        = m_destination->fileSystemID ? currentFileSystemID(m_destination->path) : std::nullopt;
    setConnected(m_destination->isOnChosenVolume(uuidNow, fileSystemNow));
}

void BackupMonitor::volumeMounted()
{
    const bool wasConnected = m_isConnected;
    refreshConnection();
    if (m_isConnected && !wasConnected)
        setBannerDismissed(false);
    refreshStatuses();
}

void BackupMonitor::volumeUnmounted()
{
    refreshConnection();
    if (!m_isConnected && m_checkRunning) {
        // The checks that follow would find no folder and call every project not backed up.
        cancelCheck();
        setChecking(false);
    }
}

void BackupMonitor::cancelCheck()
{
    ++m_checkGeneration;
    m_checkRunning = false;
}

void BackupMonitor::refreshStatuses()
{
    if (!m_isEnabled || !m_isConnected || !m_destination || !m_projectStore)
        return;
    cancelCheck();
    QList<CheckEntry> entries;
    QSet<QString> assigned; // paths given earlier in this pass claim their folder too
    for (const Project& p : m_projectStore->projects()) {
        if (!QFileInfo::exists(p.folderPath))
            continue;
        const std::optional<QString> target = backupPath(p, assigned);
        if (!target)
            continue;
        entries.append(CheckEntry { p.id, p.folderPath, *target, QFileInfo(p.folderPath).fileName(),
                                    claimedPaths(p) + assigned });
        assigned.insert(*target);
    }
    setChecking(true);
    m_checkRunning = true;
    runCheck(m_checkGeneration, entries, 0, *m_destination);
}

void BackupMonitor::runCheck(quint64 generation, QList<CheckEntry> entries, qsizetype index,
                             BackupDestination destination)
{
    if (generation != m_checkGeneration)
        return;
    if (index >= entries.size()) {
        m_checkRunning = false;
        setChecking(false);
        return;
    }
    const CheckEntry entry = entries.at(index);
    QThreadPool* pool = m_options.checkPool ? m_options.checkPool : ThreadPools::utility();
    BackgroundWork::run(
        pool, this,
        [entry, root = destination.path] {
            const QString target = BackupEngine::resolveTarget(entry.target, root, entry.leaf, entry.claimed, entry.id);
            return std::make_pair(BackupEngine::check(entry.source, target, entry.id), target);
        },
        [this, generation, entries, index, entry, destination](std::pair<std::optional<ProjectBackupRecord::State>, QString> checked) {
            const auto& [state, target] = checked;
            if (generation != m_checkGeneration)
                return;
            if (state && m_projectStore) {
                const QList<Project>& projects = m_projectStore->projects();
                const auto it = std::find_if(projects.cbegin(), projects.cend(),
                                             [&](const Project& p) { return p.id == entry.id; });
                if (it != projects.cend()) {
                    ProjectBackupRecord r = record(*it).value_or(destination.newRecord(target));
                    r.path = target;
                    r.state = *state;
                    r.lastCheckedAt = m_clock->now();
                    m_projectStore->updateBackup(entry.id, r);
                }
            }
            runCheck(generation, entries, index + 1, destination);
        });
}

std::optional<ProjectBackupRecord> BackupMonitor::record(const Project& project) const
{
    if (!m_destination || !project.backup || !m_destination->holds(*project.backup))
        return std::nullopt;
    return project.backup;
}

BackupMonitor::PillState BackupMonitor::pillState(const Project& project) const
{
    if (!m_destination || !m_isConnected || !QFileInfo::exists(project.folderPath))
        return PillState::unknown;
    const auto r = record(project);
    if (!r)
        return PillState::unknown;
    return r->state == ProjectBackupRecord::State::backedUp ? PillState::backedUp : PillState::notBackedUp;
}

std::optional<QString> BackupMonitor::backupPath(const Project& project) const
{
    return backupPath(project, {});
}

std::optional<QString> BackupMonitor::backupPath(const Project& project, const QSet<QString>& alsoClaimed) const
{
    if (!m_destination)
        return std::nullopt;
    if (const auto r = record(project))
        return r->path;
    return BackupEngine::assignPath(m_destination->path, QFileInfo(project.folderPath).fileName(),
                                    claimedPaths(project) + alsoClaimed);
}

QSet<QString> BackupMonitor::claimedPaths(const Project& except) const
{
    QSet<QString> claimed;
    if (!m_projectStore)
        return claimed;
    for (const Project& other : m_projectStore->projects()) {
        if (other.id == except.id)
            continue;
        if (const auto r = record(other))
            claimed.insert(r->path);
    }
    return claimed;
}

bool BackupMonitor::showsBackUpButton(const Project& project) const
{
    return m_isEnabled && m_destination && pillState(project) == PillState::notBackedUp;
}

QList<Project> BackupMonitor::projectsNeedingBackup() const
{
    QList<Project> out;
    if (!m_isEnabled || !m_isConnected || !m_projectStore)
        return out;
    for (const Project& p : m_projectStore->projects()) {
        if (pillState(p) == PillState::notBackedUp)
            out.append(p);
    }
    return out;
}

bool BackupMonitor::showsBanner() const
{
    if (m_bannerDismissed || m_isChecking)
        return false;
    return !projectsNeedingBackup().isEmpty();
}
