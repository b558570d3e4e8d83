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
#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

// One answer of a route, made on the main thread or the daemon's thread.
struct Reply {
    int status = 404;
    std::string body;
    std::string contentType;
    bool noStore = false;
    bool retry = false; // ask again shortly (Retry-After)

    static Reply status_(int code) { return Reply { code, {}, {}, false, false }; }
    static Reply json_(const json& value) { return Reply { 200, value.dump(), "application/json", false, false }; }
};

const json kOk = { { "ok", true } };

enum class Route { page, ping, manifest, image, marks, cursor, gridscroll, decision, timer, progress, none };

Route routeFor(const std::string& method, const std::string& path)
{
    if (path.rfind("/image/", 0) == 0 && path.size() > 7)
        return method == "GET" || method == "HEAD" ? Route::image : Route::none;
    if (path.rfind("/marks/", 0) == 0 && path.size() > 7)
        return method == "GET" || method == "HEAD" ? Route::marks : Route::none;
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

// The marks poll is not activity: a device that only watches lets the session time out.
bool countsAsActivity(Route route)
{
    return route != Route::timer && route != Route::progress && route != Route::marks && route != Route::none;
}

// The methods of HTTP; anything else is a malformed request.
bool isHttpMethod(const char* method)
{
    for (const char* known : { "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH" })
        if (std::strcmp(method, known) == 0)
            return true;
    return false;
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

MHD_Result queue(MHD_Connection* connection, const Reply& reply)
{
    MHD_Response* response = MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    if (!reply.contentType.empty())
        MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
    if (reply.noStore)
        MHD_add_response_header(response, "Cache-Control", "no-store");
    if (reply.retry)
        MHD_add_response_header(response, "Retry-After", "1");
    const MHD_Result result = MHD_queue_response(connection, unsigned(reply.status), response);
    MHD_destroy_response(response);
    return result;
}

// Every value of one query parameter, in order.
std::vector<std::string> queryValues(MHD_Connection* connection, const char* name)
{
    struct Search {
        const char* name;
        std::vector<std::string> values;
    } search { name, {} };
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            auto* s = static_cast<Search*>(cls);
            if (key && std::strcmp(key, s->name) == 0)
                s->values.emplace_back(value ? value : "");
            return MHD_YES;
        },
        &search);
    return search.values;
}

RemoteCullPreviewGenerator::Kind imageKind(MHD_Connection* connection)
{
    auto has = [&](const char* name, const char* value) {
        for (const std::string& v : queryValues(connection, name))
            if (v == value)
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

void lowerThreadPriorityOnce()
{
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    }
}

// One TCP connection, from its acceptance to its closing. Guarded by the session's mutex.
struct Connection {
    enum class Phase {
        waiting, // for a request line
        head,    // the request line is in; its headers are not
        body,    // the headers are in; the body is not
        busy,    // the request is whole: being answered
    };
    int fd = -1;
    SteadyClock::time_point since; // acceptance, then the last answer or a kept connection's request line
    Phase phase = Phase::waiting;
    bool served = false; // a request has been answered on it
    bool shut = false;   // closed by the session; the daemon has not noticed yet
};

// A request set aside until the main thread (or its time limit) answers it.
struct Pending {
    MHD_Connection* connection = nullptr;
    SteadyClock::time_point deadline;
    Reply onTimeout;
    std::optional<Reply> reply; // set once, under the session's mutex
};

// One HTTP request: the daemon's per-request context.
struct Request {
    Connection* connection = nullptr;
    Route route = Route::none;
    std::string body;
    std::shared_ptr<Pending> pending;
};


// ----- Route bodies that read only public state, run on the main thread -----

json marksOf(const ImageItem& item)
{
    return { { "tagged", item.isTagged() },
             { "rejected", item.isRejected() },
             { "rating", item.starRating() },
             { "colour", item.colourLabel().value_or(QString()).toStdString() } };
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

// A zoom image is made on the generator's queue: a request never waits for the decode. One not
// made yet is answered 202, which the page asks again after a moment.
Reply zoomReply(RemoteCullServer& s, const QString& id)
{
    const ImageItemPtr item = s.itemsByKey.value(id);
    if (!item || !s.scope)
        return Reply::status_(404);
    using State = RemoteCullPreviewGenerator::ZoomState;
    const RemoteCullPreviewGenerator::ZoomReply zoom = s.generator()->zoom(item, *s.scope);
    switch (zoom.state) {
    case State::ready:
        return Reply { 200, zoom.bytes.toStdString(), "image/jpeg", true, false };
    case State::failed:
        return Reply::status_(404);
    case State::pending:
        break;
    }
    return Reply { 202, json({ { "pending", true } }).dump(), "application/json", true, true };
}

} // namespace

// One session's daemon and the bridge between its threads and the main thread.
class RemoteCullServer::Session : public std::enable_shared_from_this<Session> {
public:
    using Resolve = std::function<void(Reply)>;
    using MainWork = std::function<void(RemoteCullServer&, Resolve)>;
    struct Limits {
        int connections = 256;
        std::chrono::milliseconds head { 5'000 };
        std::chrono::milliseconds idle { 15'000 };
        std::chrono::milliseconds image { 30'000 };
        std::chrono::milliseconds state { 15'000 };
    };

    Session(RemoteCullServer* owner, std::string token, Limits limits)
        : owner(owner), token(std::move(token)), limits(limits)
    {
    }
    ~Session() { end(); }

    RemoteCullServer* const owner; // used on the main thread only, while the session is open
    const std::string token;
    const Limits limits;
    int port = 0;

    // Main thread: starts the daemon on address:port (0: any free port) and the watchdog.
    bool listen(const QString& address, int requestedPort)
    {
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(requestedPort));
        if (::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr) != 1)
            return false;
        const unsigned idleSeconds = unsigned(std::max<qint64>(1, (limits.idle.count() + 999) / 1000));
        m_daemon = MHD_start_daemon(
            MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
            &Session::onRequest, this,
            MHD_OPTION_EXTERNAL_LOGGER, &Session::onLog, this,
            MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&addr),
            MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u,
            MHD_OPTION_CONNECTION_LIMIT, unsigned(std::max(2, limits.connections)),
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::size_t(maxRequestHeadBytes),
            MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
            MHD_OPTION_NOTIFY_CONNECTION, &Session::onConnection, this,
            MHD_OPTION_URI_LOG_CALLBACK, &Session::onRequestLine, this,
            MHD_OPTION_NOTIFY_COMPLETED, &Session::onCompleted, this,
            MHD_OPTION_END);
        if (!m_daemon)
            return false;
        const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
        port = info ? info->port : requestedPort;
        m_watchdog = std::thread([this] { watch(); });
        return true;
    }

    bool isClosed()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    // Main thread: from now on no request is answered but those set aside, which get 503; the
    // listener closes at once, so a new session can take the port.
    void close()
    {
        std::set<std::shared_ptr<Pending>> waiting;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            waiting = m_pending;
        }
        for (const auto& pending : waiting)
            resolve(pending, Reply::status_(503));
        // The daemon may still look at the listener for a moment, so it is not closed yet; shut
        // down it listens no more, and a new session can bind the port.
        if (m_daemon && m_listener == MHD_INVALID_SOCKET) {
            m_listener = MHD_quiesce_daemon(m_daemon);
            if (m_listener != MHD_INVALID_SOCKET)
                ::shutdown(m_listener, SHUT_RDWR);
        }
    }

    // Any thread but the daemon's, after close(): lets the answers to set-aside requests go
    // out (at most a moment), then stops the daemon, which closes every connection.
    void end()
    {
        {
            std::unique_lock lock(m_mutex);
            m_closed = true;
            m_wake.wait(lock, [this] { return m_resuming == 0; });
            m_wake.wait_for(lock, std::chrono::seconds(2), [this] { return m_answering == 0; });
            m_ending = true;
        }
        m_wake.notify_all();
        if (m_watchdog.joinable())
            m_watchdog.join();
        if (m_daemon) {
            MHD_stop_daemon(m_daemon);
            m_daemon = nullptr;
        }
        if (m_listener != MHD_INVALID_SOCKET) {
            ::close(m_listener);
            m_listener = MHD_INVALID_SOCKET;
        }
    }

    // Runs work on the main thread without waiting (dropped once closed).
    void postMain(std::function<void(RemoteCullServer&)> work)
    {
        std::weak_ptr<Session> weak = weak_from_this();
        BackgroundWork::deliver(QCoreApplication::instance(), [weak, work = std::move(work)] {
            const std::shared_ptr<Session> self = weak.lock();
            if (self && !self->isClosed())
                work(*self->owner);
        });
    }


    // ----- Route bodies that change the session, run on the main thread -----

    static Reply manifestReply(RemoteCullServer& s)
    {
        s.setIsConnected(true);
        json ids = json::array();
        json statuses = json::array();
        for (const ImageItemPtr& item : s.items) {
            ids.push_back(item->cacheKey.toStdString());
            statuses.push_back(marksOf(*item));
        }
        json body = { { "ids", ids }, { "statuses", statuses }, { "currentIndex", s.currentIndex() },
                      { "thumbCount", RemoteCullServer::thumbCount } };
        if (s.desktopIndex && *s.desktopIndex > 0 && *s.desktopIndex < s.items.size()) {
            body["desktopIndex"] = *s.desktopIndex;
            body["desktopFilename"] = s.items.at(*s.desktopIndex)->filename.toStdString();
        }
        return Reply::json_(body);
    }

    static Reply cursorReply(RemoteCullServer& s, qint64 index)
    {
        if (index < 0 || index >= s.items.size())
            return Reply::status_(400);
        s.m_positionReported = true;
        s.setCurrentIndex(int(index));
        s.m_generator->cursor = int(index);
        s.m_generator->refillWindow();
        saveResumePoint(s, int(index));
        nudgeCullTimer(s);
        return Reply::json_(kOk);
    }

    static Reply gridScrollReply(RemoteCullServer& s, const RemoteCullRequests::GridScroll& scroll)
    {
        const qint64 count = s.items.size();
        if (scroll.topIndex < 0 || scroll.topIndex >= count)
            return Reply::status_(400);
        s.m_positionReported = true;
        s.m_generator->gridTopIndex = int(scroll.topIndex);
        // Clamped before any sum: the count comes unchecked from the device.
        s.m_generator->gridVisibleCount = int(std::clamp<qint64>(scroll.visibleCount, 0, count));
        s.m_generator->refillGridWindow();
        saveResumePoint(s, int(scroll.topIndex));
        nudgeCullTimer(s);
        return Reply::json_(kOk);
    }

    static Reply decisionReply(RemoteCullServer& s, const RemoteCullRequests::Decision& decision)
    {
        const ImageItemPtr item = s.itemsByKey.value(decision.id);
        if (!item)
            return Reply::status_(400);
        if (s.onDecision) {
            // Applied by a task of its own; the answer does not wait for it. A decision that
            // reaches it after the session ended is dropped.
            std::weak_ptr<Session> session = s.m_session;
            BackgroundWork::deliver(&s, [session, handler = s.onDecision, item, decision] {
                const std::shared_ptr<Session> live = session.lock();
                if (!live || live->isClosed())
                    return;
                handler(item, decision.tagged, decision.rejected, decision.rating, decision.colour);
            });
        }
        if (s.store)
            s.store->cullTimer()->registerCullAction();
        return Reply::json_(kOk);
    }

private:
    // ----- The daemon's callbacks, on its thread -----

    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char*, const char* upload, size_t* uploadSize, void** context)
    {
        auto* self = static_cast<Session*>(cls);
        lowerThreadPriorityOnce();
        auto* request = static_cast<Request*>(*context);
        if (!request) {
            // The headers are in.
            request = new Request;
            *context = request;
            request->connection = connectionOf(connection);
            self->setPhase(request->connection, Connection::Phase::body);
            if (self->isClosed())
                return MHD_NO; // a stopped session answers nothing
            return self->begin(connection, request, url, method);
        }
        if (request->pending)
            return self->answerSetAside(connection, request);
        if (*uploadSize > 0) {
            // The body as received; a Content-Length within the bound was checked already.
            if (request->body.size() + *uploadSize > maxBodyBytes)
                return MHD_NO;
            request->body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        self->setPhase(request->connection, Connection::Phase::busy);
        if (self->isClosed())
            return MHD_NO;
        return self->finishBody(connection, request);
    }

    static void* onRequestLine(void* cls, const char*, MHD_Connection* connection)
    {
        auto* self = static_cast<Session*>(cls);
        if (Connection* c = connectionOf(connection)) {
            std::lock_guard lock(self->m_mutex);
            c->phase = Connection::Phase::head;
            // A fresh connection's time runs from its acceptance; a kept one's from here.
            if (c->served)
                c->since = SteadyClock::now();
        }
        return nullptr;
    }

    static void onCompleted(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode)
    {
        auto* self = static_cast<Session*>(cls);
        auto* request = static_cast<Request*>(*context);
        *context = nullptr;
        if (!request)
            return;
        {
            std::lock_guard lock(self->m_mutex);
            if (Connection* c = request->connection) {
                c->phase = Connection::Phase::waiting;
                c->served = true;
                c->since = SteadyClock::now();
            }
            if (request->pending && request->pending->reply)
                --self->m_answering;
        }
        self->m_wake.notify_all();
        delete request;
    }

    static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code)
    {
        auto* self = static_cast<Session*>(cls);
        std::lock_guard lock(self->m_mutex);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto* c = static_cast<Connection*>(*socketContext);
            *socketContext = nullptr;
            self->m_connections.erase(c);
            delete c;
            return;
        }
        auto* c = new Connection;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        c->fd = info ? info->connect_fd : -1;
        c->since = SteadyClock::now();
        *socketContext = c;
        self->m_connections.insert(c);
        self->makeRoomLocked(c);
    }

    static void onLog(void*, const char* format, va_list args)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        qCDebug(lcRemoteCullServer).noquote() << "[RemoteCullServer]" << QString::fromLocal8Bit(text).trimmed();
    }

    static Connection* connectionOf(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    // ----- Requests -----

    // The headers are in: everything but the body routes is answered or set aside here.
    MHD_Result begin(MHD_Connection* connection, Request* request, const std::string& path, const std::string& method)
    {
        if (!isHttpMethod(method.c_str()))
            return queue(connection, Reply::status_(400));
        if (MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr) > maxHeaderCount)
            return queue(connection, Reply::status_(431));
        if (path == "/panzoom.min.js" || path == "/remote-cull.js") {
            const std::optional<std::string> script
                = pageResource(path == "/remote-cull.js" ? "remote-cull" : "panzoom.min", "js");
            if (!script)
                return queue(connection, Reply::status_(404));
            return queue(connection, Reply { 200, *script, "application/javascript", false, false });
        }
        if (!RemoteCullRequests::tokenMatches(queryValues(connection, "token"), token))
            return queue(connection, Reply::status_(401));
        const Route route = routeFor(method, path);
        request->route = route;
        if (countsAsActivity(route))
            postMain([](RemoteCullServer& server) { server.lastActivityMs = server.m_clock->monotonicMs(); });

        const Reply unavailable = Reply::status_(503);
        switch (route) {
        case Route::none:
            return queue(connection, Reply::status_(404));
        case Route::cursor:
        case Route::gridscroll:
        case Route::decision:
            return beginBody(connection);
        case Route::page: {
            const std::optional<std::string> page = pageResource("index", "html");
            if (!page)
                return queue(connection, Reply::status_(404));
            return queue(connection, Reply { 200, *page, "text/html; charset=utf-8", false, false });
        }
        case Route::ping:
            return queue(connection, Reply::json_(kOk));
        case Route::manifest:
            return setAside(connection, request,
                            [](RemoteCullServer& server, Resolve resolve) {
                                server.whenReady([&server, resolve] { resolve(manifestReply(server)); });
                            },
                            limits.state, unavailable);
        case Route::timer:
            return setAside(connection, request,
                            [](RemoteCullServer& server, Resolve resolve) { resolve(timerReply(server)); },
                            limits.state, unavailable);
        case Route::progress:
            return setAside(connection, request,
                            [](RemoteCullServer& server, Resolve resolve) { resolve(progressReply(server)); },
                            limits.state, unavailable);
        case Route::marks: {
            const QString id = QString::fromStdString(path.substr(7));
            return setAside(connection, request,
                            [id](RemoteCullServer& server, Resolve resolve) {
                                const ImageItemPtr item = server.itemsByKey.value(id);
                                resolve(item ? Reply::json_(marksOf(*item)) : Reply::status_(404));
                            },
                            limits.state, unavailable);
        }
        case Route::image: {
            const QString id = QString::fromStdString(path.substr(7));
            const RemoteCullPreviewGenerator::Kind kind = imageKind(connection);
            if (kind == RemoteCullPreviewGenerator::Kind::zoom)
                return setAside(connection, request,
                                [id](RemoteCullServer& server, Resolve resolve) { resolve(zoomReply(server, id)); },
                                limits.state, unavailable);
            return setAside(connection, request,
                            [id, kind](RemoteCullServer& server, Resolve resolve) {
                                const ImageItemPtr item = server.itemsByKey.value(id);
                                if (!item || !server.scope)
                                    return resolve(Reply::status_(404));
                                server.m_generator->data(kind, item, *server.scope,
                                                         [resolve](RemoteCullPreviewGenerator::Data data) {
                                                             if (!data)
                                                                 return resolve(Reply::status_(404));
                                                             resolve(Reply { 200, data->toStdString(), "image/jpeg",
                                                                             true, false });
                                                         });
                            },
                            limits.image, Reply::status_(404));
        }
        }
        return queue(connection, Reply::status_(404));
    }

    // A body route's headers: only a plain body of bounded length is read.
    static MHD_Result beginBody(MHD_Connection* connection)
    {
        if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING))
            return queue(connection, Reply::status_(411));
        if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_ENCODING))
            return queue(connection, Reply::status_(415));
        if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(length, &end, 10);
            if (errno != 0 || n > maxBodyBytes)
                return queue(connection, Reply::status_(413));
        }
        return MHD_YES; // the body follows
    }

    // A body route's whole body is in.
    MHD_Result finishBody(MHD_Connection* connection, Request* request)
    {
        const Reply unavailable = Reply::status_(503);
        switch (request->route) {
        case Route::cursor: {
            const std::optional<qint64> index = RemoteCullRequests::parseCursor(request->body);
            if (!index)
                return queue(connection, Reply::status_(400));
            return setAside(connection, request,
                            [index = *index](RemoteCullServer& server, Resolve resolve) {
                                resolve(cursorReply(server, index));
                            },
                            limits.state, unavailable);
        }
        case Route::gridscroll: {
            const std::optional<RemoteCullRequests::GridScroll> scroll
                = RemoteCullRequests::parseGridScroll(request->body);
            if (!scroll)
                return queue(connection, Reply::status_(400));
            return setAside(connection, request,
                            [scroll = *scroll](RemoteCullServer& server, Resolve resolve) {
                                resolve(gridScrollReply(server, scroll));
                            },
                            limits.state, unavailable);
        }
        case Route::decision: {
            const std::optional<RemoteCullRequests::Decision> decision
                = RemoteCullRequests::parseDecision(request->body);
            if (!decision)
                return queue(connection, Reply::status_(400));
            return setAside(connection, request,
                            [decision = *decision](RemoteCullServer& server, Resolve resolve) {
                                resolve(decisionReply(server, decision));
                            },
                            limits.state, unavailable);
        }
        default:
            return queue(connection, Reply::status_(404));
        }
    }

    // Suspends the connection until the main thread's work resolves it, or limit passes and it
    // is answered onTimeout. No thread waits meanwhile.
    MHD_Result setAside(MHD_Connection* connection, Request* request, MainWork work, std::chrono::milliseconds limit,
                        Reply onTimeout)
    {
        auto pending = std::make_shared<Pending>();
        pending->connection = connection;
        pending->deadline = SteadyClock::now() + limit;
        pending->onTimeout = std::move(onTimeout);
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return MHD_NO;
            m_pending.insert(pending);
            request->pending = pending;
            MHD_suspend_connection(connection);
        }
        std::weak_ptr<Session> weak = weak_from_this();
        BackgroundWork::deliver(QCoreApplication::instance(), [weak, pending, work = std::move(work)] {
            const std::shared_ptr<Session> self = weak.lock();
            if (!self)
                return;
            if (self->isClosed())
                return self->resolve(pending, Reply::status_(503));
            work(*self->owner, [weak, pending](Reply reply) {
                if (const std::shared_ptr<Session> live = weak.lock())
                    live->resolve(pending, std::move(reply));
            });
        });
        return MHD_YES;
    }

    // The daemon calls again once a set-aside request is resumed: its answer goes out.
    MHD_Result answerSetAside(MHD_Connection* connection, Request* request)
    {
        std::optional<Reply> reply;
        {
            std::lock_guard lock(m_mutex);
            reply = request->pending->reply;
        }
        if (!reply)
            return MHD_YES; // not resolved yet; nothing to do
        return queue(connection, *reply);
    }

    // Any thread: the first reply of a set-aside request wins and resumes its connection.
    void resolve(const std::shared_ptr<Pending>& pending, Reply reply)
    {
        {
            std::lock_guard lock(m_mutex);
            if (pending->reply)
                return;
            pending->reply = std::move(reply);
            m_pending.erase(pending);
            ++m_resuming;
            ++m_answering;
        }
        MHD_resume_connection(pending->connection);
        {
            std::lock_guard lock(m_mutex);
            --m_resuming;
        }
        m_wake.notify_all();
    }

    void setPhase(Connection* c, Connection::Phase phase)
    {
        if (!c)
            return;
        std::lock_guard lock(m_mutex);
        c->phase = phase;
    }

    // Connections are all taken: the one that has waited longest for a request makes room.
    void makeRoomLocked(const Connection* newcomer)
    {
        int live = 0;
        Connection* oldest = nullptr;
        for (Connection* c : m_connections) {
            if (c->shut)
                continue;
            ++live;
            if (c != newcomer && c->phase == Connection::Phase::waiting && (!oldest || c->since < oldest->since))
                oldest = c;
        }
        if (live >= limits.connections && oldest)
            shutLocked(oldest);
    }

    // The daemon sees the end of the stream and closes the connection on its thread. The
    // descriptor is still the connection's: the daemon closes it only after telling us.
    static void shutLocked(Connection* c)
    {
        if (c->shut || c->fd < 0)
            return;
        ::shutdown(c->fd, SHUT_RDWR);
        c->shut = true;
    }

    // The watchdog: connections past their time are closed, set-aside requests past theirs
    // answered.
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_ending) {
            m_wake.wait_for(lock, std::chrono::milliseconds(50));
            if (m_ending)
                break;
            const SteadyClock::time_point now = SteadyClock::now();
            for (Connection* c : m_connections) {
                if (c->shut || c->phase == Connection::Phase::busy)
                    continue;
                const bool idle = c->phase == Connection::Phase::waiting && c->served;
                if (now - c->since > (idle ? limits.idle : limits.head))
                    shutLocked(c);
            }
            std::vector<std::shared_ptr<Pending>> late;
            for (const auto& pending : m_pending)
                if (now >= pending->deadline)
                    late.push_back(pending);
            if (late.empty())
                continue;
            lock.unlock();
            for (const auto& pending : late)
                resolve(pending, pending->onTimeout);
            lock.lock();
        }
    }

    MHD_Daemon* m_daemon = nullptr;
    MHD_socket m_listener = MHD_INVALID_SOCKET; // once quiesced
    std::thread m_watchdog;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_closed = false;
    bool m_ending = false;
    std::set<std::shared_ptr<Pending>> m_pending;
    std::set<Connection*> m_connections;
    int m_resuming = 0;  // resolved requests whose connection is being resumed
    int m_answering = 0; // resolved requests whose answer has not gone out
};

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
    // Quitting ends the session: the requests set aside are answered first, so quitting never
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
                                                      const QString& folderURL, std::optional<int> resumeIndex,
                                                      std::optional<int> newDesktopIndex, ImageStore* newStore)
{
    // The stored point is read on the resume queue before the stop below queues the clearing
    // of the session that ends (a restart goes on where the device was).
    auto stored = std::make_shared<std::optional<int>>();
    if (!resumeIndex)
        (void)QtConcurrent::run(ThreadPools::remoteResume(),
                                [stored, scope = newScope] { *stored = RemoteCullResumeStore::load(scope); });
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
    setCurrentIndex(std::clamp(resumeIndex.value_or(0), 0, std::max(count - 1, 0)));
    desktopIndex = newDesktopIndex && *newDesktopIndex > 0 && *newDesktopIndex < count ? newDesktopIndex : std::nullopt;
    setItemCount(count);
    setIsConnected(false);

    // The previous session's cache clearing and resume writes wait on the resume queue: this
    // session's mark there comes after them and after the read of its point, and until it is
    // reached the generator makes nothing (so the clearing never takes a file of this session)
    // and the manifest waits.
    const quint64 serial = ++m_serial;
    m_ready = false;
    m_positionReported = false;
    m_afterReady.clear();
    m_generator->items = items;
    m_generator->scope = scope;
    m_generator->cursor = 0;
    const quint64 ticket = m_generator->hold();
    m_generator->refillWindow();
    BackgroundWork::run(
        ThreadPools::remoteResume(), this, [] {},
        [this, serial, ticket, stored] { sessionReady(serial, *stored, ticket); });

    Session::Limits limits;
    limits.connections = connectionLimit;
    limits.head = requestHeadLimit;
    limits.idle = idleConnectionLimit;
    limits.image = renderLimit;
    limits.state = mainLimit;
    auto session = std::make_shared<Session>(this, token.toStdString(), limits);
    if (!session->listen(*address, port)) {
        qCWarning(lcRemoteCullServer).noquote() << "[RemoteCullServer] Could not listen on" << QStringLiteral("%1:%2").arg(*address).arg(port);
        return { std::nullopt, Error::listenFailed };
    }
    m_session = std::move(session);

    setIsRunning(true);
    lastActivityMs = m_clock->monotonicMs();
    m_idleTimer = m_scheduler->every(idleCheckIntervalMs, [this] { checkIdle(); });
    const QString url = QStringLiteral("http://%1:%2/?token=%3").arg(*address).arg(m_session->port).arg(token);
    setSessionURL(url);
    return { url, Error::none };
}

void RemoteCullServer::sessionReady(quint64 serial, std::optional<int> storedIndex, quint64 ticket)
{
    if (serial != m_serial || m_ready)
        return;
    m_ready = true;
    if (!m_positionReported) {
        if (storedIndex)
            setCurrentIndex(std::clamp(*storedIndex, 0, std::max(int(items.size()) - 1, 0)));
        // As at every start: the window from the first image, then from the device's.
        m_generator->cursor = 0;
        m_generator->release(ticket);
        m_generator->cursor = currentIndex();
        m_generator->refillWindow();
    } else {
        m_generator->release(ticket);
    }
    const QList<std::function<void()>> waiting = std::exchange(m_afterReady, {});
    for (const auto& work : waiting)
        work();
}

void RemoteCullServer::whenReady(std::function<void()> work)
{
    if (m_ready)
        work();
    else
        m_afterReady.append(std::move(work));
}

void RemoteCullServer::stop(bool keepResumePoint)
{
    m_idleTimer.reset();
    if (m_session) {
        std::shared_ptr<Session> session = std::move(m_session);
        // Answers nothing from here on; the daemon ends on a thread of its own.
        session->close();
        std::thread([session]() mutable {
            session->end();
            session.reset();
        }).detach();
    }
    m_generator->stop();
    ++m_serial;
    m_ready = true;
    m_afterReady.clear();
    // After the resume-point writes still queued, off the main thread. A new session's first
    // work on the same queue runs after it, so this clears only the files of the session that
    // ends.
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
