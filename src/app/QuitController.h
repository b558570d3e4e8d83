#pragma once
// The quit that loses nothing: a quit request ends the application at once when no mark write
// is pending in the persistence gate; otherwise it waits for the writes off the main thread, at
// most the bound (10 s), and ends as soon as they are done. When writes are still pending after
// the bound, the user is asked ("Saving N changes…": keep waiting, or quit anyway); the
// question goes away by itself once the writes finish. A forced quit names the unsaved files in
// the console and in a log file. Main thread only.
#include "files/PersistenceGate.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

class QMessageBox;

class QuitController : public QObject {
    Q_OBJECT
public:
    enum class Reply { terminateNow, terminateLater };
    enum class Choice { keepWaiting, quitAnyway };
    // Shows the question for `pending` writes; `answer` may be called later, once.
    using Ask = std::function<void(int pending, std::function<void(Choice)> answer)>;

    static constexpr qint64 kWatchIntervalMs = 250;

    explicit QuitController(PersistenceGate& gate = PersistenceGate::shared(),
                            std::chrono::milliseconds bound = PersistenceGate::kQuitWaitBound,
                            std::shared_ptr<Scheduler> scheduler = Scheduler::shared(), QObject* parent = nullptr);
    ~QuitController() override;

    // Replaces the question (the default is a message box).
    void setAsk(Ask ask) { m_ask = std::move(ask); }
    // Runs last, just before the application ends (default: QCoreApplication::exit(0)).
    void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }
    // Runs before terminating, on every path (saves that must not wait for the next write).
    void addBeforeTerminate(std::function<void()> fn) { m_beforeTerminate.push_back(std::move(fn)); }

    // The delegate's answer to a quit request; with terminateLater the controller ends the
    // application itself once the writes are done or the user chose to quit anyway.
    Reply applicationShouldTerminate();
    // A quit request from the user, a window or a signal: answers as above and ends at once on
    // terminateNow.
    void requestQuit();
    // Ends now, whatever is pending, naming the unsaved files.
    void forceQuit();

    bool isWaiting() const { return m_waiting; }
    bool isAsking() const { return m_asking; }
    bool hasTerminated() const { return m_terminated; }

    Q_SIGNAL void terminating();
    // A quit was asked for: marks held back by views go to the gate before it is counted.
    Q_SIGNAL void quitRequested();

private:
    void waitForWrites();
    void writesWaited();
    void ask();
    void answered(Choice choice);
    void terminate();
    void logUnsaved();
    void defaultAsk(int pending, std::function<void(Choice)> answer);

    PersistenceGate& m_gate;
    std::chrono::milliseconds m_bound;
    std::shared_ptr<Scheduler> m_scheduler;
    Ask m_ask;
    std::function<void()> m_terminate;
    std::vector<std::function<void()>> m_beforeTerminate;
    bool m_waiting = false;
    bool m_asking = false;
    bool m_terminated = false;
    quint64 m_askGeneration = 0;
    ScheduledTaskPtr m_watch;
    QPointer<QMessageBox> m_question;
};
