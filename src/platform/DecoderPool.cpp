/*
 * Runs RAW decoding requests in separate processes and turns their replies into images, JPEG bytes
 * and facts. decode() opens the file, takes a decoder from acquire(), sends it the request and the
 * descriptor, waits up to a deadline and gives the decoder back through release(). acquire()
 * reuses an idle decoder or has spawn() queue a start for the launcher thread, which also ends
 * decoders left idle too long. retire() takes a decoder off the list and end() kills it. m_mutex
 * guards the list, counters and test settings, m_launchMutex the launch queue; processes are
 * started and ended with both released, because either can block.
 */
#include "platform/DecoderPool.h"

#include "platform/DecoderProcess.h"
#include "platform/DecoderProtocol.h"
#include "platform/FileTree.h"

#include <QFile>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

Q_LOGGING_CATEGORY(lcDecoders, "vantelle.platform.decoders", QtInfoMsg)

struct DecoderPool::Decoder {
    // Set back to -1 by end(), so a second end() of the same decoder sends no signal to a process
    // id that may belong to another process by then.
    pid_t pid = -1;
    int socket = -1;
    int pidfd = -1;         // when the system gives one: the process, whatever its id becomes
    bool ownChild = false;  // started from the executable (reaped here), not by the starter
    // Guarded by the pool's m_mutex. It means "not to be handed out", so it is also set on a
    // decoder about to be retired, which keeps acquire() from picking it before it leaves the
    // list.
    bool busy = false;
    QString serving; // the file of the request under way
    // Meaningful only while busy is false: release() sets it each time it puts the decoder back,
    // and a new decoder starts out busy.
    std::chrono::steady_clock::time_point idleSince;
};

namespace {

using Clock = std::chrono::steady_clock;

// A reply's memory file mapped in place; unmapped when the last image or copy using it goes.
struct Mapping {
    void* data = nullptr;
    size_t size = 0;
    ~Mapping()
    {
        if (data)
            ::munmap(data, size);
    }
};

std::shared_ptr<Mapping> mapPayload(int fd, uint64_t bytes)
{
    struct stat st {};
    // The size is checked before mapping because touching pages beyond the end of the file would
    // raise SIGBUS. A zero-length payload is refused here too, as mmap does not accept a length of
    // 0.
    if (fd < 0 || bytes == 0 || ::fstat(fd, &st) != 0 || uint64_t(st.st_size) < bytes)
        return nullptr;
    // Private and writable: a write to the pixels lands in this process's own copy of the page and
    // does not reach the memory file. The mapping stays valid after the descriptor is closed,
    // which decode() relies on.
    void* p = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto mapping = std::make_shared<Mapping>();
    mapping->data = p;
    mapping->size = size_t(bytes);
    return mapping;
}

// The pixels of a reply as a QImage over the mapping, which the image keeps alive; null when the
// reply's fields do not describe the memory file it came with.
QImage imageOf(const DecoderProtocol::Reply& reply, int fd)
{
    QImage::Format format;
    int bytesPerPixel;
    switch (reply.format) {
    case DecoderProtocol::PixelFormat::Rgb888: format = QImage::Format_RGB888, bytesPerPixel = 3; break;
    case DecoderProtocol::PixelFormat::Grayscale8: format = QImage::Format_Grayscale8, bytesPerPixel = 1; break;
    case DecoderProtocol::PixelFormat::Rgbx8888: format = QImage::Format_RGBX8888, bytesPerPixel = 4; break;
    default: return {};
    }
    // The side limit keeps the int product below from overflowing: 65536 pixels of 4 bytes are
    // 262144 bytes a line. The payload size is compared in 64 bits, as that many lines would not
    // fit an int. An RGB888 line of 101 pixels needs 303 bytes, so the smallest line length
    // accepted for it is 304, the next multiple of 4.
    constexpr int kLargestSide = 1 << 16;
    if (reply.width < 1 || reply.height < 1 || reply.width > kLargestSide || reply.height > kLargestSide
        || reply.bytesPerLine < reply.width * bytesPerPixel || reply.bytesPerLine % 4 != 0
        || reply.payloadBytes < uint64_t(reply.bytesPerLine) * uint64_t(reply.height))
        return {};
    auto mapping = mapPayload(fd, reply.payloadBytes);
    if (!mapping)
        return {};
    // QImage takes a plain pointer for its cleanup function, so a shared_ptr on the heap holds the
    // mapping until the last copy of the image lets go.
    auto* keep = new std::shared_ptr<Mapping>(mapping);
    QImage image(static_cast<uchar*>(mapping->data), reply.width, reply.height, reply.bytesPerLine, format,
                 [](void* held) { delete static_cast<std::shared_ptr<Mapping>*>(held); }, keep);
    // An image that could not be made never calls its cleanup function, so the holder has to be
    // deleted here or the mapping would stay for good.
    if (image.isNull())
        delete keep;
    return image;
}

// The bytes are copied out, unlike the pixels in imageOf(), so the mapping ends with this call. A
// payload over the limit, an empty one or one that cannot be mapped gives an empty array, which
// decode() treats as a payload that failed.
QByteArray bytesOf(const DecoderProtocol::Reply& reply, int fd)
{
    constexpr uint64_t kLargestJpeg = 256 << 20;
    if (reply.payloadBytes > kLargestJpeg)
        return {};
    const auto mapping = mapPayload(fd, reply.payloadBytes);
    return mapping ? QByteArray(static_cast<const char*>(mapping->data), qsizetype(reply.payloadBytes)) : QByteArray();
}

// The field may fill all 64 bytes with no terminating zero, so the length is searched for within
// the array and not beyond it.
QString textOf(const char (&field)[64])
{
    return QString::fromUtf8(field, qsizetype(strnlen(field, sizeof field)));
}

// Processor time of a live process in milliseconds, from /proc; 0 when it cannot be read.
double processorMillisecondsOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself hold spaces and parentheses, so the
    // fields are counted from the last closing one. The text after it starts with field 3, which
    // puts fields 14 and 15 at indexes 11 and 12.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    if (fields.size() < 13)
        return 0;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    // Ticks become milliseconds through the system's tick rate: 250 ticks at 100 a second are 2500
    // ms.
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// The request structure and the path go out as one message, with the open file attached. The path
// has no terminating zero; the structure's pathBytes gives its length.
bool sendRequest(int socket, const DecoderProtocol::Request& request, const QByteArray& path, int file)
{
    QByteArray message(reinterpret_cast<const char*>(&request), sizeof request);
    message += path;
    return DecoderProtocol::sendMessage(socket, message.constData(), size_t(message.size()), file);
}

enum class Received { Reply, Closed, TimedOut };

// Waits until `due` for the reply; `payload` gets the descriptor sent with it (-1 without).
Received receiveReply(int socket, Clock::time_point due, DecoderProtocol::Reply& reply, int& payload)
{
    payload = -1;
    for (;;) {
        // Worked out afresh on each round, so interruptions and early wake-ups do not extend the
        // deadline. The count is cut to whole milliseconds, so less than one left is already a
        // timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        if (left <= 0)
            return Received::TimedOut;
        pollfd p { socket, POLLIN, 0 };
        const int ready = ::poll(&p, 1, int(std::min<qint64>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Received::Closed;
        if (ready == 0)
            continue; // the deadline is looked at again above
        const ssize_t n = DecoderProtocol::receiveMessage(socket, &reply, sizeof reply, payload, false);
        if (n < 0 && errno == EAGAIN)
            continue;
        // A message of any other length counts as the end of the decoder: 0 bytes when its side
        // has closed, or a reply that is short or lacks the magic number. A descriptor that came
        // with it is closed here, since the caller gets -1 and could not do so.
        if (n != ssize_t(sizeof reply) || reply.magic != DecoderProtocol::kMagic) {
            if (payload >= 0)
                ::close(payload);
            payload = -1;
            return Received::Closed;
        }
        return Received::Reply;
    }
}

// A test misbehaviour takes precedence over the kind asked for; only None lets the request's own
// kind through.
DecoderProtocol::Kind protocolKind(DecoderPool::Kind kind, DecoderPool::Misbehaviour misbehaviour)
{
    switch (misbehaviour) {
    case DecoderPool::Misbehaviour::Crash: return DecoderProtocol::Kind::TestCrash;
    case DecoderPool::Misbehaviour::Hang: return DecoderProtocol::Kind::TestHang;
    case DecoderPool::Misbehaviour::Exit: return DecoderProtocol::Kind::TestExit;
    case DecoderPool::Misbehaviour::ExhaustMemory: return DecoderProtocol::Kind::TestExhaustMemory;
    case DecoderPool::Misbehaviour::None: break;
    }
    switch (kind) {
    case DecoderPool::Kind::Facts: return DecoderProtocol::Kind::Facts;
    case DecoderPool::Kind::Thumbnail: return DecoderProtocol::Kind::Thumbnail;
    case DecoderPool::Kind::Render: return DecoderProtocol::Kind::Render;
    }
    return DecoderProtocol::Kind::Facts;
}

} // namespace

DecoderPool::DecoderPool(Options options) : m_options(options), m_processors(std::max(1, QThread::idealThreadCount()))
{
    // With a size below 1, acquire() would never find room to start a decoder and would wait for
    // ever.
    m_options.size = std::max(1, m_options.size);
    // Started last, once the options are final, because the launcher reads the idle limit from
    // them.
    m_launcher = std::thread([this] { runLauncher(); });
}

DecoderPool::~DecoderPool()
{
    // The launcher must still run during shutdown(), which waits for starts under way, and those
    // are finished on the launcher thread. Only then is it told to stop and joined.
    shutdown();
    {
        std::lock_guard lock(m_launchMutex);
        m_launcherStop = true;
    }
    m_launchChanged.notify_all();
    m_launcher.join();
}

// Leaves two processors free on larger machines but never goes below two decoders: 8 processors
// give 6, while 3 or fewer give 2.
int DecoderPool::sizeFor(int processorCount) { return std::max(2, processorCount - 2); }

namespace {
std::mutex g_sharedMutex;
DecoderPool* g_shared = nullptr;
int g_sharedSize = 0;
} // namespace

DecoderPool& DecoderPool::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared) {
        Options options;
        // A size of 0 or less given to sizeShared() counts as none, and the decode limit is used.
        options.size = g_sharedSize > 0 ? g_sharedSize : sizeFor(QThread::idealThreadCount());
        g_shared = new DecoderPool(options); // lives for the whole run
    }
    return *g_shared;
}

bool DecoderPool::sizeShared(int size)
{
    std::lock_guard lock(g_sharedMutex);
    if (g_shared)
        return false;
    g_sharedSize = size;
    return true;
}

void DecoderPool::shutdownShared()
{
    DecoderPool* pool = nullptr;
    {
        std::lock_guard lock(g_sharedMutex);
        // Only the pointer is read under the lock, so callers of shared() are not held up while
        // the decoders end. The pool stays in place afterwards, and shared() goes on returning it
        // in its shut state.
        pool = g_shared;
    }
    if (pool)
        pool->shutdown();
}

void DecoderPool::runLauncher()
{
    std::unique_lock lock(m_launchMutex);
    for (;;) {
        // Wakes for a start, and every few seconds to end decoders idle for too long.
        m_launchChanged.wait_for(lock, std::chrono::seconds(5),
                                 [this] { return m_launcherStop || !m_launches.empty(); });
        if (m_launcherStop)
            return;
        while (!m_launches.empty()) {
            std::function<void()> launch = std::move(m_launches.front());
            m_launches.pop_front();
            // Released during the start so that spawn() can queue further ones meanwhile. The
            // starts themselves still run one after another.
            lock.unlock();
            launch();
            lock.lock();
        }
        std::vector<std::shared_ptr<Decoder>> idle;
        {
            // Here m_mutex is taken while m_launchMutex is held. Nothing may take them the other
            // way round, which is why acquire() releases m_mutex before it calls spawn().
            std::lock_guard pool(m_mutex);
            const auto now = Clock::now();
            for (const auto& decoder : m_decoders) {
                // The list is looked at after a wake-up, at least every 5 seconds when nothing
                // else happens, so with a limit of 60 seconds an idle decoder usually ends between
                // 60 and 65 seconds after its last request.
                if (!decoder->busy && now - decoder->idleSince >= m_options.idleLimit) {
                    decoder->busy = true; // taken out of service
                    idle.push_back(decoder);
                }
            }
        }
        if (!idle.empty()) {
            lock.unlock();
            for (const auto& decoder : idle)
                retire(decoder);
            lock.lock();
        }
    }
}

std::shared_ptr<DecoderPool::Decoder> DecoderPool::spawn()
{
    if (!DecoderProcess::canStartDecoders()) {
        static std::once_flag told;
        std::call_once(told, [] {
            qCWarning(lcDecoders, "[Decoders] This program has no decoder mode; RAW sensor data cannot be read");
        });
        return nullptr;
    }
    // The promise is shared because std::function needs a copyable callable and a promise can only
    // be moved. Each path through the queued function must set it, with nullptr for a failure,
    // since the requester is blocked on the future.
    auto started = std::make_shared<std::promise<std::shared_ptr<Decoder>>>();
    std::future<std::shared_ptr<Decoder>> result = started->get_future();
    {
        std::lock_guard lock(m_launchMutex);
        m_launches.push_back([started] {
            if (const auto copy = DecoderProcess::startFromStarter()) {
                auto decoder = std::make_shared<Decoder>();
                decoder->pid = copy->pid;
                decoder->socket = copy->socket;
                decoder->pidfd = copy->pidfd;
                started->set_value(decoder);
                return;
            }
            // No starter: the executable is started in its decoder mode.
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
                started->set_value(nullptr);
                return;
            }
            // The decoder's end goes to descriptor 3; it must be another number here, as a dup2
            // onto itself would keep it closed on exec.
            if (pair[1] == 3) {
                const int moved = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 4);
                ::close(pair[1]);
                pair[1] = moved;
            }
            posix_spawn_file_actions_t actions;
            posix_spawnattr_t attributes;
            ::posix_spawn_file_actions_init(&actions);
            ::posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
            ::posix_spawnattr_init(&attributes);
            // The new process would otherwise inherit the launcher's blocked and ignored signals.
            // It starts with none blocked and with default handling for each signal except SIGKILL
            // and SIGSTOP, whose handling cannot be changed.
            sigset_t none, all;
            sigemptyset(&none);
            sigfillset(&all);
            sigdelset(&all, SIGKILL);
            sigdelset(&all, SIGSTOP);
            ::posix_spawnattr_setsigmask(&attributes, &none);
            ::posix_spawnattr_setsigdefault(&attributes, &all);
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
            const std::string parent = std::to_string(::getpid());
            // The path of the running program's own executable, which works even when its file has
            // since been renamed or replaced.
            char program[] = "/proc/self/exe";
            std::string mode = DecoderProtocol::kModeArgument;
            std::string socket = "3";
            std::string parentArg = parent;
            char* argv[] = { program, mode.data(), socket.data(), parentArg.data(), nullptr };
            pid_t pid = -1;
            // A failed move off descriptor 3 leaves -1 here and is reported as EBADF, so it goes
            // through the same clean-up as a failed spawn.
            const int rc = pair[1] >= 0 ? ::posix_spawn(&pid, program, &actions, &attributes, argv, environ) : EBADF;
            ::posix_spawn_file_actions_destroy(&actions);
            ::posix_spawnattr_destroy(&attributes);
            // The parent's copy of the decoder's end must go: while it stayed open, the pool's end
            // would not report a closed connection when the decoder dies, and a crash would show
            // only as a timeout.
            if (pair[1] >= 0)
                ::close(pair[1]);
            if (rc != 0) {
                ::close(pair[0]);
                qCWarning(lcDecoders, "[Decoders] A decoder could not be started: %s", std::strerror(rc));
                started->set_value(nullptr);
                return;
            }
            auto decoder = std::make_shared<Decoder>();
            decoder->pid = pid;
            decoder->socket = pair[0];
            decoder->ownChild = true;
            started->set_value(decoder);
        });
    }
    m_launchChanged.notify_all();
    return result.get();
}

// Returns a decoder already marked busy, or nullptr when the pool is shut or a start fails. The
// caller owns it until release(). An idle decoder is taken first, then one is started if there is
// room, and otherwise the call waits for a change.
std::shared_ptr<DecoderPool::Decoder> DecoderPool::acquire()
{
    // Another decoder is started for a request that has waited this long for a busy one to free:
    // quick requests share a few decoders, long decodes soon get one each.
    constexpr auto startAfter = std::chrono::milliseconds(15);
    const auto arrived = Clock::now();
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_shut)
            return nullptr;
        for (const auto& decoder : m_decoders) {
            if (!decoder->busy) {
                decoder->busy = true;
                return decoder;
            }
        }
        // Starts under way count as live, so requests arriving together cannot push the pool past
        // its size. With none live there is nothing to wait for, and the first request starts a
        // decoder at once.
        const int live = int(m_decoders.size()) + m_starting;
        const bool room = live < m_options.size;
        if (room && live > 0 && Clock::now() - arrived < startAfter) {
            m_changed.wait_until(lock, arrived + startAfter);
            continue;
        }
        if (room) {
            ++m_starting;
            lock.unlock();
            std::shared_ptr<Decoder> decoder = spawn();
            lock.lock();
            --m_starting;
            if (!decoder) {
                // The failed start gave its place back: requests waiting on a full pool may now
                // have room, and shutdown() may be waiting for m_starting to reach 0.
                m_changed.notify_all();
                return nullptr;
            }
            ++m_started;
            decoder->busy = true;
            m_decoders.push_back(decoder);
            // Checked again because shutdown() may have run while the lock was released. It cannot
            // finish early: it saw m_starting above 0 before, and now sees this decoder in the
            // list until retire() is through.
            if (m_shut) {
                // Ended while it started: it goes at once.
                lock.unlock();
                retire(decoder);
                return nullptr;
            }
            return decoder;
        }
        m_changed.wait(lock);
    }
}

// Must be called without m_mutex, which is taken here and in end(). The decoder leaves the list in
// the same locked step that raises m_ending, so shutdown() cannot see an empty pool while a
// process is still being ended. Its place is free from that step on, as acquire() does not count
// those ending.
void DecoderPool::retire(const std::shared_ptr<Decoder>& decoder)
{
    {
        std::lock_guard lock(m_mutex);
        m_decoders.erase(std::remove(m_decoders.begin(), m_decoders.end(), decoder), m_decoders.end());
        ++m_ending;
    }
    end(decoder);
    {
        std::lock_guard lock(m_mutex);
        --m_ending;
    }
    m_changed.notify_all();
}

void DecoderPool::end(const std::shared_ptr<Decoder>& decoder)
{
    if (decoder->socket >= 0) {
        ::close(decoder->socket);
        decoder->socket = -1;
    }
    if (decoder->pid <= 0)
        return;
    double ms = 0;
    if (decoder->ownChild) {
        ::kill(decoder->pid, SIGKILL);
        int status = 0;
        rusage usage {};
        // Waiting for the child reaps it and also gives its final processor time; an interrupted
        // wait is repeated.
        while (::wait4(decoder->pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    } else {
        // The starter reaps it; it is gone once its process descriptor says it has ended.
        ms = processorMillisecondsOf(decoder->pid);
        if (decoder->pidfd >= 0) {
            ::syscall(SYS_pidfd_send_signal, decoder->pidfd, SIGKILL, nullptr, 0);
            // A process descriptor becomes readable when its process ends. The wait is limited to
            // 10 seconds.
            pollfd p { decoder->pidfd, POLLIN, 0 };
            while (::poll(&p, 1, 10'000) < 0 && errno == EINTR) {
            }
            ::close(decoder->pidfd);
            decoder->pidfd = -1;
        } else {
            ::kill(decoder->pid, SIGKILL);
            // Signal 0 only asks whether the process id still exists. 2000 looks 5 ms apart also
            // make about 10 seconds.
            for (int i = 0; i < 2000 && ::kill(decoder->pid, 0) == 0; ++i)
                ::usleep(5000);
        }
    }
    std::lock_guard lock(m_mutex);
    m_endedMilliseconds += ms;
    decoder->pid = -1;
}

void DecoderPool::release(const std::shared_ptr<Decoder>& decoder, bool keep)
{
    {
        std::lock_guard lock(m_mutex);
        // Cleared in the same locked step that frees the decoder, so the look-ups by path cannot
        // match it to a request that is over.
        decoder->serving.clear();
        if (keep && !m_shut) {
            decoder->busy = false;
            decoder->idleSince = Clock::now();
            // Wakes all waiters because requests and shutdown() share this condition: waking just
            // one might reach a thread that cannot use the change.
            m_changed.notify_all();
            return;
        }
    }
    retire(decoder);
}

DecoderPool::Answer DecoderPool::decode(const Request& request)
{
    Answer answer;
    const QByteArray path = QFile::encodeName(request.path);
    if (path.size() > qsizetype(DecoderProtocol::kMaxPathBytes))
        return answer;
    // The decoder reads the file the program opened: never a FIFO or a device, and the same file
    // whatever happens to the name meanwhile.
    const int file = FileTree::openRegularFile(request.path);
    if (file < 0)
        return answer;
    Misbehaviour misbehaviour = Misbehaviour::None;
    std::chrono::milliseconds limit;
    std::function<void(const Request&)> observer;
    {
        // The settings are copied under the lock because tests can change them while requests run.
        // The observer is then called with the lock released, so it may itself call the pool.
        std::lock_guard lock(m_mutex);
        for (const auto& [p, m] : m_misbehaviours)
            if (p == request.path)
                misbehaviour = m;
        limit = request.kind == Kind::Facts ? m_options.factsDeadline : m_options.deadline;
        observer = m_observer;
    }
    if (observer)
        observer(request);
    DecoderProtocol::Request message;
    message.kind = protocolKind(request.kind, misbehaviour);
    message.maxPixelSize = std::max(0, request.maxPixelSize);
    message.withTransform = request.withTransform ? 1 : 0;
    message.pathBytes = uint32_t(path.size());

    // The deadline starts only after the request is sent, so time spent waiting here for a free
    // decoder does not count against it.
    const std::shared_ptr<Decoder> decoder = acquire();
    if (!decoder) {
        ::close(file);
        return answer;
    }
    {
        std::lock_guard lock(m_mutex);
        decoder->serving = request.path;
        // The processors shared among the decoders at work now: LibRaw's parallel steps in one
        // decoder alone use them all, in six at once one each, never more threads than processors.
        const auto busy = std::count_if(m_decoders.begin(), m_decoders.end(), [](const auto& d) { return d->busy; });
        // The count includes this decoder. With 8 processors, one busy decoder gets 8 threads, two
        // get 4 each, and six get 1 each (8 / 6 rounded down).
        message.threads = std::max(1, m_processors / int(std::max<qsizetype>(1, busy)));
    }
    const bool sent = sendRequest(decoder->socket, message, path, file);
    ::close(file);
    DecoderProtocol::Reply reply;
    int payload = -1;
    const Received received = sent ? receiveReply(decoder->socket, Clock::now() + limit, reply, payload) : Received::Closed;
    if (received != Received::Reply) {
        bool shut;
        {
            std::lock_guard lock(m_mutex);
            // A decoder killed by shutdown() looks like one that crashed, so the flag decides: the
            // request then answers Unavailable and logs no warning.
            shut = m_shut;
        }
        answer.outcome = shut ? Outcome::Unavailable : received == Received::TimedOut ? Outcome::TimedOut : Outcome::Crashed;
        // Kept for the log line, since release() ends the decoder and resets its pid.
        const pid_t pid = decoder->pid;
        release(decoder, false);
        if (!shut) {
            if (received == Received::TimedOut)
                qCWarning(lcDecoders, "[Decoders] The decoder of %s gave no answer within %lld ms and was ended",
                          qUtf8Printable(request.path), qlonglong(limit.count()));
            else
                qCWarning(lcDecoders, "[Decoders] The decoder (process %d) of %s ended before it answered",
                          int(pid), qUtf8Printable(request.path));
        }
        return answer;
    }
    // Says only that a valid reply came; the reply's status may still report that the file could
    // not be decoded.
    answer.outcome = Outcome::Answered;
    answer.status = reply.status;
    answer.orientation = (reply.orientation >= 1 && reply.orientation <= 8) ? reply.orientation : 1;
    answer.renderedRaw = (reply.flags & DecoderProtocol::RenderedRaw) != 0;
    if (reply.payload == DecoderProtocol::Payload::Pixels)
        answer.image = imageOf(reply, payload);
    else if (reply.payload == DecoderProtocol::Payload::Jpeg)
        answer.jpeg = bytesOf(reply, payload);
    // An image made above no longer needs the descriptor, as its mapping holds the memory file.
    if (payload >= 0)
        ::close(payload);
    if (reply.payload != DecoderProtocol::Payload::None && answer.image.isNull() && answer.jpeg.isEmpty())
        answer.status = -4; // pixels that do not match their description count for nothing
    if (reply.hasFacts) {
        const DecoderProtocol::Facts& f = reply.facts;
        Facts facts;
        facts.width = std::max(0, f.width);
        facts.height = std::max(0, f.height);
        facts.rawWidth = std::max(0, f.rawWidth);
        facts.rawHeight = std::max(0, f.rawHeight);
        facts.orientation = (f.orientation >= 1 && f.orientation <= 8) ? f.orientation : 1;
        // Values of 0 or less, and NaN for the floating-point ones, fail the comparison and leave
        // the optional empty, so the caller can tell an unknown value from a real one.
        if (f.exposureTime > 0)
            facts.exposureTime = f.exposureTime;
        if (f.fNumber > 0)
            facts.fNumber = f.fNumber;
        if (f.iso > 0)
            facts.iso = f.iso;
        facts.timestamp = std::max<int64_t>(0, f.timestamp);
        facts.make = textOf(f.make);
        facts.model = textOf(f.model);
        answer.facts = facts;
    }
    // A decoder that announces its own end is retired and not kept, or the next request would be
    // sent to a process that is going away.
    release(decoder, (reply.flags & DecoderProtocol::Ending) == 0);
    return answer;
}

// May be called again, as the destructor does: with the list empty and no start or end under way,
// the final wait returns at once. It must not be called from the launcher thread, which has to
// stay free to finish pending starts.
void DecoderPool::shutdown()
{
    std::vector<std::shared_ptr<Decoder>> idle;
    std::vector<pid_t> busy;
    {
        std::lock_guard lock(m_mutex);
        // Set before any decoder is ended, so that no request can be given one from here on and
        // release() retires each decoder handed back.
        m_shut = true;
        for (const auto& decoder : m_decoders) {
            if (decoder->busy) {
                busy.push_back(decoder->pid);
            } else {
                decoder->busy = true; // taken out of service
                idle.push_back(decoder);
            }
        }
    }
    m_changed.notify_all();
    for (const auto& decoder : idle)
        retire(decoder);
    // A decoder serving a request is killed; its requester sees it end, reaps it and lets it go.
    for (const pid_t pid : busy)
        ::kill(pid, SIGKILL);
    std::unique_lock lock(m_mutex);
    // The three conditions together cover a decoder's life: being started, in the list, and being
    // ended.
    m_changed.wait(lock, [this] { return m_decoders.empty() && m_starting == 0 && m_ending == 0; });
}

std::vector<pid_t> DecoderPool::processIds() const
{
    std::lock_guard lock(m_mutex);
    std::vector<pid_t> pids;
    for (const auto& decoder : m_decoders)
        pids.push_back(decoder->pid);
    return pids;
}

// Ids are read under the lock, but the decoder may finish or end as soon as the call returns, so
// the answer can be out of date.
std::optional<pid_t> DecoderPool::processServing(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& decoder : m_decoders)
        if (decoder->busy && decoder->serving == path)
            return decoder->pid;
    return std::nullopt;
}

bool DecoderPool::killProcessServingForTests(const QString& path)
{
    std::lock_guard lock(m_mutex);
    for (const auto& decoder : m_decoders)
        if (decoder->busy && decoder->serving == path)
            return ::kill(decoder->pid, SIGKILL) == 0;
    return false;
}

// Counts successful starts only, including a decoder retired straight away because the pool was
// shut meanwhile.
int DecoderPool::startedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

double DecoderPool::processorMilliseconds() const
{
    double total;
    std::vector<pid_t> pids;
    {
        std::lock_guard lock(m_mutex);
        // The ended decoders' total and the list of live ones are read in one locked step. The
        // /proc files are read afterwards, so that requests do not wait for them.
        total = m_endedMilliseconds;
        for (const auto& decoder : m_decoders)
            pids.push_back(decoder->pid);
    }
    for (const pid_t pid : pids)
        total += processorMillisecondsOf(pid);
    return total;
}

void DecoderPool::misbehaveForTests(const QString& path, Misbehaviour misbehaviour)
{
    std::lock_guard lock(m_mutex);
    // Any earlier entry for the path goes first, so a path has at most one and None simply leaves
    // it without.
    m_misbehaviours.erase(std::remove_if(m_misbehaviours.begin(), m_misbehaviours.end(),
                                         [&](const auto& entry) { return entry.first == path; }),
                          m_misbehaviours.end());
    if (misbehaviour != Misbehaviour::None)
        m_misbehaviours.emplace_back(path, misbehaviour);
}

void DecoderPool::setRequestObserverForTests(std::function<void(const Request&)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

// Applies to requests that read their limit after this call; one already past that step keeps the
// old deadline.
void DecoderPool::setDeadlinesForTests(std::chrono::milliseconds deadline, std::chrono::milliseconds factsDeadline)
{
    std::lock_guard lock(m_mutex);
    m_options.deadline = deadline;
    m_options.factsDeadline = factsDeadline;
}
