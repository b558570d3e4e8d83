#pragma once
// The settings sheet: the title line, a tab bar of four tabs, the chosen tab in a scrolling
// area and "Done" (also Escape). Every control writes its setting at once; there is no Apply
// or Cancel. Each opening starts at the presenter's tab; picking a tab rebuilds the content, so
// a tab's own state (a key being recorded) does not survive the switch. Main thread only.
#include "settings/SettingsEnums.h"
#include "ui/settings/PreviewCacheSettings.h"

#include <QDialog>
#include <map>
#include <memory>

class AppSettings;
class BackupMonitor;
class CardInsertMonitor;
class FilterToggleButton;
class ImageStore;
class KeyBindings;
class QScrollArea;
class Scheduler;

class KeyPreferencesView : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 680;

    struct Environment {
        KeyBindings& bindings;
        AppSettings& appSettings;
        CardInsertMonitor& cardInsert;
        BackupMonitor& backup;
        PreviewCacheSettings::Services previewCache {};
        std::shared_ptr<Scheduler> scheduler {}; // null: Scheduler::shared()
    };

    // What clearing the caches does to an open folder: its preview passes stop first (the
    // clearing waits for a running one to end), and afterwards the store and the face analyser
    // forget what they knew of the deleted files.
    static PreviewCacheSettings::Services previewCacheServices(ImageStore& store);

    KeyPreferencesView(Environment environment, SettingsTab selection, QWidget* parent = nullptr);

    SettingsTab selection() const { return m_selection; }
    // The tab bar's action: shows another tab (the presenter's tab is left as it is).
    void select(SettingsTab tab);
    QWidget* content() const { return m_content; }
    FilterToggleButton* tabButton(SettingsTab tab) const { return m_tabButtons.at(tab); }
    FilterToggleButton* doneButton() const { return m_done; }
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildTab(SettingsTab tab);

    Environment m_env;
    SettingsTab m_selection;
    std::map<SettingsTab, FilterToggleButton*> m_tabButtons;
    FilterToggleButton* m_done = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
};
