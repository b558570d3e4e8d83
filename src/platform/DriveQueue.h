#pragma once
// Work that reads one drive, in turn with the other work asked of that drive: each drive has a
// lane of its own, run on a thread of its own (never a worker of a shared pool), one piece at a
// time in the order asked. A drive that stopped answering holds its own lane and nothing else:
// the work of other drives and the shared pools go on, and the work queued behind it runs once
// it answers. The drive is the mount holding the path, as FolderCheck tells drives apart (its
// testing hook included). Callable from any thread; a result reaches `context` on the main thread
// through BackgroundWork::deliver, and is dropped when `context` is gone by then.
#include "platform/BackgroundWork.h"

#include <QString>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace DriveQueue {

// Queues `job` on the lane of the drive that holds `path`.
void post(const QString& path, std::function<void()> job);

// Runs `work` on the lane of the drive holding `path`; `done(result)` on the main thread.
template <typename Work, typename Done>
void run(QObject* context, const QString& path, Work work, Done done)
{
    QPointer<QObject> target(context);
    // std::function needs a copyable callable: the pieces are shared.
    auto shared = std::make_shared<std::pair<Work, Done>>(std::move(work), std::move(done));
    post(path, [target, shared] {
        auto result = shared->first();
        if (!QCoreApplication::instance()) // answered after the application ended
            return;
        BackgroundWork::deliver(target, [shared, result = std::move(result)]() mutable {
            shared->second(std::move(result));
        });
    });
}

} // namespace DriveQueue
