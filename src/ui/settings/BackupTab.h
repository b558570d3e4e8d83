#pragma once
// The Backup tab: the project-backup switch, the chosen backup folder with its drive's state,
// "Choose…" (a folder panel) and "Clear". Main thread only.
#include "projects/BackupMonitor.h"
#include "ui/kit/FolderChooser.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class FilterToggleButton;
class SettingsToggleRow;
class TransferFolderBox;

class BackupTab : public QWidget {
    Q_OBJECT
public:
    // The folder box's second line: empty without a destination; the volume's name, then
    // " · connected" and the free space when known, " · checking…" while nothing is known yet,
    // or what keeps the drive from being used (pure).
    static std::optional<QString> detail(const std::optional<BackupDestination>& destination,
                                         BackupMonitor::Connection connection, std::optional<qint64> freeBytes);

    explicit BackupTab(BackupMonitor& monitor, QWidget* parent = nullptr);

    SettingsToggleRow* enableRow() const { return m_enableRow; }
    TransferFolderBox* folderBox() const { return m_folderBox; }
    FilterToggleButton* chooseButton() const { return m_choose; }
    FilterToggleButton* clearButton() const { return m_clear; }
    QWidget* buttonLine() const { return m_buttons; }
    bool isChoosing() const { return m_isChoosing; }
    FolderChooser* panel() const { return m_panel; }

    // Opens the folder panel (one at a time).
    void choose();
    // The panel ended: a confirmed folder becomes the destination.
    void panelEnded(const std::optional<QString>& folder);
    // Forgets the destination; nothing on the drive is touched.
    void clear();

private:
    void refresh();

    BackupMonitor& m_monitor;
    bool m_isChoosing = false;
    QPointer<FolderChooser> m_panel;
    SettingsToggleRow* m_enableRow = nullptr;
    TransferFolderBox* m_folderBox = nullptr;
    QWidget* m_buttons = nullptr;
    FilterToggleButton* m_choose = nullptr;
    FilterToggleButton* m_clear = nullptr;
};
