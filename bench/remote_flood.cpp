// The remote-culling service under a flood: thousands of idle connections and dozens of slow
// clients (one header line a second) against the real service with its shipped limits, while
// a phone pings every 50 ms on connections of its own. Prints the connections the service
// holds (its accepted sockets, counted from /proc) as the flood goes on, and the phone's ping
// times: worst, median and unanswered.
//
// Usage: remote_flood [IDLE-CONNECTIONS] [SLOW-CLIENTS] [SECONDS]   (default 2000 50 20)
// Run by hand; never a timed test.
#include "LoadAverage.h"
#include "files/FolderIdentity.h"
#include "library/ImageStore.h"
#include "platform/DecoderProcess.h"
#include "platform/ProcessLimits.h"
#include "remote/RemoteCullServer.h"

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

// Opens a blocking connection over loopback. The caller owns the descriptor and closes it; on
// failure the socket is closed here and -1 returned.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Milliseconds until a 200 came back, or -1 without one within 5 s.
double ping(int port, const std::string& request)
{
    // The clock starts before the connection is made, so a wait to connect counts as part of the
    // ping.
    const Steady::time_point began = Steady::now();
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    std::string got;
    bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    // Reads up to the blank line that ends the response headers; a body is not waited for.
    while (ok && got.find("\r\n\r\n") == std::string::npos) {
        pollfd p { fd, POLLIN, 0 };
        // The time left is worked out anew from the start of the ping, so an answer arriving in
        // pieces cannot stretch the limit: after 1200 ms, poll may wait 3800 ms more.
        const int left = 5000 - int(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - began).count());
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, std::size_t(n));
    }
    ::close(fd);
    if (got.rfind("HTTP/1.1 200", 0) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(Steady::now() - began).count();
}

// The service's accepted connections: this process's sockets whose local port is the service's.
int heldConnections(int port)
{
    // The clients live in this same process, but their sockets have the service's port as the
    // remote one, so matching the local port leaves them out. The table also covers other
    // processes and connections not yet accepted, hence the second pass over this process's own
    // descriptors.
    std::set<QByteArray> inodes;
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return -1;
    // The table writes ports as four upper-case hexadecimal digits: 8080 is 1F90 and 80 is 0050.
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    tcp.readLine();
    while (!tcp.atEnd()) {
        // Columns are padded with spaces, so they are collapsed before the split. Field 1 is the
        // local address and port, 3 the state (0A means listening) and 9 the socket's inode.
        const QList<QByteArray> f = tcp.readLine().simplified().split(' ');
        if (f.size() > 9 && f[1].endsWith(":" + portHex) && f[3] != "0A") // not the listener
            inodes.insert(f[9]);
    }
    int held = 0;
    // System is needed for the entries that stand for sockets; Files alone would leave them out.
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
        char buffer[64] = {};
        // readlink adds no terminator, so one byte of the zeroed buffer is kept back. A link reads
        // like socket:[12345]: of its 14 characters, 8 are skipped and the closing bracket is
        // dropped, which leaves the 5 digits of the inode.
        const ssize_t n = ::readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + name).constData(), buffer, sizeof buffer - 1);
        if (n > 9 && std::strncmp(buffer, "socket:[", 8) == 0 && inodes.count(QByteArray(buffer + 8, int(n) - 9)))
            ++held;
    }
    return held;
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Both ends of a connection are descriptors of this process, so 2000 idle clients can need up
    // to 4000, more than the usual soft limit of 1024.
    const std::optional<qint64> fileLimit = ProcessLimits::raiseOpenFileLimit();
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int idle = args.size() > 1 ? args[1].toInt() : 2000;
    const int slowCount = args.size() > 2 ? args[2].toInt() : 50;
    const int seconds = args.size() > 3 ? args[3].toInt() : 20;

    QTemporaryDir dir;
    ImageItemList items;
    for (int i = 0; i < 10; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 30, 200, 200));
        const QString path = dir.path() + QStringLiteral("/img-%1.jpg").arg(i);
        image.save(path, "JPEG", 90);
        items.append(ImageItem::create(path, dir.path()));
    }
    ImageStore store;
    store.setItems(items);
    store.setCurrentFolderURL(dir.path());
    store.previewScope = PreviewCache::Scope { FolderIdentity::key(dir.path()) };
    RemoteCullServer server;
    server.addressProvider = [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); };
    // Port 0 lets the system choose a free port, so the real one is asked for with boundPort once
    // the session has started.
    server.port = 0;
    RemoteCullServer::installIntoLibrary(server);
    if (!store.startRemoteCullSession()) {
        std::fprintf(stderr, "the session did not start\n");
        return 1;
    }
    const int port = server.boundPort();
    const std::string request = "GET /ping?token=" + server.token.toStdString() + " HTTP/1.1\r\nHost: phone\r\n\r\n";
    std::printf("processors %d, load average before: %s, open-file limit %lld\n", QThread::idealThreadCount(),
                qPrintable(loadAverage()), static_cast<long long>(fileLimit.value_or(-1)));
    std::printf("service limits: %d connections, %lld ms for a request, %lld ms idle\n", server.connectionLimit,
                static_cast<long long>(server.requestHeadLimit.count()),
                static_cast<long long>(server.idleConnectionLimit.count()));

    // Tells the three client threads to finish. They hold references to the locals here, so all of
    // them are joined before main returns.
    std::atomic<bool> done { false };
    std::atomic<int> opened { 0 }, refused { 0 };
    std::vector<double> times;
    std::mutex timesMutex;
    std::atomic<int> unanswered { 0 };

    // The clients block in connect, poll and sleep, so they have threads of their own and leave
    // the main thread to the event loop. This one sends nothing and keeps its descriptors to the
    // end, even those whose other end the service has closed.
    std::thread flood([&] {
        std::vector<int> fds;
        for (int i = 0; i < idle && !done; ++i) {
            const int fd = connectTo(port);
            if (fd < 0)
                ++refused;
            else {
                fds.push_back(fd);
                // Counts connections the kernel completed. The service may not have accepted them
                // yet or may have closed them since, so this can exceed the number held.
                ++opened;
            }
        }
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int fd : fds)
            ::close(fd);
    });
    std::thread slow([&] {
        std::vector<int> fds;
        for (int i = 0; i < slowCount; ++i) {
            const int fd = connectTo(port);
            if (fd >= 0) {
                const std::string line = "GET /ping HTTP/1.1\r\n";
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                fds.push_back(fd);
            }
        }
        // The blank line that would end the request head is never sent, so each request stays
        // unfinished for as long as the service allows it. MSG_DONTWAIT keeps one full socket from
        // delaying the others, and MSG_NOSIGNAL keeps a closed one from ending the process with
        // SIGPIPE.
        for (int n = 0; !done; ++n) {
            for (int fd : fds) {
                const std::string line = "X-Slow-" + std::to_string(n) + ": 1\r\n";
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        for (int fd : fds)
            ::close(fd);
    });
    // One ping at a time, with the 50 ms pause after each, so slow answers also make the pings
    // rarer.
    std::thread phone([&] {
        while (!done) {
            const double ms = ping(port, request);
            if (ms < 0)
                ++unanswered;
            else {
                std::lock_guard lock(timesMutex);
                times.push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    int maxHeld = 0;
    QTimer sample;
    const Steady::time_point began = Steady::now();
    QObject::connect(&sample, &QTimer::timeout, &app, [&] {
        const int held = heldConnections(port);
        // An unreadable table gives -1, which leaves the maximum alone. Peaks between two samples
        // are not seen.
        maxHeld = std::max(maxHeld, held);
        const double elapsed = std::chrono::duration<double>(Steady::now() - began).count();
        std::printf("%5.1f s: flood opened %d (refused %d), service holds %d\n", elapsed, opened.load(),
                    refused.load(), held);
        std::fflush(stdout);
        // Checked at each sample, so the run ends at the first one at or past the requested time.
        if (elapsed >= seconds)
            app.quit();
    });
    sample.start(1000);
    app.exec();
    // Must come before the joins, since the threads loop until it is set. The joins can then take
    // some seconds: the slow clients may be in their one-second sleep and the phone in a ping.
    done = true;
    flood.join();
    slow.join();
    phone.join();

    // No lock is needed any more, as the phone thread has been joined.
    std::sort(times.begin(), times.end());
    const double worst = times.empty() ? -1 : times.back();
    // With an even count this is the upper of the two middle values: the third of four.
    const double median = times.empty() ? -1 : times[times.size() / 2];
    std::printf("pings answered %zu, unanswered %d; worst %.1f ms, median %.1f ms\n", times.size(), unanswered.load(),
                worst, median);
    std::printf("most connections held at once: %d (cap %d)\n", maxHeld, server.connectionLimit);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    store.stopRemoteCullSession();
    return 0;
}
