/*
 * Sends and receives single messages over a Unix socket, each able to carry one open descriptor as
 * SCM_RIGHTS ancillary data, with both directions retrying when a signal interrupts the call.
 */
#include "platform/DecoderProtocol.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace DecoderProtocol {

bool sendMessage(int socket, const void* bytes, size_t size, int fd)
{
    iovec io { const_cast<void*>(bytes), size };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // The kernel duplicates the descriptor into the message, so the caller still owns `fd` and has
    // to close it.
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    ssize_t n;
    do
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(size);
}

ssize_t receiveMessage(int socket, void* bytes, size_t size, int& fd, bool wait)
{
    fd = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io { bytes, size };
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return n; // nothing was received: the control buffer holds no descriptor of this message
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    // A message longer than `size` has lost its tail: 12 bytes into an 8-byte buffer end as -1
    // with EMSGSIZE. Its descriptor is closed first, since the caller is handed -1 and could not
    // close it.
    if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        errno = EMSGSIZE;
        return -1;
    }
    return n;
}

} // namespace DecoderProtocol
