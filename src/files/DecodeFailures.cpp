/*
 * Remembers which files failed to decode, by path and file stamp, and lets one try per path run at
 * a time. Threads share one mutex-guarded state: a Turn waits for its path, and marking that path
 * stuck releases the waiters.
 */
#include "files/DecodeFailures.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

namespace DecodeFailures {

namespace {

struct Memory {
    QMutex mutex;
    QHash<QString, FileStamp> failed;
    QSet<QString> trying;
    QHash<QString, int> stuck; // tries given up, by path
    QWaitCondition turnEnded;
};

Memory& memory()
{
    static Memory m;
    return m;
}

} // namespace

Turn::Turn(const QString& path)
    : m_path(path)
{
    Memory& m = memory();
    QMutexLocker lock(&m.mutex);
    // One condition serves every path, so a woken thread checks its own path again before going
    // on.
    while (m.trying.contains(path) && !m.stuck.contains(path))
        m.turnEnded.wait(&m.mutex);
    // Beside a stuck try this one holds nothing: the stuck try's end frees the path.
    if (!m.trying.contains(path)) {
        m.trying.insert(path);
        m_held = true;
    }
}

Turn::~Turn()
{
    Memory& m = memory();
    QMutexLocker lock(&m.mutex);
    // A turn that went ahead beside a stuck try must not free the path, which still belongs to
    // that try.
    if (!m_held)
        return;
    m.trying.remove(m_path);
    m.turnEnded.wakeAll();
}

bool knownToFail(const QString& path, std::optional<FileStamp>* stampNow)
{
    // Answered before the file is touched; stampNow then keeps the caller's value. isStuck() takes
    // the same non-recursive mutex, so it must not be called under the lock.
    if (isStuck(path))
        return true;
    const std::optional<FileStamp> stamp = FileStamp::of(path);
    if (stampNow)
        *stampNow = stamp;
    if (!stamp)
        return false;
    Memory& m = memory();
    QMutexLocker lock(&m.mutex);
    const auto it = m.failed.constFind(path);
    // A changed file no longer matches its stamp and may be tried again.
    return it != m.failed.cend() && *it == *stamp;
}

void remember(const QString& path, const std::optional<FileStamp>& stamp)
{
    if (!stamp)
        return;
    Memory& m = memory();
    QMutexLocker lock(&m.mutex);
    m.failed.insert(path, *stamp);
}

void forgetAll()
{
    Memory& m = memory();
    QMutexLocker lock(&m.mutex);
    m.failed.clear();
}

void markStuck(const QString& path)
{
    Memory& m = memory();
    QMutexLocker lock(&m.mutex);
    ++m.stuck[path];
    m.turnEnded.wakeAll(); // the turns waiting on this path go on
}

void unmarkStuck(const QString& path)
{
    Memory& m = memory();
    QMutexLocker lock(&m.mutex);
    const auto it = m.stuck.find(path);
    // Marks are counted: after two, the first unmark leaves 1 and the path stays stuck.
    if (it != m.stuck.end() && --*it <= 0)
        m.stuck.erase(it);
}

bool isStuck(const QString& path)
{
    Memory& m = memory();
    QMutexLocker lock(&m.mutex);
    return m.stuck.contains(path);
}

} // namespace DecodeFailures
