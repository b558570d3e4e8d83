#pragma once
// The user defaults: one typed key-value store, kept as a JSON file and written whole and
// atomically on every change. Values keep their type (bool, integer, double, string, date,
// data, array, dictionary) so that readers can tell a wrong type from a missing key; callers
// apply their own reading rules. Keys are free text ("/" and ":" included).
// Thread-safe: every operation takes the store's mutex.
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

class UserDefaults {
public:
    // The application's store: "UserDefaults.json" in the configuration folder (AppPaths).
    static UserDefaults& standard();

    // A store backed by the given file (loaded now when it exists).
    explicit UserDefaults(QString filePath);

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
    // QStringList, QVariantList, QVariantMap) and writes the file. An invalid QVariant removes
    // the key. Answers false when the value's type cannot be stored or the file write failed
    // (the value is kept in memory either way, except for an unstorable type).
    bool set(const QString& key, const QVariant& value);
    bool remove(const QString& key);
    // Removes every key for which the predicate holds, with one write. Answers the count.
    int removeIf(const std::function<bool(const QString& key)>& predicate);

    QStringList keys() const;
    QString filePath() const { return m_filePath; }

    // Re-reads the file (for tests and for a store that another process changed).
    void reload();

private:
    bool writeLocked();

    mutable QMutex m_mutex;
    QString m_filePath;
    QVariantMap m_values;
};
