/*
 * Lets the user pick one folder while slow drives are read and checked in the background. Moves
 * from the sidebar, the list, the history and the shortcuts meet in moveTo, which updates the
 * history, tells the model what to show and redraws the places. The model answers later through
 * its signals, and listStateChanged then ends the wait, tries the next start folder or shows the
 * error. The text field decides the answer: accept resolves it against the folder shown, waits for
 * a check and closes the dialog only when that succeeds. Late answers are compared with the
 * chooser's present state before they act.
 */
#include "ui/kit/FolderChooser.h"

#include "platform/DriveQueue.h"
#include "platform/FileOps.h"
#include "ui/kit/Alert.h"
#include "ui/kit/DialogButtonRow.h"
#include "ui/kit/DriveWaitLine.h"
#include "ui/kit/FolderChooserGeometry.h"
#include "ui/kit/FolderChooserPlaces.h"
#include "ui/kit/Icons.h"
#include "ui/kit/NamePrompt.h"
#include "ui/kit/PathCompletion.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Holds a row's full path in the sidebar and the "Look in" list. Headers and separators carry
// none, so the click handlers read an empty string there and do nothing.
constexpr int kPathRole = Qt::UserRole + 1;

// One value shared by all choosers; while it is unset, waits() falls back to a default Waits.
std::optional<FolderChooser::Waits>& waitsForTesting()
{
    static std::optional<FolderChooser::Waits> waits;
    return waits;
}

// The root already ends in a slash: "/" and "home" give "/home", not "//home".
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The root has nothing after its slash and would give an empty title, so it stands for itself.
// Other paths must come without a trailing slash: "/a/b" gives "b", but "/a/b/" would give
// nothing.
QString lastName(const QString& path)
{
    if (path == QLatin1String("/"))
        return path;
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The icon holds finished pixels in the text colour of this moment, at single and double scale. It
// does not follow a palette change, so changeEvent has to build the icons again.
QIcon symbol(const QString& name)
{
    QIcon icon;
    for (const qreal scale : { 1.0, 2.0 })
        icon.addPixmap(QPixmap::fromImage(Icons::image(name, 16, Theme::Colors::secondaryText(), QFont::Normal, scale)));
    return icon;
}

// The places (Pictures, the recent ones) that answered a check in this run: a later chooser
// offers them at once and checks them again, so a drive that stopped since is waited for when
// the place is chosen, not hidden. Main thread.
QSet<QString>& placesKnownThere()
{
    static QSet<QString> known;
    return known;
}

// Enter on the number pad carries the keypad modifier, which is masked out here. Shift+Return or
// Ctrl+Return does not count.
bool isEnterKey(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

// The folder list: says why it is empty where it has no rows.
class FolderChooserList : public QListView {
public:
    using QListView::QListView;
    void setStatus(const QString& status)
    {
        if (status == m_status)
            return;
        m_status = status;
        viewport()->update();
    }
    QString status() const { return m_status; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QListView::paintEvent(event);
        // Rows win over the status, so a message not yet cleared is not drawn across a filled
        // list.
        if (m_status.isEmpty() || (model() && model()->rowCount() > 0))
            return;
        // A scroll area's paint event belongs to its viewport, so the painter must be opened there
        // and not on the view itself.
        QPainter p(viewport());
        p.setPen(Theme::Colors::secondaryText());
        p.drawText(viewport()->rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, m_status);
    }

private:
    QString m_status;
};

FolderChooser::Waits FolderChooser::waits() { return waitsForTesting().value_or(Waits {}); }

// Passing no value brings the default waits back.
void FolderChooser::setWaitsForTesting(const std::optional<Waits>& waits) { waitsForTesting() = waits; }

FolderChooser::FolderChooser(QWidget* parent, const QString& title)
    : QDialog(parent)
    , m_home(QDir::cleanPath(QDir::homePath())) // the environment's word: nothing is looked at
{
    setObjectName(QStringLiteral("folderChooser"));
    setWindowTitle(title);
    setSizeGripEnabled(true);
    setMinimumSize(FolderChooserGeometry::kMinimumSize);
    resize(FolderChooserGeometry::kDefaultSize);

    m_model = new FolderChooserModel(FolderChooserModel::driveReads(this), this);
    m_model->setIcon(symbol(QStringLiteral("folder")));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);

    m_title = new ThemedLabel(title, Theme::Typography::dialogTitle(), ThemedLabel::Ink::primary, this);
    m_title->setObjectName(QStringLiteral("folderChooserTitle"));
    m_title->setWordWrap(true);
    m_title->setVisible(!title.isEmpty());
    // Keeps the heading equal to later setWindowTitle calls. An empty title hides the label, so
    // the layout leaves no gap for it.
    connect(this, &QWidget::windowTitleChanged, this, [this](const QString& text) {
        m_title->setText(text);
        m_title->setVisible(!text.isEmpty());
    });
    column->addWidget(m_title);

    // Back, Forward, Up, the "Look in" list, New Folder.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    const auto toolButton = [this](const char* name, const char* icon, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(symbol(QString::fromLatin1(icon)));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    m_back = toolButton("folderChooserBack", "chevron.left", QStringLiteral("Back (Alt+Left)"));
    m_forward = toolButton("folderChooserForward", "chevron.right", QStringLiteral("Forward (Alt+Right)"));
    m_up = toolButton("folderChooserUp", "chevron.up", QStringLiteral("Enclosing Folder (Alt+Up)"));
    connect(m_back, &QToolButton::clicked, this, &FolderChooser::goBack);
    connect(m_forward, &QToolButton::clicked, this, &FolderChooser::goForward);
    connect(m_up, &QToolButton::clicked, this, &FolderChooser::goUp);
    bar->addWidget(m_back);
    bar->addWidget(m_forward);
    bar->addWidget(m_up);
    m_lookIn = new QComboBox(this);
    m_lookIn->setObjectName(QStringLiteral("folderChooserLookIn"));
    m_lookIn->setToolTip(QStringLiteral("Look in"));
    m_lookIn->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_lookIn->setMinimumContentsLength(20);
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so
    // refilling the list in refreshLookIn starts no move.
    connect(m_lookIn, qOverload<int>(&QComboBox::activated), this, [this](int row) {
        const QString path = m_lookIn->itemData(row, kPathRole).toString();
        if (!path.isEmpty())
            goTo(path);
    });
    bar->addWidget(m_lookIn, 1);
    m_newFolder = new QPushButton(symbol(QStringLiteral("folder.badge.plus")), QStringLiteral("New Folder"), this);
    m_newFolder->setObjectName(QStringLiteral("folderChooserNewFolder"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
    // New Folder instead of confirming.
    m_newFolder->setAutoDefault(false);
    m_newFolder->hide();
    connect(m_newFolder, &QPushButton::clicked, this, &FolderChooser::askNewFolder);
    bar->addWidget(m_newFolder);
    column->addLayout(bar);

    // The sidebar beside the list; the list's waiting line above its rows.
    auto* middle = new QHBoxLayout;
    middle->setSpacing(10);
    m_sidebar = new QListWidget(this);
    m_sidebar->setObjectName(QStringLiteral("folderChooserSidebar"));
    m_sidebar->setFixedWidth(FolderChooserGeometry::sidebarWidth(FolderChooserGeometry::kDefaultSize.width()));
    m_sidebar->setIconSize(QSize(16, 16));
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setTextElideMode(Qt::ElideMiddle);
    connect(m_sidebar, &QListWidget::itemClicked, this, &FolderChooser::sidebarClicked);
    connect(m_sidebar, &QListWidget::itemActivated, this, &FolderChooser::sidebarClicked);
    m_sidebar->installEventFilter(this);
    middle->addWidget(m_sidebar);
    auto* listColumn = new QVBoxLayout;
    listColumn->setSpacing(0);
    m_listWait = new DriveWaitLine(this);
    m_listWait->setObjectName(QStringLiteral("folderChooserListWaiting"));
    connect(m_listWait, &DriveWaitLine::cancelled, this, &FolderChooser::stopWaitingForList);
    listColumn->addWidget(m_listWait);
    m_list = new FolderChooserList(this);
    m_list->setObjectName(QStringLiteral("folderChooserList"));
    m_list->setModel(m_model);
    m_list->setIconSize(QSize(16, 16));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->installEventFilter(this);
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex& index) { enterRow(index.row()); });
    // This must follow setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FolderChooser::rowSelected);
    listColumn->addWidget(m_list, 1);
    middle->addLayout(listColumn, 1);
    column->addLayout(middle, 1);

    // The field: what it names is the answer.
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    auto* fieldLabel = new QLabel(QStringLiteral("Folder:"), this);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("folderChooserField"));
    m_field->setPlaceholderText(QStringLiteral("The folder shown, or type a name or a path"));
    m_field->setClearButtonEnabled(true);
    fieldLabel->setBuddy(m_field);
    m_field->installEventFilter(this);
    // Qt sends textEdited for typing but not for setText, so code that fills the field by hand
    // calls fieldEdited itself.
    connect(m_field, &QLineEdit::textEdited, this, &FolderChooser::fieldEdited);
    fieldRow->addWidget(fieldLabel);
    fieldRow->addWidget(m_field, 1);
    column->addLayout(fieldRow);

    // The completion list: a child of the chooser, so it goes and hides with it.
    m_completion = new QListWidget(this);
    m_completion->setObjectName(QStringLiteral("folderChooserCompletion"));
    // The keyboard has to stay in the field: if a click moved the focus here, the field's FocusOut
    // would hide this list before the click took effect.
    m_completion->setFocusPolicy(Qt::NoFocus);
    m_completion->setIconSize(QSize(16, 16));
    m_completion->setUniformItemSizes(true);
    m_completion->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_completion->hide();
    restyleCompletion();
    // The name is copied out of the item before applyCompletion runs, since that may rebuild the
    // list and delete the item.
    connect(m_completion, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        applyCompletion(item->text());
        m_field->setFocus();
    });
    // Finishes what refreshCompletion began with a prefetch. The query is made again from the
    // present text, so a late answer for a folder no longer typed, or for a field without focus,
    // opens nothing.
    connect(m_model, &FolderChooserModel::listed, this, [this](const QString& folder) {
        const auto q = PathCompletion::query(m_field->text(), shownFolder(), m_home);
        if (q && q->folder == folder && m_field->hasFocus())
            refreshCompletion();
    });

    m_acceptWait = new DriveWaitLine(this);
    m_acceptWait->setObjectName(QStringLiteral("folderChooserWaiting"));
    connect(m_acceptWait, &DriveWaitLine::cancelled, this, [this] { m_waitingAccept.clear(); });
    column->addWidget(m_acceptWait);

    m_buttons = new DialogButtonRow(QStringLiteral("Cancel"), [this] { reject(); }, std::nullopt, QStringLiteral("Choose"),
                                    [this] { accept(); }, false, this);
    m_buttons->setObjectName(QStringLiteral("folderChooserButtons"));
    column->addWidget(m_buttons);

    for (const auto& [keys, go] : { std::pair { QKeySequence(Qt::ALT | Qt::Key_Left), &FolderChooser::goBack },
                                    std::pair { QKeySequence(Qt::ALT | Qt::Key_Right), &FolderChooser::goForward },
                                    std::pair { QKeySequence(Qt::ALT | Qt::Key_Up), &FolderChooser::goUp } }) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, go);
    }

    // Connected after the widgets are built, because these handlers touch the waiting line, the
    // list and the buttons.
    connect(m_model, &FolderChooserModel::stateChanged, this, &FolderChooser::listStateChanged);
    connect(m_model, &QAbstractItemModel::modelReset, this, &FolderChooser::listChanged);
    connect(&VolumeWatcher::shared(), &VolumeWatcher::mountsChanged, this, &FolderChooser::offerDrives);
    setTabOrder(m_field, m_list);
    setTabOrder(m_list, m_sidebar);

    offerDrives();
    // The callback holds a guarded pointer, so it does nothing if the chooser was deleted before
    // it ran.
    FolderChooserPlaces::takeOverQtPlaces(this, [self = QPointer<FolderChooser>(this)] {
        if (self)
            self->offerPlaces();
    });
    // Opens at home straight away. A later setStartFolders replaces this history entry instead of
    // adding one, so Back does not lead to it.
    moveTo(m_home, Move::start);
}

FolderChooser::~FolderChooser() = default;

// ---- start, moves and the list ---------------------------------------------------------------

QStringList FolderChooser::folderAndAbove(const QString& folder)
{
    // Gives the folder and those above it, nearest first, without the root: "/a/b" gives "/a/b"
    // and "/a". The root alone or a relative path gives an empty list.
    QStringList out;
    if (!folder.startsWith(QLatin1Char('/')))
        return out;
    QString at = QDir::cleanPath(folder);
    while (at != QLatin1String("/") && !at.isEmpty()) {
        out << at;
        const qsizetype cut = at.lastIndexOf(QLatin1Char('/'));
        at = cut <= 0 ? QStringLiteral("/") : at.left(cut);
    }
    return out;
}

// The folders are tried in the given order, the next one when listStateChanged sees a failure.
// They are cleaned here because that method compares them with the folder shown as plain text.
// Relative paths are dropped, and with nothing left the chooser starts at home.
void FolderChooser::setStartFolders(const QStringList& wanted)
{
    m_starting.clear();
    for (const QString& folder : wanted)
        if (folder.startsWith(QLatin1Char('/')))
            m_starting << QDir::cleanPath(folder);
    moveTo(m_starting.isEmpty() ? m_home : m_starting.first(), Move::start);
}

void FolderChooser::goTo(const QString& folder) { moveTo(folder, Move::visit); }

// "/photos/2024" is cut at its last slash to "/photos". In "/photos" that slash is at 0, where a
// plain cut would leave an empty path, so the root is named outright.
void FolderChooser::goUp()
{
    const QString shown = shownFolder();
    if (shown == QLatin1String("/"))
        return;
    const qsizetype cut = shown.lastIndexOf(QLatin1Char('/'));
    goTo(cut <= 0 ? QStringLiteral("/") : shown.left(cut));
}

void FolderChooser::goBack()
{
    // The copy is made before back() steps the history, so that a cancelled wait can restore the
    // position held before the step.
    Undo before { m_history, shownFolder() };
    if (const auto folder = m_history.back()) {
        moveTo(*folder, Move::back);
        m_undo = std::move(before);
    }
}

void FolderChooser::goForward()
{
    Undo before { m_history, shownFolder() };
    if (const auto folder = m_history.forward()) {
        moveTo(*folder, Move::forward);
        m_undo = std::move(before);
    }
}

// The one way to another folder. A visit adds to the history; for back, forward and undo the
// caller has set the history already, so it is left alone; a start overwrites the current entry,
// and start folders that failed leave no trace for Back.
void FolderChooser::moveTo(const QString& folder, Move how)
{
    const QString target = QDir::cleanPath(folder);
    switch (how) {
    case Move::visit: {
        // History and folder are saved before visit() changes them, which gives stopWaitingForList
        // something to return to.
        Undo before { m_history, shownFolder() };
        m_history.visit(target);
        m_undo = std::move(before);
        // A move by the user ends the search for a start folder; otherwise a late failure could
        // carry the chooser off to the next candidate.
        m_starting.clear();
        break;
    }
    case Move::back:
    case Move::forward:
        m_starting.clear();
        break;
    case Move::start:
        m_history.replaceCurrent(target);
        m_undo.reset();
        break;
    case Move::undo:
        m_undo.reset();
        break;
    }
    hideCompletion();
    // A start move can happen without the user's doing, when one candidate gives way to the next,
    // so text typed in the meantime is kept.
    if (how != Move::start) {
        // The field named something relative to the folder left.
        m_field->clear();
    }
    m_model->show(target);
    // Called directly as well as through the model's signal. That does no harm, since a wait
    // already running for the same folder is not started again.
    listStateChanged();
    refreshLookIn();
    rebuildSidebar();
}

// Brings the waiting line, the start folders, the list and the buttons into step with the model.
// It may run several times for one state.
void FolderChooser::listStateChanged()
{
    const QString shown = shownFolder();
    const FolderChooserModel::State state = m_model->state();
    if (state == FolderChooserModel::State::waiting) {
        if (m_listWait->waitedFolder() != shown)
            m_listWait->waitForRead(shown);
    } else {
        if (m_listWait->isWaiting())
            m_listWait->cancel();
        // Once the folder has answered, in success or failure, the move stands and can no longer
        // be taken back by cancelling.
        m_undo.reset();
    }
    // With start folders "/a" and "/b", a failure of "/a" removes it and leads to "/b"; a failure
    // of "/b" empties the list and leads home. If the next folder is the one that just failed, the
    // code falls through and shows the error.
    if (state == FolderChooserModel::State::failed && !m_starting.isEmpty() && m_starting.first() == shown) {
        // A start folder that cannot be listed gives way to the next, and the last to home.
        m_starting.removeFirst();
        const QString next = m_starting.isEmpty() ? m_home : m_starting.first();
        if (next != shown) {
            // The move waits for the event loop because this method may be running inside moveTo
            // or one of the model's signals. By then the user may have gone elsewhere, so the
            // folder shown is compared again.
            QTimer::singleShot(0, this, [self = QPointer<FolderChooser>(this), next, shown] {
                if (self && self->shownFolder() == shown)
                    self->moveTo(next, Move::start);
            });
            return;
        }
    }
    // A start folder that was listed settles the search, and the remaining candidates are
    // forgotten.
    if (state == FolderChooserModel::State::listed)
        m_starting.clear();
    listChanged();
    refreshControls();
}

void FolderChooser::listChanged()
{
    const FolderChooserModel::State state = m_model->state();
    m_list->setStatus(listStatus(state, m_model->error(), m_model->rowCount()));
    // Set by makeFolder. The name is kept until a listing contains it, so a listing that lacks the
    // new folder does not lose the request. Making the row current also puts its name in the field
    // through rowSelected, which makes the new folder the answer.
    if (!m_selectWhenListed.isEmpty() && state == FolderChooserModel::State::listed) {
        const int row = m_model->rowNamed(m_selectWhenListed);
        if (row >= 0) {
            m_selectWhenListed.clear();
            m_list->setCurrentIndex(m_model->index(row));
            m_list->scrollTo(m_model->index(row));
        }
    }
}

void FolderChooser::stopWaitingForList()
{
    // The photographer stopped waiting for the folder a move went to: the move is taken back.
    if (m_undo) {
        // Copied first, because moveTo resets m_undo and would destroy the folder name it was
        // handed.
        const Undo undo = *m_undo;
        m_history = undo.history;
        moveTo(undo.folder, Move::undo);
        return;
    }
    // Without a saved move the wait was for a start folder or a plain reading: the other
    // candidates are given up and home is shown. If home itself is being waited for, the chooser
    // stays where it is.
    m_starting.clear();
    if (shownFolder() != m_home)
        moveTo(m_home, Move::start);
}

void FolderChooser::refreshControls()
{
    m_back->setEnabled(m_history.canGoBack());
    m_forward->setEnabled(m_history.canGoForward());
    m_up->setEnabled(shownFolder() != QLatin1String("/"));
    m_newFolder->setVisible(m_canCreate);
    // A new folder can be asked for once the list is there, since makeFolder compares its name
    // with the names already read.
    m_newFolder->setEnabled(m_canCreate && m_model->state() == FolderChooserModel::State::listed);
}

// Return pressed in a list without a current row arrives here as -1; a move needs a path from the
// model.
void FolderChooser::enterRow(int row)
{
    const QString path = m_model->pathAt(row);
    if (!path.isEmpty())
        goTo(path);
}

void FolderChooser::rowSelected()
{
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return; // a new listing, or the field typed into: the field keeps its text
    // While this flag is set, fieldEdited leaves at once; otherwise it would take the name for
    // typed text and clear the selection just made.
    m_echoing = true;
    m_field->setText(m_model->nameAt(rows.first().row()));
    m_echoing = false;
    hideCompletion();
}

// The error is looked at last, when the reading failed. While the model waits the text stays
// empty, because the waiting line above the list speaks instead.
QString FolderChooser::listStatus(FolderChooserModel::State state, int error, int rows)
{
    if (rows > 0 || state == FolderChooserModel::State::waiting)
        return {};
    if (state == FolderChooserModel::State::listed)
        return QStringLiteral("No folders");
    switch (error) {
    case ENOENT:
        return QStringLiteral("This folder is not there.");
    case ENOTDIR:
        return QStringLiteral("This is a file, not a folder.");
    case EACCES:
    case EPERM:
        return QStringLiteral("Vantelle may not read this folder.");
    case ENAMETOOLONG:
        return QStringLiteral("This folder's path is too long.");
    default:
        return QStringLiteral("This folder can't be read: %1.").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

// ---- the Look in list and the sidebar --------------------------------------------------------

void FolderChooser::refreshLookIn()
{
    // A recent place whose check has not succeeded yet is left out; offerPlaces calls this again
    // when the answer arrives.
    QStringList recent;
    for (const QString& place : m_recent)
        if (m_placesAnswered.contains(place))
            recent << place;
    const QList<FolderChooserPlaces::LookInRow> rows = FolderChooserPlaces::lookInRows(shownFolder(), recent, m_home);
    // Clearing and filling would otherwise send index changes for rows that are still being built.
    const QSignalBlocker block(m_lookIn);
    m_lookIn->clear();
    bool separated = false;
    for (const FolderChooserPlaces::LookInRow& row : rows) {
        if (row.recent && !separated) {
            m_lookIn->insertSeparator(m_lookIn->count());
            separated = true;
        }
        // The path decides before the kind of row does, so home keeps its house even if it is
        // listed as a recent place.
        const QString icon = row.path == QLatin1String("/") ? QStringLiteral("desktopcomputer")
            : row.path == m_home                            ? QStringLiteral("house")
            : row.recent                                    ? QStringLiteral("clock")
                                                            : QStringLiteral("folder");
        m_lookIn->addItem(symbol(icon), row.title);
        // The separator counts as a row of its own, so the index is taken from the present count
        // and not from the position in `rows`.
        m_lookIn->setItemData(m_lookIn->count() - 1, row.path, kPathRole);
        m_lookIn->setItemData(m_lookIn->count() - 1, row.path, Qt::ToolTipRole);
    }
    m_lookIn->setCurrentIndex(0);
}

void FolderChooser::offerPlaces()
{
    // Each place is offered once its drive answered that it is there (in this run: at once).
    m_recent = FolderChooserPlaces::storedRecent();
    QStringList asked = m_recent;
    asked.prepend(joined(m_home, QStringLiteral("Pictures")));
    for (const QString& place : asked) {
        // A place that answered earlier in this run appears before its new check returns. The
        // second test keeps it from being entered twice when places are offered again.
        if (placesKnownThere().contains(place) && !m_placesAnswered.contains(place))
            m_placesAnswered << place;
        // The answer redraws the lists only when it changes what they show: a failure of a place
        // not offered, or a success of one already offered, ends early. That also covers Pictures
        // when it is among the recent places and is checked twice.
        FolderCheck::check(this, place, -1, [this, place](const FolderCheck::Answer& answer) {
            if (answer.error != 0) {
                placesKnownThere().remove(place);
                if (m_placesAnswered.removeAll(place) == 0)
                    return;
            } else {
                placesKnownThere().insert(place);
                if (m_placesAnswered.contains(place))
                    return;
                m_placesAnswered << place;
            }
            rebuildSidebar();
            refreshLookIn();
        });
    }
    rebuildSidebar();
    refreshLookIn();
}

// Runs once while the chooser is built and again whenever the mounts change. The drives appear at
// once, and each label is filled in when its drive answers.
void FolderChooser::offerDrives()
{
    m_drives = FolderChooserPlaces::drives(VolumeWatcher::shared().mounts());
    for (const MountedVolume& volume : std::as_const(m_drives)) {
        const QString at = volume.mountPoint;
        if (m_driveLabels.contains(at))
            continue;
        FolderCheck::driveLabel(this, at, [this, at](const std::optional<QString>& label) {
            // A drive without a label is stored with an empty one, so it counts as asked and is
            // not queried at the next mount change.
            m_driveLabels.insert(at, label.value_or(QString()));
            rebuildSidebar();
        });
    }
    rebuildSidebar();
}

// Builds the rows afresh from the places, drives and answers held in the members, so a caller
// changes those first and then calls this. The old items are deleted: no pointer to one may be
// used afterwards.
void FolderChooser::rebuildSidebar()
{
    const QSignalBlocker block(m_sidebar);
    m_sidebar->clear();
    const auto header = [this](const QString& title) {
        auto* item = new QListWidgetItem(title.toUpper(), m_sidebar); // as the sheets' section labels
        // Without flags a header can be neither selected nor activated.
        item->setFlags(Qt::NoItemFlags);
        item->setFont(Theme::Typography::sectionLabel());
        item->setForeground(Theme::Colors::secondaryText());
    };
    const auto place = [this](const QString& title, const QString& path, const QString& icon) {
        auto* item = new QListWidgetItem(symbol(icon), title, m_sidebar);
        item->setData(kPathRole, path);
        item->setToolTip(path);
    };
    header(QStringLiteral("Places"));
    place(QStringLiteral("Home"), m_home, QStringLiteral("house"));
    const QString pictures = joined(m_home, QStringLiteral("Pictures"));
    if (m_placesAnswered.contains(pictures))
        place(QStringLiteral("Pictures"), pictures, QStringLiteral("photo.stack"));
    place(QStringLiteral("Computer"), QStringLiteral("/"), QStringLiteral("desktopcomputer"));
    if (!m_drives.isEmpty()) {
        header(QStringLiteral("Drives"));
        for (const MountedVolume& volume : std::as_const(m_drives)) {
            const QString label = m_driveLabels.value(volume.mountPoint);
            // An empty label means that none is known yet or that the drive has none; either way
            // it is passed on as absent.
            const FolderChooserPlaces::Place p
                = FolderChooserPlaces::drivePlace(volume, label.isEmpty() ? std::nullopt : std::optional<QString>(label));
            place(p.title, p.path, p.icon);
        }
    }
    bool headed = false;
    for (const QString& recent : std::as_const(m_recent)) {
        if (!m_placesAnswered.contains(recent))
            continue;
        // The header is written with the first recent place that is offered, so no bare "Recent"
        // remains when none has answered.
        if (!headed)
            header(QStringLiteral("Recent"));
        headed = true;
        place(lastName(recent), recent, QStringLiteral("clock"));
    }
    // Marks the first row for the folder shown. If home is also a recent place, the row under
    // Places gets the mark.
    for (int i = 0; i < m_sidebar->count(); ++i)
        if (m_sidebar->item(i)->data(kPathRole).toString() == shownFolder()) {
            m_sidebar->setCurrentRow(i);
            break;
        }
}

void FolderChooser::sidebarClicked(QListWidgetItem* item)
{
    // The item can be null when Return is pressed with no current row. The path is copied because
    // goTo rebuilds the sidebar and deletes the item.
    const QString path = item ? item->data(kPathRole).toString() : QString();
    if (!path.isEmpty())
        goTo(path);
}

// ---- the field and its completion ------------------------------------------------------------

QString FolderChooser::resolve(const QString& text, const QString& shownFolder, const QString& home)
{
    return PathCompletion::resolve(text, shownFolder, home);
}

void FolderChooser::fieldEdited(const QString&)
{
    if (m_echoing)
        return;
    // Typed: the list's selection no longer says what the answer is.
    if (m_list->selectionModel()->hasSelection()) {
        // With its signals blocked the selection model does not tell the view either, so the
        // repaint below is asked for by hand.
        const QSignalBlocker block(m_list->selectionModel());
        m_list->clearSelection();
        m_list->viewport()->update();
    }
    refreshCompletion();
}

// Shows the folders that fit the text typed so far. The list is hidden when the text asks for
// none, when the names are not read yet or when nothing fits.
void FolderChooser::refreshCompletion()
{
    const auto q = PathCompletion::query(m_field->text(), shownFolder(), m_home);
    if (!q) {
        hideCompletion();
        return;
    }
    const std::optional<QStringList> names = m_model->known(q->folder);
    if (!names) {
        m_model->prefetch(q->folder); // read on its drive's lane; completes once it answered
        hideCompletion();
        return;
    }
    const QStringList found = PathCompletion::candidates(*names, q->prefix);
    if (found.isEmpty()) {
        hideCompletion();
        return;
    }
    // The row picked is remembered by name, since the rows may be replaced and its number may
    // change.
    const QString current = m_completion->currentItem() ? m_completion->currentItem()->text() : QString();
    QStringList shown;
    for (int i = 0; i < m_completion->count(); ++i)
        shown << m_completion->item(i)->text();
    // Unchanged rows are left alone, so a refresh with the same result keeps the current row and
    // the scroll position. After a rebuild the picked name is looked up again; if it is gone,
    // indexOf gives -1 and no row is current.
    if (shown != found) {
        m_completion->clear();
        const QIcon icon = symbol(QStringLiteral("folder"));
        for (const QString& name : found)
            new QListWidgetItem(icon, name, m_completion);
        // No row is taken until the photographer picks one: Return confirms the typed text.
        m_completion->setCurrentRow(int(found.indexOf(current)));
    }
    placeCompletion();
    m_completion->show();
    m_completion->raise();
}

void FolderChooser::restyleCompletion()
{
    // Raised over the list it covers: the window's colour, outlined.
    m_completion->setStyleSheet(QStringLiteral("QListWidget#folderChooserCompletion { background: %1; border: 1px solid %2; }")
                                    .arg(Theme::Colors::surfaceElevated().name(), Theme::Colors::secondaryText().name()));
}

void FolderChooser::placeCompletion()
{
    // sizeHintForRow gives -1 for a list without rows; the font's height plus 4 px is the least a
    // row is given.
    const int rowHeight = std::max(m_completion->sizeHintForRow(0), fontMetrics().height() + 4);
    // The list is a child of the chooser, not of the field, so the field's place is mapped to the
    // chooser's coordinates.
    const QRect field(m_field->mapTo(this, QPoint(0, 0)), m_field->size());
    const QRect at = FolderChooserGeometry::completionRect(field, rect(), m_completion->count(), rowHeight,
                                                           m_completion->frameWidth());
    if (at.isEmpty()) {
        m_completion->hide();
        return;
    }
    m_completion->setGeometry(at);
}

// setText does not send textEdited, so the edit is reported by hand; this clears the list's
// selection and offers the names that fit the new text.
void FolderChooser::applyCompletion(const QString& name)
{
    m_field->setText(PathCompletion::completed(m_field->text(), name, true));
    fieldEdited(m_field->text());
}

// Returns whether Tab is used up here. When there is nothing to add to the text, Tab is still
// swallowed while the completion list shows; otherwise it goes on and moves the focus.
bool FolderChooser::completeWithTab()
{
    const auto q = PathCompletion::query(m_field->text(), shownFolder(), m_home);
    const std::optional<QStringList> names = q ? m_model->known(q->folder) : std::nullopt;
    if (names) {
        if (const auto text = PathCompletion::tabCompletion(m_field->text(), PathCompletion::candidates(*names, q->prefix))) {
            m_field->setText(*text);
            fieldEdited(*text);
            return true;
        }
    }
    return m_completion->isVisible();
}

// Clearing the rows also drops the picked one, so the next time the list opens nothing is picked
// in advance.
void FolderChooser::hideCompletion()
{
    m_completion->hide();
    m_completion->clear();
}

QStringList FolderChooser::completionShown() const
{
    QStringList rows;
    if (m_completion->isVisible())
        for (int i = 0; i < m_completion->count(); ++i)
            rows << m_completion->item(i)->text();
    return rows;
}

// ---- confirming ------------------------------------------------------------------------------

void FolderChooser::setAcceptLabel(const QString& label) { m_buttons->primaryButton()->setText(label); }

QString FolderChooser::acceptLabel() const { return m_buttons->primaryButton()->text(); }

void FolderChooser::setCanCreateFolders(bool can)
{
    m_canCreate = can;
    refreshControls();
}

// An empty field stands for the folder shown. The dialog stays open during the check, and the
// callback below closes it or says why it can't.
void FolderChooser::accept()
{
    const QString text = m_field->text();
    // Just the bare ".." moves the chooser; a longer text such as "../other" goes through resolve
    // and becomes an answer.
    if (text == QLatin1String("..")) {
        goUp(); // as the shells read it: up one folder
        return;
    }
    const QString folder = text.isEmpty() ? shownFolder() : resolve(text, shownFolder(), m_home);
    // A second press of Return during the wait would otherwise begin the same check again. If the
    // field now names another folder, a new wait starts.
    if (m_acceptWait->isWaiting() && m_waitingAccept == folder)
        return; // that folder is being waited for already
    hideCompletion();
    m_waitingAccept = folder;
    m_acceptWait->wait(folder, [this, folder](const FolderCheck::Answer& answer) {
        m_waitingAccept.clear();
        // The user may have closed the dialog during the wait; a late answer must then neither
        // choose a folder nor open an alert.
        if (!isVisible())
            return;
        if (answer.error != 0) {
            refuse(refusalFor(answer.error), folder);
            return;
        }
        // Stored before the dialog closes, so that whoever hears accepted can already read it.
        m_chosen = folder;
        FolderChooserPlaces::storeChosen(folder);
        // The class name is needed: a plain accept() would call this override and begin another
        // check.
        QDialog::accept();
    });
}

// Three errors have a message of their own; others, such as a refused permission or a read error,
// count as unreadable. Zero means success and must be handled before the call.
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

// Finds what to name in a "too long" message: the first part of the path that exceeds NAME_MAX,
// else the whole path. The limit is in encoded bytes, not characters: 130 letters "é" take 260
// bytes in UTF-8 and exceed a limit of 255.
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
    // One place is kept for the ellipsis. With `keep` at 10 the head gets 4, the tail 5, and the
    // sum with the ellipsis is 10.
    qsizetype tail = keep - 1 - head;
    if (head > 0 && part.at(head - 1).isHighSurrogate())
        --head;
    // Dropping half a pair makes the result one shorter, at either end, so `keep` is an upper
    // limit and not an exact length.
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
    case Refusal::unreadable:
        return { QStringLiteral("Folder Can't Be Read"),
                 QStringLiteral("Vantelle can't read the folder \"%1\". Check that you may open it, or choose another "
                                "folder.").arg(named) };
    case Refusal::nameTooLong: {
        const QString part = tooLongPart(named);
        // tooLongPart returns either a single name, which has no slash, or a path, which keeps its
        // leading slash even when shortened. The slash thus tells which limit was exceeded.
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

void FolderChooser::refuse(Refusal refusal, const QString& named)
{
    const Problem said = problem(refusal, named);
    tell(said.title, said.message);
}

void FolderChooser::tell(const QString& title, const QString& message)
{
    // The alert is opened without blocking, so this returns while it is still on screen and the
    // box deletes itself when closed. A caller must not expect an answer here.
    QMessageBox* box = Alert::make(QStringLiteral("folderChooserProblem"), title, message, this, QMessageBox::Warning);
    Alert::addOk(box);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// ---- waiting ---------------------------------------------------------------------------------

QString FolderChooser::listWaitingShown() const { return m_listWait->shownText(); }

QString FolderChooser::acceptWaitingShown() const { return m_acceptWait->shownText(); }

QString FolderChooser::waitingShown() const
{
    // Both waits can run at once; the one for the confirmed folder is reported first.
    const QString accepting = acceptWaitingShown();
    return accepting.isEmpty() ? listWaitingShown() : accepting;
}

// Ends both kinds of wait. Giving up the confirmation leaves the chooser where it is, while giving
// up the listing also takes the move back.
void FolderChooser::cancelWaiting()
{
    if (m_acceptWait->isWaiting()) {
        m_acceptWait->cancel();
        m_waitingAccept.clear();
    }
    if (m_listWait->isWaiting()) {
        m_listWait->cancel();
        stopWaitingForList();
    }
}

// ---- a new folder ----------------------------------------------------------------------------

std::optional<QString> FolderChooser::newFolderProblem(const QString& name, const QStringList& existing)
{
    // The first rule broken gives the message, and no value means that the name may be used.
    // Blanks around a name are not removed: a name made of blanks alone is refused, but " a" is
    // kept as typed.
    if (name.trimmed().isEmpty())
        return QStringLiteral("Type a name for the new folder.");
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("A folder's name can't contain \u201C/\u201D.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\u201C%1\u201D can't be a folder's name.").arg(name);
    // Measured in encoded bytes, so a name with accented letters reaches the limit with fewer
    // characters than a plain one.
    if (QFile::encodeName(name).size() > NAME_MAX)
        return QStringLiteral("The name is too long: a folder's name can have at most %1 bytes.").arg(NAME_MAX);
    // The comparison is exact, upper and lower case included. If the folder has not been read, the
    // list is empty and this rule finds nothing.
    if (existing.contains(name))
        return QStringLiteral("There is already a folder named \u201C%1\u201D here.").arg(name);
    return std::nullopt;
}

void FolderChooser::askNewFolder()
{
    NamePrompt::open(this,
                     { QStringLiteral("folderChooserNewFolderSheet"),
                       QStringLiteral("New Folder in \u201C%1\u201D").arg(lastName(shownFolder())),
                       QStringLiteral("folderChooserNewFolderName"), QStringLiteral("untitled folder"),
                       QStringLiteral("Folder name"), QStringLiteral("Create") },
                     [self = QPointer<FolderChooser>(this)](const QString& name) {
                         // The prompt answers later, when the chooser may be gone; the guarded
                         // pointer then drops the name.
                         if (self)
                             self->makeFolder(name);
                     });
}

void FolderChooser::makeFolder(const QString& name)
{
    const QString folder = shownFolder();
    if (const auto why = newFolderProblem(name, m_model->known(folder).value_or(QStringList()))) {
        tell(QStringLiteral("Folder Not Made"), *why);
        return;
    }
    const QString path = joined(folder, name);
    // The folder is made in the drive's queue, so a slow drive does not hold up the window. The
    // path is copied into the task, which can outlive this call.
    DriveQueue::run(this, folder, [path] { return FileOps::makeFolders(path); },
                    [this, folder, name, path](const FileOps::Status& made) {
                        if (!made.ok()) {
                            tell(QStringLiteral("Folder Not Made"),
                                 QStringLiteral("Vantelle can't make the folder \"%1\": %2").arg(path, made.message));
                            return;
                        }
                        // The user moved on while the folder was being made: it exists, but the
                        // chooser is not pulled back to it.
                        if (shownFolder() != folder)
                            return;
                        // Set before the refresh, so that a listing that comes at once already
                        // finds the name to select.
                        m_selectWhenListed = name;
                        m_model->refresh();
                        listStateChanged();
                    });
}

// ---- events ----------------------------------------------------------------------------------

void FolderChooser::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A chooser that is not modal, or has no window above it, is not made the active window by
    // Qt: the typing would go elsewhere. Each takes the keyboard, in its field.
    QTimer::singleShot(0, this, [self = QPointer<FolderChooser>(this)] {
        if (!self || !self->isVisible())
            return;
        self->activateWindow();
        self->raise();
        // If something in the chooser has the focus already, it keeps it.
        if (!self->isAncestorOf(QApplication::focusWidget()))
            self->m_field->setFocus(Qt::ActiveWindowFocusReason);
    });
}

void FolderChooser::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The button row is made after the widgets restyled here, so its presence shows that they
    // exist; a palette event during construction is passed over.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && m_buttons) {
        restyleCompletion();
        m_model->setIcon(symbol(QStringLiteral("folder")));
        rebuildSidebar();
        refreshLookIn();
    }
}

void FolderChooser::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The sidebar's width is fixed, so the layout does not scale it and it is worked out again
    // from the new width. The completion list is in no layout at all and has to be placed by hand
    // too.
    m_sidebar->setFixedWidth(FolderChooserGeometry::sidebarWidth(width()));
    if (m_completion->isVisible())
        placeCompletion();
}

// Handles the keys of the field, the list and the sidebar before the widgets see them. Returning
// true uses the event up, and false lets it go on.
bool FolderChooser::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::FocusOut)
        return QDialog::eventFilter(watched, event);
    // The completion list belongs to typing, so it goes when the field loses the focus. The event
    // itself is passed on, since the field needs it too.
    if (watched == m_field && type == QEvent::FocusOut) {
        hideCompletion();
        return false;
    }
    if (type == QEvent::FocusOut)
        return false;
    // Just KeyPress and ShortcutOverride get this far, and both are key events, so the cast holds.
    auto* key = static_cast<QKeyEvent*>(event);
    const bool completing = m_completion->isVisible();
    if (watched == m_field) {
        // Keys the completion list takes while it shows, before the window's shortcuts see them.
        const bool takes = completing
            && ((isEnterKey(key) && m_completion->currentItem()) || key->key() == Qt::Key_Escape
                || key->key() == Qt::Key_Up || key->key() == Qt::Key_Down);
        if (type == QEvent::ShortcutOverride) {
            // Qt asks with this event before it runs a shortcut. Accepting it makes the key arrive
            // as an ordinary KeyPress, handled below; otherwise Escape could close the whole
            // dialog instead of the completion list.
            if (takes)
                event->accept();
            return false;
        }
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier)
            return completeWithTab();
        if (!takes && isEnterKey(key)) {
            // The window's Return shortcut answers only in the active window: the field confirms
            // itself while the chooser is not that yet.
            accept();
            return true;
        }
        if (!takes)
            return false;
        if (isEnterKey(key))
            applyCompletion(m_completion->currentItem()->text());
        else if (key->key() == Qt::Key_Escape)
            hideCompletion();
        else {
            const int step = key->key() == Qt::Key_Down ? 1 : -1;
            // With no row picked the current row is -1, so Down gives 0, and Up gives -2, which is
            // raised to 0. At the last row Down stays there: the list does not wrap round.
            const int row = std::clamp(m_completion->currentRow() + step, 0, m_completion->count() - 1);
            m_completion->setCurrentRow(row);
        }
        return true;
    }
    if (watched == m_list || watched == m_sidebar) {
        // Return enters the folder selected; Backspace goes up.
        if (type == QEvent::ShortcutOverride) {
            // Claims Return for the list or sidebar, so that it enters the folder instead of
            // pressing the dialog's Choose button.
            if (isEnterKey(key))
                event->accept();
            return false;
        }
        if (isEnterKey(key)) {
            if (watched == m_list)
                enterRow(m_list->currentIndex().row());
            else
                sidebarClicked(m_sidebar->currentItem());
            return true;
        }
        // Backspace with a modifier held is left to the widget.
        if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
            goUp();
            return true;
        }
    }
    return false;
}
