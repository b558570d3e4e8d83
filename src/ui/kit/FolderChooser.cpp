#include "ui/kit/FolderChooser.h"

#include "platform/FolderCheck.h"
#include "ui/kit/Alert.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QCompleter>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <cerrno>
#include <climits>

// Given no folder, Qt would open at the one it last showed (which may be on a drive that stopped
// answering) or at the working folder, and look at it on the main thread.
FolderChooser::FolderChooser(QWidget* parent, const QString& caption, const QString& directory)
    : QFileDialog(parent, caption, directory.isEmpty() ? QDir::homePath() : directory)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    m_field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    m_list = findChild<QListView*>(QStringLiteral("listView"));
    if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
        m_acceptButton = buttons->button(QDialogButtonBox::Open);
    // Qt greys the accept button while the field names no folder; it stays usable so that
    // confirming a wrong name says why instead of doing nothing.
    if (m_acceptButton && m_field)
        m_acceptButton->installEventFilter(this); // enabled again whenever Qt greys it
    if (m_field) {
        // Qt completes and selects what the field names as it is typed, looking at the path on
        // the main thread: it sees the text only once the path's drive answered, and completes
        // only while that drive answers.
        m_completer = m_field->completer();
        QObject::disconnect(m_field, SIGNAL(textChanged(QString)), this, nullptr);
        connect(m_field, &QLineEdit::textChanged, this, &FolderChooser::fieldEdited);
    }
    // Entering a folder from the list, or going up from the shown one, makes Qt look at it on the
    // main thread: the folder is checked off it first, and a drive that does not answer is told.
    for (auto* view : { static_cast<QAbstractItemView*>(m_list), findChild<QAbstractItemView*>(QStringLiteral("treeView")) }) {
        if (!view)
            continue;
        QObject::disconnect(view, SIGNAL(activated(QModelIndex)), this, SLOT(_q_enterDirectory(QModelIndex)));
        connect(view, &QAbstractItemView::activated, this, &FolderChooser::enterRow);
        view->installEventFilter(this); // Backspace goes up
    }
    if (auto* up = findChild<QAbstractButton*>(QStringLiteral("toParentButton"))) {
        QObject::disconnect(up, SIGNAL(clicked()), this, SLOT(_q_navigateToParent()));
        connect(up, &QAbstractButton::clicked, this, &FolderChooser::goUp);
    }
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("folderChooserNote"));
    m_note->setWordWrap(true);
    m_note->hide();
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(m_note, grid->rowCount(), 0, 1, grid->columnCount());
}

// Qt's folder model waits for its reading thread when it goes, and that thread may be waiting on a
// drive that stopped answering (listing the folder a stalled drive is mounted in is enough). While
// any drive hangs, the model is left behind for the rest of the run instead.
FolderChooser::~FolderChooser()
{
    if (!FolderCheck::anyDriveHanging())
        return;
    if (auto* model = findChild<QFileSystemModel*>()) {
        // The icon provider Qt gave it goes with the dialog; the model keeps reading icons.
        static auto* const lastingIcons = new QFileIconProvider;
        model->setIconProvider(lastingIcons);
        model->setParent(nullptr); // kept on purpose
    }
}

namespace {

void tryStart(QPointer<QObject> context, QStringList wanted, std::function<void(const FolderChooser::Start&)> ready)
{
    while (!wanted.isEmpty() && wanted.first().isEmpty())
        wanted.removeFirst();
    if (wanted.isEmpty()) {
        ready({ QDir::homePath(), QString() });
        return;
    }
    const QString folder = wanted.takeFirst();
    FolderCheck::check(context, folder, FolderChooser::kStartWaitMs,
                       [context, wanted, ready, folder](const FolderCheck::Answer& answer) {
                           if (!answer.answered) {
                               ready({ QDir::homePath(),
                                       QStringLiteral("\u201C%1\u201D is not responding, so the chooser starts in "
                                                      "your home folder.").arg(folder) });
                               return;
                           }
                           if (answer.error == 0) {
                               ready({ folder, QString() });
                               return;
                           }
                           tryStart(context, wanted, ready);
                       });
}

} // namespace

void FolderChooser::prepare(QObject* context, const QStringList& wanted, std::function<void(const Start&)> ready)
{
    tryStart(QPointer<QObject>(context), wanted, std::move(ready));
}

QStringList FolderChooser::folderAndAbove(const QString& folder)
{
    QStringList out;
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return out;
    QString at = QDir::cleanPath(folder);
    while (at != QLatin1String("/") && !at.isEmpty()) {
        out << at;
        const qsizetype cut = at.lastIndexOf(QLatin1Char('/'));
        at = cut <= 0 ? QStringLiteral("/") : at.left(cut);
    }
    return out;
}

void FolderChooser::setNote(const QString& note)
{
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
}

QString FolderChooser::note() const { return m_note->text(); }

void FolderChooser::fieldEdited(const QString& text)
{
    if (text.isEmpty()) {
        letQtSee(text);
        return;
    }
    const QString path = resolve(text, directory().absolutePath(), QDir::homePath());
    // Completion goes on while the drive keeps answering, and stops at once when it hangs.
    if (!FolderCheck::driveAnswered(path))
        m_field->setCompleter(nullptr);
    FolderCheck::check(this, path, kAcceptWaitMs, [this, text](const FolderCheck::Answer& answer) {
        if (answer.answered && m_field->text() == text)
            letQtSee(text);
    });
}

void FolderChooser::letQtSee(const QString& text)
{
    m_seenText = text;
    if (m_completer && m_field->completer() != m_completer)
        m_field->setCompleter(m_completer);
    QMetaObject::invokeMethod(this, "_q_autoCompleteFileName", Qt::DirectConnection, Q_ARG(QString, text));
    QMetaObject::invokeMethod(this, "_q_updateOkButton", Qt::DirectConnection);
}

QString FolderChooser::resolve(const QString& text, const QString& shownFolder, const QString& home)
{
    if (text.isEmpty())
        return {};
    QString path = text;
    if (path == QLatin1String("~"))
        path = home;
    else if (path.startsWith(QLatin1String("~/")))
        path = home + path.mid(1);
    return QDir::cleanPath(QDir(shownFolder).absoluteFilePath(path));
}

void FolderChooser::accept()
{
    const QString text = m_field ? m_field->text() : QString();
    // Qt's own shortcut: ".." confirmed goes up one folder.
    if (text == QLatin1String("..")) {
        QFileDialog::accept();
        return;
    }
    QString folder;
    if (text.isEmpty() || text == selectionEcho()) {
        // Nothing typed, or the field only repeats the list's selection: the selected folder,
        // the shown one when only that (or nothing) is selected.
        const QStringList selected = selectedFoldersBesidesShown();
        if (selected.size() > 1) {
            refuse(Refusal::several, text);
            return;
        }
        folder = selected.isEmpty() ? QDir::cleanPath(directory().absolutePath()) : selected.first();
    } else {
        folder = resolve(text, directory().absolutePath(), QDir::homePath());
    }
    if (m_checking)
        return; // the folder confirmed before is being looked at
    m_checking = true;
    FolderCheck::check(this, folder, kAcceptWaitMs, [this, folder](const FolderCheck::Answer& answer) {
        m_checking = false;
        if (!isVisible())
            return; // cancelled meanwhile
        if (!answer.answered) {
            refuse(Refusal::notAnswering, folder);
            return;
        }
        if (answer.error != 0) {
            refuse(refusalFor(answer.error), folder);
            return;
        }
        m_chosen = folder;
        QDialog::accept();
    });
}

FolderChooser::Refusal FolderChooser::refusalFor(int error)
{
    switch (error) {
    case ENOENT:
        return Refusal::missing;
    case ENOTDIR:
        return Refusal::file;
    case ENAMETOOLONG:
        return Refusal::nameTooLong;
    default:
        return Refusal::unreadable;
    }
}

QString FolderChooser::tooLongPart(const QString& path, int keep)
{
    QString part = path;
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (QFile::encodeName(name).size() > NAME_MAX) {
            part = name;
            break;
        }
    }
    if (part.size() <= keep)
        return part;
    // Cut between characters, never inside a surrogate pair.
    qsizetype head = (keep - 1) / 2;
    qsizetype tail = keep - 1 - head;
    if (head > 0 && part.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && part.at(part.size() - tail).isLowSurrogate())
        --tail;
    return part.left(head) + QChar(0x2026) + part.right(tail);
}

FolderChooser::Problem FolderChooser::problem(Refusal refusal, const QString& named)
{
    switch (refusal) {
    case Refusal::missing:
        return { QStringLiteral("Folder Not Found"),
                 QStringLiteral("There is no folder at \"%1\". Check its name, or create the folder first.").arg(named) };
    case Refusal::file:
        return { QStringLiteral("Not a Folder"), QStringLiteral("\"%1\" is a file, not a folder. Choose a folder.").arg(named) };
    case Refusal::several:
        return { QStringLiteral("More Than One Folder"),
                 QStringLiteral("%1 names more than one folder. Choose or type one folder.").arg(named) };
    case Refusal::unreadable:
        return { QStringLiteral("Folder Can't Be Read"),
                 QStringLiteral("Vantelle can't read the folder \"%1\". Check that you may open it, or choose another "
                                "folder.").arg(named) };
    case Refusal::notAnswering:
        return { QStringLiteral("Drive Not Responding"),
                 QStringLiteral("The drive holding \"%1\" is not responding. Check that it is connected and "
                                "switched on, or choose a folder on another drive.").arg(named) };
    case Refusal::nameTooLong: {
        const QString part = tooLongPart(named);
        const bool isName = !part.contains(QLatin1Char('/'));
        return { QStringLiteral("Name Too Long"),
                 isName ? QStringLiteral("The name \"%1\" is too long: a folder's name can have at most %2 bytes. Type a "
                                         "shorter name.").arg(part).arg(NAME_MAX)
                        : QStringLiteral("The path \"%1\" is too long: a path can have at most %2 bytes. Choose a folder "
                                         "nearer the top.").arg(part).arg(PATH_MAX - 1) };
    }
    }
    return {};
}

QString FolderChooser::selectionEcho() const
{
    if (!m_list)
        return {};
    QStringList names;
    for (const QModelIndex& row : m_list->selectionModel()->selectedRows())
        names << row.data().toString();
    if (names.size() > 1)
        for (QString& name : names)
            name = QLatin1Char('"') + name + QLatin1Char('"');
    return names.join(QLatin1Char(' '));
}

QStringList FolderChooser::selectedFoldersBesidesShown() const
{
    QStringList folders;
    if (!m_list)
        return folders;
    const QString shown = QDir::cleanPath(directory().absolutePath());
    for (const QModelIndex& row : m_list->selectionModel()->selectedRows()) {
        const QString path = QDir::cleanPath(row.data(QFileSystemModel::FilePathRole).toString());
        if (!path.isEmpty() && path != shown && !folders.contains(path))
            folders << path;
    }
    return folders;
}

void FolderChooser::enterRow(const QModelIndex& index)
{
    const QString path = index.data(QFileSystemModel::FilePathRole).toString();
    if (path.isEmpty())
        return;
    const QPersistentModelIndex row(index);
    goChecked(path, [this, row] {
        if (row.isValid())
            QMetaObject::invokeMethod(this, "_q_enterDirectory", Qt::DirectConnection, Q_ARG(QModelIndex, QModelIndex(row)));
    });
}

void FolderChooser::goUp()
{
    const QString shown = QDir::cleanPath(directory().absolutePath());
    const auto up = [this] { QMetaObject::invokeMethod(this, "_q_navigateToParent", Qt::DirectConnection); };
    if (shown == QLatin1String("/") || !QDir::isAbsolutePath(shown)) {
        up(); // to the list of drives, which reads none of them
        return;
    }
    goChecked(QFileInfo(shown).path(), up);
}

void FolderChooser::goChecked(const QString& folder, std::function<void()> go)
{
    // The latest move wins: an answer for an earlier one that comes late is dropped.
    const quint64 move = ++m_moves;
    FolderCheck::check(this, folder, kAcceptWaitMs, [this, move, folder, go = std::move(go)](const FolderCheck::Answer& answer) {
        if (move != m_moves || !isVisible())
            return;
        if (!answer.answered) {
            refuse(Refusal::notAnswering, folder);
            return;
        }
        go(); // Qt says itself what it makes of a folder that cannot be read
    });
}

void FolderChooser::tellNotAnswering(QWidget* parent, const QString& folder)
{
    const Problem said = problem(Refusal::notAnswering, folder);
    QMessageBox* alert = Alert::make(QStringLiteral("driveNotRespondingAlert"), said.title, said.message, parent,
                                     QMessageBox::Warning);
    Alert::addOk(alert);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

void FolderChooser::refuse(Refusal refusal, const QString& named)
{
    const Problem said = problem(refusal, named);
    QMessageBox* box = Alert::make(QStringLiteral("folderChooserProblem"), said.title, said.message, this, QMessageBox::Warning);
    Alert::addOk(box);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool FolderChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && qobject_cast<QAbstractItemView*>(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
            goUp();
            return true;
        }
    }
    if (watched == m_acceptButton && event->type() == QEvent::EnabledChange && !m_acceptButton->isEnabled() && m_field
        && !m_field->text().isEmpty())
        m_acceptButton->setEnabled(true);
    return QFileDialog::eventFilter(watched, event);
}
