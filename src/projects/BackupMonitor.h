#pragma once
// The backup drive and every project's backup status on it. The drive is a folder chosen once
// (as a rule on an external volume) and remembered with the identity of the file system that
// held it: its volume UUID when it has one, and always the mount it sat on. The drive counts
// as connected only while the folder is there on that same file system, so a mount-point
// folder left behind on the system disk after the drive went away is not the drive.
//
// The monitor follows mounts and unmounts through the volume watcher and checks the projects
// one at a time, each check on a worker pool, storing each verdict on the project through
// ProjectStore::updateBackup. Main thread only.
#include "projects/BackupDestination.h"
#include "projects/Project.h"
#include "projects/ProjectStore.h" // complete for the QPointer below

#include <QObject>
#include <QPointer>
#include <QSet>
#include <memory>
#include <optional>

class Clock;
class QThreadPool;
class UserDefaults;
class VolumeWatcher;

class BackupMonitor : public QObject {
    Q_OBJECT
public:
    enum class PillState { backedUp, notBackedUp, unknown };

    static constexpr const char* kEnabledKey = "backupEnabled";
    static constexpr const char* kDestinationKey = "backupDestination";

    struct Options {
        UserDefaults* defaults = nullptr;     // null: UserDefaults::standard()
        VolumeWatcher* volumes = nullptr;     // null: VolumeWatcher::shared()
        std::shared_ptr<Clock> clock;         // null: Clock::shared()
        QThreadPool* checkPool = nullptr;     // null: the shared utility pool
    };

    explicit BackupMonitor(Options options, QObject* parent = nullptr);
    // The single monitor of the run, created on first use.
    static BackupMonitor& shared();

    const std::optional<BackupDestination>& destination() const { return m_destination; }
    bool isConnected() const { return m_isConnected; }
    bool isChecking() const { return m_isChecking; }
    bool bannerDismissed() const { return m_bannerDismissed; }
    bool isEnabled() const { return m_isEnabled; }
    // Any published field changed.
    Q_SIGNAL void changed();

    void setEnabled(bool enabled);
    void setBannerDismissed(bool dismissed);
    // The user chose this folder as the backup drive.
    void setDestination(const QString& folderPath);
    // The user cleared the drive; the records stored on projects stay.
    void clearDestination();

    // The mount table the monitor follows (for checks made off the main thread).
    QString mountTablePath() const;

    void setProjectStore(ProjectStore* store);
    ProjectStore* projectStore() const { return m_projectStore; }

    void refreshConnection();
    // Starts a status check of every project, replacing one under way.
    void refreshStatuses();

    // The project's record when it is about the current drive (BackupDestination::holds);
    // nullopt otherwise, so a record made on another drive is replaced by the next check or backup.
    std::optional<ProjectBackupRecord> record(const Project& project) const;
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
    };
    void volumeMounted();
    void volumeUnmounted();
    void setConnected(bool connected);
    void setChecking(bool checking);
    void cancelCheck();
    void runCheck(quint64 generation, QList<CheckEntry> entries, qsizetype index, BackupDestination destination);
    std::optional<QString> currentFileSystemID(const QString& path) const;

    Options m_options;
    UserDefaults& m_defaults;
    VolumeWatcher& m_volumes;
    std::shared_ptr<Clock> m_clock;
    std::optional<BackupDestination> m_destination;
    bool m_isConnected = false;
    bool m_isChecking = false;
    bool m_bannerDismissed = false;
    bool m_isEnabled = true;
    QPointer<ProjectStore> m_projectStore;
    quint64 m_checkGeneration = 0; // bumped to cancel the check under way
    bool m_checkRunning = false;
};
