#include "files/FileStamp.h"
#include "files/FolderIdentity.h"
#include "files/MetadataCache.h"
#include "files/OpenedFolder.h"
#include "files/XMPManager.h"
#include "platform/Hashing.h"
#include "platform/VolumeIdentity.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <iostream>
#include <unistd.h>
#include <sys/stat.h>

namespace {
struct ResolverGuard {
    explicit ResolverGuard(VolumeIdentity::Resolver r) { VolumeIdentity::setResolverForTesting(std::move(r)); }
    ~ResolverGuard() { VolumeIdentity::setResolverForTesting({}); }
};
struct MountGuard {
    explicit MountGuard(FolderIdentity::MountResolver r) { FolderIdentity::setMountResolverForTesting(std::move(r)); }
    ~MountGuard() { FolderIdentity::setMountResolverForTesting({}); }
};
MountedVolume mountAt(const QString& mountPoint, const QString& fsType, const QString& root = QStringLiteral("/"))
{
    MountedVolume m;
    m.mountPoint = mountPoint;
    m.fsType = fsType;
    m.root = root;
    m.source = QStringLiteral("/dev/sdz1");
    return m;
}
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

TEST(FolderIdentity, WhatTheVolumeFormIsMadeOfFollowsTheFileSystemType)
{
    const QString digest = Hashing::sha256Hex(QByteArrayLiteral("/DCIM/100CANON"));
    struct Case {
        const char* fsType;
        bool inodesStable;
    };
    // Inode numbers of FAT, exFAT and FUSE file systems are handed out in lookup order at each mount.
    for (const Case& c : { Case { "ext4", true }, Case { "btrfs", true }, Case { "xfs", true }, Case { "ntfs3", true },
                           Case { "hfsplus", true }, Case { "iso9660", true }, Case { "vfat", false },
                           Case { "msdos", false }, Case { "exfat", false }, Case { "EXFAT", false },
                           Case { "fuseblk", false }, Case { "fuse", false }, Case { "fuse.exfat", false } }) {
        EXPECT_EQ(FolderIdentity::inodesSurviveRemount(c.fsType), c.inodesStable) << c.fsType;
        const QString key = FolderIdentity::volumeKey("EB77-BE52", c.fsType, 4, "/DCIM/100CANON");
        EXPECT_EQ(key, c.inodesStable ? QString("EB77-BE52-4") : "EB77-BE52-p" + digest) << c.fsType;
        EXPECT_TRUE(FolderIdentity::isValidKey(key)) << c.fsType;
        EXPECT_EQ(FolderIdentity::isVolumePathKey(key), !c.inodesStable) << c.fsType;
        EXPECT_EQ(FolderIdentity::volumeOfKey(key), std::optional<QString>("EB77-BE52")) << c.fsType;
    }
    EXPECT_FALSE(FolderIdentity::volumeOfKey(FolderIdentity::legacyKey("/x")));
    for (const char* bad : { "EB77-p12", "EB77-pZZ", "../x-p0000000000000000000000000000000000000000000000000000000000000000",
                             "-p0000000000000000000000000000000000000000000000000000000000000000" })
        EXPECT_FALSE(FolderIdentity::isValidKey(bad)) << bad;
}

TEST(FolderIdentity, PathInsideTheVolume)
{
    struct Case {
        const char* canonical;
        const char* mountPoint;
        const char* root;
        std::optional<QString> expected;
    };
    for (const Case& c : { Case { "/media/u/CARD/DCIM/100CANON", "/media/u/CARD", "/", "/DCIM/100CANON" },
                           Case { "/media/u/CARD", "/media/u/CARD", "/", "/" },
                           Case { "/media/u/CARD/", "/media/u/CARD", "/", "/" },
                           Case { "/media/u/CARD1/DCIM", "/media/u/CARD", "/", std::nullopt },
                           Case { "/srv/shoot/a", "/srv/shoot", "/Photos/2026", "/Photos/2026/a" }, // bind mount
                           Case { "/srv/shoot", "/srv/shoot", "/Photos/2026", "/Photos/2026" },
                           Case { "/a/b", "/", "/", "/a/b" },
                           Case { "/a/b", "/", "", "/a/b" },
                           Case { "relative/b", "/", "/", std::nullopt } })
        EXPECT_EQ(FolderIdentity::pathInVolume(c.canonical, c.mountPoint, c.root), c.expected)
            << c.canonical << " on " << c.mountPoint;
}

TEST(FolderIdentity, OnAFileSystemWithoutStableInodesTheKeyFollowsThePathInsideTheVolume)
{
    ResolverGuard uuid([](const QString&) { return std::optional<QString>("EB77-BE52"); });
    QTemporaryDir dir;
    const QString mountPoint = QFileInfo(dir.path()).canonicalFilePath();
    const QString shoot = mountPoint + "/DCIM/Shoot";
    ASSERT_TRUE(QDir().mkpath(shoot));
    QString key;
    {
        MountGuard mount([&](const QString&) { return mountAt(mountPoint, "fuseblk"); });
        const FolderIdentity::Identity id = FolderIdentity::identify(shoot + "/");
        key = id.key;
        EXPECT_EQ(key, "EB77-BE52-p" + Hashing::sha256Hex("/DCIM/Shoot"));
        EXPECT_EQ(id.volumePath, std::optional<QString>("/DCIM/Shoot"));
        EXPECT_EQ(id.inodeKey, "EB77-BE52-" + QString::number(inodeOf(shoot)));
        EXPECT_EQ(FolderIdentity::key(shoot), key);
        // Reached through a link, the folder is the same folder.
        ASSERT_EQ(::symlink(QFile::encodeName(shoot).constData(), QFile::encodeName(dir.filePath("link")).constData()), 0);
        EXPECT_EQ(FolderIdentity::key(dir.filePath("link")), key);
        // Another folder of the volume has another key, whatever inode it has now.
        ASSERT_TRUE(QDir().mkpath(mountPoint + "/DCIM/Other"));
        EXPECT_NE(FolderIdentity::key(mountPoint + "/DCIM/Other"), key);
    }
    {
        // The same volume mounted at another place, its folders reached through it.
        QTemporaryDir other;
        const QString otherPoint = QFileInfo(other.path()).canonicalFilePath();
        ASSERT_TRUE(QDir().mkpath(otherPoint + "/DCIM/Shoot"));
        MountGuard mount([&](const QString&) { return mountAt(otherPoint, "exfat"); });
        EXPECT_EQ(FolderIdentity::key(otherPoint + "/DCIM/Shoot"), key);
    }
    {
        // Stable inodes keep the inode form, so that caches stay where they are.
        MountGuard mount([&](const QString&) { return mountAt(mountPoint, "ext4"); });
        EXPECT_EQ(FolderIdentity::key(shoot), "EB77-BE52-" + QString::number(inodeOf(shoot)));
        EXPECT_FALSE(FolderIdentity::identify(shoot).volumePath);
    }
    {
        // A folder outside the mount it is said to be on gets the path form, never its inode.
        MountGuard mount([&](const QString&) { return mountAt("/nowhere", "vfat"); });
        EXPECT_EQ(FolderIdentity::key(shoot), FolderIdentity::legacyKey(shoot));
    }
}

namespace {

// An exFAT image on a loop device, mounted through FUSE (it wants a block device); unmounted
// and detached when it goes.
class FuseExfat {
public:
    explicit FuseExfat(const QString& image)
    {
        const vtest::ToolResult r = vtest::runTool("losetup", { "-f", "--show", image }, 20000);
        if (r.exitCode == 0)
            m_device = QString::fromUtf8(r.out).trimmed();
    }
    ~FuseExfat()
    {
        unmount();
        if (!m_device.isEmpty())
            vtest::runTool("losetup", { "-d", m_device }, 20000);
    }
    bool mount(const QString& at)
    {
        unmount();
        QDir().mkpath(at);
        if (m_device.isEmpty() || vtest::runTool("mount.exfat-fuse", { m_device, at }, 20000).exitCode != 0)
            return false;
        m_at = at;
        return true;
    }
    void unmount()
    {
        if (m_at.isEmpty())
            return;
        if (vtest::runTool("umount", { m_at }, 20000).exitCode != 0)
            vtest::runTool("umount", { "-l", m_at }, 20000);
        m_at.clear();
    }

private:
    QString m_device;
    QString m_at;
};

} // namespace

TEST(FolderIdentity, AFolderOnExfatKeepsItsCachesAcrossRemountsAndNeverGetsAnothers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting an exFAT image needs root";
    VT_REQUIRE_TOOL("mkfs.exfat");
    VT_REQUIRE_TOOL("mount.exfat-fuse");
    VT_REQUIRE_TOOL("losetup");
    if (!QFileInfo::exists("/dev/fuse"))
        GTEST_SKIP() << "no /dev/fuse";
    QTemporaryDir work;
    const QString image = work.filePath("card.img");
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(16 << 20));
    }
    ASSERT_EQ(vtest::runTool("mkfs.exfat", { image }, 20000).exitCode, 0);
    FuseExfat card(image);
    const QString at = work.filePath("mnt");
    if (!card.mount(at))
        GTEST_SKIP() << "this machine cannot mount an image through FUSE";
    ASSERT_TRUE(QDir().mkpath(at + "/aaa") && QDir().mkpath(at + "/bbb"));
    const quint64 aaaInode = inodeOf(at + "/aaa");
    const QString aaaKey = FolderIdentity::key(at + "/aaa");
    ASSERT_TRUE(FolderIdentity::volumeOfKey(aaaKey)) << "the image's volume UUID was not found";
    CachedItemMetadata record;
    record.isTagged = true;
    record.cameraModel = "Canon EOS R6";
    MetadataCache::merge({ { "IMG_0001.CR3", record } }, at + "/aaa");
    ASSERT_EQ(MetadataCache::load(at + "/aaa").size(), 1);

    // Looked up first after the remount, bbb takes the inode number aaa had.
    card.unmount();
    ASSERT_TRUE(card.mount(at));
    const quint64 bbbInode = inodeOf(at + "/bbb");
    EXPECT_TRUE(MetadataCache::load(at + "/bbb").isEmpty()) << "bbb was handed aaa's records";
    EXPECT_NE(FolderIdentity::key(at + "/bbb").toStdString(), aaaKey.toStdString());
    EXPECT_EQ(FolderIdentity::key(at + "/aaa").toStdString(), aaaKey.toStdString());
    const auto records = MetadataCache::load(at + "/aaa");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.value("IMG_0001.CR3").cameraModel, std::optional<QString>("Canon EOS R6"));
    if (bbbInode != aaaInode)
        std::cout << "(inode numbers were not reused in this mount: " << aaaInode << ", " << bbbInode << ")\n";

    // Mounted at another place, the folder is still the same folder.
    card.unmount();
    ASSERT_TRUE(card.mount(work.filePath("elsewhere")));
    EXPECT_EQ(FolderIdentity::key(work.filePath("elsewhere/aaa")).toStdString(), aaaKey.toStdString());
}

// The key of a folder below one whose identity is known is what identify() of that folder
// answers: the inode form where inodes survive a remount, the form of the path inside the volume
// where they do not (a bind mount's root included), none for a volume without a UUID.
TEST(FolderIdentity, AFolderBelowHasTheKeyItsOwnIdentityGives)
{
    QTemporaryDir dir;
    const QString mountPoint = QFileInfo(dir.path()).canonicalFilePath();
    const QString shoot = mountPoint + "/Shoot";
    const QString below = shoot + "/Day 2/Cam B";
    ASSERT_TRUE(QDir().mkpath(below));
    struct Case {
        const char* fsType;
        const char* root;
        bool withUuid;
    };
    for (const Case& c : { Case { "ext4", "/", true }, Case { "fuseblk", "/", true }, Case { "exfat", "/Photos/2026", true },
                           Case { "ext4", "/", false }, Case { "vfat", "/", false } }) {
        SCOPED_TRACE(std::string(c.fsType) + " " + c.root + (c.withUuid ? " with a UUID" : " without a UUID"));
        ResolverGuard uuid([&](const QString&) { return c.withUuid ? std::optional<QString>("EB77-BE52") : std::nullopt; });
        MountGuard mount([&](const QString&) { return mountAt(mountPoint, c.fsType, c.root); });
        const std::optional<QString> derived
            = FolderIdentity::keyBelow(FolderIdentity::identify(shoot), "Day 2/Cam B", inodeOf(below));
        if (!c.withUuid) {
            EXPECT_FALSE(derived);
            continue;
        }
        ASSERT_TRUE(derived);
        EXPECT_EQ(derived->toStdString(), FolderIdentity::key(below).toStdString());
        EXPECT_NE(derived->toStdString(), FolderIdentity::key(shoot).toStdString());
    }
}

namespace {

OpenedFolder::Listed listedAs(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return { path, quint64(st.st_dev), quint64(st.st_ino) };
}

// The opened folder as a load lists it: itself and every folder below it.
std::shared_ptr<OpenedFolder> takeListed(const QString& root)
{
    QList<OpenedFolder::Listed> listed { listedAs(root) };
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        listed.append(listedAs(it.next()));
    return OpenedFolder::take(root, listed);
}

QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// A mark goes only into the folder that held its image when the load listed it: a folder below
// the opened one that was moved away and replaced by another of its name (new, or a copy of it)
// takes none, and it is written again once the folder listed is back (or reached through a link).
TEST(OpenedFolder, AMarkGoesOnlyIntoTheFolderTheListingFound)
{
    struct Case {
        const char* name;
        std::function<void(const QString& day2, const QString& moved)> change;
        bool written;
    };
    const auto mv = [](const QString& from, const QString& to) { ASSERT_TRUE(QDir().rename(from, to)); };
    const std::vector<Case> cases {
        { "untouched", [](const QString&, const QString&) {}, true },
        { "moved away, a new empty folder made in its place",
          [&](const QString& day2, const QString& moved) { mv(day2, moved); ASSERT_TRUE(QDir().mkdir(day2)); }, false },
        { "moved away, a copy of it made in its place",
          [&](const QString& day2, const QString& moved) {
              mv(day2, moved);
              ASSERT_TRUE(QDir().mkdir(day2));
              ASSERT_TRUE(QFile::copy(moved + "/IMG_1.jpg", day2 + "/IMG_1.jpg"));
          },
          false },
        { "moved away and back", [&](const QString& day2, const QString& moved) { mv(day2, moved); mv(moved, day2); }, true },
        { "moved away, a link to it in its place",
          [&](const QString& day2, const QString& moved) {
              mv(day2, moved);
              ASSERT_EQ(::symlink(QFile::encodeName(moved).constData(), QFile::encodeName(day2).constData()), 0);
          },
          true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString root = dir.filePath("Shoot");
        const QString day2 = root + "/Day2";
        const QString moved = root + "/Day2.moved";
        vtest::writeFileMakingFolder(root + "/IMG_0.jpg", "not decoded here");
        vtest::writeFileMakingFolder(day2 + "/IMG_1.jpg", "not decoded here");
        const std::shared_ptr<OpenedFolder> opened = takeListed(root);
        ASSERT_TRUE(opened);
        c.change(day2, moved);

        const XMPManager::WriteResult below = XMPManager::write(true, false, std::nullopt, 3, std::nullopt,
                                                                day2 + "/IMG_1.jpg", opened.get());
        EXPECT_EQ(below.ok, c.written) << below.error.toStdString();
        EXPECT_EQ(opened->checkFolderOf(day2 + "/IMG_1.jpg").has_value(), c.written);
        if (c.written) {
            EXPECT_EQ(XMPManager::readSidecar(day2 + "/IMG_1.jpg", false).rating, 3);
        } else {
            EXPECT_EQ(below.error, XMPManager::unreachableFolderReason());
            EXPECT_FALSE(namesIn(day2).contains("IMG_1.xmp")) << "the folder in its place took the mark";
            EXPECT_FALSE(namesIn(moved).contains("IMG_1.xmp"));
        }
        // The opened folder itself is still the one listed.
        EXPECT_TRUE(XMPManager::write(true, false, std::nullopt, 1, std::nullopt, root + "/IMG_0.jpg", opened.get()).ok);
    }
}

// A folder below the opened one that the listing did not find holds no image of the load: no
// mark goes into it.
TEST(OpenedFolder, AFolderTheListingDidNotFindTakesNoMark)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("Shoot");
    vtest::writeFileMakingFolder(root + "/IMG_0.jpg", "not decoded here");
    const std::shared_ptr<OpenedFolder> opened = takeListed(root);
    ASSERT_TRUE(opened);
    vtest::writeFileMakingFolder(root + "/Later/IMG_1.jpg", "not decoded here");
    const XMPManager::WriteResult result
        = XMPManager::write(true, false, std::nullopt, std::nullopt, std::nullopt, root + "/Later/IMG_1.jpg", opened.get());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(namesIn(root + "/Later"), QStringList { "IMG_1.jpg" });
    // Outside the opened folder the writer is not asked to check anything.
    vtest::writeFileMakingFolder(dir.filePath("elsewhere/IMG_2.jpg"), "not decoded here");
    EXPECT_TRUE(XMPManager::write(true, false, std::nullopt, std::nullopt, std::nullopt, dir.filePath("elsewhere/IMG_2.jpg"),
                                  opened.get())
                    .ok);
}

// A card numbers its folders afresh at each mount, so a folder below the opened one is told by
// the key of its path inside the volume: at its place with new numbers it is still the folder
// listed. On a drive whose inodes survive a remount, a new folder at that place is another one.
TEST(OpenedFolder, AFolderOfACardIsKnownByItsKeyWhenItComesBackWithNewNumbers)
{
    for (const char* fsType : { "exfat", "ext4" }) {
        SCOPED_TRACE(fsType);
        QTemporaryDir dir;
        const QString mountPoint = QFileInfo(dir.path()).canonicalFilePath();
        const QString root = mountPoint + "/DCIM";
        const QString folder = root + "/100CANON";
        ASSERT_TRUE(QDir().mkpath(folder));
        ResolverGuard uuid([](const QString&) { return std::optional<QString>("EB77-BE52"); });
        MountGuard mount([&](const QString&) { return mountAt(mountPoint, fsType); });
        const std::shared_ptr<OpenedFolder> opened = takeListed(root);
        ASSERT_TRUE(opened);
        // As a remount gives it: the same place, another inode.
        ASSERT_TRUE(QDir().rename(folder, root + "/old"));
        ASSERT_TRUE(QDir().mkdir(folder));
        EXPECT_EQ(opened->checkFolder(folder).has_value(), !FolderIdentity::inodesSurviveRemount(fsType));
    }
}
