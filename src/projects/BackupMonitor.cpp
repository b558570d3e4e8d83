/*
 * Keeps track of whether the chosen backup drive is connected and whether each project's backup on
 * it is current. A request to refresh the connection starts a drive read off the main thread;
 * readArrived() turns its answer into the connection state and, when needed, starts a pass of
 * checks that goes through the projects one at a time and stores a record for each verdict. Two
 * counters, one for connection requests and one for check passes, let late results be recognised
 * as outdated. The pill, button and banner queries use only this remembered state and the stored
 * records, so they never wait for a drive.
 */
#include "projects/BackupMonitor.h"

#include "platform/Clock.h"
#include "platform/DriveWork.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeWatcher.h"
#include "projects/BackupEngine.h"
#include "projects/ProjectStore.h"

#include <QFileInfo>
#include <tuple>

BackupMonitor::BackupMonitor(Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_defaults(options.defaults ? *options.defaults : UserDefaults::standard())
    , m_volumes(options.volumes ? *options.volumes : VolumeWatcher::shared())
    , m_clock(options.clock ? options.clock : Clock::shared())
    , m_scheduler(options.scheduler ? options.scheduler : Scheduler::shared())
    , m_readDrive(options.readDrive ? options.readDrive : ReadDrive(&BackupDestination::read))
{
    // Backups count as enabled until a value has been stored.
    m_isEnabled = m_defaults.boolValue(QString::fromLatin1(kEnabledKey)).value_or(true);
    const QVariant stored = m_defaults.object(QString::fromLatin1(kDestinationKey));
    // A stored value of another type is ignored, which leaves no destination.
    if (stored.metaType().id() == QMetaType::QByteArray)
        m_destination = BackupDestination::fromJson(stored.toByteArray());
    refreshConnection();
    // Queued, so the handlers run later from the event loop and not inside the watcher's own
    // signal.
    connect(&m_volumes, &VolumeWatcher::volumeMounted, this, &BackupMonitor::volumeMounted, Qt::QueuedConnection);
    connect(&m_volumes, &VolumeWatcher::volumeUnmounted, this, &BackupMonitor::volumeUnmounted, Qt::QueuedConnection);
}

BackupMonitor& BackupMonitor::shared()
{
    static BackupMonitor* monitor = new BackupMonitor(Options {}); // lives for the run
    return *monitor;
}

void BackupMonitor::setConnection(Connection connection)
{
    const bool connected = connection == Connection::connected;
    // Free space is only known for a connected drive, so it is dropped even when the state itself
    // stays the same.
    if (!connected)
        m_freeBytes.reset();
    if (m_connection == connection && m_isConnected == connected)
        return;
    m_connection = connection;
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
    // Stored even when unchanged, so a default becomes an explicit choice. Enabling again also
    // starts a new pass of checks.
    m_defaults.set(QString::fromLatin1(kEnabledKey), enabled);
    if (m_isEnabled != enabled) {
        m_isEnabled = enabled;
        emit changed();
    }
    if (enabled) {
        refreshStatuses();
    } else {
        // The check under way cannot be interrupted; cancelling makes its verdict count for
        // nothing.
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

void BackupMonitor::setDestination(const QString& folderPath)
{
    const QString path = QFileInfo(folderPath).absoluteFilePath();
    // Named after the folder until its drive answers with its identity and name; a folder on the
    // drive chosen before keeps that drive's name meanwhile (a drive that does not answer now
    // must not lose the label read from it before).
    BackupDestination d;
    d.path = path;
    d.volumeName = QFileInfo(path).fileName();
    m_previousChoice.reset();
    // The same folder or one below it, such as "/Volumes/B/Photos" after "/Volumes/B". The old
    // choice is kept so that readArrived() can compare the volumes.
    if (m_destination && (m_destination->path == path || BackupDestination::contains(m_destination->path, path))) {
        m_previousChoice = m_destination;
        d.volumeName = m_destination->volumeName;
    }
    m_destination = d;
    m_choosing = true;
    m_connection = Connection::none; // nothing is known of this folder yet
    // Stored before the drive has answered, so the choice survives a quit in between; the identity
    // is stored later by readArrived().
    storeDestination();
    m_bannerDismissed = false;
    emit changed();
    // Must be set before the refresh: the answer consumes it, and statuses are then checked even
    // if the connection state did not change.
    m_statusesOnAnswer = true;
    refreshConnection();
}

void BackupMonitor::storeDestination()
{
    if (m_destination)
        m_defaults.set(QString::fromLatin1(kDestinationKey), m_destination->toJson());
}

void BackupMonitor::clearDestination()
{
    m_destination.reset();
    m_choosing = false;
    m_defaults.remove(QString::fromLatin1(kDestinationKey));
    emit changed();
    refreshConnection();
}

void BackupMonitor::refreshConnection()
{
    // Makes the answer of a read already under way outdated.
    ++m_askGeneration;
    if (!m_destination) {
        m_answerTimeout.reset();
        m_isCheckingConnection = false;
        setConnection(Connection::none);
        return;
    }
    // Only an unknown state turns to checking; a known one stays on show while the drive is asked
    // again.
    if (m_connection == Connection::none)
        m_connection = Connection::checking;
    m_isCheckingConnection = true;
    // Matters when a read is already under way, as startRead() sets a new timeout anyway. A
    // running timeout is left alone so that frequent requests cannot postpone it; an expired one
    // is set again so that the checking state ends.
    if (!m_answerTimeout || !m_answerTimeout->isActive())
        m_answerTimeout = m_scheduler->after(kAnswerTimeoutMs, [this] { answerTimedOut(); });
    // One read of a drive at a time: a drive that stopped answering holds one thread, however
    // often it is asked about. The read under way is followed by a fresh one when it answers.
    if (!m_readsUnderWay.contains(m_destination->path))
        startRead();
    emit changed();
}

void BackupMonitor::startRead()
{
    const QString path = m_destination->path;
    // The label is needed only to name a new choice or to recognise a drive stored without
    // identity.
    const bool withLabel = m_choosing || !m_destination->isIdentified();
    m_readsUnderWay.insert(path);
    m_answerTimeout = m_scheduler->after(kAnswerTimeoutMs, [this] { answerTimedOut(); });
    // The work gets copies of the path, mount table path and reader, since it runs beside the main
    // thread. The request number is the one valid now, at the start of the read.
    DriveWork::run(
        this, [read = m_readDrive, path, table = mountTablePath(), withLabel] { return read(path, table, withLabel); },
        [this, generation = m_askGeneration, path](DriveReading reading) { readArrived(generation, path, reading); });
}

void BackupMonitor::readArrived(quint64 generation, const QString& path, const DriveReading& reading)
{
    // Removed before any return below; a path left in the set would never be read again.
    m_readsUnderWay.remove(path);
    // The destination was changed or cleared meanwhile. A new path has had its own read started by
    // refreshConnection().
    if (!m_destination || m_destination->path != path)
        return;
    // If a read began as request 5 and requests 6 and 7 came meanwhile, its answer is dropped and
    // a single new read starts as number 7. A timeout does not raise the number, so a late answer
    // still counts and can reconnect the drive.
    if (generation != m_askGeneration) {
        startRead(); // asked again since this read began: what it found may be out of date
        return;
    }
    m_answerTimeout.reset();
    m_isCheckingConnection = false;
    if (m_choosing) {
        m_choosing = false;
        m_destination = BackupDestination::chosen(path, reading);
        // No label read this time: the name of the same volume read before stands.
        if (!reading.label && m_previousChoice
            && BackupDestination::sameVolume(m_previousChoice->volumeUUID, m_previousChoice->fileSystemID,
                                             m_destination->volumeUUID, m_destination->fileSystemID))
            m_destination->volumeName = m_previousChoice->volumeName;
        m_previousChoice.reset();
        storeDestination();
    } else if (!m_destination->isIdentified() && m_destination->isRecognisedBy(reading)) {
        // Stored without an identity (by hand, or when the mount table could not be read):
        // its drive is clearly here now, so it is tied to this volume from now on.
        m_destination = m_destination->identifiedBy(reading);
        storeDestination();
    }
    const bool wasConnected = m_isConnected;
    // No folder means not connected. A folder whose volume is unknown gets its own state, and one
    // on a different volume than the chosen one stays not connected.
    Connection now = Connection::notConnected;
    if (reading.isFolder && !m_destination->isIdentified())
        now = Connection::unidentified;
    else if (reading.isFolder && m_destination->isOnChosenVolume(reading.uuid, reading.fileSystemID))
        now = Connection::connected;
    // Both flags are cleared only here, by an answer that counts, so a mount noticed during an
    // outdated read is not lost.
    const bool mounted = std::exchange(m_mountedSinceAnswer, false);
    const bool statuses = std::exchange(m_statusesOnAnswer, false);
    // Set directly, not through setConnection(), so that state and free space change together
    // under one signal, also when only the free space differs.
    m_connection = now;
    m_isConnected = now == Connection::connected;
    m_freeBytes = m_isConnected ? reading.freeBytes : std::nullopt;
    emit changed();
    if (!m_isConnected && m_checkRunning) {
        // The checks that follow would find no folder and call every project not backed up.
        cancelCheck();
        setChecking(false);
    }
    if (m_isConnected && !wasConnected && mounted)
        setBannerDismissed(false); // a newly attached drive brings the banner back
    // A mount counts even if the backup drive was connected all along, because the new volume may
    // hold project folders that were missing.
    if (statuses || mounted || (m_isConnected && !wasConnected))
        refreshStatuses();
}

void BackupMonitor::answerTimedOut()
{
    // The drive did not answer: not connected, for writing too, until it does.
    m_isCheckingConnection = false;
    // The path stays in m_readsUnderWay, so no second thread is started for a silent drive.
    setConnection(Connection::notAnswering);
    if (m_checkRunning) {
        cancelCheck();
        setChecking(false);
    }
    // Emitted even if the state was notAnswering before, because the checking flag has changed.
    emit changed();
}

void BackupMonitor::volumeMounted()
{
    // Set for any volume, not just the backup drive; readArrived() decides what it means.
    m_mountedSinceAnswer = true;
    refreshConnection();
}

void BackupMonitor::volumeUnmounted() { refreshConnection(); }

void BackupMonitor::cancelCheck()
{
    // A check already running finishes, but its verdict is dropped and no further project follows.
    // m_isChecking is left to the caller, so refreshStatuses() can restart without switching it
    // off and on.
    ++m_checkGeneration;
    m_checkRunning = false;
}

void BackupMonitor::refreshStatuses()
{
    if (!m_isEnabled || !m_isConnected || !m_destination || !m_projectStore)
        return;
    cancelCheck();
    QList<CheckEntry> entries;
    // Without this, two new projects both in folders named "Wedding" would get the same path; with
    // it the second gets "Wedding (2)".
    QSet<QString> assigned; // paths given earlier in this pass claim their folder too
    for (const Project& p : m_projectStore->projects()) {
        // Missing at the last check (nothing here waits on a drive): only looked for again.
        if (isSourceKnownMissing(p)) {
            if (!p.folderPath.isEmpty())
                entries.append(CheckEntry { p.id, p.folderPath, QString(), QString(), {}, true });
            continue;
        }
        const std::optional<QString> target = backupPath(p, assigned);
        if (!target)
            continue;
        // The claims are taken before this project's own target is added, or resolveTarget() would
        // refuse that target. They travel with the entry because the check runs off the main
        // thread.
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
    // Checked again here because storing a record may set off handlers that cancel this pass.
    if (generation != m_checkGeneration)
        return;
    if (index >= entries.size()) {
        m_checkRunning = false;
        setChecking(false);
        return;
    }
    const CheckEntry entry = entries.at(index);
    // Reads the drive: on a thread of its own, so a drive that stops answering mid-check holds
    // no pool's worker.
    DriveWork::run(
        this,
        [entry, root = destination.path] {
            const bool sourceThere = QFileInfo(entry.source).isDir();
            if (entry.onlyWhetherThere || !sourceThere)
                return std::make_tuple(std::optional<ProjectBackupRecord::State>(), QString(), sourceThere);
            // The path was chosen from records alone; the disk may show that the folder belongs to
            // another project, so the final choice is made here.
            const QString target = BackupEngine::resolveTarget(entry.target, root, entry.leaf, entry.claimed, entry.id);
            return std::make_tuple(BackupEngine::check(entry.source, target, entry.id), target, sourceThere);
        },
        [this, generation, entries, index, entry, destination](
            std::tuple<std::optional<ProjectBackupRecord::State>, QString, bool> checked) {
            const auto& [state, target, sourceThere] = checked;
            // True when the set is out of date: the folder is there but listed as missing, or gone
            // and not listed. This is done before the generation check, since the finding holds
            // even if the pass was cancelled.
            if (sourceThere == m_sourcesMissing.contains(entry.source)) {
                if (sourceThere)
                    m_sourcesMissing.remove(entry.source);
                else
                    m_sourcesMissing.insert(entry.source);
                emit changed();
            }
            if (generation != m_checkGeneration)
                return;
            // Without a verdict the old record stays as it was, its check date included.
            if (state && m_projectStore) {
                const QList<Project>& projects = m_projectStore->projects();
                // Looked up again by id, because the project may have been changed or removed
                // while the drive was read.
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

bool BackupMonitor::isSourceKnownMissing(const Project& project) const
{
    // A project without a folder counts as missing; a folder not checked yet counts as present.
    return project.folderPath.isEmpty() || m_sourcesMissing.contains(project.folderPath);
}

std::optional<ProjectBackupRecord> BackupMonitor::record(const Project& project) const
{
    // A record made for another drive or another destination folder is treated as no record.
    if (!m_destination || !project.backup || !m_destination->holds(*project.backup))
        return std::nullopt;
    return project.backup;
}

BackupMonitor::PillState BackupMonitor::pillState(const Project& project) const
{
    if (!m_destination || !m_isConnected || isSourceKnownMissing(project))
        return PillState::unknown;
    const auto r = record(project);
    // A new project stays unknown until its first check has stored a record.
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
    // A recorded path is kept even if the project folder has been renamed since, so the existing
    // copy stays in use.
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
        // The project's own path must not count as claimed, or it would be moved to a numbered
        // name.
        if (other.id == except.id)
            continue;
        if (const auto r = record(other))
            claimed.insert(r->path);
    }
    return claimed;
}

bool BackupMonitor::showsBackUpButton(const Project& project) const
{
    // Needs no test of the connection: pillState() gives unknown while the drive is away.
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
    // Hidden during a pass, when the states still change project by project.
    if (m_bannerDismissed || m_isChecking)
        return false;
    return !projectsNeedingBackup().isEmpty();
}
