/*
 * Turns key presses, and the zoom key's release in the grid, into calls on the store, the zoom
 * state and the window state. handleKey lets a press through a row of early exits before a view's
 * key map sees it; handleKeyUp repeats only some of those checks. In the single-image map, marks
 * pass through markStep or ratingStep into applyAndReselect, which compares the selection before
 * and after the change to settle where it ends up. Arrows go to navigate, which moves by image or
 * by burst group. The objects behind the references must outlive the dispatcher.
 */
#include "ui/main/KeyDispatcher.h"

#include "focus/FocusTimerManager.h"
#include "focus/ZenModeState.h"
#include "library/CullTimer.h"
#include "library/ImageStore.h"
#include "platform/KeyCodes.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "ui/image/ZoomPanState.h"
#include "ui/main/MainWindowState.h"

using namespace KeyCodes;

KeyDispatcher::KeyDispatcher(ImageStore& store, AppSettings& settings, KeyBindings& bindings,
                             FocusTimerManager& focusTimer, ZenModeState& zen, ZoomPanState& zoom,
                             MainWindowState& window, Window hooks)
    : m_store(store)
    , m_settings(settings)
    , m_bindings(bindings)
    , m_focusTimer(focusTimer)
    , m_zen(zen)
    , m_zoom(zoom)
    , m_window(window)
    , m_hooks(std::move(hooks))
{
}

quint16 KeyDispatcher::normalised(quint16 code)
{
    // A code missing from the table comes back unchanged, so this can be applied to any key.
    return KeyBindings::numpadToTopRow().value(code, code);
}

bool KeyDispatcher::isStarKey(quint16 code)
{
    return starRating(code) >= 0;
}

bool KeyDispatcher::isColourKey(quint16 code)
{
    return !colourLabel(code).isEmpty();
}

// Answers -1 for other keys, because 0 is itself a rating; callers must test for >= 0 and not for
// truth.
int KeyDispatcher::starRating(quint16 code)
{
    switch (code) {
    case Digit0: return 0;
    case Digit1: return 1;
    case Digit2: return 2;
    case Digit3: return 3;
    case Digit4: return 4;
    case Digit5: return 5;
    default: return -1;
    }
}

// An empty label means the key is no colour key; isColourKey and handleDevelopKey both rely on
// that.
QString KeyDispatcher::colourLabel(quint16 code)
{
    switch (code) {
    case Digit6: return QStringLiteral("Red");
    case Digit7: return QStringLiteral("Yellow");
    case Digit8: return QStringLiteral("Green");
    case Digit9: return QStringLiteral("Blue");
    default: return {};
    }
}

bool KeyDispatcher::isBusy() const
{
    return m_store.isLoading() || m_store.isCopying() || m_store.isGeneratingHiResPreviews()
        || m_store.isShiftingTime();
}

// The order matters: activity is noted only after the first five checks, so keys typed into a
// field, swallowed by zen mode or passed on while busy do not count as culling activity.
bool KeyDispatcher::handleKey(const KeyPress& event)
{
    // 1. A phone or tablet session owns the marks.
    if (m_store.isRemoteCullActive())
        return true;

    // 2. Busy states.
    if (isBusy())
        return false;

    // 3. Zen filter.
    if (m_zen.zenModeActive()) {
        // Numpad digits are normalised first so that they pass the filter like the top row.
        const quint16 code = normalised(event.code);
        if (code == Escape) {
            m_zen.exitZenMode();
            return true;
        }
        // Only the code is compared, not the modifiers. Whatever fails is swallowed rather than
        // passed on, which also keeps Command-T and Command-P from working in zen mode unless
        // their keys are bound to tag or zoom.
        const bool passes = code == LeftArrow || code == RightArrow || code == m_bindings.tag()
            || code == m_bindings.zoom() || isStarKey(code) || isColourKey(code);
        if (!passes)
            return true;
    }

    // 4. The file-name search field: typing goes to it; a stale flag is cleared.
    if (m_store.isSearchFieldFocused()) {
        // Without the hook, or when it denies the focus, the flag counts as stale and the key
        // carries on as a shortcut.
        if (m_hooks.isTextInputFocused && m_hooks.isTextInputFocused())
            return false;
        m_store.setIsSearchFieldFocused(false);
    }

    // 5. A time being typed into the focus-timer panel.
    if (m_focusTimer.isEditingTime())
        return false;

    // 6. Cull-timer activity: re-arms the idle pause, or resumes from an automatic pause.
    m_store.cullTimer()->noteActivity();

    // 7. The inactivity nudge.
    if (m_hooks.registerNudgeActivity)
        m_hooks.registerNudgeActivity();

    // 8 and 9. Window-wide shortcuts.
    if (event.command && event.code == T) {
        m_settings.setShowCullOverlay(!m_settings.showCullOverlay());
        return true;
    }
    if (event.command && event.code == P) {
        m_focusTimer.setIsOverlayVisible(!m_focusTimer.isOverlayVisible());
        return true;
    }

    // 10. The key map of the view shown.
    if (m_window.viewMode() == ViewMode::grid)
        return m_hooks.handleGridKey ? m_hooks.handleGridKey(event) : false;
    return handleDevelopKey(event);
}

// Pairs with the press that the grid key map recorded in spaceDownTimestamp and
// spaceWasShowingOnDown. It tells a hold, which peeks at the preview, from a tap, which toggles
// it.
bool KeyDispatcher::handleKeyUp(const KeyPress& event)
{
    if (m_store.isRemoteCullActive())
        return true;
    if (m_store.isSearchFieldFocused() && m_hooks.isTextInputFocused && m_hooks.isTextInputFocused())
        return false;
    if (m_focusTimer.isEditingTime())
        return false;
    if (event.code != m_bindings.zoom())
        return false;
    if (m_window.viewMode() != ViewMode::grid)
        return false;
    if (m_hooks.isDualDisplayActive && m_hooks.isDualDisplayActive()) {
        // The recorded press is dropped so that a later release is not measured from it.
        m_window.spaceDownTimestamp.reset();
        return true;
    }
    if (m_window.spaceDownTimestamp) {
        const double held = event.timestamp - *m_window.spaceDownTimestamp;
        m_window.spaceDownTimestamp.reset();
        // Pressed at 10.00 s and released at 10.30 s, the key was held 0.30 s and the preview
        // closes. Released at 10.10 s it was a tap, and the code below decides.
        if (held >= 0.25) {
            m_window.setGridQuickPreview(false);
            return true;
        }
    }
    // A tap closes a preview that was already open at the press; one that the press itself opened
    // stays.
    if (m_window.spaceWasShowingOnDown)
        m_window.setGridQuickPreview(false);
    return true;
}

bool KeyDispatcher::commandShortcut(ImageStore& store, quint16 code, const KeyPress& event)
{
    switch (code) {
    case Z:
        // With Alt it is the zen key (Alt stands in for Control there), which the menu takes.
        if (event.shift || event.control || event.option)
            return false;
        store.performUndo();
        return true;
    case D:
        // The anchor is reset together with the selected IDs, so no range can start from a
        // selection that is gone.
        store.setSelectedIDs({});
        store.selectionAnchorID.reset();
        return true;
    case A:
        store.selectAll();
        return true;
    default:
        return false;
    }
}

// The first match wins, so the order settles clashes: a Command key never reaches the marks, and a
// bindable key set to a digit takes precedence over that digit's rating or colour.
bool KeyDispatcher::handleDevelopKey(const KeyPress& event)
{
    const quint16 code = normalised(event.code);
    // Caps Lock turns advancing on in both modes; otherwise zen mode and the normal view each
    // follow their own setting.
    const bool advance = m_zen.zenModeActive() ? (m_settings.zenAutoAdvanceEnabled() || event.capsLock)
                                               : (event.capsLock || m_settings.autoAdvanceAfterSelection());

    // 1. Command shortcuts.
    if (event.command)
        return commandShortcut(m_store, code, event);

    // 2. Option with up or down: first or last displayed image.
    if (event.option && (code == UpArrow || code == DownArrow)) {
        // With nothing displayed the key is still swallowed, and the selection stays as it is.
        const auto pairs = m_store.displayPairs();
        if (!pairs.isEmpty())
            m_store.setSelectedIndex(code == UpArrow ? pairs.first().index : pairs.last().index);
        return true;
    }

    // 3. Arrows.
    if (code == LeftArrow || code == RightArrow || code == UpArrow || code == DownArrow)
        return navigate(code);

    // 4 to 10. Rebindable keys.
    if (code == m_bindings.faceStrip()) {
        m_window.setDevelopFaceStripVisible(!m_window.developFaceStripVisible());
        return true;
    }
    if (code == m_bindings.zoom()) {
        zoomToggle(event.option);
        return true;
    }
    if (code == m_bindings.tag()) {
        markStep([this] { m_store.toggleTag(); }, advance);
        return true;
    }
    if (code == X) {
        markStep([this] { m_store.toggleReject(); }, advance);
        return true;
    }
    if (code == m_bindings.swap()) {
        m_store.swapTag();
        return true;
    }
    if (code == m_bindings.lastTagged()) {
        m_store.jumpToLastMarked();
        return true;
    }
    if (code == m_bindings.grid()) {
        m_window.setViewMode(ViewMode::grid);
        return true;
    }

    // 11. Stars.
    if (const int stars = starRating(code); stars >= 0) {
        const bool clear = m_settings.repeatKeyClearsRatingColour();
        ratingStep([this, stars, clear] { m_store.setStarRating(stars, nullptr, clear); }, advance);
        return true;
    }
    // 12. Colour labels (never advance).
    if (const QString label = colourLabel(code); !label.isEmpty()) {
        const bool clear = m_settings.repeatKeyClearsRatingColour();
        ratingStep([this, label, clear] { m_store.setColourLabel(label, nullptr, clear); }, false);
        return true;
    }
    // 13. Rotation.
    if (code == RightBracket || code == LeftBracket) {
        m_store.rotateImage(code == RightBracket ? 90 : -90);
        return true;
    }
    return false;
}

bool KeyDispatcher::navigate(quint16 code)
{
    const bool forward = code == RightArrow || code == DownArrow;
    const bool horizontal = code == LeftArrow || code == RightArrow;
    // With the axes unswapped, left and right step through images. When swapped, horizontal is
    // false for up and down, false != true holds, and those keys take over the images.
    const bool imageAxis = horizontal != m_settings.swapNavigationAxes();
    if (imageAxis) {
        if (forward)
            m_store.selectNext();
        else
            m_store.selectPrevious();
        return true;
    }
    // Group moves need fit mode; while zoomed in the key is passed on unhandled.
    if (!m_zoom.isFitMode())
        return false;
    if (forward)
        skipGroupForward();
    else
        skipGroupBackward();
    return true;
}

void KeyDispatcher::zoomToggle(bool option)
{
    m_store.cullTimer()->registerCullAction();
    if (option) {
        // With Option the key only ever zooms in: an image already zoomed stays so and merely
        // gains the full-resolution request.
        m_window.setForceHighRes(true);
        if (m_zoom.isFitMode())
            m_zoom.toggleFit(m_settings.rememberedZoomFactor());
        return;
    }
    // The mode is read before the toggle: zooming in from fit drops an earlier full-resolution
    // request, while returning to fit leaves it alone.
    if (m_zoom.isFitMode())
        m_window.setForceHighRes(false);
    m_zoom.toggleFit(m_settings.rememberedZoomFactor());
}

void KeyDispatcher::markStep(const std::function<void()>& apply, bool advance)
{
    // The display position has to be read before the mark is applied, since the mark may take the
    // image out of the filter.
    applyAndReselect(apply, m_store.selectedDisplayPosition(), advance);
}

void KeyDispatcher::ratingStep(const std::function<void()>& apply, bool advance)
{
    // Stays empty when the sticky filter holds the image in view, and applyAndReselect then skips
    // the reselection.
    std::optional<int> position;
    if (m_settings.stickyFilterOnRatingChange()) {
        m_store.holdSelectionThroughFilterChange();
    } else {
        m_store.releaseStickyVisible();
        position = m_store.selectedDisplayPosition();
    }
    applyAndReselect(apply, position, advance);
}

// Applies a mark; when the filter then hides the image, the selection goes to the one now at its
// display position, and auto-advance moves on only if the mark left the selection where it was.
void KeyDispatcher::applyAndReselect(const std::function<void()>& apply, std::optional<int> position, bool advance)
{
    // Taken before apply so the test below can notice a moved selection. If the mark hid image 7
    // and reselection chose 8, advancing as well would skip image 8.
    const int index = m_store.selectedIndex();
    apply();
    if (position)
        m_store.reselectAfterFilterDrop(*position);
    if (advance && m_store.selectedIndex() == index)
        m_store.selectNext();
}

void KeyDispatcher::skipGroupForward()
{
    if (const auto next = m_store.nextGroupStart())
        m_store.setSelectedIndex(*next);
    else
        m_store.selectNext();
}

// Goes first to the start of the current group and only from there to the previous one: with a
// group starting at 5 and image 7 selected, the first call selects 5 and the next one leaves the
// group.
void KeyDispatcher::skipGroupBackward()
{
    if (m_store.groupStarts().isEmpty()) {
        m_store.selectPrevious();
        return;
    }
    const int current = m_store.currentGroupStart();
    if (current < m_store.selectedIndex()) {
        m_store.setSelectedIndex(current);
        return;
    }
    if (const auto previous = m_store.previousGroupStart())
        m_store.setSelectedIndex(*previous);
}
