#pragma once
// Progress of a folder-wide pass over the 1300-pixel preview files. One per image store;
// main thread only. No pass fills it at present, so it stays idle unless started.
#include "platform/PassProgress.h"

class PreviewGenerator : public PassProgress {
    Q_OBJECT

public:
    using PassProgress::PassProgress;

    bool isRunning() const { return total() >= 1 && remaining() >= 1; }
};
