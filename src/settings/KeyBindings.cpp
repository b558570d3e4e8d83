/*
 * Maps each rebindable action to a key code and back. The function info is the one source of an
 * action's defaults key, default code and title, and both loading and the static lookups go
 * through it. The constructor checks each stored code before taking it, and save writes the
 * bindings back under the same keys. Reserved codes, their reasons and the key names are kept in
 * separate tables that have to agree with one another.
 */
#include "settings/KeyBindings.h"

#include "platform/KeyCodes.h"
#include "platform/UserDefaults.h"

#include <limits>
#include <utility>

using namespace KeyCodes;

namespace {

// The pointers refer to string literals, so a copy can be returned and kept without owning
// anything.
struct ActionInfo {
    const char* key;
    quint16 defaultCode;
    const char* title;
};

// There is no default case, so a compiler can warn when a new action lacks an entry here. The
// empty result after the switch serves only values outside the enum.
ActionInfo info(KeyBindings::Action action)
{
    using A = KeyBindings::Action;
    switch (action) {
    case A::tag: return { "key.tag", T, "Tag / Untag" };
    case A::quickTag: return { "key.quickTag", Q, "Quick-Tag Mode" };
    case A::lastTagged: return { "key.lastTagged", L, "Jump to Last Marked" };
    case A::swap: return { "key.swap", S, "Swap with last tag" };
    case A::grid: return { "key.grid", G, "Switch to Grid View" };
    case A::develop: return { "key.develop", D, "Switch to Develop View" };
    case A::zoom: return { "key.zoom", Space, "Zoom / Unzoom" };
    case A::faceStrip: return { "key.faceStrip", Slash, "Show / Hide Face Previews" };
    }
    return { "", 0, "" };
}

// Searched from the front by keyName; a code listed twice would show its first name.
constexpr std::pair<quint16, const char*> kKeyNames[] = {
    { A, "A" }, { S, "S" }, { D, "D" }, { F, "F" }, { H, "H" }, { G, "G" }, { Z, "Z" }, { X, "X" },
    { C, "C" }, { V, "V" }, { B, "B" }, { Q, "Q" }, { W, "W" }, { E, "E" }, { R, "R" }, { Y, "Y" },
    { T, "T" }, { O, "O" }, { U, "U" }, { I, "I" }, { P, "P" }, { L, "L" }, { J, "J" }, { K, "K" },
    { N, "N" }, { M, "M" },
    { Digit0, "0" }, { Digit1, "1" }, { Digit2, "2" }, { Digit3, "3" }, { Digit4, "4" },
    { Digit5, "5" }, { Digit6, "6" }, { Digit7, "7" }, { Digit8, "8" }, { Digit9, "9" },
    { Equal, "=" }, { Minus, "-" }, { RightBracket, "]" }, { LeftBracket, "[" }, { Quote, "'" },
    { Semicolon, ";" }, { Backslash, "\\" }, { Comma, "," }, { Slash, "/" }, { Period, "." },
    { Space, "Space" }, { Return, "Return" }, { Tab, "Tab" }, { Delete, "Backspace" }, { Escape, "Escape" },
    { Keypad0, "Numpad 0" }, { Keypad1, "Numpad 1" }, { Keypad2, "Numpad 2" }, { Keypad3, "Numpad 3" },
    { Keypad4, "Numpad 4" }, { Keypad5, "Numpad 5" }, { Keypad6, "Numpad 6" }, { Keypad7, "Numpad 7" },
    { Keypad8, "Numpad 8" }, { Keypad9, "Numpad 9" },
};
// 26 letters, 10 digits, 10 punctuation keys, 5 named keys and 10 keypad digits make 61. Adding or
// removing a name means changing this number as well.
static_assert(std::size(kKeyNames) == 61);

} // namespace

KeyBindings::KeyBindings(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    // Writes reach the disk in the background; a failure names the keys it did not save.
    connect(&m_defaults, &UserDefaults::writeFailed, this, [this](const QStringList& keys) {
        // The defaults are shared, so only keys that store has written from here are reported.
        for (const QString& key : keys)
            if (m_writtenKeys.contains(key))
                emit writeFailed(key);
    });
    const auto load = [this](Action action) -> quint16 {
        const ActionInfo i = info(action);
        const auto stored = StoredValue::toInteger(m_defaults.object(QLatin1StringView(i.key)));
        // The range is checked before the cast to 16 bits, which would otherwise turn 65536 into 0
        // and pass it off as a real key code.
        if (!stored || *stored < 0 || *stored > std::numeric_limits<quint16>::max())
            return i.defaultCode;
        const auto code = quint16(*stored);
        // A reserved code keeps its fixed meaning, so a stored X for tagging is dropped and T is
        // used instead. The stored value itself is left alone.
        return reservedKeyCodes().contains(code) ? i.defaultCode : code;
    };
    m_tag = load(Action::tag);
    m_quickTag = load(Action::quickTag);
    m_lastTagged = load(Action::lastTagged);
    m_grid = load(Action::grid);
    m_develop = load(Action::develop);
    m_zoom = load(Action::zoom);
    m_swap = load(Action::swap);
    m_faceStrip = load(Action::faceStrip);
}

QString KeyBindings::title(Action action)
{
    return QString::fromUtf8(info(action).title);
}

QString KeyBindings::userDefaultsKey(Action action)
{
    return QString::fromLatin1(info(action).key);
}

quint16 KeyBindings::defaultCode(Action action)
{
    return info(action).defaultCode;
}

// The switch must name each action, since one left out would fall through to 0, a value that looks
// like any other code.
quint16 KeyBindings::code(Action action) const
{
    switch (action) {
    case Action::tag: return m_tag;
    case Action::quickTag: return m_quickTag;
    case Action::lastTagged: return m_lastTagged;
    case Action::swap: return m_swap;
    case Action::grid: return m_grid;
    case Action::develop: return m_develop;
    case Action::zoom: return m_zoom;
    case Action::faceStrip: return m_faceStrip;
    }
    return 0;
}

// Goes through the setter of each binding rather than the member. The code is taken as given, so
// ask reservedReason first: a reserved code that gets saved gives way to the default at the next
// load.
void KeyBindings::setCode(Action action, quint16 code)
{
    switch (action) {
    case Action::tag: setTag(code); break;
    case Action::quickTag: setQuickTag(code); break;
    case Action::lastTagged: setLastTagged(code); break;
    case Action::swap: setSwap(code); break;
    case Action::grid: setGrid(code); break;
    case Action::develop: setDevelop(code); break;
    case Action::zoom: setZoom(code); break;
    case Action::faceStrip: setFaceStrip(code); break;
    }
}

// Writes all eight bindings, also those still at their default. A later change to a default in
// info therefore does not reach someone whose bindings were saved.
void KeyBindings::save()
{
    for (Action a : { Action::tag, Action::quickTag, Action::lastTagged, Action::grid, Action::develop,
             Action::zoom, Action::swap, Action::faceStrip })
        store(userDefaultsKey(a), code(a));
}

// Finds the action bound to a code; if two share it, the one earlier in allActions wins. Passing
// the action being rebound as `excluding` keeps it from being reported as a conflict with itself.
std::optional<KeyBindings::Action> KeyBindings::action(quint16 code, std::optional<Action> excluding) const
{
    for (Action a : allActions)
        if (a != excluding && this->code(a) == code)
            return a;
    return std::nullopt;
}

// Built on first use and kept for the whole run, so the reference stays valid. Keep it in step
// with reservedReason: a code added only here would be refused at load with no reason to show for
// it.
const QSet<quint16>& KeyBindings::reservedKeyCodes()
{
    static const QSet<quint16> codes { Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7,
        Digit8, Digit9, Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8,
        Keypad9, X, LeftBracket, RightBracket };
    return codes;
}

const QHash<quint16, quint16>& KeyBindings::numpadToTopRow()
{
    static const QHash<quint16, quint16> map { { Keypad0, Digit0 }, { Keypad1, Digit1 },
        { Keypad2, Digit2 }, { Keypad3, Digit3 }, { Keypad4, Digit4 }, { Keypad5, Digit5 },
        { Keypad6, Digit6 }, { Keypad7, Digit7 }, { Keypad8, Digit8 }, { Keypad9, Digit9 } };
    return map;
}

std::optional<QString> KeyBindings::reservedReason(quint16 code)
{
    // Keypad digits are turned into their top-row twins and other codes map to themselves, so the
    // switch needs no keypad cases. Keypad7 becomes Digit7 and gives the colour label text, while
    // T stays T and gives no reason.
    code = numpadToTopRow().value(code, code);
    switch (code) {
    case Digit0: case Digit1: case Digit2: case Digit3: case Digit4: case Digit5:
        return QStringLiteral("star ratings (0\u20135)");
    case Digit6: case Digit7: case Digit8: case Digit9:
        return QStringLiteral("colour labels (6\u20139)");
    case X:
        return QStringLiteral("Reject (X)");
    case LeftBracket: case RightBracket:
        return QStringLiteral("rotate ([ / ])");
    default:
        return std::nullopt;
    }
}

// A code missing from the table is shown as its number in brackets, so the result is never empty.
QString KeyBindings::keyName(quint16 code)
{
    for (const auto& [c, name] : kKeyNames)
        if (c == code)
            return QString::fromLatin1(name);
    return QStringLiteral("(%1)").arg(code);
}

// The key is noted first, so that a background failure is recognised later, while a refusal by set
// is reported at once. The value is widened to the integer type that load reads back and checks
// for range.
void KeyBindings::store(const QString& key, quint16 value)
{
    m_writtenKeys.insert(key);
    if (!m_defaults.set(key, qlonglong(value)))
        emit writeFailed(key);
}
