#pragma once
// The index file "index.dat" of an image folder: one 64-bit value per image name (the
// item's cache key), kept in the folder's cache directory so that burst grouping hashes
// only new images.
//
// Format (little-endian): the magic "VXIDX1\0\0", then records of
//   u16 name length N, N bytes of UTF-8 name, u64 value
// up to the end of the file. The last record of a name wins. The file only grows by
// appending; readers ignore a truncated tail.
//
// Synchronous file I/O for background threads. Sessions of one index file are serialised
// process-wide (a second session waits until the first is closed) and append with O_APPEND,
// so two runs never write over each other's records.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <stop_token>

namespace IndexCache {

using Entries = QHash<QString, quint64>;

// The 8-byte magic at the start of every index file.
QByteArray magic();

// An index file past this size is damaged (a record takes some tens of bytes): it is not
// read, and counts as a file without the index magic.
inline constexpr qint64 kMaxFileBytes = qint64(256) << 20;

// The folder's index entries; empty when there is nothing valid to read.
Entries read(const QString& folder);
// Replaces the folder's whole index file (atomically) with these entries.
void write(const Entries& entries, const QString& folder);
// Path of the folder's "index.dat": in the folder's cache directory, created if needed,
// after adopting an "index.dat" that older versions kept beside the images (only a file that
// starts with the index magic is adopted; any other file of that name is left alone).
// Without a cache directory, the "index.dat" in the image folder itself.
QString cacheURL(const QString& folder);

// File-level operations, used by the above and by tests.
Entries readFile(const QString& path);
Entries decode(const QByteArray& bytes);
// Records of the entries, in the hash's order; names whose UTF-8 is longer than 65,535
// bytes cannot be represented and are skipped.
QByteArray encodeRecords(const Entries& entries);
// Whether the file at path starts with the index magic (symbolic links are not followed).
bool hasIndexMagic(const QString& path);

class Session {
public:
    // Opens the folder's index file for appending, creating it (magic only) when absent.
    // Waits while another session of the same file is open; a stop requested meanwhile (or
    // a wait of two minutes) gives a session without handle. A file that does not carry the
    // index magic is never appended to: in the cache directory it is replaced by a fresh
    // index, in the image folder it is left alone and the session drops its appends.
    explicit Session(const QString& folder, std::stop_token stop = {});
    // Opens a session on an index file at an explicit path (replacing a foreign file there
    // only when replaceForeign is set).
    static std::unique_ptr<Session> openFile(const QString& path, bool replaceForeign);
    ~Session();

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Appends one record per entry in a single write; nothing without a handle or entries.
    // A failed write (full disk) is dropped: the next read takes what the file holds.
    void append(const Entries& entries);
    // Closes the file and lets the next session of the file proceed. Idempotent.
    void close();
    bool hasHandle() const { return m_fd >= 0; }
    QString path() const { return m_path; }

private:
    Session() = default;
    void open(const QString& path, bool replaceForeign, std::stop_token stop);

    int m_fd = -1;
    QString m_path;
    bool m_holdsTurn = false;
};

} // namespace IndexCache
