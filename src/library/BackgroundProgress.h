#pragma once
// Small observable progress holders kept by the image store for its collaborators.
#include "platform/Observable.h"
#include "platform/Task.h"

#include <optional>

// Progress of a group-photo scan of the folder.
class GroupPhotoScanner : public QObject {
    Q_OBJECT
    VT_PUBLISHED(int, total, setTotal, 0)
    VT_PUBLISHED(int, remaining, setRemaining, 0)

public:
    using QObject::QObject;
    std::optional<TaskHandle> task;

    // Cancels and forgets the task, then resets both counters.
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

// Progress of an export, copy or move.
class CopyProgress : public QObject {
    Q_OBJECT
    VT_PUBLISHED(int, current, setCurrent, 0)
    VT_PUBLISHED(int, total, setTotal, 0)
    VT_PUBLISHED(int, skipTotal, setSkipTotal, 0)

public:
    using QObject::QObject;
};

// Progress of a batch capture-time shift.
class TimeShiftProgress : public QObject {
    Q_OBJECT
    VT_PUBLISHED(int, current, setCurrent, 0)
    VT_PUBLISHED(int, total, setTotal, 0)

public:
    using QObject::QObject;
};

// Progress of clearing every mark of the folder; shown by the clear-all progress window.
class ClearAllProgress : public QObject {
    Q_OBJECT
    VT_PUBLISHED(int, current, setCurrent, 0)
    VT_PUBLISHED(int, total, setTotal, 0)

public:
    using QObject::QObject;
};
