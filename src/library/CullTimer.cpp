/*
 * Counts the seconds spent culling a folder, keeps the total in a file per folder and estimates
 * the time left. CullTimer moves between its run states on user activity, idle time and
 * application state; while running, a tick adds a second and feeds the position to
 * CullPaceEstimator. The total is saved on pausing, switching folder, stopping and quitting.
 * Because the file's name and saved total arrive later from the drive's queue, start() numbers
 * each opening and keeps early seconds in a shared value until the answer comes.
 */
#include "library/CullTimer.h"

#include "files/FolderIdentity.h"
#include "files/MetadataCache.h"
#include "platform/AtomicFile.h"
#include "platform/DriveQueue.h"
#include "platform/FileTree.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <cmath>

// ----- CullPaceEstimator -----

void CullPaceEstimator::recordTick(int position, int total)
{
    remaining = std::max(0, total - position);
    // The first sample sets a starting position and counts no second, since there is nothing to
    // compare it with.
    if (lastPosition) {
        const int delta = position - *lastPosition;
        // Moves of 1 to 10 forward count as steps; a step back, a standstill or a longer jump
        // counts as a second without progress. From 40 to 43 adds 3, from 40 to 60 adds 0.
        pushSecond(delta >= 1 && delta <= 10 ? delta : 0);
    }
    lastPosition = position;
    updateDisplayed();
}

void CullPaceEstimator::pushSecond(int steps)
{
    // Once the ring is full, windowNext points at the oldest second, whose steps must leave the
    // running sum before the slot is overwritten.
    if (windowFilled == windowSize)
        windowSteps -= window[size_t(windowNext)];
    else
        ++windowFilled;
    window[size_t(windowNext)] = steps;
    windowSteps += steps;
    windowNext = (windowNext + 1) % windowSize;
    ++sessionSeconds;
    sessionSteps += steps;
}

void CullPaceEstimator::updateDisplayed()
{
    ++ticksSinceDisplayChange;
    if (!lastPosition) {
        displayedEtaSeconds.reset();
        ticksSinceDisplayChange = 0;
        return;
    }
    double estimate = 0;
    if (remaining > 0) {
        // Both minimums must be met, 120 sampled seconds and 30 steps; until then no estimate is
        // shown.
        if (sessionSeconds < 120 || sessionSteps < 30) {
            displayedEtaSeconds.reset();
            ticksSinceDisplayChange = 0;
            return;
        }
        const double overall = double(sessionSteps) / double(sessionSeconds);
        const double windowRate = windowFilled >= 1 ? double(windowSteps) / double(windowFilled) : overall;
        // Recent pace weighs more than the session's average. With 90 steps in the last 300 s
        // (0.3) and 120 in 600 s overall (0.2), the rate is 0.21 + 0.06 = 0.27, so 270 remaining
        // images give 1000 s.
        const double rate = 0.7 * windowRate + 0.3 * overall;
        if (rate <= 0.000001) {
            displayedEtaSeconds.reset();
            ticksSinceDisplayChange = 0;
            return;
        }
        estimate = double(remaining) / rate;
    }
    const int next = int(std::lround(estimate));
    if (displayedEtaSeconds) {
        const int shown = *displayedEtaSeconds;
        // The shown value stays while the new one is within 10 % of it, for at most 29 ticks. With
        // 1000 shown, 950 waits and 880 replaces it at once. Reaching or leaving zero is shown
        // without delay.
        if (std::abs(next - shown) <= 0.1 * shown && ticksSinceDisplayChange < 30 && ((next == 0) == (shown == 0)))
            return;
    }
    displayedEtaSeconds = next;
    ticksSinceDisplayChange = 0;
}

QString CullPaceEstimator::format(qint64 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("Done");
    if (seconds < 60)
        return QStringLiteral("<1m left");
    qint64 minutes = std::llround(double(seconds) / 60.0);
    // From 30 minutes on, the value is rounded to steps of 5, which can carry it into hours: 3500
    // s is 58 minutes, then 60, shown as "~1h 00m left".
    if (minutes > 29) {
        minutes = std::llround(double(minutes) / 5.0) * 5;
        if (minutes > 59)
            return QStringLiteral("~%1h %2m left").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("~%1m left").arg(minutes);
}

// ----- CullTimerStore -----

namespace CullTimerStore {

namespace {

const QString kTotalKey = QStringLiteral("totalElapsedSeconds");

std::optional<CullTimerState> decode(const QByteArray& data)
{
    const auto root = PropertyList::read(data);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant value = root->toMap().value(kTotalKey);
    // A whole number is accepted beside a real one; a total of another type makes the file count
    // as no timer file.
    if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::LongLong)
        return std::nullopt;
    const double seconds = value.toDouble();
    // A negative or non-finite total is not a clock reading.
    if (!std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return CullTimerState { seconds };
}

} // namespace

QMutex& writeLock()
{
    static QMutex lock;
    return lock;
}

std::optional<QString> url(const QString& folderURL)
{
    const auto dir = MetadataCache::cacheDirectory();
    if (!dir)
        return std::nullopt;
    const QString key = FolderIdentity::key(folderURL);
    if (!FolderIdentity::isValidKey(key))
        return std::nullopt;
    return *dir + QLatin1Char('/') + key + QLatin1String(MetadataCache::kTimerSuffix);
}

void write(const CullTimerState& state, const QString& folderURL)
{
    if (const auto path = url(folderURL))
        writeFile(state, *path);
}

void writeFile(const CullTimerState& state, const QString& file)
{
    // decode() would reject a non-finite total, so it is not written and the earlier file stays.
    if (!std::isfinite(state.totalElapsedSeconds))
        return;
    QMutexLocker lock(&writeLock());
    const auto data = PropertyList::write(QVariantMap { { kTotalKey, state.totalElapsedSeconds } });
    if (data)
        AtomicFile::write(file, *data);
}

std::optional<CullTimerState> read(const QString& folderURL)
{
    const auto path = url(folderURL);
    return path ? readFile(*path) : std::nullopt;
}

std::optional<CullTimerState> readFile(const QString& file)
{
    QByteArray data;
    // The read is limited to 1 << 20 = 1,048,576 bytes, and any status but Ok counts as no saved
    // state.
    if (FileTree::readBoundedFile(file, data, 1 << 20) != FileTree::ReadStatus::Ok)
        return std::nullopt;
    return decode(data);
}

} // namespace CullTimerStore

// ----- CullTimer -----

CullTimer::CullTimer(QObject* parent, std::shared_ptr<Scheduler> scheduler)
    : QObject(parent)
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
{
    // Active-state changes exist only with a GUI application; with a plain QCoreApplication just
    // the save at quitting is connected.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &CullTimer::applicationStateChanged);
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CullTimer::applicationWillTerminate);
}

CullTimer::~CullTimer() = default;

void CullTimer::cancelTimers()
{
    m_tick.reset();
    m_idleTimer.reset();
}

void CullTimer::saveCurrentFolder()
{
    if (!folderURL)
        return;
    // Before the saved total is read, elapsedSeconds() lacks it, and writing it would replace the
    // file's larger total. The seconds therefore go to the shared value until then. A named folder
    // without a file path is not saved.
    if (m_named) {
        if (m_timerFile)
            CullTimerStore::writeFile(CullTimerState { elapsedSeconds() }, *m_timerFile);
    } else if (m_unnamedSeconds) {
        *m_unnamedSeconds = elapsedSeconds(); // written once the file is named
    }
}

void CullTimer::start(const QString& folder)
{
    if (folderURL == folder)
        return;
    if (folderURL) {
        cancelTimers();
        // Saving must come before the fields below are reset, as it still needs the old folder's
        // file, naming state and shared seconds.
        saveCurrentFolder();
    }
    folderURL = folder;
    m_timerFile.reset();
    m_named = false;
    const quint64 opening = ++m_opening;
    // The completion below holds this value too, so it outlives m_unnamedSeconds being reset or
    // replaced when the folder is left.
    auto unnamed = std::make_shared<double>(0.0);
    m_unnamedSeconds = unnamed;
    resetPace();
    setElapsedSeconds(0.0);
    runState = RunState::notStarted;
    setIsRunning(false);
    setIsAutoPaused(false);
    struct Named {
        std::optional<QString> file;
        double saved = 0;
    };
    DriveQueue::run(
        this, folder,
        [folder] {
            // This part runs on the drive's queue and uses only its own copy of the folder, no
            // member of the timer.
            Named named;
            named.file = CullTimerStore::url(folder);
            if (named.file) {
                if (const auto state = CullTimerStore::readFile(*named.file))
                    named.saved = state->totalElapsedSeconds;
            }
            return named;
        },
        [this, opening, unnamed](const Named& named) {
            // The numbers match while the folder is still the current one. Seconds counted
            // meanwhile are added to the saved total: 600 saved and 4 counted give 604.
            if (opening == m_opening) {
                m_timerFile = named.file;
                m_named = true;
                m_unnamedSeconds.reset();
                setElapsedSeconds(named.saved + elapsedSeconds());
                return;
            }
            // Left before its file was named: what was counted there is added to its total.
            if (named.file && *unnamed > 0)
                CullTimerStore::writeFile(CullTimerState { named.saved + *unnamed }, *named.file);
        });
}

void CullTimer::stop()
{
    cancelTimers();
    saveCurrentFolder();
    folderURL.reset();
    m_timerFile.reset();
    m_named = false;
    m_unnamedSeconds.reset();
    // Makes the answer to a pending start() outdated, so it cannot bring back the total of the
    // folder just closed.
    ++m_opening;
    resetPace();
    setElapsedSeconds(0);
    runState = RunState::notStarted;
    setIsRunning(false);
    setIsAutoPaused(false);
}

void CullTimer::resetPace()
{
    paceEstimator = CullPaceEstimator {};
    if (etaSeconds())
        setEtaSeconds(std::nullopt);
}

void CullTimer::registerCullAction()
{
    switch (runState) {
    case RunState::running:
        scheduleIdleTimeout();
        break;
    // A manual pause outlasts culling actions, unlike an automatic one.
    case RunState::pausedManual:
        break;
    case RunState::notStarted:
    case RunState::pausedAuto:
        resume();
        break;
    }
}

void CullTimer::noteActivity()
{
    // A clock that has not started stays so here; it takes registerCullAction() or resume() to
    // start it.
    if (runState == RunState::running)
        scheduleIdleTimeout();
    else if (runState == RunState::pausedAuto)
        resume();
}

void CullTimer::resume()
{
    runState = RunState::running;
    setIsRunning(true);
    setIsAutoPaused(false);
    startTicking();
    scheduleIdleTimeout();
}

void CullTimer::togglePauseFromControls()
{
    if (runState == RunState::running)
        pause(false);
    else
        resume();
}

void CullTimer::scheduleIdleTimeout()
{
    // A new 30 s countdown takes the place of the earlier one, so the pause comes 30 s after the
    // last call.
    m_idleTimer = m_scheduler->after(idleTimeoutMs, [this] { pause(true); });
}

void CullTimer::pause(bool automatic)
{
    // Without this test an automatic pause could turn a manual one into pausedAuto, which the next
    // activity would end.
    if (runState != RunState::running)
        return;
    runState = automatic ? RunState::pausedAuto : RunState::pausedManual;
    setIsRunning(false);
    setIsAutoPaused(automatic);
    cancelTimers();
    saveCurrentFolder();
}

void CullTimer::startTicking()
{
    // An active tick is kept, so that resuming again does not restart the second under way.
    if (m_tick && m_tick->isActive())
        return;
    m_tick = m_scheduler->every(tickIntervalMs, [this] { tick(); });
}

void CullTimer::tick()
{
    // Time is the number of ticks and not a difference of clock readings, so a delayed tick still
    // adds one second.
    setElapsedSeconds(elapsedSeconds() + 1);
    if (!progressProvider)
        return;
    const auto progress = progressProvider();
    if (!progress)
        return;
    paceEstimator.recordTick(progress->first, progress->second);
    if (paceEstimator.displayedEtaSeconds != etaSeconds())
        setEtaSeconds(paceEstimator.displayedEtaSeconds);
}

void CullTimer::applicationStateChanged(Qt::ApplicationState state)
{
    // Handled just after the event, as the application's own notifications are.
    if (state == Qt::ApplicationActive) {
        // The run state is tested inside the queued call, because it may change before that call
        // runs. A manual pause is left alone when the application becomes active again.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (runState == RunState::pausedAuto)
                    resume();
            },
            Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (runState == RunState::running)
                    pause(true);
            },
            Qt::QueuedConnection);
    }
}

void CullTimer::applicationWillTerminate()
{
    saveCurrentFolder();
}
