#pragma once
// The program's one folder chooser: a dialog with a field for a path, the list of the folders
// in the folder it shows, Back, Forward and Up, a "Look in" list and a sidebar of places, and
// its accept and Cancel buttons.
//
// It never looks at a drive on the main thread. Every listing is read on the listed folder's
// drive lane (FolderChooserModel, DriveQueue); every folder confirmed and every place offered
// is checked off the main thread (FolderCheck); the field completes from listings already read
// or read on their drive's lane. A move (a folder entered from the list, Up, Back, Forward, the
// "Look in" list, the sidebar) shows its folder at once and fills the list when the folder's
// drive answers: meanwhile, past waits().showWaitingMs, the list says which drive it waits for
// ("Waiting for “LABEL”…"), past waits().notRespondingMs that the drive is not responding,
// and Stop Waiting takes the move back. Everything else in the chooser works meanwhile.
//
// The answer is what the field names, resolved against the shown folder: a folder selected in
// the list puts its name in the field, typing clears the selection, and an empty field names the
// shown folder. Confirming checks that folder on its drive (waiting as long as the drive takes,
// with a line that says so and Stop Waiting) and accepts once it answers as a folder that may be
// opened; otherwise an alert says why and the chooser stays open.
//
// The chooser opens at the first of its start folders whose listing answers, else at the home
// folder; a start folder whose drive is slow is waited for there. The caller sets the title, the
// accept label, the start folders and the modality, opens it, and reads chosenFolder() once it
// is accepted. Main thread.
#include "platform/FolderCheck.h"
#include "ui/kit/FolderChooserHistory.h"
#include "ui/kit/FolderChooserModel.h"
#include "platform/VolumeWatcher.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

class DialogButtonRow;
class DriveWaitLine;
class FolderChooserList;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

class FolderChooser : public QDialog {
    Q_OBJECT
public:
    explicit FolderChooser(QWidget* parent = nullptr, const QString& title = QString());
    ~FolderChooser() override;

    // How long a chooser lets a drive take before it says so. Tests shorten them.
    struct Waits {
        int showWaitingMs = 250; // a wait shorter than this shows nothing
        int notRespondingMs = FolderCheck::kNotRespondingMs;
    };
    static Waits waits();
    static void setWaitsForTesting(const std::optional<Waits>& waits);

    // The accept button's label ("Open" unless set).
    void setAcceptLabel(const QString& label);
    QString acceptLabel() const;
    // Whether the photographer may make a folder in the shown one (New Folder); off unless set.
    void setCanCreateFolders(bool can);

    // Where the chooser opens: the first of `wanted` whose listing answers, else the home
    // folder. A start folder whose drive is slow is waited for in the list.
    void setStartFolders(const QStringList& wanted);
    // The folders to try for `folder`: itself and each folder above it, the top left out (pure).
    static QStringList folderAndAbove(const QString& folder);

    // The folder the list shows (absolute and clean).
    QString shownFolder() const { return m_model->shownFolder(); }
    // The folder confirmed at the last accept: absolute and clean; empty before.
    QString chosenFolder() const { return m_chosen; }

    // The moves the controls make.
    void goTo(const QString& folder);
    void goUp();
    void goBack();
    void goForward();

    // What the list's waiting line says while it shows; empty otherwise.
    QString listWaitingShown() const;
    // What the confirmation's waiting line says while it shows; empty otherwise.
    QString acceptWaitingShown() const;
    // Either of them: the confirmation's first.
    QString waitingShown() const;
    // Stops every wait: the move waited for is taken back, the confirmation is not made.
    void cancelWaiting();

    // The folder that the field's text names (PathCompletion::resolve) (pure).
    static QString resolve(const QString& text, const QString& shownFolder, const QString& home);

    // Resolves the field and accepts once its folder answered as one that may be opened;
    // otherwise shows why and stays open.
    void accept() override;

    enum class Refusal { missing, file, unreadable, nameTooLong };
    // Why a folder whose check failed with `error` (an errno value) cannot be used.
    static Refusal refusalFor(int error);
    // The alert's title and message for a refusal of `named` (pure).
    struct Problem {
        QString title;
        QString message;
    };
    static Problem problem(Refusal refusal, const QString& named);
    // The part of `path` that is too long for the file system: its first name over the name
    // limit, else the whole path; cut in the middle to `keep` characters (pure).
    static QString tooLongPart(const QString& path, int keep = 40);
    // What the list says when it has no rows to show (pure): nothing while the folder is read,
    // "No folders" for an empty one, why for one that cannot be listed.
    static QString listStatus(FolderChooserModel::State state, int error, int rows);
    // Why a new folder named `name` cannot be made among `existing`; nullopt when it can (pure).
    static std::optional<QString> newFolderProblem(const QString& name, const QStringList& existing);

    // The completion list's rows while it shows; empty when it is hidden.
    QStringList completionShown() const;

    FolderChooserModel* model() const { return m_model; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Move { visit, back, forward, start, undo };
    void moveTo(const QString& folder, Move how);
    void listStateChanged();
    void listChanged();
    void stopWaitingForList();
    void refreshControls();
    void refreshLookIn();
    void rebuildSidebar();
    void sidebarClicked(QListWidgetItem* item);
    void enterRow(int row);
    void rowSelected();
    void fieldEdited(const QString& text);
    void refreshCompletion();
    void applyCompletion(const QString& name);
    bool completeWithTab();
    void hideCompletion();
    void placeCompletion();
    void restyleCompletion();
    void offerPlaces();
    void offerDrives();
    void askNewFolder();
    void makeFolder(const QString& name);
    void refuse(Refusal refusal, const QString& named);
    void tell(const QString& title, const QString& message);

    FolderChooserModel* m_model = nullptr;
    FolderChooserHistory m_history;
    struct Undo {
        FolderChooserHistory history;
        QString folder;
    };
    std::optional<Undo> m_undo; // the move waited for, taken back by Stop Waiting
    QStringList m_starting;     // start folders still to try, the one shown first
    QString m_home;
    QString m_chosen;
    QString m_waitingAccept;    // the folder confirmed, while the confirmation waits for it
    QString m_selectWhenListed; // a folder just made, selected once the list shows it
    bool m_echoing = false;     // the field is being set from the list's selection
    bool m_canCreate = false;

    // The places offered: fixed ones, drives and recent places, each once it answered.
    QStringList m_placesAnswered;  // Pictures and recent places that answered their check
    QList<MountedVolume> m_drives;
    QHash<QString, QString> m_driveLabels; // mount point -> label
    QStringList m_recent;          // stored recent places, most recent first

    QLabel* m_title = nullptr;
    QToolButton* m_back = nullptr;
    QToolButton* m_forward = nullptr;
    QToolButton* m_up = nullptr;
    QComboBox* m_lookIn = nullptr;
    QPushButton* m_newFolder = nullptr;
    QListWidget* m_sidebar = nullptr;
    FolderChooserList* m_list = nullptr;
    DriveWaitLine* m_listWait = nullptr;
    QLineEdit* m_field = nullptr;
    QListWidget* m_completion = nullptr;
    DriveWaitLine* m_acceptWait = nullptr;
    DialogButtonRow* m_buttons = nullptr;
};
