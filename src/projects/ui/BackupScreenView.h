#pragma once
// The sheet through which the user follows one backup run: the projects and the drive, then
// what the run's phase calls for (waiting for the drive, checking, the notice before copying,
// the copy, the outcome), or the success screen. It holds no backup logic: every figure comes
// from the session's and the monitor's published state, and it changes the session only
// through begin() (on first show), run() ("Continue", while still confirming), the run's
// cancel flag ("Stop Backup") and cancel() (leaving before the copy has started).
//
// It never closes while a copy runs: no button, Escape or the title bar's close. Before the
// copy, leaving abandons the session, so that a backup the user turned down never starts on
// its own. Main thread only.
#include "projects/BackupMonitor.h"
#include "projects/BackupSession.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class FilterToggleButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class TransferFolderBox;

namespace BackupScreenText {

// "Project" for one item, "Projects" for any other count.
QString projectsLabel(qsizetype itemCount);
// "Connect <volume> to back up. …", "your backup drive" without a destination; a drive that is
// not responding, or a folder not recognised as the drive chosen, says so.
QString waitingText(const std::optional<BackupDestination>& destination,
                    BackupMonitor::Connection connection = BackupMonitor::Connection::notConnected);
// The drive column's detail line; absent when connected with the free space unknown.
std::optional<QString> driveDetail(const std::optional<BackupDestination>& destination,
                                   BackupMonitor::Connection connection, std::optional<qint64> freeBytes);
// "1 file already exists on the backup …" / "3 files already exist on the backup …".
QString conflictSentence(int count);
// "• path" per example, then "…and N more" when fewer examples than conflicts.
QStringList conflictLines(const QStringList& examples, int count);
QString successTitle(bool alreadyBackedUp);
// The line under the success title. `matchedOnly`: some files were found already on the
// drive (same name and size) and not copied in this run, so not every file was verified.
QString successLine(bool alreadyBackedUp, qsizetype itemCount, bool matchedOnly);
// The footer's buttons in a phase, leading to trailing (none for the success screen).
QStringList footerButtons(BackupSession::Phase phase);

} // namespace BackupScreenText

class BackupScreenView : public QDialog {
    Q_OBJECT
public:
    struct Environment {
        // Free space of the volume holding a path; CardImportFileManager::availableBytes when
        // empty. Called on the utility pool.
        std::function<std::optional<qint64>(const QString& path)> availableBytes;
        // Opens a file in its default application and answers on `context`'s thread whether it
        // opened; FileReveal::open when empty.
        std::function<void(const QString& path, QObject* context, std::function<void(bool opened)> done)> openFile;
    };

    // Lists of this many items or more scroll in a box of fixed height.
    static constexpr int scrollFrom = 6;
    static constexpr int listHeight = 260;
    static constexpr int logHeight = 160;
    static constexpr int idealWidth = 920;

    // `onClose` runs when the screen closes by its own buttons or keys; the screen then
    // finishes itself.
    BackupScreenView(std::shared_ptr<BackupSession> session, BackupMonitor& monitor, std::function<void()> onClose = {},
                     bool showLog = false, Environment environment = {}, QWidget* parent = nullptr);
    ~BackupScreenView() override;

    const std::shared_ptr<BackupSession>& session() const { return m_session; }

    // Acts as the phase's "Cancel" where it has one; does nothing otherwise.
    void reject() override;
    // Opens the run's log file; nothing without one. Where no application opens it, an alert
    // gives its path.
    void openLog();

    // What is shown now, for tests and tools.
    enum class Panel { waiting, notice, progress, success };
    Panel panel() const;
    QStringList footerButtonTexts() const;
    // A button of the screen by its text (the smaller log button is "Open Log File (log)").
    FilterToggleButton* button(const QString& text) const;
    bool projectsScroll() const;
    bool progressScrolls() const;
    bool showsResultPanel() const;
    bool showLog() const { return m_showLog; }
    void setShowLog(bool show);
    QString logText() const;
    std::optional<QString> errorText() const;
    TransferFolderBox* driveBox() const { return m_driveBox; }
    std::optional<qint64> freeBytes() const { return m_freeBytes; }
    // Every text of the phase area (or the success screen) in reading order.
    QStringList texts() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeMainTop();
    QWidget* makeProjectsPanel();
    QWidget* makePhaseArea();
    QWidget* makeWaitingPanel();
    QWidget* makeNoticePanel();
    QWidget* makeProgressPanel();
    QWidget* makeResultPanel();
    QWidget* makeFooter();
    QWidget* makeSuccessScreen();
    FilterToggleButton* makeButton(const QString& text, QSizeF size, bool active, bool returnKey,
                                   std::function<void()> action, QWidget* parent);
    void sessionChanged();
    void monitorChanged();
    void lookUpFreeSpace();
    void refreshDrive();
    void rebuild();
    void fitHeight();
    void closeScreen();
    void cancelPressed();
    void continuePressed();
    void stopPressed();
    bool matchedOnly() const;

    std::shared_ptr<BackupSession> m_session;
    BackupMonitor& m_monitor;
    std::function<void()> m_onClose;
    bool m_showLog;
    Environment m_env;
    bool m_begun = false;
    std::optional<BackupSession::Phase> m_shownPhase; // the phase whose page is shown
    bool m_closing = false;

    // The last free-space lookup: for which folder, and its answer.
    quint64 m_lookupGeneration = 0;
    std::optional<QString> m_lookupKey;
    std::optional<qint64> m_freeBytes;

    QScrollArea* m_scroll = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_mainScreen = nullptr;
    QVBoxLayout* m_mainColumn = nullptr;
    QScrollArea* m_projectsScroll = nullptr;
    TransferFolderBox* m_driveBox = nullptr;
    QPointer<QWidget> m_phaseArea;
    QPointer<QWidget> m_successScreen;
    // Below the scrolling content, always in view: the buttons of what is shown.
    QWidget* m_buttonBar = nullptr;
    QPointer<QWidget> m_barContent;
    QPointer<QScrollArea> m_progressScroll;
    QPointer<QWidget> m_resultPanel;
};
