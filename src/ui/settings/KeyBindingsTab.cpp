/*
 * Rebinds actions to keys, one row for each action. A click on a row's button starts recording,
 * which hangs a filter on the application; the filter hands a usable press to attemptAssign, which
 * asks decide and then either shows the refusal and keeps recording, or stores the code and stops.
 * No row keeps a copy of its key: the button text is read from the bindings on every refresh, and
 * the bindings' change signals cause those refreshes. The bindings are held by reference, so they
 * must be alive whenever a row reads or writes a key.
 */
#include "ui/settings/KeyBindingsTab.h"

#include "platform/KeyCodes.h"
#include "platform/Scheduler.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsLabels.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Built on first use and shared by all rows. It is returned by reference so that setBeep can
// replace the function in place.
std::function<void()>& beepFunction()
{
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}

// Holding Shift for a combination arrives as a key press of its own; without this test the
// recorder would try to bind Shift before the intended key came.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Meta: case Qt::Key_Alt: case Qt::Key_AltGr:
    case Qt::Key_CapsLock: case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: case Qt::Key_NumLock: case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

} // namespace

// The recorder's look at every key press of the application, before shortcuts and widgets:
// an application event filter, installed while the row records. A press is taken at its
// shortcut-override event (so no shortcut, the sheet's Escape included, fires) and acted on
// when the press itself arrives; a press taken that way is dropped even if the recording
// ended in between.
class KeyRow::Monitor : public QObject {
public:
    explicit Monitor(KeyRow* row)
        : QObject(row)
        , m_row(row)
    {
        // Qt asks the filter installed last first, so recording sees keys ahead of filters that
        // were already there.
        qApp->installEventFilter(this);
    }
    ~Monitor() override
    {
        // qApp is null once the application object is gone, and then there is nothing left to
        // detach from.
        if (qApp)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returning false passes an event on untouched. This check also guards the cast below,
        // which is valid for key events only.
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Held keys go on to the application; lone modifiers are no key presses here.
        if (key->isAutoRepeat() || isModifierKey(key->key()))
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Qt sends an accepted override on as an ordinary key press instead of matching it
            // against shortcuts. That press is the one handled further down, so each key is acted
            // on once.
            key->accept();
            return true;
        }
        const auto code = KeyCodes::fromKeyEvent(*key);
        if (!code)
            return true; // a key without a code cannot be bound
        // Escape is handled before decide is asked, so it cancels without a beep or message. Both
        // branches may end the recording and so retire this filter; deleteLater in stopRecording
        // keeps the object valid until this function has returned.
        if (*code == KeyCodes::Escape)
            m_row->stopRecording();
        else
            m_row->attemptAssign(*code);
        return true;
    }

private:
    KeyRow* m_row;
};

// The reserved check comes first, so a key that is both reserved and bound gets the reserved
// message. A default-built Decision has kind assign and an empty message, which is why the last
// return needs no values.
KeyRow::Decision KeyRow::decide(const KeyBindings& bindings, KeyBindings::Action action, quint16 code)
{
    if (const auto reason = KeyBindings::reservedReason(code))
        return { Decision::Kind::reject,
                 QStringLiteral("That key is reserved for ") + *reason + QStringLiteral(". Choose another key.") };
    if (const auto other = bindings.action(code, action))
        return { Decision::Kind::reject, QStringLiteral("\u201C") + KeyBindings::keyName(code)
                                             + QStringLiteral("\u201D is already assigned to ")
                                             + SettingsLabels::label(*other) + QStringLiteral(". Choose another key.") };
    return {};
}

void KeyRow::setBeep(std::function<void()> beep)
{
    // Passing an empty function restores the system beep.
    beepFunction() = beep ? std::move(beep) : [] { QApplication::beep(); };
}

KeyRow::KeyRow(KeyBindings::Action action, KeyBindings& bindings, std::shared_ptr<Scheduler> scheduler,
               QWidget* parent)
    : QWidget(parent)
    , m_action(action)
    , m_bindings(bindings)
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->addWidget(new ThemedLabel(SettingsLabels::label(action), Theme::Typography::system(13),
                                    ThemedLabel::Ink::primary, this),
                    0, Qt::AlignVCenter);
    line->addStretch(1);
    // One button does both jobs: a click while recording cancels it and leaves the binding as it
    // was.
    FilterToggleButton::Options o = settingsButtonOptions(buttonText(), 120, 30, [this] {
        if (m_isRecording)
            stopRecording();
        else
            startRecording();
    });
    o.activeColor = Theme::Colors::systemOrange();
    m_button = new FilterToggleButton(o, this);
    line->addWidget(m_button, 0, Qt::AlignVCenter);
    column->addLayout(line);
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setFont(Theme::Typography::system(11));
    m_error->hide();
    column->addWidget(m_error);

    // The row listens to the signals of all actions, not just its own. refreshButton reads the
    // code of m_action again each time, so an extra refresh costs little and no mapping from
    // action to signal is needed. An action added later needs its signal connected here too.
    connect(&m_bindings, &KeyBindings::tagChanged, this, &KeyRow::refreshButton);
    connect(&m_bindings, &KeyBindings::quickTagChanged, this, &KeyRow::refreshButton);
    connect(&m_bindings, &KeyBindings::lastTaggedChanged, this, &KeyRow::refreshButton);
    connect(&m_bindings, &KeyBindings::gridChanged, this, &KeyRow::refreshButton);
    connect(&m_bindings, &KeyBindings::developChanged, this, &KeyRow::refreshButton);
    connect(&m_bindings, &KeyBindings::zoomChanged, this, &KeyRow::refreshButton);
    connect(&m_bindings, &KeyBindings::swapChanged, this, &KeyRow::refreshButton);
    connect(&m_bindings, &KeyBindings::faceStripChanged, this, &KeyRow::refreshButton);
    refreshButton();
}

KeyRow::~KeyRow()
{
    // Only the application's filter is removed: the button goes with the row, and the bindings
    // may be gone already when a closed sheet is deleted late.
    if (m_monitor)
        qApp->removeEventFilter(m_monitor);
}

QString KeyRow::buttonText() const
{
    // The recording flag wins over the bound key, so a binding change that arrives during
    // recording does not replace the prompt.
    return m_isRecording ? QStringLiteral("Press a key\u2026") : KeyBindings::keyName(m_bindings.code(m_action));
}

void KeyRow::refreshButton()
{
    m_button->setValueText(buttonText());
    m_button->setActive(m_isRecording);
}

// A hidden row must not go on swallowing the application's keys. When nothing is being recorded,
// stopRecording merely refreshes the button.
void KeyRow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopRecording();
}

void KeyRow::startRecording()
{
    setErrorMessage(std::nullopt);
    m_errorClearWork.reset();
    m_isRecording = true;
    // A second call while recording keeps the existing filter, so a row has at most one installed.
    if (!m_monitor && qApp)
        m_monitor = new Monitor(this);
    refreshButton();
}

void KeyRow::stopRecording()
{
    // The flag must drop before refreshButton runs, because both the text and the highlight are
    // taken from it.
    m_isRecording = false;
    if (m_monitor) {
        // Removed at once; deleted once the event it may be filtering has been handled.
        qApp->removeEventFilter(m_monitor);
        m_monitor->deleteLater();
        m_monitor = nullptr;
    }
    refreshButton();
}

void KeyRow::attemptAssign(quint16 code)
{
    // A refusal returns without stopRecording, so the user can press another key straight away. On
    // success the code is stored first and the recording ended after, so the final refresh shows
    // the new key's name.
    const Decision d = decide(m_bindings, m_action, code);
    if (d.kind == Decision::Kind::reject) {
        reject(d.message);
        return;
    }
    m_errorClearWork.reset();
    setErrorMessage(std::nullopt);
    m_bindings.setCode(m_action, code);
    stopRecording();
}

void KeyRow::reject(const QString& message)
{
    if (beepFunction())
        beepFunction()();
    setErrorMessage(message);
    m_errorClearWork.reset();
    // Each refusal schedules its own clearing: with one at 0 s and another at 3 s, the second
    // message is due to go at 7 s. The callback uses the row through this, so the task is kept as
    // a member and is released with it.
    m_errorClearWork = m_scheduler->after(kMessageMs, [this] { setErrorMessage(std::nullopt); });
}

void KeyRow::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    m_error->setText(m_errorMessage.value_or(QString()));
    QPalette p = m_error->palette();
    p.setColor(QPalette::WindowText, Theme::Colors::systemRed());
    m_error->setPalette(p);
    // A hidden label takes no room in the layout, so the row is taller only while there is a
    // message.
    m_error->setVisible(m_errorMessage.has_value());
}

// ---- KeyBindingsTab ---------------------------------------------------------------------------

KeyBindingsTab::KeyBindingsTab(KeyBindings& bindings, std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent)
    , m_bindings(bindings)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // The closure refers to the constructor's parameters, so it may be called only while the
    // constructor runs.
    column->addWidget(new SettingsSection(QStringLiteral("Key Bindings"), [&](QVBoxLayout* rows) {
        rows->addWidget(new SettingsCaption(QStringLiteral("Click a key, then press the new key. Esc cancels.")));
        for (KeyBindings::Action a : KeyBindings::allActions)
            rows->addWidget(new KeyRow(a, bindings, scheduler));
    }));
    auto* line = new QHBoxLayout;
    m_revert = new FilterToggleButton(
        settingsButtonOptions(QStringLiteral("Revert to Defaults"), 150, 30, [this] { revertToDefaults(); }), this);
    line->addWidget(m_revert, 0, Qt::AlignVCenter);
    line->addStretch(1);
    column->addLayout(line);
}

// The rows sit deeper than direct children, inside the section; findChildren searches all levels
// by default. Null means that no row has this action.
KeyRow* KeyBindingsTab::row(KeyBindings::Action action) const
{
    for (auto* r : findChildren<KeyRow*>())
        if (r->action() == action)
            return r;
    return nullptr;
}

void KeyBindingsTab::revertToDefaults()
{
    using A = KeyBindings::Action;
    // decide is not asked here, because a default may still be held by an action later in the
    // list. With zoom on tag's default code, the check would refuse tag, although zoom moves off
    // that code a few steps later.
    for (A a : { A::tag, A::quickTag, A::lastTagged, A::grid, A::develop, A::zoom, A::swap, A::faceStrip })
        m_bindings.setCode(a, KeyBindings::defaultCode(a));
    m_bindings.save();
}
