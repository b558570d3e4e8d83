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

RawCameraGate::RawCameraGate()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(30000);
}
