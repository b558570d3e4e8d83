#include "CardImportTestSupport.h"
#include "cardimport/CameraCardDetector.h"
#include "platform/VolumeIdentity.h"

#include <QTemporaryDir>
#include <unistd.h>

namespace {

using cardtest::put;

// A system root with a mount table, sysfs devices, labels and udev data, and volumes whose
// mount points are folders of the test.
class FakeSystem {
public:
    QTemporaryDir dir;
    SystemRoot system;
    QStringList mountLines;
    QHash<QString, qint64> capacities;
    int nextId = 100;

    FakeSystem()
    {
        system.root = dir.path() + "/root";
        system.totalCapacity = [this](const QString& mp) -> std::optional<qint64> {
            if (capacities.contains(mp))
                return capacities.value(mp);
            return std::nullopt;
        };
        VolumeIdentity::setResolverForTesting([](const QString&) { return std::nullopt; });
    }
    ~FakeSystem() { VolumeIdentity::setResolverForTesting({}); }

    QString rootPath(const QString& rel) const { return system.root + "/" + rel; }

    void link(const QString& linkRel, const QString& target)
    {
        QDir().mkpath(QFileInfo(rootPath(linkRel)).absolutePath());
        EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(rootPath(linkRel)).constData()), 0);
    }

    // A block device in sysfs: devicePath like "devices/pci0000:00/usb1/1-1/host6/block/sdb/sdb1".
    void blockDevice(const QString& name, const QString& devicePath, bool partition, const QString& majorMinor,
                     const QString& removable = "0", const QString& rotational = {})
    {
        QDir().mkpath(rootPath("sys/" + devicePath));
        put(system.root, "sys/" + devicePath + "/dev", majorMinor.toUtf8());
        if (partition)
            put(system.root, "sys/" + devicePath + "/partition", "1");
        const QString disk = partition ? QFileInfo(rootPath("sys/" + devicePath)).absolutePath() : rootPath("sys/" + devicePath);
        put(disk, "removable", removable.toUtf8());
        const QString diskName = QFileInfo(disk).fileName();
        if (!rotational.isEmpty())
            put(system.root, "sys/block/" + diskName + "/queue/rotational", rotational.toUtf8());
        link("sys/class/block/" + name, rootPath("sys/" + devicePath));
    }

    // A mounted volume; answers its mount point.
    QString mount(const QString& name, const QString& fsType, const QString& device, const QString& majorMinor)
    {
        const QString mp = dir.path() + "/media/" + name;
        QDir().mkpath(mp);
        QString escaped = mp;
        escaped.replace(" ", "\\040");
        mountLines << QString("%1 1 %2 / %3 rw,relatime - %4 %5 rw").arg(nextId++).arg(majorMinor, escaped, fsType, device);
        put(system.root, "proc/self/mountinfo", mountLines.join("\n").toUtf8() + "\n");
        return mp;
    }

    // A USB card of the given type with one RAW file; answers the mount point.
    QString usbCard(const QString& label, const QString& dev, const QString& fsType = "vfat", int minor = 17)
    {
        const QString mm = QString("8:%1").arg(minor);
        blockDevice(dev, QString("devices/pci0000:00/usb1/1-1/host6/block/%1/%2").arg(dev.left(3), dev), true, mm);
        const QString mp = mount(label, fsType, "/dev/" + dev, mm);
        put(mp, "DCIM/100CANON/IMG_0001.CR3", "raw");
        link("dev/disk/by-label/" + QString(label).replace(" ", "\\x20"), "../../" + dev);
        return mp;
    }
};

// The first megabyte of an exFAT volume as a formatter writes it: the boot sector, its
// checksum sector, a FAT whose root-directory cluster ends its chain and, when given, the
// volume label as the root directory's first entry.
QByteArray exfatImage(const QString& label = {})
{
    constexpr int kSector = 512;
    QByteArray image(2048 * kSector, '\0');
    auto u8 = [&](int at, quint8 v) { image[at] = char(v); };
    auto u16 = [&](int at, quint16 v) { for (int i = 0; i < 2; ++i) u8(at + i, quint8(v >> (8 * i))); };
    auto u32 = [&](int at, quint32 v) { for (int i = 0; i < 4; ++i) u8(at + i, quint8(v >> (8 * i))); };
    auto u64 = [&](int at, quint64 v) { for (int i = 0; i < 8; ++i) u8(at + i, quint8(v >> (8 * i))); };
    image.replace(0, 11, QByteArray("\xEB\x76\x90" "EXFAT   ", 11));
    u64(0x48, 2048);  // volume length in sectors
    u32(0x50, 24);    // FAT offset
    u32(0x54, 8);     // FAT length
    u32(0x58, 64);    // cluster heap offset
    u32(0x5C, 248);   // cluster count
    u32(0x60, 4);     // root directory cluster
    u32(0x64, 0x1234ABCD);
    u16(0x68, 0x0100); // revision 1.00
    u8(0x6C, 9);      // 512-byte sectors
    u8(0x6D, 3);      // 8 sectors per cluster
    u8(0x6E, 1);      // one FAT
    u8(0x6F, 0x80);
    u16(510, 0xAA55);
    quint32 sum = 0;
    for (int i = 0; i < 11 * kSector; ++i) {
        if (i == 106 || i == 107 || i == 112)
            continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + quint8(image[i]);
    }
    for (int i = 0; i < kSector; i += 4)
        u32(11 * kSector + i, sum);
    const int fat = 24 * kSector;
    u32(fat, 0xFFFFFFF8);
    u32(fat + 4, 0xFFFFFFFF);
    for (int cluster = 2; cluster <= 4; ++cluster)
        u32(fat + 4 * cluster, 0xFFFFFFFF);
    if (!label.isEmpty()) {
        const int root = (64 + (4 - 2) * 8) * kSector; // cluster 4 in the heap
        u8(root, 0x83);
        u8(root + 1, quint8(label.size()));
        for (int i = 0; i < label.size(); ++i)
            u16(root + 2 + 2 * i, label.at(i).unicode());
    }
    return image;
}

// A card mounted through FUSE where no udev database is kept: the device itself tells the type.
TEST(CameraCardDetector, AFuseMountWithoutUdevIsProbedOnTheDevice)
{
    struct Case {
        const char* label;
        QByteArray device; // the bytes at /dev/<name>
        std::optional<QString> type;
        bool isCard;
    };
    const Case cases[] = {
        { "EXFAT-CARD", exfatImage(), QString("exfat"), true },
        { "UNKNOWN", QByteArray(1 << 20, '\x5A'), std::nullopt, false },
    };
    FakeSystem fake;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString dev = QString("sdh%1").arg(++n);
        const QString mm = QString("8:%1").arg(112 + n);
        fake.blockDevice(dev, QString("devices/pci0000:00/usb1/1-6/host11/block/sdh/%1").arg(dev), true, mm);
        put(fake.system.root, "dev/" + dev, c.device);
        const QString mp = fake.mount(c.label, "fuseblk", "/dev/" + dev, mm);
        put(mp, "DCIM/100CANON/IMG_0001.CR3", "raw");
        EXPECT_EQ(CameraCardDetector::probedFileSystemType(fake.system.path("dev/" + dev)), c.type);
        const auto mounts = CameraCardDetector::mounts(fake.system);
        ASSERT_FALSE(mounts.isEmpty());
        EXPECT_EQ(CameraCardDetector::fileSystemType(mounts.last(), fake.system), c.type);
        EXPECT_EQ(CameraCardDetector::card(mounts.last(), fake.system).has_value(), c.isCard);
    }
}

// Without udev's links a card is named by the label in its superblock, else by its mount folder.
TEST(CameraCardDetector, ACardWithoutUdevIsNamedByItsSuperblockLabel)
{
    struct Case {
        const char* mountFolder;
        QString label; // written into the volume
        QString name;
    };
    const Case cases[] = {
        { "sdj1", "EOS_DIGITAL", "EOS_DIGITAL" },
        { "Untitled card", {}, "Untitled card" },
    };
    FakeSystem fake;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mountFolder);
        const QString dev = QString("sdj%1").arg(++n);
        const QString mm = QString("8:%1").arg(144 + n);
        fake.blockDevice(dev, QString("devices/pci0000:00/usb1/1-7/host12/block/sdj/%1").arg(dev), true, mm, "1");
        put(fake.system.root, "dev/" + dev, exfatImage(c.label));
        const QString mp = fake.mount(c.mountFolder, "exfat", "/dev/" + dev, mm);
        put(mp, "DCIM/100CANON/IMG_0001.CR3", "raw");
        const VolumeIdentity::Superblock sb = VolumeIdentity::probe(fake.system.path("dev/" + dev));
        EXPECT_EQ(sb.type, "exfat");
        EXPECT_EQ(sb.uuid, "1234-ABCD");
        const auto card = CameraCardDetector::card(CameraCardDetector::mounts(fake.system).last(), fake.system);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->volumeName, c.name);
    }
}

TEST(CameraCardDetector, MountTableEscapesAndShadowing)
{
    FakeSystem fake;
    const QString mp = fake.mount("EOS DIGITAL", "vfat", "/dev/sdb1", "8:17");
    fake.mount("EOS DIGITAL", "exfat", "/dev/sdc1", "8:33"); // mounted again on the same point
    const auto mounts = CameraCardDetector::mounts(fake.system);
    ASSERT_EQ(mounts.size(), 1);
    EXPECT_EQ(mounts[0].mountPoint, mp);
    EXPECT_EQ(mounts[0].fsType, "exfat");
    EXPECT_EQ(mounts[0].source, "/dev/sdc1");
}

TEST(CameraCardDetector, VolumeKindsTable)
{
    FakeSystem fake;
    const struct {
        const char* label;
        const char* fsType;
        const char* device;
        const char* devicePath;
        const char* majorMinor;
        const char* udevType; // for fuseblk
        bool isCard;
    } cases[] = {
        { "VFAT", "vfat", "sdb1", "devices/pci0000:00/usb1/1-1/host6/block/sdb/sdb1", "8:17", nullptr, true },
        { "EXFAT", "exfat", "sdc1", "devices/pci0000:00/usb1/1-2/host7/block/sdc/sdc1", "8:33", nullptr, true },
        { "FUSE-EXFAT", "fuseblk", "sdd1", "devices/pci0000:00/usb1/1-3/host8/block/sdd/sdd1", "8:49", "exfat", true },
        { "FUSE-NTFS", "fuseblk", "sde1", "devices/pci0000:00/usb1/1-4/host9/block/sde/sde1", "8:65", "ntfs", false },
        { "NTFS", "ntfs3", "sdf1", "devices/pci0000:00/usb1/1-5/host10/block/sdf/sdf1", "8:81", nullptr, false },
        { "READER", "vfat", "mmcblk0p1", "devices/pci0000:00/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p1", "179:1",
          nullptr, true },
        { "INTERNAL", "vfat", "nvme0n1p1", "devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/nvme0n1p1", "259:1",
          nullptr, false },
        { "LOOP", "vfat", "loop0", "devices/virtual/block/loop0", "7:0", nullptr, true },
    };
    for (const auto& c : cases) {
        const QString devicePath = c.devicePath;
        fake.blockDevice(c.device, devicePath, !devicePath.contains("virtual"), c.majorMinor);
        if (c.udevType)
            put(fake.system.root, QString("run/udev/data/b%1").arg(c.majorMinor), QByteArray("S:disk/by-uuid/x\nE:ID_FS_TYPE=") + c.udevType + "\n");
        const QString mp = fake.mount(c.label, c.fsType, QString("/dev/") + c.device, c.majorMinor);
        put(mp, "DCIM/100CANON/IMG_0001.CR3", "raw");
    }
    QStringList found;
    for (const CameraCard& card : CameraCardDetector::connectedCards(fake.system))
        found << card.volumeName;
    EXPECT_EQ(found, (QStringList { "EXFAT", "FUSE-EXFAT", "LOOP", "READER", "VFAT" }));

    const auto mounts = CameraCardDetector::mounts(fake.system);
    EXPECT_EQ(CameraCardDetector::isInternal(mounts[6], fake.system), true);
    EXPECT_EQ(CameraCardDetector::isInternal(mounts[0], fake.system), false);
    EXPECT_EQ(CameraCardDetector::isInternal(mounts[7], fake.system), std::nullopt);
}

TEST(CameraCardDetector, RemovableFlagCapacityAndNames)
{
    FakeSystem fake;
    // An internal-looking bus but a removable disk: a card.
    fake.blockDevice("sdg1", "devices/pci0000:00/ata1/host0/block/sdg/sdg1", true, "8:97", "1");
    const QString removable = fake.mount("Card 10", "vfat", "/dev/sdg1", "8:97");
    put(removable, "DCIM/IMG_0001.NEF", "raw");
    const QString two = fake.usbCard("Card 2", "sdb1");
    const QString big = fake.usbCard("BIG", "sdc1", "exfat", 33);
    const QString exact = fake.usbCard("EXACT", "sdd1", "exfat", 49);
    fake.capacities[big] = 2'000'000'000'001;
    fake.capacities[exact] = 2'000'000'000'000;

    const auto cards = CameraCardDetector::connectedCards(fake.system);
    QStringList names;
    for (const CameraCard& c : cards)
        names << c.volumeName;
    EXPECT_EQ(names, (QStringList { "Card 2", "Card 10", "EXACT" }));
    EXPECT_EQ(cards[0].volumeURL, two);
    EXPECT_EQ(cards[0].dcimURL, two + "/DCIM");
    EXPECT_EQ(cards[0].id, two) << "no UUID: the mount point";

    VolumeIdentity::setResolverForTesting([](const QString&) { return QString("1234-ABCD"); });
    EXPECT_EQ(CameraCardDetector::connectedCards(fake.system)[0].id, "1234-ABCD");
}

TEST(CameraCardDetector, DcimRules)
{
    FakeSystem fake;
    const struct {
        const char* label;
        std::function<void(const QString&)> fill;
        int rawCount; // 0: not a card
    } cases[] = {
        { "FILE", [](const QString& mp) { put(mp, "DCIM", "not a folder"); }, 0 },
        { "JPEGS", [](const QString& mp) { put(mp, "DCIM/100/IMG_0001.JPG", "j"); }, 0 },
        { "HIDDEN", [](const QString& mp) {
              put(mp, "DCIM/100/.IMG_0001.CR3", "r");
              put(mp, "DCIM/.hidden/IMG_0002.CR3", "r");
          }, 0 },
        { "FOLDERNEF", [](const QString& mp) {
              QDir().mkpath(mp + "/DCIM/100/NOT.NEF");
              put(mp, "DCIM/100/IMG.arw", "r");
          }, 1 },
    };
    int minor = 17;
    for (const auto& c : cases) {
        const QString dev = QString("sd%1%2").arg(QChar('b' + (minor - 17) / 16)).arg(1);
        const QString mm = QString("8:%1").arg(minor);
        fake.blockDevice(dev, QString("devices/usb1/block/%1/%2").arg(dev.left(3), dev), true, mm);
        const QString mp = fake.mount(c.label, "vfat", "/dev/" + dev, mm);
        c.fill(mp);
        const auto card = CameraCardDetector::card(CameraCardDetector::mounts(fake.system).last(), fake.system);
        EXPECT_EQ(card ? card->rawCount : 0, c.rawCount) << c.label;
        minor += 16;
    }
}

TEST(CameraCardDetector, LatestShootDayAndSummary)
{
    cardtest::EnglishLocale english;
    QTemporaryDir dir;
    const QDateTime dayOne(QDate(2026, 12, 13), QTime(10, 0));
    const QDateTime dayTwo(QDate(2026, 12, 14), QTime(9, 30));
    put(dir.path(), "DCIM/100/A.CR3", "r", dayOne);
    put(dir.path(), "DCIM/100/B.CR3", "r", dayTwo);
    put(dir.path(), "DCIM/101/C.cr3", "r", dayTwo.addSecs(3600));
    const auto scan = CameraCardDetector::scanRAWs(dir.path() + "/DCIM");
    EXPECT_EQ(scan.count, 3);
    EXPECT_EQ(scan.latestDay, QDate(2026, 12, 14).startOfDay());
    EXPECT_EQ(scan.latestDayCount, 2);

    CameraCard card;
    card.rawCount = 1024;
    card.latestShootDay = QDate(2026, 12, 14).startOfDay();
    card.latestShootCount = 312;
    EXPECT_EQ(card.summary(), "Latest shoot: Dec 14 · 312 RAW files (1,024 on card)");
    card.rawCount = 1;
    card.latestShootCount = 1;
    EXPECT_EQ(card.summary(), "Latest shoot: Dec 14 · 1 RAW file");
    card.latestShootDay.reset();
    EXPECT_EQ(card.summary(), "No RAW files found");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    card.latestShootDay = QDate(2026, 12, 14).startOfDay();
    EXPECT_EQ(card.summary(), "Latest shoot: 14 Dec · 1 RAW file");
}

TEST(DriveDetector, WholeDisksRotationAndStrategy)
{
    FakeSystem fake;
    fake.blockDevice("sdb1", "devices/usb1/block/sdb/sdb1", true, "8:17", "1", "0");
    fake.blockDevice("sdb2", "devices/usb1/block/sdb/sdb2", true, "8:18", "1", "0");
    fake.blockDevice("mmcblk0p1", "devices/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p1", true, "179:1", "0", "0");
    fake.blockDevice("nvme0n1p2", "devices/pci0000:00/nvme/nvme0/nvme0n1/nvme0n1p2", true, "259:2", "0", "0");
    fake.blockDevice("sda1", "devices/pci0000:00/ata1/host0/block/sda/sda1", true, "8:1", "0", "1");
    const QString a1 = fake.mount("A1", "vfat", "/dev/sdb1", "8:17");
    const QString a2 = fake.mount("A2", "vfat", "/dev/sdb2", "8:18");
    const QString reader = fake.mount("R", "exfat", "/dev/mmcblk0p1", "179:1");
    const QString ssd = fake.mount("SSD", "ext4", "/dev/nvme0n1p2", "259:2");
    const QString hdd = fake.mount("HDD", "ext4", "/dev/sda1", "8:1");
    QDir().mkpath(ssd + "/photos");

    EXPECT_EQ(DriveDetector::bsdDiskName(a1, fake.system), QString("sdb"));
    EXPECT_EQ(DriveDetector::bsdDiskName(reader, fake.system), QString("mmcblk0"));
    EXPECT_EQ(DriveDetector::bsdDiskName(ssd + "/photos", fake.system), QString("nvme0n1"));
    EXPECT_EQ(DriveDetector::bsdDiskName(ssd + "/gone", fake.system), std::nullopt);
    EXPECT_EQ(DriveDetector::isSSD(ssd, fake.system), true);
    EXPECT_EQ(DriveDetector::isSSD(hdd, fake.system), false);

    const QString same = "Both sources are on the same device, so they are copied one after the other.";
    const QString spinning = "The destination is a spinning hard drive, so sources are copied one after the other.";
    const QString shares = "A source shares a device with the destination, so sources are copied one after the other.";
    const QString apart = "Sources are on separate devices, so both are copied at the same time.";
    const struct {
        QString a, b, d;
        bool parallel;
        QString reason;
    } cases[] = {
        { a1, a2, ssd, false, same },       { a1, a2, hdd, false, same },     { a1, reader, hdd, false, spinning },
        { a1, reader, ssd, true, apart },   { ssd + "/photos", reader, ssd, false, shares },
        { a1, ssd, ssd, false, shares },    { fake.dir.path() + "/gone", reader, ssd, true, apart },
    };
    for (const auto& c : cases) {
        const auto s = DriveDetector::copyStrategy(c.a, c.b, c.d, fake.system);
        EXPECT_EQ(s.parallel, c.parallel) << c.a.toStdString() << " " << c.b.toStdString();
        EXPECT_EQ(s.reason, c.reason);
    }
}

} // namespace
