/*
 * Drives CardInsertMonitor with a fake card listing and a mount table kept in a temporary file.
 * Two things steer it: the cards that the next scan will list, and the table, whose change is read
 * by the watcher and may start such a scan. Tests set the cards first and the table second, so a
 * scan started by the change already finds the new cards. Scans end later than the call that
 * starts them, so an offer that depends on one is read only after waiting for it.
 */
#include "TestSupport.h"
#include "cardimport/CardInsertMonitor.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeWatcher.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>

namespace {

// The id follows from the name, so a card listed again later is the same card to the monitor:
// "EOS" gives "EOS-UUID" on every call, the value the dismissed set is compared with.
CameraCard cardNamed(const QString& name)
{
    CameraCard c;
    c.volumeURL = "/media/" + name;
    c.volumeName = name;
    c.id = name + "-UUID";
    c.dcimURL = c.volumeURL + "/DCIM";
    c.rawCount = 1;
    return c;
}

// The mounted cards as the fake system sees them; each listing may be held until released.
class FakeVolumes {
public:
    QMutex mutex;
    QList<CameraCard> cards;
    QSemaphore* gate = nullptr; // when set, the next listing waits on it
    int listings = 0;

    std::function<QList<CameraCard>()> lister()
    {
        return [this] {
            QSemaphore* wait = nullptr;
            QList<CameraCard> snapshot;
            {
                QMutexLocker lock(&mutex);
                ++listings;
                // Taking the gate out while reading it holds one listing only: the next finds null
                // and runs straight through. The copy of the cards is made before the wait, so a
                // held listing returns the cards of its start, even when set() has replaced them
                // since.
                wait = std::exchange(gate, nullptr);
                snapshot = cards;
            }
            // The wait is outside the lock; otherwise set() and every other listing would block
            // until the gate is released.
            if (wait)
                wait->acquire();
            return snapshot;
        };
    }
    void set(QList<CameraCard> now)
    {
        QMutexLocker lock(&mutex);
        cards = std::move(now);
    }
};

class MonitorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Needs dir, so it is declared after it: members are built in order of declaration.
    UserDefaults defaults { dir.path() + "/defaults.json" };
    FakeVolumes volumes;
    QStringList table; // mount points in the watched table
    std::unique_ptr<VolumeWatcher> watcher;

    void SetUp() override
    {
        writeTable();
        watcher = std::make_unique<VolumeWatcher>(dir.path() + "/mountinfo");
    }
    void writeTable()
    {
        QFile f(dir.path() + "/mountinfo");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        int id = 20;
        // In mountinfo a space in a path is written as \040, and ids count up from 20.
        // "/media/Card 2" as the first entry gives "20 1 8:20 / /media/Card\0402 rw - vfat
        // /dev/sd20 rw".
        for (const QString& mp : table)
            f.write(QString("%1 1 8:%1 / %2 rw - vfat /dev/sd%1 rw\n").arg(id++).arg(QString(mp).replace(" ", "\\040")).toUtf8());
    }
    // The system mounts or unmounts a volume: the table changes and the watcher reads it.
    void mountVolume(const QString& mp) { mountVolumes({ mp }); }
    void mountVolumes(const QStringList& mps)
    {
        table << mps;
        writeTable();
        watcher->rescan();
    }
    void unmountVolume(const QString& mp)
    {
        table.removeAll(mp);
        writeTable();
        watcher->rescan();
    }

    std::unique_ptr<CardInsertMonitor> make()
    {
        auto m = std::make_unique<CardInsertMonitor>(defaults, watcher.get(), volumes.lister());
        settle(*m);
        return m;
    }
    QString offered(const CardInsertMonitor& m) const { return m.offeredCard() ? m.offeredCard()->volumeName : QString("none"); }
    // Waits for the scans started so far to be applied.
    void settle(CardInsertMonitor& m)
    {
        EXPECT_TRUE(vtest::waitUntil([&] { return !m.isScanning(); }, 30000));
    }
};

TEST_F(MonitorTest, OffersACardMountedAtStartAndStepsThroughPostponedOnes)
{
    volumes.set({ cardNamed("Card 2"), cardNamed("Card 10") });
    mountVolumes({ "/media/Card 2", "/media/Card 10" });
    auto m = make();
    EXPECT_TRUE(m->isEnabled());
    EXPECT_EQ(offered(*m), "Card 2");
    m->notNow();
    settle(*m);
    EXPECT_EQ(offered(*m), "Card 10");
    m->notNow();
    settle(*m);
    EXPECT_EQ(offered(*m), "none");

    // Card 2 removed and inserted again: offered again.
    volumes.set({ cardNamed("Card 10") });
    // Removing Card 2 ends its postponement, but Card 10 stays mounted and postponed, so nothing
    // is offered until Card 2 returns.
    unmountVolume("/media/Card 2");
    settle(*m);
    EXPECT_EQ(offered(*m), "none");
    volumes.set({ cardNamed("Card 2"), cardNamed("Card 10") });
    mountVolume("/media/Card 2");
    settle(*m);
    EXPECT_EQ(offered(*m), "Card 2");
}

TEST_F(MonitorTest, ATakenCardIsNotOfferedAgainWhileMounted)
{
    volumes.set({ cardNamed("EOS") });
    auto m = make();
    m->accepted();
    EXPECT_EQ(offered(*m), "none");
    // Causes a change in the table while the listing still holds EOS: its id must stay dismissed
    // through any scan that follows.
    mountVolume("/media/USB-STICK"); // not a card
    settle(*m);
    EXPECT_EQ(offered(*m), "none");
    EXPECT_EQ(m->dismissedIDs(), QSet<QString> { "EOS-UUID" });
}

TEST_F(MonitorTest, MountsAndUnmountsOfOtherVolumesKeepTheOffer)
{
    volumes.set({ cardNamed("A"), cardNamed("B") });
    mountVolumes({ "/media/A", "/media/B" });
    auto m = make();
    mountVolume("/media/USB-STICK");
    settle(*m);
    EXPECT_EQ(offered(*m), "A");
    // Unmounting the offered card: the next is offered once the rescan completes.
    volumes.set({ cardNamed("B") });
    unmountVolume("/media/A");
    settle(*m);
    EXPECT_EQ(offered(*m), "B");
}

TEST_F(MonitorTest, TheSettingIsStoredOnEveryAssignment)
{
    defaults.set(CardInsertMonitor::kEnabledKey, QString("yes")); // not a Bool: enabled
    volumes.set({ cardNamed("A") });
    auto m = make();
    EXPECT_TRUE(m->isEnabled());
    m->setEnabled(false);
    EXPECT_EQ(offered(*m), "none") << "cleared at once";
    EXPECT_EQ(defaults.boolValue(CardInsertMonitor::kEnabledKey), false);
    mountVolume("/media/A");
    settle(*m);
    EXPECT_EQ(offered(*m), "none");
    m->setEnabled(true);
    EXPECT_EQ(defaults.boolValue(CardInsertMonitor::kEnabledKey), true);
    settle(*m);
    EXPECT_EQ(offered(*m), "A");

    // Stored before the monitor is built, so this one starts switched off, although the listing
    // still holds A.
    defaults.set(CardInsertMonitor::kEnabledKey, false);
    auto off = make();
    EXPECT_FALSE(off->isEnabled());
    EXPECT_EQ(offered(*off), "none");
}

TEST_F(MonitorTest, OnlyTheLastScanIsApplied)
{
    auto m = make();
    QSemaphore slow;
    {
        QMutexLocker lock(&volumes.mutex);
        volumes.gate = &slow;
        volumes.cards = { cardNamed("OLD") };
    }
    m->rescan(); // held
    // Listing 1 came from make() and listing 2 is the held one. Waiting for the count ensures that
    // it has taken the gate and its copy with OLD before NEW is set.
    ASSERT_TRUE(vtest::waitUntil([&] { QMutexLocker l(&volumes.mutex); return volumes.listings == 2; }));
    volumes.set({ cardNamed("NEW") });
    mountVolume("/media/NEW");
    // Polls the offer itself, because the first scan is still waiting on its gate.
    EXPECT_TRUE(vtest::waitUntil([&] { return offered(*m) == "NEW"; }, 30000));
    slow.release();
    settle(*m);
    EXPECT_EQ(offered(*m), "NEW") << "the superseded scan's result is dropped";

    // A scan that ends after the offer was turned off publishes nothing.
    QSemaphore held;
    {
        QMutexLocker lock(&volumes.mutex);
        volumes.gate = &held;
    }
    // The gate keeps this scan from ending before the setting is off; its listing would otherwise
    // bring NEW back.
    m->rescan();
    m->setEnabled(false);
    held.release();
    settle(*m);
    EXPECT_EQ(offered(*m), "none");
}

} // namespace
