/*
 * The signal handler writes the signal's number as one byte into a socket pair; a notifier on the
 * other end wakes the event loop, where readPipe() emits requested(). The detour is needed because
 * a handler may call only async-signal-safe functions, such as write.
 */
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = { -1, -1 };

void onSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[0], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals& TerminationSignals::install()
{
    static TerminationSignals* instance = new TerminationSignals(); // lives for the process
    return *instance;
}

TerminationSignals::TerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        qWarning("[Vantelle] Cannot watch for termination signals");
        // No handler is installed then, so the three signals keep their earlier effect.
        return;
    }
    ::fcntl(g_pipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(qintptr(g_pipe[1]), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(number, &action, nullptr);
}

void TerminationSignals::readPipe()
{
    unsigned char byte = 0;
    // Several signals can wait behind one activation; the non-blocking read ends the loop when the
    // socket is empty.
    while (::read(g_pipe[1], &byte, 1) == 1)
        emit requested(int(byte), ++m_count);
}
