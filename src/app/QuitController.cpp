#include "app/QuitController.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/FolderCheck.h"
#include "platform/ThreadPools.h"
#include "ui/kit/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// “A”, “A” and “B”, “A”, “B” and “C”.
QString joinedNames(const QStringList& names)
{
    QStringList quoted;
    for (const QString& name : names)
        quoted << QStringLiteral("\u201C%1\u201D").arg(name);
    if (quoted.size() < 2)
        return quoted.join(QString());
    return quoted.mid(0, quoted.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + quoted.last();
}

} // namespace

QuitController::QuitController(PersistenceGate& gate, std::chrono::milliseconds bound,
                               std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent)
    , m_gate(gate)
    , m_bound(bound)
    , m_scheduler(std::move(scheduler))
{
    m_presenter.show = [this](const Notice& notice) { defaultShow(notice); };
    m_presenter.hide = [this] {
        if (m_box) {
            m_box->disconnect(this);
            m_box->close();
            m_box->deleteLater();
        }
    };
    // exit(), not quit(): quit() first asks every window to close, and the main window turns
    // a close into closing the project. The windows go at once; the event loop's last turn
    // shows that, then the last saves run (the project list, the cull timer) and it ends.
    m_terminate = [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    };
}

QuitController::~QuitController()
{
    if (m_box)
        delete m_box.data();
}

QuitController::Notice QuitController::noticeFor(int pending, const QStringList& drives, int secondsLeft)
{
    const QString changes = pending == 1 ? QStringLiteral("1 change") : QStringLiteral("%1 changes").arg(pending);
    Notice notice;
    notice.title = drives.isEmpty() ? QStringLiteral("Saving %1\u2026").arg(changes)
                                    : QStringLiteral("Saving %1 to %2\u2026").arg(changes, joinedNames(drives));
    const QString waited = drives.isEmpty() ? (pending == 1 ? QStringLiteral("the change is") : QStringLiteral("the changes are"))
                                            : drives.size() == 1 ? QStringLiteral("the drive has confirmed the marks")
                                                                 : QStringLiteral("the drives have confirmed the marks");
    const QString seconds = secondsLeft == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(secondsLeft);
    notice.message = drives.isEmpty()
        ? QStringLiteral("Vantelle quits as soon as %1 written, or in %2 at most. ").arg(waited, seconds)
        : QStringLiteral("Vantelle quits as soon as %1, or in %2 at most. ").arg(waited, seconds);
    notice.message += pending == 1 ? QStringLiteral("If it is not written by then it is lost; its file stays as it was.")
                                   : QStringLiteral("Changes not written by then are lost; their files stay as they were.");
    return notice;
}

QuitController::Reply QuitController::applicationShouldTerminate()
{
    if (m_terminated)
        return Reply::terminateNow;
    if (m_waiting)
        return Reply::terminateLater; // a quit is already on its way
    emit quitRequested();
    if (m_gate.pending() < 1)
        return Reply::terminateNow;
    m_waiting = true;
    m_waitedMs = 0;
    // The bound runs from the request, whatever the notice and the writes do meanwhile.
    m_deadline = m_scheduler->after(m_bound.count(), [this] { forceQuit(); });
    m_watch = m_scheduler->every(kWatchIntervalMs, [this] { watch(); });
    lookUpDrives();
    waitForWrites();
    return Reply::terminateLater;
}

void QuitController::requestQuit()
{
    if (m_terminated)
        return;
    if (applicationShouldTerminate() == Reply::terminateNow)
        terminate();
}

void QuitController::forceQuit()
{
    if (m_terminated)
        return;
    if (m_gate.pending() > 0)
        logUnsaved();
    terminate();
}

void QuitController::waitForWrites()
{
    // The gate waits on a thread of its own and answers on this object's thread as soon as the
    // writes are done (or its own wait ran out; the deadline above ends the quit in any case).
    const auto answered = [this] {
        if (m_terminated || !m_waiting)
            return;
        if (m_gate.pending() < 1)
            terminate();
    };
    if (m_gate.shouldTerminateNow(this, answered, m_bound))
        QMetaObject::invokeMethod(this, answered, Qt::QueuedConnection);
}

void QuitController::watch()
{
    if (m_terminated || !m_waiting)
        return;
    m_waitedMs += kWatchIntervalMs;
    if (m_gate.pending() < 1) {
        terminate();
        return;
    }
    if (m_waitedMs >= kNoticeAfterMs)
        showNotice();
}

QStringList QuitController::pendingDrives() const
{
    QStringList names;
    QStringList seen;
    for (const QString& key : m_gate.pendingKeys()) {
        const QString drive = FolderCheck::driveKey(QFileInfo(key).absolutePath());
        const auto it = m_driveNames.find(drive);
        if (it == m_driveNames.end() || seen.contains(drive))
            continue;
        seen << drive;
        names << it->second;
    }
    return names;
}

void QuitController::lookUpDrives()
{
    // The mount table and the labels are read without looking at the drives' files: a drive that
    // stopped answering is named like any other.
    for (const QString& key : m_gate.pendingKeys()) {
        const QString folder = QFileInfo(key).absolutePath();
        const QString drive = FolderCheck::driveKey(folder);
        if (m_driveNames.count(drive))
            continue;
        m_driveNames[drive] = FolderCheck::waitingName(folder, std::nullopt);
        FolderCheck::driveLabel(this, drive, [this, drive, folder](const std::optional<QString>& label) {
            m_driveNames[drive] = FolderCheck::waitingName(folder, label);
            if (m_shown)
                showNotice();
        });
    }
}

void QuitController::showNotice()
{
    const qint64 leftMs = std::max<qint64>(0, m_bound.count() - m_waitedMs);
    const Notice notice = noticeFor(std::max(1, m_gate.pending()), pendingDrives(), int((leftMs + 999) / 1000));
    if (m_shown == notice)
        return;
    m_shown = notice;
    if (m_presenter.show)
        m_presenter.show(notice);
}

void QuitController::hideNotice()
{
    if (!m_shown)
        return;
    m_shown.reset();
    if (m_presenter.hide)
        m_presenter.hide();
}

void QuitController::terminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    m_waiting = false;
    m_watch.reset();
    m_deadline.reset();
    hideNotice();
    emit terminating();
    for (const auto& fn : m_beforeTerminate)
        fn();
    if (m_terminate)
        m_terminate();
}

void QuitController::logUnsaved()
{
    const int pending = m_gate.pending();
    QStringList files = m_gate.pendingKeys();
    files.sort();
    const QString summary = QStringLiteral("Quit with %1 unsaved change(s); the marks of these files may not be saved:").arg(pending);
    qWarning("[Vantelle] %s %s", qPrintable(summary),
             files.isEmpty() ? "(no file names known)" : qPrintable(files.join(QStringLiteral(", "))));

    const QString logs = AppPaths::logs();
    if (logs.isEmpty())
        return;
    QString stamp = Clock::shared()->now().toUTC().toString(Qt::ISODate);
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    QByteArray text = summary.toUtf8() + '\n';
    for (const QString& file : std::as_const(files))
        text += file.toUtf8() + '\n';
    // Written off the window's thread (a busy disk takes seconds to flush); the process's end
    // waits for it with the pools' other work.
    const QString path = QDir(logs).filePath(QStringLiteral("Quit-%1.txt").arg(stamp));
    (void)QtConcurrent::run(ThreadPools::utility(), [path, text] {
        if (QDir().mkpath(QFileInfo(path).absolutePath()))
            AtomicFile::write(path, text);
    });
}

void QuitController::defaultShow(const Notice& notice)
{
    if (m_box) {
        m_box->setText(notice.title);
        m_box->setInformativeText(notice.message);
        return;
    }
    QWidget* window = m_window ? m_window() : nullptr;
    QMessageBox* box = Alert::make(QStringLiteral("quitWhileSaving"), notice.title, notice.message, window,
                                   QMessageBox::Warning);
    QPushButton* quit = box->addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
    box->setDefaultButton(quit);
    box->setEscapeButton(quit);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_box = box;
    connect(box, &QMessageBox::buttonClicked, this, [this] { quitAnyway(); });
    box->open();
}
