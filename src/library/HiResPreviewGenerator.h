#pragma once
// The background pass that renders the high-resolution preview of every image of the open
// folder. One per image store; main thread only.
#include "platform/Observable.h"
#include "platform/Task.h"

#include <QDateTime>
#include <optional>

class HiResPreviewGenerator : public QObject {
    Q_OBJECT
    VT_PUBLISHED(int, remaining, setRemaining, 0)
    VT_PUBLISHED(int, total, setTotal, 0)
    VT_PUBLISHED(bool, isWaitingForBackgroundTasks, setIsWaitingForBackgroundTasks, false)
    VT_PUBLISHED(bool, isCancelling, setIsCancelling, false)

public:
    using QObject::QObject;

    std::optional<TaskHandle> task;

    void cancel()
    {
        if (task) {
            task->cancel();
            task.reset();
        }
        setRemaining(0);
        setTotal(0);
    }
};
