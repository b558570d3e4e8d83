#pragma once
// The persisted choices of the settings, each stored as a short string (its raw value).
//
// Every enumeration lists its cases in the order of the settings drop-downs; the shared
// helpers below give the raw value (toString), the case of an exact, case-sensitive raw
// value (fromString, nullopt or a fallback for any other string) and all cases in order.
#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <utility>

// What a click on a grid cell does in quick-tag mode. Raw value = case name.
enum class GridClickAction {
    none,
    tag,
    reject,
    star0,
    star1,
    star2,
    star3,
    star4,
    star5,
    red,
    yellow,
    green,
    blue,
    purple,
};

// The right-click (and command-click) action in quick-tag mode: undo the left-click mark,
// nothing, or one of the thirteen marks of GridClickAction. Raw value = case name.
enum class GridRightClickAction {
    sameAsLeftClick,
    none,
    tag,
    reject,
    star0,
    star1,
    star2,
    star3,
    star4,
    star5,
    red,
    yellow,
    green,
    blue,
    purple,
};

// What a right click resolves to: set a mark, remove the mark an action sets, or nothing.
struct GridRightClickResolved {
    enum class Kind { apply, clear, nothing };
    Kind kind = Kind::nothing;
    GridClickAction action = GridClickAction::none; // meaningful for apply and clear

    static GridRightClickResolved apply(GridClickAction a) { return { Kind::apply, a }; }
    static GridRightClickResolved clear(GridClickAction a) { return { Kind::clear, a }; }
    static GridRightClickResolved nothing() { return {}; }
    bool operator==(const GridRightClickResolved&) const = default;
};

// sameAsLeftClick clears the left-click mark (nothing when that is none); none does nothing;
// a mark case applies that mark whatever the left click does.
GridRightClickResolved resolvedAction(GridRightClickAction action, GridClickAction leftClick);

// The double-click action on a grid cell. Raw value = case name.
enum class GridDoubleClickAction {
    develop,
    preview,
    tag,
    reject,
    star0,
    star1,
    star2,
    star3,
    star4,
    star5,
    red,
    yellow,
    green,
    blue,
    purple,
    doNothing,
};

// The mark of a double-click action; nullopt for develop, preview and doNothing.
std::optional<GridClickAction> asGridClickAction(GridDoubleClickAction action);

// How an export ends.
enum class ExportMode { copyThenLightroom, lightroomOnly, copyOnly };

// A colour label choice kept for compatibility (raw values "Red" … "Purple").
enum class PreviewLabelColor { red, yellow, green, blue, purple };

// The ambient sounds of zen mode and the alarm sounds of the inactivity nudge.
enum class AmbientSound { dreamingRelaxation, cosmicScapes };
enum class KlaxonSound { klaxon1, klaxon2 };

// The four tabs of the settings sheet.
enum class SettingsTab { general, keyBindings, adhdMode, backup };

// ---- raw values ---------------------------------------------------------------------------

template <typename E>
struct EnumRawValues; // specialised below: a constexpr table of (case, raw value) in case order

template <typename E>
concept RawValueEnum = requires { EnumRawValues<E>::table; };

#define VT_RAW_VALUES(E, N, ...)                                                               \
    template <>                                                                                \
    struct EnumRawValues<E> {                                                                  \
        static constexpr std::array<std::pair<E, const char*>, N> table { { __VA_ARGS__ } };   \
    };

VT_RAW_VALUES(GridClickAction, 14,
    { GridClickAction::none, "none" }, { GridClickAction::tag, "tag" },
    { GridClickAction::reject, "reject" }, { GridClickAction::star0, "star0" },
    { GridClickAction::star1, "star1" }, { GridClickAction::star2, "star2" },
    { GridClickAction::star3, "star3" }, { GridClickAction::star4, "star4" },
    { GridClickAction::star5, "star5" }, { GridClickAction::red, "red" },
    { GridClickAction::yellow, "yellow" }, { GridClickAction::green, "green" },
    { GridClickAction::blue, "blue" }, { GridClickAction::purple, "purple" })

VT_RAW_VALUES(GridRightClickAction, 15,
    { GridRightClickAction::sameAsLeftClick, "sameAsLeftClick" },
    { GridRightClickAction::none, "none" }, { GridRightClickAction::tag, "tag" },
    { GridRightClickAction::reject, "reject" }, { GridRightClickAction::star0, "star0" },
    { GridRightClickAction::star1, "star1" }, { GridRightClickAction::star2, "star2" },
    { GridRightClickAction::star3, "star3" }, { GridRightClickAction::star4, "star4" },
    { GridRightClickAction::star5, "star5" }, { GridRightClickAction::red, "red" },
    { GridRightClickAction::yellow, "yellow" }, { GridRightClickAction::green, "green" },
    { GridRightClickAction::blue, "blue" }, { GridRightClickAction::purple, "purple" })

VT_RAW_VALUES(GridDoubleClickAction, 16,
    { GridDoubleClickAction::develop, "develop" }, { GridDoubleClickAction::preview, "preview" },
    { GridDoubleClickAction::tag, "tag" }, { GridDoubleClickAction::reject, "reject" },
    { GridDoubleClickAction::star0, "star0" }, { GridDoubleClickAction::star1, "star1" },
    { GridDoubleClickAction::star2, "star2" }, { GridDoubleClickAction::star3, "star3" },
    { GridDoubleClickAction::star4, "star4" }, { GridDoubleClickAction::star5, "star5" },
    { GridDoubleClickAction::red, "red" }, { GridDoubleClickAction::yellow, "yellow" },
    { GridDoubleClickAction::green, "green" }, { GridDoubleClickAction::blue, "blue" },
    { GridDoubleClickAction::purple, "purple" }, { GridDoubleClickAction::doNothing, "doNothing" })

VT_RAW_VALUES(ExportMode, 3,
    { ExportMode::copyThenLightroom, "copyThenLightroom" },
    { ExportMode::lightroomOnly, "lightroomOnly" }, { ExportMode::copyOnly, "copyOnly" })

VT_RAW_VALUES(PreviewLabelColor, 5,
    { PreviewLabelColor::red, "Red" }, { PreviewLabelColor::yellow, "Yellow" },
    { PreviewLabelColor::green, "Green" }, { PreviewLabelColor::blue, "Blue" },
    { PreviewLabelColor::purple, "Purple" })

VT_RAW_VALUES(AmbientSound, 2,
    { AmbientSound::dreamingRelaxation, "Brown-Noise-Dreaming-Relaxation" },
    { AmbientSound::cosmicScapes, "Brown-Noise-cosmic-scapes" })

VT_RAW_VALUES(KlaxonSound, 2, { KlaxonSound::klaxon1, "klaxon-1" }, { KlaxonSound::klaxon2, "klaxon-2" })

VT_RAW_VALUES(SettingsTab, 4,
    { SettingsTab::general, "general" }, { SettingsTab::keyBindings, "keyBindings" },
    { SettingsTab::adhdMode, "adhdMode" }, { SettingsTab::backup, "backup" })

#undef VT_RAW_VALUES

// Every case, in declaration order.
template <RawValueEnum E>
constexpr auto allCases()
{
    constexpr auto& table = EnumRawValues<E>::table;
    std::array<E, table.size()> cases {};
    for (std::size_t i = 0; i < table.size(); ++i)
        cases[i] = table[i].first;
    return cases;
}

template <RawValueEnum E>
QString toString(E value)
{
    for (const auto& [e, raw] : EnumRawValues<E>::table)
        if (e == value)
            return QString::fromLatin1(raw);
    return {};
}

// The case whose raw value equals the string exactly (case-sensitive), else nullopt.
template <RawValueEnum E>
std::optional<E> fromString(QStringView text)
{
    for (const auto& [e, raw] : EnumRawValues<E>::table)
        if (text == QLatin1StringView(raw))
            return e;
    return std::nullopt;
}

template <RawValueEnum E>
E fromString(QStringView text, E fallback)
{
    return fromString<E>(text).value_or(fallback);
}
