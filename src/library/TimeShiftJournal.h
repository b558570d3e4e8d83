#pragma once
// The journal of a batch capture-time shift: a record of the run kept on disk while it runs, so
// that a run cut off by a crash, a kill or a power cut can be told apart afterwards, file by
// file, and no file is shifted twice.
//
// In directory() (under the application's support folder), per run:
//   "<id>.json"  the run: folder, shift, start time and the files in order, each with the
//                capture-date text of its RAW before and after the shift and every value the
//                date writer moves in it (offset, bytes before and after). Written whole and
//                atomically before the first file is touched.
//   "<id>.done"  one line per finished file (its RAW and its sidecar both carry the new date):
//                the file's index, appended and flushed to disk. A line cut off has no newline
//                and does not count.
// The running process holds an exclusive flock on "<id>.done", which dies with the process: a
// record whose lock can be taken was left behind. Both files go when the run ends. A record that
// cannot be read is damaged: it is reported once with what can still be read of it and set
// aside (renamed "<id>.json.damaged").
//
// Threads: a journal object may be used from any thread (markDone is mutex-guarded). The static
// readers block on the disk and belong on a worker thread.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include "files/RawDateWriter.h"

#include <memory>
#include <optional>

class TimeShiftJournal {
public:
    struct File {
        QString path;
        QByteArray before; // "yyyy:MM:dd HH:mm:ss" as read at the start; empty when unreadable
        QByteArray after;  // before moved by the shift; empty with it
        // Every value the writer moves, in the order it writes them; empty in records of older
        // versions and when the file could not be read at the start.
        QList<RawDateWriter::FieldChange> fields;
        bool operator==(const File&) const = default;
    };
    struct Record {
        QString id;
        std::optional<QString> folder; // the open folder when the run started
        double delta = 0;              // seconds, as handed to the date writer
        QDateTime started;             // UTC
        QList<File> files;             // in the order of the run's list
        QSet<int> done;                // indices of finished files
    };

    enum class FileState {
        shifted,    // the RAW and its sidecar (if any) carry the new date
        notShifted, // the RAW and its sidecar (if any) carry the old date
        halfDone,   // the RAW and its sidecar disagree
        unknown,    // the RAW's date is neither (missing, unreadable, changed by something else)
    };
    struct Classified {
        FileState state = FileState::unknown;
        // halfDone: the RAW carries the new date, its readable sidecar not (writing the RAW's
        // date into the sidecar completes the file without moving anything twice).
        bool sidecarBehind = false;
        // halfDone: some of the RAW's values carry the new date, the others still the old one
        // (cut off between two of its writes). Finishing moves only those still old, then the
        // sidecar.
        bool rawBehind = false;
        bool operator==(const Classified&) const = default;
    };
    struct Report {
        Record record;
        QList<Classified> files; // one per record file
        QStringList names(FileState state) const;
        int count(FileState state) const;
        int sidecarsBehind() const;
        int rawsBehind() const;
    };

    // A record that cannot be read, with what could still be read of it.
    struct Damaged {
        QString id;
        QString reason;                // in words, for a message
        std::optional<QString> folder; // when it can still be read
        std::optional<double> delta;   // likewise
        std::optional<QString> keptAt; // where it was set aside
    };

    // A left-behind record, locked against every other process and journal while held.
    class Claim {
    public:
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        const Record& record() const { return m_record; }
        // Removes the record's files (the lock goes with the object).
        void remove();

    private:
        friend class TimeShiftJournal;
        Claim(int fd, Record record) : m_fd(fd), m_record(std::move(record)) {}
        int m_fd = -1;
        Record m_record;
    };

    static QString directory();
    // A record larger than this is not read (about 200 bytes a file).
    static constexpr qint64 maxRecordBytes = 64 * 1024 * 1024;

    // Reads every file's date, then writes the record. nullptr (error filled) when the record
    // cannot be written; then nothing is left on disk.
    static std::unique_ptr<TimeShiftJournal> begin(const std::optional<QString>& folder, double delta,
                                                   const QStringList& paths, QString* error = nullptr);
    // The same with the files as given (finishing a run cut off keeps the values of its record).
    static std::unique_ptr<TimeShiftJournal> begin(const std::optional<QString>& folder, double delta,
                                                   const QList<File>& files, QString* error = nullptr);
    // Goes on with a left-behind record (finishing its run): the files finished from now on are
    // noted in it, by their index in it, so that a kill leaves the one record of the whole run.
    // The lock is shared with the claim. nullptr (error filled) when its marks cannot be written.
    static std::unique_ptr<TimeShiftJournal> resume(const Claim& claim, QString* error = nullptr);
    // A file's record entry, read from the file as it is now.
    static File describe(const QString& path, double delta);
    ~TimeShiftJournal(); // releases the lock; the record stays unless finish() ran
    TimeShiftJournal(const TimeShiftJournal&) = delete;
    TimeShiftJournal& operator=(const TimeShiftJournal&) = delete;

    const Record& record() const { return m_record; }
    // Notes the file at `index` finished, on disk before it returns; false when that failed.
    bool markDone(int index);
    // Removes the record: the run has ended and its summary accounts for every file.
    void finish();

    // Records no running process holds, oldest first; with a folder only those of that folder.
    // Marks left without a record are removed. With `damaged`, records that cannot be read (of
    // that folder when it can be read) are set aside and answered there; without, they are
    // left as they are.
    static QList<Record> leftBehind(const std::optional<QString>& folder = std::nullopt,
                                    QList<Damaged>* damaged = nullptr);
    // The left-behind record with that id, locked, with its marks read anew; nullptr when it is
    // gone or held by a running process.
    static std::shared_ptr<Claim> claim(const QString& id);

    // Where a file stands: from what its RAW and its sidecar hold now, compared with the dates
    // before and after; a marked file counts as shifted unless its RAW reads the old date.
    static Classified classify(const File& file, bool marked);
    static Report classify(const Record& record);

    // "+1 h", "−2 h 30 min", "+1 day 3 s": the shift in whole seconds as the writer applies it.
    static QString formatShift(double delta);
    // The seconds the date writer moves a file by.
    static qint64 wholeSeconds(double delta);
    // "yyyy:MM:dd HH:mm:ss" as the sidecar holds it: "yyyy-MM-ddTHH:mm:ss".
    static QByteArray sidecarValue(const QByteArray& exifText);

    // The alert over a left-behind record.
    static QString title();
    static QString message(const Report& report);
    // Every file of the run with its state, one a line, in file-name order (the message names
    // only the first few of a long group).
    static QString details(const Report& report);
    static QString finishButtonTitle(const Report& report); // empty when there is nothing to finish
    // The alert over a record that could not be read.
    static QString message(const Damaged& damaged);

private:
    TimeShiftJournal(int fd, Record record) : m_fd(fd), m_record(std::move(record)) {}
    static QString recordPath(const QString& id);
    static QString marksPath(const QString& id);
    static std::optional<Record> readRecord(const QString& path, QString* reason = nullptr);
    static QSet<int> readMarks(const QString& id, int fileCount);

    QMutex m_mutex;
    int m_fd = -1;
    Record m_record;
    bool m_finished = false;
};
