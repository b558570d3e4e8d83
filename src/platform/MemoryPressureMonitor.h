#pragma once
// Warning and critical memory-pressure events from the system's memory figures: the share of
// memory still available (/proc/meminfo "MemAvailable" of "MemTotal") and, where the kernel
// has it, the pressure stall information of /proc/pressure/memory. The monitor samples on the
// thread it lives on (the main thread) and emits pressure() when the level rises; it needs a
// return to a clearly lower level before it reports the same level again. Without
// /proc/meminfo it does nothing. The sampler is injectable for tests.
#include "platform/Scheduler.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class MemoryPressureMonitor : public QObject {
    Q_OBJECT
public:
    enum class Level { normal, warning, critical };

    struct Reading {
        qint64 totalKiB = 0;
        qint64 availableKiB = 0;
        std::optional<double> someAvg10; // share of the last 10 s some task stalled on memory, %
        std::optional<double> fullAvg10; // share of the last 10 s every task stalled, %
    };
    using Sampler = std::function<std::optional<Reading>()>;

    static constexpr qint64 defaultIntervalMs = 2'000;

    // Without a sampler the system's figures are read; without a scheduler a private event-loop
    // scheduler runs the sampling.
    explicit MemoryPressureMonitor(QObject* parent = nullptr, Sampler sampler = {},
                                   std::shared_ptr<Scheduler> scheduler = nullptr);
    ~MemoryPressureMonitor() override;

    void start(qint64 intervalMs = defaultIntervalMs);
    void stop();
    // Samples once now.
    void poll();
    void setSampler(Sampler sampler) { m_sampler = std::move(sampler); }
    Level level() const { return m_level; }

    // The level a reading shows, given the level before it (leaving a level needs a margin).
    static Level classify(const Reading& reading, Level previous = Level::normal);
    static std::optional<Reading> parse(const QByteArray& meminfo, const QByteArray& pressure);
    static std::optional<Reading> readSystem();

signals:
    // A rise to warning or critical.
    void pressure(bool critical);

private:
    Sampler m_sampler;
    std::shared_ptr<Scheduler> m_scheduler;
    ScheduledTaskPtr m_poll;
    Level m_level = Level::normal;
};
