#include "library/CullTimer.h"

CullTimer::CullTimer(QObject* parent) : QObject(parent) {}

void CullTimer::stop()
{
    setIsRunning(false);
    setIsAutoPaused(false);
    runState = RunState::notStarted;
    folderURL.reset();
}
