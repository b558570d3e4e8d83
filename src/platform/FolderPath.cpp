/*
 * Gives each folder one spelling and keeps, for the whole process, a table of what each spelling
 * resolved to. Resolving cleans the path, asks the file system and stores the answer; the lookup
 * cleans the same way, so its key matches. One mutex guards both the table and the test resolver.
 */
#include "platform/FolderPath.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QUrl>

namespace FolderPath {

namespace {

// Paths as given (cleaned) -> what they resolved to. Bounded: a chooser's field checks every
// path typed into it, and each is remembered.
constexpr qsizetype kMaxRemembered = 4096;

struct Remembered {
    QMutex mutex;
    QHash<QString, QString> resolved;
    std::function<QString(const QString&)> resolveForTesting;
};

// Never destroyed: a drive thread may still be resolving a folder while the process exits.
Remembered& remembered()
{
    static Remembered* const r = new Remembered;
    return *r;
}

void remember(const QString& from, const QString& to)
{
    Remembered& r = remembered();
    QMutexLocker lock(&r.mutex);
    // Checked before two inserts, so 4095 entries can become 4097 before the next call clears
    // them; known() then leaves links unresolved until canonical() runs again.
    if (r.resolved.size() >= kMaxRemembered)
        r.resolved.clear();
    r.resolved.insert(from, to);
    // Replaces any older answer for the target, such as one from when it was itself a link.
    r.resolved.insert(to, to);
}

} // namespace

QString cleaned(const QString& pathOrFileURL)
{
    QString path = pathOrFileURL;
    if (path.startsWith(QLatin1String("file:"))) {
        const QUrl url(path);
        if (url.isLocalFile())
            path = url.toLocalFile();
    }
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString canonical(const QString& pathOrFileURL)
{
    const QString path = cleaned(pathOrFileURL);
    if (path.isEmpty())
        return {};
    std::function<QString(const QString&)> resolve;
    {
        QMutexLocker lock(&remembered().mutex);
        // Copied under the lock but called after its release, so a blocked drive cannot stall
        // known().
        resolve = remembered().resolveForTesting;
    }
    const QString resolved = resolve ? resolve(path) : QFileInfo(path).canonicalFilePath();
    // A failure is not stored, so known() keeps any earlier answer.
    if (resolved.isEmpty())
        return path;
    remember(path, resolved);
    return resolved;
}

QString known(const QString& pathOrFileURL)
{
    const QString path = cleaned(pathOrFileURL);
    if (path.isEmpty())
        return {};
    Remembered& r = remembered();
    QMutexLocker lock(&r.mutex);
    return r.resolved.value(path, path);
}

void setForTesting(std::function<QString(const QString& cleanedPath)> resolve)
{
    Remembered& r = remembered();
    QMutexLocker lock(&r.mutex);
    r.resolved.clear();
    r.resolveForTesting = std::move(resolve);
}

} // namespace FolderPath
