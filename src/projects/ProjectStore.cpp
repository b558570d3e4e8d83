#include "projects/ProjectStore.h"

#include "files/CacheStore.h"
#include "files/MetadataCache.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/FileTree.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {

QMutex promptMutex;
ProjectStore::NamePrompt& promptSlot()
{
    static ProjectStore::NamePrompt prompt;
    return prompt;
}

QString localPath(const QString& folderURL)
{
    if (folderURL.startsWith(QLatin1String("file:"))) {
        const QUrl url(folderURL);
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return folderURL;
}

// The first entry of the list with that id.
template <typename List>
auto findById(List& list, const QUuid& id)
{
    return std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == id; });
}

} // namespace

ProjectStore::ProjectStore(QObject* parent) : ProjectStore(Options {}, parent) {}

ProjectStore::ProjectStore(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_saveURL(m_options.saveURL.isEmpty() ? defaultSaveURL() : m_options.saveURL)
    , m_thumbnailsFolder(m_options.thumbnailsFolder.isEmpty() ? AppPaths::applicationSupport() + QStringLiteral("/Thumbnails")
                                                              : m_options.thumbnailsFolder)
    , m_scheduler(m_options.scheduler ? m_options.scheduler : Scheduler::shared())
    , m_clock(m_options.clock ? m_options.clock : Clock::shared())
    , m_defaults(m_options.defaults ? *m_options.defaults : UserDefaults::standard())
{
    QDir().mkpath(QFileInfo(m_saveURL).absolutePath()); // a failure shows at the first write
    load();
    if (m_options.preloadThumbnails)
        preloadThumbnails();
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

ProjectStore::~ProjectStore() = default;

QString ProjectStore::defaultSaveURL()
{
    return AppPaths::applicationSupport() + QStringLiteral("/projects.plist");
}

void ProjectStore::load()
{
    QByteArray data;
    switch (FileTree::readFile(m_saveURL, data)) {
    case FileTree::ReadStatus::Missing:
        return;
    case FileTree::ReadStatus::Error:
        // Present but unreadable now: never replaced by a save of this run.
        m_mayOverwrite = false;
        qWarning().noquote() << "[ProjectStore] The project list could not be read; it is left as it is:" << m_saveURL;
        return;
    case FileTree::ReadStatus::Ok:
        break;
    }
    const std::optional<ProjectList::Decoded> decoded = ProjectList::decode(data);
    if (decoded) {
        m_projects = decoded->projects;
        if (decoded->rejected == 0)
            return;
        // Keep the whole file, unreadable entries included, before a save drops them.
        const QString aside = m_saveURL + QStringLiteral(".damaged");
        QFile::remove(aside);
        if (QFile::copy(m_saveURL, aside))
            m_keptAside = aside;
        else
            m_mayOverwrite = false;
    } else {
        m_keptAside = FileTree::setAside(m_saveURL);
        if (!m_keptAside)
            m_mayOverwrite = false;
    }
    qWarning().noquote() << "[ProjectStore] The project list held entries that could not be read; kept at"
                         << m_keptAside.value_or(m_saveURL);
    if (m_keptAside)
        QMetaObject::invokeMethod(this, [this] { emit listKeptAside(*m_keptAside); }, Qt::QueuedConnection);
}

QStringList ProjectStore::savedFolderPaths()
{
    return savedFolderPathsIn(defaultSaveURL());
}

QStringList ProjectStore::savedFolderPathsIn(const QString& saveURL)
{
    QByteArray data;
    if (FileTree::readFile(saveURL, data) != FileTree::ReadStatus::Ok)
        return {};
    const auto decoded = ProjectList::decode(data);
    QStringList paths;
    if (decoded) {
        for (const Project& p : decoded->projects)
            paths.append(p.folderPath);
    }
    return paths;
}

void ProjectStore::save()
{
    m_saveDebounceItem = m_scheduler->after(kSaveDelayMs, [this] { flush(); });
}

bool ProjectStore::flush()
{
    m_saveDebounceItem.reset();
    if (!m_mayOverwrite) {
        qWarning().noquote() << "[ProjectStore] Not saving over a project list that could not be kept aside:" << m_saveURL;
        return false;
    }
    const std::optional<QByteArray> data = ProjectList::encode(m_projects);
    if (!data)
        return false;
    QString error;
    if (!AtomicFile::write(m_saveURL, *data, &error, true)) {
        qWarning().noquote() << "[ProjectStore] The project list could not be saved:" << error;
        return false;
    }
    return true;
}

void ProjectStore::setActiveProject(const std::optional<Project>& project)
{
    m_activeProject = project;
    emit activeProjectChanged();
}

QString ProjectStore::canonicalFolderPath(const QString& folderURL)
{
    const QString path = localPath(folderURL);
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

std::optional<Project> ProjectStore::projectForFolder(const QString& folderURL) const
{
    const QString path = canonicalFolderPath(folderURL);
    for (const Project& p : m_projects) {
        if (p.folderPath == path || canonicalFolderPath(p.folderPath) == path)
            return p;
    }
    return std::nullopt;
}

Project ProjectStore::newProject(const QString& path, const QString& name, bool userSet) const
{
    Project p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.folderPath = path;
    p.lastOpenedAt = m_clock->now();
    p.nameIsUserSet = userSet;
    return p;
}

void ProjectStore::setNamePrompt(NamePrompt prompt)
{
    QMutexLocker lock(&promptMutex);
    promptSlot() = std::move(prompt);
}

std::optional<QString> ProjectStore::promptForNewProjectName(const QString& defaultName)
{
    NamePrompt prompt;
    {
        QMutexLocker lock(&promptMutex);
        prompt = promptSlot();
    }
    if (!prompt)
        return defaultName;
    const std::optional<QString> answer = prompt(defaultName);
    if (!answer)
        return std::nullopt;
    return normalisedName(*answer, defaultName);
}

QString ProjectStore::normalisedName(const QString& answer, const QString& defaultName)
{
    qsizetype start = 0;
    qsizetype end = answer.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(answer.at(start)))
        ++start;
    while (end > start && blank(answer.at(end - 1)))
        --end;
    const QString trimmed = answer.mid(start, end - start);
    return trimmed.isEmpty() ? defaultName : trimmed;
}

bool ProjectStore::beginOpeningFolder(const QString& folderURL)
{
    if (const auto existing = projectForFolder(folderURL)) {
        open(*existing);
        return true;
    }
    const QString path = canonicalFolderPath(folderURL);
    const QString defaultName = QFileInfo(path).fileName();
    const std::optional<QString> name = promptForNewProjectName(defaultName);
    if (!name)
        return false;
    open(newProject(path, *name, *name != defaultName));
    return true;
}

void ProjectStore::openFolder(const QString& folderURL)
{
    if (const auto existing = projectForFolder(folderURL)) {
        open(*existing);
        return;
    }
    const QString path = canonicalFolderPath(folderURL);
    open(newProject(path, QFileInfo(path).fileName(), false));
}

void ProjectStore::open(const Project& project)
{
    Project copy = project;
    copy.lastOpenedAt = m_clock->now();
    setActiveProject(copy);
    if (findById(m_projects, copy.id) == m_projects.end())
        upsert(copy);
}

void ProjectStore::upsert(const Project& project)
{
    const auto it = findById(m_projects, project.id);
    if (it != m_projects.end())
        *it = project;
    else
        m_projects.prepend(project);
    std::stable_sort(m_projects.begin(), m_projects.end(),
                     [](const Project& a, const Project& b) { return a.lastOpenedAt > b.lastOpenedAt; });
    emit projectsChanged();
    save();
    loadOrGenerateThumbnail(project);
}

void ProjectStore::updateCounts(qint64 tagged, qint64 preview, qint64 total)
{
    if (!m_activeProject)
        return;
    Project p = *m_activeProject;
    p.taggedCount = tagged;
    p.previewCount = preview;
    p.totalCount = total;
    upsert(p);
    setActiveProject(p);
}

void ProjectStore::updateBackup(const QUuid& id, const std::optional<ProjectBackupRecord>& record)
{
    const auto it = findById(m_projects, id);
    if (it == m_projects.end() || it->backup == record)
        return;
    it->backup = record;
    if (m_activeProject && m_activeProject->id == id) {
        m_activeProject->backup = record;
        emit activeProjectChanged();
    }
    emit projectsChanged();
    save();
}

void ProjectStore::rename(const Project& project, const QString& name)
{
    Project p = project;
    if (const auto it = findById(m_projects, project.id); it != m_projects.end())
        p = *it; // the current entry: only the name changes
    p.name = name;
    p.nameIsUserSet = true;
    upsert(p);
    if (m_activeProject && m_activeProject->id == p.id) {
        Project active = *m_activeProject;
        active.name = name;
        active.nameIsUserSet = true;
        setActiveProject(active);
    }
}

ProjectStore::RelinkResult ProjectStore::relink(const Project& project, const QString& folderURL)
{
    const QString path = canonicalFolderPath(folderURL);
    for (const Project& other : std::as_const(m_projects)) {
        if (other.id != project.id && (other.folderPath == path || canonicalFolderPath(other.folderPath) == path))
            return FolderInUse { other.name };
    }
    const auto it = findById(m_projects, project.id);
    if (it == m_projects.end())
        return Relinked { project };
    if (it->folderPath != path && canonicalFolderPath(it->folderPath) != path)
        CacheStore::relink(it->folderPath, path);
    it->folderPath = path;
    if (!it->nameIsUserSet)
        it->name = QFileInfo(path).fileName();
    const Project updated = *it;
    if (m_activeProject && m_activeProject->id == updated.id)
        setActiveProject(updated);
    emit projectsChanged();
    save();
    return Relinked { updated };
}

void ProjectStore::remove(const Project& project)
{
    if (project.thumbnailPath)
        FileOps::removeFile(*project.thumbnailPath);
    const QString folder = project.folderPath;
    MetadataCache::deleteFor(folder);
    (void)QtConcurrent::run(ThreadPools::utility(), [folder] { CacheStore::purge(folder); });
    m_defaults.remove(QStringLiteral("lastTagged:") + folder);
    m_projects.removeIf([&](const Project& p) { return p.id == project.id; });
    if (m_activeProject && m_activeProject->id == project.id)
        setActiveProject(std::nullopt);
    emit projectsChanged();
    save();
}

// ---- covers ---------------------------------------------------------------------------------

QThreadPool* ProjectStore::pool(bool userInitiated) const
{
    if (m_options.coverPool)
        return m_options.coverPool;
    return userInitiated ? ThreadPools::userInitiated() : ThreadPools::background();
}

QString ProjectStore::thumbnailPathFor(const QUuid& id) const
{
    return m_thumbnailsFolder + QLatin1Char('/') + ProjectList::idText(id) + QStringLiteral(".jpg");
}

const QSet<QString>& ProjectStore::fallbackImageExtensions()
{
    static const QSet<QString> extensions {
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("tiff"), QStringLiteral("tif"),
        QStringLiteral("heic"), QStringLiteral("arw"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"),
        QStringLiteral("raf"), QStringLiteral("dng"), QStringLiteral("orf"), QStringLiteral("rw2"),
    };
    return extensions;
}

QStringList ProjectStore::fallbackCandidates(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0 && fallbackImageExtensions().contains(name.mid(dot + 1).toLower()))
            out.append(name);
    }
    // QString's operator< orders by UTF-16 code units: case-sensitive, digits one by one.
    std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a < b; });
    return out;
}

QImage ProjectStore::generateFallbackThumbnail(const Project& project)
{
    const std::optional<QStringList> names = FileTree::list(project.folderPath);
    if (!names)
        return {};
    const QStringList candidates = fallbackCandidates(*names);
    if (candidates.isEmpty())
        return {};
    const QString path = QDir(project.folderPath).filePath(candidates.first());
    if (!FileTree::isReadableRegularFile(path))
        return {};
    std::unique_ptr<ImageDecode::Source> source = ImageDecode::open(path);
    if (!source)
        return {};
    ImageDecode::ThumbnailOptions options;
    options.maxPixelSize = kFallbackThumbnailMaxPixelSize;
    options.mode = ImageDecode::ThumbnailMode::FromImageIfAbsent;
    options.withTransform = true;
    QImage image = source->thumbnail(options);
    const QSize full = source->orientedPixelSize();
    const int wanted = std::min(kFallbackThumbnailMaxPixelSize, std::max(full.width(), full.height()));
    if (!image.isNull() && std::max(image.width(), image.height()) < wanted) {
        // An embedded thumbnail smaller than the cover: decode the image itself.
        options.mode = ImageDecode::ThumbnailMode::FromImageAlways;
        const QImage decoded = source->thumbnail(options);
        if (!decoded.isNull())
            image = decoded;
    }
    if (!image.isNull())
        image.setDevicePixelRatio(2.0);
    return image;
}

void ProjectStore::saveThumbnail(const QImage& image, const Project& project)
{
    if (image.isNull())
        return;
    const QUuid id = project.id;
    const QString path = thumbnailPathFor(id);
    const QString folder = m_thumbnailsFolder;
    struct Written {
        bool encoded = false;
        bool written = false;
    };
    BackgroundWork::run(
        pool(true), this,
        [image, path, folder] {
            Written w;
            QDir().mkpath(folder);
            const QByteArray jpeg = ImageEncoder::jpeg(image, kThumbnailQuality);
            w.encoded = !jpeg.isEmpty();
            if (w.encoded) {
                QString error;
                w.written = AtomicFile::write(path, jpeg, &error, true);
                if (!w.written)
                    qWarning().noquote() << "[ProjectStore] A project cover could not be written:" << error;
            }
            return w;
        },
        [this, id, image, path](Written w) {
            if (!w.encoded)
                return;
            applyThumbnail(id, image, w.written ? std::optional<QString>(path) : std::nullopt);
        });
}

void ProjectStore::applyThumbnail(const QUuid& id, const QImage& image, const std::optional<QString>& path)
{
    const auto it = findById(m_projects, id);
    if (it == m_projects.end()) {
        // Removed meanwhile: not brought back, and its cover file goes too.
        if (path)
            FileOps::removeFile(*path);
        return;
    }
    m_thumbnailCache.insert(id, image);
    emit thumbnailCacheChanged();
    if (!path || it->thumbnailPath == path)
        return;
    Project entry = *it; // only the cover changes
    entry.thumbnailPath = path;
    upsert(entry);
    if (m_activeProject && m_activeProject->id == id) {
        Project active = *m_activeProject;
        active.thumbnailPath = path;
        setActiveProject(active);
    }
}

void ProjectStore::loadOrGenerateThumbnail(const Project& project)
{
    if (m_thumbnailCache.contains(project.id))
        return;
    const QUuid id = project.id;
    if (project.thumbnailPath) {
        const QString path = *project.thumbnailPath;
        BackgroundWork::run(
            pool(true), this,
            [path] {
                QByteArray bytes;
                if (FileTree::readFile(path, bytes) != FileTree::ReadStatus::Ok)
                    return QImage();
                QImage image = QImage::fromData(bytes);
                if (!image.isNull())
                    image.setDevicePixelRatio(2.0);
                return image;
            },
            [this, id](QImage image) {
                if (image.isNull() || findById(m_projects, id) == m_projects.end())
                    return;
                m_thumbnailCache.insert(id, image);
                emit thumbnailCacheChanged();
            });
        return;
    }
    BackgroundWork::run(
        pool(false), this, [project] { return generateFallbackThumbnail(project); },
        [this, project](QImage image) {
            if (image.isNull() || findById(m_projects, project.id) == m_projects.end())
                return;
            m_thumbnailCache.insert(project.id, image);
            emit thumbnailCacheChanged();
            saveThumbnail(image, project);
        });
}

void ProjectStore::preloadThumbnails()
{
    const QList<Project> projects = m_projects;
    for (const Project& p : projects)
        loadOrGenerateThumbnail(p);
}
