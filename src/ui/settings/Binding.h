#pragma once
// A two-way link to a value that another object owns: read it, write it, and hear when it
// changes. The settings controls write every change straight through their binding.
#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <functional>

// Receives an owner's change signal and runs a function; lives as long as its parent.
class BindingRelay : public QObject {
    Q_OBJECT
public:
    BindingRelay(std::function<void()> fn, QObject* parent)
        : QObject(parent)
        , m_fn(std::move(fn))
    {
    }
public slots:
    void fire() { m_fn(); }

private:
    std::function<void()> m_fn;
};

template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
    // Calls `onChange` (with `context` as its receiver) whenever the value changes elsewhere;
    // empty when the owner publishes no changes.
    std::function<void(QObject* context, std::function<void()> onChange)> observe;

    // A binding to a Qt property of `owner` with a NOTIFY signal.
    static Binding property(QObject* owner, const char* name)
    {
        QPointer<QObject> o(owner);
        const QMetaProperty prop = owner->metaObject()->property(owner->metaObject()->indexOfProperty(name));
        Binding b;
        b.get = [o, prop]() -> T { return o ? prop.read(o).template value<T>() : T {}; };
        b.set = [o, prop](const T& value) {
            if (o)
                prop.write(o, QVariant::fromValue(value));
        };
        if (prop.hasNotifySignal()) {
            b.observe = [o, prop](QObject* context, std::function<void()> onChange) {
                if (!o)
                    return;
                auto* relay = new BindingRelay(std::move(onChange), context);
                const QMetaMethod slot = relay->metaObject()->method(relay->metaObject()->indexOfSlot("fire()"));
                QObject::connect(o, prop.notifySignal(), relay, slot);
            };
        }
        return b;
    }

    // A binding through an owner's typed getter, setter and change signal.
    template <typename Owner, typename Get, typename Set, typename Signal>
    static Binding member(Owner* owner, Get get, Set set, Signal changed)
    {
        QPointer<Owner> o(owner);
        Binding b;
        b.get = [o, get]() -> T { return o ? T((o.data()->*get)()) : T {}; };
        b.set = [o, set](const T& value) {
            if (o)
                (o.data()->*set)(value);
        };
        b.observe = [o, changed](QObject* context, std::function<void()> onChange) {
            if (o)
                QObject::connect(o.data(), changed, context, std::move(onChange));
        };
        return b;
    }
};
