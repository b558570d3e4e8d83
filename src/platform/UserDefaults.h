#pragma once
// The user defaults: one typed key-value store, kept as a JSON file. Reads and changes act on
// memory at once; a background writer coalesces changes (latest value wins) and replaces the
// whole file atomically a short delay after the first unsaved change, so no caller waits on
// the disk. flush() writes what is pending on the calling thread: the application calls it at
// quit (the standard store also flushes on aboutToQuit) and the destructor does. Values keep
// their type (bool, integer, double, string, date, data, array, dictionary) so that readers
// can tell a wrong type from a missing key; callers apply their own reading rules. Keys are
// free text ("/" and ":" included).
// Thread-safe: the values are guarded by one mutex; file writes are ordered by another and
// never run under the values' mutex.
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWaitCondition>
#include <functional>
#include <optional>
#include <thread>

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // Delay between the first unsaved change and the background write.
    static constexpr int kWriteDelayMs = 300;
    // A file past this size is damaged (the settings take kilobytes): it is set aside unread.
    static constexpr qint64 kMaxFileBytes = qint64(32) << 20;

    // The application's store: "UserDefaults.json" in the configuration folder (AppPaths).
    static UserDefaults& standard();

    // A store backed by the given file (loaded now when it exists).
    explicit UserDefaults(QString filePath, int writeDelayMs = kWriteDelayMs);
    ~UserDefaults() override; // writes what is pending

    // The stored value, or an invalid QVariant when the key is absent. Integers come back as
    // qlonglong, doubles as double, dates as QDateTime (UTC), data as QByteArray, arrays as
    // QVariantList and dictionaries as QVariantMap.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const;

    // Typed reads: nullopt when absent or of another type (an integer is also a double).
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QDateTime> dateValue(const QString& key) const;

    // Stores a value (bool, any integer type, double, QString, QDateTime, QByteArray,
    // QStringList, QVariantList, QVariantMap) and schedules the write. An invalid QVariant
    // removes the key. Answers false when the value's type cannot be stored; a failed file
    // write is reported through writeFailed (the value stays in memory).
    bool set(const QString& key, const QVariant& value);
    bool remove(const QString& key);
    // Removes every key for which the predicate holds, with one write. Answers the count.
    int removeIf(const std::function<bool(const QString& key)>& predicate);

    // Writes pending changes now, on the calling thread, and answers whether the file holds
    // every change (true when nothing was pending).
    bool flush();
    // Files written so far (for tests of the coalescing).
    int writeCount() const;

    // A file write failed; `keys` are the changes it did not save. Emitted on the thread that
    // wrote (the background writer, or the caller of flush()).
    Q_SIGNAL void writeFailed(const QStringList& keys, const QString& error);

    QStringList keys() const;
    QString filePath() const { return m_filePath; }

    // Re-reads the file (for tests and for a store that another process changed). A damaged
    // file (not JSON, not an object, nested past any real settings) is set aside and the store
    // starts from defaults; loadProblem() then says so.
    void reload();

    // What the last load could not read, as a message for the user; empty when it read cleanly.
    QString loadProblem() const;

private:
    // Called with m_mutex held after a change of `key`: marks it unsaved and wakes the writer.
    void changedLocked(const QString& key);
    void writerLoop();
    bool writePending();

    mutable QMutex m_mutex;
    QString m_filePath;
    QVariantMap m_values;
    QString m_loadProblem;

    // Guarded by m_mutex.
    QWaitCondition m_wake;
    QHash<QString, quint64> m_unsaved; // keys changed since the last successful write, with the change's generation
    quint64 m_generation = 0;       // bumped by every change
    quint64 m_written = 0;          // generation of the last write attempt
    bool m_lastWriteFailed = false; // flush() retries then
    bool m_scheduled = false;       // a background write is waiting for its delay
    bool m_stopping = false;
    int m_writeCount = 0;
    const int m_writeDelayMs;
    std::thread m_writer;           // started at the first change

    QMutex m_fileMutex; // orders file writes; taken before m_mutex, never the other way
};
