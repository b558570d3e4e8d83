/*
 * Tests how a mount table in the layout of Linux's mountinfo is parsed, which volume is chosen for
 * a path, and which signals follow a change of the table. Parsing and lookup are also tried as
 * static calls on hand-made text. Most tests of the watcher itself give it a temporary file as its
 * table, which they rewrite and then either rescan or leave for the watcher to notice. The signal
 * spies are attached after the watcher is built, so they count only differences from the table it
 * read first.
 */
#include "platform/VolumeWatcher.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Builds one table line, so line(2, "/media/a", "/dev/sdb1") gives "2 1 8:17 / /media/a
// rw,relatime shared:1 - ext4 /dev/sdb1 rw". The mount point goes in unescaped, so it must hold no
// space.
QByteArray line(int id, const QString& mountPoint, const QString& source, const QString& fsType = "ext4",
                const QString& device = "8:17")
{
    return QString("%1 1 %2 / %3 rw,relatime shared:1 - %4 %5 rw\n")
        .arg(id)
        .arg(device, mountPoint, fsType, source)
        .toUtf8();
}

// The file is flushed and closed when f goes out of scope, so the new table is complete on return.
// A failed assertion leaves only this helper, and the calling test goes on.
void writeTable(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

TEST(VolumeWatcher, ParsesTableLinesWithOptionalFieldsAndEscapes)
{
    // The second line has two optional fields and the third has none, so the file system type can
    // be found only by the lone dash, not by a fixed column. The doubled backslash leaves the four
    // characters \040 in the text, octal for 32, a space. The garbage line, the relative mount
    // point and the blank line are dropped, which leaves three mounts.
    const QByteArray text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "95 22 8:17 / /media/me/My\\040Card rw,nosuid master:2 propagation_from:3 - exfat /dev/sdb1 rw\n"
                            "96 22 0:50 /sub /mnt/nas rw - cifs //nas/photos rw\n"
                            "garbage line\n"
                            "97 22 8:33 / relative rw - ext4 /dev/sdc1 rw\n"
                            "\n";
    const QList<MountedVolume> mounts = VolumeWatcher::parse(text);
    ASSERT_EQ(mounts.size(), 3);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].source, "/dev/sda1");
    EXPECT_EQ(mounts[1].mountId, 95);
    EXPECT_EQ(mounts[1].mountPoint, "/media/me/My Card");
    EXPECT_EQ(mounts[1].fsType, "exfat");
    EXPECT_EQ(mounts[1].device, "8:17");
    EXPECT_EQ(mounts[2].root, "/sub");
    EXPECT_EQ(mounts[2].source, "//nas/photos");
    EXPECT_NE(mounts[1].fileSystemIdentity(), mounts[2].fileSystemIdentity());
}

TEST(VolumeWatcher, SystemTableHasTheRootMount)
{
    // Built without a path, the watcher reads the system's own table, so this test needs a
    // platform that has one.
    VolumeWatcher watcher;
    ASSERT_FALSE(watcher.mounts().isEmpty());
    const auto root = watcher.volumeFor(QDir::rootPath());
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->mountPoint, "/");
}

TEST(VolumeWatcher, VolumeForTakesTheLongestCoveringMountPoint)
{
    const QList<MountedVolume> mounts = VolumeWatcher::parse(line(1, "/", "/dev/sda1") + line(2, "/media/a", "/dev/sdb1")
                                                             + line(3, "/media/ab", "/dev/sdc1")
                                                             + line(4, "/media/a", "/dev/sdd1"));
    struct Case {
        const char* path;
        const char* source;
    } cases[] = {
        { "/media/a", "/dev/sdd1" },          // the later mount at one point hides the earlier
        { "/media/a/Backups", "/dev/sdd1" },
        { "/media/ab/x", "/dev/sdc1" },
        { "/media/abc", "/dev/sda1" },        // a name that only starts like a mount point
        { "/home/me", "/dev/sda1" },
    };
    for (const Case& c : cases) {
        const auto v = VolumeWatcher::volumeFor(mounts, c.path);
        ASSERT_TRUE(v.has_value()) << c.path;
        // These lines all carry the default device 8:17, so the source is what tells the volumes
        // apart.
        EXPECT_EQ(v->source, c.source) << c.path;
    }
    EXPECT_FALSE(VolumeWatcher::volumeFor({}, "/x").has_value());
}

TEST(VolumeWatcher, VolumeForResolvesLinksAndMissingTails)
{
    QTemporaryDir dir;
    // The temporary folder may itself lie behind a link, so the table is given the resolved path
    // that a resolved lookup will arrive at.
    const QString real = QDir(dir.path()).canonicalPath() + "/drive";
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, dir.filePath("link")));
    const QString table = dir.filePath("mountinfo");
    writeTable(table, line(1, "/", "/dev/sda1") + line(2, real, "/dev/sdb1"));
    VolumeWatcher watcher(table);
    // Taken as plain text, the two paths through the link are not below the drive folder and would
    // fall to / and /dev/sda1. The second also ends in folders that do not exist, and the third
    // has a trailing slash.
    for (const QString& p : { dir.filePath("link"), dir.filePath("link/Backups/not-yet"), real + "/" }) {
        const auto v = watcher.volumeFor(p);
        ASSERT_TRUE(v.has_value()) << qPrintable(p);
        EXPECT_EQ(v->source, "/dev/sdb1") << qPrintable(p);
    }
}

TEST(VolumeWatcher, RescanReportsMountsAndUnmounts)
{
    QTemporaryDir dir;
    const QString table = dir.filePath("mountinfo");
    writeTable(table, line(1, "/", "/dev/sda1") + line(2, "/media/card", "/dev/sdb1"));
    VolumeWatcher watcher(table);
    QSignalSpy mounted(&watcher, &VolumeWatcher::volumeMounted);
    QSignalSpy unmounted(&watcher, &VolumeWatcher::volumeUnmounted);
    QSignalSpy changed(&watcher, &VolumeWatcher::mountsChanged);

    watcher.rescan(); // nothing changed
    EXPECT_EQ(changed.count(), 0);

    // The card goes and the drive comes in a single rewrite, so one rescan must send one signal of
    // each kind and mountsChanged just once.
    writeTable(table, line(1, "/", "/dev/sda1") + line(3, "/media/drive", "/dev/sdc1"));
    watcher.rescan();
    ASSERT_EQ(unmounted.count(), 1);
    EXPECT_EQ(unmounted[0][0].value<MountedVolume>().mountPoint, "/media/card");
    ASSERT_EQ(mounted.count(), 1);
    EXPECT_EQ(mounted[0][0].value<MountedVolume>().mountPoint, "/media/drive");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(watcher.mounts().size(), 2);

    // The same mount point mounted again is a new mount.
    writeTable(table, line(1, "/", "/dev/sda1") + line(4, "/media/drive", "/dev/sdc1"));
    watcher.rescan();
    // Only the mount id differs, 3 before and 4 now, yet it counts as one unmount and one mount.
    EXPECT_EQ(unmounted.count(), 2);
    EXPECT_EQ(mounted.count(), 2);

    // An unreadable table keeps the list.
    QFile::remove(table);
    watcher.rescan();
    EXPECT_EQ(watcher.mounts().size(), 2);
    EXPECT_EQ(changed.count(), 2);
}

TEST(VolumeWatcher, AChangedTableFileIsNoticed)
{
    QTemporaryDir dir;
    const QString table = dir.filePath("mountinfo");
    writeTable(table, line(1, "/", "/dev/sda1"));
    // The watcher must be built before the rewrite, or the card would already be in its first list
    // and no mount would be reported.
    VolumeWatcher watcher(table);
    QSignalSpy mounted(&watcher, &VolumeWatcher::volumeMounted);
    writeTable(table, line(1, "/", "/dev/sda1") + line(2, "/media/card", "/dev/sdb1"));
    // No rescan is called here, so the signal has to come from the watcher noticing the file by
    // itself.
    EXPECT_TRUE(vtest::waitUntil([&] { return mounted.count() == 1; }, 30000));
}
