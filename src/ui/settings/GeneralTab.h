#pragma once
// The General tab of the settings sheet: eight sections of switches and drop-downs bound to
// the settings, the card-insert offer, and the preview cache. Every control writes its
// setting the moment it changes. Main thread only.
#include "ui/settings/PreviewCacheSettings.h"

#include <QWidget>

class AppSettings;
class CardInsertMonitor;
class SettingsCaption;
class SettingsDropdownRow;
class SettingsToggleRow;

class GeneralTab : public QWidget {
    Q_OBJECT
public:
    GeneralTab(AppSettings& appSettings, CardInsertMonitor& cardInsert, PreviewCacheSettings::Services cache,
               QWidget* parent = nullptr);

    // The row with this title (toggle or drop-down), or null.
    SettingsToggleRow* toggleRow(const QString& title) const;
    SettingsDropdownRow* dropdownRow(const QString& title) const;
    // The caption under "Hover face previews", shown while select-on-click-only is on.
    SettingsCaption* hoverOffCaption() const { return m_hoverOffCaption; }
    PreviewCacheSettings* previewCache() const { return m_previewCache; }
    SettingsCaption* burstGroupsCaption() const { return m_burstCaption; }
    // The burst-groups caption, naming the keys that skip between bursts.
    static QString burstCaption(bool swapNavigationAxes);

private:
    void selectOnClickOnlyChanged();

    AppSettings& m_settings;
    SettingsToggleRow* m_hoverRow = nullptr;
    SettingsCaption* m_hoverOffCaption = nullptr;
    SettingsCaption* m_burstCaption = nullptr;
    PreviewCacheSettings* m_previewCache = nullptr;
};
