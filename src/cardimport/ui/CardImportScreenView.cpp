/*
 * Builds the import screen from the manager's state and sends clicks back to it. Most manager
 * signals queue one rebuild, which replaces the content and the button bar's content as a whole;
 * what must outlast it, such as the blocking reason, the free space and the open log, lives in the
 * view's members. Changes of a name refresh the footer in place. Each build also refills the
 * button map, through which the keyboard handlers and the footer refresh find their buttons. Free
 * space is asked for apart from all this and written straight into the destination box.
 */
#include "cardimport/ui/CardImportScreenView.h"

#include "cardimport/ui/CardImportWidgets.h"
#include "platform/DriveQueue.h"
#include "ui/kit/Divider.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/ProgressSpinner.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/kit/TransferPanel.h"
#include "ui/kit/TransferProgressRow.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace CardImportWidgets;

namespace {

constexpr int kScreenWidth = 920;
constexpr int kPadding = 32;

// The title doubles as the object name, so callers whose titles occur more than once on the
// screen, such as Browse or Cancel, set another name afterwards. Without a valid activeColor the
// accent colour is used.
FilterToggleButton* makeButton(const QString& title, QSizeF size, bool active, std::function<void()> action, QWidget* parent,
                               QColor activeColor = {})
{
    FilterToggleButton::Options options;
    options.valueText = title;
    options.width = size.width();
    options.height = size.height();
    options.valueTextWeight = QFont::Bold;
    options.activeColor = activeColor.isValid() ? activeColor : Theme::Colors::accent();
    options.isActive = active;
    options.action = std::move(action);
    auto* button = new FilterToggleButton(options, parent);
    button->setObjectName(title);
    // A click leaves the keyboard focus where it is, for instance in a subfolder's name field.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QHBoxLayout* row(int spacing)
{
    // The layout has no owner until the caller adds it to another layout. The zero margins keep
    // nested rows flush, since the panels around them bring their own spacing.
    auto* r = new QHBoxLayout;
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(spacing);
    return r;
}

QVBoxLayout* column(int spacing)
{
    auto* c = new QVBoxLayout;
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(spacing);
    return c;
}

ThemedLabel* wrapping(ThemedLabel* label)
{
    // A wrapped label's height depends on its width, which is why neededHeight and buttonBarHeight
    // ask the layouts for a height for a given width.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

CardImportScreenView::CardImportScreenView(CardImportManager& manager, std::function<void()> onClose, Environment environment,
                                           QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_onClose(std::move(onClose))
    , m_env(std::move(environment))
{
    // The manager is held by reference and read at each rebuild, so it must live as long as the
    // view is in use.
    setObjectName(QStringLiteral("cardImportScreen"));
    // Hooks left empty by the caller fall back to the file dialog and to a real query of the
    // drive, so the code below may call both without a check.
    if (!m_env.picker)
        m_env.picker = FolderPicker::fileDialog();
    if (!m_env.freeSpace)
        m_env.freeSpace = [](const QString& path) { return CardImportFileManager::availableBytes(path); };
    setFixedWidth(kScreenWidth);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_column->setSpacing(0);
    // The bar itself lasts as long as the view and only its content is swapped by rebuild. That
    // lets takeButtonBar hand it out once and still have it follow the phase.
    m_buttonBar = new QWidget(this);
    m_buttonBar->setObjectName(QStringLiteral("buttonBar"));
    auto* barColumn = new QVBoxLayout(m_buttonBar);
    barColumn->setContentsMargins(0, 24, 0, 0);
    barColumn->setSpacing(0);
    m_column->addWidget(m_buttonBar);

    CardImportManager* m = &m_manager;
    // These change what is drawn but are not tied to a blocking reason here, so a rebuild is
    // enough. Several of them in one turn still cost one rebuild.
    for (auto signal : { &CardImportManager::phaseChanged, &CardImportManager::preCopyNoticeChanged,
                         &CardImportManager::errorMessageChanged, &CardImportManager::resultsChanged,
                         &CardImportManager::logFileURLChanged, &CardImportManager::infoAChanged, &CardImportManager::infoBChanged,
                         &CardImportManager::detectedCardsChanged, &CardImportManager::strategyNoteChanged,
                         &CardImportManager::countsAChanged, &CardImportManager::countsBChanged,
                         &CardImportManager::waitingAChanged, &CardImportManager::waitingBChanged,
                         &CardImportManager::waitingDestinationChanged, &CardImportManager::waitingPreparationChanged })
        connect(m, signal, this, &CardImportScreenView::scheduleRebuild);
    // These four change both the blocking reason and the panels. setupChanged runs at once and the
    // rebuild later, so the new footer is built with the fresh reason.
    for (auto signal : { &CardImportManager::sourceAChanged, &CardImportManager::sourceBChanged,
                         &CardImportManager::destinationChanged, &CardImportManager::singleFolderChanged }) {
        connect(m, signal, this, &CardImportScreenView::setupChanged);
        connect(m, signal, this, &CardImportScreenView::scheduleRebuild);
    }
    // Typing a name changes the footer only: the field keeps its focus.
    connect(m, &CardImportManager::nameAChanged, this, &CardImportScreenView::setupChanged);
    connect(m, &CardImportManager::nameBChanged, this, &CardImportScreenView::setupChanged);
    connect(m, &CardImportManager::placesResolved, this, &CardImportScreenView::setupChanged);
    // Runs at once, ahead of the queued rebuild, so the old drive's number is gone before the
    // panel for the new destination is built.
    connect(m, &CardImportManager::destinationChanged, this, &CardImportScreenView::askFreeSpace);

    // Must be read before the first rebuild, because footer() takes the reason from m_blocking and
    // not from the manager.
    m_blocking = m_manager.blockingReason();
    rebuild();
}

CardImportScreenView::~CardImportScreenView() = default;

// ---- Rebuilding ------------------------------------------------------------------------------

void CardImportScreenView::scheduleRebuild()
{
    // The flag folds a burst of signals into one rebuild: if phase, counts and note change in the
    // same turn, the first queues it and the other two return here.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // Queued on the view itself, so Qt drops the call if the view is destroyed first. It also lets
    // the code that sent the signal finish before the widgets are replaced.
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

void CardImportScreenView::flush()
{
    // A key press may have flushed already; the queued call then finds the flag down and does
    // nothing.
    if (m_rebuildPending)
        rebuild();
}

void CardImportScreenView::rebuild()
{
    // Cleared first, so that a signal sent while the parts are being built queues another rebuild
    // and is not lost.
    m_rebuildPending = false;
    // The old parts go on a later turn: a button may be inside its own click.
    for (QWidget* old : { m_content.data(), m_barContent.data() }) {
        if (!old)
            continue;
        // deleteLater leaves the widget alive for now, so it is hidden and taken out of its layout
        // at once. Otherwise old and new content would share the space and both would count in the
        // height.
        old->hide();
        if (old->parentWidget() && old->parentWidget()->layout())
            old->parentWidget()->layout()->removeWidget(old);
        old->deleteLater();
    }
    // These point into the parts just given up. They are reset before building because the success
    // screen does not set the footer text, the destination box or the phase panel again, and the
    // code that uses them takes null to mean "not shown".
    m_barContent = nullptr;
    m_buttons.clear();
    m_footerText = nullptr;
    m_destinationBox = nullptr;
    m_phasePanel = nullptr;
    // Both builders also set m_barContent and fill m_buttons on the way, so the bar can be filled
    // only after this call.
    m_content = m_manager.phase() == Phase::succeeded ? successScreen() : importScreen();
    // Index 0 keeps the content above the button bar, which stays in the column unless it has been
    // taken.
    m_column->insertWidget(0, m_content);
    m_content->show();
    if (m_barContent) {
        m_buttonBar->layout()->addWidget(m_barContent);
        m_barContent->show();
    }
    // Sent last, when all new parts are in place, so that a listener measuring the height gets the
    // new one.
    emit contentChanged();
}

void CardImportScreenView::setupChanged()
{
    // The reason is stored as well as shown, because a later rebuild passes the stored one to
    // footerButtons.
    m_blocking = m_manager.blockingReason();
    refreshFooter();
}

void CardImportScreenView::refreshFooter()
{
    // The values fill Setup by position, so their order has to follow the order of its fields.
    const Setup setup { m_manager.phase(),   m_manager.sourceA().has_value(), m_manager.sourceB().has_value(),
                        m_manager.destination().has_value(), m_manager.singleFolder(), m_manager.nameA(),
                        m_manager.nameB(),   m_blocking };
    if (m_footerText)
        m_footerText->setText(footerText(setup));
    // Start Import exists only in the setup phase; in the others button() gives null and the text
    // alone is refreshed. The highlight and tooltip follow the same rule as in footerButtons.
    if (FilterToggleButton* start = button(Button::startImport)) {
        start->setActive(!m_blocking);
        start->setToolTip(m_blocking.value_or(QString()));
    }
}

void CardImportScreenView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Asked again at each showing, since the free space may have changed while the screen was
    // hidden.
    askFreeSpace();
}

void CardImportScreenView::askFreeSpace()
{
    const std::optional<QString> destination = m_manager.destination();
    // Raised even when there is no destination, so an answer still on its way for the old one is
    // discarded. If ask 4 is slow and ask 5 has been made since, the answer to 4 finds the counter
    // at 5 and is dropped, whichever arrives first.
    const quint64 ask = ++m_freeSpaceAsk;
    // Remembers which folder the number belongs to; destinationPanel compares it before showing
    // m_freeBytes.
    m_freeSpaceFor = destination;
    m_freeBytes.reset();
    // The old figure goes at once, so the box shows none until the new answer arrives.
    if (m_destinationBox)
        m_destinationBox->setDetail(std::nullopt);
    if (!destination)
        return;
    // On the destination drive's own lane: a drive that stopped answering holds no shared worker.
    DriveQueue::run(this, *destination, [query = m_env.freeSpace, path = *destination] { return query(path); },
                    [this, ask](std::optional<qint64> bytes) {
                        if (ask != m_freeSpaceAsk)
                            return;
                        // Kept in a member as well as written into the box, because the next
                        // rebuild makes a new box and reads the number from here. An empty answer
                        // leaves the detail blank.
                        m_freeBytes = bytes;
                        if (m_destinationBox)
                            m_destinationBox->setDetail(bytes ? std::optional<QString>(freeSpaceText(*bytes)) : std::nullopt);
                    });
}

void CardImportScreenView::pickFolder(const FolderPicker::Purpose& purpose, std::function<void(const QString&)> chosen)
{
    // Assigned when the picker closes, whatever the phase is by then; nothing once the sheet is gone.
    QPointer<CardImportScreenView> self(this);
    // The purpose carries the dialog's words and chosen does the assigning, so both sources and
    // the destination share this path.
    m_env.picker->pick(this, purpose, [self, chosen = std::move(chosen)](const QString& folder) {
        if (self)
            chosen(folder);
    });
}

// ---- Keys ------------------------------------------------------------------------------------

bool CardImportScreenView::pressDefault()
{
    // A rebuild may still be queued. Doing it now makes the key act on the buttons for the
    // manager's present state and not on those of the phase before.
    flush();
    // At most one of these is on screen: OK after success, Keep Both when names clash, Done after
    // other endings. Start Import, Continue and Overwrite are left out, so with those the key
    // presses nothing and the result is false.
    for (Button b : { Button::ok, Button::keepBoth, Button::done }) {
        if (FilterToggleButton* target = button(b); target && target->isEnabled()) {
            target->click();
            return true;
        }
    }
    return false;
}

bool CardImportScreenView::pressCancel()
{
    // As in pressDefault, the buttons must match the present state before one is chosen.
    flush();
    // Stop Import is not in this list: during a copy the call returns false and the copy goes on.
    // Cancel closes the screen during setup, while cancelNotice gives up the waiting import.
    for (Button b : { Button::cancel, Button::cancelNotice }) {
        if (FilterToggleButton* target = button(b); target && target->isEnabled()) {
            target->click();
            return true;
        }
    }
    return false;
}

// ---- Parts -----------------------------------------------------------------------------------

FilterToggleButton* CardImportScreenView::button(Button b) const { return m_buttons.value(b); }

QWidget* CardImportScreenView::part(const QString& objectName) const
{
    // Searches the content first and then the bar, each with all its descendants, and returns the
    // first match. The widget belongs to the present build, so the pointer should not be kept over
    // a rebuild.
    for (QWidget* shown : { m_content.data(), m_barContent.data() }) {
        if (!shown)
            continue;
        if (shown->objectName() == objectName)
            return shown;
        if (auto* found = shown->findChild<QWidget*>(objectName))
            return found;
    }
    return nullptr;
}

QWidget* CardImportScreenView::takeButtonBar()
{
    // Taking the bar out of the layout does not change its parent, so the caller still has to
    // place it in a widget of its own. Later rebuilds go on filling it through m_buttonBar.
    m_column->removeWidget(m_buttonBar);
    // Outside the view the bar no longer has the screen's margins around it, so it brings its own
    // side and bottom padding.
    m_buttonBar->layout()->setContentsMargins(kPadding, 16, kPadding, kPadding);
    emit contentChanged();
    return m_buttonBar;
}

int CardImportScreenView::buttonBarHeight() const
{
    const QLayout* bar = m_buttonBar->layout();
    // Inside the view the margins lie outside the bar: 920 - 2 * 32 leaves 856. Once taken, the
    // bar spans the full 920 and the padding is part of its own layout, which the total height
    // includes.
    const int w = m_buttonBar->parentWidget() == this ? width() - 2 * kPadding : width();
    return bar->hasHeightForWidth() ? bar->totalHeightForWidth(w) : bar->totalSizeHint().height();
}

QString CardImportScreenView::footerTextShown() const { return m_footerText ? m_footerText->text() : QString(); }

int CardImportScreenView::neededHeight() const
{
    // Wrapped texts make the height depend on the width, so the plain size hint serves only when
    // no part of the layout does so.
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : layout()->totalSizeHint().height();
}

bool CardImportScreenView::showsSuccessScreen() const
{
    // Tells what has been built, not the manager's phase; the two can differ while a rebuild is
    // still queued.
    return m_content && m_content->objectName() == QLatin1String("successScreen");
}

QList<TransferProgressRow*> CardImportScreenView::progressRows() const
{
    // Finds rows at any depth of the content; the list is empty in phases without a progress
    // panel, and its pointers last until the next rebuild.
    return m_content ? m_content->findChildren<TransferProgressRow*>() : QList<TransferProgressRow*> {};
}

QString CardImportScreenView::targetLabel(Slot slot) const
{
    // Fills in the manager's present values and leaves the choice to the static overload.
    return targetLabel(m_manager.singleFolder(), slot == Slot::a ? m_manager.nameA() : m_manager.nameB(), m_manager.destination());
}

// ---- The import screen -----------------------------------------------------------------------

QWidget* CardImportScreenView::importScreen()
{
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("importScreen"));
    auto* stack = new QVBoxLayout(screen);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(24);
    // header() and the other builders return widgets without a parent; adding them to the screen's
    // layout gives them one, and they go with the screen.
    stack->addWidget(header());

    auto* sources = row(20);
    auto* left = column(12);
    left->addWidget(new TransferSectionLabel(QStringLiteral("Sources"), screen));
    left->addWidget(sourcePanel(Slot::a));
    left->addWidget(sourcePanel(Slot::b));
    left->addStretch(1);
    // Sources and destination have the same stretch and so share the width equally, while the
    // arrow between them keeps its own.
    sources->addLayout(left, 1);
    auto* arrow = column(0);
    arrow->addSpacing(70);
    arrow->addWidget(new SymbolView(QStringLiteral("arrow.right"), 18, &Theme::Colors::secondaryText, QSize(20, 20)));
    arrow->addStretch(1);
    sources->addLayout(arrow);
    auto* right = column(12);
    right->addWidget(new TransferSectionLabel(QStringLiteral("Destination"), screen));
    right->addWidget(destinationPanel());
    right->addStretch(1);
    sources->addLayout(right, 1);
    stack->addLayout(sources);

    const auto add = [&](QWidget* panel) {
        stack->addWidget(panel);
        // Each call overwrites the last, so m_phasePanel ends as the lowest panel. A finished
        // import with an error message adds progress, error and summary, and the summary is the
        // one remembered.
        m_phasePanel = panel;
    };
    // The notice takes the place of the progress panel: the preparation has come to a question,
    // and a spinner beside it would suggest that work goes on. In setup without a notice neither
    // is shown.
    if (const auto& notice = m_manager.preCopyNotice())
        add(noticePanel(*notice));
    else if (m_manager.phase() != Phase::setup)
        add(progressPanel());
    // Not tied to a phase, so a message can stand under the setup panels as well as under the
    // progress.
    if (const auto& message = m_manager.errorMessage())
        add(errorLine(*message));
    if (m_manager.phase() == Phase::finished)
        add(summaryPanel());
    // Only stored here; rebuild puts it into the button bar, which may no longer be inside this
    // view.
    m_barContent = footer();
    return screen;
}

QWidget* CardImportScreenView::header()
{
    auto* box = new QWidget;
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    auto* titleRow = row(10);
    titleRow->addWidget(new ThemedLabel(QStringLiteral("Import from card"), Theme::Typography::system(26, QFont::Bold),
                                        ThemedLabel::Ink::primary, box));
    auto* badge = new CapsuleBadge(QStringLiteral("BETA"), box);
    badge->setToolTip(QStringLiteral("Import from Card is a beta feature. Please check your files after importing and report "
                                     "anything unexpected."));
    titleRow->addWidget(badge, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    lines->addLayout(titleRow);
    lines->addWidget(new ThemedLabel(QStringLiteral("Copy files from one or two cards to a destination, then verify."),
                                     Theme::Typography::system(14), ThemedLabel::Ink::secondary, box));
    return box;
}

QWidget* CardImportScreenView::sourcePanel(Slot slot)
{
    const bool isA = slot == Slot::a;
    const std::optional<QString> folder = isA ? m_manager.sourceA() : m_manager.sourceB();
    // Outside setup the panel stays visible, but its buttons and name field are disabled.
    const bool editable = m_manager.phase() == Phase::setup;

    QStringList detailLines;
    if (const auto& info = isA ? m_manager.infoA() : m_manager.infoB())
        detailLines << *info;
    if (const auto note = m_manager.cardNote(folder))
        detailLines << *note;
    // The card's information and its note each get a line of their own; with neither, the box is
    // given no detail at all and not an empty one.
    const std::optional<QString> detail = detailLines.isEmpty() ? std::nullopt : std::optional(detailLines.join(QLatin1Char('\n')));

    // Starts the object names of all parts of this panel, which keeps the two sources apart for
    // part(): "sourceABox", "sourceBBrowse" and so on.
    const QString name = isA ? QStringLiteral("sourceA") : QStringLiteral("sourceB");
    auto* panel = new TransferPanel();
    panel->setObjectName(name + QStringLiteral("Panel"));
    QVBoxLayout* content = panel->contentLayout();
    content->addWidget(new TransferPanelHeader(isA ? QStringLiteral("Source A") : QStringLiteral("Source B"), isA, panel));
    const auto place = isA ? CardImportManager::Place::sourceA : CardImportManager::Place::sourceB;
    const std::optional<QString>& waiting = m_manager.waitingText(place);
    auto* box = waitingBox(folder, detail, place, QStringLiteral("No card selected"), QStringLiteral("sdcard"), panel);
    box->setObjectName(name + QStringLiteral("Box"));
    content->addWidget(box);

    auto* buttons = new QWidget(panel);
    buttons->setObjectName(name + QStringLiteral("Buttons"));
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    // The actions hold a guarded pointer and do nothing once the manager is gone.
    QPointer<CardImportManager> manager(&m_manager);
    // One setter for both buttons: Browse passes a path, Clear passes an empty optional.
    auto assign = [manager, isA](const std::optional<QString>& path) {
        if (!manager)
            return;
        if (isA)
            manager->setSourceA(path);
        else
            manager->setSourceB(path);
    };
    const FolderPicker::Purpose purpose { isA ? QStringLiteral("Choose Source A") : QStringLiteral("Choose Source B"),
                                          isA ? QStringLiteral("Use as Source A") : QStringLiteral("Use as Source B") };
    // The picker's callback holds copies and not the button, so a choice still arrives when a
    // rebuild has replaced this button while the picker was open.
    auto* browse = makeButton(QStringLiteral("Browse\u2026"), { 96, 30 }, false,
                              [this, assign, purpose] { pickFolder(purpose, [assign](const QString& path) { assign(path); }); },
                              buttons);
    browse->setObjectName(name + QStringLiteral("Browse"));
    buttonRow->addWidget(browse);
    // A chosen folder can be cleared and a wait can be cancelled; a place with neither has Browse
    // alone. A folder takes precedence over a wait, as it does in waitingBox.
    if (folder) {
        auto* clear = makeButton(QStringLiteral("Clear"), { 72, 30 }, false, [assign] { assign(std::nullopt); }, buttons);
        clear->setObjectName(name + QStringLiteral("Clear"));
        buttonRow->addWidget(clear);
    } else if (waiting) {
        auto* stop = makeButton(QStringLiteral("Cancel"), { 72, 30 }, false, [manager, place] {
            if (manager)
                manager->stopWaiting(place);
        }, buttons);
        stop->setObjectName(name + QStringLiteral("StopWaiting"));
        buttonRow->addWidget(stop);
    }
    buttonRow->addStretch(1);
    // Disabling the container disables all the buttons in it.
    buttons->setEnabled(editable);
    content->addWidget(buttons);

    // A subfolder name has a meaning only for a chosen source and when each card gets its own
    // folder.
    if (folder && !m_manager.singleFolder()) {
        auto* subfolder = new QWidget(panel);
        subfolder->setObjectName(name + QStringLiteral("Subfolder"));
        auto* subRow = new QHBoxLayout(subfolder);
        subRow->setContentsMargins(0, 0, 0, 0);
        subRow->setSpacing(8);
        subRow->addWidget(new ThemedLabel(QStringLiteral("Subfolder:"), Theme::Typography::system(13),
                                          ThemedLabel::Ink::secondary, subfolder));
        auto* field = new QLineEdit(isA ? m_manager.nameA() : m_manager.nameB(), subfolder);
        field->setObjectName(name + QStringLiteral("Name"));
        field->setMaximumWidth(200);
        field->setEnabled(editable);
        // textEdited is sent for the user's typing and not for text set by code, so filling the
        // field from the manager sends nothing back.
        connect(field, &QLineEdit::textEdited, this, [manager, isA](const QString& text) {
            if (!manager)
                return;
            if (isA)
                manager->setNameA(text);
            else
                manager->setNameB(text);
        });
        subRow->addWidget(field, 1);
        // Only a lone Source A may go without a subfolder name, the case in which footerText
        // speaks of the destination folder itself. With a second source the hint would be wrong.
        if (isA && !m_manager.sourceB()) {
            auto* hint = new ThemedLabel(QStringLiteral("Optional \u2014 leave blank to copy straight into the destination"),
                                         Theme::Typography::system(11), ThemedLabel::Ink::secondary, subfolder);
            hint->setObjectName(QStringLiteral("subfolderHint"));
            hint->setWordWrap(true);
            subRow->addWidget(hint, 1);
        } else {
            subRow->addStretch(1);
        }
        content->addWidget(subfolder);
    }
    return panel;
}

// A place's box: its folder; or, while its remembered folder's drive is waited for, that folder
// (named as it will be once there) in a dashed outline, with the wait as its detail; or else
// the placeholder.
TransferFolderBox* CardImportScreenView::waitingBox(const std::optional<QString>& folder, const std::optional<QString>& detail,
                                                    CardImportManager::Place place, const QString& placeholder,
                                                    const QString& icon, QWidget* parent) const
{
    const std::optional<QString>& waiting = m_manager.waitingText(place);
    const std::optional<QString> remembered = m_manager.waitingFolder(place);
    // A real folder wins even if a wait text is still set; without a wait the box falls back to
    // the placeholder.
    if (folder || !waiting)
        return new TransferFolderBox(folder, detail, placeholder, icon, parent);
    // When no folder is remembered, the wait text also stands in for the placeholder, so the box
    // does not claim that nothing is selected during the wait.
    auto* box = new TransferFolderBox(remembered, waiting, remembered ? placeholder : *waiting, icon, parent);
    box->setPending(true);
    return box;
}

QWidget* CardImportScreenView::destinationPanel()
{
    const bool editable = m_manager.phase() == Phase::setup;
    const std::optional<QString>& destination = m_manager.destination();
    std::optional<QString> detail;
    // The number is shown only if it was asked for this very folder and has been answered;
    // otherwise the detail stays empty and askFreeSpace fills it in later.
    if (destination && m_freeSpaceFor == destination && m_freeBytes)
        detail = freeSpaceText(*m_freeBytes);

    auto* panel = new TransferPanel();
    panel->setObjectName(QStringLiteral("destinationPanel"));
    QVBoxLayout* content = panel->contentLayout();
    content->addWidget(new TransferPanelHeader(QStringLiteral("Destination"), true, panel));
    // Kept in a member so that the answer about free space can be written into the box without a
    // rebuild.
    m_destinationBox = waitingBox(destination, detail, CardImportManager::Place::destination,
                                  QStringLiteral("No destination selected"), QStringLiteral("folder"), panel);
    m_destinationBox->setObjectName(QStringLiteral("destinationBox"));
    content->addWidget(m_destinationBox);

    QPointer<CardImportManager> manager(&m_manager);
    auto* buttons = new QWidget(panel);
    buttons->setObjectName(QStringLiteral("destinationButtons"));
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    // The picker goes through the view, while the inner callback needs just the manager, so it
    // captures the guarded pointer alone.
    auto* browse = makeButton(QStringLiteral("Browse\u2026"), { 96, 30 }, false, [this, manager] {
        pickFolder({ QStringLiteral("Choose Destination"), QStringLiteral("Use as Destination") }, [manager](const QString& path) {
            if (manager)
                manager->setDestination(path);
        });
    }, buttons);
    browse->setObjectName(QStringLiteral("destinationBrowse"));
    buttonRow->addWidget(browse);
    // Offered only while a remembered destination is waited for. There is no Clear button here: a
    // chosen destination is replaced by browsing again.
    if (!destination && m_manager.waitingDestination()) {
        auto* stop = makeButton(QStringLiteral("Cancel"), { 72, 30 }, false, [manager] {
            if (manager)
                manager->stopWaiting(CardImportManager::Place::destination);
        }, buttons);
        stop->setObjectName(QStringLiteral("destinationStopWaiting"));
        buttonRow->addWidget(stop);
    }
    buttonRow->addStretch(1);
    buttons->setEnabled(editable);
    content->addWidget(buttons);
    content->addWidget(new Divider(Qt::Horizontal, panel));
    content->addWidget(new ThemedLabel(QStringLiteral("Copy into"), Theme::Typography::system(13), ThemedLabel::Ink::secondary, panel));

    auto* modes = new QWidget(panel);
    modes->setObjectName(QStringLiteral("modeButtons"));
    auto* modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(8);
    // The highlighted button shows the mode in force. Each button sends a fixed value and does not
    // toggle, so clicking the highlighted one asks for the same mode again; singleFolderChanged
    // then redraws both panels.
    const bool single = m_manager.singleFolder();
    modeRow->addWidget(makeButton(QStringLiteral("One folder"), { 110, 30 }, single, [manager] {
        if (manager)
            manager->setSingleFolder(true);
    }, modes));
    modeRow->addWidget(makeButton(QStringLiteral("Subfolder per card"), { 160, 30 }, !single, [manager] {
        if (manager)
            manager->setSingleFolder(false);
    }, modes));
    modeRow->addStretch(1);
    modes->setEnabled(editable);
    content->addWidget(modes);
    return panel;
}

QWidget* CardImportScreenView::noticePanel(const CardImportPreCopyNotice& notice)
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("noticePanel"));
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new TransferSectionLabel(QStringLiteral("Before copying"), section));
    auto* panel = new TransferPanel();
    QVBoxLayout* content = panel->contentLayout();

    auto* heading = new SymbolTitle(QStringLiteral("info.circle.fill"), noticeHeading(notice), &Theme::Colors::accent, panel);
    heading->setObjectName(QStringLiteral("noticeHeading"));
    content->addWidget(heading);
    auto* lines = column(6);
    for (const CardImportPreCopyNotice::Line& line : notice.lines) {
        auto* lineRow = row(8);
        auto* label = new ThemedLabel(line.label, Theme::Typography::system(13, QFont::DemiBold), ThemedLabel::Ink::primary, panel);
        // The fixed width lines the summaries up in one column, whatever the length of the labels.
        label->setFixedWidth(70);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        lineRow->addWidget(label, 0, Qt::AlignTop);
        lineRow->addWidget(wrapping(new ThemedLabel(line.summary, Theme::Typography::system(13), ThemedLabel::Ink::primary, panel)), 1);
        lines->addLayout(lineRow);
    }
    content->addLayout(lines);
    // The same test chooses the heading, so a heading about files at the destination always comes
    // with this explanation.
    if (anyAtDestination(notice)) {
        auto* present = new ThemedLabel(alreadyPresentText(), Theme::Typography::system(12), ThemedLabel::Ink::secondary, panel);
        present->setObjectName(QStringLiteral("alreadyPresentText"));
        content->addWidget(present);
    }
    // Copies across the two cards are one total, while copies within a card get one line for each
    // entry of identicalWithin.
    if (notice.identicalDuplicates > 0) {
        auto* identical = wrapping(new ThemedLabel(identicalText(notice.identicalDuplicates), Theme::Typography::system(12),
                                                   ThemedLabel::Ink::secondary, panel));
        identical->setObjectName(QStringLiteral("identicalText"));
        content->addWidget(identical);
    }
    for (const CardImportPreCopyNotice::Within& within : notice.identicalWithin) {
        auto* copies = wrapping(new ThemedLabel(identicalWithinText(within.label, within.count), Theme::Typography::system(12),
                                                ThemedLabel::Ink::secondary, panel));
        copies->setObjectName(QStringLiteral("identicalWithinText"));
        content->addWidget(copies);
    }
    // Shared by the three lists below. The text can be selected with the mouse, so that file names
    // can be copied from it.
    auto examples = [panel](const QStringList& list, int count, const QString& remainder) {
        auto* label = new ThemedLabel(exampleLines(list, count, remainder).join(QLatin1Char('\n')), monospaced(12),
                                      ThemedLabel::Ink::secondary, panel);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    // Clashes come first because they are what the Overwrite and Keep Both buttons decide. Each of
    // the three sections appears only with a count above zero and starts with a divider of its
    // own.
    if (notice.clashCount > 0) {
        content->addWidget(new Divider(Qt::Horizontal, panel));
        content->addWidget(new SymbolTitle(QStringLiteral("exclamationmark.triangle.fill"), clashTitle(), &Theme::Colors::systemOrange, panel));
        auto* text = wrapping(new ThemedLabel(clashText(notice.clashCount), Theme::Typography::system(13), ThemedLabel::Ink::primary, panel));
        text->setObjectName(QStringLiteral("clashText"));
        content->addWidget(text);
        auto* list = examples(notice.clashExamples, notice.clashCount, QStringLiteral(" more (all listed in the log)"));
        list->setObjectName(QStringLiteral("clashExamples"));
        content->addWidget(list);
    }
    // No button belongs to these files: they are neither copied nor overwritten, and the user is
    // told to look at them afterwards.
    if (notice.conflictCount > 0) {
        content->addWidget(new Divider(Qt::Horizontal, panel));
        content->addWidget(new SymbolTitle(QStringLiteral("exclamationmark.triangle.fill"), conflictTitle(), &Theme::Colors::systemOrange, panel));
        auto* text = wrapping(new ThemedLabel(conflictText(notice.conflictCount), Theme::Typography::system(13), ThemedLabel::Ink::primary, panel));
        text->setObjectName(QStringLiteral("conflictText"));
        content->addWidget(text);
        auto* list = examples(notice.conflictExamples, notice.conflictCount, QStringLiteral(" more"));
        list->setObjectName(QStringLiteral("conflictExamples"));
        content->addWidget(list);
    }
    // Names that cannot be imported are listed last; they do not change which buttons are offered.
    if (notice.unsupportedCount > 0) {
        content->addWidget(new Divider(Qt::Horizontal, panel));
        content->addWidget(new SymbolTitle(QStringLiteral("exclamationmark.triangle.fill"), unsupportedTitle(),
                                           &Theme::Colors::systemOrange, panel));
        auto* text = wrapping(new ThemedLabel(unsupportedText(notice.unsupportedCount), Theme::Typography::system(13),
                                              ThemedLabel::Ink::primary, panel));
        text->setObjectName(QStringLiteral("unsupportedText"));
        content->addWidget(text);
        auto* list = examples(notice.unsupportedExamples, notice.unsupportedCount, QStringLiteral(" more (all listed in the log)"));
        list->setObjectName(QStringLiteral("unsupportedExamples"));
        content->addWidget(list);
    }
    stack->addWidget(panel);
    return section;
}

QWidget* CardImportScreenView::progressPanel()
{
    // The section is also the context of the stage connections made below, so they end when a
    // rebuild deletes this panel. Tied to the view instead, they would grow by two with each
    // rebuild.
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("progressPanel"));
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new TransferSectionLabel(QStringLiteral("Progress"), section));
    auto* panel = new TransferPanel();
    QVBoxLayout* content = panel->contentLayout();
    // Before copying there are no rows to show, just a spinner and one line of text. With a notice
    // this panel is not built at all.
    if (m_manager.phase() == Phase::preparing) {
        auto* waiting = row(8);
        auto* spinner = new ProgressSpinner(Theme::Colors::secondaryText(), 16, panel);
        waiting->addWidget(spinner, 0, Qt::AlignVCenter);
        // While the destination's drive is slow to answer, the wait names it.
        auto* text = new ThemedLabel(m_manager.waitingPreparation().value_or(QStringLiteral("Checking sources and destination\u2026")),
                                     Theme::Typography::system(13), ThemedLabel::Ink::secondary, panel);
        text->setObjectName(QStringLiteral("preparingText"));
        waiting->addWidget(text, 0, Qt::AlignVCenter);
        waiting->addStretch(1);
        content->addLayout(waiting);
    } else {
        const QString arrow = QStringLiteral(" \u2192 ");
        // The row is handed the progress object itself. The constructor connects no progress
        // signal to a rebuild, so a stage change in the middle of a copy does not replace the
        // rows.
        content->addWidget(new TransferProgressRow(QStringLiteral("Source A") + arrow + targetLabel(Slot::a), m_manager.countsA(),
                                                   m_manager.progressA(), panel));
        // A second row appears only when Source B is chosen; its label is worked out in the same
        // way, with its own name.
        if (m_manager.sourceB())
            content->addWidget(new TransferProgressRow(QStringLiteral("Source B") + arrow + targetLabel(Slot::b),
                                                       m_manager.countsB(), m_manager.progressB(), panel));
        // A row that fails mid-run grows by its message: the sheet is fitted again.
        for (CardImportProgress* progress : { m_manager.progressA(), m_manager.progressB() })
            connect(progress, &CardImportProgress::stageChanged, section, [this] { emit contentChanged(); }, Qt::QueuedConnection);
        // Left out during the preparation; strategyNoteChanged queues a rebuild, so a note that
        // comes later still appears.
        if (const auto& note = m_manager.strategyNote()) {
            auto* label = wrapping(new ThemedLabel(*note, Theme::Typography::system(11), ThemedLabel::Ink::secondary, panel));
            label->setObjectName(QStringLiteral("strategyNote"));
            content->addWidget(label);
        }
    }
    stack->addWidget(panel);
    return section;
}

QWidget* CardImportScreenView::errorLine(const QString& message)
{
    auto* line = new SymbolTitle(QStringLiteral("exclamationmark.triangle.fill"), message, &Theme::Colors::systemRed, nullptr,
                                 Theme::Typography::system(13));
    line->setObjectName(QStringLiteral("errorLine"));
    return line;
}

QWidget* CardImportScreenView::summaryPanel()
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("summaryPanel"));
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new TransferSectionLabel(QStringLiteral("Result"), section));
    auto* panel = new TransferPanel();
    QVBoxLayout* content = panel->contentLayout();
    // Collected over all results, so the note about nothing being deleted appears once, however
    // many sources failed.
    bool anyFailed = false;
    for (const CardImportPairResult& result : m_manager.results()) {
        anyFailed = anyFailed || !result.passed;
        auto* resultRow = new ResultRow(result.passed ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.octagon.fill"),
                                        18, result.passed ? &Theme::Colors::systemGreen : &Theme::Colors::systemRed,
                                        resultTitle(result), result.summary, panel);
        // Label and outcome together make the name, so a row can be looked up by how it ended: the
        // label followed by " passed" or " failed".
        resultRow->setObjectName(result.label + (result.passed ? QStringLiteral(" passed") : QStringLiteral(" failed")));
        content->addWidget(resultRow);
    }
    if (anyFailed) {
        auto* note = wrapping(new ThemedLabel(nothingDeletedText(), Theme::Typography::system(12), ThemedLabel::Ink::secondary, panel));
        note->setObjectName(QStringLiteral("nothingDeleted"));
        content->addWidget(note);
    }

    auto* disclosure = new QToolButton(panel);
    disclosure->setObjectName(QStringLiteral("showLog"));
    disclosure->setText(QStringLiteral("Show Log"));
    disclosure->setFont(Theme::Typography::system(13, QFont::Medium));
    disclosure->setCheckable(true);
    // The open or closed state lives in the view and survives a rebuild. It is set before the
    // toggled signal is connected, so building the panel does not trigger the handler.
    disclosure->setChecked(m_showLog);
    disclosure->setAutoRaise(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(m_showLog ? Qt::DownArrow : Qt::RightArrow);
    content->addWidget(disclosure);

    auto* logBox = new QWidget(panel);
    logBox->setObjectName(QStringLiteral("logBox"));
    auto* logColumn = new QVBoxLayout(logBox);
    logColumn->setContentsMargins(0, 0, 0, 0);
    logColumn->setSpacing(8);
    auto* log = new QPlainTextEdit(logText(m_manager.results()), logBox);
    log->setObjectName(QStringLiteral("logText"));
    log->setReadOnly(true);
    log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log->setFont(monospaced(11));
    // The log scrolls inside a fixed height, so a long one does not stretch the sheet; with
    // wrapping off, each log line stays on one row and is read by scrolling sideways.
    log->setFixedHeight(160);
    log->setLineWrapMode(QPlainTextEdit::NoWrap);
    logColumn->addWidget(log);
    // Shown only when there is a log file. If its location is set after the import ends,
    // logFileURLChanged rebuilds the panel and the button appears.
    if (m_manager.logFileURL()) {
        QPointer<CardImportManager> manager(&m_manager);
        auto* open = makeButton(QStringLiteral("Open Log File"), { 120, 28 }, false, [manager] {
            if (manager)
                manager->revealLog();
        }, logBox);
        logColumn->addWidget(open, 0, Qt::AlignLeft);
    }
    logBox->setVisible(m_showLog);
    content->addWidget(logBox);
    // Opening the log changes the existing widgets and needs no rebuild, which would lose the
    // scroll position and selection. The height changes all the same, so contentChanged is sent by
    // hand.
    connect(disclosure, &QToolButton::toggled, this, [this, disclosure, logBox](bool on) {
        m_showLog = on;
        disclosure->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        logBox->setVisible(on);
        emit contentChanged();
    });
    stack->addWidget(panel);
    return section;
}

QWidget* CardImportScreenView::footer()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("footer"));
    auto* footerRow = new QHBoxLayout(bar);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->setSpacing(12);
    footerRow->addWidget(new SymbolView(QStringLiteral("info.circle"), 14, &Theme::Colors::secondaryText, QSize(16, 16)), 0,
                         Qt::AlignVCenter);
    // Starts empty; refreshFooter fills it at the end, so the text is worked out in one place.
    m_footerText = wrapping(new ThemedLabel(QString(), Theme::Typography::system(12), ThemedLabel::Ink::secondary, bar));
    m_footerText->setObjectName(QStringLiteral("footerText"));
    footerRow->addWidget(m_footerText, 1);
    footerRow->addSpacing(16);

    QPointer<CardImportManager> manager(&m_manager);
    // Turns a button's kind into its action. Cancel and Done just call the close handler, if there
    // is one, and leave the manager as it is; the others act through the guarded pointer.
    auto act = [this, manager](Button b) -> std::function<void()> {
        switch (b) {
        case Button::cancel:
        case Button::done:
            return [this] {
                if (m_onClose)
                    m_onClose();
            };
        case Button::startImport: return [manager] { if (manager) manager->start(); };
        case Button::cancelNotice: return [manager] { if (manager) manager->abandonAfterNotice(); };
        case Button::overwrite:
            return [manager] { if (manager) manager->continueAfterNotice(CardImportFileManager::ClashResolution::overwrite); };
        // Continue is offered only without clashes, so the resolution it passes has no clash to
        // settle; keepBoth is the one that replaces nothing.
        case Button::keepBoth:
        case Button::continueImport:
            return [manager] { if (manager) manager->continueAfterNotice(CardImportFileManager::ClashResolution::keepBoth); };
        case Button::stopImport:
            return [manager] {
                if (!manager)
                    return;
                // The phase is read at the click and not when the button is built, because the
                // manager may have gone from preparing to running while the old button is still
                // shown. A preparation is stopped through the manager, a running copy through its
                // cancel flag.
                if (manager->phase() == Phase::preparing)
                    manager->stopPreparing();
                else
                    manager->cancelFlag()->cancel();
            };
        case Button::back: return [manager] { if (manager) manager->backToSetup(); };
        // footerButtons does not return OK, as the success screen makes that button itself; the
        // case gives it the same action here.
        case Button::ok: return [manager] { if (manager) manager->confirmSuccess(); };
        }
        return {};
    };
    // Uses the stored reason, which setupChanged and the constructor have set before any build.
    for (const ButtonSpec& spec : footerButtons(m_manager.phase(), m_manager.preCopyNotice(), m_blocking)) {
        // The cast is needed because braces do not allow an int variable to be narrowed to the
        // floating-point size. A red button differs only in its highlight colour, so it must also
        // be active for the red to show.
        auto* b = makeButton(spec.title, { qreal(spec.width), 33 }, spec.active, act(spec.button), bar,
                             spec.red ? Theme::Colors::systemRed() : QColor());
        b->setEnabled(spec.enabled);
        b->setToolTip(spec.help);
        // Registered by kind, so that the key handlers and refreshFooter can find the button
        // without knowing its title.
        m_buttons.insert(spec.button, b);
        footerRow->addWidget(b, 0, Qt::AlignVCenter);
    }
    // Comes after the label and the buttons exist, since it writes to both and skips what it
    // cannot find.
    refreshFooter();
    return bar;
}

// ---- The success screen ----------------------------------------------------------------------

QWidget* CardImportScreenView::successScreen()
{
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("successScreen"));
    auto* stack = new QVBoxLayout(screen);
    stack->setContentsMargins(0, 24, 0, 24);
    stack->setSpacing(24);

    auto* top = column(12);
    top->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 56, &Theme::Colors::systemGreen, QSize(60, 60)), 0,
                   Qt::AlignHCenter);
    top->addWidget(new ThemedLabel(QStringLiteral("Import complete"), Theme::Typography::system(26, QFont::Bold),
                                   ThemedLabel::Ink::primary, screen),
                   0, Qt::AlignHCenter);
    top->addWidget(new ThemedLabel(QStringLiteral("Every file was copied and verified at the destination."),
                                   Theme::Typography::system(14), ThemedLabel::Ink::secondary, screen),
                   0, Qt::AlignHCenter);
    stack->addLayout(top);

    auto* panel = new TransferPanel();
    // Equal limits fix the width, so the panel stays centred and does not fill the screen.
    panel->setMaximumWidth(560);
    panel->setMinimumWidth(560);
    QVBoxLayout* content = panel->contentLayout();
    // The rows do not look at result.passed: the succeeded phase alone brings up this screen, and
    // each row gets the green mark.
    for (const CardImportPairResult& result : m_manager.results())
        content->addWidget(new ResultRow(QStringLiteral("checkmark"), 14, &Theme::Colors::systemGreen, result.label,
                                         result.summary, panel, QFont::Bold));
    if (const auto& destination = m_manager.destination()) {
        content->addWidget(new Divider(Qt::Horizontal, panel));
        // The full path is shown here, unlike targetLabel, which gives just the last folder.
        auto* pathRow = row(10);
        pathRow->addWidget(new SymbolView(QStringLiteral("folder"), 14, &Theme::Colors::secondaryText, QSize(18, 18)));
        auto* path = new ElidedLabel(*destination, Theme::Typography::system(12), panel);
        path->setObjectName(QStringLiteral("destinationPath"));
        pathRow->addWidget(path, 1);
        content->addLayout(pathRow);
    }
    stack->addWidget(panel, 0, Qt::AlignHCenter);

    // This bar takes the place of footer(), so the success screen has no footer text and
    // footerTextShown returns an empty string.
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("successButtons"));
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    buttons->addStretch(1);
    QPointer<CardImportManager> manager(&m_manager);
    if (m_manager.logFileURL()) {
        buttons->addWidget(makeButton(QStringLiteral("Open Log File"), { 130, 33 }, false, [manager] {
            if (manager)
                manager->revealLog();
        }, bar));
    }
    // Reports to the manager and does not call the close handler itself, unlike Done in the
    // footer.
    auto* ok = makeButton(QStringLiteral("OK"), { 130, 33 }, true, [manager] {
        if (manager)
            manager->confirmSuccess();
    }, bar);
    // Must be in the map, or pressDefault would find no button on this screen.
    m_buttons.insert(Button::ok, ok);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    // Handed over like the footer: rebuild places it in the button bar, wherever that bar is by
    // then.
    m_barContent = bar;
    return screen;
}
