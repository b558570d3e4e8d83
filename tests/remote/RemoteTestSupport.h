#pragma once
// A folder of small synthetic JPEGs with a store over it, and HTTP calls to a session on
// 127.0.0.1 that keep the main thread's event loop turning while they wait (the routes do
// their work there).
#include "TestSupport.h"
#include "files/FolderIdentity.h"
#include "files/PersistenceGate.h"
#include "platform/ThreadPools.h"
#include "library/ImageStore.h"
#include "remote/RemoteCullServer.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>
#include <arpa/inet.h>
#include <future>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace remotetest {

using json = nlohmann::json;

// Writes count JPEGs "img-00.jpg"... of size w x h, each a different colour.
inline ImageItemList makeItems(const QString& folder, int count, int w = 64, int h = 48)
{
    ImageItemList items;
    for (int i = 0; i < count; ++i) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 200, 200));
        const QString path = folder + QStringLiteral("/img-%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        image.save(path, "JPEG", 90);
        items.append(ImageItem::create(path, folder));
    }
    return items;
}

// Renders, resume writes and cache clearing still running end before the test does.
inline void waitForRemotePools()
{
    for (QThreadPool* pool : { ThreadPools::remotePreview(), ThreadPools::remoteZoom(), ThreadPools::remoteResume() })
        pool->waitForDone();
    QCoreApplication::processEvents();
}

inline PreviewCache::Scope scopeOf(const QString& folder) { return { FolderIdentity::key(folder) }; }

struct Response {
    int status = 0; // 0: no answer
    std::string body;
    httplib::Headers headers;
    json object() const { return json::parse(body, nullptr, false); }
    std::string header(const char* name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Runs one client call on a thread of its own while the event loop turns.
inline Response call(int port, std::function<httplib::Result(httplib::Client&)> request)
{
    auto future = std::async(std::launch::async, [port, request] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(20, 0);
        httplib::Result result = request(client);
        Response r;
        if (result) {
            r.status = result->status;
            r.body = result->body;
            r.headers = result->headers;
        }
        return r;
    });
    vtest::waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
    // What the worker posted before answering (activity) is handled before the caller looks.
    QCoreApplication::processEvents();
    return future.get();
}

inline Response get(int port, const std::string& path)
{
    return call(port, [path](httplib::Client& c) { return c.Get(path.c_str()); });
}

inline Response post(int port, const std::string& path, const std::string& body)
{
    return call(port, [path, body](httplib::Client& c) { return c.Post(path.c_str(), body, "application/json"); });
}

// An image request asked again while the server answers 202 (made on its queue, not yet ready).
inline Response getImage(int port, const std::string& path, int attempts = 400)
{
    Response r = get(port, path);
    for (int i = 1; i < attempts && r.status == 202; ++i) {
        vtest::spinEvents(25);
        r = get(port, path);
    }
    return r;
}

// A plain TCP connection to 127.0.0.1, for what an HTTP client library never sends: byte by
// byte requests, endless headers, connections that say nothing. Every wait is bounded.
class RawConnection {
public:
    explicit RawConnection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_fd >= 0; }

    // False once the server has closed the connection.
    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (m_fd >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return m_fd >= 0;
    }

    // Reads one response (its head and a Content-Length body); its status, or 0 when the
    // connection closed or nothing whole came within timeoutMs.
    int readStatus(int timeoutMs = 5000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t headEnd;
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill(until))
                return 0;
        const std::string head = m_buffer.substr(0, headEnd);
        std::size_t length = 0;
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::stoul(head.substr(at + 17));
        while (m_buffer.size() < headEnd + 4 + length)
            if (!fill(until))
                return 0;
        m_buffer.erase(0, headEnd + 4 + length);
        if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12)
            return 0;
        return std::stoi(head.substr(9, 3));
    }

    // Whether the server closes the connection (end of stream or reset) within timeoutMs.
    bool closedWithin(int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fill(until)) {
        }
        return m_closed;
    }

private:
    // Reads what is there; false at the end of the stream, on an error or at the deadline.
    bool fill(std::chrono::steady_clock::time_point until)
    {
        if (m_fd < 0 || m_closed)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, int(std::max<qint64>(0, left.count()))) <= 0)
            return false;
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, std::size_t(n));
        return true;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_buffer;
};

// A session of a fresh server over a temporary folder, listening on 127.0.0.1 at a free port.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.path();
        server = std::make_unique<RemoteCullServer>(nullptr, scheduler, clock);
        server->addressProvider = [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); };
        server->port = 0;
    }
    void TearDown() override
    {
        store.stopRemoteCullSession();
        ImageStore::setRemoteCullService(nullptr);
        PersistenceGate::shared().waitForPendingWrites();
        waitForRemotePools();
    }

    // Starts the session through the store, as the menu does, with the desk on selected.
    void startWith(int count, int selected = 0)
    {
        if (items.isEmpty())
            items = makeItems(folder, count);
        store.setItems(items);
        store.setCurrentFolderURL(folder);
        store.previewScope = scopeOf(folder);
        store.isSystemReselecting = true;
        store.setSelectedIndex(selected);
        store.isSystemReselecting = false;
        RemoteCullServer::installIntoLibrary(*server);
        ASSERT_TRUE(store.startRemoteCullSession()) << "session did not start";
        port = server->boundPort();
        tokenQuery = "token=" + server->token.toStdString();
    }
    std::string withToken(const std::string& path) const
    {
        return path + (path.find('?') == std::string::npos ? "?" : "&") + tokenQuery;
    }

    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ImageStore store;
    std::unique_ptr<RemoteCullServer> server;
    ImageItemList items;
    int port = 0;
    std::string tokenQuery;
};

} // namespace remotetest
