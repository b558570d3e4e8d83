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
#include <future>
#include <httplib.h>
#include <nlohmann/json.hpp>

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
