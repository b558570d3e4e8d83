#pragma once
// The per-folder culling clock. Main thread only.
#include "platform/Observable.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>

using OptionalInt = std::optional<int>;

class CullTimer : public QObject {
    Q_OBJECT
    VT_PUBLISHED(double, elapsedSeconds, setElapsedSeconds, 0.0)
    VT_PUBLISHED(bool, isRunning, setIsRunning, false)
    VT_PUBLISHED(bool, isAutoPaused, setIsAutoPaused, false)
    VT_PUBLISHED(OptionalInt, etaSeconds, setEtaSeconds)

public:
    enum class RunState { notStarted, running, pausedManual, pausedAuto };

    explicit CullTimer(QObject* parent = nullptr);

    // 1-based position in the displayed list and that list's length, or nothing.
    using ProgressProvider = std::function<std::optional<std::pair<int, int>>()>;
    ProgressProvider progressProvider;

    std::optional<QString> folderURL;
    RunState runState = RunState::notStarted;

    // Stops timing the current folder.
    void stop();
};
