/*
 * Checks how operation logs are named, what goes into them, and when none is made. The first test
 * writes five logs into one temporary folder under a hand-set clock, then compares whole paths,
 * contents and the final file count. The second makes the folder impossible to use, then writes
 * one log through the default folder.
 */
#include "platform/OperationLog.h"

#include "platform/AppPaths.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {
// A file that cannot be opened reads as "<missing>", so the checks for an empty log fail when
// there is no log.
QByteArray get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

TEST(OperationLog, NamesFromTheClockAndNeverReplacesALog)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("state/Logs/Vantelle");
    ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 800), Qt::UTC));

    const auto first = OperationLog::writeIn(folder, "Export", { "one", "two\nthree" }, clock);
    const auto second = OperationLog::writeIn(folder, "Export", { "x" }, clock);
    const auto third = OperationLog::writeIn(folder, "Export", {}, clock);
    // One empty line gives the same empty file as no lines: lines are joined by a newline, with
    // none after the last.
    const auto otherPrefix = OperationLog::writeIn(folder, "Move", { "" }, clock);
    clock.advanceSeconds(1);
    const auto later = OperationLog::writeIn(folder, "Export", { "later" }, clock);

    ASSERT_TRUE(first && second && third && otherPrefix && later);
    EXPECT_EQ(*first, folder + "/Export-2026-03-04T05-06-07Z.txt");
    EXPECT_EQ(*second, folder + "/Export-2026-03-04T05-06-07Z-1.txt");
    EXPECT_EQ(*third, folder + "/Export-2026-03-04T05-06-07Z-2.txt");
    EXPECT_EQ(*otherPrefix, folder + "/Move-2026-03-04T05-06-07Z.txt");
    EXPECT_EQ(*later, folder + "/Export-2026-03-04T05-06-08Z.txt");
    EXPECT_EQ(get(*first), "one\ntwo\nthree");
    EXPECT_EQ(get(*second), "x");
    EXPECT_EQ(get(*third), "");
    EXPECT_EQ(get(*otherPrefix), "");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 5); // no temporary left

    // A time zone other than UTC is written in UTC.
    EXPECT_EQ(OperationLog::baseName("Backup", QDateTime(QDate(2026, 1, 1), QTime(1, 0), QTimeZone(3600))),
              "Backup-2026-01-01T00-00-00Z");
}

TEST(OperationLog, AnUnusableFolderGivesNoLog)
{
    QTemporaryDir dir;
    // A regular file in the place of a parent folder makes the folder impossible to create,
    // whatever rights the user has.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ManualClock clock;
    EXPECT_FALSE(OperationLog::writeIn(dir.filePath("file/Logs"), "Backup", { "a" }, clock));
    EXPECT_FALSE(OperationLog::writeIn("", "Backup", { "a" }, clock));

    const auto inDefault = OperationLog::write("CardImport", { "ok" });
    ASSERT_TRUE(inDefault);
    EXPECT_TRUE(inDefault->startsWith(AppPaths::logs() + "/CardImport-"));
}
