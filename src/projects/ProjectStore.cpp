#include "projects/ProjectStore.h"

#include "files/CacheStore.h"
#include "files/MetadataCache.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/DriveQueue.h"
#include "platform/DriveWork.h"
#include "platform/FileOps.h"
#include "platform/FileTree.h"
#include "platform/FolderPath.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeWatcher.h"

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

// Reads the list file. A file where its folder should be leaves the list out of reach: that
// is no missing list but one that cannot be read. A file past the bound is damaged (TooLarge).
FileTree::ReadStatus readListFile(const QString& path, QByteArray& data, QString* reason)
{
    const FileTree::ReadStatus status = FileTree::readBoundedFile(path, data, ProjectStore::kMaxListBytes, reason);
    if (status != FileTree::ReadStatus::Missing)
        return status;
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.exists() || folder.isDir())
        return status;
    if (reason)
        *reason = QStringLiteral("\u201C%1\u201D is a file, not a folder").arg(folder.filePath());
    return FileTree::ReadStatus::Error;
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
    m_blocked = readList(true) == Read::blocked;
    resolveFolders(m_projects);
    if (m_options.preloadThumbnails)
        preloadThumbnails();
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

ProjectStore::~ProjectStore()
{
    // Cover work reads files through the image plug-ins: none may outlive the store (and, at
    // quit, the application it runs in).
    for (QFuture<void>& work : m_coverWork)
        work.waitForFinished();
}

void ProjectStore::track(QFuture<void> work)
{
    m_coverWork.removeIf([](const QFuture<void>& f) { return f.isFinished(); });
    m_coverWork.append(std::move(work));
}

QString ProjectStore::defaultSaveURL()
{
    return AppPaths::applicationSupport() + QStringLiteral("/projects.plist");
}

ProjectStore::Read ProjectStore::readList(bool atLoad)
{
    QByteArray data;
    QString reason;
    const FileTree::ReadStatus status = readListFile(m_saveURL, data, &reason);
    const auto unreadable = [&](const QString& why) {
        qWarning().noquote() << "[ProjectStore] The project list could not be read; it is left as it is:" << m_saveURL
                             << why;
        if (atLoad)
            setNotice({ ListNotice::Kind::unreadable, m_saveURL, {}, why, 0 });
        return Read::blocked;
    };
    switch (status) {
    case FileTree::ReadStatus::Missing:
        return Read::ok;
    case FileTree::ReadStatus::Error:
        return unreadable(reason);
    case FileTree::ReadStatus::TooLarge:
    case FileTree::ReadStatus::Ok:
        break;
    }

    const std::optional<ProjectList::Decoded> decoded
        = status == FileTree::ReadStatus::Ok ? ProjectList::decode(data) : std::nullopt;
    if (!decoded) {
        const std::optional<QString> aside = FileTree::setAside(m_saveURL);
        if (!aside)
            return unreadable(QStringLiteral("it is damaged and could not be set aside"));
        qWarning().noquote() << "[ProjectStore] The project list could not be decoded; kept at" << *aside << reason;
        if (atLoad)
            setNotice({ ListNotice::Kind::keptAside, m_saveURL, *aside,
                        status == FileTree::ReadStatus::TooLarge ? reason : QString(), 0 });
        return Read::ok;
    }
    if (decoded->rejected > 0) {
        // Keep the whole file, unreadable entries included, before a save drops them.
        const QString aside = m_saveURL + QStringLiteral(".damaged");
        QFile::remove(aside);
        const bool kept = QFile::copy(m_saveURL, aside);
        qWarning().noquote() << "[ProjectStore] The project list held" << decoded->rejected
                             << "entries that could not be read; kept at" << (kept ? aside : m_saveURL);
        if (atLoad)
            setNotice({ ListNotice::Kind::entriesLeftOut, m_saveURL, kept ? aside : QString(), {}, decoded->rejected });
        if (atLoad)
            m_projects = decoded->projects;
        if (!kept)
            return Read::blocked;
    } else if (atLoad) {
        m_projects = decoded->projects;
    }
    if (!atLoad)
        mergeFromFile(decoded->projects);
    return Read::ok;
}

void ProjectStore::mergeFromFile(const QList<Project>& fromFile)
{
    // This run's entries win; the file adds the projects this run has not seen or removed.
    QSet<QUuid> known;
    for (const Project& p : std::as_const(m_projects))
        known.insert(p.id);
    QList<Project> added;
    for (const Project& p : fromFile) {
        if (!known.contains(p.id) && !m_removedIds.contains(p.id)) {
            known.insert(p.id);
            m_projects.append(p);
            added.append(p);
        }
    }
    std::stable_sort(m_projects.begin(), m_projects.end(),
                     [](const Project& a, const Project& b) { return a.lastOpenedAt > b.lastOpenedAt; });
    if (added.isEmpty())
        return;
    resolveFolders(added);
    emit projectsChanged();
    for (const Project& p : std::as_const(added))
        loadOrGenerateThumbnail(p);
}

void ProjectStore::setNotice(ListNotice notice)
{
    m_notice = std::move(notice);
    QMetaObject::invokeMethod(this, &ProjectStore::listNoticeChanged, Qt::QueuedConnection);
}

std::optional<QStringList> ProjectStore::savedFolderPaths()
{
    return savedFolderPathsIn(defaultSaveURL());
}

std::optional<QStringList> ProjectStore::savedFolderPathsIn(const QString& saveURL)
{
    QByteArray data;
    switch (readListFile(saveURL, data, nullptr)) {
    case FileTree::ReadStatus::Error:
        return std::nullopt;
    case FileTree::ReadStatus::Missing:
    case FileTree::ReadStatus::TooLarge: // damaged: lists no folder, as an undecodable list
        return QStringList {};
    case FileTree::ReadStatus::Ok:
        break;
    }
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
    if (m_blocked) {
        // Never written over before it has been read: try again now.
        QDir().mkpath(QFileInfo(m_saveURL).absolutePath());
        if (readList(false) == Read::blocked)
            return false;
        m_blocked = false;
        m_removedIds.clear();
    }
    const std::optional<QByteArray> data = ProjectList::encode(m_projects);
    if (!data)
        return false;
    QString error;
    if (!AtomicFile::write(m_saveURL, *data, &error, true)) {
        qWarning().noquote() << "[ProjectStore] The project list could not be saved:" << error;
        if (!m_saveFailureTold) {
            m_saveFailureTold = true;
            emit saveFailed(m_saveURL, error);
        }
        return false;
    }
    m_saveFailureTold = false;
    return true;
}

void ProjectStore::setActiveProject(const std::optional<Project>& project)
{
    m_activeProject = project;
    emit activeProjectChanged();
}

QString ProjectStore::canonicalFolderPath(const QString& folderURL)
{
    return FolderPath::known(folderURL);
}

void ProjectStore::resolveFolders(const QList<Project>& projects)
{
    // The mount table is read from /proc, which never waits on a drive.
    QList<MountedVolume> mounts;
    QFile table(QString::fromLatin1(VolumeWatcher::kSystemMountTable));
    if (table.open(QIODevice::ReadOnly))
        mounts = VolumeWatcher::parse(table.readAll());
    QHash<QString, QStringList> byDrive;
    QStringList drives;
    for (const Project& p : projects) {
        if (p.folderPath.isEmpty())
            continue;
        const auto volume = VolumeWatcher::volumeFor(mounts, FolderPath::cleaned(p.folderPath));
        const QString drive = volume ? volume->mountPoint : QStringLiteral("/");
        if (!byDrive.contains(drive))
            drives.append(drive);
        byDrive[drive].append(p.folderPath);
    }
    // One thread per drive, its folders in turn: a drive that does not answer holds one thread,
    // and the folders on the others are resolved all the same.
    for (const QString& drive : std::as_const(drives)) {
        ++m_resolvingDrives;
        DriveWork::run(
            this,
            [paths = byDrive.value(drive)] {
                for (const QString& path : paths)
                    FolderPath::canonical(path);
                return true;
            },
            [this](bool) {
                if (--m_resolvingDrives == 0)
                    emit foldersResolved();
            });
    }
}

std::optional<Project> ProjectStore::projectForFolder(const QString& folderURL) const
{
    // Nothing here asks a drive: the folder being opened was resolved by its check, the listed
    // folders when the store read them (each as soon as its drive answered).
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
    // The caches follow on the new folder's drive (its identity is read there), not here.
    if (it->folderPath != path && canonicalFolderPath(it->folderPath) != path)
        CacheStore::relinkOnItsDrive(it->folderPath, path);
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
    // Only a cover of ours: the list names the file, and a damaged or foreign list may name any.
    if (project.thumbnailPath && isOwnCover(*project.thumbnailPath))
        FileTree::removeEntry(QDir::cleanPath(m_thumbnailsFolder), QFileInfo(*project.thumbnailPath).fileName());
    if (m_blocked)
        m_removedIds.insert(project.id);
    const QString folder = project.folderPath;
    // Both find the folder's caches by its identity, read from its drive, which may not answer:
    // on a thread of their own, never the main thread or a pool's worker.
    DriveWork::run(this, [folder] {
        MetadataCache::deleteFor(folder);
        CacheStore::purge(folder);
        return true;
    }, [](bool) {});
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

bool ProjectStore::isOwnCover(const QString& path) const
{
    // Written as this store writes covers: no "." or ".." to resolve (behind a link they would
    // lead elsewhere), directly in the thumbnail folder, and a file or a link (removed itself).
    const QString folder = QDir::cleanPath(m_thumbnailsFolder);
    if (!QDir::isAbsolutePath(path) || !QDir::isAbsolutePath(folder) || QDir::cleanPath(path) != path)
        return false;
    const QFileInfo info(path);
    if (info.absolutePath() != folder || !FileTree::isPlainName(info.fileName()))
        return false;
    return info.isSymLink() || info.isFile();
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

namespace {

// The cover of one image file: its upright thumbnail of at most maxPixelSize, the embedded one
// when it is large enough; null when the file cannot be decoded.
QImage coverOf(const QString& path, int maxPixelSize)
{
    if (!FileTree::isReadableRegularFile(path))
        return {};
    std::unique_ptr<ImageDecode::Source> source = ImageDecode::open(path);
    if (!source)
        return {};
    ImageDecode::ThumbnailOptions options;
    options.maxPixelSize = maxPixelSize;
    options.mode = ImageDecode::ThumbnailMode::FromImageIfAbsent;
    options.withTransform = true;
    QImage image = source->thumbnail(options);
    const QSize full = source->orientedPixelSize();
    const int wanted = std::min(maxPixelSize, std::max(full.width(), full.height()));
    if (!image.isNull() && std::max(image.width(), image.height()) < wanted) {
        // An embedded thumbnail smaller than the cover: decode the image itself.
        options.mode = ImageDecode::ThumbnailMode::FromImageAlways;
        const QImage decoded = source->thumbnail(options);
        if (!decoded.isNull())
            image = decoded;
    }
    return image;
}

} // namespace

QImage ProjectStore::generateFallbackThumbnail(const Project& project, QString* sourceOut)
{
    const std::optional<QStringList> names = FileTree::list(project.folderPath);
    if (!names)
        return {};
    const QStringList candidates = fallbackCandidates(*names);
    // A first file that will not decode (a RAW of a camera this system does not know, a
    // damaged file) gives way to the next, so good pictures beside it still make a cover.
    for (qsizetype i = 0; i < std::min<qsizetype>(candidates.size(), kFallbackTries); ++i) {
        const QString path = QDir(project.folderPath).filePath(candidates[i]);
        QImage image = coverOf(path, kFallbackThumbnailMaxPixelSize);
        if (image.isNull())
            continue;
        image.setDevicePixelRatio(2.0);
        if (sourceOut)
            *sourceOut = path;
        return image;
    }
    return {};
}

bool ProjectStore::coverSourceGone(const Project& project)
{
    if (!project.thumbnailSource || project.folderPath.isEmpty())
        return false;
    // A folder that cannot be listed now (a drive away) says nothing about the file.
    if (!QFileInfo(project.folderPath).isDir())
        return false;
    return !QFileInfo(QDir(project.folderPath).filePath(*project.thumbnailSource)).isFile();
}

void ProjectStore::saveThumbnail(const QImage& image, const Project& project, const std::optional<QString>& sourcePath)
{
    if (image.isNull())
        return;
    // Kept relative to the folder, so that it follows a relinked project.
    std::optional<QString> source;
    if (sourcePath && !project.folderPath.isEmpty()) {
        const QString relative = QDir(project.folderPath).relativeFilePath(*sourcePath);
        if (!relative.startsWith(QStringLiteral("../")) && !QDir::isAbsolutePath(relative))
            source = relative;
    }
    const QUuid id = project.id;
    const QString path = thumbnailPathFor(id);
    const QString folder = m_thumbnailsFolder;
    const quint64 ticket = ++m_coverSequence;
    m_coverRequests.insert(id, ticket);
    struct Written {
        bool encoded = false;
        bool written = false;
    };
    track(BackgroundWork::run(
        pool(true), this,
        [image, path, folder, id, ticket, covers = m_coversWritten] {
            Written w;
            const QByteArray jpeg = ImageEncoder::jpeg(image, kThumbnailQuality);
            w.encoded = !jpeg.isEmpty();
            if (!w.encoded)
                return w;
            // A cover set later and written already is not replaced by this older one.
            QMutexLocker lock(&covers->mutex);
            if (covers->newest.value(id) > ticket)
                return w;
            QDir().mkpath(folder);
            QString error;
            w.written = AtomicFile::write(path, jpeg, &error, true);
            if (w.written)
                covers->newest.insert(id, ticket);
            else
                qWarning().noquote() << "[ProjectStore] A project cover could not be written:" << error;
            return w;
        },
        [this, id, image, path, ticket, source](Written w) {
            // Only the newest cover asked for is shown; an older one finishing later is dropped.
            if (!w.encoded || m_coverRequests.value(id) != ticket)
                return;
            applyThumbnail(id, image, w.written ? std::optional<QString>(path) : std::nullopt, source);
        }));
}

void ProjectStore::applyThumbnail(const QUuid& id, const QImage& image, const std::optional<QString>& path,
                                  const std::optional<QString>& source)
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
    if (!path || (it->thumbnailPath == path && it->thumbnailSource == source))
        return;
    Project entry = *it; // only the cover changes
    entry.thumbnailPath = path;
    entry.thumbnailSource = source;
    upsert(entry);
    if (m_activeProject && m_activeProject->id == id) {
        Project active = *m_activeProject;
        active.thumbnailPath = path;
        active.thumbnailSource = source;
        setActiveProject(active);
    }
}

void ProjectStore::whenCoverSourceGone(const Project& project, std::function<void()> gone)
{
    // On the lane of the folder's drive, never a pool's worker: a drive that stopped answering
    // holds its own lane only, and the covers of the other projects load all the same. Not
    // tracked: nothing waits for a drive at quit, and the look decodes nothing.
    const auto look = m_options.coverSourceGone ? m_options.coverSourceGone : &ProjectStore::coverSourceGone;
    DriveQueue::run(this, project.folderPath, [look, project] { return look(project); },
                    [this, project, gone = std::move(gone)](bool isGone) {
                        const auto it = findById(m_projects, project.id);
                        if (isGone && it != m_projects.end() && it->thumbnailSource == project.thumbnailSource)
                            gone();
                    });
}

void ProjectStore::loadOrGenerateThumbnail(const Project& project)
{
    const QUuid id = project.id;
    if (m_thumbnailCache.contains(id)) {
        // The cover shown may be of a file since moved out of the folder: looked for off the
        // main thread at every upsert (one look at one file).
        if (!project.thumbnailSource)
            return;
        whenCoverSourceGone(project, [this, id] {
            if (const auto it = findById(m_projects, id); it != m_projects.end())
                generateCover(*it, true);
        });
        return;
    }
    if (project.thumbnailPath) {
        // The stored cover (in our own folder) is read on the pool; whether its source left the
        // folder is asked of the folder's drive meanwhile, and a cover whose source is gone is
        // made anew (the stored one is no longer shown once that is known).
        const QString path = *project.thumbnailPath;
        auto sourceGone = std::make_shared<bool>(false);
        if (project.thumbnailSource) {
            whenCoverSourceGone(project, [this, id, sourceGone] {
                *sourceGone = true;
                const auto it = findById(m_projects, id);
                if (it != m_projects.end() && !m_coverRequests.contains(id))
                    generateCover(*it, true);
            });
        }
        track(BackgroundWork::run(
            pool(true), this,
            [path] {
                QImage image;
                QByteArray bytes;
                if (FileTree::readBoundedFile(path, bytes, kMaxCoverBytes) != FileTree::ReadStatus::Ok)
                    return image;
                image = QImage::fromData(bytes);
                if (!image.isNull())
                    image.setDevicePixelRatio(2.0);
                return image;
            },
            [this, id, sourceGone](QImage image) {
                // A cover set meanwhile stands over the one read from the file.
                const auto it = findById(m_projects, id);
                if (it == m_projects.end() || m_coverRequests.contains(id) || *sourceGone || image.isNull())
                    return;
                m_thumbnailCache.insert(id, image);
                emit thumbnailCacheChanged();
            }));
        return;
    }
    generateCover(project, false);
}

void ProjectStore::generateCover(const Project& project, bool replacing)
{
    const quint64 asked = m_coverRequests.value(project.id);
    struct Made {
        QImage image;
        QString source;
    };
    track(BackgroundWork::run(
        pool(false), this,
        [project] {
            Made made;
            made.image = generateFallbackThumbnail(project, &made.source);
            return made;
        },
        [this, project, asked, replacing](Made made) {
            // A cover set meanwhile stands over the generated one.
            const auto it = findById(m_projects, project.id);
            if (it == m_projects.end() || m_coverRequests.value(project.id) != asked)
                return;
            if (!made.image.isNull()) {
                m_thumbnailCache.insert(project.id, made.image);
                emit thumbnailCacheChanged();
                saveThumbnail(made.image, *it, made.source);
                return;
            }
            if (!replacing || (!it->thumbnailPath && !m_thumbnailCache.contains(project.id)))
                return;
            // Nothing left in the folder to show: the old cover goes, the card shows its
            // placeholder.
            m_thumbnailCache.remove(project.id);
            emit thumbnailCacheChanged();
            Project entry = *it;
            entry.thumbnailPath.reset();
            entry.thumbnailSource.reset();
            upsert(entry);
            if (m_activeProject && m_activeProject->id == project.id) {
                Project active = *m_activeProject;
                active.thumbnailPath.reset();
                active.thumbnailSource.reset();
                setActiveProject(active);
            }
        }));
}

void ProjectStore::preloadThumbnails()
{
    const QList<Project> projects = m_projects;
    for (const Project& p : projects)
        loadOrGenerateThumbnail(p);
}

std::optional<QString> ProjectStore::lastOpenedFolder() const
{
    const auto last = std::max_element(m_projects.cbegin(), m_projects.cend(),
                                       [](const Project& a, const Project& b) { return a.lastOpenedAt < b.lastOpenedAt; });
    if (last == m_projects.cend() || last->folderPath.isEmpty())
        return std::nullopt;
    return last->folderPath;
}
