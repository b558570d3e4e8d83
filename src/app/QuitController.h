#pragma once
// The quit that loses nothing it can keep: a quit request ends the application at once when no
// mark write is pending in the persistence gate; otherwise it waits for the writes off the main
// thread, at most the bound (10 s), and ends as soon as they are done, or when the bound has
// passed, or at once when the photographer chooses Quit Anyway. The window answers throughout.
// A wait that has not ended after kNoticeAfterMs says what it waits for and on which drive
// ("Saving 1 change to “SLOWBK”…", the volume's label, else the folder's name) and how long it
// waits at most. Writes cut off by the end are atomic: each file keeps its old or its new
// content, and a temporary left behind is tidied when its folder opens next. A quit that leaves
// writes unfinished names their files in the console and in a log file. Main thread only.
#include "files/PersistenceGate.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QMessageBox;
class QWidget;

class QuitController : public QObject {
    Q_OBJECT
public:
    enum class Reply { terminateNow, terminateLater };

    // What a waiting quit tells: a title and a message. The default shows them in an alert with
    // a Quit Anyway button (quitAnyway()), window-modal on the window given by setWindow.
    struct Notice {
        QString title;
        QString message;
        bool operator==(const Notice&) const = default;
    };
    struct Presenter {
        std::function<void(const Notice&)> show; // shows the notice, or shows it anew when it changed
        std::function<void()> hide;
    };

    // A quit that ends within this shows nothing.
    static constexpr qint64 kNoticeAfterMs = 300;
    // How often the notice's count and seconds are brought up to date.
    static constexpr qint64 kWatchIntervalMs = 250;

    explicit QuitController(PersistenceGate& gate = PersistenceGate::shared(),
                            std::chrono::milliseconds bound = PersistenceGate::kQuitWaitBound,
                            std::shared_ptr<Scheduler> scheduler = Scheduler::shared(), QObject* parent = nullptr);
    ~QuitController() override;

    // Replaces the alert (tests).
    void setPresenter(Presenter presenter) { m_presenter = std::move(presenter); }
    // The window the alert is modal on (none: an alert of its own).
    void setWindow(std::function<QWidget*()> window) { m_window = std::move(window); }
    // Runs last, just before the application ends (default: QCoreApplication::exit(0)).
    void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }
    // Runs before terminating, on every path (saves that must not wait for the next write).
    void addBeforeTerminate(std::function<void()> fn) { m_beforeTerminate.push_back(std::move(fn)); }

    // The delegate's answer to a quit request; with terminateLater the controller ends the
    // application itself once the writes are done, the bound has passed or the photographer
    // chose to quit anyway.
    Reply applicationShouldTerminate();
    // A quit request from the user, a window or a signal: answers as above and ends at once on
    // terminateNow.
    void requestQuit();
    // Ends now, whatever is pending, naming the unsaved files.
    void forceQuit();
    // The notice's button: ends now, as forceQuit.
    void quitAnyway() { forceQuit(); }

    bool isWaiting() const { return m_waiting; }
    bool hasTerminated() const { return m_terminated; }
    // The notice while it shows.
    std::optional<Notice> shownNotice() const { return m_shown; }

    // The notice of `pending` changes going to `drives` (their names, in the order found), with
    // `secondsLeft` of the wait (pure).
    static Notice noticeFor(int pending, const QStringList& drives, int secondsLeft);

    Q_SIGNAL void terminating();
    // A quit was asked for: marks held back by views go to the gate before it is counted.
    Q_SIGNAL void quitRequested();

private:
    void waitForWrites();
    void watch();
    void lookUpDrives();
    QStringList pendingDrives() const;
    void showNotice();
    void hideNotice();
    void terminate();
    void logUnsaved();
    void defaultShow(const Notice& notice);

    PersistenceGate& m_gate;
    std::chrono::milliseconds m_bound;
    std::shared_ptr<Scheduler> m_scheduler;
    Presenter m_presenter;
    std::function<QWidget*()> m_window;
    std::function<void()> m_terminate;
    std::vector<std::function<void()>> m_beforeTerminate;
    bool m_waiting = false;
    bool m_terminated = false;
    qint64 m_waitedMs = 0; // by the watch's count, so that a test's scheduler moves it
    ScheduledTaskPtr m_watch;
    ScheduledTaskPtr m_deadline;
    std::optional<Notice> m_shown;
    // The drives of the pending writes (mount point to name), named by label once it is known.
    std::map<QString, QString> m_driveNames;
    QPointer<QMessageBox> m_box;
};
