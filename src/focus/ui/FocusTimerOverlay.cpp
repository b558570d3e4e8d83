/*
 * Shows the timer's state and turns clicks and typing into calls on the timer, which owns the
 * time. The digit blocks never change the time or enter editing themselves: they call their
 * actions, the overlay passes the request to the timer or to setEditingSegment, and the result
 * comes back through refresh or setEditing. refresh redraws the whole panel from the timer,
 * whichever signal fired. The overlay remembers which block is being edited and the time last
 * typed, so that a time the timer has adjusted does not leak into the other block.
 */
#include "focus/ui/FocusTimerOverlay.h"

#include "focus/ui/FocusControls.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

using Phase = FocusTimerManager::Phase;

namespace FocusTimeText {

// A value out of range is clamped while text that is no number is rejected: " 75 " gives 59, "-5"
// gives 0, "+7" gives 7, and "7a" gives nothing. Digits too long for a 64-bit integer also give
// nothing, because toLongLong reports failure.
std::optional<int> parseTyped(const QString& text)
{
    // Only horizontal blanks are trimmed; any other character fails the parse below.
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    if (begin == end)
        return std::nullopt;
    const QStringView digits = QStringView(text).mid(begin, end - begin);
    bool ok = false;
    const qlonglong number = digits.toLongLong(&ok, 10);
    // toLongLong takes one leading sign and decimal digits only; whitespace inside fails.
    if (!ok || digits.contains(QLatin1Char(' ')) || digits.contains(QLatin1Char('\t')))
        return std::nullopt;
    return int(std::clamp<qlonglong>(number, 0, 59));
}

double ringProgress(int remainingSeconds, int durationSeconds)
{
    // Guards the division below, and shows an empty ring for a phase without length.
    if (durationSeconds < 1)
        return 0;
    // With 1200 s left of 1500 s the share is 1 - 0.8 = 0.2. More time left than the phase's
    // duration would give a negative share, which the clamp turns into 0.
    return std::clamp(1.0 - double(remainingSeconds) / double(durationSeconds), 0.0, 1.0);
}

} // namespace FocusTimeText

namespace {

QFont digitsFont()
{
    return Theme::Typography::system(56, QFont::Bold);
}

} // namespace

// ----- FocusTimeSegment -----

FocusTimeSegment::FocusTimeSegment(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    m_up = new SymbolButton(QStringLiteral("chevron.up"), 26, QSize(72, 36), QFont::DemiBold, this);
    // Each action may be left empty, and calling an empty std::function throws, so every call in
    // this class tests it first.
    connect(m_up, &QAbstractButton::clicked, this, [this] {
        if (!m_running && m_actions.onIncrement)
            m_actions.onIncrement();
    });
    column->addWidget(m_up, 0, Qt::AlignHCenter);

    // The digits and the field share one place, at least 92 px wide (three digits may take more).
    auto* place = new QWidget(this);
    place->setMinimumWidth(92);
    auto* stack = new QStackedLayout(place);
    m_digits = new ThemedLabel(QString(), digitsFont(), ThemedLabel::Ink::primary, place);
    m_digits->setAlignment(Qt::AlignCenter);
    // Room beside the digits for the field's margins and cursor, so typed digits stay centred.
    m_digits->setContentsMargins(4, 0, 4, 0);
    // A QLabel has no clicked signal, so eventFilter catches the mouse press that starts typing.
    m_digits->installEventFilter(this);
    stack->addWidget(m_digits);
    m_field = new QLineEdit(place);
    m_field->setFont(digitsFont());
    m_field->setFrame(false);
    m_field->setAlignment(Qt::AlignCenter);
    // As wide as the digits' place, whatever the font makes of it.
    m_field->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QPalette fieldPalette = m_field->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(fieldPalette);
    m_field->installEventFilter(this);
    // textEdited fires for the user's edits only, not for setText, so the text that setValue and
    // setEditing write into the field is not committed again.
    connect(m_field, &QLineEdit::textEdited, this, &FocusTimeSegment::textEdited);
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_actions.setEditing)
            m_actions.setEditing(false);
    });
    stack->addWidget(m_field);
    column->addWidget(place, 0, Qt::AlignHCenter);

    m_down = new SymbolButton(QStringLiteral("chevron.down"), 26, QSize(72, 36), QFont::DemiBold, this);
    connect(m_down, &QAbstractButton::clicked, this, [this] {
        if (!m_running && m_actions.onDecrement)
            m_actions.onDecrement();
    });
    column->addWidget(m_down, 0, Qt::AlignHCenter);

    // Both calls set up the first look: "00" on the digits, then the tooltip and cursor of a
    // stopped timer. They must come after the buttons, digits and field are created, since they
    // use them.
    setValue(0);
    setRunning(false);
}

void FocusTimeSegment::setValue(int value)
{
    // The empty-label test lets the constructor's setValue(0) through, although m_value is 0
    // already.
    if (value == m_value && !m_digits->text().isEmpty())
        return;
    m_value = value;
    m_digits->setText(QString::asprintf("%02d", value));
    // A field whose text reads otherwise shows the applied value (typing 75 leaves 59). While a
    // keystroke is applied, that is the number typed: a 0 the timer holds at 0:01 stays 0 in the
    // field, so that the next digit follows it.
    const QString applied = QString::number(m_typedValue.value_or(value));
    if (m_editing && m_field->text() != applied)
        m_field->setText(applied);
}

void FocusTimeSegment::setRunning(bool running)
{
    m_running = running;
    m_up->setEnabled(!running);
    m_down->setEnabled(!running);
    m_digits->setToolTip(running ? QString() : QStringLiteral("Click to type, or use the arrows to adjust"));
    m_digits->setCursor(running ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

// Only switches the display; it does not call the setEditing action, so the overlay can call it
// from setEditingSegment without being called back. A click therefore goes from eventFilter to the
// action, to the overlay, which may refuse, and then here.
void FocusTimeSegment::setEditing(bool editing)
{
    if (editing == m_editing)
        return;
    m_editing = editing;
    // Relies on the field's parent being the widget whose layout is the stack built in the
    // constructor; putting the field elsewhere breaks this cast.
    auto* stack = static_cast<QStackedLayout*>(m_field->parentWidget()->layout());
    if (editing) {
        // Kept for Escape, which commits this number again. It is taken once per edit, before a
        // keystroke can change m_value.
        m_valueBeforeEdit = m_value;
        // Without the leading zero of the digits: 5 reads "5" here and "05" there. Selecting it
        // all below makes the first typed digit replace it.
        m_field->setText(QString::number(m_value));
        stack->setCurrentWidget(m_field);
        m_field->setFocus(Qt::MouseFocusReason);
        m_field->selectAll();
    } else {
        stack->setCurrentWidget(m_digits);
    }
}

// Runs on each keystroke. Text without a number, such as a field just emptied, leaves the time as
// it was, so the user can delete and retype.
void FocusTimeSegment::textEdited(const QString& text)
{
    const auto typed = FocusTimeText::parseTyped(text);
    if (!typed || !m_actions.onCommit)
        return;
    // Set only around the commit, because the timer's change comes back into setValue before
    // onCommit returns. Typing 75 arrives here as 59, and setValue then corrects the field to
    // "59". If the change were delivered later, setValue would no longer see the typed number.
    m_typedValue = *typed;
    m_actions.onCommit(*typed);
    m_typedValue.reset();
}

bool FocusTimeSegment::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_digits && event->type() == QEvent::MouseButtonPress) {
        // A press on a running timer's digits is swallowed without effect.
        if (!m_running && !m_editing && m_actions.setEditing)
            m_actions.setEditing(true);
        return true;
    }
    if (watched == m_field && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
            return false;
        // Qt sends ShortcutOverride before it tries shortcuts; accepting it makes the key come
        // back as an ordinary KeyPress, which the code below handles.
        if (event->type() == QEvent::ShortcutOverride) {
            key->accept(); // the field takes Escape before any window shortcut
            return true;
        }
        // The keystrokes were applied as they were typed, so cancelling needs a commit of the old
        // value: 25 changed to 40 goes back to 25. It comes before editing ends.
        if (m_actions.onCommit)
            m_actions.onCommit(m_valueBeforeEdit);
        if (m_actions.setEditing)
            m_actions.setEditing(false);
        return true;
    }
    return false;
}

// ----- FocusRing -----

FocusRing::FocusRing(QWidget* parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setFixedSize(side, side);
    m_animation->setDuration(300);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toDouble();
        update();
    });
}

// Compares with the target, not with what is drawn, so a refresh that brings the same progress
// does not restart a running animation.
void FocusRing::setProgress(double progress)
{
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress == m_target)
        return;
    m_target = progress;
    m_animation->stop();
    // A hidden ring jumps to its value, so the panel does not open with an arc catching up.
    if (!isVisible()) {
        m_shown = progress;
        update();
        return;
    }
    // Starts from the arc as now drawn, so a change in the middle of an animation goes on from
    // there without a jump.
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(progress);
    m_animation->start();
}

void FocusRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the circle's outline, so the circle is drawn in by half the line
    // width, 5 px, to keep the stroke inside the widget.
    const QRectF circle = QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    QColor track = Theme::Colors::accent();
    track.setAlphaF(0.15);
    p.setPen(QPen(track, lineWidth, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
    if (m_shown > 0) {
        p.setPen(QPen(Theme::Colors::accent(), lineWidth, Qt::SolidLine, Qt::RoundCap));
        // From the top, clockwise.
        p.drawArc(circle, 90 * 16, -int(std::lround(m_shown * 360 * 16)));
    }
}

// ----- FocusTimerOverlay -----

FocusTimerOverlay::FocusTimerOverlay(FocusTimerManager& focusTimer, QWidget* parent)
    : OverlayVeil(0.55, parent)
    , m_timer(focusTimer)
{
    setObjectName(QStringLiteral("focusTimerOverlay"));
    m_card = new MaterialCard({ .inset = 40, .spacing = 28 }, this);
    QVBoxLayout* stack = m_card->column();

    // Phase tabs.
    auto* tabs = new QWidget(m_card);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(8);
    m_focusTab = new PhaseTab(QStringLiteral("Focus"), tabs);
    m_breakTab = new PhaseTab(QStringLiteral("Short Break"), tabs);
    for (const auto& [tab, tabPhase] : { std::pair { m_focusTab, Phase::focus }, std::pair { m_breakTab, Phase::shortBreak } }) {
        // The handler runs long after the loop has ended, so it captures a plain copy of the
        // phase.
        const Phase phase = tabPhase;
        connect(tab, &QAbstractButton::clicked, this, [this, phase] {
            if (!m_timer.isRunning())
                m_timer.selectPhase(phase);
        });
        tabRow->addWidget(tab);
    }
    stack->addWidget(tabs, 0, Qt::AlignHCenter);

    // Ring with the time and the phase in its middle.
    m_ring = new FocusRing(m_card);
    auto* ringCentre = new QVBoxLayout(m_ring);
    ringCentre->setContentsMargins(0, 0, 0, 0);
    ringCentre->setSpacing(10);
    // The time and the phase at their own heights, centred inside the track.
    ringCentre->addStretch(1);
    auto* time = new QHBoxLayout;
    time->setSpacing(4);
    // The actions are given in the order of the struct's fields: up, down, commit, editing. A
    // commit passes the typed number with the other block's kept value: 30 typed into the minutes
    // at 25:10 asks for 30:10. Ending is heeded only from the block being edited, so a late
    // request cannot close the other one.
    m_minutes = new FocusTimeSegment(
        { [this] { m_timer.adjustMinutes(1); }, [this] { m_timer.adjustMinutes(-1); },
          [this](int minutes) { applyTyped(minutes, keptSeconds()); },
          [this](bool editing) {
              if (editing)
                  setEditingSegment(EditSegment::minutes);
              else if (m_editing == EditSegment::minutes)
                  setEditingSegment(std::nullopt);
          } },
        m_ring);
    m_seconds = new FocusTimeSegment(
        { [this] { m_timer.adjustSecondsComponent(1); }, [this] { m_timer.adjustSecondsComponent(-1); },
          [this](int seconds) { applyTyped(keptMinutes(), seconds); },
          [this](bool editing) {
              if (editing)
                  setEditingSegment(EditSegment::seconds);
              else if (m_editing == EditSegment::seconds)
                  setEditingSegment(std::nullopt);
          } },
        m_ring);
    auto* colon = new ThemedLabel(QStringLiteral(":"), digitsFont(), ThemedLabel::Ink::secondary, m_ring);
    // The blocks at their own widths, centred: they do not spread to the ring's width.
    time->addStretch(1);
    time->addWidget(m_minutes);
    time->addWidget(colon, 0, Qt::AlignVCenter);
    time->addWidget(m_seconds);
    time->addStretch(1);
    ringCentre->addLayout(time);
    m_phaseLabel = new CapsuleCaption(Theme::Typography::system(12, QFont::Medium), m_ring);
    ringCentre->addWidget(m_phaseLabel, 0, Qt::AlignHCenter);
    ringCentre->addStretch(1);
    stack->addWidget(m_ring, 0, Qt::AlignHCenter);

    // Start or Pause, and Stop once begun, sharing the row's width. The row widens once a session
    // has begun; its place keeps the wider width throughout, so the card never changes size.
    auto* controlsPlace = new QWidget(m_card);
    controlsPlace->setFixedWidth(wideControlRow);
    auto* placeRow = new QHBoxLayout(controlsPlace);
    placeRow->setContentsMargins(0, 0, 0, 0);
    m_controls = new QWidget(controlsPlace);
    auto* controlRow = new QHBoxLayout(m_controls);
    controlRow->setContentsMargins(0, 8, 0, 8);
    controlRow->setSpacing(12);
    m_startPause = new FilledActionButton(QStringLiteral("Start"), QStringLiteral("play.fill"), QColor(), 18, m_controls);
    connect(m_startPause, &QAbstractButton::clicked, this, &FocusTimerOverlay::startPause);
    controlRow->addWidget(m_startPause, 1);
    QColor gray(128, 128, 128);
    gray.setAlphaF(0.75);
    m_stop = new FilledActionButton(QStringLiteral("Stop"), QStringLiteral("stop.fill"), gray, 18, m_controls);
    m_stop->setToolTip(QStringLiteral("Stop and reset the Focus Timer"));
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        endEditing();
        m_timer.cancelSession();
    });
    controlRow->addWidget(m_stop, 1);
    placeRow->addWidget(m_controls, 0, Qt::AlignHCenter);
    stack->addWidget(controlsPlace, 0, Qt::AlignHCenter);

    // Close, over the card's top-trailing corner.
    m_close = new SymbolButton(QStringLiteral("xmark.circle.fill"), 22, QSize(24, 24), QFont::Normal, m_card);
    m_close->setToolTip(QStringLiteral("Close (timer keeps running)"));
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        endEditing();
        m_timer.setIsOverlayVisible(false);
    });
    m_card->installEventFilter(this);

    auto* centre = new QVBoxLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(m_card, 0, Qt::AlignCenter);

    for (auto signal : { &FocusTimerManager::phaseChanged, &FocusTimerManager::isRunningChanged,
                         &FocusTimerManager::hasBegunChanged, &FocusTimerManager::remainingSecondsChanged })
        connect(&m_timer, signal, this, &FocusTimerOverlay::refresh);
    // A time set any other way is the timer's own again.
    connect(&m_timer, &FocusTimerManager::remainingSecondsChanged, this, [this] {
        if (!m_applyingTyped)
            m_typed.reset();
    });
    connect(&m_timer, &FocusTimerManager::focusDurationSecondsChanged, this, &FocusTimerOverlay::refresh);
    connect(&m_timer, &FocusTimerManager::breakDurationSecondsChanged, this, &FocusTimerOverlay::refresh);
    // The signals report changes only, so the first state has to be read here.
    refresh();
}

// The timer is held by reference and used here, so it must outlive the overlay.
FocusTimerOverlay::~FocusTimerOverlay()
{
    // The panel is gone: no block is typed into any more.
    m_timer.setIsEditingTime(false);
}

PhaseTab* FocusTimerOverlay::tab(Phase phase) const
{
    return phase == Phase::focus ? m_focusTab : m_breakTab;
}

void FocusTimerOverlay::refresh()
{
    const bool running = m_timer.isRunning();
    const Phase phase = m_timer.phase();
    const int remaining = m_timer.remainingSeconds();
    if (running)
        endEditing(); // a running timer blocks the blocks
    for (PhaseTab* t : { m_focusTab, m_breakTab }) {
        // True when both sides agree: the focus tab in the focus phase, or the break tab in any
        // other.
        const bool selected = (t == m_focusTab) == (phase == Phase::focus);
        t->setSelected(selected);
        t->setEnabled(!running);
        t->setOpacity(running && !selected ? 0.4 : 1.0);
    }
    m_minutes->setRunning(running);
    m_seconds->setRunning(running);
    // 1505 s gives 25 and 5. There is no hours block, so 3 h reads 180:00.
    m_minutes->setValue(remaining / 60);
    m_seconds->setValue(remaining % 60);
    m_ring->setProgress(FocusTimeText::ringProgress(remaining, m_timer.durationForCurrentPhase()));
    m_phaseLabel->setText(phase == Phase::shortBreak ? QStringLiteral("Short break") : QStringLiteral("Focus session"));
    m_startPause->setContent(running ? QStringLiteral("Pause") : QStringLiteral("Start"),
                             running ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_stop->setVisible(m_timer.hasBegun());
    m_controls->setFixedWidth(m_timer.hasBegun() ? wideControlRow : narrowControlRow);
}

// The timer may not take the time as asked, so its answer is stored with the request. Typing 0:00
// stores 0, 0 and a remaining time of 1 s. The flag keeps the constructor's handler from dropping
// m_typed during the call.
void FocusTimerOverlay::applyTyped(int minutes, int seconds)
{
    m_applyingTyped = true;
    m_timer.setRemaining(minutes, seconds);
    m_applyingTyped = false;
    m_typed = TypedTime { minutes, seconds, m_timer.remainingSeconds() };
}

// The timer holds 0:00 at 0:01; that second is the timer's, not the user's, so the block not
// typed into keeps the value that was asked for until the time changes some other way.
int FocusTimerOverlay::keptMinutes() const
{
    // The typed minutes count only while the timer still holds the time it made of them. Otherwise
    // all whole minutes are returned, so typing 15 into the seconds at 90:00 asks for 90:15.
    const int remaining = m_timer.remainingSeconds();
    return m_typed && m_typed->remaining == remaining ? m_typed->minutes : remaining / 60;
}

int FocusTimerOverlay::keptSeconds() const
{
    // After 0:00 was typed the timer holds 1 s, but this returns 0, so typing 5 into the minutes
    // gives 5:00 and not 5:01.
    const int remaining = m_timer.remainingSeconds();
    return m_typed && m_typed->remaining == remaining ? m_typed->seconds : remaining % 60;
}

void FocusTimerOverlay::setEditingSegment(std::optional<EditSegment> segment)
{
    // Only starting is refused while the timer runs; ending must still work, as refresh relies on
    // it when the timer starts.
    if (segment && m_timer.isRunning())
        return;
    const bool wasEditing = m_editing.has_value();
    m_editing = segment;
    // The block that stops being edited first, so that the new field keeps the focus.
    for (auto [block, which] : { std::pair { m_minutes, EditSegment::minutes }, std::pair { m_seconds, EditSegment::seconds } })
        if (segment != which)
            block->setEditing(false);
    if (segment)
        (*segment == EditSegment::minutes ? m_minutes : m_seconds)->setEditing(true);
    // The timer hears of the first start and the final end only; moving from minutes to seconds
    // leaves its flag set.
    if (wasEditing != segment.has_value())
        m_timer.setIsEditingTime(segment.has_value());
}

void FocusTimerOverlay::endEditing()
{
    if (m_editing)
        setEditingSegment(std::nullopt);
}

void FocusTimerOverlay::startPause()
{
    // Read before the toggle, which changes the answer; the last step needs to know whether this
    // click started or paused.
    const bool wasRunning = m_timer.isRunning();
    if (!wasRunning) {
        // Typing is closed before the timer starts, so no field is open when the panel hides.
        endEditing();
        // The panel always starts a focus period; a break starts from the card.
        if (m_timer.phase() == Phase::shortBreak)
            m_timer.selectPhase(Phase::focus);
    }
    m_timer.toggleStartPause();
    if (!wasRunning)
        m_timer.setIsOverlayVisible(false);
}

bool FocusTimerOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_card && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        const QRect surface = m_card->surfaceRect();
        // QRect::right() is the last pixel inside, hence the + 1. For a surface from 0 to 399 and
        // a button 24 wide, x is 399 + 1 - 16 - 24 = 360, which leaves 16 px to the edge.
        m_close->move(surface.right() + 1 - 16 - m_close->width(), surface.top() + 16);
        m_close->raise();
    }
    // The card must still handle its own resize and layout events.
    return false;
}

void FocusTimerOverlay::hideEvent(QHideEvent* event)
{
    OverlayVeil::hideEvent(event);
    // A spontaneous hide comes from the window system, for example when the window is minimised;
    // typing then stays open. Only a hide by the program ends it.
    if (!event->spontaneous()) {
        endEditing();
        m_timer.setIsEditingTime(false);
    }
}
