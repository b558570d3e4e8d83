/*
 * Turns the optional settings tab into the signal's text and back, with an empty string for none.
 */
#include "app/bus/AppBus.h"

AppBus& AppBus::shared()
{
    static AppBus* bus = new AppBus(); // lives for the process
    return *bus;
}

void AppBus::postOpenSettings(std::optional<SettingsTab> tab)
{
    emit openSettings(tab ? toString(*tab) : QString());
}

std::optional<SettingsTab> AppBus::settingsTab(const QString& tab)
{
    return fromString<SettingsTab>(tab);
}
