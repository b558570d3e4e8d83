/*
 * Shows where project backups go and whether that drive can be used, and lets the user choose or
 * clear the folder. BackupMonitor owns the state; refresh() copies it into the widgets at the
 * start, on the monitor's change signal and after the tab's own actions. Choosing does not block:
 * choose() opens a panel and returns, and the result comes later through panelEnded(), or goes
 * straight to the monitor if the tab has gone. m_isChoosing spans that time and keeps a second
 * panel from opening.
 */
#include "ui/settings/BackupTab.h"

#include "projects/BackupMonitor.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/FolderChooser.h"
#include "ui/kit/Theme.h"
#include "ui/kit/TransferPanel.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsLabels.h"

#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

std::optional<QString> BackupTab::detail(const std::optional<BackupDestination>& destination,
                                         BackupMonitor::Connection connection, std::optional<qint64> freeBytes)
{
    using C = BackupMonitor::Connection;
    if (!destination)
        return std::nullopt;
    const QString sep = QStringLiteral(" \u00B7 ");
    // Of the listed states, connected alone leaves the switch; the others return their own text
    // and ignore freeBytes. A new Connection value needs a case here, or it would come out below
    // as connected.
    switch (connection) {
    case C::connected:
        break;
    case C::checking:
        return destination->volumeName + sep + QStringLiteral("checking\u2026");
    case C::notAnswering:
        return destination->volumeName + sep + QStringLiteral("not responding");
    case C::unidentified:
        return destination->volumeName + sep + QStringLiteral("not recognised \u2014 choose the drive again");
    case C::none:
    case C::notConnected:
        return destination->volumeName + sep + QStringLiteral("not connected");
    }
    QString text = destination->volumeName + sep + QStringLiteral("connected");
    // Tests for a known size, not a non-zero one, so a drive with 0 bytes left still gets its free
    // figure. With no size known, a volume named Photos reads "Photos · connected".
    if (freeBytes)
        text += sep + SettingsLabels::fileSizeText(*freeBytes) + QStringLiteral(" free");
    return text;
}

BackupTab::BackupTab(BackupMonitor& monitor, QWidget* parent)
    : QWidget(parent)
    , m_monitor(monitor)
{
    BackupMonitor* m = &monitor;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(new SettingsSection(QStringLiteral("Project Backup"), [&](QVBoxLayout* rows) {
        m_enableRow = new SettingsToggleRow(
            QStringLiteral("Enable project backup"),
            Binding<bool>::member(m, &BackupMonitor::isEnabled, &BackupMonitor::setEnabled, &BackupMonitor::changed),
            QStringLiteral("On (default): projects show a backup status pill, a banner appears when the backup drive "
                           "is connected and projects aren't backed up, and Back Up Project\u2026 is in each "
                           "project's right-click menu. Off: all of that is hidden and Vantelle stops checking the "
                           "drive. Your backup folder is remembered either way."));
        rows->addWidget(m_enableRow);

        m_folderBox = new TransferFolderBox(std::nullopt, std::nullopt, QStringLiteral("No backup folder chosen"),
                                            QStringLiteral("externaldrive"));
        rows->addWidget(m_folderBox);

        m_buttons = new QWidget;
        auto* line = new QHBoxLayout(m_buttons);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        m_choose = new FilterToggleButton(
            settingsButtonOptions(QStringLiteral("Choose\u2026"), 96, 30, [this] { choose(); }), m_buttons);
        line->addWidget(m_choose, 0, Qt::AlignVCenter);
        m_clear = new FilterToggleButton(settingsButtonOptions(QStringLiteral("Clear"), 72, 30, [this] { clear(); }),
                                         m_buttons);
        line->addWidget(m_clear, 0, Qt::AlignVCenter);
        line->addStretch(1);
        rows->addWidget(m_buttons);

        rows->addWidget(new SettingsCaption(QStringLiteral(
            "Right-click a project in the project view and choose Back Up Project\u2026 to copy every file in its "
            "folder here. Each project gets its own folder, and nothing on the backup is ever deleted or "
            "overwritten \u2014 not even when you remove a project from Vantelle.")));
    }));
    column->addStretch(1);
    // Connected before the drive check at the end, so a changed() sent during that check already
    // reaches the tab.
    connect(m, &BackupMonitor::changed, this, &BackupTab::refresh);
    refresh();
    // The drive's state and free space as they are now; shown when the check answers.
    monitor.refreshConnection();
}

void BackupTab::refresh()
{
    const auto& destination = m_monitor.destination();
    m_folderBox->setUrl(destination ? std::optional<QString>(destination->path) : std::nullopt);
    m_folderBox->setDetail(detail(destination, m_monitor.connection(), m_monitor.freeBytes()));
    m_choose->setActive(!destination);
    m_clear->setVisible(destination.has_value());
    // Disabling the parent widget covers Choose and Clear together, while backup is off or the
    // panel is open.
    m_buttons->setEnabled(m_monitor.isEnabled() && !m_isChoosing);
}

void BackupTab::choose()
{
    if (m_isChoosing)
        return;
    // Set before refresh(), which reads it to disable the buttons; panelEnded() clears it again.
    m_isChoosing = true;
    refresh();
    // Opens on the backup folder, waiting there for its drive, else at the home folder. A
    // free-standing panel: its choice is applied even when the tab has gone meanwhile.
    auto* panel = new FolderChooser(nullptr, QStringLiteral("Choose the folder (usually on an external drive) where "
                                                            "Vantelle should back up your projects."));
    panel->setAcceptLabel(QStringLiteral("Use as Backup"));
    panel->setCanCreateFolders(true);
    if (const auto& destination = m_monitor.destination())
        panel->setStartFolders({ destination->path });
    // The panel deletes itself when closed, and m_panel, a QPointer, then turns null by itself.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    m_panel = panel;
    QPointer<BackupTab> self(this);
    BackupMonitor* monitor = &m_monitor;
    // The monitor is the receiver, not the tab, so the connection outlives the tab and ends if the
    // monitor goes, which keeps the captured monitor pointer valid. An accepted panel with an
    // empty folder counts as cancelled.
    connect(panel, &QDialog::finished, monitor, [self, monitor, panel](int result) {
        std::optional<QString> folder;
        if (result == QDialog::Accepted && !panel->chosenFolder().isEmpty())
            folder = panel->chosenFolder();
        if (self)
            self->panelEnded(folder);
        else if (folder)
            monitor->setDestination(*folder);
    });
    panel->show();
}

void BackupTab::panelEnded(const std::optional<QString>& folder)
{
    // Cleared first, so a refresh() set off by setDestination() already finds the panel closed.
    // Without a folder the old destination stays, and refresh() updates the buttons.
    m_isChoosing = false;
    if (folder)
        m_monitor.setDestination(*folder);
    refresh();
}

void BackupTab::clear()
{
    m_monitor.clearDestination();
    refresh();
}
