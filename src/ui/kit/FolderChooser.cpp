#include "ui/kit/FolderChooser.h"

#include "platform/FileOps.h"
#include "ui/kit/Alert.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <cerrno>
#include <climits>

FolderChooser::FolderChooser(QWidget* parent, const QString& caption, const QString& directory)
    : QFileDialog(parent, caption, directory)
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
    // One stat and one open of the one folder named, as Qt's dialog itself makes while it shows.
    if (const int error = FileOps::openableFolder(folder).error) {
        refuse(refusalFor(error), folder);
        return;
    }
    m_chosen = folder;
    QDialog::accept();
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
    if (watched == m_acceptButton && event->type() == QEvent::EnabledChange && !m_acceptButton->isEnabled() && m_field
        && !m_field->text().isEmpty())
        m_acceptButton->setEnabled(true);
    return QFileDialog::eventFilter(watched, event);
}
