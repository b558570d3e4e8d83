#pragma once
// Records of a batch capture-time shift: the summary the main window shows when a run ends,
// and the counter in which the run's concurrent workers collect their outcomes.
#include "platform/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

// The result of one run; a fresh id every run, so two runs with equal texts are two alerts.
struct TimeShiftSummary {
    QUuid id;
    QString title;
    QString message;
    bool operator==(const TimeShiftSummary&) const = default;
};
using OptionalTimeShiftSummary = std::optional<TimeShiftSummary>;

// A shift that a crash, a kill or a power cut cut off, as the main window reports it: the id of
// its record (TimeShiftJournal), the alert's texts, the title of the button that finishes it
// (empty when nothing is left to finish) and the folder that was open when it ran.
struct InterruptedTimeShift {
    QString id;
    QString title;
    QString message;
    QString finishTitle;
    std::optional<QString> folder;
    QString details; // every file with its state
    bool setAside = false; // a damaged record, already set aside: only told, nothing to choose
    bool operator==(const InterruptedTimeShift&) const = default;
};
using OptionalInterruptedTimeShift = std::optional<InterruptedTimeShift>;

// A capture time as the camera's clock showed it: a date and time with no time zone, carried
// in a QDateTime of spec UTC (RawDateWriter::wallClockReading makes one from a point in time).
// It can name a time that the local zone skips at a daylight-saving change.
struct WallClockReading {
    QDateTime naive;
};

// Outcomes of one run's files. Guarded by one mutex: any thread may record.
class TimeShiftCounter {
public:
    struct Totals {
        int attempted = 0;
        int succeeded = 0;
        QStringList failures;                 // one line per failed file, in arrival order
        // One line per file whose dates changed while something else was not updated (counted
        // in succeeded, listed apart: shifting it again would move its dates twice).
        QStringList incomplete;
        QHash<QString, QDateTime> cacheUpdates; // cache key -> new capture date
    };

    // onProgress gets the attempted count, at most once per 0.1 s and always for the last file.
    TimeShiftCounter(int total, std::function<void(int attempted)> onProgress,
                     std::shared_ptr<Clock> clock = Clock::shared());

    void recordSuccess(const QString& cacheKey, const QDateTime& date);
    void recordFailure(const QString& line);
    void recordIncomplete(const QString& line);
    Totals totals() const;
    int total() const { return m_total; }

    static constexpr qint64 progressIntervalMs = 100;

private:
    void publishIfDue(); // with the mutex held

    mutable QMutex m_mutex;
    Totals m_totals;
    std::optional<qint64> m_lastPublishMs;
    const int m_total;
    const std::function<void(int)> m_onProgress;
    const std::shared_ptr<Clock> m_clock;
};
