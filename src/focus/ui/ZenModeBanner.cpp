/*
 * Builds the card's controls from top to bottom in the constructor and ties them to the settings
 * in both directions. A user's change leaves through the control's signal: auto-advance goes
 * straight to AppSettings, the sound controls go through ZenModeState. Changes of the four
 * settings come back through their AppSettings signals into sync(), which reloads the controls and
 * hides the sound menu and volume row while ambient sound is off. The m_syncing flag marks such a
 * reload, so that the slider does not store what was just read.
 */
#include "focus/ui/ZenModeBanner.h"

#include "focus/ADHDAudioPlayer.h"
#include "focus/ZenModeState.h"
#include "settings/AppSettings.h"
#include "ui/kit/Divider.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

ZenModeBanner::ZenModeBanner(AppSettings& settings, ZenModeState& zen, std::function<void()> onDismiss,
                             QWidget* parent)
    : MaterialCard({ .inset = 36, .spacing = 16, .shadow = MaterialCard::Shadow {} }, parent)
    , m_settings(settings)
    , m_zen(zen)
{
    setObjectName(QStringLiteral("zenModeBanner"));
    QVBoxLayout* stack = column();
    // The width left between the card's two insets: 480 - 2 * 36 = 408.
    const int innerWidth = maxWidth - 2 * style().inset;

    stack->addWidget(new ThemedLabel(QStringLiteral("Visual Zen Mode"), Theme::Typography::dialogTitle(),
                                     ThemedLabel::Ink::primary, this),
                     0, Qt::AlignHCenter);

    auto* hints = new QVBoxLayout;
    hints->setSpacing(2);
    for (const QString& line : { QStringLiteral("Left/Right to navigate \u00b7 T to tag/untag"),
                                 QStringLiteral("Caps Lock to turn auto-advance on/off \u00b7 Esc to exit") }) {
        auto* hint = new ThemedLabel(line, Theme::Typography::system(14), ThemedLabel::Ink::primary, this);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        hint->setMaximumWidth(innerWidth);
        // A wrapping label asks for a narrow width; each line keeps to one line where it fits.
        hint->setMinimumWidth(std::min(innerWidth, hint->fontMetrics().horizontalAdvance(line) + 2));
        hints->addWidget(hint, 0, Qt::AlignHCenter);
    }
    stack->addLayout(hints);

    auto* line = new Divider(Qt::Horizontal, this);
    stack->addWidget(line);

    m_autoAdvance = new QCheckBox(QStringLiteral("Auto advance"), this);
    m_autoAdvance->setToolTip(QStringLiteral(
        "Checked (default): tag/rating keys always advance to the next image. Unchecked: advancing follows the "
        "physical Caps Lock key instead, same as outside Zen mode."));
    // QCheckBox emits clicked for a user's click but not for setChecked(), so sync() can set the
    // box without writing the setting again.
    connect(m_autoAdvance, &QCheckBox::clicked, this, [this](bool on) { m_settings.setZenAutoAdvanceEnabled(on); });
    stack->addWidget(m_autoAdvance, 0, Qt::AlignHCenter);

    m_ambient = new QCheckBox(QStringLiteral("Play ambient sound"), this);
    connect(m_ambient, &QCheckBox::clicked, this, [this](bool on) { m_zen.setAmbientAudioEnabled(on); });
    stack->addWidget(m_ambient, 0, Qt::AlignHCenter);

    m_sound = new QComboBox(this);
    m_sound->setAccessibleName(QStringLiteral("Sound"));
    m_sound->setMaximumWidth(220);
    // The enum's integer travels as item data, so the choice is found by value and not by its
    // place in the menu; sync() looks it up in the same form.
    for (const AmbientSound sound : allCases<AmbientSound>())
        m_sound->addItem(displayName(sound), QVariant::fromValue(int(sound)));
    // QComboBox emits activated for a user's choice and not for setCurrentIndex(), so a reload
    // does not select the sound again.
    connect(m_sound, &QComboBox::activated, this,
            [this](int index) { m_zen.selectAmbientSound(AmbientSound(m_sound->itemData(index).toInt())); });
    stack->addWidget(m_sound, 0, Qt::AlignHCenter);

    m_volumeRow = new QWidget(this);
    auto* volume = new QHBoxLayout(m_volumeRow);
    volume->setContentsMargins(0, 0, 0, 0);
    volume->setSpacing(8);
    const auto secondary = [] { return Theme::Colors::secondaryText(); };
    volume->addWidget(new SymbolView(QStringLiteral("speaker.fill"), 10, secondary, QSize(12, 12), std::nullopt,
                                     m_volumeRow),
                      0, Qt::AlignVCenter);
    m_volume = new QSlider(Qt::Horizontal, m_volumeRow);
    m_volume->setAccessibleName(QStringLiteral("Volume"));
    m_volume->setRange(0, volumeSteps);
    m_volume->setMaximumWidth(160);
    m_volume->setMinimumWidth(160);
    // Unlike the signals used above, valueChanged also fires for setValue(), hence the m_syncing
    // test. A slider at 350 is stored as 350 / 1000 = 0.35; the cast to double keeps the division
    // from truncating to 0.
    connect(m_volume, &QSlider::valueChanged, this, [this](int value) {
        if (!m_syncing)
            m_zen.setAmbientVolume(double(value) / volumeSteps);
    });
    volume->addWidget(m_volume, 0, Qt::AlignVCenter);
    volume->addWidget(new SymbolView(QStringLiteral("speaker.wave.3.fill"), 10, secondary, QSize(12, 12),
                                     std::nullopt, m_volumeRow),
                      0, Qt::AlignVCenter);
    stack->addWidget(m_volumeRow, 0, Qt::AlignHCenter);

    FilterToggleButton::Options go;
    go.valueText = QStringLiteral("Let's go!");
    go.width = 140;
    go.height = 33;
    go.valueTextWeight = QFont::Bold;
    go.activeColor = Theme::Colors::accent();
    go.keyboardShortcut = QKeySequence(Qt::Key_Return);
    go.isActive = true;
    go.action = std::move(onDismiss);
    m_letsGo = new FilterToggleButton(std::move(go), this);
    stack->addWidget(m_letsGo, 0, Qt::AlignHCenter);

    // One slot serves the four signals because sync() reloads the whole card whichever setting
    // changed.
    for (auto signal : { &AppSettings::zenAutoAdvanceEnabledChanged, &AppSettings::zenAmbientAudioEnabledChanged,
                         &AppSettings::zenAmbientSoundChanged, &AppSettings::zenAmbientVolumeChanged })
        connect(&m_settings, signal, this, &ZenModeBanner::sync);
    // The first load must come after the controls are built, as sync() dereferences them without a
    // null check.
    sync();
}

void ZenModeBanner::sync()
{
    m_syncing = true;
    m_autoAdvance->setChecked(m_settings.zenAutoAdvanceEnabled());
    const bool ambient = m_settings.zenAmbientAudioEnabled();
    m_ambient->setChecked(ambient);
    // A stored sound that is not in the menu gives index -1 from findData(), which leaves the menu
    // with no selection.
    m_sound->setCurrentIndex(m_sound->findData(int(m_settings.zenAmbientSound())));
    // The volume is clamped before scaling, so 1.2 shows as 1000. Rounding moves the slider but
    // not the setting: 0.33333 shows as 333, and m_syncing keeps 0.333 from being stored in its
    // place.
    m_volume->setValue(int(std::lround(std::clamp(m_settings.zenAmbientVolume(), 0.0, 1.0) * volumeSteps)));
    m_sound->setVisible(ambient);
    m_volumeRow->setVisible(ambient);
    m_syncing = false;
}
