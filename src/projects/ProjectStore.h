#pragma once
// The project list: one project per opened folder, and the active project whose folder the
// main window shows. While no project is active the window shows the launcher.
//
// This is the part of the store the application shell relies on; the list is kept in memory
// for the run (it is not yet saved). Main thread only, except savedFolderPaths().
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

struct Project {
    QUuid id;
    QString name;
    QString folderPath;
    QDateTime lastOpenedAt;
    int taggedCount = 0;
    int previewCount = 0;
    int totalCount = 0;
    bool operator==(const Project&) const = default;
};

class ProjectStore : public QObject {
    Q_OBJECT
public:
    explicit ProjectStore(QObject* parent = nullptr);

    const std::optional<Project>& activeProject() const { return m_activeProject; }
    // Emits on every assignment; empty returns the window to the launcher.
    void setActiveProject(const std::optional<Project>& project);
    Q_SIGNAL void activeProjectChanged();

    const QList<Project>& projects() const { return m_projects; }

    // Opens the project of the folder (path or file URL), creating it (named after the folder)
    // when there is none. No prompt.
    void openFolder(const QString& folderURL);
    // Opens or creates the folder's project and makes it active; answers whether it did.
    bool beginOpeningFolder(const QString& folderURL);
    // Stores the project: replaces the one with its id or inserts it first; newest first.
    void upsert(const Project& project);
    // Writes the counts into the active project; nothing without one.
    void updateCounts(int tagged, int preview, int total);

    // The folder paths of the saved projects, read from disk; safe off the main thread.
    static QStringList savedFolderPaths();

private:
    void open(Project project);

    std::optional<Project> m_activeProject;
    QList<Project> m_projects;
};
