#pragma once
// The decoder processes that every LibRaw call runs in (DecoderProcess, LibRawDecoding): copies
// of the program's own executable, started on demand the first time a RAW file's facts or
// sensor data are asked for and kept for the next, at most `size` at once (the decode limit).
// A request names the file (sent as an open descriptor) and blocks its caller until the answer:
// facts, or pixels in a memory file the decoder filled, wrapped in a QImage in place.
//
// A decoder that crashes, ends, outlives its deadline (it is killed) or runs out of the memory
// it allows itself (it ends) gives its request the answer "broken" and is replaced by a new one
// at the next request; the other requests and the decoders serving them never notice. Decoders
// die with the program: they are ended when the pool goes (shutdown()), and the system ends them
// should the program end any other way. Idle decoders end after a minute.
//
// Thread-safe: any number of threads may ask at once; they wait for a free decoder in turn.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/types.h>

class DecoderPool {
public:
    enum class Kind {
        Facts,     // what LibRaw reads from the header
        Thumbnail, // LibRaw's embedded thumbnail, else the sensor data rendered
        Render,    // the sensor data rendered
    };
    struct Request {
        Kind kind = Kind::Facts;
        QString path;
        int maxPixelSize = 0;      // about the longest side wanted (0: the whole picture)
        bool withTransform = true; // the camera's orientation applied
    };
    struct Facts {
        int width = 0, height = 0; // the visible image, before orientation
        int rawWidth = 0, rawHeight = 0;
        int orientation = 1; // EXIF code 1, 3, 6 or 8
        std::optional<double> exposureTime, fNumber, iso;
        qint64 timestamp = 0; // seconds since 1970; 0 when unknown
        QString make, model;
    };
    enum class Outcome {
        Answered,    // the decoder answered (status says how far it got)
        Crashed,     // it ended before it answered
        TimedOut,    // it passed its deadline and was killed
        Unavailable, // no decoder could be started, the file could not be opened, or the pool has ended
    };
    struct Answer {
        Outcome outcome = Outcome::Unavailable;
        int status = -4; // ImageDecode::Status; InvalidData unless answered otherwise
        QImage image;    // pixels, the camera's orientation still to apply (see orientation)
        QByteArray jpeg; // LibRaw's embedded thumbnail, when it is a JPEG
        int orientation = 1;
        bool renderedRaw = false;
        std::optional<Facts> facts;
    };
    // What a test asks a decoder to do with a file instead of decoding it.
    enum class Misbehaviour { None, Crash, Hang, Exit, ExhaustMemory };

    struct Options {
        int size = 2;
        std::chrono::milliseconds deadline { 120'000 };     // of a thumbnail or a render
        std::chrono::milliseconds factsDeadline { 10'000 }; // of a facts read
        std::chrono::milliseconds idleLimit { 60'000 };     // an idle decoder ends after it
    };

    explicit DecoderPool(Options options);
    ~DecoderPool(); // shutdown()
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // The decode limit: max(2, processor count - 2), the size of the program's pool.
    static int sizeFor(int processorCount);
    // The program's pool, of the decode limit's size; created on first use, never destroyed.
    static DecoderPool& shared();
    // Ends the shared pool's decoders if it exists (the program's quit).
    static void shutdownShared();
    // Sizes the shared pool other than by the decode limit (a benchmark's decodes at once);
    // false when it exists already.
    static bool sizeShared(int size);

    // Blocks the calling thread until the answer.
    Answer decode(const Request& request);

    // Ends every decoder (a request under way gets Unavailable) and waits until each is gone;
    // later requests answer Unavailable.
    void shutdown();

    // The decoders alive now.
    std::vector<pid_t> processIds() const;
    // The decoder serving a request on this path now, if any.
    std::optional<pid_t> processServing(const QString& path) const;
    // How many decoders were started since the pool was made.
    int startedCount() const;
    // Processor time of the decoders, those alive and those ended, in milliseconds.
    double processorMilliseconds() const;

    // For tests: requests on `path` make their decoder misbehave so; None ends that.
    void misbehaveForTests(const QString& path, Misbehaviour misbehaviour);
    // For tests: kills the decoder serving a request on this path now, if any; true when one was.
    // The look and the kill are one step: the decoder cannot take up another file between them.
    bool killProcessServingForTests(const QString& path);
    void setDeadlinesForTests(std::chrono::milliseconds deadline, std::chrono::milliseconds factsDeadline);
    // For tests: called with every request before it goes to a decoder (on the asking thread).
    void setRequestObserverForTests(std::function<void(const Request&)> observer);

private:
    struct Decoder;
    std::shared_ptr<Decoder> acquire();
    void release(const std::shared_ptr<Decoder>& decoder, bool keep);
    std::shared_ptr<Decoder> spawn();
    void runLauncher();
    // Takes a decoder out of the pool and ends it; returns once it is reaped.
    void retire(const std::shared_ptr<Decoder>& decoder);
    void end(const std::shared_ptr<Decoder>& decoder);

    Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Decoder>> m_decoders;
    int m_processors = 1;
    int m_starting = 0;
    int m_ending = 0;
    int m_started = 0;
    bool m_shut = false;
    double m_endedMilliseconds = 0;
    std::vector<std::pair<QString, Misbehaviour>> m_misbehaviours;
    std::function<void(const Request&)> m_observer;

    // Decoders are started from one thread that lives as long as the pool: the system ends a
    // decoder when the thread that started it ends.
    std::mutex m_launchMutex;
    std::condition_variable m_launchChanged;
    std::deque<std::function<void()>> m_launches;
    bool m_launcherStop = false;
    std::thread m_launcher;
};
