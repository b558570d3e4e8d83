#pragma once
// Small observable progress holders kept by the image store for its collaborators.
#include "platform/PassProgress.h"

// Progress of a group-photo scan of the folder.
class GroupPhotoScanner : public PassProgress {
    Q_OBJECT

public:
    using PassProgress::PassProgress;
};

// Progress of an export, copy or move.
class CopyProgress : public CountProgress {
    Q_OBJECT
    VT_PUBLISHED(int, skipTotal, setSkipTotal, 0)

public:
    using CountProgress::CountProgress;
};

// Progress of a batch capture-time shift.
class TimeShiftProgress : public CountProgress {
    Q_OBJECT

public:
    using CountProgress::CountProgress;
};

// Progress of clearing every mark of the folder; shown by the clear-all progress window.
class ClearAllProgress : public CountProgress {
    Q_OBJECT

public:
    using CountProgress::CountProgress;
};
