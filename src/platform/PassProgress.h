#pragma once
// Observable progress of background passes, for the views. Main thread only.
#include "platform/Observable.h"
#include "platform/Task.h"

#include <optional>

// A cancellable pass: images still to do out of a total, and the running task.
class PassProgress : public QObject {
    Q_OBJECT
    VT_PUBLISHED(int, remaining, setRemaining, 0)
    VT_PUBLISHED(int, total, setTotal, 0)

public:
    using QObject::QObject;

    std::optional<TaskHandle> task;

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
};

// A count of work done out of a total.
class CountProgress : public QObject {
    Q_OBJECT
    VT_PUBLISHED(int, current, setCurrent, 0)
    VT_PUBLISHED(int, total, setTotal, 0)

public:
    using QObject::QObject;
};
