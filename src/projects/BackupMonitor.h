#pragma once
// The backup drive and every project's backup status on it. The drive is a folder chosen once
// (as a rule on an external volume) and remembered with the identity of the file system that
// held it: its volume UUID when it has one, and always the mount it sat on. The drive counts
// as connected only while the folder is there on that same file system, so a mount-point
// folder left behind on the system disk after the drive went away is not the drive.
//
// Nothing here waits on the drive: the connection check (whether the folder is there, on which
// volume, with how much space) and each project's check read the drive on a thread of their own
// (DriveWork), one read of the drive at a time, and the answer updates the published state when
// it comes. Until then the last known state stands ("checking" when none is known); a check that
// does not answer within kAnswerTimeoutMs counts as not connected, so nothing is written to a
// drive that stopped answering, and its thread is the only one it holds.
//
// The monitor follows mounts and unmounts through the volume watcher and checks the projects
// one at a time, storing each verdict on the project through ProjectStore::updateBackup.
// Main thread only.
#include "platform/Scheduler.h"
#include "projects/BackupDestination.h"
#include "projects/Project.h"
#include "projects/ProjectStore.h" // complete for the QPointer below

#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class UserDefaults;
class VolumeWatcher;

class BackupMonitor : public QObject {
    Q_OBJECT
public:
    enum class PillState { backedUp, notBackedUp, unknown };
    // What is known of the drive. `checking`: a check is under way and none has answered yet
    // for this destination. `notAnswering`: the last check did not answer in time.
    // `unidentified`: a folder is there but nothing ties it to the volume chosen.
    enum class Connection { none, checking, connected, notConnected, notAnswering, unidentified };

    // How long a check of the drive may take before the drive counts as not connected.
    static constexpr int kAnswerTimeoutMs = 4000;
    // Reads the drive at a folder (BackupDestination::read). Blocks; never called on the main thread.
    using ReadDrive = std::function<DriveReading(const QString& path, const QString& mountTable, bool withLabel)>;

    static constexpr const char* kEnabledKey = "backupEnabled";
    static constexpr const char* kDestinationKey = "backupDestination";

    struct Options {
        UserDefaults* defaults = nullptr;     // null: UserDefaults::standard()
        VolumeWatcher* volumes = nullptr;     // null: VolumeWatcher::shared()
        std::shared_ptr<Clock> clock;         // null: Clock::shared()
        std::shared_ptr<Scheduler> scheduler; // null: Scheduler::shared(); the answer's time limit
        ReadDrive readDrive;                  // null: BackupDestination::read
    };

    explicit BackupMonitor(Options options, QObject* parent = nullptr);
    // The single monitor of the run, created on first use.
    static BackupMonitor& shared();

    const std::optional<BackupDestination>& destination() const { return m_destination; }
    bool isConnected() const { return m_isConnected; }
    Connection connection() const { return m_connection; }
    // A check of the drive is under way (the state shown is the last known).
    bool isCheckingConnection() const { return m_isCheckingConnection; }
    // The drive's free space as of the last check that found it connected.
    std::optional<qint64> freeBytes() const { return m_freeBytes; }
    bool isChecking() const { return m_isChecking; }
    bool bannerDismissed() const { return m_bannerDismissed; }
    bool isEnabled() const { return m_isEnabled; }
    // Any published field changed.
    Q_SIGNAL void changed();

    void setEnabled(bool enabled);
    void setBannerDismissed(bool dismissed);
    // The user chose this folder as the backup drive.
    // Its identity is read off the main thread; the destination is stored at once and again
    // with the identity when the read answers.
    void setDestination(const QString& folderPath);
    // The user cleared the drive; the records stored on projects stay.
    void clearDestination();

    // The mount table the monitor follows (for checks made off the main thread).
    QString mountTablePath() const;

    void setProjectStore(ProjectStore* store);
    ProjectStore* projectStore() const { return m_projectStore; }

    // Starts a check of the drive; its answer updates connection() and isConnected(). Asked
    // again while the drive's previous check is still under way, it checks once more when that
    // one answers.
    void refreshConnection();
    // Starts a status check of every project, replacing one under way.
    void refreshStatuses();

    // The project's record when it is about the current drive (BackupDestination::holds);
    // nullopt otherwise, so a record made on another drive is replaced by the next check or backup.
    std::optional<ProjectBackupRecord> record(const Project& project) const;
    // Whether the project's folder was missing at its last status check (checked off the main
    // thread; a folder not checked yet counts as there).
    bool isSourceKnownMissing(const Project& project) const;
    PillState pillState(const Project& project) const;
    std::optional<QString> backupPath(const Project& project) const;
    // The same, with paths given to other projects of one pass counted as taken. Consults only
    // the records: whether the folder on the drive is free for the project is decided off the
    // main thread (BackupEngine::resolveTarget).
    std::optional<QString> backupPath(const Project& project, const QSet<QString>& alsoClaimed) const;
    // The recorded drive folders of every project but this one.
    QSet<QString> claimedPaths(const Project& except) const;
    bool showsBackUpButton(const Project& project) const;
    QList<Project> projectsNeedingBackup() const;
    bool showsBanner() const;

private:
    struct CheckEntry {
        QUuid id;
        QString source;
        QString target;       // the folder the records give
        QString leaf;         // the project folder's name
        QSet<QString> claimed; // taken by other projects
        bool onlyWhetherThere = false; // a folder missing before: only looked for
    };
    void volumeMounted();
    void volumeUnmounted();
    void setConnection(Connection connection);
    void startRead();
    void readArrived(quint64 generation, const QString& path, const DriveReading& reading);
    void answerTimedOut();
    void storeDestination();
    void setChecking(bool checking);
    void cancelCheck();
    void runCheck(quint64 generation, QList<CheckEntry> entries, qsizetype index, BackupDestination destination);

    Options m_options;
    UserDefaults& m_defaults;
    VolumeWatcher& m_volumes;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    ReadDrive m_readDrive;
    std::optional<BackupDestination> m_destination;
    bool m_isConnected = false;
    Connection m_connection = Connection::none;
    bool m_isCheckingConnection = false;
    std::optional<qint64> m_freeBytes;
    quint64 m_askGeneration = 0;       // bumped by every check asked for
    QSet<QString> m_readsUnderWay;     // folders with a read of their drive under way
    bool m_choosing = false;           // the chosen folder's identity is still being read
    std::optional<BackupDestination> m_previousChoice; // the drive chosen before, when the new folder is on it
    QSet<QString> m_sourcesMissing;    // project folders missing at their last status check
    bool m_statusesOnAnswer = false;   // a status check follows the next answer
    bool m_mountedSinceAnswer = false; // a volume was mounted since the last answer
    std::unique_ptr<ScheduledTask> m_answerTimeout;
    bool m_isChecking = false;
    bool m_bannerDismissed = false;
    bool m_isEnabled = true;
    QPointer<ProjectStore> m_projectStore;
    quint64 m_checkGeneration = 0; // bumped to cancel the check under way
    bool m_checkRunning = false;
};
