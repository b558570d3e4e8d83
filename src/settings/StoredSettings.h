#pragma once
// Helpers shared by the settings stores: how stored values are read back (with the lenient
// number rules of the defaults: a stored 0 or 1 is a Boolean, a whole number is an integer,
// any number is a double) and a published property that writes its key on every assignment.
#include <QVariant>
#include <optional>

namespace StoredValue {

// A Boolean, or a number that is exactly 0 or 1; nullopt for anything else (strings included).
std::optional<bool> toBool(const QVariant& value);
// An integer, a Boolean (0 or 1), or a double with no fraction inside the 64-bit range.
std::optional<qint64> toInteger(const QVariant& value);
// Any number (a Boolean counts as 0 or 1).
std::optional<double> toDouble(const QVariant& value);

} // namespace StoredValue

// A published property stored under `key`: every assignment takes the value, writes it with
// the owning class's store(key, value) and then emits nameChanged(), also when the value is
// unchanged. Expanded by moc like the macros of platform/Observable.h.
#define VT_STORED(Type, name, Setter, key, ...)                                 \
    Q_PROPERTY(Type name READ name WRITE Setter NOTIFY name##Changed)           \
public:                                                                         \
    const Type& name() const { return m_##name; }                               \
    void Setter(const Type& value)                                              \
    {                                                                           \
        m_##name = value;                                                       \
        store(QStringLiteral(key), m_##name);                                   \
        emit name##Changed();                                                   \
    }                                                                           \
    Q_SIGNAL void name##Changed();                                              \
                                                                                \
private:                                                                        \
    Type m_##name { __VA_ARGS__ };
