#pragma once
// Whether the settings sheet is shown and at which tab it opens. Every way of opening the
// settings goes through open(). Main thread only.
#include "settings/SettingsEnums.h"
#include "platform/Observable.h"

#include <QObject>
#include <optional>

class SettingsPresenter : public QObject {
    Q_OBJECT
    // Set true only by open(); set back to false by the sheet when it closes.
    VT_PUBLISHED_DISTINCT(bool, isShowing, setIsShowing, false)
    // The tab the sheet shows when it is next built; changed only by open().
    Q_PROPERTY(SettingsTab tab READ tab NOTIFY tabChanged)

public:
    // Answers whether the main window has another sheet or dialog attached. The main window
    // installs one; without it there is no main window and nothing is attached.
    class MainWindowSheets {
    public:
        virtual ~MainWindowSheets() = default;
        virtual bool hasAttachedSheet() const = 0;
    };

    // The application's one presenter.
    static SettingsPresenter& shared();

    explicit SettingsPresenter(QObject* parent = nullptr);

    SettingsTab tab() const { return m_tab; }
    Q_SIGNAL void tabChanged();

    // Not owned; pass nullptr before the window goes away.
    void setMainWindowSheets(const MainWindowSheets* sheets) { m_sheets = sheets; }

    // Opens the sheet at `tab` (General when none). Does nothing while the sheet is shown;
    // refused with beepRequested() while another sheet is attached to the main window.
    void open(std::optional<SettingsTab> tab = std::nullopt);

    // The shell answers with the system beep.
    Q_SIGNAL void beepRequested();

private:
    SettingsTab m_tab = SettingsTab::general;
    const MainWindowSheets* m_sheets = nullptr;
};
