/*
 * Decides whether a power-saving profile is active by asking the profile services over D-Bus and,
 * when none answers, reading the kernel's profile file. isLowPowerModeEnabled() holds m_mutex
 * throughout and keeps its answer in m_lastAnswer for two seconds from m_checkedAtMs. A test probe
 * bypasses both the query and that cache. With no profile from either source the answer is false.
 */
#include "platform/PowerMonitor.h"

#include "platform/Clock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>

namespace {
constexpr qint64 kCacheMs = 2000;
constexpr int kDBusTimeoutMs = 500;
const char* const kPlatformProfilePath = "/sys/firmware/acpi/platform_profile";

struct Service {
    const char* name;
    const char* path;
};
// Tried in this order, and the first usable reply wins. The name serves twice, as the bus name and
// as the interface that holds the property.
constexpr Service kProfileServices[] = {
    { "org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles" },
    { "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles" },
};
} // namespace

PowerMonitor& PowerMonitor::shared()
{
    static PowerMonitor monitor;
    return monitor;
}

bool PowerMonitor::isLowPowerProfile(const QString& profile)
{
    const QString p = profile.trimmed();
    return p == QLatin1String("power-saver") || p == QLatin1String("low-power");
}

std::optional<QString> PowerMonitor::readPlatformProfile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromLatin1(file.read(64)).trimmed();
}

std::optional<QString> PowerMonitor::queryPowerProfilesDaemon()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    for (const Service& service : kProfileServices) {
        QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(service.name),
                                                          QString::fromLatin1(service.path),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QString::fromLatin1(service.name) << QStringLiteral("ActiveProfile");
        // Blocks the calling thread for up to 500 ms per service, about a second if neither
        // replies, while isLowPowerModeEnabled() holds the mutex.
        const QDBusMessage reply = bus.call(get, QDBus::Block, kDBusTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            continue;
        // A property reply wraps its value in a D-Bus variant, which has to be opened before the
        // string can be read.
        const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
        if (value.canConvert<QString>())
            return value.toString();
    }
    return std::nullopt;
}

void PowerMonitor::setProbeForTesting(Probe probe)
{
    QMutexLocker lock(&m_mutex);
    m_probe = std::move(probe);
    // -1 marks the cache as empty, so removing the probe leads to a new query instead of an old
    // answer.
    m_checkedAtMs = -1;
}

bool PowerMonitor::isLowPowerModeEnabled()
{
    QMutexLocker lock(&m_mutex);
    if (m_probe)
        return m_probe();
    const qint64 now = Clock::shared()->monotonicMs();
    // An answer taken at 10000 ms serves calls up to 11999 ms. A false that came from having no
    // source is kept just as long, which spares repeated waits on absent services.
    if (m_checkedAtMs >= 0 && now - m_checkedAtMs < kCacheMs)
        return m_lastAnswer;
    std::optional<QString> profile = queryPowerProfilesDaemon();
    if (!profile)
        profile = readPlatformProfile(QString::fromLatin1(kPlatformProfilePath));
    m_lastAnswer = profile && isLowPowerProfile(*profile);
    m_checkedAtMs = now;
    return m_lastAnswer;
}
