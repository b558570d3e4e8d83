#pragma once
// The one way results of background work reach the main thread. `deliver` queues a call on
// the main thread's event loop for a main-thread context object and drops it when the context
// is gone by then; it is never run synchronously inside the call, so callers that start new
// work from a handler are never re-entered. `whenDone` delivers a future's result that way and
// `run` starts work on a pool and delivers its result before the work's future finishes.
#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace BackgroundWork {

// Callable from any thread. The check of the context runs on the main thread, where the
// context lives, so it never races with the context's destruction.
template <typename Fn>
void deliver(const QPointer<QObject>& context, Fn fn)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, fn = std::move(fn)]() mutable {
            if (context)
                fn();
        },
        Qt::QueuedConnection);
}

// The result is taken by a watcher that lives on the main thread as the context's child, not
// by a continuation attached with then(): attaching one to a future that finishes on a worker
// at that moment can run it twice in the Qt versions we ship with. A cancelled or failed future
// delivers nothing. Several callers may wait on one shared future (a decode joined by two views):
// each gets a copy of the result, never one taken from the others.
template <typename T, typename Done>
void whenDone(QFuture<T> future, QObject* context, Done done)
{
    Q_ASSERT(context && context->thread() == QCoreApplication::instance()->thread());
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        QFuture<T> finished = watcher->future();
        if (finished.isCanceled())
            return;
        if constexpr (std::is_void_v<T>) {
            try {
                finished.waitForFinished(); // rethrows the work's exception
            } catch (...) {
                return;
            }
            done();
        } else {
            if (finished.resultCount() < 1)
                return;
            std::optional<T> value;
            try {
                if constexpr (std::is_copy_constructible_v<T>)
                    value.emplace(finished.result());
                else
                    value.emplace(finished.takeResult());
            } catch (...) {
                return;
            }
            done(std::move(*value));
        }
    });
    watcher->setFuture(std::move(future));
}

template <typename Work, typename Done>
QFuture<void> run(QThreadPool* pool, QObject* context, Work work, Done done)
{
    Q_ASSERT(context && context->thread() == QCoreApplication::instance()->thread());
    QPointer<QObject> target(context);
    return QtConcurrent::run(pool, [target, work = std::move(work), done = std::move(done)]() mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            deliver(target, std::move(done));
        } else {
            deliver(target, [done = std::move(done), result = work()]() mutable { done(std::move(result)); });
        }
    });
}

} // namespace BackgroundWork
