// Sorting, selection and navigation; filters, the display list and the counts.
#include "library/ImageStore.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <climits>

namespace {

// One collator per thread (the folder load sorts on a worker thread). The C locale has no
// collation rules of its own, so it falls back to English, which orders like the system's.
QCollator& filenameCollator()
{
    // The lambda runs once per thread, on the first call there; later calls on that thread reuse
    // the configured collator.
    thread_local QCollator collator = [] {
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        // Runs of digits compare as numbers, so "IMG_2" sorts before "IMG_10". With case ignored
        // as well, names such as "a.jpg" and "A.jpg" compare as equal.
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return collator;
}

// An accented letter can be stored as one code point or as a letter plus a combining mark.
// Composing both forms makes them equal, so displayPairs passes the search text and the filename
// through here before matching.
QString canonical(const QString& s)
{
    return s.normalized(QString::NormalizationForm_C);
}

// Position in the display list of the pair whose index into items is `index`.
std::optional<int> positionOf(const ImageStore::DisplayPairs& pairs, int index)
{
    for (int pos = 0; pos < pairs.size(); ++pos)
        if (pairs[pos].index == index)
            return pos;
    return std::nullopt;
}

} // namespace

// ----- Sorting -----

int ImageStore::compareFilenames(const QString& a, const QString& b)
{
    return filenameCollator().compare(a, b);
}

// The strict "less than" gives false both ways for equal names, which std::stable_sort needs from
// its comparator.
bool ImageStore::filenameOrder(const ImageItem& a, const ImageItem& b)
{
    return compareFilenames(a.filename, b.filename) < 0;
}

// Items with a valid date come before those without one. Equal dates, and pairs with no date at
// all, fall back to filename order, so a burst shot within one timestamp still lists by name.
bool ImageStore::captureDateOrder(const ImageItem& a, const ImageItem& b)
{
    const auto& da = a.exifInfo().captureDate;
    const auto& db = b.exifInfo().captureDate;
    // The optional is tested before it is dereferenced, and a date that is present but invalid
    // counts as missing.
    const bool hasA = da && da->isValid();
    const bool hasB = db && db->isValid();
    if (!hasA && !hasB)
        return filenameOrder(a, b);
    if (!hasA)
        return false;
    if (!hasB)
        return true;
    if (*da == *db)
        return filenameOrder(a, b);
    return *da < *db;
}

// The flag must be up while the index changes, because selectedIndexDidChange reads it to tell a
// reselection by the program from a cull action.
void ImageStore::setSelectedIndexAsSystem(int index)
{
    isSystemReselecting = true;
    setSelectedIndex(index);
    isSystemReselecting = false;
}

// Starts navigation afresh: the multi-selection and the shift anchor are dropped, the items
// reordered and index 0 selected. On an empty list index 0 matches nothing, and selectedItem
// returns null.
void ImageStore::applySort()
{
    setSelectedIDs({});
    selectionAnchorID.reset();
    m_cullTimer->resetPace();
    // A copy is sorted and handed over through setItems, so m_items is not reordered in place. The
    // stable sort keeps items that compare equal in their former order.
    ImageItemList sorted = m_items;
    if (sortOrder() == SortOrder::captureDate)
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ImageItemPtr& a, const ImageItemPtr& b) { return captureDateOrder(*a, *b); });
    else
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ImageItemPtr& a, const ImageItemPtr& b) { return filenameOrder(*a, *b); });
    setItems(sorted);
    setSelectedIndexAsSystem(0);
}

// The item has to be fetched before applySort, which moves the index to 0. It is then found again
// by id, since its index may have changed; if it is not found, the first item stays selected. The
// multi-selection is not restored.
void ImageStore::applySortPreservingSelection()
{
    const ImageItemPtr previous = selectedItem();
    applySort();
    if (!previous)
        return;
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->id == previous->id) {
            setSelectedIndexAsSystem(i);
            return;
        }
    }
}

void ImageStore::onSortOrderAssigned()
{
    applySort();
    if (!m_items.isEmpty())
        startBackgroundGrouping();
}

// ----- Selection -----

void ImageStore::selectedIndexDidChange(int /*oldIndex*/)
{
    // A new selection overrides the anchor left by noteProgress, so progressPosition reports the
    // selected item again.
    if (progressAnchorID())
        setProgressAnchorID(std::nullopt);
    if (!isSystemReselecting)
        m_cullTimer->registerCullAction();
}

// Returns null when the index lies outside the list, so callers must test the result.
ImageItemPtr ImageStore::selectedItem() const
{
    if (m_selectedIndex >= 0 && m_selectedIndex < m_items.size())
        return m_items[m_selectedIndex];
    return nullptr;
}

// Prefers the order in which items were picked, skipping ids that are no longer selected. If that
// yields nothing, the first selected item in list order is returned.
ImageItemPtr ImageStore::firstSelectedItem() const
{
    const UuidSet& ids = selectedIDs();
    if (ids.isEmpty())
        return nullptr;
    for (const QUuid& id : selectionOrder) {
        if (!ids.contains(id))
            continue;
        for (const ImageItemPtr& item : m_items)
            if (item->id == id)
                return item;
        // This id is selected but has no item in the list, so the search by pick order ends and
        // list order decides.
        break;
    }
    for (const ImageItemPtr& item : m_items)
        if (ids.contains(item->id))
            return item;
    return nullptr;
}

// Takes only the items that pass the current filters and search. The first of them becomes the
// anchor for a later shift-click, and the selected index stays where it is.
void ImageStore::selectAll()
{
    const DisplayPairs pairs = displayPairs();
    UuidSet ids;
    ids.reserve(pairs.size());
    for (const DisplayPair& p : pairs)
        ids.insert(p.item->id);
    setSelectedIDs(ids);
    selectionAnchorID = pairs.isEmpty() ? OptionalUuid {} : OptionalUuid { pairs.first().item->id };
}

void ImageStore::selectNext()
{
    stepSelection(+1);
}

void ImageStore::selectPrevious()
{
    stepSelection(-1);
}

// Steps through displayed items, not raw indices. If the list shows indices 0, 3 and 7 and 3 is
// selected, +1 goes from position 1 to 2 and selects 7; another +1 changes nothing. The
// multi-selection is cleared even when no step is possible.
void ImageStore::stepSelection(int step)
{
    setSelectedIDs({});
    const DisplayPairs pairs = displayPairs();
    // No wrap-around at either end; a hidden selection does not move.
    if (const auto pos = positionOf(pairs, m_selectedIndex); pos && *pos + step >= 0 && *pos + step < pairs.size())
        setSelectedIndex(pairs[*pos + step].index);
}

void ImageStore::ctrlClickSelect(const QUuid& itemID, int itemIndex)
{
    if (!selectedIDs().isEmpty()) {
        UuidSet ids = selectedIDs();
        if (ids.contains(itemID)) {
            ids.remove(itemID);
            // Ctrl-clicking the current item while nothing is multi-selected records its id twice
            // below, so every occurrence has to go.
            selectionOrder.removeAll(itemID);
        } else {
            ids.insert(itemID);
            selectionOrder.append(itemID);
        }
        setSelectedIDs(ids);
    } else {
        // The first ctrl-click also takes in the current item, ahead of the clicked one, so the
        // two form the start of the multi-selection.
        selectionOrder.clear();
        UuidSet ids;
        if (const ImageItemPtr current = selectedItem()) {
            ids.insert(current->id);
            selectionOrder.append(current->id);
        }
        ids.insert(itemID);
        selectionOrder.append(itemID);
        setSelectedIDs(ids);
    }
    setSelectedIndex(itemIndex);
    selectionAnchorID = itemID;
}

// Selects the displayed items between the anchor and the clicked one, both included; hidden items
// in between are left out. Without a stored anchor the current item serves. The stored anchor is
// not changed by a range, so further shift-clicks measure from the same item.
void ImageStore::shiftClickSelect(const QUuid& toItemID, int toItemIndex)
{
    OptionalUuid anchor = selectionAnchorID;
    if (!anchor)
        if (const ImageItemPtr current = selectedItem())
            anchor = current->id;
    if (anchor) {
        const DisplayPairs pairs = displayPairs();
        int anchorPos = -1;
        int clickedPos = -1;
        for (int pos = 0; pos < pairs.size(); ++pos) {
            const QUuid& id = m_items[pairs[pos].index]->id;
            if (anchorPos < 0 && id == *anchor)
                anchorPos = pos;
            if (clickedPos < 0 && id == toItemID)
                clickedPos = pos;
        }
        if (anchorPos >= 0 && clickedPos >= 0) {
            const int lo = std::min(anchorPos, clickedPos);
            const int hi = std::max(anchorPos, clickedPos);
            QList<QUuid> ids;
            ids.reserve(hi - lo + 1);
            for (int pos = lo; pos <= hi; ++pos)
                ids.append(m_items[pairs[pos].index]->id);
            setSelectedIDs(UuidSet(ids.cbegin(), ids.cend()));
            // The order must begin at the anchor. With the anchor at position 5 and a click at 2,
            // the ids are gathered from 2 to 5 and then reversed, so firstSelectedItem returns the
            // anchor.
            if (clickedPos < anchorPos)
                std::reverse(ids.begin(), ids.end());
            selectionOrder = ids;
            setSelectedIndex(toItemIndex);
            return;
        }
    }
    // With no anchor, or with either end hidden, this acts as a plain click and the clicked item
    // becomes the new anchor.
    setSelectedIndex(toItemIndex);
    setSelectedIDs({});
    selectionOrder.clear();
    selectionAnchorID = toItemID;
}

std::optional<int> ImageStore::selectedDisplayPosition() const
{
    return positionOf(displayPairs(), m_selectedIndex);
}

// Falls back to the first displayed item when the current one is hidden. If nothing is displayed,
// the index is left alone.
void ImageStore::ensureSelectionVisible()
{
    const DisplayPairs pairs = displayPairs();
    if (pairs.isEmpty() || positionOf(pairs, m_selectedIndex))
        return;
    setSelectedIndexAsSystem(pairs.first().index);
}

// Expects the position the selection held before its item dropped out of the list. Whatever item
// now fills that position is selected, so the user stays at the same place.
void ImageStore::reselectAfterFilterDrop(int previousDisplayPosition)
{
    const DisplayPairs pairs = displayPairs();
    if (pairs.isEmpty() || positionOf(pairs, m_selectedIndex))
        return;
    // If the last of 10 items (position 9) drops out, 9 remain and the position is clamped to 8.
    // The check for an empty list above keeps the upper bound from falling below 0.
    const int pos = std::clamp(previousDisplayPosition, 0, int(pairs.size()) - 1);
    setSelectedIndexAsSystem(pairs[pos].index);
    // Counting up makes each request a new value, even when two in a row concern the same
    // position.
    setScrollToSelectionSignal(scrollToSelectionSignal() + 1);
}

void ImageStore::noteProgress(const ImageItem& item)
{
    if (progressAnchorID() != item.id)
        setProgressAnchorID(item.id);
}

// Gives a one-based position and the total, so the third of 12 displayed items yields 3 and 12.
// The progress anchor takes precedence; if it is unset or hidden, the selection is used, and if
// that is hidden too there is no result.
std::optional<std::pair<int, int>> ImageStore::progressPosition() const
{
    const DisplayPairs pairs = displayPairs();
    if (pairs.isEmpty())
        return std::nullopt;
    const int count = int(pairs.size());
    if (const OptionalUuid& anchor = progressAnchorID()) {
        for (int pos = 0; pos < count; ++pos)
            if (pairs[pos].item->id == *anchor)
                return std::pair { pos + 1, count };
    }
    if (const auto pos = positionOf(pairs, m_selectedIndex))
        return std::pair { *pos + 1, count };
    return std::nullopt;
}

// ----- Filters and the display list -----

void ImageStore::observeNavigationProperties()
{
    // These signals share one slot, so a new filter property has to join this list for its changes
    // to refresh the selection and the filter signal.
    for (auto signal : { &ImageStore::filterTaggedChanged, &ImageStore::filterUntaggedChanged,
                         &ImageStore::filterStarsChanged, &ImageStore::filterColoursChanged,
                         &ImageStore::filterRejectedChanged, &ImageStore::filterCamerasChanged,
                         &ImageStore::filterEyesClosedChanged, &ImageStore::searchTextChanged })
        connect(this, signal, this, &ImageStore::onFilterChanged);
    connect(this, &ImageStore::sortOrderChanged, this, &ImageStore::onSortOrderAssigned);
}

// Leaves out the search text, which displayPairs applies as a separate condition.
bool ImageStore::hasActiveMarkFilter() const
{
    return filterTagged() || filterUntagged() || !filterStars().isEmpty() || !filterColours().isEmpty()
        || filterRejected() || filterEyesClosed() || !filterCameras().isEmpty();
}

bool ImageStore::hasActiveFilter() const
{
    return hasActiveMarkFilter() || !searchText().isEmpty();
}

// One matching criterion is enough: with the tagged filter on and 5 stars chosen, an untagged
// five-star item passes. With no mark filter set the result is false, so displayPairs calls this
// only when one is active.
bool ImageStore::matchesFilter(const ImageItem& item) const
{
    if (filterTagged() && item.isTagged())
        return true;
    if (filterUntagged() && !item.isTagged())
        return true;
    // The range check comes before the narrowing to int; otherwise a rating of 4294967301 could
    // wrap to 5 and match the five-star filter.
    if (const qint64 rating = item.starRating();
        rating >= INT_MIN && rating <= INT_MAX && filterStars().contains(int(rating)))
        return true;
    if (item.colourLabel() && filterColours().contains(*item.colourLabel()))
        return true;
    if (filterRejected() && item.isRejected())
        return true;
    // An item whose eye state is not known counts as not closed.
    if (filterEyesClosed() && item.hasClosedEyes.value_or(false))
        return true;
    const QString& camera = item.exifInfo().cameraModel;
    if (!camera.isEmpty() && filterCameras().contains(camera))
        return true;
    return false;
}

// Pairs each visible item with its index in m_items, in list order. An item must pass both the
// search and the mark filters, but a sticky id bypasses both. The list is rebuilt on every call,
// so callers keep the result in a local while they work with it.
ImageStore::DisplayPairs ImageStore::displayPairs() const
{
    const UuidSet& sticky = stickyVisibleIDs();
    const QString needle = canonical(searchText());
    const bool searching = !needle.isEmpty();
    const bool filtering = hasActiveMarkFilter();
    DisplayPairs pairs;
    pairs.reserve(m_items.size());
    for (int i = 0; i < m_items.size(); ++i) {
        const ImageItemPtr& item = m_items[i];
        const bool isSticky = !sticky.isEmpty() && sticky.contains(item->id);
        if (searching && !isSticky && !canonical(item->filename).contains(needle, Qt::CaseInsensitive))
            continue;
        if (filtering && !isSticky && !matchesFilter(*item))
            continue;
        pairs.append({ i, item });
    }
    return pairs;
}

void ImageStore::onFilterChanged()
{
    setSelectedIDs({});
    selectionAnchorID.reset();
    // Must come before ensureSelectionVisible: a sticky item would still count as displayed, and
    // the selection would stay on it.
    setStickyVisibleIDs({});
    setFilterSignal(filterSignal() + 1);
    m_cullTimer->resetPace();
    ensureSelectionVisible();
}

// Adds the current item to the sticky set, so displayPairs keeps showing it when it stops
// matching. This lasts until releaseStickyVisible or onFilterChanged empties the set.
void ImageStore::holdSelectionThroughFilterChange()
{
    if (const ImageItemPtr item = selectedItem()) {
        UuidSet ids = stickyVisibleIDs();
        ids.insert(item->id);
        setStickyVisibleIDs(ids);
    }
}

void ImageStore::releaseStickyVisible()
{
    if (!stickyVisibleIDs().isEmpty())
        setStickyVisibleIDs({});
}

// ----- Counts -----

ImageStore::FilterBarCounts ImageStore::filterBarCounts() const
{
    // The generation is read before counting and stored with the result, which is reused while the
    // number stays the same. Only that number is compared, so a change to m_items that leaves it
    // untouched must invalidate the cache separately.
    const quint64 generation = ImageItem::metadataGeneration();
    if (filterBarCountsCache && filterBarCountsCache->generation == generation)
        return filterBarCountsCache->counts;
    FilterBarCounts counts;
    for (const ImageItemPtr& item : m_items) {
        if (item->isTagged())
            ++counts.tagged;
        else
            ++counts.untagged;
        // Ratings 1 to 5 go to slots 0 to 4 and 0 counts as unrated; a value outside 0 to 5 is
        // counted in neither.
        const qint64 rating = item->starRating();
        if (rating >= 1 && rating <= 5)
            ++counts.stars[size_t(rating - 1)];
        else if (rating == 0)
            ++counts.unrated;
        if (item->colourLabel())
            ++counts.colours[*item->colourLabel()];
        if (item->isRejected())
            ++counts.rejected;
        if (item->hasClosedEyes.value_or(false))
            ++counts.eyesClosed;
        if (const QString& camera = item->exifInfo().cameraModel; !camera.isEmpty())
            ++counts.cameras[camera];
    }
    filterBarCountsCache = FilterBarCountsCacheEntry { generation, counts };
    return counts;
}

// Distinct positive ratings in ascending order: items rated 5, 3, 0 and 3 give 3 and 5.
QList<int> ImageStore::availableRatings() const
{
    QSet<int> present;
    for (const ImageItemPtr& item : m_items)
        if (item->starRating() > 0)
            present.insert(int(item->starRating()));
    QList<int> ratings(present.cbegin(), present.cend());
    std::sort(ratings.begin(), ratings.end());
    return ratings;
}

QStringList ImageStore::availableColorLabels() const
{
    QSet<QString> present;
    for (const ImageItemPtr& item : m_items)
        if (item->colourLabel())
            present.insert(*item->colourLabel());
    // Walking the fixed names gives the labels a constant order, which the set lacks. A label
    // outside these five is not listed, though filterBarCounts still counts it.
    QStringList labels;
    for (const char* name : { "Red", "Yellow", "Green", "Blue", "Purple" })
        if (present.contains(QLatin1String(name)))
            labels.append(QLatin1String(name));
    return labels;
}

QStringList ImageStore::availableCameraModels() const
{
    QSet<QString> present;
    for (const ImageItemPtr& item : m_items)
        if (const QString& camera = item->exifInfo().cameraModel; !camera.isEmpty())
            present.insert(camera);
    // The set removes duplicates but has no defined order, hence the sort.
    QStringList models(present.cbegin(), present.cend());
    std::sort(models.begin(), models.end()); // code-point order, case-sensitive
    return models;
}

// Recounts from scratch, then emits marksChanged even if the tagged total is unchanged. The total
// is stored first, so listeners read the new value.
void ImageStore::refreshCounts()
{
    int tagged = 0;
    for (const ImageItemPtr& item : m_items)
        if (item->isTagged())
            ++tagged;
    setTaggedCount(tagged);
    emit marksChanged();
}
