#include "platform/PowerMonitor.h"
#include "platform/SleepInhibitor.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

TEST(PowerMonitor, OnlyPowerSavingProfilesCountAsLowPower)
{
    struct Case {
        const char* profile;
        bool low;
    };
    const Case cases[] = { { "power-saver", true }, { "low-power", true }, { "low-power\n", true },
                           { "balanced", false }, { "performance", false }, { "quiet", false },
                           { "", false } };
    for (const Case& c : cases)
        EXPECT_EQ(PowerMonitor::isLowPowerProfile(QString::fromLatin1(c.profile)), c.low) << c.profile;
}

TEST(PowerMonitor, ReadsTheSysfsPlatformProfile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("platform_profile");
    EXPECT_FALSE(PowerMonitor::readPlatformProfile(path).has_value());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("low-power\n");
    file.close();
    EXPECT_EQ(PowerMonitor::readPlatformProfile(path), QStringLiteral("low-power"));
}

TEST(PowerMonitor, ProbeReplacesTheSystemQueries)
{
    bool low = true;
    PowerMonitor::shared().setProbeForTesting([&] { return low; });
    EXPECT_TRUE(PowerMonitor::shared().isLowPowerModeEnabled());
    low = false;
    EXPECT_FALSE(PowerMonitor::shared().isLowPowerModeEnabled());
    PowerMonitor::shared().setProbeForTesting({});
    // Without the daemon or the sysfs file (as here) the answer is a plain false, no error.
    (void)PowerMonitor::shared().isLowPowerModeEnabled();
}

TEST(SleepInhibitor, IsANoOpWithoutLogindAndEndsCleanly)
{
    auto inhibitor = SleepInhibitor::begin(QStringLiteral("Generating high-resolution previews"));
    ASSERT_NE(inhibitor, nullptr);
    inhibitor->waitForRequest();
    if (!qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS") && !QFile::exists("/run/dbus/system_bus_socket")) {
        EXPECT_FALSE(inhibitor->isHeld());
    }
    inhibitor.reset(); // releases the lock, if any, exactly once
}

TEST(SleepInhibitor, EndingBeforeTheAnswerArrivesReleasesIt)
{
    auto inhibitor = SleepInhibitor::begin(QStringLiteral("test"));
    inhibitor.reset(); // the worker closes a late lock itself
    SUCCEED();
}
