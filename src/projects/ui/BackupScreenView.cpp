/*
 * Runs a backup in a modal sheet and rebuilds the changing part of it whenever the session reports
 * something. The title, the project list and the drive box are made once in the constructor;
 * rebuild() then makes either the panels of the current phase or the success page, and both
 * builders leave their buttons in m_barContent, which rebuild() moves into the fixed bar below the
 * scrolling content. The session is started by the first show event, and its phase decides which
 * button presses count. Monitor changes only refresh texts in place. Once m_closing is set,
 * signals from the session and the monitor are ignored.
 */
#include "projects/ui/BackupScreenView.h"

#include "cardimport/CardImportFileManager.h"
#include "platform/DriveWork.h"
#include "platform/FileReveal.h"
#include "ui/kit/Alert.h"
#include "ui/kit/Divider.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/ProgressSpinner.h"
#include "ui/kit/SheetGeometry.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/kit/TintedLabel.h"
#include "ui/kit/TransferPanel.h"
#include "ui/kit/TransferProgressRow.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using Phase = BackupSession::Phase;

// ---- texts -----------------------------------------------------------------------------------

namespace BackupScreenText {

// Only a count of exactly one gives the singular, so an empty list is headed "Projects".
QString projectsLabel(qsizetype itemCount)
{
    return itemCount == 1 ? QStringLiteral("Project") : QStringLiteral("Projects");
}

// The two special states need a destination to name. Without one the last sentence is used
// whatever the connection: "Connect your backup drive to back up. …".
QString waitingText(const std::optional<BackupDestination>& destination, BackupMonitor::Connection connection)
{
    const QString drive = destination ? destination->volumeName : QStringLiteral("your backup drive");
    // This state is tested first because waiting cannot end it: the text sends the user to
    // Settings and, unlike the two below, promises no automatic start.
    if (destination && connection == BackupMonitor::Connection::unidentified)
        return QStringLiteral("Vantelle can't tell whether this folder is on the drive you chose. Choose ") + drive
               + QStringLiteral(" again in Settings to back up.");
    if (destination && connection == BackupMonitor::Connection::notAnswering)
        return drive + QStringLiteral(" is not responding. The backup will start as soon as it answers.");
    return QStringLiteral("Connect ") + drive
           + QStringLiteral(" to back up. The backup will start as soon as it's connected.");
}

// A drive that cannot be used gives its name and state, a connected one its name and free space.
// The result is nullopt only for a connected drive whose free space is not known.
std::optional<QString> driveDetail(const std::optional<BackupDestination>& destination,
                                   BackupMonitor::Connection connection, std::optional<qint64> freeBytes)
{
    using C = BackupMonitor::Connection;
    const QString name = destination ? destination->volumeName : QStringLiteral("Backup drive");
    switch (connection) {
    // The connected case alone leaves the switch and goes on to the free space; the other states
    // return at once, so a size left from an earlier lookup is not shown for them.
    case C::connected:
        break;
    case C::checking:
        return name + QStringLiteral(" · checking…");
    case C::notAnswering:
        return name + QStringLiteral(" · not responding");
    case C::unidentified:
        return name + QStringLiteral(" · not recognised");
    // No destination and a destination that is away read alike. Without a destination the name is
    // the generic one, which gives "Backup drive · not connected".
    case C::none:
    case C::notConnected:
        return name + QStringLiteral(" · not connected");
    }
    // The size is unknown while its lookup is still running or when it gave no number; then no
    // detail is shown at all.
    if (!freeBytes)
        return std::nullopt;
    // SI units count in thousands with one decimal: 1,500,000,000 bytes read "1.5 GB free" in an
    // English locale.
    return (destination ? destination->volumeName : QString()) + QStringLiteral(" · ")
           + QLocale().formattedDataSize(*freeBytes, 1, QLocale::DataSizeSIFormat) + QStringLiteral(" free");
}

// Noun and verb both follow the count: 1 gives "1 file already exists", 3 gives "3 files already
// exist".
QString conflictSentence(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"))
           + (count == 1 ? QStringLiteral(" already exists") : QStringLiteral(" already exist"))
           + QStringLiteral(" on the backup with the same name but a different size. They will not be copied or "
                            "overwritten — please check them.");
}

// The examples may be fewer than the conflicts, and the last line makes up the difference: 5
// examples of 12 conflicts give six lines, ending in "…and 7 more". With as many examples as
// conflicts there is no such line.
QStringList conflictLines(const QStringList& examples, int count)
{
    QStringList lines;
    for (const QString& path : examples)
        lines << QStringLiteral("• ") + path;
    if (examples.size() < count)
        lines << QStringLiteral("…and ") + QString::number(count - examples.size()) + QStringLiteral(" more");
    return lines;
}

QString successTitle(bool alreadyBackedUp)
{
    return alreadyBackedUp ? QStringLiteral("Already backed up") : QStringLiteral("Backup complete");
}

// The first case wins over matchedOnly, since a run that found everything in place copied nothing
// it could call new. The item count matters in that case alone.
QString successLine(bool alreadyBackedUp, qsizetype itemCount, bool matchedOnly)
{
    if (alreadyBackedUp)
        return QStringLiteral("Everything in ") + (itemCount == 1 ? QStringLiteral("this project") : QStringLiteral("these projects"))
               + QStringLiteral(" is already on the backup.");
    // matchedOnly() sets this as soon as one plan skipped files, so the sentence claims a verified
    // copy for the new files only.
    if (matchedOnly)
        return QStringLiteral("New files were copied and verified on the backup drive. Files already there were "
                              "matched by name, size and date.");
    return QStringLiteral("Every file was copied and verified on the backup drive.");
}

// The labels stand in the order of display. makeFooter() has its own switch with the same labels,
// so a change to a button has to be made in both places.
QStringList footerButtons(Phase phase)
{
    switch (phase) {
    case Phase::waitingForDrive:
    case Phase::preparing: return { QStringLiteral("Cancel") };
    case Phase::confirming: return { QStringLiteral("Cancel"), QStringLiteral("Continue") };
    case Phase::running: return { QStringLiteral("Stop Backup") };
    case Phase::finished: return { QStringLiteral("Done") };
    // The success page brings buttons of its own, made in makeSuccessScreen(), so the footer has
    // none in this phase.
    case Phase::succeeded: return {};
    }
    return {};
}

} // namespace BackupScreenText

// ---- small views -----------------------------------------------------------------------------

namespace {

// Two buttons carry the same label. The one on the success page is named after it, the one in the
// log box gets the second name, so that button() can tell them apart.
const QString kOpenLog = QStringLiteral("Open Log File");
const QString kOpenLogSmall = QStringLiteral("Open Log File (log)");

ThemedLabel* text(const QString& value, int px, QFont::Weight weight, ThemedLabel::Ink ink, bool wrap, QWidget* parent)
{
    auto* label = new ThemedLabel(value, Theme::Typography::system(px, weight), ink, parent);
    label->setWordWrap(wrap);
    return label;
}

// Wraps by default; the one-line headings of the notice panel turn that off again after the call.
TintedLabel* tinted(const QString& value, int px, QFont::Weight weight, std::function<QColor()> colour, QWidget* parent)
{
    auto* label = new TintedLabel(value, Theme::Typography::system(px, weight), std::move(colour), parent);
    label->setWordWrap(true);
    return label;
}

// The box is 4 pixels taller than the symbol, so a symbol of 18 in a width of 24 takes 24 × 22.
SymbolView* symbol(const QString& name, qreal size, std::function<QColor()> colour, int boxWidth, QWidget* parent)
{
    auto* view = new SymbolView(name, size, std::move(colour), QSize(boxWidth, int(size) + 4), std::nullopt, parent);
    // The fixed size also caps the width inside row(), even where the view's size policy earns it
    // a share of the spare space.
    view->setFixedSize(boxWidth, int(size) + 4);
    return view;
}

// One line of secondary text, shortened in the middle to the width it is given.
class MiddleElidedLabel : public QWidget {
public:
    MiddleElidedLabel(QString value, QFont font, QWidget* parent)
        : QWidget(parent)
        , m_text(std::move(value))
    {
        // The size hints and the painting below both measure with fontMetrics(), so the font has
        // to be the widget's own and not just kept in a field.
        setFont(font);
        // The painted text may lack its middle, so the tooltip is where the whole path can be
        // read.
        setToolTip(m_text);
        // An ignored width hint keeps a long path from widening the sheet: the label takes
        // whatever width the layout has left, and its height stays one line.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QString fullText() const { return m_text; }
    QSize sizeHint() const override { return { fontMetrics().horizontalAdvance(m_text), fontMetrics().height() }; }
    // A minimum width of zero lets the layout squeeze the label as far as it must; the text is
    // shortened to fit.
    QSize minimumSizeHint() const override { return { 0, fontMetrics().height() }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(Theme::Colors::secondaryText());
        // The text is shortened at each paint to the current width, so resizing needs no further
        // step. A text that fits is drawn whole.
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(m_text, Qt::ElideMiddle, width()));
    }

private:
    QString m_text;
};

// Lays the widgets out from left to right in a new widget, which becomes their parent whatever
// parent they were made with.
QWidget* row(QWidget* parent, int spacing, std::initializer_list<QWidget*> widgets, Qt::Alignment align = Qt::AlignVCenter)
{
    auto* w = new QWidget(parent);
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // A child with a fixed horizontal policy keeps its width, and the others share the rest
    // equally.
    for (QWidget* child : widgets)
        layout->addWidget(child, child->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed ? 0 : 1, align);
    return w;
}

// Installs the layout on w, which must not have one yet: Qt refuses a second layout on the same
// widget.
QVBoxLayout* column(QWidget* w, int spacing)
{
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A list of rows: plain below `scrollFrom` rows, else in a fixed-height scroll area.
QWidget* listOf(QWidget* list, qsizetype count, QWidget* parent, QScrollArea** scrollOut)
{
    // The limit itself already scrolls. The out parameter is set on both paths, and a null one is
    // how projectsScroll() and progressScrolls() know that the list is plain. A plain list is
    // returned without using `parent`; the caller's layout adopts it.
    if (count < BackupScreenView::scrollFrom) {
        *scrollOut = nullptr;
        return list;
    }
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the width of the viewport, so long names and paths are fitted to it and no
    // sideways scrolling is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFixedHeight(BackupScreenView::listHeight);
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    // The scroll area owns the list from here on, so deleting the panel around it deletes the rows
    // too.
    scroll->setWidget(list);
    *scrollOut = scroll;
    return scroll;
}

// A section label over its panel, 12 apart.
QWidget* section(const QString& label, TransferPanel* panel, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* layout = column(w, 12);
    layout->addWidget(new TransferSectionLabel(label, w));
    // Panels may arrive without a parent; the new widget takes them over, so panel and heading are
    // deleted together.
    panel->setParent(w);
    layout->addWidget(panel);
    return w;
}

} // namespace

// ---- the screen ------------------------------------------------------------------------------

BackupScreenView::BackupScreenView(std::shared_ptr<BackupSession> session, BackupMonitor& monitor,
                                   std::function<void()> onClose, bool showLog, Environment environment, QWidget* parent)
    : QDialog(parent)
    , m_session(std::move(session))
    , m_monitor(monitor)
    , m_onClose(std::move(onClose))
    , m_showLog(showLog)
    , m_env(std::move(environment))
{
    setObjectName(QStringLiteral("backupScreen"));
    setWindowTitle(m_session->title());
    setWindowModality(Qt::WindowModal);
    // Functions the caller left empty in the environment get the real ones, so a caller can
    // replace one and keep the other.
    if (!m_env.availableBytes)
        m_env.availableBytes = CardImportFileManager::availableBytes;
    if (!m_env.openFile)
        m_env.openFile = FileReveal::open;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // On a screen too low for the whole sheet its content scrolls, so the buttons stay reachable.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("backupScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent, as setWidget() on the next line hands it to the scroll area.
    m_stack = new QStackedWidget;
    m_scroll->setWidget(m_stack);
    outer->setSpacing(0);
    outer->addWidget(m_scroll, 1);
    // The buttons stay in view below the content, however far it scrolls.
    m_buttonBar = new QWidget(this);
    m_buttonBar->setObjectName(QStringLiteral("buttonBar"));
    auto* barColumn = column(m_buttonBar, 0);
    // Replaces the zero margins that column() has just set.
    barColumn->setContentsMargins(32, 16, 32, 24);
    outer->addWidget(m_buttonBar);

    m_mainScreen = new QWidget(m_stack);
    m_mainColumn = column(m_mainScreen, 24);
    m_mainColumn->setContentsMargins(32, 32, 32, 32);
    m_mainColumn->addWidget(makeMainTop());
    // The top part is at index 0 and this stretch at index 1. rebuild() inserts the phase area at
    // 1, between them, so the stretch stays last and takes up the spare height.
    m_mainColumn->addStretch(1);
    m_stack->addWidget(m_mainScreen);

    BackupSession* s = m_session.get();
    // These signals all lead to the same slot, which reads the whole state again. A step of the
    // session that emits several of them causes as many rebuilds, so rebuild() has to stand being
    // called repeatedly within one phase.
    for (auto signal : { &BackupSession::phaseChanged, &BackupSession::countsChanged,
                         &BackupSession::conflictExamplesChanged, &BackupSession::conflictCountChanged,
                         &BackupSession::resultsChanged, &BackupSession::errorMessageChanged,
                         &BackupSession::logFileURLChanged, &BackupSession::alreadyBackedUpChanged })
        connect(s, signal, this, &BackupScreenView::sessionChanged);
    connect(&m_monitor, &BackupMonitor::changed, this, &BackupScreenView::monitorChanged);

    // The first page is built before the sheet is shown, from whatever phase the session is in;
    // begin() follows only in showEvent().
    rebuild();
    lookUpFreeSpace();
    // The height is provisional and fitHeight() replaces it. The width counts: a sheet without a
    // parent keeps the width it has once that is above 100.
    resize(idealWidth, 10);
    // The sheet has to follow the window it lies over; eventFilter() picks out that window's moves
    // and resizes.
    if (parent)
        parent->window()->installEventFilter(this);
    fitHeight();
}

BackupScreenView::~BackupScreenView() = default;

// ---- main screen -----------------------------------------------------------------------------

QWidget* BackupScreenView::makeMainTop()
{
    // Built once and not touched by rebuild(): the title and the items are read here for good, and
    // only the drive box changes later, through refreshDrive().
    auto* top = new QWidget(m_mainScreen);
    auto* layout = column(top, 24);

    auto* header = new QWidget(top);
    auto* headerColumn = column(header, 6);
    auto* title = text(m_session->title(), 26, QFont::Bold, ThemedLabel::Ink::primary, false, header);
    title->setObjectName(QStringLiteral("backupTitle"));
    headerColumn->addWidget(title);
    headerColumn->addWidget(text(QStringLiteral("Copies every file in the project folder to your backup drive. Nothing "
                                                "on the backup is ever deleted or overwritten."),
                                 14, QFont::Normal, ThemedLabel::Ink::secondary, true, header));
    layout->addWidget(header);

    auto* columns = new QWidget(top);
    auto* columnsRow = new QHBoxLayout(columns);
    columnsRow->setContentsMargins(0, 0, 0, 0);
    columnsRow->setSpacing(20);

    auto* projectsPanel = new TransferPanel;
    projectsPanel->contentLayout()->addWidget(makeProjectsPanel());
    // Both sections have a stretch of 1 and the arrow between them 0, so the two panels share the
    // width equally. Aligned to the top, the shorter panel is not pulled to the height of the
    // taller one.
    columnsRow->addWidget(section(BackupScreenText::projectsLabel(m_session->items().size()), projectsPanel, columns), 1,
                          Qt::AlignTop);

    auto* arrowColumn = new QWidget(columns);
    auto* arrowLayout = column(arrowColumn, 0);
    // The top margin brings the arrow down beside the panels, past the section labels over them.
    arrowLayout->setContentsMargins(0, 50, 0, 0);
    arrowLayout->addWidget(symbol(QStringLiteral("arrow.right"), 18, &Theme::Colors::secondaryText, 22, arrowColumn));
    columnsRow->addWidget(arrowColumn, 0, Qt::AlignTop);

    auto* drivePanel = new TransferPanel;
    // The box starts out empty and is filled by refreshDrive() at the end, which does nothing
    // before the box exists.
    m_driveBox = new TransferFolderBox(std::nullopt, std::nullopt, QStringLiteral("No backup folder chosen"),
                                       QStringLiteral("externaldrive"));
    m_driveBox->setObjectName(QStringLiteral("driveBox"));
    drivePanel->contentLayout()->addWidget(m_driveBox);
    columnsRow->addWidget(section(QStringLiteral("Backup drive"), drivePanel, columns), 1, Qt::AlignTop);
    layout->addWidget(columns);
    refreshDrive();
    return top;
}

QWidget* BackupScreenView::makeProjectsPanel()
{
    auto* list = new QWidget;
    auto* rows = column(list, 10);
    for (const BackupSession::Item& item : m_session->items()) {
        auto* names = new QWidget(list);
        auto* namesColumn = column(names, 2);
        auto* name = text(item.name, 14, QFont::Medium, ThemedLabel::Ink::primary, false, names);
        // As with the path below it, the name's own width is ignored, so a long one cannot force
        // the sheet wider.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        namesColumn->addWidget(name);
        namesColumn->addWidget(new MiddleElidedLabel(item.source, Theme::Typography::system(11), names));
        auto* line = row(list, 12, { symbol(QStringLiteral("photo.stack"), 18, &Theme::Colors::accent, 24, list), names });
        line->setObjectName(QStringLiteral("projectRow"));
        rows->addWidget(line);
    }
    // Keeps the rows together at the top when the scroll area is taller than they are.
    rows->addStretch(1);
    QScrollArea* scroll = nullptr;
    // No parent is needed here, because the layout in makeMainTop() adopts what is returned.
    QWidget* shown = listOf(list, m_session->items().size(), nullptr, &scroll);
    m_projectsScroll = scroll;
    return shown;
}

// Builds the panels of every phase but succeeded. It also sets m_resultPanel and m_barContent, so
// it relies on rebuild() having taken down the old bar content first; otherwise that would stay in
// the bar.
QWidget* BackupScreenView::makePhaseArea()
{
    auto* area = new QWidget(m_mainScreen);
    area->setObjectName(QStringLiteral("phaseArea"));
    auto* layout = column(area, 24);
    const Phase phase = m_session->phase();
    switch (phase) {
    case Phase::waitingForDrive: layout->addWidget(makeWaitingPanel()); break;
    case Phase::confirming: layout->addWidget(makeNoticePanel()); break;
    case Phase::preparing:
    case Phase::running:
    // Running and finished share the progress panel, so the row of each project stays visible
    // above the results.
    case Phase::finished: layout->addWidget(makeProgressPanel()); break;
    case Phase::succeeded: break;
    }
    // An error is shown below the panel of whichever phase is current, not only at the end.
    if (const auto& error = m_session->errorMessage()) {
        auto* message = tinted(*error, 13, QFont::Normal, &Theme::Colors::systemRed, area);
        message->setObjectName(QStringLiteral("errorMessage"));
        auto* line = row(area, 6, { symbol(QStringLiteral("exclamationmark.triangle.fill"), 13, &Theme::Colors::systemRed, 16, area),
                                    message }, Qt::AlignTop);
        layout->addWidget(line);
    }
    // A run can finish without results, for instance with an error message alone; then there is no
    // result panel, and logText() is empty.
    if (phase == Phase::finished && !m_session->results().isEmpty()) {
        m_resultPanel = makeResultPanel();
        layout->addWidget(m_resultPanel);
    } else {
        m_resultPanel = nullptr;
    }
    // Has no parent yet: it belongs to the bar below the scroll area, not to this page, and
    // rebuild() puts it there.
    m_barContent = makeFooter();
    return area;
}

QWidget* BackupScreenView::makeWaitingPanel()
{
    auto* panel = new TransferPanel;
    panel->setObjectName(QStringLiteral("waitingPanel"));
    auto* message = text(BackupScreenText::waitingText(m_monitor.destination(), m_monitor.connection()), 13, QFont::Normal,
                         ThemedLabel::Ink::primary, true, panel);
    // refreshDrive() finds the label by this name and changes its text in place when the
    // connection changes, with no rebuild.
    message->setObjectName(QStringLiteral("waitingText"));
    auto* spinner = new ProgressSpinner(Theme::Colors::secondaryText(), 16, panel);
    spinner->setFixedSize(16, 16);
    panel->contentLayout()->addWidget(row(panel, 10, { spinner, message }));
    return section(QStringLiteral("Waiting for drive"), panel, nullptr);
}

QWidget* BackupScreenView::makeNoticePanel()
{
    auto* panel = new TransferPanel;
    panel->setObjectName(QStringLiteral("noticePanel"));
    QVBoxLayout* content = panel->contentLayout();
    auto* heading = tinted(QStringLiteral("Some files are already on the backup"), 14, QFont::DemiBold,
                           &Theme::Colors::accent, panel);
    heading->setWordWrap(false);
    content->addWidget(row(panel, 6, { symbol(QStringLiteral("info.circle.fill"), 14, &Theme::Colors::accent, 18, panel),
                                       heading }));

    auto* lines = new QWidget(panel);
    auto* linesColumn = column(lines, 6);
    for (const BackupSession::Item& item : m_session->items()) {
        const auto count = m_session->counts().constFind(item.id);
        // A project the session has no count for is left out of the notice instead of getting an
        // empty line.
        if (count == m_session->counts().cend())
            continue;
        auto* name = text(item.name, 13, QFont::DemiBold, ThemedLabel::Ink::primary, false, lines);
        // The fixed width lines the details up in one column, though each row has a layout of its
        // own.
        name->setFixedWidth(180);
        auto* detail = text(*count, 13, QFont::Normal, ThemedLabel::Ink::primary, true, lines);
        linesColumn->addWidget(row(lines, 8, { name, detail }, Qt::AlignTop));
    }
    content->addWidget(lines);
    content->addWidget(text(QStringLiteral("Files already present are skipped, not copied again."), 12, QFont::Normal,
                            ThemedLabel::Ink::secondary, true, panel));

    const int conflicts = m_session->conflictCount();
    // The conflict part appears from the first conflict on. Its sentence gives the full number,
    // while the paths below are only the examples the session kept.
    if (conflicts >= 1) {
        content->addWidget(new Divider(Qt::Horizontal, panel));
        auto* warning = tinted(QStringLiteral("Some files may not match"), 14, QFont::DemiBold,
                               &Theme::Colors::systemOrange, panel);
        warning->setWordWrap(false);
        content->addWidget(row(panel, 6, { symbol(QStringLiteral("exclamationmark.triangle.fill"), 14,
                                                  &Theme::Colors::systemOrange, 18, panel),
                                           warning }));
        auto* sentence = text(BackupScreenText::conflictSentence(conflicts), 13, QFont::Normal,
                              ThemedLabel::Ink::primary, true, panel);
        sentence->setObjectName(QStringLiteral("conflictSentence"));
        content->addWidget(sentence);
        auto* paths = new QWidget(panel);
        auto* pathsColumn = column(paths, 2);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The system's fixed font comes with a size of its own; setting it in pixels brings it in
        // line with the other texts, which are sized in pixels too.
        mono.setPixelSize(12);
        for (const QString& line : BackupScreenText::conflictLines(m_session->conflictExamples(), conflicts)) {
            auto* label = new ThemedLabel(line, mono, ThemedLabel::Ink::secondary, paths);
            label->setObjectName(QStringLiteral("conflictLine"));
            pathsColumn->addWidget(label);
        }
        content->addWidget(paths);
    }
    return section(QStringLiteral("Before copying"), panel, nullptr);
}

QWidget* BackupScreenView::makeProgressPanel()
{
    auto* panel = new TransferPanel;
    panel->setObjectName(QStringLiteral("progressPanel"));
    // While the plans are being made there is nothing to show per project, so a single spinner
    // line stands in for the rows.
    if (m_session->phase() == Phase::preparing) {
        m_progressScroll = nullptr;
        auto* spinner = new ProgressSpinner(Theme::Colors::secondaryText(), 16, panel);
        spinner->setFixedSize(16, 16);
        panel->contentLayout()->addWidget(
            row(panel, 8, { spinner, text(QStringLiteral("Checking what's already on the backup…"), 13, QFont::Normal,
                                          ThemedLabel::Ink::secondary, true, panel) }));
    } else {
        auto* list = new QWidget;
        auto* rows = column(list, 12);
        for (const BackupSession::Item& item : m_session->items()) {
            const auto count = m_session->counts().constFind(item.id);
            // A project without a count still gets its row, only without the detail text.
            const std::optional<QString> detail
                = count == m_session->counts().cend() ? std::nullopt : std::optional<QString>(*count);
            // The row gets a plain pointer and no share in the progress object, which the
            // session's item holds.
            rows->addWidget(new TransferProgressRow(item.name, detail, item.progress.get(), list));
            // A row that fails mid-run grows by its message: the sheet is fitted again.
            connect(item.progress.get(), &CardImportProgress::stageChanged, list, [this] { fitHeight(); },
                    Qt::QueuedConnection);
        }
        QScrollArea* scroll = nullptr;
        panel->contentLayout()->addWidget(listOf(list, m_session->items().size(), panel, &scroll));
        m_progressScroll = scroll;
    }
    return section(QStringLiteral("Progress"), panel, nullptr);
}

QWidget* BackupScreenView::makeResultPanel()
{
    auto* panel = new TransferPanel;
    panel->setObjectName(QStringLiteral("resultPanel"));
    QVBoxLayout* content = panel->contentLayout();
    QStringList log;
    for (const CardImportPairResult& result : m_session->results()) {
        auto* texts = new QWidget(panel);
        auto* textsColumn = column(texts, 2);
        auto* head = text(result.label + QStringLiteral(" — ")
                              + (result.passed ? QStringLiteral("Backed up") : QStringLiteral("Not backed up")),
                          14, QFont::DemiBold, ThemedLabel::Ink::primary, true, texts);
        head->setObjectName(QStringLiteral("resultHead"));
        textsColumn->addWidget(head);
        textsColumn->addWidget(text(result.summary, 13, QFont::Normal, ThemedLabel::Ink::secondary, true, texts));
        auto* mark = result.passed ? symbol(QStringLiteral("checkmark.circle.fill"), 18, &Theme::Colors::systemGreen, 22, panel)
                                   : symbol(QStringLiteral("xmark.octagon.fill"), 18, &Theme::Colors::systemRed, 22, panel);
        content->addWidget(row(panel, 10, { mark, texts }, Qt::AlignTop));
        // The logs are gathered in the order of the results and joined with line breaks below,
        // giving one text for the whole run.
        log << result.log;
    }
    content->addWidget(text(QStringLiteral("Nothing was deleted or rolled back — files already copied are still on "
                                           "the backup."),
                            12, QFont::Normal, ThemedLabel::Ink::secondary, true, panel));

    auto* disclosure = new QToolButton(panel);
    disclosure->setObjectName(QStringLiteral("showLog"));
    disclosure->setText(QStringLiteral("Show Log"));
    disclosure->setFont(Theme::Typography::system(13, QFont::Medium));
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    disclosure->setCheckable(true);
    // The state comes from m_showLog and not from the old button, so a log the user opened stays
    // open when a rebuild replaces the panel.
    disclosure->setChecked(m_showLog);
    disclosure->setArrowType(m_showLog ? Qt::DownArrow : Qt::RightArrow);
    content->addWidget(disclosure);

    auto* logBox = new QWidget(panel);
    logBox->setObjectName(QStringLiteral("logBox"));
    auto* logColumn = column(logBox, 8);
    auto* logView = new QPlainTextEdit(logBox);
    logView->setObjectName(QStringLiteral("logView"));
    logView->setReadOnly(true);
    // Text can still be marked with mouse or keyboard, so parts of the log can be copied although
    // it is read-only.
    logView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    logView->setFont(mono);
    // Unwrapped, each log line stays one line on screen, and long ones scroll sideways.
    logView->setLineWrapMode(QPlainTextEdit::NoWrap);
    logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With a fixed height the size of the sheet does not depend on the length of the log.
    logView->setFixedHeight(logHeight);
    logView->setPlainText(log.join(QLatin1Char('\n')));
    logColumn->addWidget(logView);
    if (m_session->logFileURL()) {
        auto* open = makeButton(QStringLiteral("Open Log File"), { 120, 28 }, false, false, [this] { openLog(); }, logBox);
        // Replaces the name makeButton() took from the label.
        open->setObjectName(kOpenLogSmall);
        logColumn->addWidget(open, 0, Qt::AlignLeft);
    }
    // Hidden explicitly, so that showing the panel around it later does not show the log as well.
    logBox->setVisible(m_showLog);
    content->addWidget(logBox);
    // Connected after setChecked(), so that setting the initial state does not count as a press.
    connect(disclosure, &QToolButton::toggled, this, [this](bool on) { setShowLog(on); });
    return section(QStringLiteral("Result"), panel, nullptr);
}

// The note on the left takes the spare width and the buttons of the phase stand to its right. In
// the phase succeeded no button is added.
QWidget* BackupScreenView::makeFooter()
{
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("footer"));
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(symbol(QStringLiteral("info.circle"), 14, &Theme::Colors::secondaryText, 18, footer));
    layout->addWidget(text(QStringLiteral("Each project is copied to its own folder on the backup drive. Removing a "
                                          "project from Vantelle never deletes its backup."),
                           12, QFont::Normal, ThemedLabel::Ink::secondary, true, footer),
                      1);
    layout->addSpacing(16);
    const QSizeF narrow(100, 33);
    const QSizeF wide(140, 33);
    switch (m_session->phase()) {
    case Phase::waitingForDrive:
    case Phase::preparing:
        layout->addWidget(makeButton(QStringLiteral("Cancel"), narrow, false, false, [this] { cancelPressed(); }, footer));
        break;
    case Phase::confirming:
        layout->addWidget(makeButton(QStringLiteral("Cancel"), narrow, false, false, [this] { cancelPressed(); }, footer));
        // Drawn as the active button, yet without the Return shortcut: of the footer's buttons
        // only Done has that, so copying is not started by a stray Return through it.
        layout->addWidget(makeButton(QStringLiteral("Continue"), wide, true, false, [this] { continuePressed(); }, footer));
        break;
    case Phase::running:
        layout->addWidget(makeButton(QStringLiteral("Stop Backup"), wide, false, false, [this] { stopPressed(); }, footer));
        break;
    case Phase::finished:
        layout->addWidget(makeButton(QStringLiteral("Done"), narrow, true, true, [this] { closeScreen(); }, footer));
        break;
    case Phase::succeeded: break;
    }
    return footer;
}

// ---- success screen --------------------------------------------------------------------------

QWidget* BackupScreenView::makeSuccessScreen()
{
    auto* screen = new QWidget(m_stack);
    screen->setObjectName(QStringLiteral("successScreen"));
    auto* layout = column(screen, 24);
    layout->setContentsMargins(32, 56, 32, 56);

    auto* head = new QWidget(screen);
    auto* headColumn = column(head, 12);
    headColumn->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), 56, &Theme::Colors::systemGreen, 60, head), 0,
                          Qt::AlignHCenter);
    const bool already = m_session->alreadyBackedUp();
    auto* title = text(BackupScreenText::successTitle(already), 26, QFont::Bold, ThemedLabel::Ink::primary, false, head);
    title->setObjectName(QStringLiteral("successTitle"));
    headColumn->addWidget(title, 0, Qt::AlignHCenter);
    auto* line = text(BackupScreenText::successLine(already, m_session->items().size(), matchedOnly()), 14,
                      QFont::Normal, ThemedLabel::Ink::secondary, true, head);
    line->setObjectName(QStringLiteral("successLine"));
    line->setAlignment(Qt::AlignHCenter);
    headColumn->addWidget(line);
    layout->addWidget(head);

    auto* panel = new TransferPanel({}, screen);
    panel->setMaximumWidth(560);
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    for (const CardImportPairResult& result : m_session->results()) {
        auto* texts = new QWidget(panel);
        auto* textsColumn = column(texts, 2);
        auto* label = text(result.label, 14, QFont::DemiBold, ThemedLabel::Ink::primary, true, texts);
        label->setObjectName(QStringLiteral("resultLabel"));
        textsColumn->addWidget(label);
        textsColumn->addWidget(text(result.summary, 13, QFont::Normal, ThemedLabel::Ink::secondary, true, texts));
        // Each row gets the tick without a look at result.passed: rebuild() makes this page only
        // in the phase succeeded.
        auto* mark = new SymbolView(QStringLiteral("checkmark"), 14, &Theme::Colors::systemGreen, QSize(18, 18),
                                    std::nullopt, panel);
        mark->setFixedSize(18, 18);
        panel->contentLayout()->addWidget(row(panel, 10, { mark, texts }, Qt::AlignTop));
    }
    // The folders the files were read back from: each project's own on the drive.
    QStringList folders;
    for (const BackupSession::Item& item : m_session->items()) {
        // Items without a target are passed over, and a folder shared by several is listed once,
        // where it first occurs: the targets A, B, A give two lines.
        if (!item.target.isEmpty() && !folders.contains(item.target))
            folders << item.target;
    }
    if (!folders.isEmpty())
        panel->contentLayout()->addWidget(new Divider(Qt::Horizontal, panel));
    for (const QString& folder : std::as_const(folders)) {
        auto* path = new MiddleElidedLabel(folder, Theme::Typography::system(12), panel);
        path->setObjectName(QStringLiteral("verifiedFolder"));
        panel->contentLayout()->addWidget(
            row(panel, 10, { symbol(QStringLiteral("externaldrive"), 14, &Theme::Colors::secondaryText, 18, panel), path }));
    }
    // Centred, as wide as it may be up to its limit.
    auto* panelRow = new QHBoxLayout;
    panelRow->setContentsMargins(0, 0, 0, 0);
    panelRow->addStretch(1);
    // The stretches of 1, 100 and 1 give the panel nearly everything up to its maximum of 560. In
    // a row 500 wide about 5 go to each side; in one 760 wide the panel stops at 560 and each side
    // gets 100.
    panelRow->addWidget(panel, 100);
    panelRow->addStretch(1);
    layout->addLayout(panelRow);

    auto* buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("successButtons"));
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(12);
    buttonRow->addStretch(1);
    // The button is there only when the session has a log file to open; OK is always there.
    if (m_session->logFileURL())
        buttonRow->addWidget(makeButton(kOpenLog, { 130, 33 }, false, false, [this] { openLog(); }, buttons));
    buttonRow->addWidget(makeButton(QStringLiteral("OK"), { 130, 33 }, true, true, [this] { closeScreen(); }, buttons));
    buttonRow->addStretch(1);
    // Handed over like the footer: rebuild() moves these buttons into the bar, so they stay in
    // view while the page scrolls.
    m_barContent = buttons;
    layout->addStretch(1);
    return screen;
}

// Makes a button for the footer, the log box or the success page. With `returnKey` it answers to
// both Return and the Enter key of the number pad, from anywhere in the window.
FilterToggleButton* BackupScreenView::makeButton(const QString& label, QSizeF size, bool active, bool returnKey,
                                                 std::function<void()> action, QWidget* parent)
{
    FilterToggleButton::Options options;
    options.valueText = label;
    options.width = size.width();
    options.height = size.height();
    options.valueTextWeight = QFont::Bold;
    options.activeColor = Theme::Colors::accent();
    options.isActive = active;
    if (returnKey)
        options.keyboardShortcut = QKeySequence(Qt::Key_Return);
    options.action = std::move(action);
    auto* button = new FilterToggleButton(options, parent);
    // The label doubles as the object name, by which button() finds it.
    button->setObjectName(label);
    if (returnKey) {
        // Qt treats Return and the number pad's Enter as different keys, and the option above
        // covers only the first.
        auto* enter = new QShortcut(QKeySequence(Qt::Key_Enter), button);
        enter->setContext(Qt::WindowShortcut);
        connect(enter, &QShortcut::activated, button, [button] {
            // The state is looked at when the key is pressed, so a button that has been hidden or
            // disabled since it was made does not act.
            if (button->isEnabled() && button->isVisible())
                button->click();
        });
    }
    return button;
}

// ---- state -----------------------------------------------------------------------------------

void BackupScreenView::rebuild()
{
    // The page is made from the session's state alone, with nothing carried over from the old page
    // but m_showLog and the scroll position, so it does not matter which signal led here.
    const bool success = m_session->phase() == Phase::succeeded;
    // The old parts go on the next turn: a button may be inside its own click.
    if (m_phaseArea) {
        // Hidden and taken out of the layout at once, because deleteLater() alone would leave it
        // on screen beside its successor until the event loop runs.
        m_phaseArea->hide();
        m_mainColumn->removeWidget(m_phaseArea);
        m_phaseArea->deleteLater();
        // Cleared although the widget still exists, so that errorText(), button() and texts() no
        // longer look into the old page.
        m_phaseArea = nullptr;
    }
    if (m_successScreen) {
        m_successScreen->hide();
        m_stack->removeWidget(m_successScreen);
        m_successScreen->deleteLater();
        m_successScreen = nullptr;
    }
    if (m_barContent) {
        m_barContent->hide();
        m_buttonBar->layout()->removeWidget(m_barContent);
        m_barContent->deleteLater();
        m_barContent = nullptr;
    }
    // These two point into the page just taken down. m_projectsScroll stays, since the top part is
    // not rebuilt.
    m_progressScroll = nullptr;
    m_resultPanel = nullptr;
    // Another phase's page starts at its top, however far the last one was scrolled.
    if (m_session->phase() != m_shownPhase) {
        // While the phase stays the same the scroll position is kept, so new counts or messages do
        // not throw the user back to the top.
        m_shownPhase = m_session->phase();
        m_scroll->verticalScrollBar()->setValue(0);
    }
    if (success) {
        m_successScreen = makeSuccessScreen();
        m_stack->addWidget(m_successScreen);
        m_stack->setCurrentWidget(m_successScreen);
    } else {
        m_phaseArea = makePhaseArea();
        // Index 1 lies between the top part and the stretch at the end.
        m_mainColumn->insertWidget(1, m_phaseArea);
        m_phaseArea->setVisible(true); // at once, so that its keys answer now
        m_stack->setCurrentWidget(m_mainScreen);
    }
    if (m_barContent) {
        m_buttonBar->layout()->addWidget(m_barContent);
        m_barContent->setVisible(true); // at once, so that its keys answer now
    }
    // Comes last, since the height is measured from the page now current and from the new bar
    // content.
    fitHeight();
}

// Fits the sheet to the page shown plus the button bar, within the window or screen it lies on.
// Whatever the height lacks is made up by scrolling in m_scroll, while the bar keeps its place.
// Called after each change that can alter the height.
void BackupScreenView::fitHeight()
{
    QWidget* page = m_stack->currentWidget();
    if (!page)
        return;
    // Brings the layout up to date first, so that the hints below include widgets added or hidden
    // just before.
    if (page->layout())
        page->layout()->activate();
    // Over a window the sheet wants its ideal width, and gets what the window leaves.
    const int w = parentWidget() || width() <= 100 ? idealWidth : width();
    // Wrapped texts grow taller as they get narrower, so the height is asked for at the width the
    // sheet is about to have.
    int h = page->hasHeightForWidth() ? page->heightForWidth(w) : page->sizeHint().height();
    h = std::max(h, page->minimumSizeHint().height());
    QLayout* bar = m_buttonBar->layout();
    // The bar is measured separately because it lies outside the scroll area and is not part of
    // the page's height.
    bar->activate();
    h += bar->hasHeightForWidth() ? bar->totalHeightForWidth(w) : bar->totalSizeHint().height();
    const QScreen* shown = screen();
    if (QWidget* parent = parentWidget()) {
        // Inside the window's content, below its menu bar, and on the screen. The frame the
        // window manager puts around the sheet is its own once shown, else taken to be the
        // window's.
        const auto marginsOf = [](const QWidget* w) {
            // Works out the frame on each side as the gap between the outer and the inner
            // rectangle. An inner one of 800 × 600 at (100, 100) within an outer one of 820 × 640
            // at (90, 70) gives 10 left, 30 top, 10 right and 10 bottom.
            const QRect outer = w->frameGeometry();
            const QRect inner = w->geometry();
            return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                            outer.bottom() - inner.bottom());
        };
        const QMargins own = marginsOf(this);
        // Before the sheet is shown, and under a window manager that reports no frame, its own
        // margins are all zero, and those of the window are used.
        const QMargins frame = isVisible() && !own.isNull() ? own : marginsOf(parent->window());
        const QScreen* display = parent->window()->screen();
        const QRect place = SheetGeometry::placement(SheetGeometry::contentArea(parent),
                                                     display ? display->availableGeometry() : QRect(), QSize(w, h), frame);
        resize(place.size());
        // Before the sheet is shown only its size is set; showEvent() calls this again and the
        // position follows then.
        if (isVisible())
            move(place.topLeft() - QPoint(frame.left(), frame.top())); // a window moves by its frame
        return;
    }
    const int available = SheetGeometry::availableHeight(QRect(), shown ? shown->availableGeometry() : QRect());
    // Keeps 40 pixels free: an available height of 1040 allows at most 1000, one of 20 still
    // leaves 1, and zero or less sets no limit.
    if (available > 0)
        h = std::min(h, std::max(available - 40, 1));
    resize(w, h);
    // Grown while on screen: moved up as far as needed to stay on it.
    if (shown && isVisible()) {
        const QRect available = shown->availableGeometry();
        const QRect frame = frameGeometry();
        // Moved by just the overhang, and not above the top edge: at y 500 with the frame ending
        // at 1100 and the screen at 1039, the sheet goes up 61 to y 439.
        if (frame.bottom() > available.bottom())
            move(x(), std::max(available.top(), y() - (frame.bottom() - available.bottom())));
    }
}

void BackupScreenView::sessionChanged()
{
    // Closing can itself set off signals; a page about to go is not built again for them.
    if (m_closing)
        return;
    rebuild();
    // Copying changes the free space, so it is asked for again with each change of the session;
    // answers that have been overtaken are dropped.
    lookUpFreeSpace();
}

void BackupScreenView::monitorChanged()
{
    if (m_closing)
        return;
    const auto& destination = m_monitor.destination();
    // The key is the path while the drive is connected and empty otherwise, so unplugging,
    // reconnecting and choosing another folder all change it.
    const std::optional<QString> key = destination && m_monitor.isConnected() ? std::optional<QString>(destination->path)
                                                                                : std::nullopt;
    // A monitor change that leaves path and connection as they were starts no new lookup; the
    // texts are refreshed either way.
    if (key != m_lookupKey)
        lookUpFreeSpace();
    refreshDrive();
}

void BackupScreenView::lookUpFreeSpace()
{
    const auto& destination = m_monitor.destination();
    // Counted up before the early return as well, so that an answer still under way from a drive
    // that has just gone is not taken.
    const quint64 generation = ++m_lookupGeneration;
    if (!destination || !m_monitor.isConnected()) {
        m_lookupKey.reset();
        m_freeBytes.reset();
        refreshDrive();
        return;
    }
    m_lookupKey = destination->path;
    const QString path = destination->path;
    // The function and the path are copied into the task, so the lookup itself uses no member of
    // this view.
    auto lookup = m_env.availableBytes;
    DriveWork::run(this, [lookup, path] { return lookup(path); },
                        [this, generation](std::optional<qint64> bytes) {
                            // Only the newest lookup counts: with 4 and 5 under way the answer of
                            // 4 is dropped, whichever comes first.
                            if (generation != m_lookupGeneration)
                                return;
                            m_freeBytes = bytes;
                            refreshDrive();
                        });
}

void BackupScreenView::refreshDrive()
{
    if (!m_driveBox)
        return;
    const auto& destination = m_monitor.destination();
    m_driveBox->setUrl(destination ? std::optional<QString>(destination->path) : std::nullopt);
    // Without a lookup key there is no connected drive, so no size is passed on.
    m_driveBox->setDetail(BackupScreenText::driveDetail(destination, m_monitor.connection(),
                                                        m_lookupKey ? m_freeBytes : std::nullopt));
    // The label exists only in the waiting phase. Changing its text in place leaves the spinner
    // beside it running.
    if (auto* waiting = findChild<QLabel*>(QStringLiteral("waitingText")))
        waiting->setText(BackupScreenText::waitingText(destination, m_monitor.connection()));
}

// True as soon as one plan skipped files, even if others copied all of theirs: with two plans, one
// of them with 3 skipped files, it is true. Without plans it is false.
bool BackupScreenView::matchedOnly() const
{
    const QList<CardImportPlan>& plans = m_session->plans();
    return std::any_of(plans.cbegin(), plans.cend(), [](const CardImportPlan& p) { return !p.skipped.isEmpty(); });
}

// A window resized or moved refits the sheet over it.
bool BackupScreenView::eventFilter(QObject* watched, QEvent* event)
{
    // Only looks on: the event is passed to the base class either way, so the window still handles
    // its own resize or move.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && parentWidget()
        && watched == parentWidget()->window() && isVisible())
        fitHeight();
    return QDialog::eventFilter(watched, event);
}

void BackupScreenView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Fitted again now that the sheet counts as visible, which is when fitHeight() also sets the
    // position.
    fitHeight();
    // Opened at its top: the title and the projects first.
    m_scroll->verticalScrollBar()->setValue(0);
    if (m_begun)
        return;
    // Set before begin(), so that a further show event, even one set off by begin() itself, cannot
    // start the session a second time.
    m_begun = true;
    m_session->begin();
}

void BackupScreenView::closeScreen()
{
    if (m_closing)
        return;
    // Set before the callback, which may lead back here; the callback and done() therefore run
    // once only.
    m_closing = true;
    if (m_onClose)
        m_onClose();
    done(QDialog::Accepted);
}

// Leaves the sheet in the phases before any copying. In the others it does nothing: a running
// backup is ended by Stop Backup, and the last pages are left by their own button through
// closeScreen().
void BackupScreenView::cancelPressed()
{
    const Phase phase = m_session->phase();
    if (phase != Phase::waitingForDrive && phase != Phase::preparing && phase != Phase::confirming)
        return;
    // Before the copy, leaving abandons the run: a first backup would otherwise start copying
    // by itself once planning ends, with no screen left to follow or stop it.
    m_session->cancel();
    // Looked at only after cancel(), whose signals may already have led to the screen being
    // closed; it is then not closed twice.
    if (m_closing)
        return;
    m_closing = true;
    if (m_onClose)
        m_onClose();
    done(QDialog::Rejected);
}

void BackupScreenView::continuePressed()
{
    // The phase may have moved on since the button was made, and run() belongs to the confirming
    // phase alone.
    if (m_session->phase() != Phase::confirming)
        return;
    m_session->run();
}

void BackupScreenView::stopPressed()
{
    if (m_session->phase() != Phase::running)
        return;
    // Only raises the flag. The sheet stays open and changes when the session reports its next
    // phase.
    m_session->cancelFlag()->cancel();
}

// Qt brings Escape and the window's close button here. Since cancelPressed() turns them away once
// copying has begun, neither can close the sheet over a running backup.
void BackupScreenView::reject() { cancelPressed(); }

void BackupScreenView::openLog()
{
    const auto& url = m_session->logFileURL();
    if (!url)
        return;
    // The path is captured as a copy, because the session may hold another one by the time the
    // answer comes.
    m_env.openFile(*url, this, [this, path = *url](bool opened) {
        if (!opened)
            Alert::showLogNotOpened(path, this);
    });
}

void BackupScreenView::setShowLog(bool show)
{
    // Kept even without a result panel: makeResultPanel() reads it when it builds the next one.
    m_showLog = show;
    if (!m_resultPanel)
        return;
    if (auto* disclosure = m_resultPanel->findChild<QToolButton*>(QStringLiteral("showLog"))) {
        // This is also called from outside the button. Without the blocker setChecked() would emit
        // toggled() and call this method again from within itself.
        const QSignalBlocker blocker(disclosure);
        disclosure->setChecked(show);
        disclosure->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
    }
    if (auto* box = m_resultPanel->findChild<QWidget*>(QStringLiteral("logBox")))
        box->setVisible(show);
    // Opening or closing the log changes the height of the page.
    fitHeight();
}

// ---- for tests -------------------------------------------------------------------------------

BackupScreenView::Panel BackupScreenView::panel() const
{
    switch (m_session->phase()) {
    case Phase::waitingForDrive: return Panel::waiting;
    case Phase::confirming: return Panel::notice;
    case Phase::succeeded: return Panel::success;
    // Preparing, running and finished all show the progress panel, the last with the results below
    // it.
    default: return Panel::progress;
    }
}

QStringList BackupScreenView::footerButtonTexts() const
{
    QStringList out;
    if (!m_phaseArea)
        return out;
    // The bar's content is checked by name because the success page puts its own buttons there.
    // The result is empty on that page.
    if (auto* footer = m_barContent && m_barContent->objectName() == QLatin1String("footer") ? m_barContent.data() : nullptr)
        for (auto* button : footer->findChildren<FilterToggleButton*>(QString(), Qt::FindDirectChildrenOnly))
            out << button->options().valueText.value_or(QString());
    return out;
}

FilterToggleButton* BackupScreenView::button(const QString& label) const
{
    // Looks in the page shown first and then in the bar, so a button in the log box is found too,
    // under its own name. The result is null when neither has it.
    for (QWidget* root : { m_successScreen ? m_successScreen.data() : m_phaseArea.data(), m_barContent.data() })
        if (auto* found = root ? root->findChild<FilterToggleButton*>(label) : nullptr)
            return found;
    return nullptr;
}

bool BackupScreenView::projectsScroll() const { return m_projectsScroll != nullptr; }

// Also false when there is no list of rows, such as while preparing or waiting for the drive.
bool BackupScreenView::progressScrolls() const { return m_progressScroll != nullptr; }

bool BackupScreenView::showsResultPanel() const { return m_resultPanel != nullptr; }

QString BackupScreenView::logText() const
{
    if (!m_resultPanel)
        return {};
    // Reads the log view even while the log box is closed, since closing only hides it.
    auto* view = m_resultPanel->findChild<QPlainTextEdit*>(QStringLiteral("logView"));
    return view ? view->toPlainText() : QString();
}

std::optional<QString> BackupScreenView::errorText() const
{
    // The success page has no phase area, so it has no error text either.
    if (!m_phaseArea)
        return std::nullopt;
    auto* label = m_phaseArea->findChild<QLabel*>(QStringLiteral("errorMessage"));
    return label ? std::optional<QString>(label->text()) : std::nullopt;
}

QStringList BackupScreenView::texts() const
{
    QStringList out;
    // Covers the page below the top part and the bar, not the title, the project list or the drive
    // box.
    for (QWidget* root : { m_successScreen ? m_successScreen.data() : m_phaseArea.data(), m_barContent.data() }) {
        if (!root)
            continue;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            // Hidden labels are included. Paths in a MiddleElidedLabel are not, as that class is a
            // plain widget and no QLabel.
            if (auto* label = qobject_cast<QLabel*>(w))
                out << label->text();
        }
    }
    return out;
}
