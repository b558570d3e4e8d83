#pragma once
// The file layer of the card-import and backup copy engine: listing a folder's regular files,
// planning a source-to-target copy, copying one file through a hidden partial file while
// hashing it, verifying a target by name and by content read back from the disk, and the free
// space of a volume. Every operation blocks on I/O (never on the main thread), keeps no state
// and is safe from any thread.
#include "cardimport/CardImportPlan.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// The engine's failures; each carries its user-facing text.
class CardImportError {
public:
    enum class Kind { unreadable, sourceDisconnected, copyFailed };

    // "Couldn't read <name>." or, with the system's reason, "Couldn't read <name>: <reason>."
    static CardImportError unreadable(QString name, QString reason = {})
    {
        return { Kind::unreadable, std::move(name), std::move(reason) };
    }
    static CardImportError sourceDisconnected(QString file) { return { Kind::sourceDisconnected, std::move(file), {} }; }
    static CardImportError copyFailed(QString file, QString reason)
    {
        return { Kind::copyFailed, std::move(file), std::move(reason) };
    }

    Kind kind() const { return m_kind; }
    const QString& subject() const { return m_subject; } // folder name or relative path
    const QString& reason() const { return m_reason; }   // copyFailed, and unreadable when known
    QString errorDescription() const;
    bool operator==(const CardImportError&) const = default;

private:
    CardImportError(Kind kind, QString subject, QString reason)
        : m_kind(kind)
        , m_subject(std::move(subject))
        , m_reason(std::move(reason))
    {
    }
    Kind m_kind;
    QString m_subject;
    QString m_reason;
};

// A value or a CardImportError.
template <typename T>
class CardImportResult {
public:
    CardImportResult(T value) : m_data(std::move(value)) {}
    CardImportResult(CardImportError error) : m_data(std::move(error)) {}
    bool ok() const { return m_data.index() == 0; }
    const T& value() const { return std::get<0>(m_data); }
    T& value() { return std::get<0>(m_data); }
    const CardImportError& error() const { return std::get<1>(m_data); }

private:
    std::variant<T, CardImportError> m_data;
};

// The stop request of one copy run, shared by its pairs, the Stop action and the copy loops.
// Guarded by its mutex; it never returns to false.
class CardImportCancelFlag {
public:
    void cancel();
    bool isCancelled() const;

private:
    mutable QMutex m_lock;
    bool m_set = false;
};

namespace CardImportFileManager {

// XXH3-128 of a file's bytes.
using Digest = std::array<unsigned char, 16>;

// Incremental XXH3-128.
class Hasher {
public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void add(const char* data, qint64 size);
    Digest digest() const;

private:
    void* m_state;
};

// The regular files under root (no symbolic links followed, hidden entries neither listed nor
// entered, "Thumbs.db" left out), sorted by the UTF-8 bytes of their relative paths. The walk
// keeps one folder open at a time and uses no recursion. Fails with unreadable, naming the
// entry and the system's reason, when root, a folder or an entry below it cannot be read (an
// entry that vanished during the walk is left out), or when root vanished meanwhile.
// Entries whose names are not valid UTF-8 cannot be carried as paths: they are answered in
// unsupportedNames (relative paths, other bytes written "\xHH", folders ending in "/"), or,
// when it is null, fail the scan. unsupportedFiles counts the regular files among them and
// inside such folders (whose other entries never fail the scan).
struct UnsupportedFiles {
    int count = 0;
    qint64 bytes = 0;
    bool operator==(const UnsupportedFiles&) const = default;
};
CardImportResult<QList<CardFile>> scan(const QString& root, QStringList* unsupportedNames = nullptr,
                                       UnsupportedFiles* unsupportedFiles = nullptr);

// How a target file of the same relative path and size is judged.
enum class SameSizeRule {
    compareContents,   // present only when the bytes match; otherwise a conflict
    // Present when the modification times match too (sameModificationTime), without reading
    // either file; otherwise a conflict (backups: a file changed in place is copied again).
    trustNameAndSize,
};

// Whether a copy's modification time is the source's as the copy's file system can keep it:
// times with a fraction are kept to 10 ms (exFAT), whole even seconds may be FAT's 2-second
// steps, other whole seconds a 1-second clock. Unknown times count as the same.
bool sameModificationTime(const std::optional<QDateTime>& source, const std::optional<QDateTime>& copy);

// Every source file is to be copied, present (same relative path, same content) or in conflict
// (same relative path, other size or content). With sidecarsPresentByName an .xmp sidecar of
// the same relative path counts as present whatever its content.
CardImportResult<CardImportPlan> plan(const QString& label, const QString& source, const QString& target,
                                      bool sidecarsPresentByName,
                                      SameSizeRule sameSize = SameSizeRule::compareContents);

// Copies one file of the plan to target/relativePath through its hidden partial file, keeping
// its modification time, flushed to the disk; answers the digest of the bytes read from the
// source. An existing destination is replaced only when the plan's overwrites name the file.
CardImportResult<Digest> copy(const CardFile& file, const CardImportPlan& plan);

// What copyAll did: the digests of the files it placed, and what ended it early, if anything.
struct CopyAllOutcome {
    QHash<QString, Digest> digests; // by relative path, one per file placed
    std::optional<CardImportError> error; // the first failure in plan order
    bool stopped = false; // stopRequested answered true before every file was copied
};

// Copies the plan's toCopy files in order, each as copy() does, while the files copied just
// before are still being flushed (a few at a time), then flushes every folder that received a
// file or was made for one. Every file it reports placed is on the disk under its final name;
// with no error, so are the folders' entries. stopRequested is asked before each file; after a
// stop or a failure no new file starts, and the files already started are finished.
// onPlaced is called on the calling thread in plan order, with the number placed so far.
CopyAllOutcome copyAll(const CardImportPlan& plan, const std::function<bool()>& stopRequested,
                       const std::function<void(const CardFile& file, int placed)>& onPlaced);

// The relative paths of the plan's files that are not in its target, in plan order.
CardImportResult<QStringList> verify(const CardImportPlan& plan);

// Re-reads every copied file from the disk (its cached pages dropped) and answers, in plan
// order, the relative paths whose bytes differ from the digest taken while copying or that
// cannot be read back.
QStringList verifyContents(const CardImportPlan& plan, const QHash<QString, Digest>& digests);

// Free bytes for an unprivileged user on the volume holding path; nullopt when unknown.
std::optional<qint64> availableBytes(const QString& path);

// The destination of a plan's file.
QString destinationOf(const CardImportPlan& plan, const CardFile& file);

// ---- Single-folder merge ----

enum class ClashResolution { keepBoth = 0, overwrite = 1 };

struct NameClash {
    QString name;
    QString source;
    QString against;
    QString outcome;
    bool operator==(const NameClash&) const = default;
};

// Whether two files of equal size hold the same bytes (memoised per pair for a scan).
using ContentComparer = std::function<bool(const QString& a, const QString& b)>;

struct SingleFolderScan {
    struct Source {
        QString label;
        QString url;
        QList<CardFile> files;
        QStringList unsupported; // names that can't be carried as paths (see scan)
    };
    QString target;
    QList<Source> sources;
    QHash<QString, CardFile> existingTop;
    QHash<QString, QList<CardFile>> existingAnywhere;
    // Content comparisons made so far, shared by the plans made from this scan.
    std::shared_ptr<ContentComparer> sameContent;
};

struct SingleFolderResult {
    QList<CardImportPlan> plans;
    QList<NameClash> clashes;
    // Files left out as identical to one already planned in this import, copied once.
    int identicalDuplicates = 0;
    // Of those, per source in source order: the ones identical to a file of the same source (one
    // photo kept in two of its folders); the rest match a file of the other source.
    QList<int> identicalWithinSource;
};

CardImportResult<SingleFolderScan> scanSingleFolder(const QList<std::pair<QString, QString>>& sources,
                                                    const QString& target);
// Reads the files of equal size and name it must tell apart; it changes nothing on disk.
SingleFolderResult planSingleFolder(const SingleFolderScan& scan, ClashResolution resolution);
// "IMG_0001_2.JPG" → "IMG_0001.JPG"; nullopt when the stem has no "_<digits>" suffix.
std::optional<QString> nameBeforeRename(const QString& name);

// A comparer that reads both files from the disk and remembers its answers.
std::shared_ptr<ContentComparer> memoisedContentComparer();

} // namespace CardImportFileManager
