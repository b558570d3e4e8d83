#pragma once
// The application-wide notifications between views that share no state object, as typed
// signals on one bus. Posting emits at once on the calling thread (the main thread); there is
// no sender. Main thread only.
#include "settings/SettingsEnums.h"

#include <QObject>
#include <QString>
#include <optional>

class AppBus : public QObject {
    Q_OBJECT
public:
    static AppBus& shared();
    using QObject::QObject;

    // "Vantelle.openSettings": the settings sheet should open at `tab`, the raw value of a
    // SettingsTab ("general", "keyBindings", "adhdMode", "backup"), or empty for none.
    Q_SIGNAL void openSettings(const QString& tab);
    // "Vantelle.settingsClosed": the settings sheet has gone.
    Q_SIGNAL void settingsClosed();
    // "Vantelle.toggleZenMode": enter or leave visual zen mode.
    Q_SIGNAL void toggleZenMode();

    void postOpenSettings(std::optional<SettingsTab> tab = std::nullopt);
    void postSettingsClosed() { emit settingsClosed(); }
    void postToggleZenMode() { emit toggleZenMode(); }

    // The tab an open-settings request names: the SettingsTab whose raw value equals `tab`
    // exactly (case-sensitive); nullopt for an empty or unknown text.
    static std::optional<SettingsTab> settingsTab(const QString& tab);
};
