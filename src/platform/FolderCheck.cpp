#include "platform/FolderCheck.h"

#include "platform/DriveWork.h"
#include "platform/FileOps.h"
#include "platform/FolderPath.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeWatcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace FolderCheck {

namespace {

struct Waiter {
    QPointer<QObject> context;
    std::function<void(const Answer&)> done;
    bool settled = false;

    void settle(const Answer& answer)
    {
        if (settled)
            return;
        settled = true;
        if (context)
            done(answer);
    }
};

struct Request {
    QString path;
    std::vector<std::shared_ptr<Waiter>> waiters;
    bool wanted() const
    {
        for (const auto& w : waiters)
            if (!w->settled && w->context)
                return true;
        return false;
    }
};

struct Drive {
    bool reading = false;
    qint64 readStartedAt = 0; // ms, steady clock
    qint64 answeredAt = -1;   // ms, steady clock; -1: never
    std::deque<Request> queue;
};

qint64 now() { return QDeadlineTimer::current().deadline(); }

QMutex testingMutex;
Testing& testingSlot()
{
    static Testing testing;
    return testing;
}

class Checker : public QObject {
public:
    static Checker& shared()
    {
        static Checker* checker = [] {
            auto* c = new Checker;
            c->moveToThread(QCoreApplication::instance()->thread());
            return c;
        }();
        return *checker;
    }

    void check(QObject* context, const QString& path, int waitMs, std::function<void(const Answer&)> done)
    {
        auto waiter = std::make_shared<Waiter>(Waiter { context, std::move(done) });
        if (waitMs >= 0)
            QTimer::singleShot(waitMs, this, [waiter] { waiter->settle(Answer {}); });
        const QString key = keyOf(path);
        Drive& drive = m_drives[key];
        auto same = std::find_if(drive.queue.begin(), drive.queue.end(), [&](const Request& r) { return r.path == path; });
        if (same != drive.queue.end())
            same->waiters.push_back(waiter);
        else
            drive.queue.push_back(Request { path, { waiter } });
        pump(key);
    }

    bool answered(const QString& path) const
    {
        const auto it = m_drives.constFind(keyOf(path));
        if (it == m_drives.constEnd() || it->answeredAt < 0)
            return false;
        const qint64 t = now();
        if (it->reading && t - it->readStartedAt > kHangingMs)
            return false;
        return t - it->answeredAt <= kFreshMs;
    }

    bool anyHanging() const
    {
        const qint64 t = now();
        for (const Drive& d : m_drives)
            if (d.reading && t - d.readStartedAt > kHangingMs)
                return true;
        return false;
    }

    void reset()
    {
        ++m_generation;
        m_drives.clear();
    }

    void label(QObject* context, const QString& path, std::function<void(const std::optional<QString>&)> done)
    {
        const QString drive = keyOf(path);
        Testing testing;
        {
            QMutexLocker lock(&testingMutex);
            testing = testingSlot();
        }
        std::function<std::optional<QString>()> read;
        if (testing.label)
            read = [custom = testing.label, drive] { return custom(drive); };
        else if (testing.driveOf)
            read = [] { return std::optional<QString>(); };
        else {
            QFile table(QString::fromLatin1(VolumeWatcher::kSystemMountTable));
            std::optional<MountedVolume> volume;
            if (table.open(QIODevice::ReadOnly))
                volume = VolumeWatcher::volumeFor(VolumeWatcher::parse(table.readAll()), drive);
            read = [volume] { return volume ? VolumeIdentity::labelOfMount(*volume) : std::nullopt; };
        }
        QPointer<QObject> target(context);
        // Read afresh each time: another volume may be mounted at the same folder meanwhile.
        DriveWork::run(this, std::move(read), [target, done = std::move(done)](const std::optional<QString>& label) {
            if (target)
                done(label);
        });
    }

private:
    static QString keyOf(const QString& path) { return driveKey(path); }

    void pump(const QString& key)
    {
        Drive& drive = m_drives[key];
        if (drive.reading)
            return;
        // Requests nobody waits for any more are dropped; the others are read in turn.
        while (!drive.queue.empty() && !drive.queue.front().wanted())
            drive.queue.pop_front();
        if (drive.queue.empty())
            return;
        auto request = std::make_shared<Request>(std::move(drive.queue.front()));
        drive.queue.pop_front();
        drive.reading = true;
        drive.readStartedAt = now();
        std::function<int(const QString&)> read;
        {
            QMutexLocker lock(&testingMutex);
            read = testingSlot().read;
        }
        if (!read)
            read = [](const QString& path) { return FileOps::openableFolder(path).error; };
        struct Read {
            int error = 0;
            QString canonicalPath;
        };
        DriveWork::run(this,
                       [read, path = request->path] {
                           Read r { read(path), {} };
                           if (r.error == 0)
                               r.canonicalPath = FolderPath::canonical(path);
                           return r;
                       },
                       [this, key, request, generation = m_generation](const Read& r) {
                           if (generation == m_generation) {
                               Drive& d = m_drives[key];
                               d.reading = false;
                               d.answeredAt = now();
                           }
                           for (const auto& w : request->waiters)
                               w->settle(Answer { true, r.error, r.canonicalPath });
                           if (generation == m_generation)
                               pump(key);
                       });
    }

    QHash<QString, Drive> m_drives;
    quint64 m_generation = 0;
};

} // namespace

void check(QObject* context, const QString& path, int waitMs, std::function<void(const Answer&)> done)
{
    Checker::shared().check(context, QDir::cleanPath(path), waitMs, std::move(done));
}

void driveLabel(QObject* context, const QString& path, std::function<void(const std::optional<QString>&)> done)
{
    Checker::shared().label(context, QDir::cleanPath(path), std::move(done));
}

QString waitingName(const QString& folder, const std::optional<QString>& label)
{
    if (label && !label->trimmed().isEmpty())
        return label->trimmed();
    const QString clean = QDir::cleanPath(folder);
    const QString name = QFileInfo(clean).fileName();
    return name.isEmpty() ? clean : name;
}

QString waitingText(const QString& name, bool overdue)
{
    if (!overdue)
        return QStringLiteral("Waiting for \u201C%1\u201D\u2026").arg(name);
    return QStringLiteral("\u201C%1\u201D is not responding. Still waiting\u2026").arg(name);
}

bool anyDriveHanging() { return Checker::shared().anyHanging(); }

bool driveAnswered(const QString& path) { return Checker::shared().answered(QDir::cleanPath(path)); }

QString driveKey(const QString& path)
{
    std::function<QString(const QString&)> custom;
    {
        QMutexLocker lock(&testingMutex);
        custom = testingSlot().driveOf;
    }
    return custom ? custom(path) : driveOf(path);
}

QString driveOf(const QString& path)
{
    QFile table(QString::fromLatin1(VolumeWatcher::kSystemMountTable));
    if (!table.open(QIODevice::ReadOnly))
        return QStringLiteral("/");
    const auto volume = VolumeWatcher::volumeFor(VolumeWatcher::parse(table.readAll()), QDir::cleanPath(path));
    return volume ? volume->mountPoint : QStringLiteral("/");
}

std::optional<int> readForTesting(const QString& path)
{
    std::function<int(const QString&)> read;
    {
        QMutexLocker lock(&testingMutex);
        read = testingSlot().read;
    }
    if (!read)
        return std::nullopt;
    return read(path);
}

void setForTesting(Testing testing)
{
    {
        QMutexLocker lock(&testingMutex);
        testingSlot() = std::move(testing);
    }
    Checker::shared().reset();
}

} // namespace FolderCheck
