#include "ui/kit/FolderChooser.h"

#include "platform/FolderCheck.h"
#include "ui/kit/Alert.h"
#include "ui/kit/DriveWaitLine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QSettings>
#include <QTimer>
#include <QUrl>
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

namespace {

constexpr int kUrlRole = Qt::UserRole + 1; // where Qt's "Look in" list and sidebar keep a row's folder
constexpr int kMaxRecent = 5;              // as many recent places as Qt reads back

std::optional<FolderChooser::Waits>& waitsForTesting()
{
    static std::optional<FolderChooser::Waits> waits;
    return waits;
}

// Qt's places from its settings that are waiting to be offered (this run's choosers take them
// out of the settings before Qt reads them). Main thread.
struct StoredPlaces {
    QStringList recent;  // oldest first
    QStringList sidebar;
};
StoredPlaces& storedPlaces()
{
    static StoredPlaces places;
    return places;
}

bool isPlainPlace(const QString& url)
{
    // The computer and the home folder: the chooser shows them without looking at any drive.
    const QUrl u(url);
    return url == QLatin1String("file:") || (u.isLocalFile() && QDir::cleanPath(u.toLocalFile()) == QDir::homePath());
}

QString takeStoredPlaces(const QString& directory)
{
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    StoredPlaces& held = storedPlaces();
    // Settings of Qt releases before 5.5, read when the group below is missing, hold the same places.
    settings.remove(QStringLiteral("Qt/filedialog"));
    if (!settings.childGroups().contains(QStringLiteral("FileDialog")))
        return directory;
    settings.beginGroup(QStringLiteral("FileDialog"));
    for (const QString& url : settings.value(QStringLiteral("history")).toStringList()) {
        const QUrl u(url);
        const QString path = u.isLocalFile() ? QDir::cleanPath(u.toLocalFile()) : QString();
        if (path.isEmpty())
            continue;
        held.recent.removeAll(path);
        held.recent << path;
    }
    while (held.recent.size() > kMaxRecent)
        held.recent.removeFirst();
    if (settings.contains(QStringLiteral("shortcuts"))) {
        QStringList plain;
        for (const QString& url : settings.value(QStringLiteral("shortcuts")).toStringList()) {
            const QUrl u(url);
            if (isPlainPlace(url))
                plain << url;
            else if (u.isLocalFile() && !held.sidebar.contains(QDir::cleanPath(u.toLocalFile())))
                held.sidebar << QDir::cleanPath(u.toLocalFile());
        }
        settings.setValue(QStringLiteral("shortcuts"), plain);
    }
    settings.remove(QStringLiteral("history"));
    return directory;
}

// Goes with the chooser, after Qt wrote its places into its settings: puts back the stored
// places this chooser did not offer, so that a drive that was away loses none of them.
class StoredPlacesKeeper : public QObject {
public:
    explicit StoredPlacesKeeper(QObject* parent)
        : QObject(parent)
    {
    }
    ~StoredPlacesKeeper() override
    {
        const StoredPlaces& held = storedPlaces();
        if (held.recent.isEmpty() && held.sidebar.isEmpty())
            return;
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.beginGroup(QStringLiteral("FileDialog"));
        QStringList recent = settings.value(QStringLiteral("history")).toStringList();
        for (auto it = held.recent.crbegin(); it != held.recent.crend(); ++it) {
            const QString url = QUrl::fromLocalFile(*it).toString();
            if (!recent.contains(url))
                recent.prepend(url); // older than what this chooser showed
        }
        settings.setValue(QStringLiteral("history"), recent);
        QStringList sidebar = settings.value(QStringLiteral("shortcuts")).toStringList();
        for (const QString& path : held.sidebar) {
            const QString url = QUrl::fromLocalFile(path).toString();
            if (!sidebar.contains(url))
                sidebar << url;
        }
        settings.setValue(QStringLiteral("shortcuts"), sidebar);
    }
};

} // namespace

FolderChooser::Waits FolderChooser::waits() { return waitsForTesting().value_or(Waits {}); }

void FolderChooser::setWaitsForTesting(const std::optional<Waits>& waits) { waitsForTesting() = waits; }

void FolderChooser::offerStoredPlaces()
{
    for (const QString& folder : storedPlaces().recent)
        offerRecent(folder);
    for (const QString& folder : storedPlaces().sidebar)
        offerSidebarPlace(folder);
}

void FolderChooser::offerRecent(const QString& folder)
{
    FolderCheck::check(this, folder, -1, [this, folder](const FolderCheck::Answer& answer) {
        if (answer.error != 0)
            return;
        storedPlaces().recent.removeAll(folder);
        m_recent.removeAll(folder);
        m_recent << folder;
        freshenRecentPlaces();
    });
}

void FolderChooser::offerSidebarPlace(const QString& folder)
{
    FolderCheck::check(this, folder, -1, [this, folder](const FolderCheck::Answer& answer) {
        if (answer.error != 0)
            return;
        storedPlaces().sidebar.removeAll(folder);
        QList<QUrl> places = sidebarUrls();
        const QUrl url = QUrl::fromLocalFile(folder);
        if (!places.contains(url))
            setSidebarUrls(places << url); // Qt looks at each place: all answered a moment ago
    });
}

void FolderChooser::freshenRecentPlaces()
{
    QStringList fresh;
    for (const QString& folder : std::as_const(m_recent)) {
        if (FolderCheck::driveAnswered(folder))
            fresh << folder;
        else
            FolderCheck::check(this, folder, -1, [](const FolderCheck::Answer&) {}); // shown again once it answers
    }
    setHistory(fresh);
}

// Given no folder, Qt would open at the one it last showed (which may be on a drive that stopped
// answering) or at the working folder, and look at it on the main thread.
FolderChooser::FolderChooser(QWidget* parent, const QString& caption, const QString& directory)
    : QFileDialog(parent, caption, takeStoredPlaces(directory.isEmpty() ? QDir::homePath() : directory))
{
    new StoredPlacesKeeper(this);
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
    // Back and forward go to folders shown before, which may be on a drive that stopped answering
    // since; the "Look in" list and the sidebar to any folder they hold.
    if (auto* back = findChild<QAbstractButton*>(QStringLiteral("backButton"))) {
        QObject::disconnect(back, SIGNAL(clicked()), this, SLOT(_q_navigateBackward()));
        connect(back, &QAbstractButton::clicked, this, &FolderChooser::goBack);
    }
    if (auto* forward = findChild<QAbstractButton*>(QStringLiteral("forwardButton"))) {
        QObject::disconnect(forward, SIGNAL(clicked()), this, SLOT(_q_navigateForward()));
        connect(forward, &QAbstractButton::clicked, this, &FolderChooser::goForward);
    }
    m_lookIn = findChild<QComboBox*>(QStringLiteral("lookInCombo"));
    if (m_lookIn) {
        QObject::disconnect(m_lookIn, nullptr, this, nullptr);
        connect(m_lookIn, qOverload<int>(&QComboBox::activated), this, &FolderChooser::lookIn);
        m_lookIn->installEventFilter(this); // the list opens with fresh recent places only
    }
    if (auto* sidebar = findChild<QAbstractItemView*>(QStringLiteral("sidebar"))) {
        QObject::disconnect(sidebar, SIGNAL(goToUrl(QUrl)), this, SLOT(_q_goToUrl(QUrl)));
        connect(sidebar, SIGNAL(goToUrl(QUrl)), this, SLOT(goToPlace(QUrl)));
    }
    if (auto* model = findChild<QFileSystemModel*>()) {
        connect(model, &QFileSystemModel::rootPathChanged, this, &FolderChooser::shownFolderChanged);
        shownFolderChanged(model->rootPath());
    }
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("folderChooserNote"));
    m_note->setWordWrap(true);
    m_note->hide();
    // Told apart from the dialog's own Cancel, which closes the chooser, by its Stop Waiting.
    m_waitLine = new DriveWaitLine(this);
    m_waitLine->setObjectName(QStringLiteral("folderChooserWaiting"));
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(m_note, grid->rowCount(), 0, 1, grid->columnCount());
        grid->addWidget(m_waitLine, grid->rowCount(), 0, 1, grid->columnCount());
    }
    offerStoredPlaces();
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
    FolderCheck::check(context, folder, FolderChooser::waits().startMs,
                       [context, wanted, ready, folder](const FolderCheck::Answer& answer) {
                           if (!answer.answered) {
                               // The chooser opens at once and waits there for the drive.
                               ready({ QDir::homePath(), QString(), QStringList { folder } + wanted });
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

void FolderChooser::begin(const Start& start)
{
    setNote(start.note);
    if (!start.pending.isEmpty())
        goToFirstAnswering(start.pending);
}

void FolderChooser::goToFirstAnswering(QStringList folders)
{
    while (!folders.isEmpty() && folders.first().isEmpty())
        folders.removeFirst();
    if (folders.isEmpty())
        return;
    const QString folder = folders.takeFirst();
    goChecked(folder, [this, folder, folders](const FolderCheck::Answer& answer) {
        if (answer.error == 0)
            setDirectory(folder);
        else
            goToFirstAnswering(folders);
    });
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
    FolderCheck::check(this, path, -1, [this, text](const FolderCheck::Answer& answer) {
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
    if (m_waitLine->isWaiting() && m_waitingAccept == folder)
        return; // that folder is being waited for already
    goChecked(folder, [this, folder](const FolderCheck::Answer& answer) {
        if (answer.error != 0) {
            refuse(refusalFor(answer.error), folder);
            return;
        }
        m_chosen = folder;
        QDialog::accept();
    });
    m_waitingAccept = folder;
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

void FolderChooser::enterRow(const QModelIndex& index)
{
    const QString path = index.data(QFileSystemModel::FilePathRole).toString();
    if (path.isEmpty())
        return;
    const QPersistentModelIndex row(index);
    goChecked(path, [this, row](const FolderCheck::Answer&) {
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
    goChecked(QFileInfo(shown).path(), [up](const FolderCheck::Answer&) { up(); });
}

void FolderChooser::goBack()
{
    if (m_trailAt <= 0)
        return;
    goChecked(m_trail.at(m_trailAt - 1), [this](const FolderCheck::Answer&) {
        --m_trailAt; // Qt's own move shows the same folder, which it does not count as a new one
        QMetaObject::invokeMethod(this, "_q_navigateBackward", Qt::DirectConnection);
    });
}

void FolderChooser::goForward()
{
    if (m_trailAt < 0 || m_trailAt + 1 >= m_trail.size())
        return;
    goChecked(m_trail.at(m_trailAt + 1), [this](const FolderCheck::Answer&) {
        ++m_trailAt;
        QMetaObject::invokeMethod(this, "_q_navigateForward", Qt::DirectConnection);
    });
}

void FolderChooser::shownFolderChanged(const QString& folder)
{
    // As Qt keeps its own: a folder shown anew cuts what lay ahead.
    if (m_trailAt >= 0 && m_trail.at(m_trailAt) == folder)
        return;
    while (m_trail.size() > m_trailAt + 1)
        m_trail.removeLast();
    m_trail << folder;
    m_trailAt = int(m_trail.size()) - 1;
}

void FolderChooser::lookIn(int row)
{
    // The list's rows: the shown folder and those above it, the computer, then recent places.
    const QString folder = QDir::cleanPath(m_lookIn->itemData(row, kUrlRole).toUrl().toLocalFile());
    const auto go = [this, folder] {
        setDirectory(folder);
        if (fileMode() == QFileDialog::Directory && m_field)
            m_field->clear();
    };
    if (folder.isEmpty() || folder == QLatin1String(".")) {
        // The computer: the list of drives, which reads none of them.
        m_waitLine->cancel();
        setDirectory(QString());
        return;
    }
    goChecked(folder, [go](const FolderCheck::Answer&) { go(); });
}

void FolderChooser::goToPlace(const QUrl& url)
{
    const QString folder = url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
    if (folder.isEmpty() || folder == QLatin1String(".")) {
        m_waitLine->cancel();
        QMetaObject::invokeMethod(this, "_q_goToUrl", Qt::DirectConnection, Q_ARG(QUrl, url));
        return;
    }
    goChecked(folder, [this, url](const FolderCheck::Answer&) {
        QMetaObject::invokeMethod(this, "_q_goToUrl", Qt::DirectConnection, Q_ARG(QUrl, url));
    });
}

void FolderChooser::goChecked(const QString& folder, std::function<void(const FolderCheck::Answer&)> go)
{
    // The latest move wins: an answer for an earlier one that comes late is dropped. The wait
    // has no end but the answer or Stop Waiting; what the line shows grows with it.
    m_waitingAccept.clear();
    m_waitLine->wait(folder, [this, go = std::move(go)](const FolderCheck::Answer& answer) {
        if (!isVisible())
            return;
        go(answer); // Qt says itself what it makes of a folder that cannot be read
    });
}

QString FolderChooser::waitingName(const QString& folder, const std::optional<QString>& label)
{
    return FolderCheck::waitingName(folder, label);
}

QString FolderChooser::waitingText(const QString& name, bool overdue) { return FolderCheck::waitingText(name, overdue); }

QString FolderChooser::waitingShown() const { return m_waitLine->isVisible() ? m_waitLine->shownText() : QString(); }

void FolderChooser::cancelWaiting() { m_waitLine->cancel(); }

void FolderChooser::refuse(Refusal refusal, const QString& named)
{
    const Problem said = problem(refusal, named);
    QMessageBox* box = Alert::make(QStringLiteral("folderChooserProblem"), said.title, said.message, this, QMessageBox::Warning);
    Alert::addOk(box);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void FolderChooser::showEvent(QShowEvent* event)
{
    QFileDialog::showEvent(event);
    // A chooser that is not modal, or has no window above it, is not made the active window by
    // Qt: the typing would go elsewhere. Each takes the keyboard, in its field.
    QTimer::singleShot(0, this, [self = QPointer<FolderChooser>(this)] {
        if (!self || !self->isVisible())
            return;
        self->activateWindow();
        self->raise();
        if (self->m_field && !self->isAncestorOf(QApplication::focusWidget()))
            self->m_field->setFocus(Qt::ActiveWindowFocusReason);
    });
}

bool FolderChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && qobject_cast<QAbstractItemView*>(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
            goUp();
            return true;
        }
        if (key->key() == Qt::Key_Back || (key->key() == Qt::Key_Left && key->modifiers() == Qt::AltModifier)) {
            goBack();
            return true;
        }
    }
    if (watched == m_lookIn
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress || event->type() == QEvent::Wheel))
        freshenRecentPlaces();
    if (watched == m_acceptButton && event->type() == QEvent::EnabledChange && !m_acceptButton->isEnabled() && m_field
        && !m_field->text().isEmpty())
        m_acceptButton->setEnabled(true);
    return QFileDialog::eventFilter(watched, event);
}
