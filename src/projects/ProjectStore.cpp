#include "projects/ProjectStore.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

namespace {

QString folderPathOf(const QString& folderURL)
{
    const QUrl url(folderURL);
    const QString path = url.isLocalFile() ? url.toLocalFile() : folderURL;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

ProjectStore::ProjectStore(QObject* parent)
    : QObject(parent)
{
}

void ProjectStore::setActiveProject(const std::optional<Project>& project)
{
    m_activeProject = project;
    emit activeProjectChanged();
}

void ProjectStore::openFolder(const QString& folderURL)
{
    const QString path = folderPathOf(folderURL);
    const auto it = std::find_if(m_projects.cbegin(), m_projects.cend(),
                                 [&](const Project& p) { return p.folderPath == path; });
    if (it != m_projects.cend()) {
        open(*it);
        return;
    }
    Project project;
    project.id = QUuid::createUuid();
    project.name = QFileInfo(path).fileName();
    project.folderPath = path;
    open(project);
}

bool ProjectStore::beginOpeningFolder(const QString& folderURL)
{
    openFolder(folderURL);
    return true;
}

void ProjectStore::open(Project project)
{
    project.lastOpenedAt = Clock::shared()->now();
    setActiveProject(project);
    upsert(project);
}

void ProjectStore::upsert(const Project& project)
{
    const auto it = std::find_if(m_projects.begin(), m_projects.end(),
                                 [&](const Project& p) { return p.id == project.id; });
    if (it != m_projects.end())
        *it = project;
    else
        m_projects.prepend(project);
    std::stable_sort(m_projects.begin(), m_projects.end(),
                     [](const Project& a, const Project& b) { return a.lastOpenedAt > b.lastOpenedAt; });
}

void ProjectStore::updateCounts(int tagged, int preview, int total)
{
    if (!m_activeProject)
        return;
    Project project = *m_activeProject;
    project.taggedCount = tagged;
    project.previewCount = preview;
    project.totalCount = total;
    upsert(project);
    setActiveProject(project);
}

QStringList ProjectStore::savedFolderPaths()
{
    return {}; // nothing is saved across runs yet
}
