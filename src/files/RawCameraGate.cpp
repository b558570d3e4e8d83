/*
 * Creates the gate and its lock once, thread-safely, on first use.
 */
#include "files/RawCameraGate.h"

RawCameraGate& RawCameraGate::shared()
{
    static RawCameraGate gate;
    return gate;
}

QMutex& RawCameraGate::lock()
{
    static QMutex mutex;
    return mutex;
}
