#pragma once
// The launcher: the window's content while no project is active. A header with the logo,
// the product name and version and the open buttons; the camera-card and backup banners; and
// the projects as a grid of cards (or, with none, an invitation to open a folder). From here
// the user opens a folder (panel or drop), and opens, renames, relinks, reveals, removes and
// backs up projects. Every change goes through ProjectStore, BackupMonitor or
// CardInsertMonitor; the launcher keeps only view state, discarded when a project opens.
//
// The backup and card-import screens are supplied by whoever shows the launcher; without
// them the launcher offers neither (no Back Up buttons, no import button or card banner).
// Main thread only.
#include "platform/FolderCheck.h"
#include "projects/Project.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class BackupMonitor;
class CardInsertMonitor;
class DriveWaitLine;
class ProjectCard;
class ProjectGrid;
class ProjectStore;
class QLineEdit;
class QMenu;
class QStackedWidget;

class LauncherView : public QWidget {
    Q_OBJECT
public:
    // A folder panel's request; the answer is the chosen folder, nullopt when cancelled.
    struct FolderPanel {
        QString title;
        QString message;     // empty: none
        QString prompt;      // the confirm button
        QString startFolder; // the chooser opens there, or at the nearest folder above it that answers
    };
    using ChooseFolder = std::function<void(const FolderPanel& panel, std::function<void(std::optional<QString>)> done)>;

    struct Environment {
        ProjectStore& projectStore;
        BackupMonitor* backup = nullptr;         // null: BackupMonitor::shared()
        CardInsertMonitor* cardInsert = nullptr; // null: CardInsertMonitor::shared() (only with a card-import sheet)
        // The backup screen for a run over these projects; null: backups are not offered here.
        std::function<QDialog*(QWidget* parent, const QList<Project>& projects)> backupSheet {};
        // The card-import screen; null: card import is not offered here.
        std::function<QDialog*(QWidget* parent)> cardImportSheet {};
        ChooseFolder chooseFolder {};                     // null: a file dialog of its own
        std::function<void(const QString&)> revealFolder {}; // null: the desktop's file manager
    };

    explicit LauncherView(Environment environment, QWidget* parent = nullptr);
    explicit LauncherView(ProjectStore& projectStore, QWidget* parent = nullptr);
    ~LauncherView() override;

    // The operations of the launcher's buttons, tiles and menus.
    void openFolder();
    // Opens a folder's project (asking for a name when it is new), as the panel does. Drops
    // the wait for a folder under way.
    void openFolderAt(const QString& folderPath);
    // Opens the project once its folder's drive answered (the launcher's waiting line shows the
    // wait); one gone from its drive is relinked.
    void openProject(const Project& project);
    // Runs `answered` once `folder`'s drive answered, the wait shown on the launcher's waiting
    // line; the latest wait is the only one answered, and none is once a project opened or the
    // photographer stopped waiting. A dropped folder and the folder named at launch open so.
    void waitForFolder(const QString& folder, std::function<void(const FolderCheck::Answer&)> answered);
    DriveWaitLine* waitLine() const { return m_waitLine; }
    void relink(const Project& project, std::function<void(const Project&)> then = {});
    // The tile's context menu, built now (the folder is tested now); the caller owns it.
    QMenu* contextMenu(const Project& project, QWidget* parent = nullptr);
    void startBackup(const QList<Project>& projects);
    void showRename(const Project& project);
    void showRemove(const Project& project);
    void select(const QUuid& id);

    // View state, for the window and tests.
    const std::optional<QUuid>& selectedProjectID() const { return m_selectedProjectID; }
    QList<ProjectCard*> cards() const;
    ProjectCard* cardFor(const QUuid& id) const;
    QWidget* backUpButtonFor(const QUuid& id) const;
    bool showsEmptyState() const;
    // A check of a project's folder is under way (the cards show the last known state).
    bool isCheckingFolders() const;
    bool showsCardInsertBanner() const;
    bool showsBackupBanner() const;
    QString backupBannerText() const;
    bool isDragTargeted() const { return m_isDragTargeted; }
    QDialog* renameAlert() const { return m_renameAlert; }
    QMessageBox* removeConfirmation() const { return m_removeConfirmation; }
    QMessageBox* folderInUseAlert() const { return m_folderInUseAlert; }
    // The alert about a project list that could not be read (shown once per run).
    QMessageBox* listNoticeAlert() const { return m_listNoticeAlert; }
    // Takes the store's notice about its list file and opens its alert, window-modal over
    // parent; nullptr when there is none. Over a project's window the application opens it.
    static QMessageBox* openListNotice(ProjectStore& store, QWidget* parent);
    QDialog* backupSheet() const { return m_backupSheet; }
    QDialog* cardImportSheet() const { return m_cardImportSheet; }
    const std::optional<QList<QUuid>>& pendingBackupIDs() const { return m_pendingBackupIDs; }
    BackupMonitor& backup() const { return m_backup; }

    // A widget of the header, the banners or the empty state, by object name.
    QWidget* part(const QString& objectName) const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeEmptyState();
    QWidget* makeCardInsertBanner();
    QWidget* makeBackupBanner();
    void projectsChanged();
    void refreshBanners();
    void setDragTargeted(bool targeted);
    void settingsClosed();
    void presentBackup(const QList<Project>& projects);
    void presentCardImport();
    void showListNotice();
    void chooseFolder(const FolderPanel& panel, std::function<void(std::optional<QString>)> done);

    Environment m_env;
    ProjectStore& m_projectStore;
    BackupMonitor& m_backup;
    CardInsertMonitor* m_cardInsert = nullptr;

    std::optional<QUuid> m_selectedProjectID;
    bool m_isDragTargeted = false;
    std::optional<QList<QUuid>> m_pendingBackupIDs;
    QPointer<QDialog> m_renameAlert;
    QPointer<QMessageBox> m_removeConfirmation;
    QPointer<QMessageBox> m_folderInUseAlert;
    QPointer<QMessageBox> m_listNoticeAlert;
    QPointer<QDialog> m_backupSheet;
    QPointer<QDialog> m_cardImportSheet;
    QPointer<QDialog> m_folderChooser; // the open or relink chooser while it shows

    QWidget* m_cardBanner = nullptr;
    QWidget* m_backupBanner = nullptr;
    DriveWaitLine* m_waitLine = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_emptyState = nullptr;
    ProjectGrid* m_grid = nullptr;
    QWidget* m_dropOverlay = nullptr;
};
