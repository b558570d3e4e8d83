/*
 * Holds settings in memory as typed values and mirrors them to one JSON file. A change passes
 * through toJson and fromJson before it enters m_values, so memory holds the types a reload would
 * give. It then gets a generation number and schedules the writer thread, which waits out the
 * delay and calls writePending; flush takes the same path on the caller's thread. Generations tell
 * a write which changes it covered and which arrived while it ran. Where both locks are needed,
 * m_fileMutex comes before m_mutex.
 */
#include "platform/UserDefaults.h"
#include "platform/Log.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/FileTree.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <atomic>
#include <QTimeZone>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// On disk, dates and data are tagged objects; everything else is plain JSON with integers
// and doubles kept apart (a double is always written with a fraction or exponent).
constexpr const char* kDateTag = "$date";
constexpr const char* kDataTag = "$data";
// No setting nests anywhere near this; the reader and the conversions below recurse per level.
constexpr int kMaxDepth = 64;

// Whether the JSON text nests arrays and objects deeper than kMaxDepth (strings skipped).
bool nestsTooDeep(const QByteArray& text)
{
    // Counts nesting only: 64 levels pass and the 65th opening bracket answers true. Whether
    // brackets pair up is left to the JSON parser.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // An escape takes its next character with it, so the quote in \" does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Answers nullopt for a type with no stored form. One such element inside a list or map makes the
// whole value fail rather than be stored with a gap.
std::optional<json> toJson(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return json(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return json(static_cast<std::int64_t>(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return json(static_cast<std::int64_t>(v.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return json(v.toDouble());
    case QMetaType::QString:
        return json(v.toString().toStdString());
    case QMetaType::QDateTime: {
        const QDateTime d = v.toDateTime();
        if (!d.isValid())
            return std::nullopt;
        // Stored in UTC to the millisecond: 10:00 at two hours ahead of UTC is written as 08:00
        // with a Z, so the moment survives a change of time zone.
        return json { { kDateTag, d.toUTC().toString(Qt::ISODateWithMs).toStdString() } };
    }
    case QMetaType::QByteArray:
        return json { { kDataTag, v.toByteArray().toBase64().toStdString() } };
    case QMetaType::QStringList: {
        json arr = json::array();
        for (const QString& s : v.toStringList())
            arr.push_back(s.toStdString());
        return arr;
    }
    case QMetaType::QVariantList: {
        json arr = json::array();
        for (const QVariant& e : v.toList()) {
            auto j = toJson(e);
            if (!j)
                return std::nullopt;
            arr.push_back(std::move(*j));
        }
        return arr;
    }
    case QMetaType::QVariantMap: {
        json obj = json::object();
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) {
            auto j = toJson(it.value());
            if (!j)
                return std::nullopt;
            obj[it.key().toStdString()] = std::move(*j);
        }
        return obj;
    }
    default:
        return std::nullopt;
    }
}

QVariant fromJson(const json& j)
{
    switch (j.type()) {
    case json::value_t::boolean:
        return QVariant(j.get<bool>());
    case json::value_t::number_integer:
        return QVariant(qlonglong(j.get<std::int64_t>()));
    // The parser reads 42 as unsigned and -1 as signed; both become qlonglong, the one integer
    // type integerValue accepts.
    case json::value_t::number_unsigned:
        return QVariant(qlonglong(j.get<std::uint64_t>()));
    case json::value_t::number_float:
        return QVariant(j.get<double>());
    case json::value_t::string:
        return QVariant(QString::fromStdString(j.get<std::string>()));
    case json::value_t::array: {
        QVariantList list;
        for (const json& e : j)
            list.append(fromJson(e));
        return list;
    }
    case json::value_t::object: {
        // Only an object whose single key is the tag, with a string under it, is a date; data is
        // told apart the same way. With a second key it is an ordinary dictionary.
        if (j.size() == 1 && j.contains(kDateTag) && j[kDateTag].is_string()) {
            QDateTime d = QDateTime::fromString(QString::fromStdString(j[kDateTag].get<std::string>()), Qt::ISODateWithMs);
            return d.isValid() ? QVariant(d.toUTC()) : QVariant();
        }
        if (j.size() == 1 && j.contains(kDataTag) && j[kDataTag].is_string())
            return QVariant(QByteArray::fromBase64(QByteArray::fromStdString(j[kDataTag].get<std::string>())));
        QVariantMap map;
        for (auto it = j.begin(); it != j.end(); ++it)
            map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
        return map;
    }
    default:
        return QVariant();
    }
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    // The store belongs to the application's thread even when a worker asks for it first; only
    // the creating thread may move it, so that happens within the creation.
    static UserDefaults& store = []() -> UserDefaults& {
        static UserDefaults created(AppPaths::config() + QStringLiteral("/UserDefaults.json"));
        if (QCoreApplication* app = QCoreApplication::instance(); app && created.thread() != app->thread())
            created.moveToThread(app->thread());
        return created;
    }();
    // Pending changes reach the disk when the application quits. The connection is made once
    // an application object exists.
    static std::atomic<bool> connected { false };
    // Without an application object the store is returned unconnected and a later call tries
    // again. The second test, under the lock, keeps two threads arriving together from connecting
    // twice.
    if (!connected.load(std::memory_order_acquire)) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            static QMutex connecting;
            QMutexLocker lock(&connecting);
            if (!connected.load()) {
                QObject::connect(app, &QCoreApplication::aboutToQuit, &store, [] { standard().flush(); },
                                 Qt::DirectConnection);
                connected.store(true, std::memory_order_release);
            }
        }
    }
    return store;
}

// A negative delay counts as 0. This matters for -1, which QDeadlineTimer takes as no deadline:
// the writer would then wait until the store is destroyed.
UserDefaults::UserDefaults(QString filePath, int writeDelayMs)
    : m_filePath(std::move(filePath)), m_writeDelayMs(std::max(0, writeDelayMs))
{
    reload();
}

UserDefaults::~UserDefaults()
{
    {
        // The lock is released before the join, since the writer needs it to wake and see
        // m_stopping. A writer caught in its delay leaves without writing; the flush after the
        // join saves those changes.
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_wake.wakeAll();
    }
    if (m_writer.joinable())
        m_writer.join();
    flush();
}

void UserDefaults::reload()
{
    QMutexLocker lock(&m_mutex);
    m_values.clear();
    m_loadProblem.clear();
    QByteArray bytes;
    const FileTree::ReadStatus status = FileTree::readBoundedFile(m_filePath, bytes, kMaxFileBytes);
    switch (status) {
    case FileTree::ReadStatus::Missing:
        return;
    case FileTree::ReadStatus::Error:
        // Left where it is: it may read again later (permissions, I/O), or it is no file at all.
        m_loadProblem = QStringLiteral("The settings file %1 could not be read. Vantelle started with default settings.")
                            .arg(m_filePath);
        qCWarning(lcUserDefaults, "[UserDefaults] %s", qUtf8Printable(m_loadProblem));
        return;
    case FileTree::ReadStatus::TooLarge: // damaged: set aside below, unread
    case FileTree::ReadStatus::Ok:
        break;
    }
    json doc;
    // With exceptions turned off a failed parse gives a discarded value, which is not an object.
    // Text nested too deeply or a file too large leaves doc null, so all of these meet in the
    // branch below.
    if (status == FileTree::ReadStatus::Ok && !nestsTooDeep(bytes))
        doc = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!doc.is_object()) {
        const auto aside = FileTree::setAside(m_filePath);
        const QString why = status == FileTree::ReadStatus::TooLarge
            ? QStringLiteral(" (%1)").arg(FileTree::tooLargeReason(kMaxFileBytes))
            : QString();
        m_loadProblem = aside ? QStringLiteral("The settings file was damaged%1 and has been kept as %2. Vantelle "
                                               "started with default settings.").arg(why, *aside)
                              : QStringLiteral("The settings file %1 is damaged%2. Vantelle started with default "
                                               "settings.").arg(m_filePath, why);
        qCWarning(lcUserDefaults, "[UserDefaults] %s", qUtf8Printable(m_loadProblem));
        return;
    }
    m_values = fromJson(doc).toMap();
}

QString UserDefaults::loadProblem() const
{
    QMutexLocker lock(&m_mutex);
    return m_loadProblem;
}

QVariant UserDefaults::object(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

// The typed reads compare the stored type and do not let QVariant convert: the string "true" is no
// bool here, though toBool would accept it.
std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const QVariant v = object(key);
    if (v.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const
{
    const QVariant v = object(key);
    if (v.metaType().id() != QMetaType::LongLong)
        return std::nullopt;
    return v.toLongLong();
}

// A stored 3 answers 3.0. The reverse does not hold: integerValue refuses 3.0.
std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const QVariant v = object(key);
    const int t = v.metaType().id();
    if (t != QMetaType::Double && t != QMetaType::LongLong)
        return std::nullopt;
    return v.toDouble();
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const QVariant v = object(key);
    if (v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QDateTime> UserDefaults::dateValue(const QString& key) const
{
    const QVariant v = object(key);
    if (v.metaType().id() != QMetaType::QDateTime)
        return std::nullopt;
    return v.toDateTime();
}

bool UserDefaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid())
        return remove(key);
    // A value that cannot be encoded leaves the store as it was. The round trip turns an int into
    // qlonglong and a QStringList into a QVariantList.
    const auto encoded = toJson(value);
    if (!encoded)
        return false;
    QMutexLocker lock(&m_mutex);
    m_values.insert(key, fromJson(*encoded)); // normalised the way it reads back
    changedLocked(key);
    return true;
}

bool UserDefaults::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    changedLocked(key);
    return true;
}

// The predicate runs with m_mutex held and must not call back into the store: the mutex is not
// recursive, so the call would deadlock.
int UserDefaults::removeIf(const std::function<bool(const QString&)>& predicate)
{
    QMutexLocker lock(&m_mutex);
    int removed = 0;
    for (auto it = m_values.begin(); it != m_values.end();) {
        if (predicate(it.key())) {
            // Recorded before the erase, which destroys the key the iterator refers to.
            changedLocked(it.key());
            it = m_values.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

// A second change of the same key replaces the first one's generation. While m_scheduled is set,
// further changes neither wake the writer nor restart the delay: with 300 ms, changes at 0, 100
// and 250 ms share the write due at 300.
void UserDefaults::changedLocked(const QString& key)
{
    m_unsaved.insert(key, ++m_generation);
    if (m_stopping)
        return; // the destructor's flush writes it
    if (!m_writer.joinable())
        m_writer = std::thread([this] { writerLoop(); });
    if (!m_scheduled) {
        m_scheduled = true;
        m_wake.wakeAll();
    }
}

void UserDefaults::writerLoop()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        // The flag is tested before waiting because a change may come while the writer is busy
        // with a write, when its wake-up finds nobody waiting.
        while (!m_stopping && !m_scheduled)
            m_wake.wait(&m_mutex);
        if (m_stopping)
            return;
        // Changes made during the delay join this write.
        QDeadlineTimer due(m_writeDelayMs);
        while (!m_stopping && !due.hasExpired())
            m_wake.wait(&m_mutex, due);
        if (m_stopping)
            return;
        // writePending takes m_fileMutex and then m_mutex itself, so it must be entered with
        // m_mutex free. If a flush already saved everything during the delay, it returns without
        // writing.
        lock.unlock();
        writePending();
        lock.relock();
    }
}

bool UserDefaults::flush()
{
    return writePending();
}

int UserDefaults::writeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_writeCount;
}

bool UserDefaults::writePending()
{
    // Held from the snapshot to the end of the write, so a slow write of older values cannot land
    // on top of a newer one.
    QMutexLocker fileLock(&m_fileMutex);
    QVariantMap snapshot;
    QStringList keys;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        m_scheduled = false;
        if (m_written == m_generation && !m_lastWriteFailed)
            return true;
        snapshot = m_values;
        keys = m_unsaved.keys();
        generation = m_generation;
    }
    QString error;
    bool ok = false;
    if (const auto doc = toJson(QVariant(snapshot))) {
        const std::string text = doc->dump(1);
        ok = AtomicFile::write(m_filePath, QByteArray::fromStdString(text), &error, true);
    } else {
        error = QStringLiteral("a value cannot be stored");
    }
    {
        QMutexLocker lock(&m_mutex);
        // Set even when the write failed; m_lastWriteFailed then keeps the check above from
        // answering true. No retry is scheduled: the next change or flush makes it.
        m_written = generation;
        m_lastWriteFailed = !ok;
        if (ok) {
            ++m_writeCount;
            // Drops just what the snapshot held. If a key was changed as 7, the snapshot was taken
            // at 7 and the key changed again as 8 during the write, its entry 8 stays unsaved.
            m_unsaved.removeIf([generation](const auto& entry) { return entry.value() <= generation; });
        }
    }
    fileLock.unlock(); // a handler of writeFailed may change or flush the store
    if (!ok) {
        qCWarning(lcUserDefaults, "[UserDefaults] cannot write %s: %s", qPrintable(m_filePath), qPrintable(error));
        keys.sort();
        emit writeFailed(keys, error);
    }
    return ok;
}
