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
    while (m.trying.contains(path))
        m.turnEnded.wait(&m.mutex);
    m.trying.insert(path);
}

Turn::~Turn()
{
    Memory& m = memory();
    QMutexLocker lock(&m.mutex);
    m.trying.remove(m_path);
    m.turnEnded.wakeAll();
}

bool knownToFail(const QString& path, std::optional<FileStamp>* stampNow)
{
    const std::optional<FileStamp> stamp = FileStamp::of(path);
    if (stampNow)
        *stampNow = stamp;
    if (!stamp)
        return false;
    Memory& m = memory();
    QMutexLocker lock(&m.mutex);
    const auto it = m.failed.constFind(path);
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

} // namespace DecodeFailures
