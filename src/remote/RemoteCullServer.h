#pragma once
// The remote-culling service: serves the open folder to a phone or tablet on the local
// network over HTTP and hands the decisions that come back to the image library.
//
// Threads: the object, its fields and its generator belong to the main thread. Each session
// runs a fresh HTTP server on its own listener thread with a small pool of worker threads;
// the workers check the token, read resources and parse bodies themselves and do everything
// else on the main thread, waiting for it (images within renderLimit). The main thread never
// waits for a worker: stopping first answers every waiting worker, then closes the listener
// and leaves the joining of the session's threads to a thread of its own.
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
    static constexpr int workerThreads = 4;
    static constexpr std::size_t maxBodyBytes = 64 * 1024;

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
    // Read at each start. How long a worker waits for an image before answering 404.
    std::chrono::milliseconds renderLimit { 30'000 };
    // How long a worker waits for the main thread on the other routes before answering 503.
    std::chrono::milliseconds mainLimit { 15'000 };

    // Ends any running session, then starts one: new token, items, cursor, listener, idle check.
    StartResult start(const ImageItemList& items, const PreviewCache::Scope& scope, const QString& folderURL,
                      int resumeIndex, std::optional<int> desktopIndex, ImageStore* store);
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

    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<Clock> m_clock;
    RemoteCullPreviewGenerator* const m_generator;
    std::shared_ptr<Session> m_session;
    ScheduledTaskPtr m_idleTimer;
};
