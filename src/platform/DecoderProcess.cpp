#include "platform/DecoderProcess.h"

#include "platform/DecoderProtocol.h"
#include "platform/LibRawDecoding.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if __has_include(<omp.h>)
#include <omp.h>
#define VANTELLE_OPENMP 1
#endif

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace DecoderProcess {

namespace {

std::atomic<bool> g_canStart { false };
std::atomic<bool> g_decoder { false };

// The socket of the decoder starter, in the program (-1 without one), and its process.
int g_starter = -1;
pid_t g_starterPid = -1;

// Every descriptor but the standard streams and `keep` is closed: a decoder keeps only its
// socket, none of the files or connections the program had open when it was started.
void closeAllBut(int keep)
{
#ifdef SYS_close_range
    const bool below = keep <= 3 || ::syscall(SYS_close_range, 3u, unsigned(keep - 1), 0u) == 0;
    if (below && ::syscall(SYS_close_range, unsigned(keep + 1), ~0u, 0u) == 0)
        return;
#endif
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != keep && fd != own)
                ::close(fd);
        }
        ::closedir(dir);
    }
}

// Ends this process when `parent` ends, and at once if it has ended already.
void endWith(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(0);
}

// One request and the file descriptor that comes with it; false when the socket has closed
// (the program ended it or went away) or carries something else.
bool receive(int socket, DecoderProtocol::Request& request, std::string& path, int& file)
{
    char buffer[sizeof(DecoderProtocol::Request) + DecoderProtocol::kMaxPathBytes];
    const ssize_t n = DecoderProtocol::receiveMessage(socket, buffer, sizeof buffer, file, true);
    if (n >= ssize_t(sizeof request))
        std::memcpy(&request, buffer, sizeof request);
    if (n < ssize_t(sizeof request) || request.magic != DecoderProtocol::kMagic
        || request.pathBytes > DecoderProtocol::kMaxPathBytes || size_t(n) != sizeof request + request.pathBytes) {
        if (file >= 0)
            ::close(file);
        file = -1;
        return false;
    }
    path.assign(buffer + sizeof request, request.pathBytes);
    return true;
}

[[noreturn]] void serve(int socket, pid_t parent)
{
    // Ends with the process that started it, however that ends.
    endWith(parent);
    closeAllBut(socket);
    std::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        DecoderProtocol::Request request;
        std::string path;
        int file = -1;
        if (!receive(socket, request, path, file))
            ::_exit(0);
#ifdef VANTELLE_OPENMP
        // LibRaw's parallel steps share the processors with the decoders beside this one.
        omp_set_num_threads(std::clamp(int(request.threads), 1, 256));
#endif
        LibRawDecoding::Output out;
        switch (request.kind) {
        case DecoderProtocol::Kind::Facts:
            out = LibRawDecoding::facts(file, path.c_str());
            break;
        case DecoderProtocol::Kind::Thumbnail:
            out = LibRawDecoding::thumbnail(file, path.c_str(), request.maxPixelSize, request.withTransform != 0);
            break;
        case DecoderProtocol::Kind::Render:
            out = LibRawDecoding::render(file, path.c_str(), request.maxPixelSize, request.withTransform != 0);
            break;
        case DecoderProtocol::Kind::TestCrash:
            std::raise(SIGSEGV);
            break;
        case DecoderProtocol::Kind::TestHang:
            for (;;)
                ::pause();
        case DecoderProtocol::Kind::TestExit:
            ::_exit(3);
        case DecoderProtocol::Kind::TestExhaustMemory:
            out = LibRawDecoding::exhaustMemoryForTests();
            break;
        default:
            out.reply.status = -3; // unknown request
            break;
        }
        if (file >= 0)
            ::close(file);
        const bool sent = DecoderProtocol::sendMessage(socket, &out.reply, sizeof out.reply, out.payload);
        if (out.payload >= 0)
            ::close(out.payload);
        if (!sent || out.exhausted)
            ::_exit(0);
    }
}

// The decoder starter: a copy of the program made as it enters main(), before it has a thread,
// a window or an open file of its own. A new decoder is a copy of it (a fork of a small process
// with one thread, a millisecond), where starting the executable again takes a tenth of a second
// and more; it ends with the program. Each request (one byte) is answered with the new decoder's
// process id, its socket and a process descriptor for it; the starter reaps its decoders.
[[noreturn]] void runStarter(int socket, pid_t program)
{
    endWith(program);
    closeAllBut(socket);
    std::signal(SIGPIPE, SIG_IGN);
    // Decoders that end are reaped by the system: none stays a zombie.
    struct sigaction reap {};
    reap.sa_handler = SIG_IGN;
    reap.sa_flags = SA_NOCLDWAIT;
    ::sigaction(SIGCHLD, &reap, nullptr);
    const pid_t self = ::getpid();
    for (;;) {
        char request = 0;
        ssize_t n;
        do
            n = ::recv(socket, &request, 1, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            ::_exit(0);
        int pair[2];
        int32_t started = -1;
        int pidfd = -1;
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(socket);
                ::close(pair[0]);
                g_decoder = true;
                // Signals back to their defaults, as a started program has them.
                struct sigaction standard {};
                standard.sa_handler = SIG_DFL;
                ::sigaction(SIGCHLD, &standard, nullptr);
                serve(pair[1], self);
            }
            ::close(pair[1]);
            if (child > 0) {
                started = child;
                pidfd = int(::syscall(SYS_pidfd_open, child, 0));
            }
        }
        // The pid, then the socket and the process descriptor.
        struct {
            int32_t pid;
            int32_t hasPidfd;
        } reply { started, pidfd >= 0 };
        DecoderProtocol::sendMessage(socket, &reply, sizeof reply, started > 0 ? pair[0] : -1);
        if (pidfd >= 0) {
            DecoderProtocol::sendMessage(socket, &reply, sizeof reply, pidfd);
            ::close(pidfd);
        }
        if (started > 0)
            ::close(pair[0]);
    }
}

void startStarter()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    const pid_t program = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        runStarter(pair[1], program);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return;
    }
    g_starter = pair[0];
    g_starterPid = pid;
}

} // namespace

std::optional<Started> startFromStarter()
{
    static std::mutex oneAtATime;
    const std::lock_guard lock(oneAtATime);
    if (g_starter < 0)
        return std::nullopt;
    const char request = 1;
    ssize_t n;
    do
        n = ::send(g_starter, &request, 1, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    struct {
        int32_t pid;
        int32_t hasPidfd;
    } reply {};
    Started started;
    if (n == 1 && DecoderProtocol::receiveMessage(g_starter, &reply, sizeof reply, started.socket, true) == sizeof reply
        && reply.pid > 0 && started.socket >= 0) {
        started.pid = reply.pid;
        if (reply.hasPidfd)
            DecoderProtocol::receiveMessage(g_starter, &reply, sizeof reply, started.pidfd, true);
        return started;
    }
    // The starter has gone: decoders are started from the executable from now on.
    if (started.socket >= 0)
        ::close(started.socket);
    ::close(g_starter);
    g_starter = -1;
    int status = 0;
    ::waitpid(g_starterPid, &status, 0);
    g_starterPid = -1;
    return std::nullopt;
}

void serveIfAsked(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], DecoderProtocol::kModeArgument) == 0) {
        char* end = nullptr;
        const long socket = std::strtol(argv[2], &end, 10);
        const bool socketOk = end && *end == '\0' && socket > 2 && socket < 1024;
        const long parent = std::strtol(argv[3], &end, 10);
        if (!socketOk || !end || *end != '\0' || parent <= 1)
            ::_exit(2);
        g_decoder = true;
        serve(int(socket), pid_t(parent));
    }
    startStarter();
    g_canStart = true;
}

bool canStartDecoders() { return g_canStart.load(); }

pid_t starterProcess() { return g_starterPid; }

bool isDecoder() { return g_decoder.load(); }

void requireDecoder()
{
    if (!g_decoder.load()) {
        std::fputs("[Decoders] LibRaw was called outside a decoder process\n", stderr);
        std::abort();
    }
}

} // namespace DecoderProcess
