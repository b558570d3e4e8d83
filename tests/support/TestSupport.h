#pragma once
// Shared helpers for the test executables.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <source_location>

#include "platform/AtomicFile.h"

namespace vtest {

// Root of the shared fixtures folder (real camera files and sidecars), or empty.
QString fixturesDir();
// Absolute path of one fixture, relative to the fixtures folder.
QString fixture(const QString& relative);
// The temporary home folder this test process runs in (HOME and XDG_* point into it).
QString testHome();

// Runs an external tool; answers its standard output, or nullopt when it could not run or failed.
struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs = 60000);
bool haveTool(const QString& program);

// Writes a file whole, making its folder first; a failure fails the test.
void writeFileMakingFolder(const QString& path, const QByteArray& data);

// Writes prefix, then makes the file `size` bytes long: the rest is a hole of zeros that takes
// no disk. A failure fails the test.
void writeSparseFile(const QString& path, const QByteArray& prefix, qint64 size);
// Writes a binary property list stretched to `size` bytes that still reads as the same list:
// the hole lies between its objects and its offset table, where nothing points.
void writeSparseBinaryPlist(const QString& path, const QByteArray& plist, qint64 size);

// Gives a file the mark a whole-file write's temporary carries, as a write killed before its
// rename leaves it; false where the file system keeps no extended attributes.
bool markAsWriteTemporary(const QString& path);
// Runs AtomicFile::write(path, data) in a child process that ends at `stage`, as a kill there
// would end it; false when the child did not reach that stage.
bool writeKilledAt(AtomicFile::Stage stage, const QString& path, const QByteArray& data);

// Counts AtomicFile's folder flushes by folder while it lives (they still reach the disk). One
// at a time.
class FolderFlushCounter {
public:
    FolderFlushCounter();
    ~FolderFlushCounter();
    FolderFlushCounter(const FolderFlushCounter&) = delete;
    FolderFlushCounter& operator=(const FolderFlushCounter&) = delete;
    // The flushes of `folder` (its canonical path) so far.
    int count(const QString& folder) const;
};

// Spins the Qt event loop (deferred deletes included) until the predicate holds or the timeout
// passes. A wait that runs out says so on the console, with where it was waited for and, when
// given, what for.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 10000,
               std::source_location where = std::source_location::current());
bool waitUntil(const QString& what, const std::function<bool()>& predicate, int timeoutMs = 10000,
               std::source_location where = std::source_location::current());

// Spins the Qt event loop for a while, for a check that something does not happen meanwhile.
void spinEvents(int ms);

// Waits until the shared thread pools have no work left and the events their results posted
// have been served (twice in a row: a result served may start more work); for a check that work
// already started did not do something. Says so when it runs out.
bool waitForBackgroundWork(int timeoutMs = 60000, std::source_location where = std::source_location::current());

} // namespace vtest

// Skips the current test when the shared fixtures folder is not there.
#define VT_REQUIRE_FIXTURES()                                                                  \
    do {                                                                                       \
        if (vtest::fixturesDir().isEmpty())                                                    \
            GTEST_SKIP() << "shared fixtures folder not found (set VANTELLE_FIXTURES_DIR)";    \
    } while (0)

#define VT_REQUIRE_TOOL(tool)                                                                  \
    do {                                                                                       \
        if (!vtest::haveTool(tool))                                                            \
            GTEST_SKIP() << tool " is not installed";                                          \
    } while (0)
