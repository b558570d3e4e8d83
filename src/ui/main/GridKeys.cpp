/*
 * Turns the grid's key presses into changes of the store, the settings and the window state; the
 * answer true means the key was used. handleGridKey sends Command chords, the zoom key and the
 * arrows on at once, then notes the hovered image, the selection and the displayed order before
 * any mark is made. After a mark, its helpers reselect and advance compare that record with the
 * store's new state, since a mark can filter its own image out of view.
 */
#include "ui/main/GridKeys.h"

#include "library/CullTimer.h"
#include "library/ImageStore.h"
#include "platform/KeyCodes.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "ui/grid/GridGeometry.h"
#include "ui/grid/GridView.h"
#include "ui/main/KeyDispatcher.h"
#include "ui/main/MainWindowState.h"

#include <QApplication>
#include <algorithm>

using namespace KeyCodes;

GridKeyMap::GridKeyMap(ImageStore& store, AppSettings& settings, KeyBindings& bindings, MainWindowState& window,
                       GridView& grid, std::shared_ptr<Scheduler> scheduler, Hooks hooks)
    : m_store(store)
    , m_settings(settings)
    , m_bindings(bindings)
    , m_window(window)
    , m_grid(grid)
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
    , m_hooks(std::move(hooks))
{
}

bool GridKeyMap::dualDisplayActive() const
{
    return m_hooks.isDualDisplayActive && m_hooks.isDualDisplayActive();
}

namespace {

// Gives the place in the displayed order, not the store index that each pair also carries: with
// indexes 4, 7 and 9 shown, the image of index 7 is at position 1. An image that is not displayed
// gives -1.
int positionOf(const ImageStore::DisplayPairs& pairs, const ImageItemPtr& item)
{
    for (int pos = 0; pos < pairs.size(); ++pos)
        if (pairs[pos].item == item)
            return pos;
    return -1;
}

} // namespace

bool GridKeyMap::handleGridKey(const KeyPress& event)
{
    const quint16 code = KeyDispatcher::normalised(event.code);

    if (event.command)
        return KeyDispatcher::commandShortcut(m_store, code, event);

    // Tested before the arrows and all marks, so the key bound to zoom wins over any other meaning
    // it has below.
    if (code == m_bindings.zoom())
        return zoomKey(event);

    if (code == LeftArrow || code == RightArrow || code == UpArrow || code == DownArrow)
        return arrowKey(code, event.option);

    // The image under the pointer, by identity: a re-sort never redirects a mark to whatever now
    // sits at a remembered index.
    const auto hovered = m_grid.hoveredItem();
    // H is the hovered image, P whether the quick preview is open, A the image handed to the store
    // for a mark, T the one to advance from. With image 5 hovered and image 2 selected, A and T
    // are 5; in the preview both are 2; with nothing hovered A is null and T is 2.
    const ImageItemPtr H = hovered ? hovered->second : nullptr;
    const bool P = m_window.gridQuickPreview();
    const ImageItemPtr selected = m_store.selectedItem();
    const ImageItemPtr A = P ? selected : H;
    const ImageItemPtr T = P ? selected : (H ? H : selected);
    const ImageStore::DisplayPairs pairs = m_store.displayPairs();
    // Taken before the mark, because advanceGrid needs the old place if the image then drops out
    // of the list.
    const int pos = T ? positionOf(pairs, T) : -1;
    const bool noAdvance = !m_settings.gridAutoAdvanceAfterSelection() || !m_store.selectedIDs().isEmpty() || !T;
    const bool onSelection = (!H || P) && m_store.selectedIDs().isEmpty();

    const bool isMarkKey = code == m_bindings.tag() || KeyDispatcher::isStarKey(code) || code == X
        || KeyDispatcher::isColourKey(code);
    // Has to precede the mark branches below. Marks made in the preview or on a multi-selection
    // skip this call.
    if (isMarkKey && !P && H && m_store.selectedIDs().isEmpty())
        m_store.noteProgress(*H);

    // A mark that hides the selected image under a filter selects the image now in its place,
    // in keyboard mode (the hover held the hidden image), so that the arrows and the next mark
    // go on from there; Caps Lock then does not move on past it.
    const std::optional<int> selectedPos = m_store.selectedDisplayPosition();
    const auto reselect = [&] {
        // Goes on only if the selected image was displayed before the mark and no longer is.
        if (!selectedPos || m_store.selectedDisplayPosition())
            return false;
        m_store.reselectAfterFilterDrop(*selectedPos);
        if (!m_store.selectedDisplayPosition())
            return false; // the filter shows nothing now
        // A multi-selection the mark hid entirely is let go: the next mark goes to the image in view.
        if (!m_store.selectedIDs().isEmpty()) {
            const ImageStore::DisplayPairs shown = m_store.displayPairs();
            const UuidSet& ids = m_store.selectedIDs();
            // One member still in view is enough to keep the whole multi-selection.
            if (std::none_of(shown.cbegin(), shown.cend(), [&](const auto& pair) { return ids.contains(pair.item->id); }))
                m_store.setSelectedIDs({});
        }
        if (!m_window.gridQuickPreview())
            m_grid.enterKeyboardNav();
        m_grid.keyTarget().setIndex(m_store.selectedIndex());
        return true;
    };
    const auto advance = [&] {
        // Runs first in every case, as the Caps Lock step needs its answer. noAdvance dates from
        // before the mark, so a multi-selection that reselect has just cleared still prevents the
        // automatic advance.
        const bool dropped = reselect();
        if (!noAdvance && pos >= 0)
            advanceGrid(T, pos);
        else if (event.capsLock && onSelection && !dropped)
            m_store.selectNext();
    };

    if (code == m_bindings.tag()) {
        if (P || !m_store.selectedIDs().isEmpty())
            m_store.toggleTag();
        else if (H)
            m_store.setTagged(!H->isTagged(), H);
        else
            m_store.toggleTag();
        advance();
        return true;
    }
    if (code == m_bindings.lastTagged()) {
        if (P)
            return false;
        m_store.jumpToLastMarked();
        return true;
    }
    if (code == m_bindings.quickTag()) {
        if (P)
            return false;
        m_settings.setIsQuickTagMode(!m_settings.isQuickTagMode());
        return true;
    }
    if (code == m_bindings.develop()) {
        m_window.setGridQuickPreview(false);
        m_window.setViewMode(ViewMode::develop);
        if (m_hooks.closeDualDisplay)
            m_hooks.closeDualDisplay();
        return true;
    }
    if (code == m_bindings.grid()) {
        m_window.setGridQuickPreview(false);
        return true;
    }
    if (code == m_bindings.faceStrip()) {
        if (m_settings.hoverFacePreviewEnabled() && !dualDisplayActive()) {
            if (m_hooks.beep)
                m_hooks.beep();
            else
                QApplication::beep();
            m_window.setGridFaceStripConflict(true);
            // Finished resets are removed before the next is added, so the list does not grow with
            // every refused press.
            std::erase_if(m_conflictResets, [](const ScheduledTaskPtr& t) { return !t || !t->isActive(); });
            m_conflictResets.push_back(
                m_scheduler->after(kConflictNoteMs, [this] { m_window.setGridFaceStripConflict(false); }));
            return true;
        }
        m_settings.setGridFaceStripVisible(!m_settings.gridFaceStripVisible());
        return true;
    }
    // Zero is a valid rating, hence the test for not negative. The bound keys were tried above, so
    // a binding to a star, colour or other fixed key wins.
    if (const int stars = KeyDispatcher::starRating(code); stars >= 0) {
        m_store.setStarRating(stars, A, m_settings.repeatKeyClearsRatingColour());
        advance();
        return true;
    }
    if (const QString label = KeyDispatcher::colourLabel(code); !label.isEmpty()) {
        m_store.setColourLabel(label, A, m_settings.repeatKeyClearsRatingColour());
        // A colour never advances: the selection moves only if the label hid the selected image.
        reselect();
        return true;
    }
    if (code == LeftBracket || code == RightBracket) {
        m_store.rotateImage(code == RightBracket ? 90 : -90, A);
        return true;
    }
    if (code == X) {
        m_store.toggleReject(A);
        advance();
        return true;
    }
    return false;
}

bool GridKeyMap::zoomKey(const KeyPress& event)
{
    // Key repeats are swallowed, so holding the key neither reopens the preview nor overwrites the
    // time of the first press.
    if (event.isRepeat)
        return true;
    m_window.spaceDownTimestamp = event.timestamp;
    if (dualDisplayActive()) {
        m_window.spaceWasShowingOnDown = false;
        m_store.cullTimer()->registerCullAction();
        if (m_hooks.toggleDualDisplayZoom)
            m_hooks.toggleDualDisplayZoom(event.option);
        return true;
    }
    if (m_window.gridQuickPreview()) {
        m_window.spaceWasShowingOnDown = true;
        return true;
    }
    m_store.cullTimer()->registerCullAction();
    m_window.spaceWasShowingOnDown = false;
    const auto hovered = m_grid.hoveredItem();
    // The hovered image becomes the selected one before the preview opens, because marks go to the
    // selection from then on.
    m_store.setSelectedIndex(hovered ? hovered->first : m_store.selectedIndex());
    // Set before the preview flag, so that whatever reacts to the opening already finds the
    // resolution choice.
    m_window.setGridForceHighRes(event.option);
    m_window.setGridQuickPreview(true);
    return true;
}

bool GridKeyMap::arrowKey(quint16 code, bool option)
{
    if (!m_window.gridQuickPreview())
        m_grid.enterKeyboardNav();
    const ImageStore::DisplayPairs pairs = m_store.displayPairs();
    if (option && (code == UpArrow || code == DownArrow)) {
        if (!pairs.isEmpty())
            m_store.setSelectedIndex(code == UpArrow ? pairs.first().index : pairs.last().index);
        return true;
    }
    if (code == LeftArrow) {
        m_store.selectPrevious();
        return true;
    }
    if (code == RightArrow) {
        m_store.selectNext();
        return true;
    }
    // Up or down: the nearest cell of the next row; every stop leaves the selection alone.
    int p = -1;
    for (int pos = 0; pos < pairs.size(); ++pos)
        if (pairs[pos].index == m_store.selectedIndex()) {
            p = pos;
            break;
        }
    // The selected image is filtered out, so there is no row to start from; the key still counts
    // as used.
    if (p < 0)
        return true;
    const auto picked = gridgeo::rowNeighbour(m_grid.mosaicRows(), p,
                                              code == DownArrow ? gridgeo::Direction::Down : gridgeo::Direction::Up);
    // The neighbour is a position and is mapped back to a store index. The rows come from the grid
    // and the pairs from the store, so a position beyond the list is ignored.
    if (picked && *picked < pairs.size())
        m_store.setSelectedIndex(pairs[*picked].index);
    return true;
}

void GridKeyMap::advanceGrid(const ImageItemPtr& item, int previousPosition)
{
    // Read afresh, since the mark may have shortened the list.
    const ImageStore::DisplayPairs pairs = m_store.displayPairs();
    if (pairs.isEmpty())
        return;
    const int k = positionOf(pairs, item);
    int next = 0;
    if (k >= 0) {
        if (k == pairs.size() - 1)
            return; // no wrap
        next = k + 1;
    } else {
        // If the image at position 4 of ten drops out, nine remain and min(8, 4) selects position
        // 4, its former successor. If it was the last, min(8, 9) selects the new last one.
        next = std::min(int(pairs.size()) - 1, previousPosition); // the image that moved into its place
    }
    if (!m_window.gridQuickPreview())
        m_grid.enterKeyboardNav();
    m_store.setSelectedIndex(pairs[next].index);
    m_grid.keyTarget().setIndex(m_store.selectedIndex());
}
