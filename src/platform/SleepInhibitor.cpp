/*
 * begin() hands the lock request to the services pool and returns at once; the worker and the
 * object share a State, so either may finish first. Under the State's mutex, the worker stores the
 * descriptor if the object still lives and closes it otherwise, and the destructor closes a stored
 * one. Closing the descriptor is what ends the inhibition.
 */
#include "platform/SleepInhibitor.h"

#include "platform/ThreadPools.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFuture>
#include <QMutex>
#include <QtConcurrent>
#include <unistd.h>

struct SleepInhibitor::State {
    QMutex mutex;
    int fd = -1;
    bool ended = false;
    QFuture<void> request;
};

namespace {
constexpr int kDBusTimeoutMs = 2000;

int requestIdleLock(const QString& reason)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return -1;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Vantelle") << reason << QStringLiteral("block");
    // Blocks the worker for at most two seconds; an error, a timeout and an empty reply all come
    // out as -1.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kDBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const auto descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid())
        return -1;
    return ::dup(descriptor.fileDescriptor()); // the reply's copy closes with it
}
QMutex requestMutex;
SleepInhibitor::Request& requestOverride()
{
    static SleepInhibitor::Request request;
    return request;
}
} // namespace

void SleepInhibitor::setRequestForTesting(Request request)
{
    QMutexLocker lock(&requestMutex);
    requestOverride() = std::move(request);
}

std::unique_ptr<SleepInhibitor> SleepInhibitor::begin(const QString& reason)
{
    auto state = std::make_shared<State>();
    Request request;
    {
        QMutexLocker lock(&requestMutex);
        // Copied so that the request runs without requestMutex, and a later change of the override
        // leaves this inhibition alone.
        request = requestOverride();
    }
    if (!request)
        request = requestIdleLock;
    // Assigned without the mutex: the worker does not touch this field, and no other thread
    // reaches the state before begin() returns.
    state->request = QtConcurrent::run(ThreadPools::services(), [state, reason, request] {
        const int fd = request(reason);
        QMutexLocker lock(&state->mutex);
        if (state->ended) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        state->fd = fd;
    });
    return std::unique_ptr<SleepInhibitor>(new SleepInhibitor(std::move(state)));
}

SleepInhibitor::SleepInhibitor(std::shared_ptr<State> state) : m_state(std::move(state)) {}

SleepInhibitor::~SleepInhibitor()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->ended = true;
    if (m_state->fd >= 0) {
        ::close(m_state->fd);
        m_state->fd = -1;
    }
}

bool SleepInhibitor::isHeld() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->fd >= 0;
}

void SleepInhibitor::waitForRequest() const
{
    QFuture<void> request;
    {
        QMutexLocker lock(&m_state->mutex);
        request = m_state->request;
    }
    // Waits with the mutex released, because the worker needs it to store its descriptor; holding
    // it here would deadlock.
    request.waitForFinished();
}
