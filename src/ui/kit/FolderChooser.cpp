#include "ui/kit/FolderChooser.h"

#include "ui/kit/Alert.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>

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
    const QFileInfo info(folder);
    if (!info.isDir()) {
        refuse(info.exists() ? Refusal::file : Refusal::missing, folder);
        return;
    }
    m_chosen = folder;
    QDialog::accept();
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
    QString title;
    QString message;
    switch (refusal) {
    case Refusal::missing:
        title = QStringLiteral("Folder Not Found");
        message = QStringLiteral("There is no folder at \"%1\". Check its name, or create the folder first.").arg(named);
        break;
    case Refusal::file:
        title = QStringLiteral("Not a Folder");
        message = QStringLiteral("\"%1\" is a file, not a folder. Choose a folder.").arg(named);
        break;
    case Refusal::several:
        title = QStringLiteral("More Than One Folder");
        message = QStringLiteral("%1 names more than one folder. Choose or type one folder.").arg(named);
        break;
    }
    QMessageBox* box = Alert::make(QStringLiteral("folderChooserProblem"), title, message, this, QMessageBox::Warning);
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
