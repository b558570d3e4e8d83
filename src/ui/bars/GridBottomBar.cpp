/*
 * Lays out a bar with status and messages on the left and view toggles, a zoom slider and a folder
 * button on the right, and keeps it in step with the store, the settings and the attached screens.
 * Signals from all of these end in refresh(), which works out every visibility, text and symbol
 * afresh. The controls do not repaint themselves: they write a setting or call a host hook, and
 * the setting's change signal brings the new state back. Refusing the face panel is the one flow
 * with a timer, which raises a note and takes it down again.
 */
#include "ui/bars/GridBottomBar.h"

#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "ui/bars/BarRules.h"
#include "ui/bars/BottomBarParts.h"
#include "ui/bars/CullTimerControls.h"
#include "ui/bars/OutlinedBox.h"
#include "ui/bars/ScanStatusStack.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/kit/UnsavedMarksNote.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>

BottomBar::BottomBar(ImageStore& store, AppSettings& settings, ProjectStore& projects, Host host,
                     std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_settings(settings)
    , m_host(std::move(host))
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
{
    setObjectName(QStringLiteral("gridBottomBar"));
    // A default is filled in, so tryToggleFaceStrip() calls beep untested. The other hooks may
    // stay empty and are tested at each use.
    if (!m_host.beep)
        m_host.beep = [] { QApplication::beep(); };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(12);

    m_hq = new HQBadge(m_store, this);
    m_hqRule = OutlinedBox::rule(20, Qt::Vertical, this);
    row->addWidget(m_hq, 0, Qt::AlignVCenter);
    row->addWidget(m_hqRule, 0, Qt::AlignVCenter);

    // The scan status, the cull controls and the hint take turns in the same place; refresh()
    // shows at most one of them.
    m_scan = new ScanStatusStack(m_store, m_settings, true, this);
    m_cull = new CullTimerControls(m_store, this);
    m_hint = new ThemedLabel(QStringLiteral("Left click to select image  •  Right click to deselect image  •  Space to preview"),
                             Theme::Typography::system(11), ThemedLabel::Ink::secondary, this);
    m_hint->setMinimumWidth(40);
    // Ignored makes the layout disregard the length of the text, so the hint can be cut down to
    // its 40 pixels instead of holding the window wide.
    m_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_scan, 0, Qt::AlignVCenter);
    row->addWidget(m_cull, 0, Qt::AlignVCenter);
    row->addWidget(m_hint, 1, Qt::AlignVCenter);
    // Takes up the free room when the hint is hidden, which keeps everything after it at the right
    // edge.
    row->addStretch(1);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("gridBarMessage"));
    m_message->setFont(Theme::Typography::system(11));
    row->addWidget(m_message, 0, Qt::AlignVCenter);
    // A QLabel has no clicked signal, so the mouse release is picked up in eventFilter().
    m_message->installEventFilter(this);

    // The view toggles; the dual-display one only while a second screen is attached.
    auto* group = new OutlinedBox(8, this);
    auto* buttons = new QHBoxLayout(group);
    buttons->setContentsMargins(2, 2, 2, 2);
    buttons->setSpacing(0);
    m_develop = new ToolbarIconButton({ .systemImage = QStringLiteral("rectangle"), .help = QStringLiteral("Switch to Develop View (D)"),
                                        .size = 34, .fontSize = 16, .action = [this] {
                                            if (m_host.onSwitchToDevelop)
                                                m_host.onSwitchToDevelop();
                                        } },
                                      group);
    m_face = new ToolbarIconButton({ .systemImage = QStringLiteral("person.crop.rectangle"), .help = QStringLiteral("Show Faces (/)"),
                                     .size = 34, .fontSize = 16, .action = [this] { tryToggleFaceStrip(); } },
                                   group);
    // Flips the setting and nothing else; the symbol follows through isQuickTagModeChanged and
    // refresh().
    m_quickTag = new ToolbarIconButton({ .systemImage = QStringLiteral("bolt"), .help = QStringLiteral("Quick-Tag (Q)"),
                                         .size = 34, .fontSize = 16,
                                         .action = [this] { m_settings.setIsQuickTagMode(!m_settings.isQuickTagMode()); } },
                                       group);
    buttons->addWidget(m_develop);
    buttons->addWidget(OutlinedBox::rule(34, Qt::Vertical, group));
    m_dual = new ToolbarIconButton({ .systemImage = QStringLiteral("rectangle.on.rectangle"),
                                     .help = QStringLiteral("Dual Display Mode"), .size = 34, .fontSize = 16,
                                     .action = [this] {
                                         if (m_host.toggleDualDisplay)
                                             m_host.toggleDualDisplay();
                                     } },
                                   group);
    m_dual->setObjectName(QStringLiteral("dualDisplayToggle"));
    // Kept as a member because it is hidden together with the dual-display toggle; left visible,
    // it would make a double line beside the next rule.
    m_dualRule = OutlinedBox::rule(34, Qt::Vertical, group);
    buttons->addWidget(m_face);
    buttons->addWidget(m_dualRule);
    buttons->addWidget(m_dual);
    buttons->addWidget(OutlinedBox::rule(34, Qt::Vertical, group));
    buttons->addWidget(m_quickTag);
    row->addWidget(group, 0, Qt::AlignVCenter);

    // Grid zoom: dragging right enlarges the thumbnails (fewer rows).
    auto* zoom = new QWidget(this);
    zoom->setToolTip(QStringLiteral("Grid zoom — drag right to enlarge thumbnails"));
    auto* zoomRow = new QHBoxLayout(zoom);
    zoomRow->setContentsMargins(0, 0, 0, 0);
    zoomRow->setSpacing(4);
    zoomRow->addWidget(new SymbolView(QStringLiteral("square.grid.3x3"), 11, &Theme::Colors::secondaryText, QSize(12, 12)));
    m_slider = new QSlider(Qt::Horizontal, zoom);
    m_slider->setObjectName(QStringLiteral("gridZoomSlider"));
    // A click on the slider does not take the keyboard focus, so the arrow keys are not diverted
    // to it.
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setRange(1, 4);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setFixedWidth(90);
    zoomRow->addWidget(m_slider);
    zoomRow->addWidget(new SymbolView(QStringLiteral("square.grid.2x2"), 11, &Theme::Colors::secondaryText, QSize(12, 12)));
    // Slider to setting. The way back is in refresh(), which blocks the slider's signals so that
    // the two do not drive each other.
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int value) { m_settings.setGridNumRows(GridZoomSlider::numRows(value)); });
    row->addWidget(zoom, 0, Qt::AlignVCenter);

    row->addWidget(OutlinedBox::rule(20, Qt::Vertical, this), 0, Qt::AlignVCenter);
    row->addWidget(BottomBarParts::openFolderButton(m_store, projects, this), 0, Qt::AlignVCenter);

    // These run refresh() at once, once per signal; nothing is collected first, so refresh()
    // should stay cheap.
    for (auto signal : { &ImageStore::isHiResPreviewCompleteChanged, &ImageStore::swapMessageChanged,
                         &ImageStore::statusMessageChanged, &ImageStore::unsavedMarksNoteChanged,
                         &ImageStore::isReadingMarksChanged, &ImageStore::isIndexingChanged,
                         &ImageStore::hashingProgressChanged })
        connect(&m_store, signal, this, &BottomBar::refresh);
    // The casts to the common base give the list one element type.
    for (PassProgress* pass : { static_cast<PassProgress*>(m_store.previewGenerator()),
                                static_cast<PassProgress*>(m_store.groupPhotoScanner()) }) {
        connect(pass, &PassProgress::totalChanged, this, &BottomBar::refresh);
        connect(pass, &PassProgress::remainingChanged, this, &BottomBar::refresh);
    }
    for (auto signal : { &AppSettings::showCullOverlayChanged, &AppSettings::isQuickTagModeChanged,
                         &AppSettings::gridFaceStripVisibleChanged, &AppSettings::gridNumRowsChanged })
        connect(&m_settings, signal, this, &BottomBar::refresh);
    // Plugging a screen in or out shows or hides the dual-display toggle.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &BottomBar::refresh);
    // Queued, so that the screens are counted after the removal has been dealt with.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &BottomBar::refresh, Qt::QueuedConnection);
    // Nothing above sets the visibility of the changing parts, so this first call decides what the
    // bar starts with.
    refresh();
}

// The control background at 80 %, from the palette in effect at each paint, so that the bar and
// its contents follow a change of scheme.
void BottomBar::paintEvent(QPaintEvent*)
{
    QColor back = palette().color(QPalette::Button);
    back.setAlphaF(0.8);
    QPainter(this).fillRect(rect(), back);
}

// Acts on a left-button release over the label while it shows the note about unsaved marks, and
// consumes that event. Everything else passes through, so other messages do not react to clicks.
bool BottomBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_message && m_messageIsUnsavedNote && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        m_store.selectUnsavedImages();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Shows or hides the face panel, unless hover previews are on without an active dual display. In
// that case the setting stays as it is, and a beep and a temporary note tell the user why.
void BottomBar::tryToggleFaceStrip()
{
    if (m_settings.hoverFacePreviewEnabled() && !dualDisplayActive()) {
        m_host.beep();
        setConflict(true);
        // Each refusal schedules its own reset; the first one already clears the note.
        std::erase_if(m_conflictResets, [](const ScheduledTaskPtr& task) { return !task || !task->isActive(); });
        // The handle is stored so that the pending reset can be tracked; finished ones were
        // dropped just above, so repeated refusals do not pile them up. With refusals at 0 and 100
        // ms the note goes conflictNoteMs after the first, and the second reset then clears a flag
        // that is already false.
        m_conflictResets.push_back(m_scheduler->after(conflictNoteMs, [this] { setConflict(false); }));
        return;
    }
    m_settings.setGridFaceStripVisible(!m_settings.gridFaceStripVisible());
}

// The flag lives with the host if it supplies a setter, otherwise in m_conflict. refresh() is
// called directly because neither way of storing it is tied to a signal here.
void BottomBar::setConflict(bool conflict)
{
    if (m_host.setFaceStripConflict)
        m_host.setFaceStripConflict(conflict);
    else
        m_conflict = conflict;
    refresh();
}

// Recomputes everything from current values and keeps no history, so it can be called at any
// moment and as often as needed.
void BottomBar::refresh()
{
    const bool hq = m_store.isHiResPreviewComplete();
    m_hq->setVisible(hq);
    m_hqRule->setVisible(hq);

    // Background work comes first, then the cull controls, then the hint. With the overlay enabled
    // and a scan running, the cull controls stay hidden until the scan status has gone.
    const bool background = m_store.hasBackgroundStatus();
    const bool cull = !background && m_settings.showCullOverlay();
    m_scan->setVisible(background);
    m_cull->setVisible(cull);
    m_hint->setVisible(!background && !cull && m_settings.isQuickTagMode());

    // The first message that applies wins, and the ones below it wait. A refused face panel covers
    // even a failed save until its note is reset, and the refresh of that reset brings the other
    // message back.
    if (faceStripConflict()) {
        m_message->setText(QStringLiteral("Face panel unavailable while hover face previews is on"));
        m_message->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::Colors::systemRed().name()));
    } else if (m_store.statusMessage()) { // marks that could not be saved
        m_message->setText(*m_store.statusMessage());
        m_message->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::Colors::systemRed().name()));
    } else if (m_store.swapMessage()) {
        m_message->setText(*m_store.swapMessage());
        // HexArgb keeps the alpha of the secondary colour; plain name() would drop it and draw the
        // text opaque.
        m_message->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::Colors::secondaryText().name(QColor::HexArgb)));
    } else if (m_store.unsavedMarksNote()) { // lasting while marks are not saved
        m_message->setText(*m_store.unsavedMarksNote());
        m_message->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::Colors::systemRed().name()));
    } else {
        m_message->clear();
    }
    // Goes by the text, so a message that is set but empty hides the label too.
    m_message->setVisible(!m_message->text().isEmpty());
    // Compares the shown text instead of noting which branch ran. The note is therefore not
    // clickable while a different message covers it, and a status message with the same wording
    // is.
    m_messageIsUnsavedNote = m_store.unsavedMarksNote() && m_message->text() == *m_store.unsavedMarksNote();
    UnsavedMarksNote::showAsClickable(m_message, m_messageIsUnsavedNote);

    const bool faces = m_settings.gridFaceStripVisible();
    m_face->setSystemImage(faces ? QStringLiteral("person.crop.rectangle.fill") : QStringLiteral("person.crop.rectangle"));
    m_face->setActive(faces);
    const bool quick = m_settings.isQuickTagMode();
    m_quickTag->setSystemImage(quick ? QStringLiteral("bolt.fill") : QStringLiteral("bolt"));
    m_quickTag->setActive(quick);

    // A count supplied by the host takes precedence over the screens Qt reports.
    const int screens = m_host.screenCount ? m_host.screenCount() : int(QGuiApplication::screens().size());
    // Needs both a hook to call and a second screen; otherwise the toggle and its rule disappear.
    const bool dualOffered = m_host.toggleDualDisplay && screens >= 2;
    m_dual->setVisible(dualOffered);
    m_dualRule->setVisible(dualOffered);
    const bool dual = dualDisplayActive();
    m_dual->setSystemImage(dual ? QStringLiteral("rectangle.on.rectangle.fill") : QStringLiteral("rectangle.on.rectangle"));
    m_dual->setActive(dual);

    // Without the blocker, setValue() would emit valueChanged and write the setting back while it
    // is being read. The slider also clamps to 1 to 4, so a computed 6 would become 4 and
    // overwrite the user's row count.
    const QSignalBlocker block(m_slider);
    m_slider->setValue(int(GridZoomSlider::value(int(m_settings.gridNumRows()))));
}
