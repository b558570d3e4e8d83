/*
 * Copies a set of projects into their folders on the backup drive as one chain of asynchronous
 * steps. Control goes from begin() through driveAnswered(), prepare() and plansArrived() to run();
 * runItem() then calls itself for each next project until finishRun() writes the log and sets the
 * closing phase. The lambdas handed to DriveWork and BackgroundWork work on copied values, and a
 * second lambda applies their result to the session. Those result lambdas hold a shared pointer to
 * the session while the watches on the monitor hold a weak one, so work keeps the session alive
 * and mere waiting does not. Items and plans are matched by index, so their order must stay the
 * same from create() to the end.
 */
#include "projects/BackupSession.h"

#include "platform/BackgroundWork.h"
#include "platform/DriveWork.h"
#include "platform/FileOps.h"
#include "platform/SleepInhibitor.h"
#include "platform/ThreadPools.h"
#include "projects/BackupEngine.h"
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <sys/stat.h>

namespace {

// Why `target` may not be written: outside the chosen folder, off the chosen drive, or no
// folder chosen at all.
std::optional<QString> refusalToWrite(const std::optional<BackupDestination>& destination, const QString& target,
                                      const QString& mountTable)
{
    return destination ? destination->refusalToWrite(target, mountTable)
                       : std::optional<QString>(QStringLiteral("No backup folder chosen."));
}

// Goes by the last suffix in any letter case: "a/IMG_1.XMP" counts, "IMG_1.xmp.bak" does not.
// Conflicts on these files are left out of the confirmation's count and do not keep a project from
// being recorded as backed up.
bool isSidecar(const CardFile& file)
{
    return QFileInfo(file.relativePath).suffix().toLower() == QLatin1String("xmp");
}

// What planning hands back to the main thread.
struct Planned {
    QList<QString> targets;
    // Starts as a success with an empty list, and an early return for a refused target leaves it
    // so. The receiver must therefore look at `refused` before it reads the plans.
    CardImportResult<QList<CardImportPlan>> plans = QList<CardImportPlan> {};
    qsizetype failedAt = -1; // the item whose planning failed
    // Stays empty when planning ended early or no folder is chosen; the space check is then
    // skipped.
    std::optional<qint64> available;
    std::optional<QString> refused; // a target that may not be written: why
};

// What the check before an item's first write found.
struct Claimed {
    // Set either by the check of the drive or by the claim of the folder; empty means the copy may
    // go ahead.
    std::optional<QString> refused;
    std::optional<quint64> device; // the target folder's device, once claimed
};

} // namespace

// Gives each project its target in list order and passes the targets handed out so far to
// backupPath(), so that a later project does not get an earlier one's folder. These targets come
// from the records alone; prepare() may replace them once the drive has been read.
std::shared_ptr<BackupSession> BackupSession::create(const QList<Project>& projects, BackupMonitor& monitor,
                                                     Environment environment)
{
    std::shared_ptr<BackupSession> session(new BackupSession(monitor, std::move(environment)));
    QSet<QString> assigned;
    for (const Project& p : projects) {
        if (monitor.isSourceKnownMissing(p))
            continue;
        const std::optional<QString> target = monitor.backupPath(p, assigned);
        if (!target)
            continue;
        assigned.insert(*target);
        Item item;
        item.id = p.id;
        item.name = p.name;
        item.source = p.folderPath;
        item.target = *target;
        item.progress = std::make_shared<CardImportProgress>();
        session->m_items.append(item);
    }
    return session;
}

// Fills each empty hook with its real counterpart, so the rest of the class calls the hooks
// without testing them.
BackupSession::BackupSession(BackupMonitor& monitor, Environment environment)
    : m_monitor(monitor)
    , m_env(std::move(environment))
{
    if (!m_env.availableBytes)
        m_env.availableBytes = CardImportFileManager::availableBytes;
    if (!m_env.writeLog)
        m_env.writeLog = CardImportManager::writeLogFile;
    if (!m_env.keepAwake) {
        m_env.keepAwake = [](const QString& reason) -> std::shared_ptr<void> {
            // The inhibitor's ownership moves into the shared token, which still destroys it with
            // its own type although callers see a pointer to void. Dropping the last reference is
            // what ends the hold.
            return std::shared_ptr<SleepInhibitor>(SleepInhibitor::begin(reason));
        };
    }
    if (!m_env.clock)
        m_env.clock = Clock::shared();
}

BackupSession::~BackupSession() { QObject::disconnect(m_connectionWatch); }

QString BackupSession::title() const
{
    if (m_items.size() == 1)
        return QStringLiteral("Back up project");
    return QStringLiteral("Back up %1 projects").arg(m_items.size());
}

// Sizes are shown in powers of 1000 with one decimal, in the user's locale: 1500000000 bytes reads
// as "1.5 GB" in an English one.
QString BackupSession::spaceMessage(qint64 needed, qint64 available)
{
    const QLocale locale;
    return QStringLiteral("Not enough space on the backup drive. Needs ")
           + locale.formattedDataSize(needed, 1, QLocale::DataSizeSIFormat) + QStringLiteral(", only ")
           + locale.formattedDataSize(available, 1, QLocale::DataSizeSIFormat) + QStringLiteral(" free.");
}

QDateTime BackupSession::now() const { return m_env.clock->now(); }

// Works once per session: a second call, or one after cancel(), does nothing. It waits in one of
// two ways, for the answer of the fresh check here and then, if the drive is not connected, for
// the drive itself in driveAnswered().
void BackupSession::begin()
{
    if (m_begun || m_abandoned)
        return;
    m_begun = true;
    // Only a drive that answers now is written to: a fresh check first, and its answer awaited
    // (a drive that does not answer in time counts as not connected).
    m_monitor.refreshConnection();
    // With no check under way after the request, there is no answer to wait for, so the known
    // state is used at once.
    if (!m_monitor.isCheckingConnection()) {
        driveAnswered();
        return;
    }
    m_awaitingAnswer = true;
    const std::weak_ptr<BackupSession> weak = weak_from_this();
    // The signal reports a change of any published field, so the lambda ignores it until the check
    // is no longer under way.
    m_connectionWatch = connect(&m_monitor, &BackupMonitor::changed, this, [weak] {
        const auto self = weak.lock();
        if (!self || self->m_monitor.isCheckingConnection())
            return;
        // Must come before driveAnswered(), which may store a new watch in the same member;
        // disconnecting afterwards would cut that new watch and leave this one active.
        QObject::disconnect(self->m_connectionWatch);
        self->m_awaitingAnswer = false;
        self->driveAnswered();
    });
}

// Plans at once on a connected drive, otherwise leaves a watch that starts planning when the
// monitor reports it connected. The phase test in that watch keeps a session that has moved on
// from being planned again.
void BackupSession::driveAnswered()
{
    if (m_monitor.isConnected()) {
        prepare();
        return;
    }
    setPhase(Phase::waitingForDrive);
    const std::weak_ptr<BackupSession> weak = weak_from_this();
    m_connectionWatch = connect(&m_monitor, &BackupMonitor::changed, this, [weak] {
        const auto self = weak.lock();
        if (!self || !self->m_monitor.isConnected() || self->phase() != Phase::waitingForDrive)
            return;
        QObject::disconnect(self->m_connectionWatch);
        self->prepare();
    });
}

// What it does depends on how far the session has come: before planning is done it sets the
// finished phase itself, while a run under way is told through its cancel flag and ends by way of
// finishRun(). The abandoned mark is set first so that begin(), run() and a late plan all see it.
void BackupSession::cancel()
{
    m_abandoned = true;
    QObject::disconnect(m_connectionWatch);
    if (std::exchange(m_awaitingAnswer, false))
        setPhase(Phase::finished); // nothing was planned yet
    // Planning on a drive that stopped answering may never come back: the session ends now and
    // lets the machine sleep; a late plan finds it abandoned.
    if (phase() == Phase::preparing) {
        m_awake.reset();
        setPhase(Phase::finished);
    }
    m_cancelFlag->cancel();
}

// Gathers everything planning needs on the main thread, then resolves targets, plans the copies
// and measures the free space on the drive's own thread. Nothing is copied here; the outcome goes
// to plansArrived() unless the session was abandoned or a target was refused.
void BackupSession::prepare()
{
    setPhase(Phase::preparing);
    setErrorMessage(std::nullopt);
    // Scanning a large project on a slow drive takes a while: the machine stays awake for it.
    m_awake = m_env.keepAwake(QString::fromLatin1(kKeepAwakeReason));

    // Plain values for the worker, which must not touch the store, the monitor or the items
    // because those belong to the main thread.
    struct Job {
        QUuid id;
        QString name;
        QString source;
        QString target;
        QString leaf;
        QSet<QString> claimedByRecords; // the recorded folders of the other projects
    };
    QList<Job> jobs;
    ProjectStore* store = m_monitor.projectStore();
    for (const Item& item : std::as_const(m_items)) {
        Job job { item.id, item.name, item.source, item.target, QFileInfo(item.source).fileName(), {} };
        if (store) {
            const QList<Project>& projects = store->projects();
            const auto it = std::find_if(projects.cbegin(), projects.cend(), [&](const Project& p) { return p.id == item.id; });
            // Left empty when there is no store or the project is no longer in it.
            if (it != projects.cend())
                job.claimedByRecords = m_monitor.claimedPaths(*it);
        }
        jobs.append(job);
    }
    const std::optional<BackupDestination> destination = m_monitor.destination();
    const std::optional<QString> root = destination ? std::optional<QString>(destination->path) : std::nullopt;
    const QString mountTable = m_monitor.mountTablePath();
    auto availableBytes = m_env.availableBytes;

    auto self = shared_from_this();
    // Reads the drive, which may stop answering: on a thread of its own, never a pool's worker.
    DriveWork::run(
        this,
        [jobs, root, destination, mountTable, availableBytes] {
            Planned out;
            QList<CardImportPlan> plans;
            QSet<QString> resolved; // the folders of this run's earlier items
            for (const Job& job : jobs) {
                // A folder on the drive that holds someone else's files is never taken.
                const QString target = root ? BackupEngine::resolveTarget(job.target, *root, job.leaf,
                                                                          job.claimedByRecords + resolved, job.id)
                                            : job.target;
                resolved.insert(target);
                out.targets.append(target);
                // Compared only with a folder inside the chosen folder, on the chosen drive.
                out.refused = refusalToWrite(destination, target, mountTable);
                // One refused target ends planning for the whole run. `targets` then ends with the
                // refused one: if the second of three items is refused it holds two entries, and
                // the third item keeps the target it had.
                if (out.refused)
                    return out;
                auto planned = BackupEngine::plan(job.name, job.source, target);
                if (!planned.ok()) {
                    out.plans = planned.error();
                    // The plans made so far are as many as the index of the item that failed: with
                    // items 0 and 1 planned, a failure of the third gives 2.
                    out.failedAt = plans.size();
                    return out;
                }
                plans.append(planned.value());
            }
            out.plans = plans;
            // Measured once for the chosen folder, because all targets share that drive and
            // plansArrived() compares it with the sum over all projects.
            if (root)
                out.available = availableBytes(*root);
            return out;
        },
        [self](Planned planned) {
            // Released before any outcome is handled, so the machine may sleep while the user is
            // asked to confirm; run() takes a new token.
            self->m_awake.reset();
            if (self->m_abandoned) {
                self->setPhase(Phase::finished);
                return;
            }
            if (planned.refused) {
                for (qsizetype i = 0; i < planned.targets.size() && i < self->m_items.size(); ++i)
                    self->m_items[i].target = planned.targets[i];
                // No row is left waiting on a drive that may not be written.
                for (auto& item : self->m_items)
                    item.progress->setStage(CardImportProgress::Stage::failed(*planned.refused));
                self->setErrorMessage(planned.refused);
                self->setPhase(Phase::finished);
                return;
            }
            self->plansArrived(planned.targets, planned.plans, planned.available, planned.failedAt);
        });
}

// Decides what follows planning, in this order: a planning error, too little space, nothing to
// copy, a question to the user, or the run itself. The space check comes before the plans are
// stored, so a run cannot start from plans that do not fit.
void BackupSession::plansArrived(const QList<QString>& targets, const CardImportResult<QList<CardImportPlan>>& planned,
                                 std::optional<qint64> available, qsizetype failedAt)
{
    for (qsizetype i = 0; i < targets.size() && i < m_items.size(); ++i)
        m_items[i].target = targets[i];
    if (!planned.ok()) {
        // No row is left waiting: the one that could not be read says why, the others that they never started.
        for (qsizetype i = 0; i < m_items.size(); ++i)
            m_items[i].progress->setStage(CardImportProgress::Stage::failed(
                i == failedAt ? planned.error().errorDescription() : QStringLiteral("Not started")));
        setErrorMessage(planned.error().errorDescription());
        setPhase(Phase::finished);
        return;
    }
    const QList<CardImportPlan>& plans = planned.value();
    // Counts just the files still to be copied. If two projects need 300 and 200 bytes the sum is
    // 500, and a drive with exactly 500 free goes on; an unknown free space does not stop the run.
    qint64 needed = 0;
    for (const CardImportPlan& plan : plans) {
        for (const CardFile& file : plan.toCopy)
            needed += file.size;
    }
    if (available && *available < needed) {
        // Nothing is copied: each row shows what is already on the drive and why the rest is not.
        for (qsizetype i = 0; i < m_items.size() && i < plans.size(); ++i) {
            m_items[i].progress->setTotal(int(plans[i].files.size()));
            // Files that planning found on the drive count as done, whether skipped or in
            // conflict: with 10 files, 6 skipped and 1 in conflict, the row shows 7 of 10.
            m_items[i].progress->setDone(int(plans[i].skipped.size() + plans[i].conflicts.size()));
            m_items[i].progress->setStage(CardImportProgress::Stage::failed(QStringLiteral("Not enough space")));
        }
        setErrorMessage(spaceMessage(needed, *available));
        setPhase(Phase::finished);
        return;
    }
    m_plans = plans;
    Counts counts;
    for (qsizetype i = 0; i < m_items.size() && i < plans.size(); ++i) {
        const CardImportPlan& plan = plans[i];
        counts.insert(m_items[i].id, plan.countsSummary());
        m_items[i].progress->setTotal(int(plan.files.size()));
        m_items[i].progress->setDone(int(plan.skipped.size() + plan.conflicts.size()));
    }
    setCounts(counts);

    // Asks for every plan to be empty of copies; a single file to copy in one project sends them
    // all through the normal run, where the up-to-date ones pass through runItem() too.
    const bool nothingToCopy
        = std::all_of(plans.cbegin(), plans.cend(), [](const CardImportPlan& p) { return p.toCopy.isEmpty(); });
    if (nothingToCopy) {
        QList<CardImportPairResult> results;
        for (qsizetype i = 0; i < m_items.size() && i < plans.size(); ++i) {
            m_items[i].progress->setStage(CardImportProgress::Stage::verified());
            // The records are renewed although nothing is written, so the check date and file
            // count are those of this session. No log is written on this path.
            record(m_items[i], plans[i], true);
            CardImportPairResult r;
            r.id = QUuid::createUuid();
            r.label = m_items[i].name;
            r.passed = true;
            r.summary = QStringLiteral("Already on the backup — ") + QLocale().toString(qint64(plans[i].files.size()))
                        + QStringLiteral(" files");
            results.append(r);
        }
        setAlreadyBackedUp(true);
        setResults(results);
        setPhase(Phase::succeeded);
        return;
    }

    QStringList examples;
    int conflicts = 0;
    for (const CardImportPlan& plan : plans) {
        for (const CardFile& file : plan.conflicts) {
            if (isSidecar(file))
                continue;
            ++conflicts;
            // The list stops at five paths while the count goes on: 8 conflicts give a count of 8
            // and 5 examples.
            if (examples.size() < 5)
                examples << file.relativePath;
        }
    }
    setConflictCount(conflicts);
    setConflictExamples(examples);

    const bool driveHoldsFiles = std::any_of(plans.cbegin(), plans.cend(), [](const CardImportPlan& p) {
        return !p.skipped.isEmpty() || !p.conflicts.isEmpty();
    });
    // The session rests in the confirming phase until run() is called from outside. With no files
    // of these projects on the drive there is nothing to ask, and the copy starts directly.
    if (driveHoldsFiles)
        setPhase(Phase::confirming);
    else
        run();
}

// Accepts the preparing phase because plansArrived() calls it before any other phase is set. Since
// it sets the running phase at once, a second call during the run does nothing.
void BackupSession::run()
{
    if (m_abandoned || (phase() != Phase::confirming && phase() != Phase::preparing))
        return;
    setPhase(Phase::running);
    // A cancel() made earlier has marked the old flag, not this one, which is why the abandoned
    // mark is tested above.
    m_cancelFlag = std::make_shared<CardImportCancelFlag>();
    m_awake = m_env.keepAwake(QString::fromLatin1(kKeepAwakeReason));
    runItem(0, std::make_shared<QList<CardImportPairResult>>());
}

// Handles one project and calls itself with the next index from the completion callback, so two
// projects are not copied at the same time. The results travel along in a shared list, and the
// session is held by the callbacks.
void BackupSession::runItem(qsizetype index, std::shared_ptr<QList<CardImportPairResult>> results)
{
    if (index >= m_items.size() || index >= m_plans.size()) {
        finishRun(*results);
        return;
    }
    auto self = shared_from_this();
    const Item item = m_items[index];
    const CardImportPlan plan = m_plans[index];
    const auto flag = m_cancelFlag;
    // Read anew for each item on the main thread, so a drive changed during the run is noticed at
    // the next project.
    const std::optional<BackupDestination> destination = m_monitor.destination();
    const QString mountTable = m_monitor.mountTablePath();
    // Before the first file lands: the target must lie inside the chosen folder on the chosen
    // drive (checked now, not when planned), and the project's folder there is marked as its own.
    BackgroundWork::run(
        ThreadPools::fileCopies(), this,
        [item, plan, destination, mountTable] {
            Claimed out;
            // With nothing to write, the folder is neither checked nor claimed, and the device
            // stays unset.
            if (plan.toCopy.isEmpty())
                return out;
            out.refused = refusalToWrite(destination, item.target, mountTable);
            if (!out.refused)
                out.refused = BackupEngine::claim(item.target, item.id);
            struct stat st {};
            // Read after the claim, when the project's folder has been accepted; if the folder's
            // status cannot be read the device stays unset.
            if (!out.refused && ::stat(QFile::encodeName(item.target).constData(), &st) == 0)
                out.device = quint64(st.st_dev);
            return out;
        },
        [self, item, plan, flag, index, results](Claimed claimed) {
            const std::optional<QString>& refused = claimed.refused;
            // The shared end of an item, reached by both a refusal and a finished copy: it stores
            // the record, keeps the result and starts the next project. Each path must call it
            // exactly once, or the run would stall or go on twice.
            auto recordAndNext = [self, item, plan, index, results](CardImportPairResult result) {
                // Files brought up to date: named once their bytes on the drive match the project's.
                const QStringList updated = BackupEngine::sidecarUpdates(plan);
                if (!updated.isEmpty()) {
                    BackgroundWork::run(
                        ThreadPools::fileCopies(), self.get(),
                        [plan, updated] {
                            QStringList lines;
                            for (const QString& path : updated) {
                                const QString from = plan.source + QLatin1Char('/') + path;
                                const QString to = plan.target + QLatin1Char('/') + path;
                                // The plan says which files were meant to be updated; comparing
                                // both copies here keeps a file that was not brought up to date
                                // out of the log. It reads both files, hence the worker thread.
                                if (FileOps::compareContents(from, to) == FileOps::Comparison::Equal)
                                    lines << (path.endsWith(QLatin1String(".xmp"), Qt::CaseInsensitive)
                                                  ? QStringLiteral("  UPDATED SIDECAR: ")
                                                  : QStringLiteral("  UPDATED (changed since the last backup): "))
                                                 + path;
                            }
                            return lines;
                        },
                        [self, item, plan, index, results, result](QStringList lines) mutable {
                            // The lines are added before the result joins the list, because the
                            // list holds a copy and the log is built from that.
                            result.log << lines;
                            self->record(item, plan, result.passed);
                            results->append(result);
                            self->runItem(index + 1, results);
                        });
                    return;
                }
                self->record(item, plan, result.passed);
                results->append(result);
                self->runItem(index + 1, results);
            };
            if (refused) {
                // A refusal fails this project alone: its row and log say why, and the run goes on
                // with the next one.
                item.progress->setStage(CardImportProgress::Stage::failed(*refused));
                CardImportPairResult result;
                result.id = QUuid::createUuid();
                result.label = item.name;
                result.summary = *refused;
                result.log << item.name + QStringLiteral(": ") + plan.source << QStringLiteral("  → ") + plan.target
                           << QStringLiteral("  FAILED: ") + *refused;
                recordAndNext(result);
                return;
            }
            CardImportPlan guarded = plan;
            guarded.targetDevice = claimed.device; // each file checks that the drive is still there
            CardImportManager::runPair(guarded, item.progress.get(), flag, recordAndNext, self->m_env.clock);
        });
}

// Succeeds when every project passed; one failure gives the finished phase instead. The phase
// changes after the log has been written and its location published, so whoever reacts to the
// phase finds the location set. The machine is kept awake until then.
void BackupSession::finishRun(QList<CardImportPairResult> results)
{
    setResults(results);
    const QStringList lines = logLines(results);
    const bool passed = std::all_of(results.cbegin(), results.cend(), [](const CardImportPairResult& r) { return r.passed; });
    auto writeLog = m_env.writeLog;
    auto self = shared_from_this();
    BackgroundWork::run(
        ThreadPools::utility(), this, [writeLog, lines] { return writeLog(QStringLiteral("Backup"), lines); },
        [self, passed](std::optional<QString> url) {
            self->setLogFileURL(url);
            self->setPhase(passed ? Phase::succeeded : Phase::finished);
            self->m_awake.reset();
        });
}

// Updates the stored backup status of one project, looking it up again by id because it may have
// been removed during the run; in that case, or without a store, nothing is recorded.
void BackupSession::record(const Item& item, const CardImportPlan& plan, bool passed)
{
    ProjectStore* store = m_monitor.projectStore();
    if (!store)
        return;
    const QList<Project>& projects = store->projects();
    const auto it = std::find_if(projects.cbegin(), projects.cend(), [&](const Project& p) { return p.id == item.id; });
    if (it == projects.cend())
        return;
    // A folder outside the current drive's (the drive was changed meanwhile) is no record of it.
    const auto& destination = m_monitor.destination();
    if (!destination || !BackupDestination::contains(destination->path, item.target))
        return;
    const bool clean = std::all_of(plan.conflicts.cbegin(), plan.conflicts.cend(), isSidecar);
    ProjectBackupRecord r;
    // A record about the current drive is carried on, so fields not set below keep their values;
    // otherwise a new one is made for this destination.
    if (const auto existing = m_monitor.record(*it))
        r = *existing;
    else
        r = destination->newRecord(item.target);
    r.path = item.target;
    // Needs both a passed copy and no conflicts other than sidecars. A project that passed with
    // one photo in conflict is stored as not backed up, yet still gets its backup date below.
    r.state = passed && clean ? ProjectBackupRecord::State::backedUp : ProjectBackupRecord::State::notBackedUp;
    r.lastCheckedAt = now();
    // After a failure the date and file count of the last good backup stay as they were, while the
    // check date moves on.
    if (passed) {
        r.lastBackupAt = now();
        r.lastBackupFileCount = plan.files.size();
    }
    store->updateBackup(item.id, r);
}

// Puts a heading and the drive's name and path first, then each project's own log lines after a
// blank line, in the order the projects were copied.
QStringList BackupSession::logLines(const QList<CardImportPairResult>& results) const
{
    QStringList lines;
    lines << QStringLiteral("Vantelle project backup — ") + QLocale().toString(now(), QLocale::ShortFormat);
    if (const auto& d = m_monitor.destination())
        lines << QStringLiteral("Backup drive: ") + d->volumeName + QStringLiteral(" (") + d->path + QStringLiteral(")");
    for (const CardImportPairResult& r : results) {
        lines << QString();
        lines << r.log;
    }
    return lines;
}
