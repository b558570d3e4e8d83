#pragma once
// Progress of a folder-wide pass over the 1300-pixel preview files. One per image store;
// main thread only. No pass fills it at present, so it stays idle unless started.
#include "platform/Observable.h"
#include "platform/Task.h"

#include <optional>

class PreviewGenerator : public QObject {
    Q_OBJECT
    VT_PUBLISHED(int, remaining, setRemaining, 0)
    VT_PUBLISHED(int, total, setTotal, 0)

public:
    using QObject::QObject;

    bool isRunning() const { return total() >= 1 && remaining() >= 1; }

    // Cancels the running pass, forgets it, then resets both counters.
    void cancel()
    {
        if (task) {
            task->cancel();
            task.reset();
        }
        setRemaining(0);
        setTotal(0);
    }

    std::optional<TaskHandle> task;
};
