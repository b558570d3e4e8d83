#pragma once
// Every thumbnail of the application is loaded here. Identical requests (same path, size and
// rotation) share one decode job; jobs wait for a slot of the DecodeLimiter in arrival order;
// a job whose callers have all gone before it started is cancelled 250 ms later and ends as
// superseded. A decode prefers the preview embedded in the file and keeps a 1300-pixel JPEG
// of the result in the folder's preview cache when a cache request allows it.
//
// A decode still running after the decode limit is given up: its job ends failed, the file
// counts as stuck (DecodeFailures) and is not handed to the decoder again while that decode
// lasts, its slot goes to the next job and the pool gets one more thread for as long as the
// stuck one is busy. No read that never returns (a drive that stopped) can hold a folder's load.
//
// Actor: the job table is guarded by one mutex. Decodes run on the loader's own thread pool,
// at most DecodeLimiter::limit() at once; results are delivered through QFuture.
#include "files/DecodeLimiter.h"
#include "files/PreviewCache.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace ImageDecode {
class Source;
}

// The outcome of a thumbnail load.
struct ThumbnailResult {
    enum class Kind { Image, Failed, Superseded };
    Kind kind = Kind::Failed;
    QImage image; // set for Image only

    static ThumbnailResult fromImage(QImage image) { return { Kind::Image, std::move(image) }; }
    static ThumbnailResult failed() { return { Kind::Failed, {} }; }
    // Abandoned because nobody waited any more; callers that still need the image ask again.
    static ThumbnailResult superseded() { return { Kind::Superseded, {} }; }

    bool isImage() const { return kind == Kind::Image; }
    bool isFailed() const { return kind == Kind::Failed; }
    bool isSuperseded() const { return kind == Kind::Superseded; }
};

class ThumbnailLoader {
public:
    // Where a decoded thumbnail may be cached, and how it is turned.
    struct CacheRequest {
        PreviewCache::Scope scope;
        QString itemKey;  // the image's path relative to the opened folder
        int rotation = 0; // user rotation in degrees: 0, 90, 180, 270
    };
    enum class Priority { Background, Utility, UserInitiated };

    // The decode of one job; cancelled is set when the job is abandoned before it started.
    using Decoder = std::function<ThumbnailResult(const QString& path, int maxPixelSize,
                                                  const std::optional<CacheRequest>& cache,
                                                  const std::atomic<bool>& cancelled)>;
    using SourceOpener = std::function<std::unique_ptr<ImageDecode::Source>(const QString& path)>;

    // The application's loader, on DecodeLimiter::shared() with the real decoder.
    static ThumbnailLoader& shared();

    // Past the decoder processes' deadline, so that a decoder that hangs is ended first.
    static constexpr std::chrono::milliseconds defaultDecodeLimit { 150'000 };

    explicit ThumbnailLoader(DecodeLimiter& limiter, Decoder decoder = {}, int abandonDelayMs = 250,
                             std::chrono::milliseconds decodeLimit = defaultDecodeLimit);
    ~ThumbnailLoader(); // waits for the jobs in flight
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // Loads the thumbnail of path, at most maxPixelSize on its long side. A stop requested on
    // stop before the call answers superseded at once; one requested while waiting lets the
    // job go if nobody else waits for it (the future still resolves with the job's result).
    QFuture<ThumbnailResult> load(const QString& path, int maxPixelSize, std::optional<Priority> priority = {},
                                  std::optional<CacheRequest> cache = {}, std::stop_token stop = {});
    // The same, delivering the result to a context on the main thread (not at all if it is gone).
    void load(const QString& path, int maxPixelSize, std::optional<Priority> priority,
              std::optional<CacheRequest> cache, std::stop_token stop, QObject* context,
              std::function<void(const ThumbnailResult&)> done);

    // Path "::" size "::" rotation (0 without a cache request).
    static QString jobKey(const QString& path, int maxPixelSize, const std::optional<CacheRequest>& cache);

    // The decode itself (synchronous; run with a slot held).
    static ThumbnailResult decode(const QString& path, int maxPixelSize, const std::optional<CacheRequest>& cache,
                                  const std::atomic<bool>& cancelled, const SourceOpener& opener = {});
    // Reduces to maxPixelSize on the long side; a null image when it is already that small.
    static QImage downscale(const QImage& image, int maxPixelSize);

    int inFlightCount() const;
    // Decodes given up that have not returned yet.
    int stuckCount() const;
    // QThreadPool queue priority of a task priority (Utility when absent).
    static int poolPriority(std::optional<Priority> priority);

private:
    struct Job;
    struct InFlight {
        quint64 id = 0;
        std::shared_ptr<Job> job;
        QSet<quint64> waiters;
        bool started = false;
    };

    std::pair<quint64, std::shared_ptr<Job>> join(const QString& key, quint64 ticket, const QString& path,
                                                  int maxPixelSize, std::optional<Priority> priority,
                                                  const std::optional<CacheRequest>& cache, bool* created);
    void run(const QString& key, quint64 id, const std::shared_ptr<Job>& job);
    void markStarted(const QString& key, quint64 id);
    void finish(const QString& key, quint64 id, const std::shared_ptr<Job>& job, ThumbnailResult result);
    void leave(const QString& key, quint64 id, quint64 ticket);
    void cancelIfStillAbandoned(const QString& key, quint64 id);
    void watch(const QString& key, quint64 id, const std::shared_ptr<Job>& job);
    void unwatch(quint64 id);
    void giveUpOverdue();
    void giveUp(const QString& key, quint64 id, const std::shared_ptr<Job>& job);

    DecodeLimiter& m_limiter;
    Decoder m_decoder;
    const int m_abandonDelayMs;
    const std::chrono::milliseconds m_decodeLimit;
    std::atomic<int> m_stuck { 0 };
    mutable QMutex m_mutex;
    QHash<QString, InFlight> m_inFlight;
    // The decodes running now, by job id, with the time each must end by.
    struct Watched {
        std::chrono::steady_clock::time_point due;
        QString key;
        std::shared_ptr<Job> job;
    };
    QHash<quint64, Watched> m_watched;
    quint64 m_nextId = 1;
    QThreadPool m_pool;
    QThread m_timerThread;
    QObject* m_timerContext = nullptr; // lives on m_timerThread
};
