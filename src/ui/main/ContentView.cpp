#include "ui/main/ContentView.h"

#include "app/bus/AppBus.h"
#include "faces/FaceAnalysisState.h"
#include "faces/ui/FaceStripView.h"
#include "focus/ADHDAudioPlayer.h"
#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "focus/NudgePresenter.h"
#include "focus/ZenModeState.h"
#include "library/ImageStore.h"
#include "platform/FolderCheck.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "ui/bars/AppHeaderBar.h"
#include "ui/bars/BarRules.h"
#include "ui/bars/DevelopBottomBar.h"
#include "ui/bars/FaceStripResizeHandle.h"
#include "ui/bars/FilmstripView.h"
#include "ui/bars/FilterCheckboxBar.h"
#include "ui/bars/GridBottomBar.h"
#include "ui/grid/GridFaceHover.h"
#include "ui/grid/GridFacePanels.h"
#include "ui/grid/GridView.h"
#include "ui/grid/QuickPreviewOverlay.h"
#include "ui/image/DualDisplayManager.h"
#include "ui/image/DualDisplayPreviewView.h"
#include "ui/image/MainImageView.h"
#include "ui/image/ZoomPanState.h"
#include "ui/kit/Alert.h"
#include "ui/kit/Divider.h"
#include "ui/kit/DriveWaitLine.h"
#include "ui/kit/SidePanel.h"
#include "ui/kit/Theme.h"
#include "ui/main/ContentGeometry.h"
#include "ui/main/EventCapture.h"
#include "ui/main/FocusHosting.h"
#include "ui/main/GridKeys.h"
#include "ui/main/KeyDispatcher.h"
#include "ui/main/MainWindowState.h"
#include "ui/main/OverlayHost.h"
#include "ui/main/ProgressOverlays.h"
#include "ui/main/PromptPresenter.h"
#include "ui/main/WheelAndPinch.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>

namespace {

QWidget* divider(QWidget* parent, QFrame::Shape shape)
{
    return new Divider(shape == QFrame::VLine ? Qt::Vertical : Qt::Horizontal, parent);
}

QWidget* sidePanel(QWidget* parent, const QString& name)
{
    return new SidePanel(name, parent);
}

// Whether the focused widget takes typing.
bool textInputFocused()
{
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return !plain->isReadOnly();
    return false;
}

} // namespace

ContentView::ContentView(Environment env, QWidget* parent)
    : QWidget(parent)
    , m_store(env.store)
    , m_settings(env.settings)
    , m_bindings(env.bindings)
    , m_projectStore(env.projectStore)
    , m_focusTimer(env.focusTimer)
    , m_inactivityNudge(env.inactivityNudge)
    , m_player(env.player ? *env.player : ADHDAudioPlayer::shared())
    , m_screens(std::move(env.screens))
    , m_dualDisplay(env.dualDisplay ? *env.dualDisplay : DualDisplayManager::shared())
    , m_state(std::make_unique<MainWindowState>())
    , m_zoom(std::make_unique<ZoomPanState>())
    , m_developFaces(std::make_unique<FaceAnalysisState>())
    , m_gridFaces(std::make_unique<FaceAnalysisState>())
    , m_scheduler(env.scheduler)
{
    setObjectName(QStringLiteral("contentView"));
    setAcceptDrops(true);

    m_zen = std::make_unique<ZenModeState>(m_settings, m_player,
        ZenModeState::Window {
            [this] { return m_state->developFaceStripVisible(); },
            [this](bool visible) { m_state->setDevelopFaceStripVisible(visible); },
            [this] { m_state->setViewMode(ViewMode::develop); } });

    NudgePresenter::Checks checks;
    checks.isLoading = [this] { return m_store.isLoading(); };
    checks.isCopying = [this] { return m_store.isCopying(); };
    checks.isGeneratingHiResPreviews = [this] { return m_store.isGeneratingHiResPreviews(); };
    m_nudge = std::make_unique<NudgePresenter>(m_inactivityNudge, m_settings, m_player, checks, env.scheduler);

    m_dispatcher = std::make_unique<KeyDispatcher>(m_store, m_settings, m_bindings, m_focusTimer, *m_zen, *m_zoom,
        *m_state,
        KeyDispatcher::Window {
            &textInputFocused,
            [this] { m_nudge->registerNudgeActivity(); },
            [this](const KeyPress& key) { return m_gridKeys && m_gridKeys->handleGridKey(key); },
            [this] { return m_dualDisplay.isActive(); } });

    m_capture = std::make_unique<EventCapture>();
    // A focused text field in the window takes its typing.
    m_capture->onKeyDown = [this](const KeyPress& key) {
        if (!isVisible() || (textInputFocused() && !m_store.isRemoteCullActive()))
            return false;
        // Return belongs to the zen banner or the nudge dialog while one is up.
        return (!m_store.isRemoteCullActive() && m_focusHosting->pressDefaultButton(key)) || handleKey(key);
    };
    m_capture->onKeyUp = [this](const KeyPress& key) { return isVisible() && handleKeyUp(key); };
    m_wheel = std::make_unique<WheelAndPinch>(m_store, m_settings, m_focusTimer, *m_zoom, *m_state,
        WheelAndPinch::Window { [this] { m_nudge->registerNudgeActivity(); } }, env.scheduler);
    m_capture->onOptScroll = [this](double delta) {
        if (isVisible())
            m_wheel->onOptScroll(delta);
    };
    m_capture->onScroll = [this](double delta) { return isVisible() && m_wheel->onScroll(delta); };
    m_capture->onMagnify = [this](double magnification) {
        if (isVisible())
            m_wheel->onMagnify(magnification);
    };
    m_capture->hasAttachedSheet = [this] {
        // A window-modal dialog on this window.
        for (QDialog* dialog : window()->findChildren<QDialog*>())
            if (dialog->isVisible() && dialog->isModal())
                return true;
        return false;
    };

    buildLayout();
    m_prompts = std::make_unique<PromptPresenter>(m_store, m_screens, *this);
    connectReactions();
    viewModeChanged();
    updateChrome();
    updateRemoteBanner();
    updateOverlays();
}

ContentView::~ContentView()
{
    // No key reaches a half-destroyed window, and no preview outlives the content it follows.
    m_capture.reset();
    disconnect(&m_dualDisplay, nullptr, this, nullptr);
    // The grid leaves its keyboard mode when QWidget's destructor closes the window, after the
    // state it reports to has gone.
    disconnect(m_gridView, nullptr, this, nullptr);
    m_dualDisplay.close();
    m_prompts.reset();
    m_focusHosting.reset();
    m_overlays.reset();
}

bool ContentView::handleKey(const KeyPress& event)
{
    return m_dispatcher->handleKey(event);
}

bool ContentView::handleKeyUp(const KeyPress& event)
{
    return m_dispatcher->handleKeyUp(event);
}

void ContentView::buildLayout()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: logo, filter bar, tools, import and export.
    m_chrome = new QWidget(this);
    m_chrome->setObjectName(QStringLiteral("chrome"));
    auto* chromeColumn = new QVBoxLayout(m_chrome);
    chromeColumn->setContentsMargins(0, 0, 0, 0);
    chromeColumn->setSpacing(0);
    m_filterBar = new FilterCheckboxBar(m_store, m_bindings, width(), m_scheduler);
    m_header = new AppHeaderBar(m_store, m_settings, m_focusTimer, m_filterBar, m_chrome);
    chromeColumn->addWidget(m_header);
    chromeColumn->addWidget(divider(m_chrome, QFrame::HLine));
    // The remote-culling banner goes here, under the divider, while a session runs.
    column->addWidget(m_chrome);

    m_modeStack = new QStackedWidget(this);
    m_modeStack->setMinimumSize(ContentGeometry::modeAreaMinimum);
    column->addWidget(m_modeStack, 1);

    // Single-image layout: filmstrip | image over bottom bar | face strip.
    m_developView = new QWidget(m_modeStack);
    m_developView->installEventFilter(this); // the filmstrip's width follows the view's
    m_developView->setObjectName(QStringLiteral("developView"));
    auto* row = new QHBoxLayout(m_developView);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_filmstrip = sidePanel(m_developView, QStringLiteral("filmstripPanel"));
    auto* stripColumn = new QVBoxLayout(m_filmstrip);
    stripColumn->setContentsMargins(0, 0, 0, 0);
    stripColumn->addWidget(new FilmstripView({ m_store, m_settings,
                                               [this] {
                                                   // Back to fit with no pan; the zoom factor stays.
                                                   m_zoom->setIsFitMode(true);
                                                   m_zoom->resetPan();
                                               },
                                               &m_projectStore },
                                             m_filmstrip));
    row->addWidget(m_filmstrip);
    m_filmstripDivider = divider(m_developView, QFrame::VLine);
    row->addWidget(m_filmstripDivider);
    auto* centre = new QWidget(m_developView);
    auto* centreColumn = new QVBoxLayout(centre);
    centreColumn->setContentsMargins(0, 0, 0, 0);
    centreColumn->setSpacing(0);
    m_imageView = new MainImageView(m_store, m_settings, m_projectStore, *m_zoom, centre);
    m_imageView->setForceHighRes({ [this] { return m_state->forceHighRes(); },
                                   [this](bool value) { m_state->setForceHighRes(value); } });
    centreColumn->addWidget(m_imageView, 1);
    m_bottomBar = new DevelopBottomBar(m_store, m_settings, m_projectStore,
        { [this] { return m_state->developFaceStripVisible(); },
          [this](bool visible) { m_state->setDevelopFaceStripVisible(visible); },
          [this] { m_state->setViewMode(ViewMode::grid); } },
        centre);
    m_bottomBarDivider = divider(centre, QFrame::HLine);
    centreColumn->addWidget(m_bottomBarDivider);
    centreColumn->addWidget(m_bottomBar);
    row->addWidget(centre, 1);
    m_faceStripHandle = new FaceStripResizeHandle([this] { return m_state->faceStripWidth(); },
        [this](double width) { m_state->setFaceStripWidth(width); }, 14, m_developView);
    row->addWidget(m_faceStripHandle);
    m_faceStrip = sidePanel(m_developView, QStringLiteral("faceStrip"));
    auto* faceColumn = new QVBoxLayout(m_faceStrip);
    faceColumn->setContentsMargins(0, 0, 0, 0);
    faceColumn->addWidget(new FaceStripView(m_developFaces.get(), m_faceStrip));
    row->addWidget(m_faceStrip);
    m_modeStack->addWidget(m_developView);

    // Grid layout: the thumbnails, and the grid's face strip at their side when it is on.
    m_gridPage = new QWidget(m_modeStack);
    auto* gridRow = new QHBoxLayout(m_gridPage);
    gridRow->setContentsMargins(0, 0, 0, 0);
    gridRow->setSpacing(0);
    m_gridView = new GridView(GridView::Environment { m_store, m_settings, &m_projectStore, nullptr, m_scheduler,
                                                      [this] { return m_dualDisplay.isActive(); } },
                              m_gridPage);
    gridRow->addWidget(m_gridView, 1);
    m_gridFaceStripHandle = new FaceStripResizeHandle([this] { return m_state->gridFaceStripWidth(); },
        [this](double width) { m_state->setGridFaceStripWidth(width); }, 14, m_gridPage);
    m_gridFaceStripHandle->setObjectName(QStringLiteral("gridFaceStripHandle"));
    gridRow->addWidget(m_gridFaceStripHandle);
    m_gridFaceStrip = sidePanel(m_gridPage, QStringLiteral("gridFaceStrip"));
    auto* gridFaceColumn = new QVBoxLayout(m_gridFaceStrip);
    gridFaceColumn->setContentsMargins(0, 0, 0, 0);
    gridFaceColumn->addWidget(new GridFaceStripPanel(m_gridFaces.get(), m_gridFaceStrip));
    gridRow->addWidget(m_gridFaceStrip);
    m_modeStack->addWidget(m_gridPage);
    new GridFaceHover(*m_gridView, m_store, m_settings); // the grid owns it
    // The quick preview, over the grid while the window's flag is set; the grid owns it.
    m_quickPreview = new QuickPreviewOverlay(
        QuickPreviewOverlay::Environment { m_store, m_settings,
                                           { [this] { return m_state->gridPinchScale(); },
                                             [this] { return m_state->gridForceHighRes(); },
                                             [this] { return !m_settings.gridFaceStripVisible(); } },
                                           QuickPreviewOverlay::defaultDecoders(), m_scheduler },
        *m_gridView);
    m_gridKeys = std::make_unique<GridKeyMap>(m_store, m_settings, m_bindings, *m_state, *m_gridView, m_scheduler,
        GridKeyMap::Hooks { [this] { return m_dualDisplay.isActive(); },
                            [this](bool forceHighRes) { m_dualDisplay.requestZoomToggle(forceHighRes); },
                            [this] { m_dualDisplay.close(); },
                            {} });
    // The grid's bottom bar, in the slot the grid keeps for it.
    auto* slotRow = new QVBoxLayout(m_gridView->bottomBarSlot());
    slotRow->setContentsMargins(0, 0, 0, 0);
    m_gridBottomBar = new BottomBar(m_store, m_settings, m_projectStore,
        { [this] { switchToDevelop(); }, {},
          [this] { return m_state->gridFaceStripConflict(); },
          [this](bool conflict) { m_state->setGridFaceStripConflict(conflict); },
          [this] { return m_dualDisplay.isActive(); }, [this] { toggleDualDisplay(); } },
        m_scheduler, m_gridView->bottomBarSlot());
    slotRow->addWidget(m_gridBottomBar);
    connect(m_state.get(), &MainWindowState::gridFaceStripConflictChanged, m_gridBottomBar, &BottomBar::refresh);

    // Overlays, laid over their areas by the host: the zen arrows lowest, then the progress of
    // long jobs, then the focus timer, the nudge and the zen banner.
    m_overlays = std::make_unique<OverlayHost>(*this, *m_modeStack);
    m_focusHosting = std::make_unique<FocusHosting>(
        FocusHosting::Environment { m_settings, m_focusTimer, *m_zen, *m_nudge, *m_state, [this] { updateOverlays(); } },
        *m_overlays);
    m_focusHosting->addArrowLayer(*m_imageView);
    addProgressOverlays();
    m_focusHosting->addOverlayLayers();

    m_dropHighlight = new QLabel(tr("Drop folder to open"), this);
    m_dropHighlight->setObjectName(QStringLiteral("dropHighlight"));
    m_dropHighlight->setAlignment(Qt::AlignCenter);
    m_dropHighlight->setFont(Theme::Typography::system(16, QFont::Medium));
    m_dropHighlight->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropHighlight->hide();
    m_dropWait = new DriveWaitLine(this);
    m_dropWait->setObjectName(QStringLiteral("dropWaitLine"));
    connect(m_dropWait, &DriveWaitLine::shownChanged, this, [this] { resizeEvent(nullptr); });
    // Another folder opened: the dropped one is not opened over it.
    connect(&m_projectStore, &ProjectStore::activeProjectChanged, m_dropWait, &DriveWaitLine::cancel);
}

void ContentView::connectReactions()
{
    connect(m_state.get(), &MainWindowState::viewModeChanged, this, &ContentView::viewModeChanged);
    connect(m_state.get(), &MainWindowState::developFaceStripVisibleChanged, this, &ContentView::updateChrome);
    connect(m_state.get(), &MainWindowState::faceStripWidthChanged, this, &ContentView::updateChrome);
    // The grid's keyboard mode and quick preview are the window's.
    connect(m_state.get(), &MainWindowState::gridKeyboardNavChanged, this,
            [this] { m_gridView->setKeyboardNav(m_state->gridKeyboardNav()); });
    connect(m_gridView, &GridView::keyboardNavChanged, this,
            [this] { m_state->setGridKeyboardNav(m_gridView->keyboardNav()); });
    connect(m_state.get(), &MainWindowState::gridQuickPreviewChanged, this,
            [this] { m_gridView->setQuickPreview(m_state->gridQuickPreview()); });
    connect(m_gridView, &GridView::quickPreviewChanged, this,
            [this] { m_state->setGridQuickPreview(m_gridView->quickPreview()); });
    connect(m_gridView, &GridView::switchToDevelopRequested, this, &ContentView::switchToDevelop);
    for (auto signal : { &ZenModeState::zenModeActiveChanged, &ZenModeState::zenTopRevealedChanged,
                         &ZenModeState::zenBottomRevealedChanged, &ZenModeState::zenFilmstripRevealedChanged })
        connect(m_zen.get(), signal, this, &ContentView::updateChrome);
    connect(&AppBus::shared(), &AppBus::toggleZenMode, this, [this] { m_zen->toggle(m_state->viewMode()); });
    connect(&m_store, &ImageStore::isRemoteCullActiveChanged, this, &ContentView::updateRemoteBanner);

    connect(&m_store, &ImageStore::selectedIndexChanged, this, &ContentView::selectionChanged);
    connect(&m_store, &ImageStore::isLoadingChanged, this, &ContentView::updateFaces);
    connect(m_gridView, &GridView::hoverChanged, this, &ContentView::updateFaces);
    // A full-quality decode of the shown image makes its stored face crops sharper.
    connect(m_imageView, &MainImageView::sharperImageAvailable, this,
            [this](const QImage& image, const QString& url, const ThumbnailLoader::CacheRequest& cache) {
                m_developFaces->generateSharperCrops(image, url, cache);
            });
    connect(&m_settings, &AppSettings::gridFaceStripVisibleChanged, this, [this] {
        // The preview on the second screen shows its strip with the grid's.
        m_dualDisplay.setPreviewFaceStripVisible(m_settings.gridFaceStripVisible());
        updateChrome();
    });
    connect(&m_dualDisplay, &DualDisplayManager::isActiveChanged, this, &ContentView::dualDisplayActiveChanged);
    connect(&m_settings, &AppSettings::hoverFacePreviewEnabledChanged, this, &ContentView::updateChrome);
    connect(m_state.get(), &MainWindowState::gridFaceStripWidthChanged, this, &ContentView::updateChrome);
    for (auto signal : { &ImageStore::isLoadingChanged, &ImageStore::loadingProgressChanged,
                         &ImageStore::loadingMessageChanged, &ImageStore::isCopyingChanged,
                         &ImageStore::isShiftingTimeChanged, &ImageStore::isGeneratingHiResPreviewsChanged })
        connect(&m_store, signal, this, &ContentView::updateOverlays);
    connect(m_state.get(), &MainWindowState::gridPinchScaleChanged, m_quickPreview, qOverload<>(&QWidget::update));
    connect(&m_store, &ImageStore::hqCacheClearedSignalChanged, this, &ContentView::reanalyzeShownFaces);

    connect(&m_settings, &AppSettings::stickyFilterOnRatingChangeChanged, this, [this] {
        if (!m_settings.stickyFilterOnRatingChange())
            m_store.releaseStickyVisible();
    });
}

// Leaving the grid by its bar button or a double click: quick-tag mode, the quick preview and
// keyboard mode end (the second-display preview closes with the grid, see viewModeChanged).
void ContentView::switchToDevelop()
{
    m_state->setViewMode(ViewMode::develop);
    m_settings.setIsQuickTagMode(false);
    m_state->setGridQuickPreview(false);
    m_state->setGridKeyboardNav(false);
}

void ContentView::viewModeChanged()
{
    const ViewMode mode = m_state->viewMode();
    m_modeStack->setCurrentWidget(mode == ViewMode::grid ? m_gridPage : m_developView);
    if (mode == ViewMode::grid) {
        m_developFaces->clear(); // the single-image strip analyses again when it comes back
        m_settings.setIsQuickTagMode(true); // clicks in the grid mark at once
    } else {
        m_dualDisplay.close(); // the second-display preview belongs to the grid
    }
    m_zen->viewModeChanged(mode);
    updateChrome();
}

void ContentView::selectionChanged()
{
    // The next image opens centred at the same zoom.
    m_zoom->resetPan();
    if (m_store.swapMessageTask)
        m_store.swapMessageTask->cancel();
    if (m_store.swapMessage())
        m_store.setSwapMessage(std::nullopt);
    updateFaces();
}

void ContentView::updateFaces()
{
    // Each shown strip follows the selection: the image and its three neighbours either side.
    const bool develop = m_state->viewMode() == ViewMode::develop;
    if (develop && m_state->developFaceStripVisible())
        m_developFaces->analyzeSelection(m_store, 3);
    if (!develop && gridFaceStripShown()) {
        // The grid's strip shows the hovered image, else the selected one.
        const auto hovered = m_gridView->hoveredItem();
        m_gridFaces->analyzeItemAt(m_store, hovered ? hovered->first : m_store.selectedIndex(), 3);
    }
}

void ContentView::updateRemoteBanner()
{
    const bool wanted = m_store.isRemoteCullActive() && m_screens.remoteCullBanner;
    if (wanted && !m_remoteBanner) {
        m_remoteBanner = m_screens.remoteCullBanner(m_chrome);
        if (m_remoteBanner) {
            m_remoteBanner->setParent(m_chrome);
            // The mode area makes room for the banner before it shows, so the window keeps its
            // smallest size: at that size the banner would otherwise grow the window at once,
            // past the bottom of its screen.
            const int bannerHeight = std::max(m_remoteBanner->sizeHint().height(), m_remoteBanner->minimumHeight());
            m_modeStack->setMinimumHeight(ContentGeometry::modeAreaMinimumHeight(bannerHeight));
            static_cast<QVBoxLayout*>(m_chrome->layout())->addWidget(m_remoteBanner);
            m_remoteBanner->show();
        }
    } else if (!wanted && m_remoteBanner) {
        m_remoteBanner->hide();
        m_remoteBanner->deleteLater(); // its own button may be inside its click
        m_remoteBanner = nullptr;
        m_modeStack->setMinimumHeight(ContentGeometry::modeAreaMinimumHeight(0));
    }
}

void ContentView::updateChrome()
{
    const bool zen = m_zen->zenModeActive();
    const bool develop = m_state->viewMode() == ViewMode::develop;
    m_chrome->setVisible(!zen || !develop || m_zen->zenTopRevealed());
    m_filmstrip->setVisible(!zen || m_zen->zenFilmstripRevealed());
    m_filmstripDivider->setVisible(m_filmstrip->isVisibleTo(m_developView));
    m_bottomBar->setVisible(!zen || m_zen->zenBottomRevealed());
    m_bottomBarDivider->setVisible(m_bottomBar->isVisibleTo(m_developView));
    m_faceStrip->setVisible(m_state->developFaceStripVisible());
    m_faceStripHandle->setVisible(m_state->developFaceStripVisible());
    m_bottomBar->refresh();
    m_faceStrip->setFixedWidth(int(m_state->faceStripWidth()));
    m_gridFaceStrip->setVisible(gridFaceStripShown());
    m_gridFaceStripHandle->setVisible(gridFaceStripShown());
    m_gridFaceStrip->setFixedWidth(int(m_state->gridFaceStripWidth()));
    updateFaces();
    m_imageView->setHideChrome(zen);
}

// The progress of long jobs: a load, else a copy, else a capture-time shift, else the
// high-resolution pass. The load covers the mode area; the high-resolution pass veils the whole
// content, header included, and takes every click there until it ends or is cancelled. Layers
// added after this one lie above it.
void ContentView::addProgressOverlays()
{
    const auto fromScreen = [](const MainWindowScreens::WidgetFactory& factory) {
        return factory ? std::function<QWidget*(QWidget*)>(factory) : std::function<QWidget*(QWidget*)>();
    };
    m_progressLayer = m_overlays->addLayer(OverlayHost::Area::modeArea,
        { { QStringLiteral("folder loading"), [this] { return m_store.isLoading(); },
            [](QWidget* parent) { return new FolderLoadingOverlay(parent); },
            [this](QWidget* overlay) {
                static_cast<FolderLoadingOverlay*>(overlay)->setState(m_store.loadingMessage(), m_store.loadingProgress());
            } },
          { QStringLiteral("copy progress"), [this] { return m_store.isCopying(); },
            fromScreen(m_screens.copyProgressOverlay) },
          { QStringLiteral("time-shift progress"), [this] { return m_store.isShiftingTime(); },
            fromScreen(m_screens.timeShiftProgressOverlay) },
          { QStringLiteral("high-resolution preview progress"), [this] { return m_store.isGeneratingHiResPreviews(); },
            [this](QWidget* parent) {
                HiResPreviewGenerator* generator = m_store.hiResPreviewGenerator();
                return new HiResPreviewProgressOverlay(*generator, [generator] { generator->cancel(); }, parent);
            },
            {}, false, OverlayHost::Area::wholeContent } });
}

// The high-resolution cache was cleared: each face strip on screen looks at its image again.
void ContentView::reanalyzeShownFaces()
{
    const auto again = [this](FaceAnalysisState& faces) {
        if (!faces.currentURL())
            return;
        for (const ImageItemPtr& item : m_store.items())
            if (item->url == *faces.currentURL()) {
                std::optional<ThumbnailLoader::CacheRequest> request;
                if (m_store.previewScope)
                    request = ThumbnailLoader::CacheRequest { *m_store.previewScope, item->cacheKey, int(item->rotation()) };
                faces.forceReanalyze(item->url, request);
                return;
            }
    };
    if (m_state->viewMode() == ViewMode::develop && m_state->developFaceStripVisible())
        again(*m_developFaces);
    if (m_state->viewMode() == ViewMode::grid && gridFaceStripShown())
        again(*m_gridFaces);
}

bool ContentView::gridFaceStripShown() const
{
    // Hover face previews show the faces near the pointer instead, and an open second-display
    // preview shows them beside its image.
    return m_settings.gridFaceStripVisible() && !m_settings.hoverFacePreviewEnabled() && !m_dualDisplay.isActive();
}

void ContentView::toggleDualDisplay()
{
    if (m_dualDisplay.isActive())
        m_dualDisplay.close();
    else
        m_dualDisplay.open(m_store, m_settings, m_projectStore);
}

// The preview takes over the grid's face strip while it is open.
void ContentView::dualDisplayActiveChanged()
{
    if (m_dualDisplay.isActive()) {
        m_dualDisplay.setPreviewFaceStripVisible(m_settings.gridFaceStripVisible());
        m_gridFaces->clear();
    }
    m_gridBottomBar->refresh();
    updateChrome();
}

void ContentView::updateOverlays()
{
    m_overlays->refresh();
    resizeEvent(nullptr);
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    if (event)
        QWidget::resizeEvent(event);
    m_header->setWindowWidth(width());
    m_filterBar->setLayoutWidth(width());
    m_filmstrip->setFixedWidth(int(FilmstripGeometry::width(m_developView->width())));
    const QRect area = m_modeStack->geometry();
    m_overlays->relayout();
    m_dropHighlight->setGeometry(area);
    m_dropHighlight->raise();
    if (!m_dropWait->isHidden()) {
        const int w = std::min(area.width(), std::max(360, area.width() / 2));
        const int h = m_dropWait->heightForWidth(w) > 0 ? m_dropWait->heightForWidth(w) : m_dropWait->sizeHint().height();
        m_dropWait->setGeometry(area.x() + (area.width() - w) / 2, area.y(), w, h);
        m_dropWait->raise();
    }
}

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    // The develop view is laid out after this view's resize: its new width is known only here.
    if (watched == m_developView && m_filmstrip && event->type() == QEvent::Resize)
        m_filmstrip->setFixedWidth(int(FilmstripGeometry::width(m_developView->width())));
    return QWidget::eventFilter(watched, event);
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_nudge->registerNudgeActivity();
    }
}

// ----- Folder drop -----

void ContentView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    const QColor accent = Theme::Colors::accent();
    QColor fill = accent;
    fill.setAlphaF(0.08);
    m_dropHighlight->setStyleSheet(QStringLiteral("#dropHighlight { border: 3px solid %1; border-radius: 12px; "
                                                  "background: %2; color: %1; }")
                                       .arg(accent.name(), fill.name(QColor::HexArgb)));
    m_dropHighlight->show();
    m_dropHighlight->raise();
}

void ContentView::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dropHighlight->hide();
}

void ContentView::dropEvent(QDropEvent* event)
{
    m_dropHighlight->hide();
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    event->acceptProposedAction();
    // Only the first dragged item counts.
    const QUrl url = urls.first();
    if (!url.isLocalFile())
        return;
    dropFolder(url.toLocalFile());
}

void ContentView::dropFolder(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return;
    // The folder is looked at off the main thread, as long as its drive takes to answer (a disk
    // spinning up takes seconds); the waiting line says so, and nothing holds the window.
    const QString folder = QDir::cleanPath(path);
    m_dropWait->wait(folder, [this, folder](const FolderCheck::Answer& answer) {
        if (answer.error == ENOENT || answer.error == ENOTDIR)
            return; // a drop of anything but a folder does nothing; the load tells the rest
        if (!m_store.items().isEmpty()) {
            m_pendingDropURL = folder;
            askToReplace();
            return;
        }
        openFolder(folder);
    });
}

void ContentView::askToReplace()
{
    const QString title = tr("Open \"%1\"?").arg(QFileInfo(m_pendingDropURL).fileName());
    QMessageBox* box = Alert::make(QStringLiteral("replaceFolderQuestion"), title,
                                   tr("This will replace the currently open folder."), this);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* open = box->addButton(tr("Open Folder"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(open);
    connect(box, &QMessageBox::finished, this, [this, box, open] { answerReplace(box->clickedButton() == open); });
    box->open();
}

void ContentView::answerReplace(bool open)
{
    const QString folder = std::exchange(m_pendingDropURL, QString());
    if (open && !folder.isEmpty())
        openFolder(folder);
}

void ContentView::openFolder(const QString& path)
{
    if (m_projectStore.beginOpeningFolder(path))
        m_store.loadFolder(path);
}
