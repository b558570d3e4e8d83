/*
 * Opens the settings sheet by publishing state, after turning away calls that come while a sheet
 * is up.
 */
#include "settings/SettingsPresenter.h"

SettingsPresenter& SettingsPresenter::shared()
{
    static SettingsPresenter* presenter = new SettingsPresenter; // lives for the whole run
    return *presenter;
}

SettingsPresenter::SettingsPresenter(QObject* parent) : QObject(parent) {}

void SettingsPresenter::open(std::optional<SettingsTab> tab)
{
    if (isShowing())
        return;
    if (m_sheets && m_sheets->hasAttachedSheet()) {
        emit beepRequested();
        return;
    }
    const SettingsTab next = tab.value_or(SettingsTab::general);
    // Settled before isShowing turns true, so code reacting to that flag already reads the new
    // tab.
    if (next != m_tab) {
        m_tab = next;
        emit tabChanged();
    }
    setIsShowing(true);
}
