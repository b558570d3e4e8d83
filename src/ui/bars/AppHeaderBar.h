#pragma once
// The strip across the top of the main window while a project is open: the logo, the filter
// bar, the tools (cull timer, focus timer, dark mode, settings) as an icon row or, below 1415
// wide, a compact menu, "Import More" and "Export Images"; below them, while a focus session
// exists, the focus-timer row. It owns no state: controls read and write the shared state
// objects, and the sheets two buttons ask for are presented by the main window. Main thread
// only.
#include <QWidget>

class AppSettings;
class FilterToggleButton;
class FocusTimerManager;
class ImageStore;
class QLabel;
class QMenu;
class QToolButton;
class ToolbarIconButton;
class VantelleLogo;

class AppHeaderBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int smallGap = 8;
    static constexpr int rowHeight = 38;

    // trailing: the content after the logo (the filter bar), owned from now on.
    AppHeaderBar(ImageStore& store, AppSettings& settings, FocusTimerManager& focusTimer, QWidget* trailing,
                 QWidget* parent = nullptr);

    // The width of the window's content: the tools form and the logo block follow it.
    void setWindowWidth(double width);
    double windowWidth() const { return m_windowWidth; }

    // Reads the shared state again (also run on every change it publishes).
    void refresh();

    // The tools' actions, in the order both forms offer them.
    void toggleCullTimer();
    void toggleFocusOverlay();
    void toggleDarkMode();
    void openSettings();

    bool showsToolsMenu() const;
    QToolButton* toolsMenuButton() const { return m_toolsMenu; }
    QMenu* toolsMenu() const { return m_menu; }
    QWidget* iconRow() const { return m_iconRow; }
    ToolbarIconButton* toolButton(int index) const { return m_tools[index]; }
    FilterToggleButton* importMoreButton() const { return m_importMore; }
    FilterToggleButton* exportButton() const { return m_export; }
    QWidget* focusRow() const { return m_focusRow; }
    QLabel* focusRowText() const { return m_focusText; }
    ToolbarIconButton* focusPlayPause() const { return m_focusPlayPause; }
    QWidget* logoBlock() const { return m_logoBlock; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildToolsMenu();

    ImageStore& m_store;
    AppSettings& m_settings;
    FocusTimerManager& m_focusTimer;
    double m_windowWidth = 0;

    QWidget* m_logoBlock = nullptr;
    VantelleLogo* m_logo = nullptr;
    QToolButton* m_toolsMenu = nullptr;
    QMenu* m_menu = nullptr;
    QWidget* m_iconRow = nullptr;
    ToolbarIconButton* m_tools[4] {};
    FilterToggleButton* m_importMore = nullptr;
    FilterToggleButton* m_export = nullptr;
    QWidget* m_focusRow = nullptr;
    QLabel* m_focusText = nullptr;
    ToolbarIconButton* m_focusPlayPause = nullptr;
};
