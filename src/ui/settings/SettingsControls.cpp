/*
 * Builds the widgets of the settings sheet and paints two of them by hand, the capsule switch and
 * the drop-down face. Values travel in a loop: a press or a chosen menu entry calls the binding's
 * set, then sync() reads the value back through get and repaints. The same sync() ends both
 * constructors and runs when observe reports a change, so a value the binding refuses or alters is
 * shown as the binding holds it. The binding's functions are tested here before they are called.
 * Child widgets belong to their Qt parent.
 */
#include "ui/settings/SettingsControls.h"

#include "ui/kit/Icons.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/kit/TransferPanel.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// SettingsWarning also measures its sign with this font, so its label and its sign must keep
// sharing it.
QFont font12() { return Theme::Typography::system(12); }
QFont font13() { return Theme::Typography::system(13); }

} // namespace

SettingsSection::SettingsSection(const QString& title, const std::function<void(QVBoxLayout*)>& content,
                                 QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_heading = new TransferSectionLabel(title, this);
    column->addWidget(m_heading, 0, Qt::AlignLeft);
    m_panel = new TransferPanel(content, this);
    column->addWidget(m_panel);
}

SettingsCaption::SettingsCaption(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    m_label = new ThemedLabel(text, font12(), ThemedLabel::Ink::secondary, this);
    m_label->setWordWrap(true);
    box->addWidget(m_label);
}

SettingsWarning::SettingsWarning(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The sign sits on the first line's baseline, like a glyph of that line.
    const QFontMetricsF fm(font12());
    // The sign's box is one text line high, rounded up to whole pixels. Top alignment on both
    // items keeps it beside the first line when the text wraps.
    m_sign = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, &Theme::Colors::systemOrange,
                            QSize(14, qCeil(fm.height())), fm.ascent() - 5, this);
    row->addWidget(m_sign, 0, Qt::AlignTop);
    m_label = new ThemedLabel(text, font12(), ThemedLabel::Ink::secondary, this);
    m_label->setWordWrap(true);
    row->addWidget(m_label, 1, Qt::AlignTop);
}

VantelleSwitch::VantelleSwitch(Binding<bool> isOn, QWidget* parent)
    : QAbstractButton(parent)
    , m_binding(std::move(isOn))
    , m_slide(new QVariantAnimation(this))
{
    // sync() relies on this: Qt ignores setChecked() on a button that is not checkable.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(trackWidth, trackHeight);
    m_slide->setDuration(animationMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_knob = v.toReal();
        update();
    });
    if (m_binding.observe)
        m_binding.observe(this, [this] { sync(); });
    sync();
}

bool VantelleSwitch::isOn() const { return m_binding.get && m_binding.get(); }

bool VantelleSwitch::isAnimating() const { return m_slide->state() == QAbstractAnimation::Running; }

// Brings the checked state, the accessible description and the knob in line with the binding. It
// only reads, so an observer may call it without causing another write.
void VantelleSwitch::sync()
{
    const bool on = isOn();
    setChecked(on);
    setAccessibleDescription(on ? QStringLiteral("On") : QStringLiteral("Off"));
    // A running slide owns the knob; setting it here would make it jump to the end.
    if (!isAnimating())
        m_knob = on ? 1.0 : 0.0;
    update();
}

// Qt calls this on a click, in place of its own flip of the checked state. The new state comes
// from the binding, not from the button.
void VantelleSwitch::nextCheckState()
{
    const bool target = !isOn();
    if (m_binding.set)
        m_binding.set(target);
    m_slide->stop();
    // Starting from the knob's present place lets a second press in mid-slide turn it round
    // smoothly: pressed at 0.4 on the way to 1, it runs from 0.4 back to 0.
    m_slide->setStartValue(m_knob);
    // The value is read again after the write, so if the binding kept the old one the knob goes
    // back to it.
    m_slide->setEndValue(isOn() ? 1.0 : 0.0);
    m_slide->start();
    // Comes after start(), so that sync() finds the slide running and leaves the knob alone.
    sync();
}

void VantelleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QColor accent = Theme::Colors::accent();
    const QColor secondary = Theme::Colors::secondaryText();
    // Colours blend with the knob's travel, so they change over the same 0.15 s.
    const qreal t = m_knob;

    // Half a pixel in on each side, so the 1 px outline stays inside the widget: the path runs
    // from 0.5 to 41.5 and its stroke from 0 to 42.
    const QRectF track = QRectF(0, 0, trackWidth, trackHeight).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    QColor fill = accent;
    fill.setAlphaF(float(t));
    p.fillPath(capsule, fill);
    QColor offLine = secondary;
    offLine.setAlphaF(secondary.alphaF() * 0.35f);
    // Linear blend of each channel, alpha included: t = 0 gives a, t = 1 gives b.
    auto mix = [t](const QColor& a, const QColor& b) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t),
                                float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    };
    p.strokePath(capsule, QPen(mix(offLine, accent), 1));

    QColor offKnob = secondary;
    offKnob.setAlphaF(secondary.alphaF() * 0.6f);
    // 42 - 6 - 16 = 20 px of travel: the knob's left edge goes from 3 to 23, and its right edge
    // stops at 39, again 3 px from the end.
    const qreal travel = trackWidth - 2 * 3 - knobSide;
    const QRectF knob(3 + travel * t, 3, knobSide, knobSide);
    p.setPen(Qt::NoPen);
    p.setBrush(mix(offKnob, QColor(Qt::white)));
    p.drawEllipse(knob);
}

SettingsToggleRow::SettingsToggleRow(const QString& title, Binding<bool> isOn, const QString& help, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_title = new ThemedLabel(title, font13(), ThemedLabel::Ink::primary, this);
    m_title->setWordWrap(true);
    row->addWidget(m_title, 1, Qt::AlignVCenter);
    row->addSpacing(12);
    m_switch = new VantelleSwitch(std::move(isOn), this);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    // Neither child is given a tooltip here, so Qt passes the request up to the row.
    setToolTip(help);
}

SettingsDropdownFace::SettingsDropdownFace(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(faceWidth, faceHeight);
}

QRectF SettingsDropdownFace::textRect() const
{
    // 12 px padding each side; the chevron (10 px) at the trailing end, with 24 px (two 8 px gaps and an 8 px spacer) before it.
    return QRectF(12, 0, faceWidth - 24 - 10 - 24, faceHeight);
}

QString SettingsDropdownFace::shownText() const
{
    // Must use the same bold font as paintEvent. The room is 230 - 24 - 10 - 24 = 172 px, so the
    // text ends at x = 184 at the latest.
    return QFontMetrics(Theme::Typography::system(12, QFont::Bold))
        .elidedText(text(), Qt::ElideRight, int(textRect().width()));
}

void SettingsDropdownFace::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    QPainterPath face;
    face.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(face, isDown() ? Theme::Colors::accent().darker(115) : Theme::Colors::accent());
    p.setFont(Theme::Typography::system(12, QFont::Bold));
    p.setPen(Qt::white);
    p.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
    // x = 230 - 12 - 5 = 213, half the chevron's width in from the padding.
    Icons::paint(&p, QStringLiteral("chevron.up.chevron.down"), QPointF(faceWidth - 12 - 5, faceHeight / 2.0), 10,
                 Qt::white, QFont::Bold);
}

SettingsDropdownRow::SettingsDropdownRow(const QString& title, QStringList labels, Binding<int> selectedIndex,
                                         const QString& help, QWidget* parent)
    : QWidget(parent)
    , m_labels(std::move(labels))
    , m_binding(std::move(selectedIndex))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_title = new ThemedLabel(title, font13(), ThemedLabel::Ink::primary, this);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_face = new SettingsDropdownFace(this);
    row->addWidget(m_face, 0, Qt::AlignVCenter);
    m_menu = new QMenu(this);
    rebuildMenu();
    // popup() returns at once; the choice arrives later through the entry's triggered signal.
    connect(m_face, &QAbstractButton::clicked, this,
            [this] { m_menu->popup(m_face->mapToGlobal(QPoint(0, m_face->height()))); });
    setToolTip(help);
    if (m_binding.observe)
        m_binding.observe(this, [this] { sync(); });
    sync();
}

void SettingsDropdownRow::rebuildMenu()
{
    m_menu->clear();
    for (int i = 0; i < m_labels.size(); ++i) {
        QAction* entry = m_menu->addAction(m_labels[i]);
        // The captured index is the entry's place in m_labels and also the value written to the
        // binding, so the menu must keep the order of the labels.
        connect(entry, &QAction::triggered, this, [this, i] {
            if (m_binding.set)
                m_binding.set(i);
            // Updates the face even when the binding has no observe.
            sync();
        });
    }
}

void SettingsDropdownRow::sync()
{
    // -1 stands for no selection: no get function, or a value that make() did not find among its
    // options. The face is then left blank.
    const int i = m_binding.get ? m_binding.get() : -1;
    m_face->setText(i >= 0 && i < m_labels.size() ? m_labels[i] : QString());
    m_face->update();
}

FilterToggleButton::Options settingsButtonOptions(const QString& text, qreal width, qreal height,
                                                  std::function<void()> action, bool isActive)
{
    FilterToggleButton::Options o;
    o.valueText = text;
    o.width = width;
    o.height = height;
    o.valueTextWeight = QFont::Bold;
    // The accent colour is looked up when the options are made, while the widgets above look it up
    // at each paint.
    o.activeColor = Theme::Colors::accent();
    o.isActive = isActive;
    o.action = std::move(action);
    return o;
}
