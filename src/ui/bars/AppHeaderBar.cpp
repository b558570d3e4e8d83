/*
 * Builds the header once, in two interchangeable tool forms, and from then on only updates it.
 * Clicks change the shared state objects or post to the bus and leave the controls alone; the
 * change signals of those objects then lead to refresh(), which reads everything again and sets
 * icons, texts, enabled states and the focus row. The width takes a separate path:
 * setWindowWidth() sizes the logo block and picks the visible tool form.
 */
#include "ui/bars/AppHeaderBar.h"

#include "app/bus/AppBus.h"
#include "focus/FocusTimerManager.h"
#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "ui/bars/BarRules.h"
#include "ui/bars/OutlinedBox.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/kit/ExternalMetadataBadge.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Icons.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The colour is fixed in the pixmap at the time of the call, so an icon has to be made anew to
// follow a change of scheme.
QIcon symbolIcon(const QString& name, qreal size = 16)
{
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(Icons::image(name, size, Theme::Colors::primaryText(), QFont::Normal, 2.0)));
    return icon;
}

// The pill is created active and in the accent colour and stays so; whether it can be clicked is
// decided later through setEnabled() in refresh().
FilterToggleButton* pillButton(const QString& text, const QString& help, std::function<void()> action, QWidget* parent)
{
    auto* button = new FilterToggleButton({ .valueText = text, .width = 140, .valueTextWeight = QFont::Bold,
                                            .activeColor = Theme::Colors::accent(), .isActive = true,
                                            .action = std::move(action) },
                                          parent);
    button->setToolTip(help);
    return button;
}

} // namespace

// `trailing` may be null. The widgets must exist before the closing calls to setWindowWidth() and
// refresh(), which use them without checking.
AppHeaderBar::AppHeaderBar(ImageStore& store, AppSettings& settings, FocusTimerManager& focusTimer, QWidget* trailing,
                           QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_settings(settings)
    , m_focusTimer(focusTimer)
{
    setObjectName(QStringLiteral("appHeaderBar"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* mainRow = new QWidget(this);
    mainRow->setMinimumHeight(rowHeight);
    auto* row = new QHBoxLayout(mainRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Logo block.
    m_logoBlock = new QWidget(mainRow);
    m_logoBlock->setFixedHeight(rowHeight);
    auto* logoRow = new QHBoxLayout(m_logoBlock);
    logoRow->setContentsMargins(14, 0, 0, 0);
    logoRow->setSpacing(0);
    m_logo = new VantelleLogo(26, 17, m_logoBlock);
    logoRow->addWidget(m_logo, 0, Qt::AlignVCenter);
    logoRow->addStretch(1);
    m_logoBlock->setMinimumWidth(100);
    row->addWidget(m_logoBlock, 0, Qt::AlignTop);

    // The filter bar; it takes the room left over.
    if (trailing) {
        // Reparenting hands the widget over to the row, which deletes it with the header.
        trailing->setParent(mainRow);
        row->addWidget(trailing, 1, Qt::AlignTop);
    } else {
        // Without a filter bar the stretch takes its place, so the tools and buttons stay at the
        // right edge.
        row->addStretch(1);
    }

    // Tools: the compact menu, or the icon row.
    auto* menuBox = new OutlinedBox(5, mainRow);
    // The box is kept in no member: setWindowWidth() finds it as the parent of m_toolsMenu, so the
    // button has to remain its direct child.
    menuBox->setFixedSize(35, 35);
    auto* menuLayout = new QHBoxLayout(menuBox);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    m_toolsMenu = new QToolButton(menuBox);
    m_toolsMenu->setObjectName(QStringLiteral("toolsMenu"));
    m_toolsMenu->setFixedSize(35, 35);
    m_toolsMenu->setAutoRaise(true);
    // A click on the button leaves the keyboard focus where it was.
    m_toolsMenu->setFocusPolicy(Qt::NoFocus);
    m_toolsMenu->setPopupMode(QToolButton::InstantPopup);
    m_toolsMenu->setToolTip(QStringLiteral("Cull Timer, Focus Timer, Dark Mode, Settings"));
    // Removes the small arrow Qt draws on a button with a menu, leaving the icon alone in the
    // square.
    m_toolsMenu->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                              "QToolButton::menu-indicator { image: none; width: 0; }"));
    m_toolsMenu->setIconSize(QSize(16, 16));
    // Left empty here; the first refresh() fills it through buildToolsMenu().
    m_menu = new QMenu(m_toolsMenu);
    m_toolsMenu->setMenu(m_menu);
    menuLayout->addWidget(m_toolsMenu);
    menuBox->setObjectName(QStringLiteral("toolsMenuBox"));

    m_iconRow = new OutlinedBox(7, mainRow);
    m_iconRow->setObjectName(QStringLiteral("toolsIconRow"));
    auto* icons = new QHBoxLayout(m_iconRow);
    icons->setContentsMargins(2, 2, 2, 2);
    icons->setSpacing(0);
    // The position in this array is the index into m_tools that refresh() uses, and
    // buildToolsMenu() adds its entries in the same order, so a change of order has to be made in
    // all three places.
    const std::function<void()> actions[4] = { [this] { toggleCullTimer(); }, [this] { toggleFocusOverlay(); },
                                               [this] { toggleDarkMode(); }, [this] { openSettings(); } };
    for (int i = 0; i < 4; ++i) {
        // A rule goes before each button but the first, giving three rules between four buttons.
        if (i > 0)
            icons->addWidget(OutlinedBox::rule(35, Qt::Vertical, m_iconRow));
        // Image and help start empty because refresh() supplies those that depend on state; the
        // fixed ones follow after the loop.
        m_tools[i] = new ToolbarIconButton({ .systemImage = {}, .help = {}, .size = 35, .fontSize = 16, .action = actions[i],
                                             .cornerRadius = 5 },
                                           m_iconRow);
        icons->addWidget(m_tools[i]);
    }
    m_tools[3]->setSystemImage(QStringLiteral("gearshape"));
    m_tools[3]->setHelp(QStringLiteral("Settings…"));
    // The timer's symbol is constant, while its help text changes with the session and is set in
    // refresh().
    m_tools[1]->setSystemImage(QStringLiteral("timer"));

    // Both forms sit in the layout side by side; a hidden widget takes no room in it, so the
    // visible one closes the gap.
    row->addWidget(menuBox, 0, Qt::AlignTop);
    row->addWidget(m_iconRow, 0, Qt::AlignTop);
    row->addSpacing(smallGap);

    // The two pills only raise a flag in the store; no import or export starts here.
    m_importMore = pillButton(QStringLiteral("Import More"),
                              QStringLiteral("Import more photos from a card into this project's folder"),
                              [this] { m_store.setShowImportMoreSheet(true); }, mainRow);
    m_importMore->setObjectName(QStringLiteral("importMoreButton"));
    row->addWidget(m_importMore, 0, Qt::AlignTop);
    row->addSpacing(smallGap);
    m_export = pillButton(QStringLiteral("Export Images"), QStringLiteral("Export Images"),
                          [this] { m_store.setShowExportSheet(true); }, mainRow);
    m_export->setObjectName(QStringLiteral("exportImagesButton"));
    row->addWidget(m_export, 0, Qt::AlignTop);
    row->addSpacing(36);
    column->addWidget(mainRow);

    // Focus-timer row.
    m_focusRow = new QWidget(this);
    m_focusRow->setObjectName(QStringLiteral("focusTimerRow"));
    auto* focus = new QHBoxLayout(m_focusRow);
    focus->setContentsMargins(14, 5, 0, 5);
    focus->setSpacing(6);
    focus->addWidget(new SymbolView(QStringLiteral("timer"), 11, &Theme::Colors::accent, QSize(12, 12)), 0, Qt::AlignVCenter);
    const QFont digits = Theme::Typography::system(12, QFont::Medium); // the system font's digits are of equal width
    m_focusText = new ThemedLabel(QString(), digits, ThemedLabel::Ink::secondary, m_focusRow);
    // A label has no double-click signal, so eventFilter() catches the event.
    m_focusText->installEventFilter(this);
    focus->addWidget(m_focusText, 0, Qt::AlignVCenter);
    // The symbol is a starting value that refresh() replaces by the running state.
    m_focusPlayPause = new ToolbarIconButton({ .systemImage = QStringLiteral("play.fill"), .help = {}, .size = 22, .fontSize = 12,
                                               .action = [this] { m_focusTimer.toggleStartPause(); } },
                                             m_focusRow);
    focus->addWidget(m_focusPlayPause, 0, Qt::AlignVCenter);
    // Needs no member, since its symbol and help never change.
    auto* stop = new ToolbarIconButton({ .systemImage = QStringLiteral("stop.fill"), .help = QStringLiteral("Stop Focus Timer"),
                                         .size = 22, .fontSize = 12, .action = [this] { m_focusTimer.cancelSession(); } },
                                       m_focusRow);
    focus->addWidget(stop, 0, Qt::AlignVCenter);
    focus->addStretch(1);
    column->addWidget(m_focusRow);

    // Each of these lists must hold signals of one class with the same signature, or the type of
    // `signal` cannot be deduced; a differing one needs its own connect().
    for (auto signal : { &AppSettings::showCullOverlayChanged, &AppSettings::isDarkModeChanged })
        connect(&m_settings, signal, this, &AppHeaderBar::refresh);
    for (auto signal : { &FocusTimerManager::hasBegunChanged, &FocusTimerManager::isRunningChanged,
                         &FocusTimerManager::remainingSecondsChanged, &FocusTimerManager::phaseChanged,
                         &FocusTimerManager::isOverlayVisibleChanged })
        connect(&m_focusTimer, signal, this, &AppHeaderBar::refresh);
    // These are the signals behind the conditions for the two pills in refresh(). A condition
    // added there needs its signal here, or the button keeps its old state until something else
    // changes.
    for (auto signal : { &ImageStore::currentFolderURLChanged, &ImageStore::isLoadingChanged, &ImageStore::isCopyingChanged,
                         &ImageStore::isRemoteCullActiveChanged, &ImageStore::isGeneratingHiResPreviewsChanged,
                         &ImageStore::isShiftingTimeChanged, &ImageStore::itemsChanged, &ImageStore::isIndexingChanged })
        connect(&m_store, signal, this, &AppHeaderBar::refresh);

    // A starting width until the owner passes the real one; at 900 the tools begin as the compact
    // menu.
    setWindowWidth(900);
    refresh();
}

void AppHeaderBar::setWindowWidth(double width)
{
    m_windowWidth = width;
    // Never narrower than the logo itself: a clipped name helps nobody.
    const int logoNeeds = 14 + m_logo->sizeHint().width() + 4;
    // The fixed width also replaces the minimum of 100 set in the constructor. If the logo asks
    // for 90, it needs 14 + 90 + 4 = 108, so a layout width of 100 becomes 108 and one of 150
    // stays.
    m_logoBlock->setFixedWidth(std::max(int(HeaderLayout::logoBlockWidth(width)), logoNeeds));
    const bool menu = HeaderLayout::toolsAsMenu(width);
    // Exactly one of the two forms is left unhidden.
    m_toolsMenu->parentWidget()->setVisible(menu);
    m_iconRow->setVisible(!menu);
}

// Answers from the stored width and not from the widgets' visibility, which is false for as long
// as the window is not shown.
bool AppHeaderBar::showsToolsMenu() const { return HeaderLayout::toolsAsMenu(m_windowWidth); }

void AppHeaderBar::buildToolsMenu()
{
    // The four entries are made once and renamed on every refresh.
    if (m_menu->actions().isEmpty()) {
        m_menu->addAction(QString(), this, [this] { toggleCullTimer(); });
        m_menu->addAction(QString(), this, [this] { toggleFocusOverlay(); });
        m_menu->addAction(QString(), this, [this] { toggleDarkMode(); });
        m_menu->addAction(symbolIcon(QStringLiteral("gearshape")), QStringLiteral("Settings…"), this, [this] { openSettings(); });
    }
    // The entries are addressed by position, so a new one or a separator placed ahead of these
    // would shift the indexes below.
    const QList<QAction*> actions = m_menu->actions();
    const bool cull = m_settings.showCullOverlay();
    const bool dark = m_settings.isDarkMode();
    actions[0]->setIcon(symbolIcon(cull ? QStringLiteral("stopwatch.fill") : QStringLiteral("stopwatch")));
    actions[0]->setText(cull ? QStringLiteral("Hide Cull Timer (Ctrl+T)") : QStringLiteral("Show Cull Timer (Ctrl+T)"));
    actions[1]->setIcon(symbolIcon(QStringLiteral("timer")));
    // The same helper gives the icon button its help, so both forms word the timer's state alike.
    actions[1]->setText(FocusTimerText::helpText(m_focusTimer.hasBegun(), m_focusTimer.isRunning(),
                                                 m_focusTimer.remainingSeconds(), m_focusTimer.isOverlayVisible()));
    actions[2]->setIcon(symbolIcon(dark ? QStringLiteral("sun.max") : QStringLiteral("moon")));
    actions[2]->setText(dark ? QStringLiteral("Switch to Light Mode") : QStringLiteral("Switch to Dark Mode"));
}

// Can be called at any time and repeatedly, since it only copies state into the controls. It also
// runs whenever the remaining seconds change, so work added here is repeated throughout a session.
void AppHeaderBar::refresh()
{
    const bool cull = m_settings.showCullOverlay();
    const bool dark = m_settings.isDarkMode();
    const QString focusHelp = FocusTimerText::helpText(m_focusTimer.hasBegun(), m_focusTimer.isRunning(),
                                                       m_focusTimer.remainingSeconds(), m_focusTimer.isOverlayVisible());
    m_tools[0]->setSystemImage(cull ? QStringLiteral("stopwatch.fill") : QStringLiteral("stopwatch"));
    m_tools[0]->setActive(cull);
    m_tools[0]->setHelp(cull ? QStringLiteral("Hide Cull Timer (Ctrl+T)") : QStringLiteral("Show Cull Timer (Ctrl+T)"));
    // Stays lit during a session whose overlay is hidden, and also for an open overlay without a
    // session.
    m_tools[1]->setActive(m_focusTimer.hasBegun() || m_focusTimer.isOverlayVisible());
    m_tools[1]->setHelp(focusHelp);
    m_tools[2]->setSystemImage(dark ? QStringLiteral("sun.max") : QStringLiteral("moon"));
    m_tools[2]->setHelp(dark ? QStringLiteral("Switch to light mode") : QStringLiteral("Switch to dark mode"));
    // The menu is updated even while the icon row is showing, so it is current when a narrower
    // window switches to it.
    buildToolsMenu();
    m_toolsMenu->setIcon(QIcon(QPixmap::fromImage(
        Icons::image(QStringLiteral("ellipsis.circle"), 16, Theme::Colors::secondaryText(), QFont::Normal, 2.0))));

    // No import while the folder is busy; no export of nothing, nor while a copy, a move or a
    // capture-time shift runs (another one would race it for the same files).
    const bool busy = m_store.isCopying() || m_store.isShiftingTime();
    // All conditions must hold together: a folder is open and none of the five activities is
    // running.
    m_importMore->setEnabled(m_store.currentFolderURL().has_value() && !m_store.isLoading() && !m_store.isCopying()
                             && !m_store.isRemoteCullActive() && !m_store.isGeneratingHiResPreviews()
                             && !m_store.isShiftingTime());
    // Loading, a remote cull and preview generation block only the import; indexing and an empty
    // list block only the export.
    m_export->setEnabled(!m_store.items().isEmpty() && !m_store.isIndexing() && !busy);

    const bool begun = m_focusTimer.hasBegun();
    // Follows the existence of a session and not whether it runs, so a paused one keeps its row
    // and can be resumed from it.
    m_focusRow->setVisible(begun);
    m_focusText->setText(FocusTimerText::rowText(m_focusTimer.phase() == FocusTimerManager::Phase::shortBreak,
                                                 m_focusTimer.remainingSeconds()));
    const bool running = m_focusTimer.isRunning();
    m_focusPlayPause->setSystemImage(running ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_focusPlayPause->setHelp(running ? QStringLiteral("Pause Focus Timer") : QStringLiteral("Resume Focus Timer"));
}

// Writes only the setting; the button and the menu entry follow when its change signal reaches
// refresh().
void AppHeaderBar::toggleCullTimer() { m_settings.setShowCullOverlay(!m_settings.showCullOverlay()); }

// Shows or hides the overlay without starting, pausing or ending the session.
void AppHeaderBar::toggleFocusOverlay() { m_focusTimer.setIsOverlayVisible(!m_focusTimer.isOverlayVisible()); }

void AppHeaderBar::toggleDarkMode() { m_settings.setIsDarkMode(!m_settings.isDarkMode()); }

// Posts a request on the bus, so the header needs no knowledge of who presents the settings.
void AppHeaderBar::openSettings() { AppBus::shared().postOpenSettings(); }

// Returning true ends the handling of the double click; every other event goes on to the base
// class and the label.
bool AppHeaderBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_focusText && event->type() == QEvent::MouseButtonDblClick) {
        m_focusTimer.setIsOverlayVisible(true); // sets, does not toggle
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Covers palette changes that arrive apart from isDarkModeChanged, which has its own connection to
// refresh().
void AppHeaderBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Symbols drawn into icons take the scheme's colours again.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}
