#pragma once
// Whether the computer is in a low-power state, in place of a system-wide Low Power Mode:
// the power-profiles-daemon's active profile "power-saver" (over the system D-Bus), else the
// ACPI platform profile "low-power" in sysfs. False where neither is available.
// Thread-safe; answers are cached for two seconds so that frequent callers stay cheap.
#include <QMutex>
#include <QString>
#include <functional>
#include <optional>

class PowerMonitor {
public:
    static PowerMonitor& shared();

    bool isLowPowerModeEnabled();

    // A probe that replaces the system queries (tests); an empty function restores them.
    using Probe = std::function<bool()>;
    void setProbeForTesting(Probe probe);

    // Whether a profile name means low power ("power-saver" or "low-power").
    static bool isLowPowerProfile(const QString& profile);
    // The profile in a sysfs platform_profile file; nullopt when it cannot be read.
    static std::optional<QString> readPlatformProfile(const QString& path);
    // The active profile of power-profiles-daemon; nullopt when the service is absent.
    static std::optional<QString> queryPowerProfilesDaemon();

private:
    QMutex m_mutex;
    Probe m_probe;
    qint64 m_checkedAtMs = -1;
    bool m_lastAnswer = false;
};
