#pragma once
// Published fields of observable state objects.
//
// VT_PUBLISHED declares a Qt property with a getter, a setter and a NOTIFY signal
// "<name>Changed" that is emitted on every assignment, also when the value is unchanged
// (views redraw on every assignment). VT_PUBLISHED_DISTINCT emits only on a real change.
// Both are expanded by moc, so the property is visible to Qt's meta-object system.
#include <QObject>

#define VT_PUBLISHED(Type, name, Setter, ...)                                   \
    Q_PROPERTY(Type name READ name WRITE Setter NOTIFY name##Changed)           \
public:                                                                         \
    const Type& name() const { return m_##name; }                               \
    void Setter(const Type& value)                                              \
    {                                                                           \
        m_##name = value;                                                       \
        emit name##Changed();                                                   \
    }                                                                           \
    Q_SIGNAL void name##Changed();                                              \
                                                                                \
private:                                                                        \
    Type m_##name { __VA_ARGS__ };

#define VT_PUBLISHED_DISTINCT(Type, name, Setter, ...)                          \
    Q_PROPERTY(Type name READ name WRITE Setter NOTIFY name##Changed)           \
public:                                                                         \
    const Type& name() const { return m_##name; }                               \
    void Setter(const Type& value)                                              \
    {                                                                           \
        if (m_##name == value)                                                  \
            return;                                                             \
        m_##name = value;                                                       \
        emit name##Changed();                                                   \
    }                                                                           \
    Q_SIGNAL void name##Changed();                                              \
                                                                                \
private:                                                                        \
    Type m_##name { __VA_ARGS__ };
