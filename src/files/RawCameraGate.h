#pragma once
// Serialises the use of the RAW decoder for property reads: at most one such read (the
// LibRaw part of an EXIF read, in a decoder process, and EmbeddedOrientation's fallback) runs at
// a time in the program; the metadata readers around it need no gate. `run` hands whole
// work to the gate's own single worker thread and answers a future; `runSync` runs it on the
// calling thread. Both hold `lock()` for the whole work, so they exclude each other.
#include <QFuture>
#include <QMutex>
#include "platform/ThreadPools.h"

#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>

class RawCameraGate {
public:
    static RawCameraGate& shared();
    // The process-wide, non-recursive lock; nothing that runs under it may take it again.
    static QMutex& lock();

    template <typename F>
    auto run(F&& work) -> QFuture<std::invoke_result_t<F>>
    {
        return QtConcurrent::run(ThreadPools::rawCamera(), [w = std::forward<F>(work)]() mutable {
            QMutexLocker locker(&RawCameraGate::lock());
            return w();
        });
    }

    template <typename F>
    static auto runSync(F&& work) -> std::invoke_result_t<F>
    {
        QMutexLocker locker(&lock());
        return work();
    }

private:
    RawCameraGate() = default;
};
