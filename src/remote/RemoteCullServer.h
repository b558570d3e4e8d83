#pragma once
// The remote-culling service: serves the open folder to a phone or tablet on the local
// network over HTTP and hands the decisions that come back to the image library.
//
// Threads: the object, its fields and its generator belong to the main thread. Each session
// runs a fresh libmicrohttpd daemon: one event thread reads every connection, checks the
// token, reads resources and parses bodies; a request that needs the main thread is set aside
// (its connection suspended, no thread held) until the main thread answers it (images within
// renderLimit, the rest within mainLimit). A watchdog thread of the session closes connections
// that do not deliver a request in time and answers requests whose time is up. Zoom images are
// made on the generator's queue: a request for one that is not made yet is answered at once
// with 202 and asked again by the page. The main thread never waits for either thread:
// stopping answers every set-aside request, closes the listener and leaves the daemon's end
// to a thread of its own; from then on the session answers nothing.
//
// What a client may hold: at most connectionLimit connections (when they are all taken, the
// connection that has waited longest without a request gives its place to a new one); a
// request line and headers of at most maxRequestHeadBytes and maxHeaderCount headers, all in
// within requestHeadLimit; maxBodyBytes of body, sent with a Content-Length (no
// Transfer-Encoding or Content-Encoding); idleConnectionLimit between requests.
#include "files/PreviewCache.h"
#include "library/ImageItem.h"
#include "library/RemoteCullService.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "platform/Scheduler.h"
#include "remote/RemoteCullPreviewGenerator.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ImageStore;

using OptionalString = std::optional<QString>;

class RemoteCullServer : public QObject {
    Q_OBJECT
    VT_PUBLISHED(bool, isRunning, setIsRunning, false)
    VT_PUBLISHED(bool, isConnected, setIsConnected, false)
    VT_PUBLISHED(int, currentIndex, setCurrentIndex, 0)
    VT_PUBLISHED(OptionalString, sessionURL, setSessionURL)
    VT_PUBLISHED(int, itemCount, setItemCount, 0)

public:
    enum class Error { none, noLANAddress, listenFailed };
    struct StartResult {
        std::optional<QString> url;
        Error error = Error::none;
    };

    static constexpr int defaultPort = 8642;
    static constexpr qint64 idleCheckIntervalMs = 60'000;
    static constexpr qint64 idleLimitMs = 1'800'000;
    static constexpr int thumbCount = 5;
    static constexpr std::size_t maxBodyBytes = 64 * 1024;
    static constexpr std::size_t maxRequestHeadBytes = 32 * 1024;
    static constexpr int maxHeaderCount = 64;

    // The application's instance (created on the main thread at first use).
    static RemoteCullServer& shared();
    // Makes server the image library's remote-culling service.
    static void installIntoLibrary(RemoteCullServer& server);

    explicit RemoteCullServer(QObject* parent = nullptr, std::shared_ptr<Scheduler> scheduler = nullptr,
                              std::shared_ptr<Clock> clock = nullptr);
    ~RemoteCullServer() override;

    // Where the service listens: the LAN address and port 8642 unless a test says otherwise
    // (port 0 takes any free port).
    std::function<std::optional<QString>()> addressProvider;
    int port = defaultPort;
    // Read at each start. How long an image request waits for its image before answering 404.
    std::chrono::milliseconds renderLimit { 30'000 };
    // How long the other routes wait for the main thread before answering 503.
    std::chrono::milliseconds mainLimit { 15'000 };
    // Connections held at once; far more than a few phones ever open.
    int connectionLimit = 256;
    // From a connection's opening (or, on a kept connection, its request line) until its
    // request line, headers and body are all in.
    std::chrono::milliseconds requestHeadLimit { 5'000 };
    // How long a kept connection may wait for its next request.
    std::chrono::milliseconds idleConnectionLimit { 15'000 };

    // Ends any running session, then starts one: new token, items, cursor, listener, idle check.
    // Without resumeIndex the folder's stored resume point is read off the main thread; the
    // session then moves to it unless the device has reported a position first, and the
    // manifest waits for it.
    StartResult start(const ImageItemList& items, const PreviewCache::Scope& scope, const QString& folderURL,
                      std::optional<int> resumeIndex, std::optional<int> desktopIndex, ImageStore* store);
    // Ends the session; safe when none runs. Unless keepResumePoint, the folder's remote and grid
    // previews (and the resume point with them) are removed.
    void stop(bool keepResumePoint = false);
    // The port the running session listens on; 0 when none runs.
    int boundPort() const;

    // Session state (main thread).
    QString token;
    ImageItemList items;
    QHash<QString, ImageItemPtr> itemsByKey;
    std::optional<PreviewCache::Scope> scope;
    std::optional<QString> resumeFolderURL;
    std::optional<int> desktopIndex;
    QPointer<ImageStore> store;
    RemoteCullService::DecisionHandler onDecision;
    qint64 lastActivityMs = 0; // monotonic
    RemoteCullPreviewGenerator* generator() const { return m_generator; }

    // The first qualifying IPv4 address of the system's interfaces, as dotted decimal.
    static std::optional<QString> lanIPv4Address();
    struct InterfaceAddress {
        QString name;
        bool isUp = false;
        bool isLoopback = false;
        bool isEthernetOrWifi = false;
        QString ipv4; // empty for other families
    };
    // Up, not loopback, wired or Wi-Fi, IPv4, and not a container, bridge or tunnel interface.
    static std::optional<QString> chooseLanAddress(const QList<InterfaceAddress>& entries);

private:
    class Session;
    friend class Session;
    void checkIdle();
    void mirrorToStore();
    // The session's first work on the resume queue has run: the stored point (when read) is
    // applied and the held previews and manifests go ahead.
    void sessionReady(quint64 serial, std::optional<int> storedIndex, quint64 ticket);
    // Runs work now when the session is ready, else when it becomes so.
    void whenReady(std::function<void()> work);

    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<Clock> m_clock;
    RemoteCullPreviewGenerator* const m_generator;
    std::shared_ptr<Session> m_session;
    ScheduledTaskPtr m_idleTimer;
    quint64 m_serial = 0;          // one per start
    bool m_ready = true;
    bool m_positionReported = false; // the device sent a cursor or grid position this session
    QList<std::function<void()>> m_afterReady;
};
