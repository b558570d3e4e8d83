/*
 * Turns button presses into changes of the store's filter fields and paints the buttons from what
 * the store then holds. A press runs a toggle method, the store's change signals lead to
 * scheduleRefresh, and one refresh in a later turn of the event loop sets states, symbols and
 * numbers. Layout is a separate path: a new width, a resize or a show goes through fitArrangement,
 * which calls relayout when the arrangement differs. The bar's widgets are built once in the
 * constructor and then moved between two rows or hidden. Popovers get star and colour groups of
 * their own, listed in m_popoverGroups so that refresh reaches them as well.
 */
#include "ui/bars/FilterCheckboxBar.h"

#include "library/ImageStore.h"
#include "settings/KeyBindings.h"
#include "ui/bars/BarPopover.h"
#include "ui/bars/CameraFilterPopover.h"
#include "ui/bars/FilenameSearchField.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A bar button inside its holder with the number under it.
FilterButtonWithCount* barButton(const QString& help, FilterToggleButton::Options options, QWidget* parent)
{
    // Set here for every button, so an activeColor passed in by a caller is overwritten.
    options.activeColor = Theme::Colors::accent();
    auto* button = new FilterToggleButton(std::move(options));
    button->setToolTip(help);
    button->setObjectName(help);
    auto* holder = new FilterButtonWithCount(button, 0, parent);
    // The help text doubles as the key that holder() searches for, so it must stay unique within
    // the bar, and rewording a help text changes the key.
    holder->setObjectName(help);
    return holder;
}

// The digit followed by U+2605, so 3 gives "3★" and 0 gives "0★".
QString starText(int value) { return QString::number(value) + QChar(0x2605); }
// Tool tip and lookup name of a star button: 0 gives "Unrated", 3 gives "3 star".
QString starHelp(int value) { return value == 0 ? QStringLiteral("Unrated") : QString::number(value) + QStringLiteral(" star"); }

// The layout is installed on the owner, which must not have one yet. relayout() relies on this
// when it casts the layout of m_row1 and m_row2 back to QHBoxLayout.
QHBoxLayout* tightRow(QWidget* owner, int spacing)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace

// The star buttons (Unrated, 1 to 5) or the five colour buttons, 1 apart, with their numbers.
class FilterGroup : public QWidget {
public:
    enum class Kind { stars, colours };

    // The button actions keep a reference to the bar and call its toggle methods, so a group in a
    // popover acts exactly like the one in the bar. The bar must therefore outlive the group's
    // buttons, even where the group's parent is another widget.
    FilterGroup(Kind kind, FilterCheckboxBar& bar, QWidget* parent)
        : QWidget(parent)
        , m_kind(kind)
    {
        auto* row = tightRow(this, 1);
        if (kind == Kind::stars) {
            // Holders are appended in order of value, which makes the index in m_holders the star
            // value itself; refresh() depends on that.
            for (int value = 0; value <= 5; ++value) {
                auto* holder = barButton(starHelp(value),
                                         { .valueText = starText(value), .action = [&bar, value] { bar.toggleStar(value); } }, this);
                m_holders.append(holder);
                row->addWidget(holder, 0, Qt::AlignVCenter);
            }
        } else {
            // Same order as colours(), because refresh() finds the colour of a holder by its
            // index.
            for (const QString& colour : FilterCheckboxBar::colours()) {
                auto* holder = barButton(colour,
                                         { .swatchColor = Theme::Colors::label(colour),
                                           .action = [&bar, colour] { bar.toggleColour(colour); } },
                                         this);
                m_holders.append(holder);
                row->addWidget(holder, 0, Qt::AlignVCenter);
            }
        }
    }

    // Sets the state and number of every button from the store. The caller passes the counts in,
    // so several groups can be painted from a single reading.
    void refresh(const ImageStore& store, const ImageStore::FilterBarCounts& counts)
    {
        for (int i = 0; i < m_holders.size(); ++i) {
            // The cast holds because barButton() puts a FilterToggleButton into every holder it
            // makes.
            auto* button = static_cast<FilterToggleButton*>(m_holders[i]->button());
            if (m_kind == Kind::stars) {
                button->setActive(store.filterStars().contains(i));
                // Index 0 is the unrated button and has its own count; the ratings start at array
                // position 0. Button 3 thus reads counts.stars[2].
                m_holders[i]->setCount(i == 0 ? counts.unrated : counts.stars[size_t(i - 1)]);
            } else {
                const QString& colour = FilterCheckboxBar::colours()[i];
                button->setActive(store.filterColours().contains(colour));
                // A colour without an entry in the counts shows 0.
                m_holders[i]->setCount(counts.colours.value(colour, 0));
            }
        }
    }

    const QList<FilterButtonWithCount*>& holders() const { return m_holders; }

private:
    // Decides whether refresh() reads an index as a star value or as a position in colours().
    Kind m_kind;
    // In value order, see the constructor. The widgets belong to their Qt parent, this group.
    QList<FilterButtonWithCount*> m_holders;
};

// The list is built on the first call and shared from then on. Its order is the order of the
// buttons, and its strings are also the values looked up in the store's colour filter and counts,
// so renaming one changes what is matched and not just the tool tip.
const QStringList& FilterCheckboxBar::colours()
{
    static const QStringList list { QStringLiteral("Red"), QStringLiteral("Yellow"), QStringLiteral("Green"),
                                    QStringLiteral("Blue"), QStringLiteral("Purple") };
    return list;
}

// The steps depend on their order: the groups and buttons must exist before relayout() places them
// and before refresh() writes to them.
FilterCheckboxBar::FilterCheckboxBar(ImageStore& store, KeyBindings& bindings, double layoutWidth,
                                     std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_bindings(bindings)
    , m_scheduler(std::move(scheduler))
    , m_layoutWidth(layoutWidth)
{
    setObjectName(QStringLiteral("filterBar"));
    // The bar fits itself to the width it is given; its current arrangement never holds the
    // window wider (a narrower window re-arranges it).
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    // The left margin of 14 is counted again as "lead" in naturalWidth(); change both together.
    column->setContentsMargins(14, 0, 0, 6);
    column->setSpacing(8);
    m_row1 = new QWidget(this);
    m_row2 = new QWidget(this);
    tightRow(m_row1, groupGap);
    tightRow(m_row2, groupGap);
    column->addWidget(m_row1, 0, Qt::AlignLeft);
    column->addWidget(m_row2, 0, Qt::AlignLeft);

    m_flagGroup = new QWidget(this);
    auto* flags = tightRow(m_flagGroup, 1);
    auto* tagged = barButton(QStringLiteral("Tagged"),
                             { .systemImage = QStringLiteral("flag.fill"), .iconColor = Theme::Colors::systemOrange(),
                               .action = [this] { toggleTagged(); } },
                             m_flagGroup);
    auto* untagged = barButton(QStringLiteral("Untagged"),
                               { .systemImage = QStringLiteral("flag"), .action = [this] { toggleUntagged(); } }, m_flagGroup);
    auto* rejected = barButton(QStringLiteral("Rejected"),
                               { .useRejectedGlyph = true, .action = [this] { toggleRejected(); } }, m_flagGroup);
    // The flags must be the first three in m_holders, in this order, since refresh() addresses
    // them as 0, 1 and 2.
    for (auto* holder : { tagged, untagged, rejected }) {
        flags->addWidget(holder, 0, Qt::AlignVCenter);
        m_holders.append(holder);
    }

    // The inline groups and the collapsed buttons below both exist for the bar's whole life;
    // relayout() shows one of each pair.
    m_starGroup = new FilterGroup(FilterGroup::Kind::stars, *this, this);
    m_colourGroup = new FilterGroup(FilterGroup::Kind::colours, *this, this);
    m_holders.append(m_starGroup->holders());
    m_holders.append(m_colourGroup->holders());

    m_starsCollapsed = barButton(QStringLiteral("Filter by star rating"),
                                 { .systemImage = QStringLiteral("star"), .action = [this] { openStarsPopover(); } }, this);
    m_coloursCollapsed = barButton(QStringLiteral("Filter by colour"),
                                   { .systemImage = QStringLiteral("paintpalette"), .action = [this] { openColoursPopover(); } },
                                   this);
    m_camera = barButton(QStringLiteral("Filter by camera"),
                         { .systemImage = QStringLiteral("camera"), .action = [this] { openCameraPopover(); } }, this);
    m_search = barButton(QStringLiteral("Search filenames"),
                         { .systemImage = QStringLiteral("magnifyingglass"), .action = [this] { openSearchPopover(); } }, this);
    m_jump = barButton(QStringLiteral("Jump to Last Marked"),
                       { .systemImage = QStringLiteral("arrow.uturn.backward.circle"),
                         .action = [this] { m_store.jumpToLastMarked(); } },
                       this);
    for (auto* holder : { m_starsCollapsed, m_coloursCollapsed, m_camera, m_search, m_jump })
        m_holders.append(holder);

    m_countText = new ThemedLabel(QString(), Theme::Typography::system(12, QFont::Medium), ThemedLabel::Ink::secondary, this);
    m_countText->setObjectName(QStringLiteral("filterCountText"));
    m_countText->setContentsMargins(0, 9, 0, 0); // 9.5 above, to the nearest pixel below
    m_countText->setWordWrap(false);

    // The pointers in the braces must share one type, so a signal with different parameters needs
    // a connect of its own.
    for (auto signal : { &ImageStore::filterTaggedChanged, &ImageStore::filterUntaggedChanged,
                         &ImageStore::filterRejectedChanged, &ImageStore::filterStarsChanged,
                         &ImageStore::filterColoursChanged, &ImageStore::filterCamerasChanged,
                         &ImageStore::searchTextChanged, &ImageStore::filterSignalChanged, &ImageStore::itemsChanged,
                         &ImageStore::tagSignalChanged, &ImageStore::marksChanged,
                         &ImageStore::isRemoteCullActiveChanged })
        connect(&m_store, signal, this, &FilterCheckboxBar::scheduleRefresh);
    // The key of the last tagging is part of the jump button's tool tip.
    connect(&m_bindings, &KeyBindings::lastTaggedChanged, this, &FilterCheckboxBar::scheduleRefresh);

    // Assigned directly, not through fitArrangement(), which returns without laying out when the
    // new arrangement equals the present one. The rows would then stay empty if the default
    // arrangement happened to be the right one.
    m_arrangement = FilterBarLayout::arrangement(m_layoutWidth);
    relayout();
    refresh();
}

void FilterCheckboxBar::setLayoutWidth(double width)
{
    m_layoutWidth = width;
    fitArrangement();
}

// The arrangement the layout width asks for, stepped down while its rows do not fit the room
// the bar is given (the buttons are never squeezed into each other).
void FilterCheckboxBar::fitArrangement()
{
    const auto preferred = FilterBarLayout::arrangement(m_layoutWidth);
    // Until the bar is visible its width says little about the room it will get, so the preferred
    // arrangement stands; showEvent() fits again once there is a real width.
    const auto next = width() > 0 && isVisible()
        ? FilterBarLayout::fitting(preferred, [this](const auto& a) { return double(naturalWidth(a)); }, width())
        : preferred;
    // Besides saving work on every pixel of a resize, this ends the circle in which relayout()
    // changes the bar's geometry and the resize that follows comes back here.
    if (next == m_arrangement)
        return;
    m_arrangement = next;
    relayout();
}

// The width an arrangement would need, from size hints instead of present widths, so that a
// candidate can be measured before relayout() installs it.
int FilterCheckboxBar::naturalWidth(const FilterBarLayout::Arrangement& a) const
{
    const auto w = [](const QWidget* widget) { return widget->sizeHint().width(); };
    const int stars = a.starsInline ? w(m_starGroup) : w(m_starsCollapsed);
    const int colours = a.coloursInline ? w(m_colourGroup) : w(m_coloursCollapsed);
    const int tools = w(m_camera) + w(m_search) + w(m_jump) + w(m_countText);
    const int lead = 14;
    const int trail = groupGap; // clear of what follows the bar
    // The wider row decides. The second row holds five widgets and so four gaps; if it is the
    // wider one, it needs its widgets plus 14 + 40 + 10 = 64 pixels.
    if (a.twoRows)
        return lead + std::max(w(m_flagGroup) + groupGap + stars, colours + tools + 4 * groupGap) + trail;
    // Seven widgets in one row have six gaps, so with groupGap at 10 the bar needs 14 + 60 + 10 =
    // 84 pixels beyond the widgets themselves. A widget added to a row needs another gap here.
    return lead + w(m_flagGroup) + stars + colours + tools + 6 * groupGap + trail;
}

void FilterCheckboxBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitArrangement();
}

void FilterCheckboxBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitArrangement();
}

// Empties both rows and fills them again for m_arrangement. It does not check whether anything
// changed; fitArrangement() does that.
void FilterCheckboxBar::relayout()
{
    auto* row1 = static_cast<QHBoxLayout*>(m_row1->layout());
    auto* row2 = static_cast<QHBoxLayout*>(m_row2->layout());
    for (QHBoxLayout* row : { row1, row2 })
        while (QLayoutItem* item = row->takeAt(0))
            delete item;

    // The widget of each pair that is not used has to be hidden explicitly: it stays a child of
    // the bar or of a row and would otherwise be drawn outside the layout.
    m_starGroup->setVisible(m_arrangement.starsInline);
    m_starsCollapsed->setVisible(!m_arrangement.starsInline);
    m_colourGroup->setVisible(m_arrangement.coloursInline);
    m_coloursCollapsed->setVisible(!m_arrangement.coloursInline);

    // The cast gives both branches a common type, as the two widget classes are not related to
    // each other.
    QWidget* stars = m_arrangement.starsInline ? static_cast<QWidget*>(m_starGroup) : m_starsCollapsed;
    QWidget* colours = m_arrangement.coloursInline ? static_cast<QWidget*>(m_colourGroup) : m_coloursCollapsed;
    QHBoxLayout* second = m_arrangement.twoRows ? row2 : row1;
    row1->addWidget(m_flagGroup, 0, Qt::AlignTop);
    row1->addWidget(stars, 0, Qt::AlignTop);
    for (QWidget* w : { colours, static_cast<QWidget*>(m_camera), static_cast<QWidget*>(m_search),
                        static_cast<QWidget*>(m_jump), static_cast<QWidget*>(m_countText) })
        second->addWidget(w, 0, Qt::AlignTop);
    row1->addStretch(1);
    if (m_arrangement.twoRows)
        row2->addStretch(1);
    // A hidden row takes no height and no spacing in the column, so the bar is one row high again.
    m_row2->setVisible(m_arrangement.twoRows);
    // The height differs between one row and two, so the surrounding layout has to ask for the
    // size hint again.
    updateGeometry();
}

// Collects a burst of signals into one refresh. Switching from untagged to tagged, for example,
// changes two store fields but repaints once. The timer is tied to the bar, so nothing runs after
// the bar is destroyed.
void FilterCheckboxBar::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void FilterCheckboxBar::refresh()
{
    // Cleared before the store is read, so a change signalled during the refresh schedules another
    // one and is not lost. A direct call does not cancel a queued one, which then simply repeats
    // the work.
    m_refreshPending = false;
    // Read once, so that the bar and an open popover show the same numbers.
    const ImageStore::FilterBarCounts counts = m_store.filterBarCounts();
    auto set = [](FilterButtonWithCount* holder, bool active, qint64 count) {
        static_cast<FilterToggleButton*>(holder->button())->setActive(active);
        holder->setCount(count);
    };
    set(m_holders[0], m_store.filterTagged(), counts.tagged);
    set(m_holders[1], m_store.filterUntagged(), counts.untagged);
    set(m_holders[2], m_store.filterRejected(), counts.rejected);
    m_starGroup->refresh(m_store, counts);
    m_colourGroup->refresh(m_store, counts);
    // Groups remove themselves from the list when destroyed, see openStarsPopover().
    for (FilterGroup* group : std::as_const(m_popoverGroups))
        if (group)
            group->refresh(m_store, counts);

    // Changes the symbol on a copy of the button's present options, so its action and colours
    // survive, and sets the options only if the name differs.
    auto symbol = [](FilterButtonWithCount* holder, const QString& name, bool active) {
        auto* button = static_cast<FilterToggleButton*>(holder->button());
        if (button->options().systemImage != name) {
            FilterToggleButton::Options options = button->options();
            options.systemImage = name;
            button->setOptions(std::move(options));
        }
        button->setActive(active);
    };
    const bool anyStars = !m_store.filterStars().isEmpty();
    const bool anyColours = !m_store.filterColours().isEmpty();
    const bool anyCameras = !m_store.filterCameras().isEmpty();
    const bool searching = !m_store.searchText().isEmpty();
    symbol(m_starsCollapsed, anyStars ? QStringLiteral("star.fill") : QStringLiteral("star"), anyStars);
    // The number of ratings chosen, not of images: with 4 and 5 stars ticked it is 2. The colour
    // and camera buttons count in the same way.
    m_starsCollapsed->setCount(m_store.filterStars().size());
    symbol(m_coloursCollapsed, anyColours ? QStringLiteral("paintpalette.fill") : QStringLiteral("paintpalette"), anyColours);
    m_coloursCollapsed->setCount(m_store.filterColours().size());
    symbol(m_camera, anyCameras ? QStringLiteral("camera.fill") : QStringLiteral("camera"), anyCameras);
    m_camera->setCount(m_store.filterCameras().size());
    // The search button gets no number and keeps the 0 from barButton().
    symbol(m_search, searching ? QStringLiteral("magnifyingglass.circle.fill") : QStringLiteral("magnifyingglass"), searching);

    auto* jump = static_cast<FilterToggleButton*>(m_jump->button());
    // Only the tool tip carries the key name; the object name stays "Jump to Last Marked", so the
    // lookup by help text still works.
    jump->setToolTip(QStringLiteral("Jump to Last Marked (%1)").arg(KeyBindings::keyName(m_bindings.lastTagged())));
    jump->setEnabled(!m_store.isRemoteCullActive());

    const qsizetype shown = m_store.displayPairs().size();
    const qsizetype total = m_store.items().size();
    // With 12 display pairs out of 340 items this reads "12/340 images".
    m_countText->setText(QStringLiteral("%1/%2 images").arg(shown).arg(total));
    m_countText->setToolTip(QStringLiteral("%1 shown / %2 in folder").arg(shown).arg(total));
}

void FilterCheckboxBar::toggleTagged()
{
    // The store applies each assignment; turning one flag filter on turns the other off.
    m_store.setFilterTagged(!m_store.filterTagged());
    if (m_store.filterTagged())
        m_store.setFilterUntagged(false);
}

// The mirror of toggleTagged(). Pressing the active one again leaves both off, which is allowed;
// both on is what the second assignment rules out.
void FilterCheckboxBar::toggleUntagged()
{
    m_store.setFilterUntagged(!m_store.filterUntagged());
    if (m_store.filterUntagged())
        m_store.setFilterTagged(false);
}

void FilterCheckboxBar::toggleRejected() { m_store.setFilterRejected(!m_store.filterRejected()); }

// Edits a copy and hands the whole set back, so the store sees a single change. remove() reports
// whether the value was there: {3, 4} becomes {3} for 4, and {3, 4, 5} for 5.
void FilterCheckboxBar::toggleStar(int value)
{
    IntSet stars = m_store.filterStars();
    if (!stars.remove(value))
        stars.insert(value);
    m_store.setFilterStars(stars);
}

// Works like toggleStar(), with the colour's name as the value.
void FilterCheckboxBar::toggleColour(const QString& colour)
{
    StringSet set = m_store.filterColours();
    if (!set.remove(colour))
        set.insert(colour);
    m_store.setFilterColours(set);
}

// Shows content in a popover below the anchor and keeps the given member true while it is open.
// Passing the flag as a member pointer lets the four popovers share this code.
void FilterCheckboxBar::showPopover(QWidget* content, QWidget* anchor, bool FilterCheckboxBar::* flag)
{
    // One popover at a time: the previous one is closed before the next is built.
    if (m_popover)
        m_popover->close();
    auto* popover = new BarPopover(content, anchor);
    popover->setObjectName(QStringLiteral("filterPopover"));
    // Set after the old popover was closed, because its closed handler clears the same flag when
    // one kind is opened twice in a row.
    this->*flag = true;
    connect(popover, &BarPopover::closed, this, [this, flag, popover] {
        this->*flag = false;
        // An older popover may report its closing after a newer one has taken its place; the
        // comparison keeps the newer pointer.
        if (m_popover == popover)
            m_popover = nullptr;
    });
    m_popover = popover;
    popover->showBelowAnchor();
}

void FilterCheckboxBar::openStarsPopover()
{
    auto* pad = new QWidget;
    auto* column = new QVBoxLayout(pad);
    column->setContentsMargins(10, 10, 10, 10);
    auto* group = new FilterGroup(FilterGroup::Kind::stars, *this, pad);
    column->addWidget(group);
    m_popoverGroups.append(group);
    // Takes the group off the list when the popover's content goes, or refresh() would call into a
    // deleted widget. The pointer is just compared here, never followed.
    connect(group, &QObject::destroyed, this, [this, group] { m_popoverGroups.removeAll(group); });
    // New buttons start inactive with 0 under them, and the next store signal may be long in
    // coming, so they are filled before they are shown.
    group->refresh(m_store, m_store.filterBarCounts());
    showPopover(pad, m_starsCollapsed->button(), &FilterCheckboxBar::m_starsPopover);
}

// Same construction as openStarsPopover(), with the colour group registered for refresh() in the
// same way.
void FilterCheckboxBar::openColoursPopover()
{
    auto* pad = new QWidget;
    auto* column = new QVBoxLayout(pad);
    column->setContentsMargins(10, 10, 10, 10);
    auto* group = new FilterGroup(FilterGroup::Kind::colours, *this, pad);
    column->addWidget(group);
    m_popoverGroups.append(group);
    connect(group, &QObject::destroyed, this, [this, group] { m_popoverGroups.removeAll(group); });
    group->refresh(m_store, m_store.filterBarCounts());
    showPopover(pad, m_coloursCollapsed->button(), &FilterCheckboxBar::m_coloursPopover);
}

// This content is not a FilterGroup, so it is not registered in m_popoverGroups and refresh() does
// not reach it.
void FilterCheckboxBar::openCameraPopover()
{
    showPopover(new CameraFilterPopover(m_store), m_camera->button(), &FilterCheckboxBar::m_cameraPopover);
}

void FilterCheckboxBar::openSearchPopover()
{
    auto* pad = new QWidget;
    auto* column = new QVBoxLayout(pad);
    column->setContentsMargins(10, 10, 10, 10);
    // The field is built anew for each opening and gets the scheduler given to the constructor,
    // which may be null.
    column->addWidget(new FilenameSearchField(m_store, m_scheduler, pad));
    showPopover(pad, m_search->button(), &FilterCheckboxBar::m_searchPopover);
}

// Exact, case-sensitive search by help text; null if there is no match. The copies inside popovers
// are not in m_holders, so "3 star" finds the bar's own button even while the stars are collapsed
// and it is hidden.
FilterButtonWithCount* FilterCheckboxBar::holder(const QString& help) const
{
    for (FilterButtonWithCount* h : m_holders)
        if (h->objectName() == help)
            return h;
    return nullptr;
}

// Null for an unknown help text, like holder().
FilterToggleButton* FilterCheckboxBar::button(const QString& help) const
{
    FilterButtonWithCount* h = holder(help);
    return h ? static_cast<FilterToggleButton*>(h->button()) : nullptr;
}
