#pragma once
// The tool bar along the foot of the thumbnail grid: the "HQ" badge, a status area (the
// background jobs, else the cull-timer controls, else the quick-tag hint), a transient message
// (the face-panel conflict note, else marks that could not be saved, else a tag swap's result,
// else a lasting note while marks are not saved), the view toggles, the grid zoom
// slider and "Open Folder". Its looks follow the store and the settings. Main thread only.
#include "platform/Scheduler.h"

#include <QWidget>
#include <functional>
#include <memory>

class AppSettings;
class CullTimerControls;
class FilterToggleButton;
class HQBadge;
class ImageStore;
class ProjectStore;
class QLabel;
class QSlider;
class ScanStatusStack;
class ToolbarIconButton;

class BottomBar : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 conflictNoteMs = 3000;

    struct Host {
        std::function<void()> onSwitchToDevelop;
        std::function<void()> beep; // the system beep (the application's by default)
        // The conflict note's flag, when the host keeps it (the grid's key map sets it too);
        // the host then calls refresh() when it changes. Absent: the bar keeps its own.
        std::function<bool()> faceStripConflict = {};
        std::function<void(bool)> setFaceStripConflict = {};
        // The second-display preview: whether it is open, and the toggle's action (open when
        // closed, close when open). Without a toggle the bar offers none; the host calls
        // refresh() when the preview opens or closes.
        std::function<bool()> isDualDisplayActive = {};
        std::function<void()> toggleDualDisplay = {};
        // How many screens the system reports (the toggle shows from two); the system's count
        // when absent.
        std::function<int()> screenCount = {};
    };

    // scheduler: for the conflict note's reset (the shared one when null).
    BottomBar(ImageStore& store, AppSettings& settings, ProjectStore& projects, Host host,
              std::shared_ptr<Scheduler> scheduler = nullptr, QWidget* parent = nullptr);

    // The face-panel toggle: refused, with a beep and a 3-second note, while hover face
    // previews are on and no second-display preview is open.
    void tryToggleFaceStrip();
    bool faceStripConflict() const { return m_host.faceStripConflict ? m_host.faceStripConflict() : m_conflict; }

    void refresh();

    ScanStatusStack* scanStatus() const { return m_scan; }
    CullTimerControls* cullTimerControls() const { return m_cull; }
    QLabel* quickTagHint() const { return m_hint; }
    QLabel* message() const { return m_message; }
    ToolbarIconButton* developButton() const { return m_develop; }
    ToolbarIconButton* faceButton() const { return m_face; }
    ToolbarIconButton* quickTagButton() const { return m_quickTag; }
    // The dual-display toggle and the rule before it (hidden below two screens).
    ToolbarIconButton* dualDisplayButton() const { return m_dual; }
    QWidget* dualDisplayRule() const { return m_dualRule; }
    QSlider* zoomSlider() const { return m_slider; }
    HQBadge* hqBadge() const { return m_hq; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A click on the note of unsaved marks selects the images it counts.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setConflict(bool conflict);
    bool dualDisplayActive() const { return m_host.isDualDisplayActive && m_host.isDualDisplayActive(); }

    ImageStore& m_store;
    AppSettings& m_settings;
    Host m_host;
    std::shared_ptr<Scheduler> m_scheduler;
    bool m_conflict = false;
    std::vector<ScheduledTaskPtr> m_conflictResets;

    HQBadge* m_hq = nullptr;
    QWidget* m_hqRule = nullptr;
    ScanStatusStack* m_scan = nullptr;
    CullTimerControls* m_cull = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_message = nullptr;
    bool m_messageIsUnsavedNote = false;
    ToolbarIconButton* m_develop = nullptr;
    ToolbarIconButton* m_face = nullptr;
    ToolbarIconButton* m_quickTag = nullptr;
    ToolbarIconButton* m_dual = nullptr;
    QWidget* m_dualRule = nullptr;
    QSlider* m_slider = nullptr;
};
