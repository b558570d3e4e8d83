/*
 * Tests how the program learns of low-power mode and how it holds off sleep. Profile names are
 * judged first as text, then read from a file, then replaced by a probe. The sleep tests swap the
 * request for a function that returns the write end of a pipe as the lock, and the read end shows
 * when that descriptor is closed. The request runs on a worker thread, so each test must wait for
 * it before judging the lock.
 */
#include "platform/PowerMonitor.h"
#include "platform/SleepInhibitor.h"

#include "TestSupport.h"

#include "platform/ThreadPools.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <atomic>
#include <poll.h>
#include <unistd.h>

TEST(PowerMonitor, OnlyPowerSavingProfilesCountAsLowPower)
{
    struct Case {
        const char* profile;
        bool low;
    };
    // The name with a newline stands for text read from sysfs, where a value ends with one.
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
    // The probe reads this variable by reference, so the new answer shows that the first one was
    // not cached.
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
    // Without a bus no lock can be granted. With one the result depends on the machine, so it is
    // left unchecked.
    if (!qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS") && !QFile::exists("/run/dbus/system_bus_socket")) {
        EXPECT_FALSE(inhibitor->isHeld());
    }
    inhibitor.reset(); // releases the lock, if any, exactly once
}

namespace {

// The read end of a pipe sees a hang-up once every copy of the write end, the "lock", is closed.
bool lockReleased(int readEnd)
{
    // A timeout of zero asks without waiting. POLLHUP is reported even though it is not requested,
    // and while a write end is open poll() returns 0.
    pollfd p { readEnd, POLLIN, 0 };
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

} // namespace

TEST(SleepInhibitor, AHeldLockIsReleasedAtTheEnd)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    SleepInhibitor::setRequestForTesting([&](const QString&) { return fds[1]; });
    auto inhibitor = SleepInhibitor::begin(QStringLiteral("test"));
    // Cleared before the answer is awaited, so begin() must have taken the function by the time it
    // returns.
    SleepInhibitor::setRequestForTesting({});
    inhibitor->waitForRequest();
    EXPECT_TRUE(inhibitor->isHeld());
    EXPECT_FALSE(lockReleased(fds[0]));
    inhibitor.reset();
    EXPECT_TRUE(lockReleased(fds[0]));
    ::close(fds[0]);
}

TEST(SleepInhibitor, EndingBeforeTheAnswerArrivesReleasesIt)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    QSemaphore answer;
    std::atomic<bool> asked { false };
    SleepInhibitor::setRequestForTesting([&](const QString&) {
        asked = true;
        answer.acquire(); // logind answers only after the inhibitor has ended
        return fds[1];
    });
    auto inhibitor = SleepInhibitor::begin(QStringLiteral("test"));
    SleepInhibitor::setRequestForTesting({});
    // Without this wait the inhibitor could end before the request has started, which is another
    // case.
    ASSERT_TRUE(vtest::waitUntil([&] { return asked.load(); }));
    // Must return while the request is still blocked: the answer is released on the next line, so
    // waiting for it here would hang.
    inhibitor.reset();
    answer.release();
    ThreadPools::services()->waitForDone(); // the worker has taken the late answer
    EXPECT_TRUE(lockReleased(fds[0])) << "a lock granted after the end is kept";
    ::close(fds[0]);
}
