#pragma once
// One tile of the launcher's project grid: the project's cover (or a placeholder symbol), its
// backup pill, a "Missing" badge while its folder is gone, its name and a line of counts, and
// the selected look. The card draws only state already in memory: the store's cover cache, the
// backup monitor, and whether the folder exists (tested by the launcher, which also lays its
// Back Up button over the card's bottom-trailing corner; the card keeps that room free).
//
// A click selects, a double click opens, a right click asks for the context menu: the card
// reports these and the launcher acts. Main thread only.
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"
#include "projects/Project.h"

#include <QColor>
#include <QLocale>
#include <QWidget>
#include <optional>

class ProjectStore;

namespace ProjectCounts {
// "1,234 tagged · 5,678 total", with the locale's grouping separators.
QString summary(qint64 tagged, qint64 total, const QLocale& locale = QLocale());
} // namespace ProjectCounts

namespace BackupPill {
QString symbol(BackupMonitor::PillState state);
QString label(BackupMonitor::PillState state);
QColor colour(BackupMonitor::PillState state);
// The help text: a first line in the unknown state, then the last backup or "Never backed up".
QString tooltip(BackupMonitor::PillState state, const std::optional<ProjectBackupRecord>& record,
                const QLocale& locale = QLocale());
// A date in the locale's abbreviated date style and short time style ("Dec 16, 2026, 14:05").
QString formattedDate(const QDateTime& date, const QLocale& locale = QLocale());
QSizeF size(BackupMonitor::PillState state);
} // namespace BackupPill

class ProjectCard : public QWidget {
    Q_OBJECT
public:
    ProjectCard(ProjectStore& projectStore, BackupMonitor& backup, QWidget* parent = nullptr);

    const Project& project() const { return m_project; }
    void setProject(const Project& project);
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);
    bool folderExists() const { return m_folderExists; }
    void setFolderExists(bool exists);

    // The card's height for a project: the cover area and the text lines it shows.
    static qreal heightFor(const Project& project);

    // What the card shows now.
    QImage thumbnail() const;
    QString placeholderSymbol() const; // empty while a cover is shown
    bool showsPill() const;
    bool showsMissingBadge() const { return !m_folderExists; }
    std::optional<QString> countsText() const;
    bool reservesBackUpRoom() const;
    QRectF pillRect() const;
    QRectF infoRect() const;

    Q_SIGNAL void clicked();
    Q_SIGNAL void doubleClicked();
    Q_SIGNAL void contextMenuRequested(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    ProjectStore& m_projectStore;
    BackupMonitor& m_backup;
    Project m_project;
    bool m_isSelected = false;
    bool m_folderExists = true;
};
