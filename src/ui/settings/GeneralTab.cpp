/*
 * Builds the general settings page, one titled section after another, from toggles, dropdowns,
 * captions and a warning. Rows are linked to their values by bindings, so a choice is written to
 * AppSettings, or to CardInsertMonitor for the memory card switch. The hover row and two captions
 * are kept as members because other settings enable, hide or reword them. Two change signals drive
 * this, one for selecting on click and one for the arrow-key axes. Toggles and dropdowns can also
 * be found by their title through toggleRow() and dropdownRow().
 */
#include "ui/settings/GeneralTab.h"

#include "cardimport/CardInsertMonitor.h"
#include "settings/AppSettings.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsLabels.h"

#include <QVBoxLayout>

namespace {

// Ties a getter, setter and change signal of AppSettings into one binding. The signal is spelled
// out as a parameterless member, so a signal with arguments does not compile. The three must
// belong to the same setting: bool settings can share their types, so a setter taken from the
// wrong one could still compile.
template <typename Get, typename Set>
Binding<bool> boolSetting(AppSettings* s, Get get, Set set, void (AppSettings::*changed)())
{
    return Binding<bool>::member(s, get, set, changed);
}

// Copies what allCases() returns into the vector handed to SettingsDropdownRow::make(). The
// choices and their order come from there, so the dropdowns below need no lists of their own.
template <typename E>
std::vector<E> casesOf()
{
    const auto cases = allCases<E>();
    return std::vector<E>(cases.begin(), cases.end());
}

} // namespace

GeneralTab::GeneralTab(AppSettings& appSettings, CardInsertMonitor& cardInsert, PreviewCacheSettings::Services cache,
                       QWidget* parent)
    : QWidget(parent)
    , m_settings(appSettings)
{
    AppSettings* s = &appSettings;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // Adds a toggle to a section and returns it, so that a caller that has to change the row later
    // can keep it; most calls ignore the result.
    const auto toggle = [](QVBoxLayout* rows, const QString& title, Binding<bool> value, const QString& help) {
        auto* row = new SettingsToggleRow(title, std::move(value), help);
        rows->addWidget(row);
        return row;
    };
    const auto caption = [](QVBoxLayout* rows, const QString& text) {
        auto* c = new SettingsCaption(text);
        rows->addWidget(c);
        return c;
    };

    // The section builders capture the constructor's locals by reference and set members such as
    // m_hoverRow, so they have to run before the constructor reaches selectOnClickOnlyChanged() at
    // its end.
    column->addWidget(new SettingsSection(QStringLiteral("General"), [&](QVBoxLayout* rows) {
        toggle(rows, QStringLiteral("High resolution previews"),
               boolSetting(s, &AppSettings::highResPreview, &AppSettings::setHighResPreview,
                           &AppSettings::highResPreviewChanged),
               QStringLiteral("When on, pressing Space zooms to a full 6000px render. When off, the embedded JPEG "
                              "preview is used \u2014 faster, with no delay."));
        toggle(rows, QStringLiteral("Show cull timer & progress"),
               boolSetting(s, &AppSettings::showCullOverlay, &AppSettings::setShowCullOverlay,
                           &AppSettings::showCullOverlayChanged),
               QStringLiteral("Shows elapsed cull time and percentage of the folder viewed, with pause/resume, in "
                              "the bottom bar of both views. Also toggled with Ctrl+T."));
    }));

    column->addWidget(new SettingsSection(QStringLiteral("Grid View"), [&](QVBoxLayout* rows) {
        // This row and the caption under it work as a pair: when selectOnClickOnlyChanged()
        // disables the row, the caption appears and says why.
        m_hoverRow = toggle(rows, QStringLiteral("Hover face previews"),
                            boolSetting(s, &AppSettings::hoverFacePreviewEnabled,
                                        &AppSettings::setHoverFacePreviewEnabled,
                                        &AppSettings::hoverFacePreviewEnabledChanged),
                            QStringLiteral("After hovering over an image, shows detected face thumbnails near the "
                                           "cursor. Hides the face strip panel."));
        m_hoverOffCaption = caption(rows, QStringLiteral("Off while \u201CSelect image on click only\u201D is on."));
        // The setting that the hover row and its caption depend on. The greying is not done from
        // this row but comes back through gridSelectOnClickOnlyChanged, so it also works when the
        // setting is changed from another place.
        toggle(rows, QStringLiteral("Select image on click only"),
               boolSetting(s, &AppSettings::gridSelectOnClickOnly, &AppSettings::setGridSelectOnClickOnly,
                           &AppSettings::gridSelectOnClickOnlyChanged),
               QStringLiteral("Off (default): the image under the mouse is the one keys act on and the face preview "
                              "shows. On: only clicking an image or moving with the arrow keys changes it, so moving "
                              "the mouse changes nothing."));
        rows->addWidget(new SettingsWarning(QStringLiteral(
            "Turning this on switches off Hover face previews and sets Left Click Action to Do Nothing. Turning it "
            "off again restores both to what they were.")));
        // The three grid dropdowns follow one pattern: the cases, a function that names a case,
        // and a binding. Each has its own enum type, which picks the matching label() and ties the
        // choices to the type of the setting they are written to.
        rows->addWidget(SettingsDropdownRow::make<GridClickAction>(
            QStringLiteral("Left Click Action"), casesOf<GridClickAction>(),
            [](const GridClickAction& a) { return SettingsLabels::label(a); },
            Binding<GridClickAction>::member(s, &AppSettings::gridClickAction, &AppSettings::setGridClickAction,
                                             &AppSettings::gridClickActionChanged),
            QStringLiteral("While quick-tag mode (the bolt button) is on, a left-click applies this to the clicked "
                           "image. Default: Tag. Do Nothing disables left-click entirely.")));
        // Bound to its own setting, yet the default choice is defined by the left-click action, so
        // a change to the meaning of either has to be checked against both help texts.
        rows->addWidget(SettingsDropdownRow::make<GridRightClickAction>(
            QStringLiteral("Right Click Action"), casesOf<GridRightClickAction>(),
            [](const GridRightClickAction& a) { return SettingsLabels::label(a); },
            Binding<GridRightClickAction>::member(s, &AppSettings::gridRightClickAction,
                                                  &AppSettings::setGridRightClickAction,
                                                  &AppSettings::gridRightClickActionChanged),
            QStringLiteral("What a right-click (or Super-click) does in quick-tag mode. Remove Selection/Tag (default) "
                           "clears whatever the Left Click Action above is set to \u2014 including going quiet "
                           "(opens the context menu) if that's set to Do Nothing. Picking a specific mark (Tag, a "
                           "star rating, a colour) instead makes right-click apply that mark, independently of Left "
                           "Click Action \u2014 e.g. Left Click Action = 5 Stars and Right Click Action = Tag marks "
                           "each image with one click of each button.")));
        // The lower-case "action" in this title differs from the two above, and dropdownRow()
        // compares titles exactly, so a lookup has to use this spelling.
        rows->addWidget(SettingsDropdownRow::make<GridDoubleClickAction>(
            QStringLiteral("Double-click action"), casesOf<GridDoubleClickAction>(),
            [](const GridDoubleClickAction& a) { return SettingsLabels::label(a); },
            Binding<GridDoubleClickAction>::member(s, &AppSettings::gridDoubleClickAction,
                                                   &AppSettings::setGridDoubleClickAction,
                                                   &AppSettings::gridDoubleClickActionChanged),
            QStringLiteral("What double-clicking an image in the grid does. Develop View opens the image in develop "
                           "view (default); Preview opens the quick-preview lightbox, the same as pressing Space "
                           "\u2014 double-clicking again inside it closes it; Tag/star/colour options mark the image, "
                           "the same as the Left Click Action above; Do Nothing disables double-click.")));
        // Develop View has a row with this same title. The two are bound to different settings,
        // gridAutoAdvanceAfterSelection here and autoAdvanceAfterSelection there, so the views can
        // differ.
        toggle(rows, QStringLiteral("Auto-advance after selection"),
               boolSetting(s, &AppSettings::gridAutoAdvanceAfterSelection,
                           &AppSettings::setGridAutoAdvanceAfterSelection,
                           &AppSettings::gridAutoAdvanceAfterSelectionChanged),
               QStringLiteral("Off (default): Tag/rating keys only advance to the next image when Caps Lock is on. "
                              "On: every Tag, Reject (X) or star-rating key press selects the next image afterward "
                              "\u2014 including when the image you marked was the one under the mouse, in which case "
                              "the grid switches to keyboard mode (cursor hidden until you move the mouse) so the "
                              "following keys act on the newly selected image. Not applied to a multi-selection."));
    }));

    column->addWidget(new SettingsSection(QStringLiteral("Develop View"), [&](QVBoxLayout* rows) {
        toggle(rows, QStringLiteral("Use mouse to Tag/Untag"),
               boolSetting(s, &AppSettings::clickToTagInDevelop, &AppSettings::setClickToTagInDevelop,
                           &AppSettings::clickToTagInDevelopChanged),
               QStringLiteral("When on, left-click the main image to tag it, right-click (or Super-click) to untag."));
        toggle(rows, QStringLiteral("Mouse scroll navigation"),
               boolSetting(s, &AppSettings::mouseScrollNavigationEnabled,
                           &AppSettings::setMouseScrollNavigationEnabled,
                           &AppSettings::mouseScrollNavigationEnabledChanged),
               QStringLiteral("When on, scrolling the mousewheel at fit zoom moves to the next/previous image. "
                              "Direction follows your system scrolling setting."));
        // This setting also decides which keys the burst caption further down names; the caption
        // has its own connection to the change signal, so nothing has to be passed on from here.
        toggle(rows, QStringLiteral("Swap arrow-key axes"),
               boolSetting(s, &AppSettings::swapNavigationAxes, &AppSettings::setSwapNavigationAxes,
                           &AppSettings::swapNavigationAxesChanged),
               QStringLiteral("Off (default): \u2190/\u2192 move to the previous/next image and \u2191/\u2193 skip "
                              "between burst groups. On: \u2191/\u2193 move previous/next and \u2190/\u2192 skip "
                              "between burst groups. (Grid view always uses \u2190/\u2192 for previous/next and "
                              "\u2191/\u2193 for row navigation.)"));
        toggle(rows, QStringLiteral("Keep image visible when its rating no longer matches the active filter"),
               boolSetting(s, &AppSettings::stickyFilterOnRatingChange, &AppSettings::setStickyFilterOnRatingChange,
                           &AppSettings::stickyFilterOnRatingChangeChanged),
               QStringLiteral("Off (default): changing a star rating or colour label so it no longer matches the "
                              "filter removes the image from view straight away, and the next remaining image is "
                              "selected. On: the image stays put until the filter is changed. (The Tag key always "
                              "removes immediately.)"));
        toggle(rows, QStringLiteral("Auto-advance after selection"),
               boolSetting(s, &AppSettings::autoAdvanceAfterSelection, &AppSettings::setAutoAdvanceAfterSelection,
                           &AppSettings::autoAdvanceAfterSelectionChanged),
               QStringLiteral("Off (default): Tag/rating keys only advance to the next image when Caps Lock is on. "
                              "On: every Tag/rating key press advances to the next image afterward, without needing "
                              "Caps Lock. Develop view only \u2014 Caps Lock itself still works as before in both "
                              "views."));
    }));

    column->addWidget(new SettingsSection(QStringLiteral("Star Ratings & Colour Labels"), [&](QVBoxLayout* rows) {
        toggle(rows, QStringLiteral("Repeat key clears rating/colour"),
               boolSetting(s, &AppSettings::repeatKeyClearsRatingColour,
                           &AppSettings::setRepeatKeyClearsRatingColour,
                           &AppSettings::repeatKeyClearsRatingColourChanged),
               QStringLiteral("On (default): pressing the same star-rating or colour key a second time clears it. "
                              "Off: a repeat press does nothing, so a rating or colour label can't be cleared by "
                              "accident. Applies in both Grid and Develop view. Does not affect Tag or Reject (X), "
                              "which always toggle on/off."));
        // A fixed legend that is not built from the key handling: a change to the rating, colour
        // or reject keys has to be repeated here by hand. The line breaks keep the three groups
        // apart.
        caption(rows, QStringLiteral("0\u20135: set star rating (0 always clears)\n6: Red  7: Yellow  8: Green  9: Blue\n"
                                     "X: reject (press again to clear) \u2014 mutually exclusive with Tag"));
    }));

    column->addWidget(new SettingsSection(QStringLiteral("Memory Cards"), [&](QVBoxLayout* rows) {
        // Bound to CardInsertMonitor and not to AppSettings, so boolSetting() does not fit and the
        // binding is written out. The monitor's change signal is part of it, so the row can follow
        // when the banner turns the offer off.
        toggle(rows, QStringLiteral("Offer to import when a camera card is inserted"),
               Binding<bool>::member(&cardInsert, &CardInsertMonitor::isEnabled, &CardInsertMonitor::setEnabled,
                                     &CardInsertMonitor::isEnabledChanged),
               QStringLiteral("On (default): inserting a memory card with RAW files shows a banner on the project list "
                              "offering to import it. Nothing is copied until you press Import. Turned off by the "
                              "banner's Never Show Again."));
        caption(rows, QStringLiteral("The Import screen always fills in any connected camera card automatically, "
                                     "whether or not this is on."));
    }));

    column->addWidget(new SettingsSection(QStringLiteral("Burst Groups"), [&](QVBoxLayout* rows) {
        // The empty help text leaves the explanation to the caption below, whose wording can
        // change with the arrow-key setting.
        toggle(rows, QStringLiteral("Detect burst groups"),
               boolSetting(s, &AppSettings::burstGroupsEnabled, &AppSettings::setBurstGroupsEnabled,
                           &AppSettings::burstGroupsEnabledChanged),
               QString());
        m_burstCaption = caption(rows, burstCaption(s->swapNavigationAxes()));
        // The caption is the receiver, so the connection ends with it and the lambda does not run
        // on a deleted label. The setting is read again because the signal carries no value.
        connect(s, &AppSettings::swapNavigationAxesChanged, m_burstCaption,
                [this] { m_burstCaption->label()->setText(burstCaption(m_settings.swapNavigationAxes())); });
    }));

    column->addWidget(new SettingsSection(QStringLiteral("Dual Display Mode"), [&](QVBoxLayout* rows) {
        toggle(rows, QStringLiteral("Only update preview image on click"),
               boolSetting(s, &AppSettings::dualDisplayPreviewOnClickOnly,
                           &AppSettings::setDualDisplayPreviewOnClickOnly,
                           &AppSettings::dualDisplayPreviewOnClickOnlyChanged),
               QStringLiteral("Off (default): the large preview window follows whatever image the mouse is hovering "
                              "in the grid, live. On: the preview only changes when an image is clicked (or arrowed "
                              "to), so moving the mouse over the grid doesn't disturb what's showing on the preview "
                              "screen."));
    }));

    column->addWidget(new SettingsSection(QStringLiteral("Preview Cache"), [&](QVBoxLayout* rows) {
        // The services are moved into the widget, so cache must not be read after this point.
        m_previewCache = new PreviewCacheSettings(std::move(cache));
        rows->addWidget(m_previewCache);
    }));

    // The connection reports later changes; the direct call after it sets the starting state,
    // without which the row and its caption would not match the stored setting until the next
    // change.
    connect(s, &AppSettings::gridSelectOnClickOnlyChanged, this, &GeneralTab::selectOnClickOnlyChanged);
    selectOnClickOnlyChanged();
}

// Keeps the hover row and its caption opposite to each other: with selection by click on, the row
// is disabled and the caption shown; with it off, the row is enabled and the caption hidden. It
// touches the widgets alone and does not write the hover setting.
void GeneralTab::selectOnClickOnlyChanged()
{
    const bool on = m_settings.gridSelectOnClickOnly();
    m_hoverRow->setEnabled(!on);
    m_hoverOffCaption->setVisible(on);
}

// Finds a toggle by the exact, case-sensitive text of its title, as in toggleRow("Detect burst
// groups"). findChildren() searches at all depths, so rows inside the sections are reached. The
// first match wins and nullptr means there is none, so callers have to test the result. Rewording
// a title breaks lookups that use the old text.
SettingsToggleRow* GeneralTab::toggleRow(const QString& title) const
{
    for (auto* row : findChildren<SettingsToggleRow*>())
        if (row->titleLabel()->text() == title)
            return row;
    return nullptr;
}

// The same search among dropdowns only: "Left Click Action" gives the first grid dropdown, while a
// toggle's title such as "Hover face previews" gives nullptr.
SettingsDropdownRow* GeneralTab::dropdownRow(const QString& title) const
{
    for (auto* row : findChildren<SettingsDropdownRow*>())
        if (row->titleLabel()->text() == title)
            return row;
    return nullptr;
}

// Works from its argument alone, so the constructor and the change handler get their text from the
// same place. The arrows have to agree with the help text of "Swap arrow-key axes": up and down
// skip between bursts by default, left and right when swapped.
QString GeneralTab::burstCaption(bool swapNavigationAxes)
{
    // The keys that skip between bursts in the single-image view ([ and ] rotate).
    const QString keys = swapNavigationAxes ? QStringLiteral("\u2190 and \u2192") : QStringLiteral("\u2191 and \u2193");
    // The marker %1 stands twice and one QString::arg() call replaces both, so the two sentences
    // name the same keys.
    return QStringLiteral("Groups consecutive similar frames so %1 skip between bursts rather than single images. "
                          "Detecting them reads every photo in the folder \u2014 several minutes on a large card, "
                          "during which the rest of the folder is slower to prepare. With this off, %1 move one "
                          "image at a time.")
        .arg(keys);
}
