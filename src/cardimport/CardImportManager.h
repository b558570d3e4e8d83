#pragma once
// One card import: up to two sources (Source A, Source B), a destination, merged into the
// destination itself or each into a subfolder; validation, planning with a pre-copy notice,
// the verified copy of each source (runPair) and the import's operation log.
// The manager and its published fields live on the main thread; scans, plans, copies and
// verification run on the shared pools and hand their results back to it.
#include "cardimport/CameraCardDetector.h"
#include "cardimport/CardImportFileManager.h"
#include "cardimport/CardImportProgress.h"
#include "platform/Clock.h"
#include "platform/Observable.h"

#include <QHash>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

// The outcome of one copied source.
struct CardImportPairResult {
    QUuid id;
    QString label;
    bool passed = false;
    QString summary;
    QStringList log;
};

// What the user is told before copying when files are already there or names clash.
struct CardImportPreCopyNotice {
    struct Line {
        QString label;
        QString summary;
        bool operator==(const Line&) const = default;
    };
    QUuid id;
    QList<Line> lines;
    int conflictCount = 0;
    QStringList conflictExamples;
    int clashCount = 0;
    QStringList clashExamples;
    // Files identical on both sources (a backup slot), copied once.
    int identicalDuplicates = 0;
    // Files identical to another file of the same source (one photo in two of its folders),
    // copied once; one entry per source that has any, in source order.
    struct Within {
        QString label;
        int count = 0;
        bool operator==(const Within&) const = default;
    };
    QList<Within> identicalWithin;
    // Files already at the destination (skipped).
    int presentCount = 0;
    // Files whose names are not UTF-8: listed here, never copied.
    int unsupportedCount = 0;
    QStringList unsupportedExamples;
    bool operator==(const CardImportPreCopyNotice&) const = default;
};

// What the manager reaches outside itself; every member has a system default.
struct CardImportEnvironment {
    UserDefaults* defaults = nullptr; // the standard store when null
    std::function<QList<CameraCard>()> detectCards;
    // Whether a remembered folder is there (it may sit on a drive that stopped answering);
    // a directory test when null. Called off the main thread.
    std::function<bool(const QString& path)> isFolder;
    std::function<DriveDetector::CopyStrategy(const QString& a, const QString& b, const QString& destination)> copyStrategy;
    std::function<std::optional<qint64>(const QString& path)> availableBytes;
    // Opens a file in its default application and answers on `context`'s thread whether it
    // opened; FileReveal::open when null.
    std::function<void(const QString& path, QObject* context, std::function<void(bool opened)> done)> openFile;
    std::shared_ptr<Clock> clock; // progress throttling and the log's time; the shared clock when null
    // How long a remembered folder's drive may take before it is told as not responding (a disk
    // spinning up takes seconds); FolderCheck::kNotRespondingMs when null.
    std::optional<int> notRespondingMs;
};

class CardImportManager : public QObject {
    Q_OBJECT

public:
    enum class Slot { a, b };
    enum class Phase { setup, preparing, running, succeeded, finished };
    Q_ENUM(Phase)

    using Environment = CardImportEnvironment;

    explicit CardImportManager(std::optional<QString> destination = std::nullopt, Environment environment = {},
                               QObject* parent = nullptr);
    ~CardImportManager() override;

    // ---- Published setup (written by the screens) ----
    const std::optional<QString>& sourceA() const { return m_sourceA; }
    const std::optional<QString>& sourceB() const { return m_sourceB; }
    void setSourceA(const std::optional<QString>& path); // every assignment re-describes the slot
    void setSourceB(const std::optional<QString>& path);
    bool singleFolder() const { return m_singleFolder; }
    void setSingleFolder(bool value); // every assignment is remembered
    // The remembered folders and the mounted cards are being read (off the main thread), each
    // on its own; what each gives is applied when its read ends, unless the screens set that
    // place meanwhile. A remembered folder whose drive is slow is waited for until it answers,
    // and its place says so meanwhile (waitingA(), waitingB(), waitingDestination()).
    bool isRestoring() const { return m_restoring > 0; }
    enum class Place { sourceA, sourceB, destination };
    // Stops waiting for the remembered folder of `place`; it stays empty.
    void stopWaiting(Place place);
    // What `place` shows while its remembered folder is waited for, and that folder.
    const std::optional<QString>& waitingText(Place place) const;
    std::optional<QString> waitingFolder(Place place) const;

private:
    VT_PUBLISHED(std::optional<QString>, destination, setDestination)
    VT_PUBLISHED(QString, nameA, setNameA, QStringLiteral("Card A"))
    VT_PUBLISHED(QString, nameB, setNameB, QStringLiteral("Card B"))
    // ---- Published by the manager ----
    VT_PUBLISHED(QList<CameraCard>, detectedCards, setDetectedCards)
    VT_PUBLISHED(std::optional<QString>, infoA, setInfoA)
    VT_PUBLISHED(std::optional<QString>, infoB, setInfoB)
    VT_PUBLISHED(CardImportManager::Phase, phase, setPhase, Phase::setup)
    VT_PUBLISHED(std::optional<QString>, errorMessage, setErrorMessage)
    VT_PUBLISHED(std::optional<QString>, strategyNote, setStrategyNote)
    VT_PUBLISHED(std::optional<CardImportPreCopyNotice>, preCopyNotice, setPreCopyNotice)
    VT_PUBLISHED(std::optional<QString>, countsA, setCountsA)
    VT_PUBLISHED(std::optional<QString>, countsB, setCountsB)
    VT_PUBLISHED(QList<CardImportPairResult>, results, setResults)
    VT_PUBLISHED(std::optional<QString>, logFileURL, setLogFileURL)
    // What a place shows while its remembered folder's drive is waited for ("Waiting for …").
    VT_PUBLISHED(std::optional<QString>, waitingA, setWaitingA)
    VT_PUBLISHED(std::optional<QString>, waitingB, setWaitingB)
    VT_PUBLISHED(std::optional<QString>, waitingDestination, setWaitingDestination)
    // What the preparation shows while the destination's drive is asked for its free space and
    // is slow to answer ("Waiting for …", then "… is not responding").
    VT_PUBLISHED(std::optional<QString>, waitingPreparation, setWaitingPreparation)

public:
    Q_SIGNAL void sourceAChanged();
    Q_SIGNAL void sourceBChanged();
    Q_SIGNAL void singleFolderChanged();
    // The links of a source or the destination were resolved: blockingReason() may say more.
    Q_SIGNAL void placesResolved();

    CardImportProgress* progressA() const { return m_progressA; }
    CardImportProgress* progressB() const { return m_progressB; }
    // The current run's stop flag: the Stop control cancels it.
    std::shared_ptr<CardImportCancelFlag> cancelFlag() const { return m_cancelFlag; }
    // Called with the destination when the user confirms a successful import.
    std::function<void(const QString& destination)> onSuccess;

    // ---- Sources, destination and validation ----
    void describe(Slot slot);
    std::optional<QString> cardNote(const std::optional<QString>& folder) const;
    std::optional<QString> blockingReason() const;
    std::optional<QString> target(Slot slot) const;
    void setInfo(const std::optional<QString>& text, Slot slot);

    // ---- Runs ----
    void start();
    void continueAfterNotice(CardImportFileManager::ClashResolution resolution);
    void abandonAfterNotice();
    void confirmSuccess();
    // Opens the log file; logNotOpened(path) when no application opened it.
    void revealLog();
    Q_SIGNAL void logNotOpened(const QString& path);
    void backToSetup();
    // Stops the preparation at whichever step it is (a card or drive it reads may have stopped
    // answering): back to the setup, and the late answers of its steps are dropped.
    void stopPreparing();

    // Copies one plan, off the main thread, publishing its progress at most ten times a second
    // on the main thread, then verifies the target by name and every copied file by content.
    // done runs on the main thread with the result. The caller sets total, done and stage first.
    static void runPair(const CardImportPlan& plan, CardImportProgress* progress,
                        std::shared_ptr<CardImportCancelFlag> cancel,
                        std::function<void(CardImportPairResult)> done, std::shared_ptr<Clock> clock = nullptr);

    // Writes an operation log; answers its path, or nullopt when it could not be written.
    static std::optional<QString> writeLogFile(const QString& prefix, const QStringList& lines);

    // Text of a name clash in the notice.
    static QString clashText(const CardImportFileManager::NameClash& clash);
    // A source's description: "1,204 files · 31.2 GB", every regular file counted; those whose
    // names are not UTF-8 are named on a line of their own: "1 with an unsupported name (not copied)".
    static QString sourceDescription(qint64 files, qint64 bytes, int unsupportedFiles);

private:
    void saveLastPaths();
    // The destination and the folders written into.
    QStringList writtenFolders() const;
    // Why the sources and the folders written into cannot go together (one inside the other,
    // two sources the same folder), each path taken through `resolve` (pure).
    static std::optional<QString> placesReason(const std::optional<QString>& a, const std::optional<QString>& b,
                                               const QStringList& written,
                                               const std::function<QString(const QString&)>& resolve);
    // A path with its links resolved, as far as resolvePlaces() has found them; clean otherwise.
    QString resolvedOf(const QString& path) const;
    void resolvePlaces();
    void restoreLastPaths();
    void restorePlace(Place place, const std::optional<QString>& path);
    void setWaiting(Place place, const std::optional<QString>& text);
    // `free`: the destination's free space read at the start (nullopt: unknown).
    void startSubfolders(const QString& a, const std::optional<QString>& b, const QString& aTarget,
                         const std::optional<QString>& bTarget, const std::optional<qint64>& free, quint64 run);
    void startSingleFolder(const QString& a, const std::optional<QString>& b, const QString& dest,
                           const std::optional<qint64>& free, quint64 run);
    // Says, through `say`, that the drive of `folder` is waited for, while `waiting()` holds.
    void tellWaiting(const QString& folder, std::function<bool()> waiting, std::function<void(const QString&)> say);
    // Whether the preparation `run` is still the one under way.
    bool preparing(quint64 run) const;
    // Asks the destination's drive for its free space on that drive's own lane (it may be asleep or
    // have stopped answering), showing the wait meanwhile; `answered` runs on the main thread,
    // unless the preparation ended or was stopped first.
    void readFreeSpace(std::function<void(std::optional<qint64>)> answered);
    // False (with the message published) when the destination lacks the space the plans need.
    bool passesSpaceTest(const QList<CardImportPlan>& plans, const std::optional<qint64>& free);
    void takePlans(const QList<CardImportPlan>& plans);
    void runCopy();
    void finish(const QList<CardImportPairResult>& results);
    std::optional<QString> writeLog(const QList<CardImportPairResult>& results);
    void failPreparation(const QString& message);
    UserDefaults& defaults() const;

    Environment m_env;
    std::optional<QString> m_sourceA;
    std::optional<QString> m_sourceB;
    bool m_singleFolder = true;
    int m_restoring = 0;               // reads of remembered folders and cards under way
    quint64 m_placeWait[3] = { 0, 0, 0 }; // by Place: the newest wait; older answers are dropped
    QString m_placeFolder[3];             // by Place: the folder of that wait
    quint64 m_preparation = 0;            // the newest preparation; a stopped one's answers are dropped
    quint64 m_spaceWait = 0;              // the newest free-space question; older answers are dropped
    bool m_cardsApplied = false;       // detected cards took the sources' places
    std::optional<QString> m_restoredA, m_restoredB;
    QHash<QString, QString> m_resolved; // clean path → the same with its links resolved (main thread)
    QSet<QString> m_resolving;
    CardImportProgress* m_progressA;
    CardImportProgress* m_progressB;
    std::shared_ptr<CardImportCancelFlag> m_cancelFlag;
    QList<CardImportPlan> m_pendingPlans;
    std::optional<CardImportFileManager::SingleFolderScan> m_singleFolderScan;
    QHash<int, quint64> m_describeGeneration; // a slot's newest description; older ones are dropped
    const std::optional<QString> m_presetDestination;
};

QString toString(CardImportManager::Phase phase);
