/*
 * Checks the path from kernel memory figures to pressure signals: text is parsed into a Reading, a
 * Reading and the previous level are classified into a new level, and the monitor emits when that
 * level rises. Parsing and classification are tested as plain calls. The monitor itself runs on a
 * manual scheduler and a supplied reading, so the test decides both the time and the figures.
 */
#include "platform/MemoryPressureMonitor.h"

#include "TestSupport.h"

#include <QFile>

namespace {

using Level = MemoryPressureMonitor::Level;
using Reading = MemoryPressureMonitor::Reading;

// With a total of 1,000,000 KiB, one percent is 10,000 KiB, so 9.9 becomes 99,000 available.
Reading percentAvailable(double percent, std::optional<double> some = {}, std::optional<double> full = {})
{
    return Reading { 1'000'000, qint64(percent * 10'000), some, full };
}

} // namespace

TEST(MemoryPressureMonitor, ParsesMeminfoAndPressure)
{
    const QByteArray meminfo = "MemTotal:       24576000 kB\nMemFree:          100000 kB\n"
                               "MemAvailable:    1228800 kB\nBuffers:  10 kB\n";
    const QByteArray pressure = "some avg10=12.50 avg60=3.00 avg300=1.00 total=12345\n"
                                "full avg10=0.75 avg60=0.10 avg300=0.00 total=99\n";
    const auto r = MemoryPressureMonitor::parse(meminfo, pressure);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->totalKiB, 24576000);
    EXPECT_EQ(r->availableKiB, 1228800);
    EXPECT_EQ(r->someAvg10, 12.5);
    EXPECT_EQ(r->fullAvg10, 0.75);
    // Without stall figures parsing still succeeds and leaves them empty, but the memory total and
    // the available amount are both required, and the total must not be zero.
    const auto noPsi = MemoryPressureMonitor::parse(meminfo, QByteArray());
    ASSERT_TRUE(noPsi);
    EXPECT_FALSE(noPsi->someAvg10);
    EXPECT_FALSE(MemoryPressureMonitor::parse("MemTotal: 5 kB\n", {}));
    EXPECT_FALSE(MemoryPressureMonitor::parse("garbage", "garbage"));
    EXPECT_FALSE(MemoryPressureMonitor::parse("MemTotal: 0 kB\nMemAvailable: 0 kB\n", {}));
    // This machine's own figures parse.
    if (QFile::exists("/proc/meminfo")) {
        EXPECT_TRUE(MemoryPressureMonitor::readSystem());
    }
}

TEST(MemoryPressureMonitor, ClassificationWithAMarginToLeaveALevel)
{
    struct Case {
        Reading reading;
        Level previous;
        Level expected;
    };
    // The previous level matters: 6 % stays critical when coming from critical, and only past 7.5
    // % does it ease to warning, as 8 % does. Stall figures raise the level on their own, even
    // with 50 % available.
    const std::vector<Case> cases {
        { percentAvailable(50), Level::normal, Level::normal },
        { percentAvailable(9.9), Level::normal, Level::warning },
        { percentAvailable(4.9), Level::normal, Level::critical },
        { percentAvailable(50, 25.0), Level::normal, Level::warning },
        { percentAvailable(50, 5.0, 12.0), Level::normal, Level::critical },
        { percentAvailable(12), Level::warning, Level::warning },   // not yet 15 %
        { percentAvailable(16), Level::warning, Level::normal },
        { percentAvailable(6), Level::critical, Level::critical },  // not yet 7.5 %
        { percentAvailable(8), Level::critical, Level::warning },
        { percentAvailable(50, 15.0), Level::warning, Level::warning }, // stall not yet below 10
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(MemoryPressureMonitor::classify(cases[i].reading, cases[i].previous), cases[i].expected) << i;
}

TEST(MemoryPressureMonitor, EmitsOnRisesOnlyOnItsSchedule)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    std::optional<Reading> reading = percentAvailable(50);
    // The lambda reads the variable by reference, so changing it between ticks changes what the
    // monitor sees next.
    MemoryPressureMonitor monitor(nullptr, [&] { return reading; }, scheduler);
    QList<bool> events;
    QObject::connect(&monitor, &MemoryPressureMonitor::pressure, [&](bool critical) { events << critical; });
    monitor.start(1000);
    // Each row holds the next reading and the whole event list so far, where false is a warning
    // and true is critical. Falling from critical to warning at 12 % is silent, but it lets the
    // rise at 4 % signal critical again.
    const std::vector<std::pair<std::optional<Reading>, QList<bool>>> steps {
        { percentAvailable(8), { false } },
        { percentAvailable(8), { false } },          // staying: nothing new
        { percentAvailable(3), { false, true } },
        { std::nullopt, { false, true } },           // no figures: nothing
        { percentAvailable(12), { false, true } },   // down to warning: no event
        { percentAvailable(4), { false, true, true } },
        { percentAvailable(60), { false, true, true } },
        { percentAvailable(9), { false, true, true, false } },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        reading = steps[i].first;
        scheduler->advanceMs(1000);
        EXPECT_EQ(events, steps[i].second) << i;
    }
    monitor.stop();
    // 1 % would be a rise to critical, so an unchanged count of four shows that no reading is
    // acted on after stop.
    reading = percentAvailable(1);
    scheduler->advanceMs(5000);
    EXPECT_EQ(events.size(), 4);
}
