/*
 * Turns memory figures into a level and signals when that level rises. Each poll takes a Reading
 * from the sampler, by default readSystem(), which feeds two kernel files to parse(); classify()
 * then weighs it against m_level, the only state carried from one poll to the next. Rising is
 * immediate, while falling must also pass the stricter thresholds that rawLevel() yields with
 * kLeaveFactor. start() keeps the repeating task in m_poll and stop() drops it; the level outlives
 * both.
 */
#include "platform/MemoryPressureMonitor.h"

#include <QFile>
#include <QList>

namespace {

// Entering a level.
constexpr double kWarningAvailable = 0.10;  // available share below this: warning
constexpr double kCriticalAvailable = 0.05; // available share below this: critical
constexpr double kWarningSome = 20.0;       // PSI "some" avg10 at or above this: warning
constexpr double kCriticalFull = 10.0;      // PSI "full" avg10 at or above this: critical
// Leaving a level needs this much more room (available) or this much less stall.
constexpr double kLeaveFactor = 1.5;

QByteArray readSmallFile(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

// Takes the number from a line such as "some avg10=1.50 avg60=0.80"; without a readable avg10
// field the stall figure stays unset and plays no part in the level.
std::optional<double> avg10(const QByteArray& line)
{
    for (const QByteArray& field : line.split(' ')) {
        if (field.startsWith("avg10=")) {
            bool ok = false;
            const double value = field.mid(6).toDouble(&ok);
            if (ok)
                return value;
        }
    }
    return std::nullopt;
}

// Factors of 1 give the entry thresholds. At 1.5, leaving critical needs at least 7.5% available
// and "full" below about 6.7, and leaving warning needs at least 15% and "some" below about 13.3.
// The total must be above zero, which classify() checks before the division.
MemoryPressureMonitor::Level rawLevel(const MemoryPressureMonitor::Reading& r, double availableFactor, double stallFactor)
{
    using Level = MemoryPressureMonitor::Level;
    const double available = double(r.availableKiB) / double(r.totalKiB);
    if (available < kCriticalAvailable * availableFactor || (r.fullAvg10 && *r.fullAvg10 >= kCriticalFull / stallFactor))
        return Level::critical;
    if (available < kWarningAvailable * availableFactor || (r.someAvg10 && *r.someAvg10 >= kWarningSome / stallFactor))
        return Level::warning;
    return Level::normal;
}

} // namespace

MemoryPressureMonitor::MemoryPressureMonitor(QObject* parent, Sampler sampler, std::shared_ptr<Scheduler> scheduler)
    : QObject(parent)
    , m_sampler(sampler ? std::move(sampler) : Sampler(&MemoryPressureMonitor::readSystem))
    , m_scheduler(scheduler ? std::move(scheduler) : std::make_shared<EventLoopScheduler>())
{
}

MemoryPressureMonitor::~MemoryPressureMonitor() = default;

void MemoryPressureMonitor::start(qint64 intervalMs)
{
    m_poll = m_scheduler->every(intervalMs, [this] { poll(); });
}

void MemoryPressureMonitor::stop()
{
    m_poll.reset();
}

void MemoryPressureMonitor::poll()
{
    const auto reading = m_sampler ? m_sampler() : std::nullopt;
    if (!reading || reading->totalKiB <= 0)
        return;
    const Level previous = m_level;
    // Stored before the signal goes out, so a slot that asks level() already sees the new value.
    m_level = classify(*reading, previous);
    if (m_level > previous)
        emit pressure(m_level == Level::critical);
}

// With no stall, a fall from critical to 6% available stays critical, as 6 is under 7.5; at 8% it
// becomes warning. The min matters when the margin reading overshoots: from warning, with 50%
// available and "full" at 7, the plain level is normal but the margin reading is critical, and min
// holds it at warning.
MemoryPressureMonitor::Level MemoryPressureMonitor::classify(const Reading& reading, Level previous)
{
    if (reading.totalKiB <= 0)
        return previous;
    const Level now = rawLevel(reading, 1.0, 1.0);
    if (now >= previous)
        return now;
    // Falling: keep the previous level until the figures clear it with a margin.
    return std::min(previous, rawLevel(reading, kLeaveFactor, kLeaveFactor));
}

std::optional<MemoryPressureMonitor::Reading> MemoryPressureMonitor::parse(const QByteArray& meminfo,
                                                                           const QByteArray& pressure)
{
    Reading r;
    bool haveTotal = false;
    bool haveAvailable = false;
    for (const QByteArray& line : meminfo.split('\n')) {
        // The kernel pads its columns with spaces; simplified() collapses them so that the name is
        // parts[0] and the number parts[1].
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        bool ok = false;
        const qint64 kib = parts[1].toLongLong(&ok);
        if (!ok)
            continue;
        if (parts[0] == "MemTotal:") {
            r.totalKiB = kib;
            haveTotal = true;
        } else if (parts[0] == "MemAvailable:") {
            r.availableKiB = kib;
            haveAvailable = true;
        }
    }
    if (!haveTotal || !haveAvailable || r.totalKiB <= 0)
        return std::nullopt;
    // Empty pressure text leaves both stall figures unset, and the level then rests on the
    // available share alone.
    for (const QByteArray& line : pressure.split('\n')) {
        if (line.startsWith("some "))
            r.someAvg10 = avg10(line);
        else if (line.startsWith("full "))
            r.fullAvg10 = avg10(line);
    }
    return r;
}

std::optional<MemoryPressureMonitor::Reading> MemoryPressureMonitor::readSystem()
{
    return parse(readSmallFile("/proc/meminfo"), readSmallFile("/proc/pressure/memory"));
}
