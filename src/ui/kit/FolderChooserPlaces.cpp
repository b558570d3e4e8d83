/*
 * Works out the places offered beside the folder list and keeps the recent ones in the user
 * defaults. Drives are picked from the mount table by path prefix, and the rows above a folder
 * come from cutting its path at each slash, so neither touches a disk. A chosen folder passes
 * through storeChosen(), which reads the stored list, puts the folder in front and writes it back.
 * Only takeOverQtPlaces() reads a file, and it does so through DriveQueue.
 */
#include "ui/kit/FolderChooserPlaces.h"

#include "platform/DriveQueue.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>

namespace FolderChooserPlaces {

namespace {

// The longer size leaves out the prefix itself: "/mnt/disk" counts as below "/mnt/", while "/mnt/"
// does not.
bool below(const QString& path, const QString& top) { return path.startsWith(top) && path.size() > top.size(); }

QString lastName(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

QList<MountedVolume> drives(const QList<MountedVolume>& mounts)
{
    QList<MountedVolume> out;
    for (const MountedVolume& volume : mounts) {
        // Dropping the earlier mount and appending the later one also moves the entry to the later
        // mount's place in the order.
        out.removeIf([&](const MountedVolume& m) { return m.mountPoint == volume.mountPoint; });
        const QString& at = volume.mountPoint;
        if (below(at, QStringLiteral("/media/")) || below(at, QStringLiteral("/run/media/")) || below(at, QStringLiteral("/mnt/")))
            out << volume;
    }
    return out;
}

Place drivePlace(const MountedVolume& volume, const std::optional<QString>& label)
{
    // A label of nothing but spaces counts as none, so a volume at "/media/u/DISK" is then titled
    // "DISK".
    const QString title = label && !label->trimmed().isEmpty() ? label->trimmed() : lastName(volume.mountPoint);
    return { title, volume.mountPoint, QStringLiteral("externaldrive") };
}

QList<LookInRow> lookInRows(const QString& shown, const QStringList& recent, const QString& home)
{
    QList<LookInRow> rows;
    QString at = QDir::cleanPath(shown);
    // For "/home/u/Pictures" with home "/home/u" the rows are the folder itself, Home, "/home" and
    // Computer. An empty or relative path adds no rows here.
    while (!at.isEmpty() && at.startsWith(QLatin1Char('/'))) {
        const QString title = at == QLatin1String("/") ? QStringLiteral("Computer") : at == home ? QStringLiteral("Home") : at;
        rows << LookInRow { title, at, false };
        if (at == QLatin1String("/"))
            break;
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        // A slash at position 0 means the parent is the root; left(0) would give an empty string
        // and end the loop before the Computer row.
        at = slash <= 0 ? QStringLiteral("/") : at.left(slash);
    }
    for (const QString& place : recent) {
        // Compared by path, since Home and Computer carry titles that differ from their paths. The
        // rows added so far are searched too, so a recent place listed twice appears once.
        const bool there = std::any_of(rows.cbegin(), rows.cend(), [&](const LookInRow& r) { return r.path == place; });
        if (!there)
            rows << LookInRow { place, place, true };
    }
    return rows;
}

QStringList withRecent(const QStringList& recent, const QString& folder, int max)
{
    // Choosing b with a, b, c stored gives b, a, c. The folder is put in before `max` is looked
    // at, so it is kept even for a `max` of 0.
    QStringList out { folder };
    for (const QString& place : recent)
        if (place != folder && out.size() < max)
            out << place;
    return out;
}

QStringList storedRecent()
{
    QStringList out;
    for (const QVariant& v : UserDefaults::standard().object(QString::fromLatin1(kRecentKey)).toList())
        if (const QString path = v.toString(); path.startsWith(QLatin1Char('/')))
            out << path;
    return out;
}

void storeChosen(const QString& folder)
{
    UserDefaults::standard().set(QString::fromLatin1(kRecentKey), withRecent(storedRecent(), folder));
}

void takeOverQtPlaces(QObject* context, std::function<void()> done)
{
    const QString key = QString::fromLatin1(kRecentKey);
    // The key's presence, not its contents, tells that places were stored. In this case `done`
    // runs before the function returns, so the caller must be ready for it by then.
    if (UserDefaults::standard().contains(key)) {
        done();
        return;
    }
    // Qt's settings file lies in the configuration folder: read on that folder's drive.
    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    DriveQueue::run(context, configFolder,
                    [] {
                        QStringList places;
                        QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
                        qt.beginGroup(QStringLiteral("FileDialog"));
                        QStringList urls = qt.value(QStringLiteral("history")).toStringList();
                        // Reversed before the shortcuts are added, so these come after the whole
                        // history: history a, b, c and shortcut d give c, b, a, d. The duplicate
                        // test below then keeps the most recent position of a place.
                        std::reverse(urls.begin(), urls.end()); // Qt keeps the latest last
                        urls << qt.value(QStringLiteral("shortcuts")).toStringList();
                        for (const QString& url : urls) {
                            const QUrl u(url);
                            // A URL that is no local file becomes an empty path, which the test
                            // for a leading slash drops.
                            const QString path = u.isLocalFile() ? QDir::cleanPath(u.toLocalFile()) : QString();
                            // The home folder and the computer are in every sidebar already.
                            if (path.startsWith(QLatin1Char('/')) && path != QLatin1String("/") && path != QDir::homePath()
                                && !places.contains(path))
                                places << path;
                        }
                        return places.mid(0, kMaxRecent);
                    },
                    [key, done = std::move(done)](const QStringList& places) {
                        // Asked again because a folder may have been chosen while the file was
                        // being read; writing now would replace that newer choice.
                        if (!UserDefaults::standard().contains(key))
                            UserDefaults::standard().set(key, places);
                        done();
                    });
}

} // namespace FolderChooserPlaces
