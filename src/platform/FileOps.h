#pragma once
// File primitives for the engines that copy user files (export and move, card import, backup):
// exclusive creation, clone-or-copy with times kept and a sound mode, copies that reach their final
// name only complete and flushed (through a hidden partial file), no-replace and atomic
// renames, file and folder fsync, same-file tests and content comparison read from the disk.
// Every call blocks on I/O: never on the main thread. Stateless and safe from any thread.
// Errors are texts of the form "<strerror> (errno N)".
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

struct stat;

namespace FileOps {

// "<system message> (errno N)".
QString errnoText(int error);

// The outcome of one operation: error is 0 on success, else an errno value.
struct Status {
    int error = 0;
    QString message; // empty on success
    bool atRename = false; // the data were copied but could not take the final name
    bool atSource = false; // a copy failed reading its source (else writing its destination)

    bool ok() const { return error == 0; }
    static Status success() { return {}; }
    static Status fromErrno(int error);
};

// Places in the primitives where a test can make the system call fail.
enum class Step {
    Create,   // creating the destination or partial file
    Transfer, // before each chunk of data moved (clone, copy_file_range or write)
    SourceRead, // before each chunk of a copy's source is read (path: the source)
    Sync,     // fsync of a file or folder
    Rename,   // renaming into place
    Remove,   // removing a file
    Read,     // before each chunk read for a comparison or hash
    Stat,     // reading the attributes of a folder entry (statEntry) or of a folder (openableFolder)
    MakeFolder, // creating a folder (makeFolders)
    OpenFolder, // opening a folder to list it (openableFolder)
};
// Answers an errno value to fail the step with, or 0 to let it run. Called from any thread.
using FaultHook = std::function<int(Step step, const QString& path)>;
// Installs a hook for the life of the object (tests only); one at a time.
class ScopedFault {
public:
    explicit ScopedFault(FaultHook hook);
    ~ScopedFault();
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;
};

struct CopyOptions {
    // Called with every chunk of the source as it is copied (for a hash computed on the way).
    // When set, the data are read and written by this process (no clone or in-kernel copy).
    // Answer false to stop the copy (it then fails with ECANCELED).
    std::function<bool(const char* data, qint64 size)> onChunk;
    // Called after each chunk with the bytes copied so far.
    std::function<void(qint64 copied)> onProgress;
    // A stop request ends the copy between chunks with ECANCELED.
    std::stop_token stop;
    // Flush the new file to the disk before it counts as copied. Its writeback starts while
    // it is written, so the final flush waits for little more than the last chunk.
    bool sync = true;
    // With sync, copyThroughPartial also flushes the folder after the rename, so the new name
    // is durable when it answers. A caller placing many files may clear this and flush each
    // folder once (syncDirectory) before it reports them placed.
    bool syncFolder = true;
    // Try a copy-on-write clone first.
    bool allowClone = true;
};

// Permission bits of copies. FAT, exFAT and NTFS keep no POSIX permissions: their drivers
// report one fixed mode (often 0777) for every file, so a copy from them takes the mode of a
// new file instead (0666 less the umask). Elsewhere a copy keeps its source's mode, less the
// umask's bits.
//
// Whether a file system of the given statfs f_type keeps POSIX permissions. mountType is the
// mount table's type of a FUSE mount ("fuseblk", "fuseblk.exfat", "fuse.sshfs"…) and
// probedType the device's own type as its superblock or udev tells it ("exfat", "ntfs"…),
// each empty when unknown. A block-device FUSE mount of unknown type counts as one without
// (its drivers are exFAT's and NTFS's).
bool keepsPermissions(quint64 statfsType, const QString& mountType = {}, const QString& probedType = {});
// The same for the file system of the open file fd (the mount table and the device's type
// are read for a FUSE mount only).
bool keepsPermissions(int fd);
// The process's umask, read without changing it.
unsigned currentUmask();
// The mode of a copy of a file of mode sourceMode.
unsigned copyMode(unsigned sourceMode, bool sourceKeepsPermissions, unsigned umask);
// Replaces keepsPermissions(fd) for the copies made while it lives (tests only): answers for
// the source's path; nullopt leaves the decision to the file system.
class ScopedPermissionProbe {
public:
    explicit ScopedPermissionProbe(std::function<std::optional<bool>(const QString& path)> probe);
    ~ScopedPermissionProbe();
    ScopedPermissionProbe(const ScopedPermissionProbe&) = delete;
    ScopedPermissionProbe& operator=(const ScopedPermissionProbe&) = delete;
};

// Creates path exclusively (O_EXCL, no link followed) for writing; answers the descriptor or -1
// with status set. mode is the permission of a new file.
int createExclusive(const QString& path, Status* status, int mode = 0644);

// Copies the file at from to the new file to (which must not exist: EEXIST), keeping the
// modification time; its mode is copyMode's. Clone first, then copy_file_range, then read and
// write. On failure the file it created is removed.
Status copyFile(const QString& from, const QString& to, const CopyOptions& options = {});

enum class Placement {
    NoReplace, // fail with EEXIST when the final name exists
    Replace,   // atomically take the place of an existing file
};
// The hidden partial name of a copy to path: ".<name>.vantelle-partial" in the same folder. A
// name too long to take the 18 more bytes is cut (at a character boundary) and marked with a
// hash of the whole name, so the partial name still fits the file system's limit.
QString partialPath(const QString& path);
// Copies from to the partial name of to, flushes it, then renames it to to (never replacing
// an existing file with NoReplace; atomically over it with Replace) and flushes the folder.
// A failure leaves an existing to as it was and no partial file.
Status copyThroughPartial(const QString& from, const QString& to, Placement placement,
                          const CopyOptions& options = {});

// A copy begun by startCopyThroughPartial: every byte written to the partial file, times and
// mode set, not yet flushed nor in place. finish() completes it, on any thread; one dropped
// unfinished removes its partial file. Move-only; not for use from two threads at once.
class PendingCopy {
public:
    PendingCopy();
    ~PendingCopy();
    PendingCopy(PendingCopy&& other) noexcept;
    PendingCopy& operator=(PendingCopy&& other) noexcept;

    // Whether a started copy waits for finish().
    bool pending() const;
    // Flushes the partial file (with the options' sync), renames it to its final name as the
    // placement says and flushes the folder (with syncFolder): the second half of
    // copyThroughPartial, with its guarantees.
    Status finish();

private:
    friend Status startCopyThroughPartial(const QString&, const QString&, Placement, const CopyOptions&, PendingCopy*);
    struct State;
    std::unique_ptr<State> m_state;
};
// The first half of copyThroughPartial: copies from to the partial name of to and leaves the
// flush and the rename to pending->finish(). On failure nothing is left and pending is empty.
Status startCopyThroughPartial(const QString& from, const QString& to, Placement placement,
                               const CopyOptions& options, PendingCopy* pending);

// Renames from to to unless to exists (EEXIST); atomic where the file system allows it.
Status renameNoReplace(const QString& from, const QString& to);
// Renames from over to in one step.
Status replaceAtomically(const QString& from, const QString& to);
// Removes a file (never a folder); a missing file is not an error unless asked (ENOENT then).
enum class Missing { fine, error };
Status removeFile(const QString& path, Missing missing = Missing::fine);

Status syncFile(const QString& path);
Status syncDirectory(const QString& path);

// The size of a regular file, links followed; nullopt when it cannot be read.
std::optional<qint64> fileSize(const QString& path);
// The attributes of the entry name of the folder open at dirFd, links not followed. path is the
// entry's full path, for the fault hook and messages only.
Status statEntry(int dirFd, const QByteArray& name, const QString& path, struct ::stat* st);

// Makes folder and every missing folder above it (mode 0777 less the umask). Answers the real
// errno of the first mkdir that failed (ENAMETOOLONG, EACCES, ENOTDIR, ENOSPC…); an existing
// folder is success. made, when given, receives the folders created, outermost first.
Status makeFolders(const QString& folder, QStringList* made = nullptr);

// Whether path (links followed) is a folder this process may list and enter: success, ENOTDIR
// when something other than a folder is there, or the errno of reading its attributes or of
// opening it (ENOENT, also for a path through a file; ENAMETOOLONG, EACCES, EIO…). One stat
// and one open: short enough for the folder chooser to ask on the main thread.
Status openableFolder(const QString& path);

// Whether something (a link counts) is at path.
bool exists(const QString& path);

// True when both paths name one file: same device and inode when both can be read, else the
// same path once symbolic links are resolved (a missing file's folder is resolved).
bool isSameFile(const QString& a, const QString& b);

// Reads a file in chunks from the disk rather than the page cache (its cached pages are
// dropped first, so a copy that only reached the cache is not taken for one on disk).
Status readFromDisk(const QString& path, const std::function<bool(const char* data, qint64 size)>& onChunk,
                    std::stop_token stop = {});

enum class Comparison { Equal, Different, Error };
// Compares two files byte for byte, both read from the disk as above. error is filled for Error.
Comparison compareContents(const QString& a, const QString& b, QString* error = nullptr,
                           std::stop_token stop = {});

} // namespace FileOps
