#include "platform/DecoderProcess.h"

#include "platform/DecoderProtocol.h"
#include "platform/LibRawDecoding.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace DecoderProcess {

namespace {

std::atomic<bool> g_canStart { false };
std::atomic<bool> g_decoder { false };

// Every descriptor from `first` on is closed: the decoder keeps only its socket and the
// standard streams, none of the files or connections the program had open when it started it.
void closeFrom(int first)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, unsigned(first), ~0u, 0u) == 0)
        return;
#endif
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (fd >= first && fd != own)
                ::close(fd);
        }
        ::closedir(dir);
    }
}

// One request and the file descriptor that comes with it; false when the socket has closed
// (the program ended it or went away) or carries something else.
bool receive(int socket, DecoderProtocol::Request& request, std::string& path, int& file)
{
    char buffer[sizeof(DecoderProtocol::Request) + DecoderProtocol::kMaxPathBytes];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io { buffer, sizeof buffer };
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    file = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&file, CMSG_DATA(c), sizeof(int));
    if (n < ssize_t(sizeof request) || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (file >= 0)
            ::close(file);
        return false;
    }
    std::memcpy(&request, buffer, sizeof request);
    if (request.magic != DecoderProtocol::kMagic || request.pathBytes > DecoderProtocol::kMaxPathBytes
        || size_t(n) != sizeof request + request.pathBytes) {
        if (file >= 0)
            ::close(file);
        return false;
    }
    path.assign(buffer + sizeof request, request.pathBytes);
    return true;
}

bool send(int socket, const DecoderProtocol::Reply& reply, int payload)
{
    iovec io { const_cast<DecoderProtocol::Reply*>(&reply), sizeof reply };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    if (payload >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &payload, sizeof(int));
    }
    ssize_t n;
    do
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof reply);
}

[[noreturn]] void serve(int socket, pid_t parent)
{
    // Ends with the program, however the program ends; and at once if it has ended already.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(0);
    closeFrom(socket + 1);
    std::signal(SIGPIPE, SIG_IGN);
    // Large buffers always come from their own mappings and go back to the system when freed, so
    // an idle decoder holds little after a large file.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    for (;;) {
        DecoderProtocol::Request request;
        std::string path;
        int file = -1;
        if (!receive(socket, request, path, file))
            ::_exit(0);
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
        const bool sent = send(socket, out.reply, out.payload);
        if (out.payload >= 0)
            ::close(out.payload);
        if (!sent || out.exhausted)
            ::_exit(0);
    }
}

} // namespace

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
    g_canStart = true;
}

bool canStartDecoders() { return g_canStart.load(); }

bool isDecoder() { return g_decoder.load(); }

void requireDecoder()
{
    if (!g_decoder.load()) {
        std::fputs("[Decoders] LibRaw was called outside a decoder process\n", stderr);
        std::abort();
    }
}

} // namespace DecoderProcess
