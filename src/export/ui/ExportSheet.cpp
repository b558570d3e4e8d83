/*
 * Turns button presses into an ExportFilter and shows at once what it would export. Each toggle
 * changes m_filter and calls refresh(), which sets the buttons, the summary and the Export title
 * from it, so the filter is the one source of what is on. "Selected images" and the criteria shut
 * each other out. The mode takes another path: a click on a row writes the setting, and the
 * setting's change signal brings refreshModes(). Export and cancel only run the callbacks, which
 * have to close the sheet.
 */
#include "export/ui/ExportSheet.h"

#include "settings/AppSettings.h"
#include "settings/SettingsEnums.h"
#include "ui/kit/Divider.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Icons.h"
#include "ui/kit/SectionLabel.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

constexpr int sheetWidth = 720;
constexpr int padding = 24;
constexpr int buttonSpacing = 16;
constexpr QChar blackStar(0x2605);

// A column's rule: one pixel of the secondary colour at 0.2.
class ColumnRule : public QWidget {
public:
    explicit ColumnRule(QWidget* parent)
        : QWidget(parent)
    {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QColor colour = Theme::Colors::secondaryText();
        // Scales the theme colour's own alpha instead of replacing it: an alpha of 0.5 would
        // become 0.1.
        colour.setAlphaF(colour.alphaF() * 0.2f);
        QPainter(this).fillRect(rect(), colour);
    }
};

// The radio mark of a mode row: filled in the accent colour when chosen, a ring otherwise.
class RadioMark : public QWidget {
public:
    explicit RadioMark(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(16, 18);
    }
    void setChosen(bool chosen)
    {
        m_chosen = chosen;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Icons::paint(&p, m_chosen ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                     QPointF(8, 9), 15, m_chosen ? Theme::Colors::accent() : Theme::Colors::secondaryText());
    }

private:
    bool m_chosen = false;
};

// The row has no parent yet; the caller must add it to a layout, which then takes ownership.
QHBoxLayout* buttonRow()
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(buttonSpacing);
    return row;
}

} // namespace

// ---------------------------------------------------------------------------------------------

ExportFilterButton::ExportFilterButton(Options options, QWidget* parent)
    : QAbstractButton(parent)
    , m_options(std::move(options))
{
    setFixedSize(side, side);
    // Clicks and Tab leave the keyboard focus where it is.
    setFocusPolicy(Qt::NoFocus);
    // A click does not flip the tile by itself. It emits clicked(), the sheet changes its filter,
    // and setActive() brings the result back, so a press the sheet ignores leaves the tile as it
    // was.
    setCheckable(false);
    setToolTip(m_options.help);
    setAccessibleName(m_options.help);
}

// refresh() calls this on every tile after each change, so an unchanged state returns early and
// costs no repaint.
void ExportFilterButton::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
}

// The first match wins, so the order decides when several options are set. A tile with none of
// them set is drawn empty.
ExportFilterButton::Content ExportFilterButton::content() const
{
    if (m_options.swatchColor)
        return Content::none;
    if (m_options.useRejectedGlyph)
        return Content::rejectedGlyph;
    if (m_options.valueText)
        return Content::valueText;
    if (m_options.systemImage)
        return Content::systemImage;
    return Content::none;
}

// The tile is painted by hand from the enabled state and the theme colours, so a change of either
// asks for a repaint.
void ExportFilterButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::ApplicationPaletteChange)
        update();
    QAbstractButton::changeEvent(event);
}

void ExportFilterButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (isEnabled())
        paintTile(&p);
    else // dimmed as a whole, like the kit's tiles
        FilterToggleButton::paintDimmed(p, *this, disabledOpacity, [this](QPainter* layer) { paintTile(layer); });
}

// Draws the whole tile at full strength; paintEvent() calls it directly or through the dimming
// layer, so both looks share this code.
void ExportFilterButton::paintTile(QPainter* painter)
{
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::Colors::accent();

    const qreal line = m_active ? 2.0 : 1.0;
    // The outline is centred on its path, so the tile is inset by half the line to keep the stroke
    // inside the widget. While on, the line is 2 and the 45-px tile becomes 43 px at offset 1;
    // while off, it is 44 px at offset 0.5.
    const QRectF tile = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QPainterPath shape;
    shape.addRoundedRect(tile, 10, 10);
    // A swatch keeps its colour whether on or off, so its state shows in the outline alone; other
    // tiles also get a light accent fill while on.
    if (m_options.swatchColor) {
        p.fillPath(shape, *m_options.swatchColor);
    } else if (m_active) {
        QColor fill = accent;
        fill.setAlphaF(0.12f);
        p.fillPath(shape, fill);
    }
    QColor outline = m_active ? accent : Theme::Colors::secondaryText();
    if (!m_active)
        outline.setAlphaF(outline.alphaF() * 0.35f);
    p.strokePath(shape, QPen(outline, line));

    // Despite the option's name, iconColor also colours the text and the rejected glyph.
    const QColor ink = m_options.iconColor.value_or(Theme::Colors::primaryText());
    const QPointF centre = QRectF(rect()).center();
    switch (content()) {
    case Content::none:
        break;
    case Content::rejectedGlyph:
        RejectedFlagIcon::paint(&p, centre, 20, ink);
        break;
    case Content::valueText:
        p.setFont(Theme::Typography::system(15));
        p.setPen(ink);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, *m_options.valueText);
        break;
    case Content::systemImage:
        Icons::paint(&p, *m_options.systemImage, centre, 20, ink);
        break;
    }
}

// ---------------------------------------------------------------------------------------------

// One destination choice: the radio mark and the text; a click on either picks the mode.
struct ExportSheet::ModeRow : public QWidget {
    ModeRow(ExportMode m, std::function<void(ExportMode)> pick, QWidget* parent)
        : QWidget(parent)
        , mode(m)
        , onPick(std::move(pick))
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        mark = new RadioMark(this);
        row->addWidget(mark, 0, Qt::AlignTop);
        // The text stays empty until refreshModes() fills it, as it depends on the editor's name.
        label = new ThemedLabel(QString(), Theme::Typography::system(13), ThemedLabel::Ink::primary, this);
        label->setWordWrap(true);
        row->addWidget(label, 1, Qt::AlignTop);
        setCursor(Qt::PointingHandCursor);
    }

    // Picks on the press, not on the release. The mark does not handle presses, so one on it comes
    // up to the row.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && onPick)
            onPick(mode);
    }

    const ExportMode mode;
    std::function<void(ExportMode)> onPick;
    RadioMark* mark = nullptr;
    ThemedLabel* label = nullptr;
};

// The items and the selection size are taken once, when the sheet is made; afterwards only the
// marks on those items are followed. Without a modifier query it uses the one that asks the system
// for the keys held at the moment of the call. The widgets must all be built before the two
// refresh calls at the end, which use them without null checks.
ExportSheet::ExportSheet(AppSettings& settings, ImageItemList items, int selectedCount, ExportCallback onExport,
                         std::function<void()> onCancel, QWidget* parent, ModifierQuery modifiers)
    : QDialog(parent)
    , m_settings(settings)
    , m_items(std::move(items))
    , m_selectedCount(selectedCount)
    , m_onExport(std::move(onExport))
    , m_onCancel(std::move(onCancel))
    , m_modifiers(modifiers ? std::move(modifiers) : ModifierQuery(&QGuiApplication::queryKeyboardModifiers))
{
    setObjectName(QStringLiteral("exportSheet"));
    setWindowTitle(QStringLiteral("Export Images"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(0);
    // Holds the dialog at the layout's size hint, so the height follows the content, for instance
    // when the move hint is hidden or a label wraps onto another line.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(new ThemedLabel(QStringLiteral("Export Images"), Theme::Typography::dialogTitle(),
                                      ThemedLabel::Ink::primary, this));
    column->addSpacing(16);

    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(32);
    columns->addWidget(buildFilterColumn(), 0, Qt::AlignTop);
    columns->addWidget(new ColumnRule(this));
    QWidget* destination = buildDestinationColumn();
    // What is left beside the filter column, whose widest row is the six stars: 6 * 45 + 5 * 16 =
    // 350. So 720 - 48 for the padding - 64 for the two gaps - 1 for the rule - 350 = 257. Change
    // the sheet's width, the column spacing or the number of stars and this must follow; the 32
    // repeats the spacing set above.
    destination->setFixedWidth(sheetWidth - 2 * padding - 2 * 32 - 1 - (6 * ExportFilterButton::side + 5 * buttonSpacing));
    columns->addWidget(destination, 1, Qt::AlignTop);
    column->addLayout(columns);
    column->addSpacing(20);
    column->addWidget(new Divider(Qt::Horizontal, this));
    column->addSpacing(14);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    FilterToggleButton::Options cancel;
    cancel.valueText = QStringLiteral("Cancel");
    cancel.width = 90;
    cancel.valueTextWeight = QFont::Bold;
    cancel.activeColor = Theme::Colors::accent();
    cancel.keyboardShortcut = QKeySequence(Qt::Key_Escape);
    // Goes through reject(), so the button, Escape and closing the window share one way out.
    cancel.action = [this] { reject(); };
    m_cancel = new FilterToggleButton(cancel, this);
    m_cancel->setObjectName(QStringLiteral("exportCancelButton"));
    buttons->addWidget(m_cancel);
    FilterToggleButton::Options exportOptions;
    exportOptions.valueText = QStringLiteral("Export");
    exportOptions.width = 180;
    exportOptions.valueTextWeight = QFont::Bold;
    exportOptions.activeColor = Theme::Colors::accent();
    exportOptions.isActive = true;
    exportOptions.action = [this] { pressExport(); };
    exportOptions.disabledOpacity = 0.5;
    m_export = new FilterToggleButton(exportOptions, this);
    m_export->setObjectName(QStringLiteral("exportButton"));
    buttons->addWidget(m_export);
    column->addLayout(buttons);

    // Return (with Ctrl held too, for a move) presses Export.
    for (const QKeySequence& key : { QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter),
                                     QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter) }) {
        // A shortcut matches its modifiers exactly, so plain Return would not fire with Ctrl held;
        // hence the Ctrl pairs. Enter is the keypad's key. All four call the same method, which
        // reads Ctrl for itself.
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &ExportSheet::pressExport);
    }

    // Marks changed elsewhere while the sheet is up (a remote device) change the counts.
    for (const ImageItemPtr& item : m_items) {
        // The items can outlive the sheet; with the sheet as receiver, Qt drops these connections
        // when it is destroyed.
        connect(item.get(), &ImageItem::isTaggedChanged, this, &ExportSheet::scheduleRecount);
        connect(item.get(), &ImageItem::isRejectedChanged, this, &ExportSheet::scheduleRecount);
        connect(item.get(), &ImageItem::starRatingChanged, this, &ExportSheet::scheduleRecount);
        connect(item.get(), &ImageItem::colourLabelChanged, this, &ExportSheet::scheduleRecount);
    }
    // Also covers a mode changed somewhere other than in this sheet.
    connect(&m_settings, &AppSettings::exportModeChanged, this, &ExportSheet::refreshModes);
    refreshModes();
    refresh();
}

ExportSheet::~ExportSheet() = default;

// Builds the three rows of toggles. The stars and colours are appended in the order of their
// rating and of allColours(), and refresh(), starButton() and colourButton() find them by that
// index.
QWidget* ExportSheet::buildFilterColumn()
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto addSection = [&](const QString& title, QHBoxLayout* row, bool last) {
        column->addWidget(new SectionLabel(title, box));
        column->addSpacing(8);
        // The stretch takes up the spare width, so a row of four or five buttons stays at the left
        // under the same edge as the six stars.
        row->addStretch(1);
        column->addLayout(row);
        if (!last)
            column->addSpacing(20);
    };

    auto* filterRow = buttonRow();
    // Adds to filterRow only, so it serves just the first section; the stars and colours need a
    // value with each press and connect their own lambdas.
    auto make = [&](ExportFilterButton::Options options, const char* name, void (ExportSheet::*press)()) {
        auto* button = new ExportFilterButton(std::move(options), box);
        button->setObjectName(QLatin1String(name));
        connect(button, &QAbstractButton::clicked, this, press);
        filterRow->addWidget(button);
        return button;
    };
    m_selected = make({ .systemImage = QStringLiteral("checkmark.circle.fill"), .help = QStringLiteral("Selected images") },
                      "exportSelected", &ExportSheet::toggleSelected);
    m_tagged = make({ .systemImage = QStringLiteral("flag.fill"), .iconColor = Theme::Colors::systemOrange(),
                      .help = QStringLiteral("Tagged") },
                    "exportTagged", &ExportSheet::toggleTagged);
    m_untagged = make({ .systemImage = QStringLiteral("flag"), .help = QStringLiteral("Untagged") }, "exportUntagged",
                      &ExportSheet::toggleUntagged);
    m_rejected = make({ .useRejectedGlyph = true, .help = QStringLiteral("Rejected") }, "exportRejected",
                      &ExportSheet::toggleRejected);
    addSection(QStringLiteral("Filter"), filterRow, false);

    auto* starRow = buttonRow();
    for (int rating = 0; rating <= 5; ++rating) {
        ExportFilterButton::Options options;
        // Rating 3 shows "3★" with the help "3 star"; rating 0 shows "0★" with the help "Unrated".
        options.valueText = QString::number(rating) + blackStar;
        options.help = rating == 0 ? QStringLiteral("Unrated") : QStringLiteral("%1 star").arg(rating);
        auto* button = new ExportFilterButton(options, box);
        button->setObjectName(QStringLiteral("exportStar%1").arg(rating));
        connect(button, &QAbstractButton::clicked, this, [this, rating] { toggleStar(rating); });
        starRow->addWidget(button);
        m_stars.append(button);
    }
    addSection(QStringLiteral("Stars"), starRow, false);

    auto* colourRow = buttonRow();
    // The name serves as the key of the theme's colour, the tooltip, the end of the object name
    // and the value put into the filter, so changing one changes all four.
    for (const QString& name : allColours()) {
        ExportFilterButton::Options options;
        options.swatchColor = Theme::Colors::label(name);
        options.help = name;
        auto* button = new ExportFilterButton(options, box);
        button->setObjectName(QStringLiteral("exportColour") + name);
        connect(button, &QAbstractButton::clicked, this, [this, name] { toggleColour(name); });
        colourRow->addWidget(button);
        m_colours.append(button);
    }
    addSection(QStringLiteral("Colours"), colourRow, true);
    return box;
}

QWidget* ExportSheet::buildDestinationColumn()
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SectionLabel(QStringLiteral("Destination"), box));
    column->addSpacing(8);
    bool first = true;
    // This order is the order on screen. A mode missing from the list gets no row, and modeLabel()
    // returns null for it.
    for (const ExportMode mode : { ExportMode::copyThenLightroom, ExportMode::lightroomOnly, ExportMode::copyOnly }) {
        if (!first)
            column->addSpacing(10);
        first = false;
        ModeRow* row = buildModeRow(mode, box);
        column->addWidget(row);
        m_modeRows.append(row);
    }
    m_hint = new ThemedLabel(moveHint(), Theme::Typography::system(11), ThemedLabel::Ink::secondary, box);
    m_hint->setObjectName(QStringLiteral("exportMoveHint"));
    m_hint->setWordWrap(true);
    column->addSpacing(10);
    column->addWidget(m_hint);
    // Empty until refresh() writes the count.
    m_summary = new ThemedLabel(QString(), Theme::Typography::system(12), ThemedLabel::Ink::secondary, box);
    m_summary->setObjectName(QStringLiteral("exportSummary"));
    m_summary->setWordWrap(true);
    column->addSpacing(10);
    column->addWidget(m_summary);
    column->addStretch(1);
    return box;
}

ExportSheet::ModeRow* ExportSheet::buildModeRow(ExportMode mode, QWidget* parent)
{
    // Only writes the setting. The radio marks move when exportModeChanged reaches refreshModes(),
    // so they show what the settings hold rather than what was clicked.
    return new ModeRow(mode, [this](ExportMode picked) { m_settings.setExportMode(picked); }, parent);
}

const QStringList& ExportSheet::allColours()
{
    static const QStringList colours { QStringLiteral("Red"), QStringLiteral("Yellow"), QStringLiteral("Green"),
                                       QStringLiteral("Blue"), QStringLiteral("Purple") };
    return colours;
}

ExportFilterButton* ExportSheet::colourButton(const QString& name) const
{
    const qsizetype at = allColours().indexOf(name);
    // An unknown name gives null, so the caller must check.
    return at < 0 ? nullptr : m_colours.value(at);
}

QLabel* ExportSheet::modeLabel(ExportMode mode) const
{
    for (ModeRow* row : m_modeRows)
        if (row->mode == mode)
            return row->label;
    return nullptr;
}

// The guard is repeated here, although the button is disabled too, because the toggles are public
// and can be called without the button. Together with the guards in the criteria toggles it keeps
// "Selected images" and the criteria from being on at the same time.
void ExportSheet::toggleSelected()
{
    if (selectedDisabled())
        return;
    m_filter.useSelected = !m_filter.useSelected;
    refresh();
}

void ExportSheet::toggleTagged()
{
    if (m_filter.useSelected)
        return;
    m_filter.includeTags = !m_filter.includeTags;
    // Tagged and Untagged exclude each other: switching one on switches the other off. Switching
    // it off again leaves both off, so tags no longer count as a criterion.
    if (m_filter.includeTags)
        m_filter.includeUntagged = false;
    refresh();
}

void ExportSheet::toggleUntagged()
{
    if (m_filter.useSelected)
        return;
    m_filter.includeUntagged = !m_filter.includeUntagged;
    if (m_filter.includeUntagged)
        m_filter.includeTags = false;
    refresh();
}

void ExportSheet::toggleRejected()
{
    if (m_filter.useSelected)
        return;
    m_filter.includeRejected = !m_filter.includeRejected;
    refresh();
}

void ExportSheet::toggleStar(int rating)
{
    if (m_filter.useSelected)
        return;
    // remove() tells whether the rating was there, so one call both tests and clears it. With 3
    // and 4 set, pressing 3 leaves 4; pressing 3 again brings back both.
    if (!m_filter.stars.remove(rating))
        m_filter.stars.insert(rating);
    refresh();
}

void ExportSheet::toggleColour(const QString& name)
{
    if (m_filter.useSelected)
        return;
    if (!m_filter.colours.remove(name))
        m_filter.colours.insert(name);
    refresh();
}

// Counts afresh over all items at each call, so it picks up marks changed since the last one.
// Nothing is cached that could go stale.
int ExportSheet::matchCount() const
{
    int count = 0;
    for (const ImageItemPtr& item : m_items)
        if (m_filter.matches(*item))
            ++count;
    return count;
}

// With "Selected images" on, the count is the size given at construction, so a selection changed
// later does not show here.
int ExportSheet::exportCount() const { return m_filter.useSelected ? m_selectedCount : matchCount(); }

// For the criteria it is enough that one is set; the number of matches is not asked. "Selected
// images" does need at least one image.
bool ExportSheet::canExport() const { return m_filter.useSelected ? m_selectedCount > 0 : m_filter.hasCriterion(); }

bool ExportSheet::selectedDisabled() const { return m_filter.hasCriterion(); }

void ExportSheet::setEditorName(const std::optional<QString>& name)
{
    // Kept because refreshModes() writes the row texts anew each time, also when only the mode
    // changes.
    m_editorName = name;
    refreshModes();
}

QString ExportSheet::summaryText(const ExportFilter& filter, int count, bool canExport)
{
    // Only 1 drops the plural: "1 image will be exported", but "0 images" and "2 images".
    if (canExport)
        return QStringLiteral("%1 image%2 will be exported").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
    // Reached when nothing can be exported; the filter tells which of the two reasons applies.
    if (filter.useSelected)
        return QStringLiteral("No images are selected");
    return QStringLiteral("Select at least one filter above");
}

QString ExportSheet::exportButtonTitle(int count, bool canExport)
{
    if (!canExport)
        return QStringLiteral("Export");
    return QStringLiteral("Export %1 Image%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString ExportSheet::modeText(ExportMode mode, const std::optional<QString>& editorName)
{
    switch (mode) {
    case ExportMode::copyThenLightroom:
        return QStringLiteral("Copy to a new folder, then open in %1").arg(editorName.value_or(QStringLiteral("your RAW editor")));
    case ExportMode::lightroomOnly:
        return QStringLiteral("Open in %1 without copying").arg(editorName.value_or(QStringLiteral("your RAW editor")));
    case ExportMode::copyOnly:
        // The fallback leaves out "your" here, as the text would otherwise read "no your RAW
        // editor".
        return QStringLiteral("Copy only, no %1").arg(editorName.value_or(QStringLiteral("RAW editor")));
    }
    // Reached only by a value that is none of the modes above. A mode added to the enum needs its
    // own case, or its row stays blank.
    return {};
}

const QString& ExportSheet::moveHint()
{
    static const QString hint = QStringLiteral(
        "Hold Ctrl while clicking Export to move the originals (delete them after copying) instead of copying.");
    return hint;
}

void ExportSheet::pressExport()
{
    // The check is needed although the button is disabled: the Return shortcuts call this
    // directly.
    if (!canExport() || !m_onExport)
        return;
    const ExportMode mode = m_settings.exportMode();
    // Ctrl is read now, not when the key or button event was made. In the open-only mode nothing
    // is copied, so the keys are not even asked for and isMove stays false.
    const bool isMove = mode != ExportMode::lightroomOnly && m_modifiers().testFlag(Qt::ControlModifier);
    // Kept last, as the callback may finish this dialog.
    m_onExport(m_filter, mode, isMove);
}

// Does not call QDialog::reject(), so the sheet closes only if the callback closes it; with no
// callback it stays open. The callback must use done() and not reject(), which would come straight
// back here.
void ExportSheet::reject()
{
    if (m_onCancel)
        m_onCancel();
}

// Gathers a burst of changes into one recount. If 200 items are tagged in one go, the first signal
// queues the call and the other 199 return at the check, instead of each walking the whole list.
void ExportSheet::scheduleRecount()
{
    if (m_recountPending)
        return;
    m_recountPending = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before refresh(), so a mark changed from then on queues a new recount and is not
        // lost.
        m_recountPending = false;
        refresh();
    }, Qt::QueuedConnection);
}

// Brings every widget that depends on the filter into line with it. Each change to m_filter must
// be followed by this call, or the buttons and the count show the old filter.
void ExportSheet::refresh()
{
    const bool criteriaOff = m_filter.useSelected;
    m_selected->setActive(m_filter.useSelected);
    // The two sides lock each other: a criterion disables "Selected images", and "Selected images"
    // disables all the criteria. The user has to clear one side to reach the other.
    m_selected->setEnabled(!selectedDisabled());
    m_tagged->setActive(m_filter.includeTags);
    m_untagged->setActive(m_filter.includeUntagged);
    m_rejected->setActive(m_filter.includeRejected);
    for (ExportFilterButton* button : { m_tagged, m_untagged, m_rejected })
        button->setEnabled(!criteriaOff);
    for (int rating = 0; rating < m_stars.size(); ++rating) {
        m_stars[rating]->setActive(m_filter.stars.contains(rating));
        m_stars[rating]->setEnabled(!criteriaOff);
    }
    for (int i = 0; i < m_colours.size(); ++i) {
        // Relies on m_colours having the same order as allColours().
        m_colours[i]->setActive(m_filter.colours.contains(allColours()[i]));
        m_colours[i]->setEnabled(!criteriaOff);
    }

    // Worked out once and given to both texts, so the summary and the button agree, and the items
    // are walked only once.
    const bool can = canExport();
    const int count = exportCount();
    m_summary->setText(summaryText(m_filter, count, can));
    m_export->setValueText(exportButtonTitle(count, can));
    m_export->setEnabled(can); // drawn at 0.5 while disabled
}

void ExportSheet::refreshModes()
{
    const ExportMode chosen = m_settings.exportMode();
    for (ModeRow* row : m_modeRows) {
        row->mark->setChosen(row->mode == chosen);
        row->label->setText(modeText(row->mode, m_editorName));
    }
    // The hint speaks of moving, which pressExport() never asks for in the open-only mode. Hiding
    // it also lets the sheet shrink.
    m_hint->setVisible(chosen != ExportMode::lightroomOnly);
}
