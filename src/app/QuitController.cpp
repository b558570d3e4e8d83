#include "app/QuitController.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "ui/kit/Alert.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString savingTitle(int pending)
{
    return pending == 1 ? QStringLiteral("Saving 1 change…") : QStringLiteral("Saving %1 changes…").arg(pending);
}

} // namespace

QuitController::QuitController(PersistenceGate& gate, std::chrono::milliseconds bound,
                               std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent)
    , m_gate(gate)
    , m_bound(bound)
    , m_scheduler(std::move(scheduler))
{
    m_ask = [this](int pending, std::function<void(Choice)> answer) { defaultAsk(pending, std::move(answer)); };
    // exit(), not quit(): quit() first asks every window to close, and the main window turns
    // a close into closing the project.
    m_terminate = [] { QCoreApplication::exit(0); };
}

QuitController::~QuitController()
{
    if (m_question)
        delete m_question.data();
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
    // The gate waits on a thread of its own and answers on this object's thread.
    if (m_gate.shouldTerminateNow(this, [this] { writesWaited(); }, m_bound))
        QMetaObject::invokeMethod(this, [this] { writesWaited(); }, Qt::QueuedConnection);
}

void QuitController::writesWaited()
{
    if (m_terminated || m_asking)
        return;
    if (m_gate.pending() < 1) {
        terminate();
        return;
    }
    ask();
}

void QuitController::ask()
{
    m_asking = true;
    const quint64 generation = ++m_askGeneration;
    // While the question is up, the writes may still finish: then it goes away and the quit ends.
    m_watch = m_scheduler->every(kWatchIntervalMs, [this, generation] {
        if (m_asking && generation == m_askGeneration && m_gate.pending() < 1)
            answered(Choice::keepWaiting);
    });
    m_ask(m_gate.pending(), [this, generation](Choice choice) {
        if (generation == m_askGeneration)
            answered(choice);
    });
}

void QuitController::answered(Choice choice)
{
    if (!m_asking)
        return;
    m_asking = false;
    ++m_askGeneration;
    m_watch.reset();
    if (m_question) {
        m_question->disconnect(this);
        m_question->close();
        m_question->deleteLater();
    }
    if (choice == Choice::quitAnyway) {
        forceQuit();
        return;
    }
    if (m_gate.pending() < 1)
        terminate();
    else
        waitForWrites();
}

void QuitController::terminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    m_waiting = false;
    m_watch.reset();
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
    if (logs.isEmpty() || !QDir().mkpath(logs))
        return;
    QString stamp = Clock::shared()->now().toUTC().toString(Qt::ISODate);
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    QByteArray text = summary.toUtf8() + '\n';
    for (const QString& file : std::as_const(files))
        text += file.toUtf8() + '\n';
    AtomicFile::write(QDir(logs).filePath(QStringLiteral("Quit-%1.txt").arg(stamp)), text);
}

void QuitController::defaultAsk(int pending, std::function<void(Choice)> answer)
{
    QMessageBox* box = Alert::make(
        QStringLiteral("quitWhileSaving"), savingTitle(pending),
        QStringLiteral("Vantelle is still writing marks to disk. If you quit now, the changes that are not written yet are lost."),
        nullptr, QMessageBox::Warning);
    QPushButton* keep = box->addButton(QStringLiteral("Keep Waiting"), QMessageBox::AcceptRole);
    QPushButton* quit = box->addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_question = box;
    connect(box, &QMessageBox::buttonClicked, this, [answer, quit](QAbstractButton* button) {
        answer(button == quit ? Choice::quitAnyway : Choice::keepWaiting);
    });
    box->open();
}
