// Folder loads with RAW files whose sensor data ends or holds a decoder: a CR3 whose raw image
// LibRaw cannot set up (it crashed the program at every start), a RAW whose header claims more
// pixels than its bytes can hold (it cost gigabytes and the first screen for seconds), and sound
// files whose decoder process crashes, ends, never answers or is killed. Each such file shows as
// broken, within the load's own time, and the files beside it load as ever.
#include "Cr3Builder.h"
#include "DngWriter.h"
#include "FileBytes.h"
#include "LoadTestHelpers.h"

#include "files/ThumbnailLoader.h"
#include "platform/DecoderPool.h"

#include <QScopeGuard>
#include <QSet>
#include <QtEndian>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

using namespace loadtest;

namespace {

// The paths the program's decoders were asked about while it lives.
class AskedDecoders {
public:
    AskedDecoders()
    {
        DecoderPool::shared().setRequestObserverForTests([this](const DecoderPool::Request& request) {
            const std::lock_guard guard(m_lock);
            m_paths.insert(request.path);
        });
    }
    ~AskedDecoders() { DecoderPool::shared().setRequestObserverForTests({}); }
    bool contains(const QString& path) const
    {
        const std::lock_guard guard(m_lock);
        return m_paths.contains(path);
    }

private:
    mutable std::mutex m_lock;
    QSet<QString> m_paths;
};

// Sets the raw image's width and height in a file from dngtest::writeDng (its first SubIFD).
bool claimRawSize(const QString& path, quint32 width, quint32 height)
{
    QByteArray b = vtest::readFile(path);
    if (!b.startsWith("II*"))
        return false;
    const auto u16 = [&](qint64 at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    const auto u32 = [&](qint64 at) { return qFromLittleEndian<quint32>(b.constData() + at); };
    const auto entry = [&](quint32 ifd, quint16 tag) -> qint64 {
        for (int i = 0; i < u16(ifd); ++i)
            if (u16(ifd + 2 + 12 * i) == tag)
                return ifd + 2 + 12 * i;
        return -1;
    };
    const qint64 subIfd = entry(u32(4), 0x14A);
    if (subIfd < 0)
        return false;
    const quint32 raw = u32(subIfd + 8);
    for (const auto& [tag, value] : { std::pair { quint16(0x100), width }, std::pair { quint16(0x101), height } }) {
        const qint64 e = entry(raw, tag);
        if (e < 0)
            return false;
        if (u16(e + 2) == 3)
            qToLittleEndian(quint16(value), b.data() + e + 8);
        else
            qToLittleEndian(value, b.data() + e + 8);
    }
    return writeFile(path, b);
}

std::atomic<bool> notCancelled { false };

} // namespace

// The files that ended the program or held it: refused before any decoder is asked, shown as
// broken, while a JPEG, a DNG decoded in a decoder and a CR3 with its own preview load beside
// them. Made here from synthetic files; with the shared fixtures, also the real files damaged as
// they were.
TEST(RawDecodeLoad, FilesADecoderCannotSurviveAreBrokenAtOnceBesideSoundOnes)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    ASSERT_FALSE(makeJpeg(root, "photo.jpg", "2024:01:01 10:00:00").isEmpty());
    ASSERT_TRUE(dngtest::writeDng(root + "/sound.dng"));
    // A CR3 whose raw track gives tiles 0 pixels wide; one whose raw image claims four billion
    // pixels in tiles of 2^31.
    cr3test::RawImage zeroTiles;
    zeroTiles.tileWidth = 0;
    ASSERT_TRUE(writeFile(root + "/zero-tiles.cr3", cr3test::cr3WithRawImages({ zeroTiles })));
    cr3test::RawImage hugeTiles;
    hugeTiles.tileWidth = 0x80000000;
    ASSERT_TRUE(writeFile(root + "/huge-tiles.cr3", cr3test::cr3WithRawImages({ hugeTiles })));
    // A DNG whose sensor data claims 32000 x 32000 pixels in 2 MB.
    ASSERT_TRUE(dngtest::writeDng(root + "/claims-too-much.dng"));
    ASSERT_TRUE(claimRawSize(root + "/claims-too-much.dng", 32000, 32000));
    QStringList broken { "zero-tiles.cr3", "huge-tiles.cr3", "claims-too-much.dng" };
    QStringList sound { "photo.jpg", "sound.dng" };
    if (!vtest::fixturesDir().isEmpty()) {
        // CanonRaw.cr3 with its tile width (4 bytes at 10,339) zeroed.
        QByteArray cr3 = vtest::readFile(vtest::fixture("raw/CanonRaw.cr3"));
        ASSERT_EQ(cr3.mid(10339, 4), QByteArray::fromHex("00000C48"));
        cr3.replace(10339, 4, QByteArray(4, '\0'));
        ASSERT_TRUE(writeFile(root + "/crafted.cr3", cr3));
        // Panasonic.rw2 with its sensor width and height 32000 and its JpgFromRaw tag renamed.
        QByteArray rw2 = vtest::readFile(vtest::fixture("raw/Panasonic.rw2"));
        qToLittleEndian(quint16(32000), rw2.data() + 46);
        qToLittleEndian(quint16(32000), rw2.data() + 58);
        ASSERT_EQ(rw2.at(362), '\x2e');
        rw2[362] = '\x0e';
        ASSERT_TRUE(writeFile(root + "/crafted.rw2", rw2));
        ASSERT_TRUE(copyFile(vtest::fixture("raw/Canon-R6-pruned.CR3"), root + "/preview.cr3"));
        broken << "crafted.cr3" << "crafted.rw2";
        sound << "preview.cr3";
    }

    const AskedDecoders asked;
    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    ASSERT_EQ(store.items().size(), broken.size() + sound.size());
    for (const QString& name : sound) {
        const ImageItemPtr item = itemNamed(store, name);
        ASSERT_TRUE(item) << name.toStdString();
        EXPECT_FALSE(item->thumbnail().isNull()) << name.toStdString();
    }
    for (const QString& name : broken) {
        const ImageItemPtr item = itemNamed(store, name);
        ASSERT_TRUE(item) << name.toStdString();
        EXPECT_TRUE(item->thumbnail().isNull()) << name.toStdString();
        EXPECT_TRUE(ThumbnailLoader::decode(item->url, 400, std::nullopt, notCancelled).isFailed()) << name.toStdString();
        EXPECT_FALSE(asked.contains(item->url)) << name.toStdString() << " cost a decoder";
    }
    EXPECT_TRUE(asked.contains(itemNamed(store, "sound.dng")->url));
    EXPECT_FALSE(asked.contains(itemNamed(store, "photo.jpg")->url));
    if (const ImageItemPtr preview = itemNamed(store, "preview.cr3")) {
        EXPECT_FALSE(asked.contains(preview->url)) << "a CR3's own preview needs no decoder";
    }
}

// A decoder that crashes, ends without a word, never answers or is killed while it decodes one
// file: the load ends, that file shows as broken, and the files after it decode.
TEST(RawDecodeLoad, ADecoderThatFailsCostsItsFileAlone)
{
    enum class Failure { Crash, Exit, Hang, Killed };
    DecoderPool& pool = DecoderPool::shared();
    const DecoderPool::Options usual;
    const auto restore = qScopeGuard([&] { pool.setDeadlinesForTests(usual.deadline, usual.factsDeadline); });
    for (const Failure failure : { Failure::Crash, Failure::Exit, Failure::Hang, Failure::Killed }) {
        SCOPED_TRACE(int(failure));
        QTemporaryDir tmp;
        for (const char* name : { "a.dng", "b.dng", "c.dng", "d.dng" })
            ASSERT_TRUE(dngtest::writeDng(tmp.filePath(name)));
        const QString victim = tmp.filePath("b.dng");
        const auto misbehaviour = failure == Failure::Crash ? DecoderPool::Misbehaviour::Crash
            : failure == Failure::Exit                      ? DecoderPool::Misbehaviour::Exit
                                                            : DecoderPool::Misbehaviour::Hang;
        pool.misbehaveForTests(victim, misbehaviour);
        const auto sane = qScopeGuard([&] { pool.misbehaveForTests(victim, DecoderPool::Misbehaviour::None); });
        // A decoder that never answers is ended at its deadline; one killed is killed at once.
        const auto deadline = failure == Failure::Hang ? std::chrono::milliseconds(1500) : usual.deadline;
        pool.setDeadlinesForTests(deadline, deadline);
        std::atomic<bool> stop { false };
        std::thread killer;
        if (failure == Failure::Killed) {
            // Every decoder that takes the file up (its thumbnail, its facts) is killed at work.
            killer = std::thread([&] {
                while (!stop) {
                    pool.killProcessServingForTests(victim);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        }
        ImageStore store;
        store.loadFolder(tmp.path());
        const bool loaded = waitForLoad(store, 60000);
        stop = true;
        if (killer.joinable())
            killer.join();
        ASSERT_TRUE(loaded);
        for (const char* name : { "a.dng", "c.dng", "d.dng" })
            EXPECT_FALSE(itemNamed(store, name)->thumbnail().isNull()) << name;
        EXPECT_TRUE(itemNamed(store, "b.dng")->thumbnail().isNull());
        // Known broken: asked again, it is not handed to a decoder again.
        EXPECT_TRUE(ThumbnailLoader::decode(victim, 400, std::nullopt, notCancelled).isFailed());
    }
}
