#include "remote/RemoteCullServer.h"

#include "library/ImageStore.h"
#include "platform/BackgroundWork.h"
#include "platform/Resources.h"
#include "remote/Log.h"
#include "platform/ThreadPools.h"
#include "remote/RemoteCullRequests.h"
#include "remote/RemoteCullResumeStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QThreadPool>
#include <QtConcurrent>
#include <QUuid>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;

namespace {

// One answer of a route, made on the main thread or the worker.
struct Reply {
    int status = 404;
    std::string body;
    std::string contentType;
    bool noStore = false;

    static Reply status_(int code) { return Reply { code, {}, {}, false }; }
    static Reply json_(const json& value) { return Reply { 200, value.dump(), "application/json", false }; }
};

const json kOk = { { "ok", true } };

// The HTTP library's worker pool with its threads at background priority.
class BackgroundTaskQueue final : public httplib::TaskQueue {
public:
    explicit BackgroundTaskQueue(std::size_t threads) : m_pool(threads) {}
    void enqueue(std::function<void()> fn) override
    {
        m_pool.enqueue([fn = std::move(fn)] {
            thread_local bool lowered = false;
            if (!lowered) {
                lowered = true;
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
            }
            fn();
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    httplib::ThreadPool m_pool;
};

enum class Route { page, ping, manifest, image, cursor, gridscroll, decision, timer, progress, none };

Route routeFor(const std::string& method, const std::string& path)
{
    if (path.rfind("/image/", 0) == 0 && path.size() > 7)
        return method == "GET" ? Route::image : Route::none;
    static const std::pair<const char*, Route> anyMethod[] = {
        { "/", Route::page },           { "/ping", Route::ping },   { "/manifest", Route::manifest },
        { "/timer", Route::timer },     { "/progress", Route::progress },
    };
    for (const auto& [p, route] : anyMethod)
        if (path == p)
            return route;
    static const std::pair<const char*, Route> postOnly[] = {
        { "/cursor", Route::cursor }, { "/gridscroll", Route::gridscroll }, { "/decision", Route::decision } };
    for (const auto& [p, route] : postOnly)
        if (path == p)
            return method == "POST" ? route : Route::none;
    return Route::none;
}

bool countsAsActivity(Route route)
{
    return route != Route::timer && route != Route::progress && route != Route::none;
}

RemoteCullPreviewGenerator::Kind imageKind(const httplib::Request& req)
{
    auto has = [&](const char* name, const char* value) {
        const std::size_t n = req.get_param_value_count(name);
        for (std::size_t i = 0; i < n; ++i)
            if (req.get_param_value(name, i) == value)
                return true;
        return false;
    };
    using Kind = RemoteCullPreviewGenerator::Kind;
    if (has("zoom", "full"))
        return Kind::zoom;
    if (has("thumb", "1"))
        return Kind::thumb;
    if (has("grid", "1"))
        return Kind::grid;
    return Kind::preview;
}

// A file of the page, read whole; nothing when missing or unreadable.
std::optional<std::string> pageResource(const char* name, const char* extension)
{
    const std::optional<QString> path
        = Resources::path(QString::fromLatin1(name), QString::fromLatin1(extension), QStringLiteral("RemoteCull"));
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll().toStdString();
}

void send(httplib::Response& res, const Reply& reply)
{
    res.status = reply.status;
    if (!reply.contentType.empty())
        res.set_content(reply.body, reply.contentType.c_str());
    if (reply.noStore)
        res.set_header("Cache-Control", "no-store");
}

} // namespace

// One session's HTTP server and the bridge between its workers and the main thread.
class RemoteCullServer::Session {
public:
    using Resolve = std::function<void(Reply)>;

    Session(RemoteCullServer* owner, std::string token) : owner(owner), token(std::move(token)) {}

    RemoteCullServer* const owner; // used on the main thread only, while the session is open
    const std::string token;
    httplib::Server http;
    std::thread listener;
    int port = 0;

    bool isClosed()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    // Main thread: answers every waiting worker and refuses new waits.
    void close()
    {
        std::set<std::shared_ptr<Pending>> waiting;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            waiting.swap(m_pending);
        }
        for (const auto& pending : waiting)
            pending->resolve(Reply::status_(503));
    }

    // Worker thread: runs work on the main thread and waits (at most limit) for the reply it
    // resolves, now or later. A closed session answers 503; a wait past limit answers onTimeout.
    Reply callMain(std::function<void(RemoteCullServer&, Resolve)> work, std::chrono::milliseconds limit,
                   Reply onTimeout)
    {
        auto pending = std::make_shared<Pending>();
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return Reply::status_(503);
            m_pending.insert(pending);
        }
        BackgroundWork::deliver(QCoreApplication::instance(), [this, pending, work = std::move(work)] {
            if (isClosed()) {
                pending->resolve(Reply::status_(503));
                return;
            }
            work(*owner, [pending](Reply reply) { pending->resolve(std::move(reply)); });
        });
        std::optional<Reply> reply = pending->wait(limit);
        {
            std::lock_guard lock(m_mutex);
            m_pending.erase(pending);
        }
        return reply ? *reply : onTimeout;
    }

    // Worker thread: runs work on the main thread without waiting (dropped once closed).
    void postMain(std::function<void(RemoteCullServer&)> work)
    {
        BackgroundWork::deliver(QCoreApplication::instance(), [this, work = std::move(work)] {
            if (!isClosed())
                work(*owner);
        });
    }

private:
    struct Pending {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<Reply> reply;

        void resolve(Reply r)
        {
            {
                std::lock_guard lock(mutex);
                if (reply)
                    return;
                reply = std::move(r);
            }
            cv.notify_all();
        }
        std::optional<Reply> wait(std::chrono::milliseconds limit)
        {
            std::unique_lock lock(mutex);
            cv.wait_for(lock, limit, [this] { return reply.has_value(); });
            return reply;
        }
    };

    std::mutex m_mutex;
    bool m_closed = false;
    std::set<std::shared_ptr<Pending>> m_pending;
};

namespace {

// ----- Route bodies, run on the main thread -----

Reply manifestReply(RemoteCullServer& s)
{
    s.setIsConnected(true);
    json ids = json::array();
    json statuses = json::array();
    for (const ImageItemPtr& item : s.items) {
        ids.push_back(item->cacheKey.toStdString());
        statuses.push_back({ { "tagged", item->isTagged() },
                             { "rejected", item->isRejected() },
                             { "rating", item->starRating() },
                             { "colour", item->colourLabel().value_or(QString()).toStdString() } });
    }
    json body = { { "ids", ids }, { "statuses", statuses }, { "currentIndex", s.currentIndex() },
                  { "thumbCount", RemoteCullServer::thumbCount } };
    if (s.desktopIndex && *s.desktopIndex > 0 && *s.desktopIndex < s.items.size()) {
        body["desktopIndex"] = *s.desktopIndex;
        body["desktopFilename"] = s.items.at(*s.desktopIndex)->filename.toStdString();
    }
    return Reply::json_(body);
}

Reply timerReply(RemoteCullServer& s)
{
    if (!s.store)
        return Reply::json_({ { "elapsedSeconds", 0 }, { "isRunning", false }, { "isAutoPaused", false } });
    const CullTimer* timer = s.store->cullTimer();
    json body = { { "elapsedSeconds", timer->elapsedSeconds() },
                  { "isRunning", timer->isRunning() },
                  { "isAutoPaused", timer->isAutoPaused() },
                  { "etaSeconds", nullptr } };
    if (timer->etaSeconds())
        body["etaSeconds"] = *timer->etaSeconds();
    return Reply::json_(body);
}

Reply progressReply(RemoteCullServer& s)
{
    const qint64 total = s.store ? s.store->items().size() : s.items.size();
    const qint64 tagged = s.store ? s.store->taggedCount() : 0;
    return Reply::json_({ { "total", total },
                          { "tagged", tagged },
                          { "percent", RemoteCullRequests::progressPercent(tagged, total) } });
}

// Browsing keeps a running timer from pausing and wakes an auto-paused one.
void nudgeCullTimer(RemoteCullServer& s)
{
    if (s.store)
        s.store->cullTimer()->noteActivity();
}

void saveResumePoint(RemoteCullServer& s, int index)
{
    if (!s.resumeFolderURL || !s.scope)
        return;
    (void)QtConcurrent::run(ThreadPools::remoteResume(), [index, folder = *s.resumeFolderURL, scope = *s.scope] {
        RemoteCullResumeStore::save(index, folder, scope);
    });
}

} // namespace

// ----- RemoteCullServer -----

RemoteCullServer& RemoteCullServer::shared()
{
    static RemoteCullServer* const instance = new RemoteCullServer(QCoreApplication::instance());
    return *instance;
}

namespace {
class LibraryService final : public RemoteCullService {
public:
    explicit LibraryService(RemoteCullServer& server) : m_server(&server) {}
    std::optional<int> resumeIndex(const PreviewCache::Scope& scope) override
    {
        return RemoteCullResumeStore::load(scope);
    }
    std::optional<QString> start(const Session& session, ImageStore* store) override
    {
        if (!m_server)
            return std::nullopt;
        return m_server
            ->start(session.items, session.scope, session.folderURL, session.resumeIndex, session.desktopIndex, store)
            .url;
    }
    void setOnDecision(DecisionHandler handler) override
    {
        if (m_server)
            m_server->onDecision = std::move(handler);
    }
    void stop(bool keepResumePoint) override
    {
        if (m_server)
            m_server->stop(keepResumePoint);
    }

private:
    QPointer<RemoteCullServer> m_server;
};
} // namespace

void RemoteCullServer::installIntoLibrary(RemoteCullServer& server)
{
    ImageStore::setRemoteCullService(std::make_shared<LibraryService>(server));
}

RemoteCullServer::RemoteCullServer(QObject* parent, std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock)
    : QObject(parent)
    , addressProvider(&RemoteCullServer::lanIPv4Address)
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
    , m_clock(clock ? std::move(clock) : Clock::shared())
    , m_generator(new RemoteCullPreviewGenerator(this))
{
    lastActivityMs = m_clock->monotonicMs();
    for (auto changed : { &RemoteCullServer::isConnectedChanged, &RemoteCullServer::currentIndexChanged,
                          &RemoteCullServer::itemCountChanged })
        connect(this, changed, this, &RemoteCullServer::mirrorToStore);
    // Quitting ends the session: the waiting workers are answered first, so quitting never
    // waits for them. The resume point stays for the next session of the folder.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (!isRunning())
                return;
            if (store && store->isRemoteCullActive())
                store->endRemoteCullSession(true);
            else
                stop(true);
        });
}

RemoteCullServer::~RemoteCullServer() { stop(true); }

int RemoteCullServer::boundPort() const { return m_session ? m_session->port : 0; }

RemoteCullServer::StartResult RemoteCullServer::start(const ImageItemList& newItems, const PreviewCache::Scope& newScope,
                                                      const QString& folderURL, int resumeIndex,
                                                      std::optional<int> newDesktopIndex, ImageStore* newStore)
{
    stop();
    const std::optional<QString> address = addressProvider ? addressProvider() : std::nullopt;
    if (!address) {
        qCWarning(lcRemoteCullServer) << "[RemoteCullServer] No local network address to listen on";
        return { std::nullopt, Error::noLANAddress };
    }

    store = newStore;
    items = newItems;
    itemsByKey.clear();
    for (const ImageItemPtr& item : items)
        itemsByKey.insert(item->cacheKey, item);
    scope = newScope;
    resumeFolderURL = folderURL;
    token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(QLatin1Char('-'));
    const int count = int(items.size());
    setCurrentIndex(std::clamp(resumeIndex, 0, std::max(count - 1, 0)));
    desktopIndex = newDesktopIndex && *newDesktopIndex > 0 && *newDesktopIndex < count ? newDesktopIndex : std::nullopt;
    setItemCount(count);
    setIsConnected(false);

    m_generator->items = items;
    m_generator->scope = scope;
    m_generator->cursor = 0;
    m_generator->refillWindow();
    m_generator->cursor = currentIndex();
    m_generator->refillWindow();

    auto session = std::make_shared<Session>(this, token.toStdString());
    Session* const s = session.get();
    const std::chrono::milliseconds imageLimit = renderLimit;
    const std::chrono::milliseconds stateLimit = mainLimit;

    httplib::Server& http = session->http;
    http.new_task_queue = [] { return new BackgroundTaskQueue(workerThreads); };
    http.set_address_family(AF_INET);
    http.set_payload_max_length(maxBodyBytes);
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_keep_alive_timeout(2);
    http.set_default_headers({ { "Referrer-Policy", "no-referrer" } });

    // Everything but reading the three request bodies happens here; the body routes continue
    // in their own handlers once the library has read the (bounded) body.
    http.set_pre_routing_handler([s, imageLimit, stateLimit](const httplib::Request& req, httplib::Response& res) {
        using HR = httplib::Server::HandlerResponse;
        const std::string& path = req.path;
        if (path == "/panzoom.min.js" || path == "/remote-cull.js") {
            const std::optional<std::string> script
                = pageResource(path == "/remote-cull.js" ? "remote-cull" : "panzoom.min", "js");
            if (script)
                res.set_content(*script, "application/javascript");
            else
                res.status = 404;
            return HR::Handled;
        }
        std::vector<std::string> tokens;
        for (std::size_t i = 0, n = req.get_param_value_count("token"); i < n; ++i)
            tokens.push_back(req.get_param_value("token", i));
        if (!RemoteCullRequests::tokenMatches(tokens, s->token)) {
            res.status = 401;
            return HR::Handled;
        }
        const Route route = routeFor(req.method, path);
        if (countsAsActivity(route))
            s->postMain([](RemoteCullServer& server) { server.lastActivityMs = server.m_clock->monotonicMs(); });

        const Reply unavailable = Reply::status_(503);
        switch (route) {
        case Route::none:
            res.status = 404;
            return HR::Handled;
        case Route::cursor:
        case Route::gridscroll:
        case Route::decision:
            return HR::Unhandled;
        case Route::page: {
            const std::optional<std::string> page = pageResource("index", "html");
            if (page)
                res.set_content(*page, "text/html; charset=utf-8");
            else
                res.status = 404;
            return HR::Handled;
        }
        case Route::ping:
            send(res, Reply::json_(kOk));
            return HR::Handled;
        case Route::manifest:
            send(res, s->callMain([](RemoteCullServer& server, Session::Resolve resolve) { resolve(manifestReply(server)); },
                                  stateLimit, unavailable));
            return HR::Handled;
        case Route::timer:
            send(res, s->callMain([](RemoteCullServer& server, Session::Resolve resolve) { resolve(timerReply(server)); },
                                  stateLimit, unavailable));
            return HR::Handled;
        case Route::progress:
            send(res, s->callMain([](RemoteCullServer& server, Session::Resolve resolve) { resolve(progressReply(server)); },
                                  stateLimit, unavailable));
            return HR::Handled;
        case Route::image: {
            const QString id = QString::fromStdString(path.substr(7));
            const RemoteCullPreviewGenerator::Kind kind = imageKind(req);
            send(res, s->callMain(
                          [id, kind](RemoteCullServer& server, Session::Resolve resolve) {
                              const ImageItemPtr item = server.itemsByKey.value(id);
                              if (!item || !server.scope) {
                                  resolve(Reply::status_(404));
                                  return;
                              }
                              server.m_generator->data(kind, item, *server.scope, [resolve](RemoteCullPreviewGenerator::Data data) {
                                  if (!data)
                                      return resolve(Reply::status_(404));
                                  resolve(Reply { 200, data->toStdString(), "image/jpeg", true });
                              });
                          },
                          imageLimit, Reply::status_(404)));
            return HR::Handled;
        }
        }
        res.status = 404;
        return HR::Handled;
    });

    http.Post("/cursor", [s, stateLimit](const httplib::Request& req, httplib::Response& res) {
        const std::optional<qint64> index = RemoteCullRequests::parseCursor(req.body);
        if (!index)
            return send(res, Reply::status_(400));
        send(res, s->callMain(
                      [index = *index](RemoteCullServer& server, Session::Resolve resolve) {
                          if (index < 0 || index >= server.items.size())
                              return resolve(Reply::status_(400));
                          server.setCurrentIndex(int(index));
                          server.m_generator->cursor = int(index);
                          server.m_generator->refillWindow();
                          saveResumePoint(server, int(index));
                          nudgeCullTimer(server);
                          resolve(Reply::json_(kOk));
                      },
                      stateLimit, Reply::status_(503)));
    });

    http.Post("/gridscroll", [s, stateLimit](const httplib::Request& req, httplib::Response& res) {
        const std::optional<RemoteCullRequests::GridScroll> scroll = RemoteCullRequests::parseGridScroll(req.body);
        if (!scroll)
            return send(res, Reply::status_(400));
        send(res, s->callMain(
                      [scroll = *scroll](RemoteCullServer& server, Session::Resolve resolve) {
                          const qint64 count = server.items.size();
                          if (scroll.topIndex < 0 || scroll.topIndex >= count)
                              return resolve(Reply::status_(400));
                          server.m_generator->gridTopIndex = int(scroll.topIndex);
                          // Clamped before any sum: the count comes unchecked from the device.
                          server.m_generator->gridVisibleCount = int(std::clamp<qint64>(scroll.visibleCount, 0, count));
                          server.m_generator->refillGridWindow();
                          saveResumePoint(server, int(scroll.topIndex));
                          nudgeCullTimer(server);
                          resolve(Reply::json_(kOk));
                      },
                      stateLimit, Reply::status_(503)));
    });

    http.Post("/decision", [s, stateLimit](const httplib::Request& req, httplib::Response& res) {
        const std::optional<RemoteCullRequests::Decision> decision = RemoteCullRequests::parseDecision(req.body);
        if (!decision)
            return send(res, Reply::status_(400));
        send(res, s->callMain(
                      [decision = *decision](RemoteCullServer& server, Session::Resolve resolve) {
                          const ImageItemPtr item = server.itemsByKey.value(decision.id);
                          if (!item)
                              return resolve(Reply::status_(400));
                          if (server.onDecision) {
                              // Applied by a task of its own; the answer does not wait for it. A
                              // decision that reaches it after the session ended is dropped.
                              std::weak_ptr<Session> session = server.m_session;
                              BackgroundWork::deliver(&server, [session, handler = server.onDecision, item, decision] {
                                  const std::shared_ptr<Session> live = session.lock();
                                  if (!live || live->isClosed())
                                      return;
                                  handler(item, decision.tagged, decision.rejected, decision.rating, decision.colour);
                              });
                          }
                          if (server.store)
                              server.store->cullTimer()->registerCullAction();
                          resolve(Reply::json_(kOk));
                      },
                      stateLimit, Reply::status_(503)));
    });

    bool bound = false;
    if (port == 0) {
        session->port = http.bind_to_any_port(address->toStdString());
        bound = session->port > 0;
    } else {
        bound = http.bind_to_port(address->toStdString(), port);
        session->port = bound ? port : 0;
    }
    if (!bound) {
        qCWarning(lcRemoteCullServer).noquote() << "[RemoteCullServer] Could not listen on" << QStringLiteral("%1:%2").arg(*address).arg(port);
        return { std::nullopt, Error::listenFailed };
    }
    session->listener = std::thread([s] { s->http.listen_after_bind(); });
    // The library's stop() only closes a listener that has begun: wait (briefly) until it has.
    for (int i = 0; i < 2000 && !session->http.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_session = std::move(session);

    setIsRunning(true);
    lastActivityMs = m_clock->monotonicMs();
    m_idleTimer = m_scheduler->every(idleCheckIntervalMs, [this] { checkIdle(); });
    const QString url = QStringLiteral("http://%1:%2/?token=%3").arg(*address).arg(m_session->port).arg(token);
    setSessionURL(url);
    return { url, Error::none };
}

void RemoteCullServer::stop(bool keepResumePoint)
{
    m_idleTimer.reset();
    if (m_session) {
        std::shared_ptr<Session> session = std::move(m_session);
        session->close();
        session->http.stop();
        // Workers still finishing a request end within the library's timeouts; nobody waits here.
        std::thread([session]() mutable {
            if (session->listener.joinable())
                session->listener.join();
            session.reset();
        }).detach();
    }
    m_generator->stop();
    // After the resume-point writes still queued, off the main thread.
    if (scope && !keepResumePoint)
        (void)QtConcurrent::run(ThreadPools::remoteResume(), [scope = *scope] { PreviewCache::clearRemoteCache(scope); });
    items.clear();
    itemsByKey.clear();
    scope.reset();
    resumeFolderURL.reset();
    desktopIndex.reset();
    setIsRunning(false);
    setIsConnected(false);
    setSessionURL(std::nullopt);
    setItemCount(0);
}

void RemoteCullServer::checkIdle()
{
    if (!isRunning() || m_clock->monotonicMs() - lastActivityMs <= idleLimitMs)
        return;
    qCInfo(lcRemoteCullServer) << "[RemoteCullServer] Session ended after 30 minutes without activity";
    if (store && store->isRemoteCullActive())
        store->stopRemoteCullSession();
    else
        stop();
}

void RemoteCullServer::mirrorToStore()
{
    if (!store)
        return;
    store->setRemoteCullConnected(isConnected());
    store->setRemoteCullCurrentIndex(currentIndex());
    store->setRemoteCullItemCount(itemCount());
}

std::optional<QString> RemoteCullServer::chooseLanAddress(const QList<InterfaceAddress>& entries)
{
    static const char* const virtualPrefixes[] = { "docker", "veth", "br", "virbr", "tun", "tap", "lo" };
    for (const InterfaceAddress& e : entries) {
        if (!e.isUp || e.isLoopback || !e.isEthernetOrWifi || e.ipv4.isEmpty())
            continue;
        bool isVirtual = false;
        for (const char* prefix : virtualPrefixes)
            isVirtual |= e.name.startsWith(QLatin1String(prefix));
        if (!isVirtual)
            return e.ipv4;
    }
    return std::nullopt;
}

std::optional<QString> RemoteCullServer::lanIPv4Address()
{
    QList<InterfaceAddress> entries;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        const auto type = iface.type();
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.isNull())
                continue;
            InterfaceAddress e;
            e.name = iface.name();
            e.isUp = flags.testFlag(QNetworkInterface::IsUp);
            e.isLoopback = flags.testFlag(QNetworkInterface::IsLoopBack);
            e.isEthernetOrWifi = type == QNetworkInterface::Ethernet || type == QNetworkInterface::Wifi;
            if (ip.protocol() == QAbstractSocket::IPv4Protocol)
                e.ipv4 = ip.toString();
            entries.append(e);
        }
    }
    return chooseLanAddress(entries);
}
