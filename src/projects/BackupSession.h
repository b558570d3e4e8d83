#pragma once
// One backup run of chosen projects to the backup drive: waits for the drive, plans every
// project's copy off the main thread, checks the free space, asks for confirmation when the
// drive already holds files of a project, copies the projects strictly one after another with
// the card-import copy engine, records each project's backup status and writes the "Backup"
// operation log.
//
// Owned by std::shared_ptr: work under way (planning, the run) holds the session until it ends,
// so it may outlive the screen that shows it. cancel() abandons it: planning then ends without
// copying, recording or logging; a run stops before its next file. Main thread only.
#include "cardimport/CardImportFileManager.h"
#include "cardimport/CardImportManager.h"
#include "cardimport/CardImportProgress.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "projects/Project.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class BackupMonitor;

struct BackupSessionEnvironment {
    // Free bytes on the volume holding a path; CardImportFileManager::availableBytes when empty.
    std::function<std::optional<qint64>(const QString& path)> availableBytes;
    // Writes the log; CardImportManager::writeLogFile when empty.
    std::function<std::optional<QString>(const QString& prefix, const QStringList& lines)> writeLog;
    // Keeps the computer awake until the returned token is released; SleepInhibitor when empty.
    std::function<std::shared_ptr<void>(const QString& reason)> keepAwake;
    std::shared_ptr<Clock> clock; // record dates and the log's time; the shared clock when null
};

class BackupSession : public QObject, public std::enable_shared_from_this<BackupSession> {
    Q_OBJECT

public:
    enum class Phase { waitingForDrive, preparing, confirming, running, succeeded, finished };
    Q_ENUM(Phase)

    struct Item {
        QUuid id;       // the project's id
        QString name;   // the project's name; the label of its plan and result
        QString source; // the project folder
        QString target; // its folder on the drive
        std::shared_ptr<CardImportProgress> progress;
    };

    using Environment = BackupSessionEnvironment;
    using Counts = QHash<QUuid, QString>; // per item id, its plan's counts text

    static constexpr const char* kKeepAwakeReason = "Backing up projects";

    // Items are the projects whose folder exists and that have a folder on the drive (a drive
    // is chosen); the others are left out. The targets of one run never share a folder.
    static std::shared_ptr<BackupSession> create(const QList<Project>& projects, BackupMonitor& monitor,
                                                 Environment environment = {});
    ~BackupSession() override;

    QUuid id() const { return m_id; }
    const QList<Item>& items() const { return m_items; }
    // "Back up project" for one item, otherwise "Back up N projects".
    QString title() const;

    // Starts: checks the drive afresh, then plans when it answers connected, otherwise waits for it.
    void begin();
    // Copies the planned items (from confirming, or by prepare itself).
    void run();
    // The stop request of the run under way; fresh for every run.
    const std::shared_ptr<CardImportCancelFlag>& cancelFlag() const { return m_cancelFlag; }
    // Abandons the session: stops waiting, lets planning end without a run, stops a run before
    // its next file.
    void cancel();

    // Tests and tools: the plans of a successful planning, in item order.
    const QList<CardImportPlan>& plans() const { return m_plans; }

private:
    VT_PUBLISHED(BackupSession::Phase, phase, setPhase, Phase::preparing)
    VT_PUBLISHED(BackupSession::Counts, counts, setCounts)
    VT_PUBLISHED(QStringList, conflictExamples, setConflictExamples)
    VT_PUBLISHED(int, conflictCount, setConflictCount, 0)
    VT_PUBLISHED(QList<CardImportPairResult>, results, setResults)
    VT_PUBLISHED(std::optional<QString>, errorMessage, setErrorMessage)
    VT_PUBLISHED(std::optional<QString>, logFileURL, setLogFileURL)
    VT_PUBLISHED(bool, alreadyBackedUp, setAlreadyBackedUp, false)

public:
    static QString spaceMessage(qint64 needed, qint64 available);

private:
    BackupSession(BackupMonitor& monitor, Environment environment);
    void driveAnswered();
    void prepare();
    void plansArrived(const QList<QString>& targets, const CardImportResult<QList<CardImportPlan>>& planned,
                      std::optional<qint64> available, qsizetype failedAt);
    void runItem(qsizetype index, std::shared_ptr<QList<CardImportPairResult>> results);
    void finishRun(QList<CardImportPairResult> results);
    void record(const Item& item, const CardImportPlan& plan, bool passed);
    QStringList logLines(const QList<CardImportPairResult>& results) const;
    QDateTime now() const;

    QUuid m_id = QUuid::createUuid();
    BackupMonitor& m_monitor;
    Environment m_env;
    QList<Item> m_items;
    QList<CardImportPlan> m_plans;
    std::shared_ptr<CardImportCancelFlag> m_cancelFlag = std::make_shared<CardImportCancelFlag>();
    QMetaObject::Connection m_connectionWatch;
    std::shared_ptr<void> m_awake;
    bool m_abandoned = false;
    bool m_begun = false;
    bool m_awaitingAnswer = false; // begun, the drive's check not answered yet
};
