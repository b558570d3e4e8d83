#pragma once
// The program's one folder chooser: Qt's widget directory dialog (never the desktop's, whose
// answer would not pass through here) that answers exactly the folder the photographer named.
//
// Qt's own answer, selectedFiles(), lists the rows selected in the dialog's list before what
// the "Directory:" field holds, and the list can keep the shown folder selected while a child's
// path is typed into the field (Qt selects what the text names as it is typed and drops the old
// selection only while the field has the focus; without the focus it also writes the selected
// names over the field). So at accept the chooser reads the field itself and resolves it against
// the shown folder. Only when the field is empty, or merely repeats the list's selection, does
// the selection count, and then the shown folder only when nothing else is selected. A named
// folder that does not exist, cannot be read, or whose name is too long, a file, or several
// folders get an alert and the chooser stays open.
//
// Nothing here waits on a drive. The folder named is looked at off the main thread (FolderCheck)
// and the chooser accepts when the answer comes, however long the drive takes (a disk spinning
// up answers in seconds): meanwhile a line under the list says which drive is waited for and
// offers Cancel, and only after waits().notRespondingMs does it call the drive not responding;
// the wait goes on until the drive answers or the photographer cancels. Every move in the
// chooser waits for its folder's check in the same way: entering a folder from the list, going up
// (the button, Backspace), back and forward (the buttons, Alt+Left), the "Look in" list and the
// sidebar; the latest move is the only one made. Qt's dialog looks at each path typed into the
// field on the main thread (to complete it and to select what it names): that is done only for
// paths on drives that answered a check a moment ago, and once the check of the typed path's
// drive answers.
//
// Qt keeps the folders a dialog showed last ("Recent Places") and the sidebar's places across
// runs in its own settings, and would look at each on the main thread. They are taken out of
// Qt's settings before the dialog reads them and offered again one by one once each answered its
// check; the "Look in" list shows only those whose drive answered a moment ago. What never
// answered is put back into Qt's settings when the chooser goes, so a drive that is away loses
// nothing.
//
// The chooser opens at the folder given, else at the home folder, never at the process's working
// folder or the one Qt remembers; prepare() finds a start folder, and a start folder whose drive
// is slow is waited for in the open chooser (begin()).
//
// The caller sets the title, the accept label, the start folder and the modality, opens it, and
// reads chosenFolder() once it is accepted. Main thread.
#include "platform/FolderCheck.h"

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class DriveWaitLine;
class QComboBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QUrl;
class QPushButton;

class FolderChooser : public QFileDialog {
    Q_OBJECT
public:
    explicit FolderChooser(QWidget* parent = nullptr, const QString& caption = QString(),
                           const QString& directory = QString());
    ~FolderChooser() override;

    // How long a chooser lets a drive take. Tests shorten them.
    struct Waits {
        int startMs = 400;           // prepare(): a start folder that answers within it opens at once
        int showWaitingMs = 250;     // a wait shorter than this shows nothing
        int notRespondingMs = FolderCheck::kNotRespondingMs;
    };
    static Waits waits();
    static void setWaitsForTesting(const std::optional<Waits>& waits);

    // Where a chooser opens: the first of the wanted folders that answered its check as a folder
    // that may be opened, else the home folder. When a wanted folder's drive did not answer within
    // waits().startMs, the chooser opens at the home folder and `pending` holds that folder and
    // the ones after it: begin() waits for them in the open chooser.
    struct Start {
        QString folder;
        QString note;
        QStringList pending;
    };
    // Checks the wanted folders in turn off the main thread; `ready` runs on the main thread
    // (unless `context` is gone), within waits().startMs for a drive that does not answer.
    static void prepare(QObject* context, const QStringList& wanted, std::function<void(const Start&)> ready);
    // The folders to try for `folder`: itself and each folder above it, the top left out (pure).
    static QStringList folderAndAbove(const QString& folder);

    // Shows `start`'s note, and goes to the first of its pending folders that answers as a folder
    // that may be opened (unless the photographer moved or cancelled meanwhile).
    void begin(const Start& start);

    // A line under the chooser's list (empty hides it).
    void setNote(const QString& note);
    QString note() const;

    // What the waiting line says while `name` (the volume's label, else the folder's name) is
    // waited for; `overdue` once the wait ran past waits().notRespondingMs (pure).
    static QString waitingText(const QString& name, bool overdue);
    static QString waitingName(const QString& folder, const std::optional<QString>& label);
    // The waiting line's text; empty while nothing is waited for or the wait is still short.
    QString waitingShown() const;
    // Stops waiting: the move or confirmation waited for is not made.
    void cancelWaiting();

    // The folder confirmed at the last accept: absolute and clean; empty before.
    QString chosenFolder() const { return m_chosen; }

    // The folder that the field's text names: "~" and "~/…" from `home`, an absolute path as it
    // is, any other text relative to `shownFolder`; cleaned ("a/b/" and "a/./b" name "a/b").
    // Empty for empty text (pure).
    static QString resolve(const QString& text, const QString& shownFolder, const QString& home);

    // Resolves the field (or the selection, with the field empty) and accepts when it names a
    // folder that can be read; otherwise shows why and stays open.
    void accept() override;

    enum class Refusal { missing, file, several, unreadable, nameTooLong };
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

    // The field's text as Qt last looked at it (after its drive answered).
    QString textSeenByQt() const { return m_seenText; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What Qt writes into the field for the rows selected in the list (while the field does
    // not hold the focus): their names, each quoted when there are several.
    QString selectionEcho() const;
    // The folders selected in the list, the shown folder left out.
    QStringList selectedFoldersBesidesShown() const;
    void refuse(Refusal refusal, const QString& named);
    // The field's text changed: Qt looks at the path it names only when its drive answered.
    void fieldEdited(const QString& text);
    void letQtSee(const QString& text);
    // Entering a row's folder, going up, back and forward, the "Look in" list and the sidebar:
    // `go` (Qt's own move) runs once `folder` answered.
    void enterRow(const QModelIndex& index);
    void goUp();
    void goBack();
    void goForward();
    void lookIn(int row);
    Q_SLOT void goToPlace(const QUrl& url);
    void goToFirstAnswering(QStringList folders);
    void goChecked(const QString& folder, std::function<void(const FolderCheck::Answer&)> go);
    // The folders Qt showed, as its back and forward buttons go through them.
    void shownFolderChanged(const QString& folder);
    // Qt's stored places: each is offered once it answered its check.
    void offerStoredPlaces();
    void offerRecent(const QString& folder);
    void offerSidebarPlace(const QString& folder);
    // Before the "Look in" list opens: only the recent places whose drive answered a moment ago.
    void freshenRecentPlaces();

    QLineEdit* m_field = nullptr;
    QListView* m_list = nullptr;
    QPushButton* m_acceptButton = nullptr;
    QCompleter* m_completer = nullptr; // Qt's, taken off the field while its path is not known to answer
    QLabel* m_note = nullptr;
    DriveWaitLine* m_waitLine = nullptr; // says which drive the latest move or confirmation waits for
    QComboBox* m_lookIn = nullptr;
    QString m_chosen;
    QString m_seenText;
    QString m_waitingAccept;   // the folder confirmed, while that is what the line waits for
    QStringList m_trail;       // the folders shown, as Qt's back and forward go through them
    int m_trailAt = -1;
    QStringList m_recent;      // Qt's recent places that answered their check
};
