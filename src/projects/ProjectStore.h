#pragma once
// The project list while the application runs: one project per opened folder, ordered by the
// time of last opening, the active project whose folder the main window shows (the launcher is
// shown while there is none), and the covers loaded so far.
//
// The list lives in "projects.plist" in the application-support folder. Every change schedules
// a write 0.5 s later (a burst of changes gives one write); quitting writes at once. Writes
// replace the file atomically. A file that cannot be decoded, or holds entries that cannot, is
// kept aside before anything is written over it. A file that cannot be read now (permissions,
// an I/O error) is never written over: each write first tries to read it again, and once it
// reads, its projects and this run's changes are merged before the write. What became of the
// file is told once, through listNotice().
//
// Folder paths are compared in canonical form (links resolved, no trailing slash), so one
// folder is one project however it was reached. The store never asks a drive for that form on the
// main thread: it takes what FolderPath::known() holds. A folder is resolved off the main thread
// by the check made before it is opened (FolderCheck), and the listed folders, once read, each on
// a thread per drive; a folder whose drive has not answered yet is compared as it is stored.
//
// Main thread only, except savedFolderPaths(). Covers are read, generated and written on worker
// pools and applied back on the main thread.
#include "platform/Scheduler.h"
#include "projects/Project.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class Clock;
class QThreadPool;
class UserDefaults;

class ProjectStore : public QObject {
    Q_OBJECT
public:
    // Asks the user for the name of a new project; nullopt when cancelled.
    using NamePrompt = std::function<std::optional<QString>(const QString& defaultName)>;

    struct Options {
        QString saveURL;            // empty: "projects.plist" in the application-support folder
        QString thumbnailsFolder;   // empty: "Thumbnails" in the application-support folder
        std::shared_ptr<Scheduler> scheduler; // null: Scheduler::shared()
        std::shared_ptr<Clock> clock;         // null: Clock::shared()
        UserDefaults* defaults = nullptr;     // null: UserDefaults::standard()
        QThreadPool* coverPool = nullptr;     // null: the shared pools by priority
        // Whether a cover's source file left its folder; null: the folder's files are looked at.
        // Run on the lane of the folder's drive (DriveQueue); it may block there.
        std::function<bool(const Project&)> coverSourceGone;
        bool preloadThumbnails = true;
    };

    static constexpr qint64 kSaveDelayMs = 500;
    // A list past this size is damaged (a project takes well under a kilobyte); covers likewise.
    static constexpr qint64 kMaxListBytes = qint64(64) << 20;
    static constexpr qint64 kMaxCoverBytes = qint64(64) << 20;
    static constexpr int kFallbackThumbnailMaxPixelSize = 440;
    static constexpr double kThumbnailQuality = 0.85;

    explicit ProjectStore(QObject* parent = nullptr);
    explicit ProjectStore(Options options, QObject* parent = nullptr);
    ~ProjectStore() override;

    // Published fields.
    const QList<Project>& projects() const { return m_projects; }
    Q_SIGNAL void projectsChanged();
    // The folder of the project opened last; nullopt without projects.
    std::optional<QString> lastOpenedFolder() const;
    const std::optional<Project>& activeProject() const { return m_activeProject; }
    // Emits on every assignment; empty returns the window to the launcher.
    void setActiveProject(const std::optional<Project>& project);
    Q_SIGNAL void activeProjectChanged();
    const QHash<QUuid, QImage>& thumbnailCache() const { return m_thumbnailCache; }
    Q_SIGNAL void thumbnailCacheChanged();

    // The project of a folder (path or file URL), compared in canonical form as known now (no
    // drive is asked); nullopt when none.
    std::optional<Project> projectForFolder(const QString& folderURL) const;

    // Reopens the folder's project, or asks for a name and creates one. False only when the
    // user cancelled the prompt.
    bool beginOpeningFolder(const QString& folderURL);
    // Reopens the folder's project, or creates one named after the folder. No prompt.
    void openFolder(const QString& folderURL);
    // Makes a copy of the project, opened now, the active project; a new project joins the list.
    void open(const Project& project);
    // Replaces the project with its id, or inserts it first; newest first (stable).
    void upsert(const Project& project);
    // Writes the counts into the active project (nothing without one).
    void updateCounts(qint64 tagged, qint64 preview, qint64 total);
    // Stores a backup record on the project with that id; nothing when equal or unknown.
    void updateBackup(const QUuid& id, const std::optional<ProjectBackupRecord>& record);
    // Gives the project a name chosen by the user (stored as given).
    void rename(const Project& project, const QString& name);

    struct Relinked {
        Project project;
    };
    struct FolderInUse {
        QString otherProjectName;
    };
    using RelinkResult = std::variant<Relinked, FolderInUse>;
    // Points the project at a folder that has moved; its caches move along.
    RelinkResult relink(const Project& project, const QString& folderURL);
    // Removes the project and what is cached about its folder (never the folder's files).
    void remove(const Project& project);

    // Schedules a write of the list kSaveDelayMs from now, replacing one still pending.
    void save();
    // Writes the list now (cancelling a pending write); the quit path calls it.
    bool flush();
    bool hasPendingSave() const { return m_saveDebounceItem && m_saveDebounceItem->isActive(); }

    // Covers.
    // Stores image as the project's cover (JPEG, in the background) and in the cache. The
    // project is looked up by id when the file is written: only its cover changes, and a project
    // removed meanwhile is not brought back. Of several covers set for one project, the one set
    // last is kept, on disk and in the cache, whichever finishes encoding first. `source` is the
    // image file the cover shows: once it is no longer in the project's folder (moved out,
    // deleted), the project's cover is made anew from the folder.
    void saveThumbnail(const QImage& image, const Project& project, const std::optional<QString>& source = std::nullopt);
    // A cover whose source file has left the folder is replaced (by the fallback, or none).
    void loadOrGenerateThumbnail(const Project& project);
    void preloadThumbnails();
    // The first image file of the folder by name that can be decoded, as an upright image of at
    // most 440 pixels, with a device pixel ratio of 2; a null image when there is none. An
    // undecodable file (a RAW this system cannot read, a damaged file) is passed over, up to
    // kFallbackTries files. `source` gets the chosen file's path. Blocks on I/O.
    static QImage generateFallbackThumbnail(const Project& project, QString* source = nullptr);
    static constexpr int kFallbackTries = 24;
    // The file name order of the fallback: code points, case-sensitive.
    static QStringList fallbackCandidates(const QStringList& names);
    static const QSet<QString>& fallbackImageExtensions();
    QString thumbnailPathFor(const QUuid& id) const;
    // Whether a cover path names a file in this store's thumbnail folder (the only covers that
    // removing a project deletes).
    bool isOwnCover(const QString& path) const;

    // The path of the list file.
    QString saveURL() const { return m_saveURL; }
    static QString defaultSaveURL();
    // The folder paths of the saved projects, read from the file: empty when there is no file
    // or it is damaged, nullopt when it exists but cannot be read now. Any thread.
    static std::optional<QStringList> savedFolderPaths();
    static std::optional<QStringList> savedFolderPathsIn(const QString& saveURL);
    // What the load found wrong with the list file, for the user.
    struct ListNotice {
        enum class Kind {
            unreadable,     // could not be read: left as it is, not written until it reads
            keptAside,      // damaged: moved to keptAt, a new list starts
            entriesLeftOut, // some entries damaged: left out; the whole file copied to keptAt
        };
        Kind kind = Kind::unreadable;
        QString path;   // the list file
        QString keptAt; // where the damaged bytes are kept; empty when they could not be
        QString reason; // why it could not be read (unreadable), or why it counts as damaged (keptAside)
        int leftOut = 0;
        bool operator==(const ListNotice&) const = default;
    };
    // The notice not told yet; the first caller takes it, so the user hears of it once.
    std::optional<ListNotice> takeListNotice() { return std::exchange(m_notice, std::nullopt); }
    bool hasListNotice() const { return m_notice.has_value(); }
    // Whether writes wait until the file on disk has been read.
    bool isWaitingToReadList() const { return m_blocked; }

    // The name prompt used by beginOpeningFolder (the launcher's screens install theirs; without
    // one the folder's name is taken).
    static void setNamePrompt(NamePrompt prompt);
    static std::optional<QString> promptForNewProjectName(const QString& defaultName);
    // Trims spaces and tabs; an empty answer gives the default name.
    static QString normalisedName(const QString& answer, const QString& defaultName);

    // A folder path or file URL in the form stored in the list, as known now (FolderPath::known:
    // never waits on a drive).
    static QString canonicalFolderPath(const QString& folderURL);
    // Whether the canonical forms of the listed folders are being looked up; foldersResolved()
    // when the last drive answered.
    bool isResolvingFolders() const { return m_resolvingDrives > 0; }
    Q_SIGNAL void foldersResolved();

    // A notice is waiting to be taken.
    Q_SIGNAL void listNoticeChanged();
    // A write failed (the first of a run, and again after a write that succeeded).
    Q_SIGNAL void saveFailed(const QString& path, const QString& reason);

private:
    enum class Read { ok, blocked };
    // Reads the list file and takes what it holds: at load, the whole list; later, a merge
    // with this run's changes. Damaged bytes are kept aside first.
    Read readList(bool atLoad);
    void mergeFromFile(const QList<Project>& fromFile);
    // Looks up the canonical forms of the projects' folders off the main thread (FolderPath).
    void resolveFolders(const QList<Project>& projects);
    void setNotice(ListNotice notice);
    Project newProject(const QString& path, const QString& name, bool userSet) const;
    void emitProjects() { emit projectsChanged(); }
    void applyThumbnail(const QUuid& id, const QImage& image, const std::optional<QString>& path,
                        const std::optional<QString>& source);
    // Makes the fallback cover of a project and stores it, unless a cover is set meanwhile;
    // with `replacing`, a project left without one loses its old cover.
    void generateCover(const Project& project, bool replacing);
    // Whether the cover's source file is gone from the folder; any thread, reads the disk.
    static bool coverSourceGone(const Project& project);
    // Looks whether the cover's source left the project's folder on the lane of the folder's
    // drive; `gone` runs on the main thread when it did and the project still shows that source.
    void whenCoverSourceGone(const Project& project, std::function<void()> gone);
    QThreadPool* pool(bool userInitiated) const;
    void track(QFuture<void> work);

    Options m_options;
    QString m_saveURL;
    QString m_thumbnailsFolder;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<Clock> m_clock;
    UserDefaults& m_defaults;
    QList<Project> m_projects;
    std::optional<Project> m_activeProject;
    QHash<QUuid, QImage> m_thumbnailCache;
    ScheduledTaskPtr m_saveDebounceItem;
    bool m_blocked = false;  // the file on disk has not been read or kept: never replaced
    QSet<QUuid> m_removedIds; // removed in this run, so that a later merge does not bring them back
    std::optional<ListNotice> m_notice;
    bool m_saveFailureTold = false;
    int m_resolvingDrives = 0;
    QList<QFuture<void>> m_coverWork; // running cover reads and writes, waited for at destruction
    // The newest cover asked for per project (by saveThumbnail), numbered in the order asked.
    QHash<QUuid, quint64> m_coverRequests;
    quint64 m_coverSequence = 0;
    // The newest cover written per project; shared with the workers that write them.
    struct CoversWritten {
        QMutex mutex;
        QHash<QUuid, quint64> newest;
    };
    std::shared_ptr<CoversWritten> m_coversWritten = std::make_shared<CoversWritten>();
};
