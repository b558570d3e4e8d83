#pragma once
// Work on a thread pool whose result is handed to a context object's thread through its
// event queue. Unlike QFuture::then(context, ...), the result is never delivered
// synchronously inside the call, even when the work has already finished, so callers that
// start new work from a result handler are never re-entered. Nothing is delivered once the
// context is gone.
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>
#include <type_traits>

namespace BackgroundWork {

template <typename Work, typename Done>
QFuture<void> run(QThreadPool* pool, QObject* context, Work work, Done done)
{
    QPointer<QObject> target(context);
    return QtConcurrent::run(pool, [target, work = std::move(work), done = std::move(done)]() mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            if (target)
                QMetaObject::invokeMethod(target.data(), std::move(done), Qt::QueuedConnection);
        } else {
            auto result = work();
            if (target)
                QMetaObject::invokeMethod(
                    target.data(),
                    [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
                    Qt::QueuedConnection);
        }
    });
}

} // namespace BackgroundWork
