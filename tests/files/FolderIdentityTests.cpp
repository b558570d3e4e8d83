#include "files/FileStamp.h"
#include "files/FolderIdentity.h"
#include "platform/VolumeIdentity.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace {
struct ResolverGuard {
    explicit ResolverGuard(VolumeIdentity::Resolver r) { VolumeIdentity::setResolverForTesting(std::move(r)); }
    ~ResolverGuard() { VolumeIdentity::setResolverForTesting({}); }
};
quint64 inodeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}
} // namespace

TEST(FolderIdentity, LegacyKeyIsSha256OfThePathWithoutTrailingSlash)
{
    EXPECT_EQ(FolderIdentity::legacyKey("/Volumes/CARD/Shoot"), "ae0c077c053100407022ef4ff5a2eaba271a6efd5025554bb772a87919c16594");
    EXPECT_EQ(FolderIdentity::legacyKey("/Volumes/CARD/Shoot/"), "ae0c077c053100407022ef4ff5a2eaba271a6efd5025554bb772a87919c16594");
    EXPECT_TRUE(FolderIdentity::isValidKey("ae0c077c053100407022ef4ff5a2eaba271a6efd5025554bb772a87919c16594"));
}

TEST(FolderIdentity, VolumeFormSurvivesRenameWithinTheVolume)
{
    ResolverGuard guard([](const QString&) { return std::optional<QString>("0A1B-2C3D"); });
    QTemporaryDir dir;
    const QString a = dir.filePath("Shoot");
    ASSERT_TRUE(QDir().mkpath(a));
    const QString key = FolderIdentity::key(a);
    EXPECT_EQ(key, "0A1B-2C3D-" + QString::number(inodeOf(a)));
    EXPECT_TRUE(FolderIdentity::isValidKey(key));
    const QString b = dir.filePath("Renamed");
    ASSERT_TRUE(QDir().rename(a, b));
    EXPECT_EQ(FolderIdentity::key(b), key);
    // A folder that does not exist falls back to the path form of that path.
    EXPECT_EQ(FolderIdentity::key(a), FolderIdentity::legacyKey(a));
}

TEST(FolderIdentity, PathFormWithoutVolumeIdOrWithAnUnsafeOne)
{
    QTemporaryDir dir;
    {
        ResolverGuard guard([](const QString&) { return std::optional<QString>(); });
        EXPECT_EQ(FolderIdentity::key(dir.path()), FolderIdentity::legacyKey(dir.path()));
    }
    {
        ResolverGuard guard([](const QString&) { return std::optional<QString>("../../etc"); });
        EXPECT_EQ(FolderIdentity::key(dir.path()), FolderIdentity::legacyKey(dir.path()));
    }
    for (const char* bad : { "", "../x", "/abs", "ABCDEF", "x-", "-12", "a/b-12" })
        EXPECT_FALSE(FolderIdentity::isValidKey(bad)) << bad;
}

TEST(FileStamp, EqualityIsExactButTheRecordTestAllowsOneMillisecond)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    const FileStamp s { t, 100 };
    EXPECT_EQ(s, (FileStamp { t, 100 }));
    EXPECT_NE(s, (FileStamp { t.addMSecs(1), 100 }));
    EXPECT_NE(s, (FileStamp { t, 101 }));
    struct Case {
        qint64 dateOffsetMs;
        qint64 size;
        bool matches;
    };
    for (const Case& c : { Case { 0, 100, true }, Case { 1, 100, true }, Case { -1, 100, true }, Case { 2, 100, false },
                           Case { 0, 101, false } })
        EXPECT_EQ(FileStamp::recordMatches(s, t.addMSecs(c.dateOffsetMs), c.size), c.matches) << c.dateOffsetMs << " " << c.size;
    // Nothing to compare: the record passes.
    EXPECT_TRUE(FileStamp::recordMatches(std::nullopt, t, 5));
    EXPECT_TRUE(FileStamp::recordMatches(s, std::nullopt, 100));
    EXPECT_TRUE(FileStamp::recordMatches(s, t.addSecs(50), std::nullopt));
}

TEST(FileStamp, ReadsTheFileSystem)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("a.jpg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
    f.close();
    const auto stamp = FileStamp::of(f.fileName());
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 5);
    EXPECT_LE(std::llabs(stamp->modified.msecsTo(QFileInfo(f.fileName()).lastModified())), 1);
    EXPECT_FALSE(FileStamp::of(dir.filePath("missing.jpg")));
}
