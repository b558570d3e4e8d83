/*
 * Builds the settings page for the inactivity nudge, with its minutes-and-seconds stepper. The
 * controls read and write AppSettings through bindings or direct calls, and change signals bring
 * edits made elsewhere back into the widgets. An arrow click reads the current total, works out a
 * new one, writes it and reads it back for the labels. The message editor is wired by hand in both
 * directions. nudgeChanged() follows the on/off switch and enables or dims the lines below it, so
 * those widgets have to exist first.
 */
#include "ui/settings/ADHDModeTab.h"

#include "settings/AppSettings.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsLabels.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

QFont roundedBold18()
{
    QFont f = Theme::Typography::system(18, QFont::Bold);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

// The message editor's frame: a faint rounded fill with a thin outline, radius 8.
class EditorFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The half-pixel inset puts the middle of the 1-wide pen on pixel centres, so the outline
    // stays sharp and is not cut off at the edge. Alphas are scaled from the theme colour's own:
    // 0.5 gives a fill of 0.03 and a line of 0.15.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        QColor fill = Theme::Colors::secondaryText();
        fill.setAlphaF(fill.alphaF() * 0.06f);
        p.fillPath(path, fill);
        QColor line = Theme::Colors::secondaryText();
        line.setAlphaF(line.alphaF() * 0.3f);
        p.strokePath(path, QPen(line, 1));
    }
};

// Dims a widget and makes it inert in one step; disabling it disables its children too. The
// opacity effect is created on the first call and reused after that, and the widget owns it.
// lineOpacity() reads the same effect back.
void setDimmed(QWidget* w, bool dimmed)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(dimmed ? 0.45 : 1.0);
    w->setEnabled(!dimmed);
}

} // namespace

// ---- MinutesSecondsStepper ------------------------------------------------------------------

qint64 MinutesSecondsStepper::withMinutes(qint64 total, qint64 m)
{
    // Keeps the seconds and replaces the minutes: 125 is 2:05, and m = 3 gives 180 + 5 = 185, or
    // 3:05. There is no range check here; the stops at 59 and 0 are in segment()'s two actions.
    return m * 60 + total % 60;
}

qint64 MinutesSecondsStepper::withSeconds(qint64 total, qint64 s)
{
    // Integer division drops the old seconds: 125 / 60 is 2, so s = 30 gives 120 + 30 = 150, or
    // 2:30.
    return (total / 60) * 60 + s;
}

MinutesSecondsStepper::MinutesSecondsStepper(Binding<qint64> totalSeconds, QWidget* parent)
    : QWidget(parent)
    , m_total(std::move(totalSeconds))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const auto total = [this] { return m_total.get ? m_total.get() : 0; };
    // sync() runs after the write even if the binding has no observe, and it reads the value back,
    // so the labels show what the owner kept.
    const auto write = [this](qint64 v) {
        if (m_total.set)
            m_total.set(v);
        sync();
    };
    row->addWidget(segment([total] { return total() / 60; },
                           [total, write](qint64 m) { write(withMinutes(total(), m)); }, &m_minutes, &m_minutesUp,
                           &m_minutesDown));
    auto* colon = new ThemedLabel(QStringLiteral(":"), roundedBold18(), ThemedLabel::Ink::primary, this);
    row->addWidget(colon, 0, Qt::AlignVCenter);
    row->addWidget(segment([total] { return total() % 60; },
                           [total, write](qint64 s) { write(withSeconds(total(), s)); }, &m_seconds, &m_secondsUp,
                           &m_secondsDown));
    if (m_total.observe)
        m_total.observe(this, [this] { sync(); });
    // Has to come after both segment() calls, which fill in the label pointers that sync() uses.
    sync();
}

// Builds one column of up arrow, number and down arrow, and hands the three widgets back through
// the pointer arguments. The number starts empty and is filled by sync().
QWidget* MinutesSecondsStepper::segment(std::function<qint64()> value, std::function<void(qint64)> onChange,
                                        QLabel** label, FilterToggleButton** up, FilterToggleButton** down)
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    FilterToggleButton::Options o;
    o.systemImage = QStringLiteral("chevron.up");
    o.width = 34;
    o.height = 18;
    o.valueTextWeight = QFont::Bold;
    o.activeColor = Theme::Colors::accent();
    // Stops at 59 with no carry: at 2:59 the seconds arrow passes 59 again and the total stays
    // 179. The down arrow likewise stops at 0 with no borrow, so 2:00 stays 120.
    o.action = [value, onChange] { onChange(qMin<qint64>(value() + 1, 59)); };
    *up = new FilterToggleButton(o, box);
    column->addWidget(*up, 0, Qt::AlignHCenter);
    QFont digits = roundedBold18();
    *label = new ThemedLabel(QString(), digits, ThemedLabel::Ink::primary, box);
    (*label)->setAlignment(Qt::AlignCenter);
    (*label)->setFixedWidth(34);
    column->addWidget(*label, 0, Qt::AlignHCenter);
    o.systemImage = QStringLiteral("chevron.down");
    o.action = [value, onChange] { onChange(qMax<qint64>(value() - 1, 0)); };
    *down = new FilterToggleButton(o, box);
    column->addWidget(*down, 0, Qt::AlignHCenter);
    return box;
}

QString MinutesSecondsStepper::minutesText() const { return m_minutes->text(); }
QString MinutesSecondsStepper::secondsText() const { return m_seconds->text(); }

void MinutesSecondsStepper::sync()
{
    const qint64 t = m_total.get ? m_total.get() : 0;
    m_minutes->setText(QString::asprintf("%02lld", static_cast<long long>(t / 60)));
    m_seconds->setText(QString::asprintf("%02lld", static_cast<long long>(t % 60)));
}

// ---- ADHDModeTab -----------------------------------------------------------------------------

ADHDModeTab::ADHDModeTab(AppSettings& appSettings, QWidget* parent)
    : QWidget(parent)
    , m_settings(appSettings)
{
    AppSettings* s = &appSettings;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // The builder captures the constructor's locals by reference and fills in the member pointers,
    // so it has to have run before the closing nudgeChanged() uses them.
    column->addWidget(new SettingsSection(QStringLiteral("Inactivity Nudge"), [&](QVBoxLayout* rows) {
        m_nudgeRow = new SettingsToggleRow(
            QStringLiteral("Nudge me when I've been inactive"),
            Binding<bool>::member(s, &AppSettings::inactivityNudgeEnabled, &AppSettings::setInactivityNudgeEnabled,
                                  &AppSettings::inactivityNudgeEnabledChanged),
            QStringLiteral("Plays a sound and shows a message if no tracked activity (keys, scroll, zoom) happens for "
                           "the chosen duration."));
        rows->addWidget(m_nudgeRow);

        m_afterLine = new QWidget;
        auto* after = new QHBoxLayout(m_afterLine);
        after->setContentsMargins(0, 0, 0, 0);
        after->addWidget(new ThemedLabel(QStringLiteral("After"), Theme::Typography::system(13),
                                         ThemedLabel::Ink::primary),
                         0, Qt::AlignVCenter);
        after->addStretch(1);
        m_stepper = new MinutesSecondsStepper(Binding<qint64>::member(s, &AppSettings::inactivityNudgeSeconds,
                                                                      &AppSettings::setInactivityNudgeSeconds,
                                                                      &AppSettings::inactivityNudgeSecondsChanged));
        after->addWidget(m_stepper, 0, Qt::AlignVCenter);
        rows->addWidget(m_afterLine);

        m_messageBlock = new QWidget;
        auto* block = new QVBoxLayout(m_messageBlock);
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(6);
        block->addWidget(new ThemedLabel(QStringLiteral("Message"), Theme::Typography::system(13),
                                         ThemedLabel::Ink::primary));
        auto* frame = new EditorFrame;
        frame->setFixedHeight(64 + 12);
        auto* frameLayout = new QVBoxLayout(frame);
        frameLayout->setContentsMargins(6, 6, 6, 6);
        m_editor = new QPlainTextEdit;
        m_editor->setFont(Theme::Typography::system(13));
        m_editor->setFrameShape(QFrame::NoFrame);
        // The viewport and the style sheet both give up their background so that EditorFrame's
        // painted fill shows through.
        m_editor->viewport()->setAutoFillBackground(false);
        m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        // Loaded before textChanged is connected, so filling the editor does not write to the
        // settings.
        m_editor->setPlainText(s->inactivityNudgeMessage());
        frameLayout->addWidget(m_editor);
        block->addWidget(frame);
        rows->addWidget(m_messageBlock);
        connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
            const QString text = m_editor->toPlainText();
            if (text != m_settings.inactivityNudgeMessage())
                m_settings.setInactivityNudgeMessage(text);
        });
        // Typing sets the message, whose change signal comes back here; the texts are then equal
        // and nothing happens. Without the comparison, setPlainText() would run while the user
        // types, which puts the cursor back to the start and clears the undo history.
        connect(s, &AppSettings::inactivityNudgeMessageChanged, this, [this] {
            if (m_editor->toPlainText() != m_settings.inactivityNudgeMessage())
                m_editor->setPlainText(m_settings.inactivityNudgeMessage());
        });

        const auto sounds = allCases<KlaxonSound>();
        m_soundRow = SettingsDropdownRow::make<KlaxonSound>(
            QStringLiteral("Sound"), std::vector<KlaxonSound>(sounds.begin(), sounds.end()),
            [](const KlaxonSound& k) { return SettingsLabels::label(k); },
            Binding<KlaxonSound>::member(s, &AppSettings::inactivityNudgeKlaxon, &AppSettings::setInactivityNudgeKlaxon,
                                         &AppSettings::inactivityNudgeKlaxonChanged),
            QStringLiteral("Which alarm sound plays when the nudge fires."));
        rows->addWidget(m_soundRow);
    }));
    column->addStretch(1);
    connect(s, &AppSettings::inactivityNudgeEnabledChanged, this, &ADHDModeTab::nudgeChanged);
    nudgeChanged();
}

// Reads the effect that setDimmed() put on the After line; the message block gets the same value
// in nudgeChanged(). Falls back to 1 if there is no effect.
qreal ADHDModeTab::lineOpacity() const
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_afterLine->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

void ADHDModeTab::nudgeChanged()
{
    const bool on = m_settings.inactivityNudgeEnabled();
    setDimmed(m_afterLine, !on);
    setDimmed(m_messageBlock, !on);
    m_soundRow->setEnabled(on);
}
