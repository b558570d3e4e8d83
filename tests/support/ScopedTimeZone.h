#pragma once
// Sets the process time zone (TZ) for one scope and restores the previous one.
#include <QByteArray>
#include <QFileInfo>
#include <QtGlobal>
#include <ctime>

namespace vtest {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // Whether the system knows the zone (tzdata installed).
    static bool available(const char* zone) { return QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + QLatin1String(zone)); }

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace vtest
