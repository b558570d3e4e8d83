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
// and the chooser accepts when the answer comes; a drive that does not answer within
// kAcceptWaitMs is told as not responding. Qt's dialog looks at each path typed into the field
// on the main thread (to complete it and to select what it names): that is done only for paths
// on drives that answered a check a moment ago, and once the check of the typed path's drive
// answers. Entering a folder from the list and going up (the button, Backspace) are made once
// that folder answered its check; back and forward are Qt's own. The chooser opens at the
// folder given, else at the home folder, never at the process's working folder or the one Qt
// remembers; prepare() finds a start folder that answered.
//
// The caller sets the title, the accept label, the start folder and the modality, opens it, and
// reads chosenFolder() once it is accepted. Main thread.
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QCompleter;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QPushButton;

class FolderChooser : public QFileDialog {
    Q_OBJECT
public:
    explicit FolderChooser(QWidget* parent = nullptr, const QString& caption = QString(),
                           const QString& directory = QString());
    ~FolderChooser() override;

    // How long the check of a start folder or of the folder confirmed may take.
    static constexpr int kStartWaitMs = 1500;
    static constexpr int kAcceptWaitMs = 3000;

    // Where a chooser opens: the first of the wanted folders that answered its check as a folder
    // that may be opened, else the home folder. `note` says why it is not the first wanted one
    // when that one's drive did not answer in time; empty otherwise.
    struct Start {
        QString folder;
        QString note;
    };
    // Checks the wanted folders in turn off the main thread; `ready` runs on the main thread
    // (unless `context` is gone), within kStartWaitMs for each drive that does not answer.
    static void prepare(QObject* context, const QStringList& wanted, std::function<void(const Start&)> ready);
    // The folders to try for `folder`: itself and each folder above it, the top left out (pure).
    static QStringList folderAndAbove(const QString& folder);

    // A line under the chooser's list (empty hides it).
    void setNote(const QString& note);
    QString note() const;

    // The folder confirmed at the last accept: absolute and clean; empty before.
    QString chosenFolder() const { return m_chosen; }

    // The folder that the field's text names: "~" and "~/…" from `home`, an absolute path as it
    // is, any other text relative to `shownFolder`; cleaned ("a/b/" and "a/./b" name "a/b").
    // Empty for empty text (pure).
    static QString resolve(const QString& text, const QString& shownFolder, const QString& home);

    // Resolves the field (or the selection, with the field empty) and accepts when it names a
    // folder that can be read; otherwise shows why and stays open.
    void accept() override;

    enum class Refusal { missing, file, several, unreadable, nameTooLong, notAnswering };
    // Why a folder whose check failed with `error` (an errno value) cannot be used.
    static Refusal refusalFor(int error);
    // The alert's title and message for a refusal of `named` (pure).
    struct Problem {
        QString title;
        QString message;
    };
    static Problem problem(Refusal refusal, const QString& named);
    // Opens the window-modal "Drive Not Responding" alert for `folder`, a child of `parent`.
    static void tellNotAnswering(QWidget* parent, const QString& folder);
    // The part of `path` that is too long for the file system: its first name over the name
    // limit, else the whole path; cut in the middle to `keep` characters (pure).
    static QString tooLongPart(const QString& path, int keep = 40);

    // The field's text as Qt last looked at it (after its drive answered).
    QString textSeenByQt() const { return m_seenText; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    // Entering a row's folder and going up: `go` (Qt's own move) runs once `folder` answered.
    void enterRow(const QModelIndex& index);
    void goUp();
    void goChecked(const QString& folder, std::function<void()> go);

    QLineEdit* m_field = nullptr;
    QListView* m_list = nullptr;
    QPushButton* m_acceptButton = nullptr;
    QCompleter* m_completer = nullptr; // Qt's, taken off the field while its path is not known to answer
    QLabel* m_note = nullptr;
    QString m_chosen;
    QString m_seenText;
    bool m_checking = false; // the folder confirmed is being looked at
    quint64 m_moves = 0;     // moves asked for in the list, the latest one the only one made
};
