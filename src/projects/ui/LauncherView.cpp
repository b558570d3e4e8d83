/*
 * Runs the screen from which projects are opened, relinked, renamed, removed, backed up or filled
 * from a camera card. Signals of the project store, the backup monitor and the card monitor lead
 * to projectsChanged(), refreshCards() and refreshBanners(), which read the current state again
 * instead of carrying it along. The grid keeps the last known state of each checked folder by
 * path; opening a project consults it first, then waits for the drive's own answer, and falls back
 * to relinking when the folder is gone. Sheets come from functions in the environment, and a
 * feature whose function is missing is not offered.
 */
#include "projects/ui/LauncherView.h"

#include "app/bus/AppBus.h"
#include "cardimport/CardInsertMonitor.h"
#include "platform/Resources.h"
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"
#include "projects/ui/LauncherLayout.h"
#include "projects/ui/ProjectCard.h"
#include "ui/kit/Alert.h"
#include "ui/kit/DialogButtonRow.h"
#include "ui/kit/DriveWaitLine.h"
#include "ui/kit/FilterToggleButton.h"
#include "platform/FolderCheck.h"
#include "ui/kit/FolderChooser.h"
#include "ui/kit/NamePrompt.h"
#include "ui/kit/Icons.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QDesktopServices>
#include <QDir>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QSet>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>

namespace {

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// How long a folder's check may wait on its drive before the next refresh asks again.
constexpr int kFolderCheckWaitMs = 60000;

// Empty while no destination is chosen; the launcher's texts then say "your backup drive".
std::optional<QString> volumeName(const BackupMonitor& backup)
{
    if (const auto& destination = backup.destination())
        return destination->volumeName;
    return std::nullopt;
}

// The text doubles as the object name, by which part() finds a button. Where the same text occurs
// twice in the launcher, as with "Open Folder" and "Not Now", callers set a name of their own
// afterwards.
FilterToggleButton* textButton(const QString& text, QSizeF size, bool active, std::function<void()> action,
                               QWidget* parent)
{
    FilterToggleButton::Options options;
    options.valueText = text;
    options.width = size.width();
    options.height = size.height();
    options.valueTextWeight = QFont::Bold;
    options.activeColor = Theme::Colors::accent();
    options.isActive = active;
    options.action = std::move(action);
    auto* button = new FilterToggleButton(options, parent);
    button->setObjectName(text);
    return button;
}

// A thin line in the separator colour.
class Divider : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return { 1, 1 }; }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::Colors::separator()); }
};

// A full-width strip tinted in a colour read at each paint.
class Banner : public QWidget {
public:
    // The tint is kept as a function and asked at paint time, so a changed theme colour shows at
    // the next repaint without the banner being rebuilt.
    Banner(std::function<QColor()> tint, QWidget* parent)
        : QWidget(parent)
        , m_tint(std::move(tint))
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(28, 12, 28, 12);
        row->setSpacing(12);
    }
    // The cast holds because the constructor installs a QHBoxLayout; giving a banner another kind
    // of layout would break it.
    QHBoxLayout* row() const { return static_cast<QHBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_tint()); }

private:
    std::function<QColor()> m_tint;
};

// The drop target's look while a drag hovers over the launcher.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent)
        : QWidget(parent)
    {
        // The overlay is only a picture: mouse events go to the widgets beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = Theme::Colors::accent();
        QPainterPath shape;
        // Inset by half of the 3 px pen, so that the outline is drawn inside the widget and not
        // cut at its edges.
        shape.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 12, 12);
        // The launcher shows through only faintly, so that the sign reads over cards and texts.
        p.fillPath(shape, withAlpha(palette().color(QPalette::Window), 0.88));
        p.fillPath(shape, withAlpha(accent, 0.08));
        p.strokePath(shape, QPen(accent, 3));
        const QFont font = Theme::Typography::system(16, QFont::Medium);
        const qreal textHeight = QFontMetricsF(font).height();
        // Centres symbol, gap and text as one block. With a text 20 high the block is 68, so it
        // starts 34 above the centre; the symbol's own centre is 20 below that, and the text
        // begins at 48, after the symbol's 40 and the gap of 8.
        const qreal top = rect().center().y() - (40 + 8 + textHeight) / 2;
        Icons::paint(&p, QStringLiteral("folder.badge.plus"), QPointF(rect().center().x(), top + 20), 40, accent);
        p.setFont(font);
        p.setPen(accent);
        p.drawText(QRectF(0, top + 48, width(), textHeight), Qt::AlignCenter, QStringLiteral("Drop folder to open"));
    }
};

} // namespace

// The scrolling grid of project cards. Cards are made only as they scroll into view and are
// kept, keyed by project id, until their project leaves the list.
class ProjectGrid : public QScrollArea {
public:
    ProjectGrid(LauncherView& launcher, ProjectStore& store, BackupMonitor& backup, bool offersBackup)
        : QScrollArea(&launcher)
        , m_launcher(launcher)
        , m_store(store)
        , m_backup(backup)
        , m_offersBackup(offersBackup)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The canvas is sized by relayout() from the computed grid; a scroll area that resized its
        // widget itself would overrule that height.
        setWidgetResizable(false);
        // Made without a parent, since setWidget() below takes ownership. The cards are its
        // children and go with it.
        m_canvas = new QWidget;
        m_canvas->setObjectName(QStringLiteral("projectGridCanvas"));
        setWidget(m_canvas);
        viewport()->setAutoFillBackground(false);
        // Scrolling is what brings new tiles into view, so this is where most of a long list's
        // cards get made.
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { showVisibleCards(); });
    }

    // In the store's order, without the projects whose card has not been made yet: m_cards answers
    // null for those. The result is therefore not the full list of projects.
    QList<ProjectCard*> cards() const
    {
        QList<ProjectCard*> shown;
        for (const Project& project : m_store.projects())
            if (ProjectCard* card = m_cards.value(project.id))
                shown << card;
        return shown;
    }
    // Null for an unknown id, and also for a listed project that has not yet scrolled into view.
    ProjectCard* card(const QUuid& id) const { return m_cards.value(id); }
    QWidget* backUpButton(const QUuid& id) const { return m_backUpButtons.value(id); }

    // Brings the cards in line with a changed list: cards of projects that left it are deleted,
    // the others are kept with their state, and new projects get theirs from showVisibleCards() at
    // the end of relayout().
    void reload()
    {
        const QList<Project>& projects = m_store.projects();
        QSet<QUuid> listed;
        for (const Project& project : projects)
            listed.insert(project.id);
        for (auto it = m_cards.begin(); it != m_cards.end();) {
            if (!listed.contains(it.key())) {
                delete it.value();
                // Only the entry is removed: the button is a child of the card and was deleted
                // with it on the line before.
                m_backUpButtons.remove(it.key());
                // erase() returns the next entry, which is why the loop header does not advance
                // the iterator itself.
                it = m_cards.erase(it);
            } else {
                ++it;
            }
        }
        refreshFolderStates();
        relayout();
    }

    // The folders are checked off the main thread when the list changes and when the window
    // comes to the front. Until its check answers, a folder keeps its last known state (there,
    // when none is known), so a drive that stopped answering holds nothing up.
    void refreshFolderStates()
    {
        // Starts one check per folder path, not per project: a path already being checked is
        // skipped, so repeated window activations do not pile up requests on a slow drive, and
        // projects sharing a folder share the answer. An empty path is not asked about;
        // folderThere() reports it as gone anyway.
        for (const Project& project : m_store.projects()) {
            const QString path = project.folderPath;
            if (path.isEmpty() || m_checking.contains(path))
                continue;
            // Entered before the check starts and removed by its answer, so isCheckingFolders()
            // holds for the whole time between.
            m_checking.insert(path);
            FolderCheck::check(this, path, kFolderCheckWaitMs, [this, path](const FolderCheck::Answer& answer) {
                // Removed whether or not the drive answered in time, otherwise this folder would
                // never be checked again.
                m_checking.remove(path);
                // Just two errors mean that the folder is gone: nothing at the path, or a part of
                // the path that is not a folder. Any other error, such as a refused permission,
                // leaves it counted as there. An unanswered check changes nothing.
                if (answer.answered)
                    setFolderThere(path, answer.error != ENOENT && answer.error != ENOTDIR);
            });
        }
    }
    // The last known state of a project's folder.
    bool folderThere(const QString& path) const { return !path.isEmpty() && m_folderThere.value(path, true); }
    // Records the state and passes it to the cards already made for this path; a card made later
    // picks it up from the map in makeCard(). Several cards may show the same folder, so the loop
    // does not stop at the first.
    void setFolderThere(const QString& path, bool there)
    {
        // contains() is asked as well, so that the first answer for a path is stored even when it
        // is false, or equals the default that folderThere() assumes.
        if (m_folderThere.contains(path) && m_folderThere.value(path) == there)
            return;
        m_folderThere.insert(path, there);
        for (ProjectCard* card : std::as_const(m_cards))
            if (card->project().folderPath == path)
                card->setFolderExists(there);
    }
    bool isCheckingFolders() const { return !m_checking.isEmpty(); }

    // Updates the cards that exist; the others are configured when they are first shown. The
    // layout is done again afterwards because a tile's height depends on its project.
    void refreshCards()
    {
        for (const Project& project : m_store.projects())
            if (ProjectCard* card = m_cards.value(project.id))
                configure(card, project);
        relayout();
    }

    // Computes the tiles for the whole list, made or not, from ProjectCard::heightFor(), so the
    // scroll range is right before a single card exists. Then it moves the existing cards to their
    // new places and fills the viewport.
    void relayout()
    {
        const qreal width = viewport()->width();
        QList<qreal> heights;
        for (const Project& project : m_store.projects())
            heights << ProjectCard::heightFor(project);
        // Replaced before the canvas is resized: a shorter canvas can change the scroll value,
        // which calls showVisibleCards() at once, and that has to read the new tiles.
        m_grid = LauncherLayout::layoutGrid(width, heights);
        // Rounded up, so that a fraction of a pixel does not cut the bottom of the content.
        m_canvas->resize(int(width), int(std::ceil(m_grid.contentHeight)));
        const QList<Project>& projects = m_store.projects();
        // Cards scrolled out of view are moved too; otherwise they would lie at their old places,
        // possibly over others.
        for (qsizetype i = 0; i < projects.size() && i < m_grid.tiles.size(); ++i)
            if (ProjectCard* card = m_cards.value(projects[i].id))
                card->setGeometry(m_grid.tiles[i].toAlignedRect());
        showVisibleCards();
    }

protected:
    // A different width can mean other columns, so the whole grid is laid out again. The base
    // class goes first, so that the viewport has its new size when relayout() reads it.
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        relayout();
    }

private:
    void showVisibleCards()
    {
        // The viewport in the canvas's coordinates: the scroll value is the canvas y at the
        // viewport's top edge.
        const QRectF visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
        const QList<Project>& projects = m_store.projects();
        for (int i : LauncherLayout::tilesIn(m_grid, visible)) {
            // The tiles may come from a layout older than the list, for example when the list has
            // become shorter since. The indexes ascend, so the first one past the end finishes the
            // loop.
            if (i >= projects.size())
                break;
            const Project& project = projects[i];
            ProjectCard* card = m_cards.value(project.id);
            if (!card) {
                card = makeCard(project);
                m_cards.insert(project.id, card);
            }
            // The geometry is set before configure(), which places the Back Up button by the
            // card's size.
            card->setGeometry(m_grid.tiles[i].toAlignedRect());
            configure(card, project);
            card->show();
        }
    }

    // Builds a card and wires it to the launcher; place and content follow in showVisibleCards().
    // Handlers that need the project ask the card when they run, so they act on the data last
    // given by setProject() and not on a copy from the time the card was made.
    ProjectCard* makeCard(const Project& project)
    {
        auto* card = new ProjectCard(m_store, m_backup, m_canvas);
        card->setObjectName(QStringLiteral("projectCard"));
        const QUuid id = project.id;
        connect(card, &ProjectCard::clicked, &m_launcher, [this, id] { m_launcher.select(id); });
        connect(card, &ProjectCard::doubleClicked, &m_launcher, [this, card] { m_launcher.openProject(card->project()); });
        connect(card, &ProjectCard::contextMenuRequested, &m_launcher, [this, card](const QPoint& at) {
            QMenu* menu = m_launcher.contextMenu(card->project(), card);
            // The menu is opened without waiting for its end, so it has to delete itself on
            // closing.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        });
        if (m_offersBackup) {
            // A child of the card, so it moves, hides and dies with it. It is made for every card
            // when backups are offered; configure() decides whether it shows.
            auto* button = textButton(QStringLiteral("Back Up"), LauncherLayout::backUpButtonSize, true,
                                      [this, card] { m_launcher.startBackup({ card->project() }); }, card);
            button->setObjectName(QStringLiteral("tileBackUp"));
            m_backUpButtons.insert(id, button);
        }
        // The last check may have answered before this card existed, so its state is applied here.
        card->setFolderExists(folderThere(project.folderPath));
        return card;
    }

    // Puts the current project, selection and backup state on a card. It is called again for cards
    // that merely come back into view, so it has to be repeatable and must not create or connect
    // anything.
    void configure(ProjectCard* card, const Project& project)
    {
        card->setProject(project);
        card->setSelected(m_launcher.selectedProjectID() == project.id);
        card->update();
        if (QWidget* button = m_backUpButtons.value(project.id)) {
            const bool shown = m_backup.showsBackUpButton(project);
            button->setVisible(shown);
            button->setToolTip(LauncherLayout::backUpHelp(volumeName(m_backup)));
            // Only the button's area is used from the result, so the pill and the badge are passed
            // as empty sizes.
            const auto areas = LauncherLayout::cardAreas(card->size(), {}, {}, shown);
            button->move(areas.backUpButton.topLeft().toPoint());
        }
    }

    LauncherView& m_launcher;
    ProjectStore& m_store;
    BackupMonitor& m_backup;
    bool m_offersBackup;
    QWidget* m_canvas = nullptr;
    // The last layout: tile i belongs to project i of the store's list at the time of relayout().
    LauncherLayout::Grid m_grid;
    // The cards belong to the canvas; this map only finds them, so deleting a card must go with
    // removing its entry.
    QHash<QUuid, ProjectCard*> m_cards;
    // Stays empty when backups are not offered, which is how configure() knows that there is no
    // button to place.
    QHash<QUuid, QWidget*> m_backUpButtons;
    QHash<QString, bool> m_folderThere; // by folder path, as last checked
    QSet<QString> m_checking;           // folders with a check under way
};

LauncherView::LauncherView(ProjectStore& projectStore, QWidget* parent)
    : LauncherView(Environment { projectStore }, parent)
{
}

LauncherView::LauncherView(Environment environment, QWidget* parent)
    : QWidget(parent)
    , m_env(std::move(environment))
    , m_projectStore(m_env.projectStore)
    , m_backup(m_env.backup ? *m_env.backup : BackupMonitor::shared())
{
    setObjectName(QStringLiteral("launcher"));
    setAcceptDrops(true);
    setMinimumSize(600, 400);
    // Inserted cards matter only when the import sheet can be opened. Without it the monitor is
    // not taken up, its signals are not connected, and the card banner stays an empty, hidden
    // strip.
    if (m_env.cardImportSheet)
        m_cardInsert = m_env.cardInsert ? m_env.cardInsert : &CardInsertMonitor::shared();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(new Divider(this));
    m_cardBanner = makeCardInsertBanner();
    column->addWidget(m_cardBanner);
    m_backupBanner = makeBackupBanner();
    column->addWidget(m_backupBanner);
    m_waitLine = new DriveWaitLine(this);
    m_waitLine->setObjectName(QStringLiteral("launcherWaitLine"));
    column->addWidget(m_waitLine);
    // A project opened meanwhile: the folder waited for is not opened over it.
    connect(&m_projectStore, &ProjectStore::activeProjectChanged, m_waitLine, &DriveWaitLine::cancel);
    // Queued, so that the call which ends the wait returns first; showListNotice() then looks at
    // the state that is left, including whether the launcher still shows.
    connect(m_waitLine, &DriveWaitLine::finished, this, &LauncherView::showListNotice, Qt::QueuedConnection);

    m_content = new QStackedWidget(this);
    // The grid is told once whether backups are offered; this does not change during its life.
    m_grid = new ProjectGrid(*this, m_projectStore, m_backup, bool(m_env.backupSheet));
    m_grid->setObjectName(QStringLiteral("projectGrid"));
    m_emptyState = makeEmptyState();
    m_content->addWidget(m_grid);
    m_content->addWidget(m_emptyState);
    column->addWidget(m_content, 1);

    // Not part of the column layout, since it lies over everything; resizeEvent() and
    // setDragTargeted() give it its size.
    m_dropOverlay = new DropOverlay(this);

    connect(&m_projectStore, &ProjectStore::projectsChanged, this, &LauncherView::projectsChanged);
    connect(&m_projectStore, &ProjectStore::thumbnailCacheChanged, this, [this] { m_grid->refreshCards(); });
    // A backup change can alter both which cards have a visible Back Up button and the banner's
    // count or drive name.
    connect(&m_backup, &BackupMonitor::changed, this, [this] {
        m_grid->refreshCards();
        refreshBanners();
    });
    if (m_cardInsert) {
        connect(m_cardInsert, &CardInsertMonitor::offeredCardChanged, this, &LauncherView::refreshBanners);
        connect(m_cardInsert, &CardInsertMonitor::isEnabledChanged, this, &LauncherView::refreshBanners);
    }
    connect(&AppBus::shared(), &AppBus::settingsClosed, this, &LauncherView::settingsClosed);
    // What became of a list that could not be read is told once, over the launcher.
    connect(&m_projectStore, &ProjectStore::listNoticeChanged, this, &LauncherView::showListNotice);
    // The launcher is not visible yet while it is being constructed, and showListNotice() does
    // nothing then. One turn later it can have been shown.
    QTimer::singleShot(0, this, &LauncherView::showListNotice);

    // Called directly for the first fill: the store's signal reports later changes, not the list
    // that is already there.
    projectsChanged();
    // Each time the launcher is shown the backup states are brought up to date.
    m_backup.setProjectStore(&m_projectStore);
    m_backup.refreshStatuses();
}

LauncherView::~LauncherView()
{
    // The chooser has no parent: it goes with the launcher, its answer unheard.
    if (m_folderChooser) {
        // Disconnected before closing: close() ends the dialog and would otherwise run the
        // finished handler, with its answer, while the launcher is being destroyed. The dialog
        // then deletes itself through WA_DeleteOnClose.
        m_folderChooser->disconnect(this);
        m_folderChooser->close();
    }
}

QWidget* LauncherView::makeHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("launcherHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(28, 28, 28, 20);
    row->setSpacing(8);

    QImage logo;
    // The picture may be missing or unreadable; in both cases the image stays null and a drawn
    // symbol of the same size takes its place.
    if (const auto path = Resources::path(QStringLiteral("vantelle.png")))
        logo = QImage(*path);
    if (!logo.isNull()) {
        auto* label = new QLabel(header);
        label->setObjectName(QStringLiteral("launcherLogo"));
        const qreal dpr = devicePixelRatioF();
        // Scaled to the screen's real pixels and then marked with the ratio: at a ratio of 2 the
        // picture has 64 pixels a side but still takes 32 in the layout, and stays sharp.
        QImage scaled = logo.scaled(QSize(32, 32) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        label->setPixmap(QPixmap::fromImage(scaled));
        label->setFixedSize(32, 32);
        row->addWidget(label);
    } else {
        auto* symbol = new SymbolView(QStringLiteral("camera.aperture"), 22, &Theme::Colors::accent, QSize(32, 32));
        symbol->setObjectName(QStringLiteral("launcherLogo"));
        row->addWidget(symbol);
    }

    auto* name = new ThemedLabel(QStringLiteral("Vantelle"), Theme::Typography::system(22, QFont::DemiBold),
                                 ThemedLabel::Ink::primary, header);
    row->addWidget(name);
    auto* version = new ThemedLabel(QStringLiteral("v") + Resources::appVersionString(), Theme::Typography::system(13),
                                    ThemedLabel::Ink::secondary, header);
    version->setObjectName(QStringLiteral("launcherVersion"));
    row->addWidget(version, 0, Qt::AlignVCenter);
    row->addStretch(1);
    if (m_env.cardImportSheet)
        row->addWidget(textButton(QStringLiteral("Import from Card"), { 160, 33 }, true, [this] { presentCardImport(); }, header));
    auto* open = textButton(QStringLiteral("Open Folder"), { 133, 33 }, true, [this] { openFolder(); }, header);
    // Names this button apart from the one in the empty state, which has the same text.
    open->setObjectName(QStringLiteral("launcherOpenFolder"));
    row->addWidget(open);
    return header;
}

QWidget* LauncherView::makeEmptyState()
{
    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("launcherEmptyState"));
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(16);
    // This stretch and the one at the end share the spare height, which keeps the content in the
    // middle.
    column->addStretch(1);
    auto* symbol = new SymbolView(QStringLiteral("photo.stack"), 56,
                                  [] { return withAlpha(Theme::Colors::secondaryText(), 0.5); }, QSize(64, 64));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(new ThemedLabel(QStringLiteral("No recent projects"), Theme::Typography::system(20),
                                      ThemedLabel::Ink::secondary, empty),
                      0, Qt::AlignHCenter);
    column->addWidget(new ThemedLabel(QStringLiteral("Open a folder to start culling."), Theme::Typography::system(13),
                                      ThemedLabel::Ink::secondary, empty),
                      0, Qt::AlignHCenter);
    auto* open = textButton(QStringLiteral("Open Folder"), { 133, 33 }, true, [this] { openFolder(); }, empty);
    open->setObjectName(QStringLiteral("emptyOpenFolder"));
    column->addWidget(open, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

QWidget* LauncherView::makeCardInsertBanner()
{
    auto* banner = new Banner([] { return withAlpha(Theme::Colors::accent(), 0.08); }, this);
    banner->setObjectName(QStringLiteral("cardInsertBanner"));
    banner->hide();
    // Without a monitor the banner has no labels. That is fine because refreshBanners() touches
    // them only when there is a monitor with a card on offer.
    if (!m_cardInsert)
        return banner;
    banner->row()->addWidget(new SymbolView(QStringLiteral("sdcard"), 18, &Theme::Colors::accent, QSize(22, 22)));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    // Both labels start empty and are filled by refreshBanners(), which finds them by object name;
    // a name changed here must be changed there too.
    auto* title = new ThemedLabel(QString(), Theme::Typography::system(14, QFont::Medium), ThemedLabel::Ink::primary, banner);
    title->setObjectName(QStringLiteral("cardInsertTitle"));
    auto* summary = new ThemedLabel(QString(), Theme::Typography::system(12), ThemedLabel::Ink::secondary, banner);
    summary->setObjectName(QStringLiteral("cardInsertSummary"));
    lines->addWidget(title);
    lines->addWidget(summary);
    banner->row()->addLayout(lines);
    banner->row()->addStretch(1);
    auto* never = textButton(QStringLiteral("Never Show Again"), { 150, 30 }, false,
                             [this] { m_cardInsert->setEnabled(false); }, banner);
    never->setToolTip(QStringLiteral("Stop offering imports when a card is inserted. Turn it back on in Settings \u2192 "
                                     "General \u2192 Memory Cards."));
    banner->row()->addWidget(never);
    banner->row()->addWidget(textButton(QStringLiteral("Not Now"), { 96, 30 }, false, [this] { m_cardInsert->notNow(); }, banner));
    banner->row()->addWidget(textButton(QStringLiteral("Import"), { 110, 30 }, true,
                                        [this] {
                                            m_cardInsert->accepted();
                                            presentCardImport();
                                        },
                                        banner));
    return banner;
}

// Built once and hidden; refreshBanners() fills in the text and shows it. Without a backup sheet
// the banner can still appear as a reminder, but with "Not Now" alone.
QWidget* LauncherView::makeBackupBanner()
{
    auto* banner = new Banner([] { return withAlpha(Theme::Colors::systemOrange(), 0.08); }, this);
    banner->setObjectName(QStringLiteral("backupBanner"));
    banner->hide();
    banner->row()->addWidget(new SymbolView(QStringLiteral("externaldrive.badge.exclamationmark"), 18,
                                            &Theme::Colors::systemOrange, QSize(22, 22)));
    auto* text = new ThemedLabel(QString(), Theme::Typography::system(14), ThemedLabel::Ink::primary, banner);
    text->setObjectName(QStringLiteral("backupBannerText"));
    banner->row()->addWidget(text);
    banner->row()->addStretch(1);
    auto* notNow = textButton(QStringLiteral("Not Now"), { 96, 30 }, false, [this] { m_backup.setBannerDismissed(true); },
                              banner);
    notNow->setObjectName(QStringLiteral("backupNotNow"));
    banner->row()->addWidget(notNow);
    if (m_env.backupSheet) {
        // The projects are asked for at the click, so the backup covers those that need one then,
        // not those counted when the text was last set.
        banner->row()->addWidget(textButton(QStringLiteral("Back Up Now"), { 130, 30 }, true,
                                            [this] { startBackup(m_backup.projectsNeedingBackup()); }, banner));
    }
    return banner;
}

void LauncherView::projectsChanged()
{
    const bool empty = m_projectStore.projects().isEmpty();
    m_content->setCurrentWidget(empty ? m_emptyState : static_cast<QWidget*>(m_grid));
    // Reloaded for an empty list too, since that is when the last cards have to be deleted.
    m_grid->reload();
    refreshBanners();
}

// Decides both banners from the current state, so it can be called at any time and in any order
// with the signals. Texts are set before a banner is shown, so it does not appear with old
// content.
void LauncherView::refreshBanners()
{
    // While the import sheet is open the offer is hidden, even if the card is still on offer;
    // presentCardImport() calls here again when the sheet opens and after it has gone.
    const bool cardShown = m_cardInsert && m_cardInsert->offeredCard() && !m_cardImportSheet;
    if (cardShown) {
        const CameraCard& card = *m_cardInsert->offeredCard();
        m_cardBanner->findChild<QLabel*>(QStringLiteral("cardInsertTitle"))->setText(LauncherLayout::cardInsertedText(card.volumeName));
        m_cardBanner->findChild<QLabel*>(QStringLiteral("cardInsertSummary"))->setText(card.summary());
    }
    m_cardBanner->setVisible(cardShown);

    // The banner also depends on backups being switched on, whatever showsBanner() says.
    const bool backupShown = m_backup.isEnabled() && m_backup.showsBanner();
    if (backupShown)
        m_backupBanner->findChild<QLabel*>(QStringLiteral("backupBannerText"))->setText(backupBannerText());
    m_backupBanner->setVisible(backupShown);
}

QString LauncherView::backupBannerText() const
{
    return LauncherLayout::backupBannerText(m_backup.projectsNeedingBackup().size(), volumeName(m_backup));
}

QList<ProjectCard*> LauncherView::cards() const { return m_grid->cards(); }
ProjectCard* LauncherView::cardFor(const QUuid& id) const { return m_grid->card(id); }
// Null when backups are not offered, or when the project's card has not been made yet.
QWidget* LauncherView::backUpButtonFor(const QUuid& id) const { return m_grid->backUpButton(id); }
bool LauncherView::showsEmptyState() const { return m_content->currentWidget() == m_emptyState; }
bool LauncherView::isCheckingFolders() const { return m_grid->isCheckingFolders(); }
// isHidden() tells what was asked of the banner itself; isVisible() would be false as long as the
// launcher's window is not shown. The same goes for the backup banner.
bool LauncherView::showsCardInsertBanner() const { return !m_cardBanner->isHidden(); }
bool LauncherView::showsBackupBanner() const { return !m_backupBanner->isHidden(); }
QWidget* LauncherView::part(const QString& objectName) const { return findChild<QWidget*>(objectName); }

// The id is kept even if its card does not exist yet: configure() compares against it when the
// card is made. Selecting one project deselects the others, as every existing card is set again.
void LauncherView::select(const QUuid& id)
{
    m_selectedProjectID = id;
    for (ProjectCard* card : m_grid->cards())
        card->setSelected(card->project().id == id);
}

// ---- opening ---------------------------------------------------------------------------------

void LauncherView::chooseFolder(const FolderPanel& panel, std::function<void(std::optional<QString>)> done)
{
    // A chooser given by the environment replaces the dialog altogether, including the rule of one
    // at a time, and has to call `done` itself.
    if (m_env.chooseFolder) {
        m_env.chooseFolder(panel, std::move(done));
        return;
    }
    // One at a time: a second request brings the showing chooser forward.
    if (m_folderChooser && m_folderChooser->isVisible()) {
        // The request that is already showing keeps its own handler; the `done` passed with this
        // one is dropped without being called.
        m_folderChooser->raise();
        m_folderChooser->activateWindow();
        return;
    }
    // A panel of its own, not attached to the window, that blocks the launcher while it shows. It
    // opens at the start folder, or the nearest folder above it that lists.
    auto* dialog = new FolderChooser(nullptr, panel.message.isEmpty() ? panel.title : panel.message);
    dialog->setAcceptLabel(panel.prompt);
    dialog->setStartFolders(FolderChooser::folderAndAbove(panel.startFolder));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_folderChooser = dialog;
    // Each way of closing ends in one call of `done`: the folder when one was accepted, otherwise
    // nothing. An accepted dialog without a folder counts as no choice.
    connect(dialog, &QDialog::finished, this, [dialog, done = std::move(done)](int result) {
        if (result == QDialog::Accepted && !dialog->chosenFolder().isEmpty())
            done(dialog->chosenFolder());
        else
            done(std::nullopt);
    });
    dialog->show(); // open() would make it window-modal, which without a parent blocks nothing
}

void LauncherView::openFolder()
{
    // Where a folder was last opened, else the home folder.
    const std::optional<QString> last = m_projectStore.lastOpenedFolder();
    // Starts in the folder that contains the last one, so that its neighbours are listed: after
    // "/photos/2024/trip" the chooser opens at "/photos/2024". The message is empty, so the
    // chooser shows the title instead.
    chooseFolder({ QStringLiteral("Open Folder"), QString(), QStringLiteral("Open"),
                   last ? QFileInfo(*last).path() : QDir::homePath() },
                 [self = QPointer(this)](std::optional<QString> folder) {
                     // The answer can come long after the request, from a chooser of the
                     // environment too, so the launcher may be gone by then.
                     if (self && folder)
                         self->openFolderAt(*folder);
                 });
}

void LauncherView::openFolderAt(const QString& folderPath)
{
    m_waitLine->cancel(); // the photographer opened another folder
    m_projectStore.beginOpeningFolder(folderPath);
}

void LauncherView::waitForFolder(const QString& folder, std::function<void(const FolderCheck::Answer&)> answered)
{
    m_waitLine->wait(folder, std::move(answered));
}

// Chooses between three ways: a folder already known to be gone goes straight to relinking;
// otherwise the drive is asked, and its answer leads to relinking or to opening. After a relink
// the project is opened as the store returned it, with its new folder.
void LauncherView::openProject(const Project& project)
{
    if (!m_grid->folderThere(project.folderPath)) {
        // An earlier wait is dropped, so that its folder does not open while the user is choosing
        // another one.
        m_waitLine->cancel();
        relink(project, [this](const Project& relinked) { m_projectStore.open(relinked); });
        return;
    }
    // Opening reads the folder on the main thread: it is looked at off it first, as long as its
    // drive takes to answer (a disk spinning up takes seconds), and the waiting line says so.
    waitForFolder(project.folderPath, [this, project](const FolderCheck::Answer& answer) {
        // The same two errors as in the grid's checks count as gone. With any other error the
        // store is still asked to open the project.
        if (answer.error == ENOENT || answer.error == ENOTDIR) {
            // Recorded before relink(), whose message depends on folderThere(); otherwise it would
            // ask for a new folder without saying that the old one could not be found. The card is
            // marked at the same time.
            m_grid->setFolderThere(project.folderPath, false);
            relink(project, [this](const Project& relinked) { m_projectStore.open(relinked); });
            return;
        }
        m_projectStore.open(project);
    });
}

// Asks for a folder and gives it to the store, which either relinks the project or names the
// project already using that folder. `then` runs after success only: not when the user cancels and
// not when the folder is taken.
void LauncherView::relink(const Project& project, std::function<void(const Project&)> then)
{
    // The start folder below is cleaned first because a trailing slash would make path() return
    // the folder itself: "/a/b/" gives "/a/b", while the cleaned "/a/b" gives "/a".
    FolderPanel panel;
    panel.title = QStringLiteral("Relink Source Folder");
    panel.message = LauncherLayout::relinkMessage(project.name, m_grid->folderThere(project.folderPath));
    panel.prompt = QStringLiteral("Relink");
    // The folder above the project's; the chooser walks up to the nearest one there.
    panel.startFolder = QFileInfo(QDir::cleanPath(project.folderPath)).path();
    chooseFolder(panel, [self = QPointer(this), project, then = std::move(then)](std::optional<QString> folder) {
        if (!self || !folder)
            return;
        const auto result = self->m_projectStore.relink(project, *folder);
        // The store answers with one of two types. This branch returns, so the std::get below
        // meets the other one.
        if (const auto* inUse = std::get_if<ProjectStore::FolderInUse>(&result)) {
            QMessageBox* alert = Alert::make(QStringLiteral("folderInUseAlert"), QStringLiteral("Folder Already in Use"),
                                             LauncherLayout::folderInUseMessage(*folder, inUse->otherProjectName),
                                             self->window(), QMessageBox::Warning);
            Alert::addOk(alert);
            alert->setWindowModality(Qt::WindowModal);
            alert->setAttribute(Qt::WA_DeleteOnClose);
            self->m_folderInUseAlert = alert;
            alert->open();
            return;
        }
        const Project& relinked = std::get<ProjectStore::Relinked>(result).project;
        self->m_grid->setFolderThere(relinked.folderPath, true); // the chooser just found it
        // Follows the line above, so the new folder counts as there while its own check is still
        // under way.
        self->m_grid->refreshFolderStates();
        if (then)
            then(relinked);
    });
}

// ---- menus and alerts ------------------------------------------------------------------------

QMenu* LauncherView::contextMenu(const Project& project, QWidget* parent)
{
    // The caller decides when to show the menu and how it is deleted; the parent is the launcher
    // when none is given.
    auto* menu = new QMenu(parent ? parent : this);
    // Taken once, when the menu is built. "Open" and the relink entry stay enabled for a missing
    // folder, because they are the way to find it again; showing and backing up need the folder
    // and are disabled.
    const bool folderThere = m_grid->folderThere(project.folderPath);
    menu->addAction(QStringLiteral("Open"), this, [this, project] { openProject(project); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Rename\u2026"), this, [this, project] { showRename(project); });
    menu->addAction(QStringLiteral("Relink Source Folder\u2026"), this, [this, project] { relink(project); });
    QAction* reveal = menu->addAction(QStringLiteral("Show in File Manager"), this, [this, project] {
        // The environment can take over showing the folder; otherwise the desktop opens it with
        // its own file manager.
        if (m_env.revealFolder)
            m_env.revealFolder(project.folderPath);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(project.folderPath));
    });
    reveal->setEnabled(folderThere);
    if (m_backup.isEnabled() && m_env.backupSheet) {
        QAction* backUp = menu->addAction(QStringLiteral("Back Up Project\u2026"), this,
                                          [this, project] { startBackup({ project }); });
        backUp->setEnabled(folderThere);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Remove Project"), this, [this, project] { showRemove(project); });
    return menu;
}

void LauncherView::showRename(const Project& project)
{
    // Only the id is kept for the answer: the list can change while the prompt is open, so the
    // project is looked up again, and one removed meanwhile is simply not found.
    const QUuid id = project.id;
    m_renameAlert = NamePrompt::open(window(),
                                     { QStringLiteral("renameAlert"), QStringLiteral("Rename Project"),
                                       QStringLiteral("renameField"), project.name, QStringLiteral("Name"),
                                       QStringLiteral("Rename") },
                                     [self = QPointer(this), id](const QString& text) {
                                         const QString name = LauncherLayout::trimmedName(text);
                                         // A name of blanks alone is treated like cancelling: the
                                         // project keeps its old name.
                                         if (!self || name.isEmpty())
                                             return;
                                         for (const Project& p : self->m_projectStore.projects())
                                             if (p.id == id) {
                                                 self->m_projectStore.rename(p, name);
                                                 // Leaves the loop at once, since renaming may change
                                                 // the list that is being walked.
                                                 break;
                                             }
                                     });
}

void LauncherView::showRemove(const Project& project)
{
    QMessageBox* confirm = Alert::make(QStringLiteral("removeConfirmation"), LauncherLayout::removeTitle(project.name),
                                       QStringLiteral("This does not delete files from disk."), window(),
                                       QMessageBox::Warning);
    QPushButton* remove = confirm->addButton(QStringLiteral("Remove Project"), QMessageBox::DestructiveRole);
    Alert::addCancel(confirm); // Return cancels: removing is never the default
    confirm->setWindowModality(Qt::WindowModal);
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid id = project.id;
    // Tied to this one button, so closing the alert in any other way removes nothing. As with
    // renaming, the project is looked up by id when the click comes, and the loop ends right after
    // the change.
    connect(remove, &QPushButton::clicked, this, [this, id] {
        for (const Project& p : m_projectStore.projects())
            if (p.id == id) {
                m_projectStore.remove(p);
                break;
            }
    });
    m_removeConfirmation = confirm;
    confirm->open();
}

void LauncherView::showListNotice()
{
    // A launcher taken out of the window (a project opened) waits hidden for its deletion: the
    // notice is not its to take then.
    if (m_listNoticeAlert || !isVisible())
        return;
    // A folder waited for may open in its place (the one named at launch): the notice follows.
    if (m_waitLine->isWaiting())
        return;
    // Null when the store has nothing to tell, so a later notice can still open its alert; while
    // one is showing, the check at the top keeps a second from opening over it.
    m_listNoticeAlert = openListNotice(m_projectStore, window());
}

QMessageBox* LauncherView::openListNotice(ProjectStore& store, QWidget* parent)
{
    // Taking the notice removes it from the store, so whoever calls this must be ready to show it:
    // it is not offered a second time.
    const auto notice = store.takeListNotice();
    if (!notice)
        return nullptr;
    const LauncherLayout::Alert text = LauncherLayout::listNoticeAlert(*notice);
    // Message and details go into one text, separated by an empty line.
    QMessageBox* alert = Alert::make(QStringLiteral("listNoticeAlert"), text.title,
                                     text.message + QStringLiteral("\n\n") + text.details, parent, QMessageBox::Warning);
    Alert::addOk(alert);
    Alert::letQuitClose(alert);
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse); // the path can be copied
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
    return alert;
}

// ---- backup and card import ------------------------------------------------------------------

void LauncherView::startBackup(const QList<Project>& projects)
{
    // Without a sheet, or with nothing to back up, the request ends here, before the settings
    // would be opened for no purpose.
    if (!m_env.backupSheet || projects.isEmpty())
        return;
    if (m_backup.destination()) {
        presentBackup(projects);
        return;
    }
    // No drive chosen yet: the settings open at the Backup tab, and the backup waits for them to close.
    QList<QUuid> ids;
    for (const Project& project : projects)
        ids << project.id;
    // A new request replaces one still waiting for the settings to close. Ids are kept because the
    // projects may be renamed, relinked or removed until then.
    m_pendingBackupIDs = ids;
    AppBus::shared().postOpenSettings(SettingsTab::backup);
}

// Runs whenever the settings close, for whatever reason they were open; without a waiting request
// there is nothing to do.
void LauncherView::settingsClosed()
{
    if (!m_pendingBackupIDs)
        return;
    const QList<QUuid> ids = *m_pendingBackupIDs;
    // Cleared before the destination is looked at: closing the settings without choosing a drive
    // gives the request up, and a later visit to the settings does not start it by surprise.
    m_pendingBackupIDs.reset();
    if (!m_backup.destination())
        return;
    QList<Project> projects;
    // Keeps the order of the request, takes each project as it is now, and leaves out those no
    // longer listed.
    for (const QUuid& id : ids)
        for (const Project& project : m_projectStore.projects())
            if (project.id == id) {
                projects << project;
                break;
            }
    if (projects.isEmpty())
        return;
    // On the next turn, so that the settings sheet has gone first.
    QTimer::singleShot(0, this, [this, projects] { presentBackup(projects); });
}

// One backup sheet at a time: a request made while one exists is dropped. The environment may also
// return no sheet, and then nothing is shown.
void LauncherView::presentBackup(const QList<Project>& projects)
{
    if (m_backupSheet || !m_env.backupSheet)
        return;
    QDialog* sheet = m_env.backupSheet(window(), projects);
    if (!sheet)
        return;
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_backupSheet = sheet;
    sheet->open();
}

void LauncherView::presentCardImport()
{
    if (m_cardImportSheet || !m_env.cardImportSheet)
        return;
    QDialog* sheet = m_env.cardImportSheet(window());
    if (!sheet)
        return;
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Set before refreshBanners(), which hides the card banner because a sheet exists.
    m_cardImportSheet = sheet;
    // The refresh waits one turn, until the sheet's destruction is over; a card still on offer
    // then gets its banner back.
    connect(sheet, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &LauncherView::refreshBanners); });
    refreshBanners();
    sheet->open();
}

// ---- drop ------------------------------------------------------------------------------------

void LauncherView::setDragTargeted(bool targeted)
{
    m_isDragTargeted = targeted;
    // Sized at each change, so it fits even if it was last laid out at another size, and raised
    // when shown so that it covers its siblings.
    m_dropOverlay->setGeometry(rect());
    m_dropOverlay->setVisible(targeted);
    if (targeted)
        m_dropOverlay->raise();
}

void LauncherView::dragEnterEvent(QDragEnterEvent* event)
{
    // Any dragged file or link is accepted here; whether it is a folder is asked at the drop,
    // since that may have to wait for a drive.
    if (!event->mimeData() || !event->mimeData()->hasUrls() || event->mimeData()->urls().isEmpty())
        return;
    event->acceptProposedAction();
    setDragTargeted(true);
}

void LauncherView::dragLeaveEvent(QDragLeaveEvent*) { setDragTargeted(false); }

void LauncherView::dropEvent(QDropEvent* event)
{
    // Hidden first and in every case: no leave event follows a drop, so the overlay would
    // otherwise stay.
    setDragTargeted(false);
    const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
    if (urls.isEmpty())
        return;
    event->acceptProposedAction();
    // Only the first item counts; anything but an existing folder is ignored.
    const QUrl& first = urls.first();
    // A web link, for example, also arrives as a URL but has no path to look at.
    if (!first.isLocalFile())
        return;
    const QString path = first.toLocalFile();
    waitForFolder(path, [this, path](const FolderCheck::Answer& answer) {
        // A missing or unreadable folder ends here without a message, unlike a project's folder,
        // which leads to relinking.
        if (answer.error == 0)
            openFolderAt(path);
    });
}

void LauncherView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_dropOverlay->setGeometry(rect());
}

bool LauncherView::event(QEvent* event)
{
    // Folders may have been moved or drives connected while another window was in front, so the
    // cards are checked again. The event still goes on to the base class.
    if (event->type() == QEvent::WindowActivate)
        m_grid->refreshFolderStates();
    return QWidget::event(event);
}
