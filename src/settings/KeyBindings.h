#pragma once
// The eight rebindable single keys of the main window, as position-based key codes
// (platform/KeyCodes.h), stored under "key." + the action's name. Loading falls back to the
// default code for a missing, non-integral, out-of-range or reserved stored value and writes
// nothing; every assignment of a key writes it, also when the code is unchanged. Setting does
// not check for reserved or duplicate codes: the caller checks first. Main thread only.
#include "settings/StoredSettings.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <array>
#include <optional>

class UserDefaults;

class KeyBindings : public QObject {
    Q_OBJECT

    VT_STORED(quint16, tag, setTag, "key.tag", 17)
    VT_STORED(quint16, quickTag, setQuickTag, "key.quickTag", 12)
    VT_STORED(quint16, lastTagged, setLastTagged, "key.lastTagged", 37)
    VT_STORED(quint16, grid, setGrid, "key.grid", 5)
    VT_STORED(quint16, develop, setDevelop, "key.develop", 2)
    VT_STORED(quint16, zoom, setZoom, "key.zoom", 49)
    VT_STORED(quint16, swap, setSwap, "key.swap", 1)
    VT_STORED(quint16, faceStrip, setFaceStrip, "key.faceStrip", 44)

public:
    // The rebindable actions; their order is the lookup order and the row order of the tab.
    enum class Action { tag, quickTag, lastTagged, swap, grid, develop, zoom, faceStrip };
    static constexpr std::array<Action, 8> allActions { Action::tag, Action::quickTag,
        Action::lastTagged, Action::swap, Action::grid, Action::develop, Action::zoom, Action::faceStrip };

    // Loads the eight codes from `defaults` (the application passes UserDefaults::standard()).
    explicit KeyBindings(UserDefaults& defaults, QObject* parent = nullptr);

    static QString title(Action action);
    static QString userDefaultsKey(Action action); // "key.tag" …
    static quint16 defaultCode(Action action);

    quint16 code(Action action) const;
    // Assigns the action's key through its setter (so it writes and publishes).
    void setCode(Action action, quint16 code);
    // Writes all eight codes.
    void save();
    // The first action in lookup order bound to `code`, skipping `excluding`.
    std::optional<Action> action(quint16 code, std::optional<Action> excluding = std::nullopt) const;

    // Digits, keypad digits, X and the brackets: they carry ratings, labels, reject and rotate.
    static const QSet<quint16>& reservedKeyCodes();
    // Keypad digit → top-row digit.
    static const QHash<quint16, quint16>& numpadToTopRow();
    // Why a code cannot be bound (a keypad digit counts as its top-row digit), or nullopt.
    static std::optional<QString> reservedReason(quint16 code);
    // The key's name on a US layout, or the code in parentheses, as "(122)".
    static QString keyName(quint16 code);

    // A key could not be written to disk (it keeps its code for this run), reported when the
    // background write fails; the shell tells the user.
    Q_SIGNAL void writeFailed(const QString& key);

private:
    void store(const QString& key, quint16 value);

    UserDefaults& m_defaults;
    QSet<QString> m_writtenKeys; // keys this object stored, whose failed writes it reports
};
