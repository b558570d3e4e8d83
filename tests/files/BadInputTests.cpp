// Hostile input met where a camera file or one of our own files is expected: FIFOs that would
// block a plain open() forever, a JPEG header claiming more pixels than any camera makes, and
// JPEGs the decoder refuses, read before sound ones on the same thread.
#include "Cr3Builder.h"
#include "FileBytes.h"
#include "TestSupport.h"
#include "files/CacheStore.h"
#include "files/EmbeddedOrientation.h"
#include "files/FaceAnalyzer.h"
#include "files/FolderIdentity.h"
#include "files/IndexCache.h"
#include "files/MetadataCache.h"
#include "files/ThumbnailLoader.h"
#include "files/XMPManager.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"
#include "platform/Cr3Preview.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"
#include "platform/ImageSource.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs fn on a thread of its own. A reader blocked on one of the FIFOs is released (a writer
// opens and closes it) and the case fails, so a regression ends the test instead of hanging it.
bool finishesWithoutBlocking(const std::function<void()>& fn, const QStringList& fifos)
{
    std::packaged_task<void()> task(fn);
    auto done = task.get_future();
    std::thread runner(std::move(task));
    // The verdict is taken once, here. A reader that the loop below sets free afterwards still
    // counts as blocked.
    const bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        for (const QString& f : fifos) {
            // With O_NONBLOCK a write-only open of a FIFO fails at once unless a reader has it
            // open, so this thread cannot hang itself. Closing the descriptor gives the reader an
            // end of file. The outer loop repeats because fn may go on to block on another FIFO.
            const int fd = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }
    // The thread must be joined before returning: fn refers to the caller's locals, and destroying
    // a std::thread that is still joinable ends the process.
    runner.join();
    return finished;
}

bool makeFifo(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // mkfifo fails when something already exists at the path, so a regular file has to be removed
    // before a FIFO can take its place.
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

QByteArray jpegClaiming(int width, int height)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    // A baseline frame header is the marker FF C0, two length bytes, one precision byte, then
    // height and width, each high byte first. That puts the height at offsets 5 and 6 and the
    // width at 7 and 8; a width of 16000 (0x3E80) is written as 3E 80. Only the claim changes,
    // since the scan still encodes 64 x 48 pixels.
    const qsizetype sof = bytes.indexOf("\xFF\xC0");
    if (sof < 0)
        return {};
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

} // namespace

TEST(BadInput, FifosWhereFilesAreExpectedNeverBlock)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/shoot";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString image = folder + "/IMG_0001.jpg";
    const QString raw = folder + "/IMG_0002.nef";
    const QString dng = folder + "/IMG_0003.dng";
    const QString withSidecar = folder + "/IMG_0004.jpg";
    const QString sidecar = folder + "/IMG_0004.xmp";
    QFile real(withSidecar);
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    // The claimed size is the real one here, so this is a sound JPEG; its copy below is too. For
    // these two images only the sidecar or the face cache files are FIFOs.
    real.write(jpegClaiming(64, 48));
    real.close();
    const auto records = MetadataCache::cacheURL(folder);
    ASSERT_TRUE(records);
    const QString registry = AppPaths::applicationSupport() + "/CacheRegistry.plist";
    const QString index = tmp.path() + "/index.dat";
    const QString defaults = tmp.path() + "/UserDefaults.json";
    // The face crops of two images: one whose manifest is a FIFO, one whose first crop is.
    const PreviewCache::Scope faceScope { FolderIdentity::key(folder) };
    const QString withFaces = folder + "/IMG_0005.jpg";
    ASSERT_TRUE(QFile::copy(withSidecar, withFaces));
    const std::optional<QString> facesDir = CacheStore::folderCacheDirectory(faceScope.folderKey, true);
    ASSERT_TRUE(facesDir);
    const QString faceStem = *facesDir + "/faces/" + *FaceCropCache::baseName("IMG_0004.jpg", withSidecar);
    const QString cropStem = *facesDir + "/faces/" + *FaceCropCache::baseName("IMG_0005.jpg", withFaces);
    FaceResult face;
    face.cropImage = QImage(40, 40, QImage::Format_RGB32);
    face.cropImage.fill(Qt::gray);
    // Two crops are stored while the cache paths are still free for regular files. Removing the
    // first then leaves a valid manifest and one readable crop beside the FIFO.
    FaceCropCache::store({ face, face }, faceScope, "IMG_0005.jpg", withFaces);
    ASSERT_TRUE(QFile::remove(cropStem + "-face0.jpg"));
    const QString manifest = faceStem + ".json";
    const QString crop = cropStem + "-face0.jpg";
    // The one list serves three purposes: it creates the FIFOs, tells finishesWithoutBlocking what
    // to release, and is checked at the end for replaced entries.
    const QStringList fifos { image, raw, dng, sidecar, *records, registry, index, defaults, manifest, crop };
    for (const QString& f : fifos)
        ASSERT_TRUE(makeFifo(f)) << f.toStdString();

    const struct {
        const char* name;
        std::function<void()> read;
    } cases[] = {
        { "decoder", [&] { EXPECT_EQ(ImageDecode::open(image), nullptr); } },
        { "export copy", [&] {
              EXPECT_FALSE(FileOps::copyFile(image, tmp.path() + "/copy.jpg").ok());
              // A FIFO on one side must be reported as an error, not as a difference in contents.
              EXPECT_EQ(FileOps::compareContents(withSidecar, image), FileOps::Comparison::Error);
          } },
        { "properties", [&] { EXPECT_FALSE(ImageSource::copyProperties(image)); } },
        { "orientation walk", [&] {
              EXPECT_FALSE(EmbeddedOrientation::headerValue(raw));
              EXPECT_EQ(EmbeddedOrientation::degrees(raw), 0);
          } },
        { "DNG packet", [&] { EXPECT_EQ(XMPManager::readSidecar(dng, true), XMPManager::SidecarState {}); } },
        { "sidecar", [&] {
              EXPECT_EQ(XMPManager::readSidecar(withSidecar, true), XMPManager::SidecarState {});
              EXPECT_FALSE(XMPManager::write(true, false, QString(), 3, 0, withSidecar)) << "never replaces the FIFO";
          } },
        { "metadata cache", [&] {
              EXPECT_TRUE(MetadataCache::load(folder).isEmpty());
              // Nothing is expected of the merge itself beyond returning; the check after the loop
              // shows whether it replaced the FIFO.
              MetadataCache::merge({}, folder);
          } },
        { "cache registry", [&] { EXPECT_TRUE(CacheStore::readRegistry().isEmpty()); } },
        { "index", [&] {
              EXPECT_TRUE(IndexCache::readFile(index).isEmpty());
              EXPECT_FALSE(IndexCache::hasIndexMagic(index));
          } },
        { "face manifest", [&] {
              EXPECT_FALSE(FaceCropCache::contains(faceScope, "IMG_0004.jpg", withSidecar));
              EXPECT_FALSE(FaceCropCache::load(faceScope, "IMG_0004.jpg", withSidecar));
          } },
        { "face crop", [&] {
              const auto faces = FaceCropCache::load(faceScope, "IMG_0005.jpg", withFaces);
              ASSERT_TRUE(faces);
              EXPECT_EQ(faces->size(), 1) << "the FIFO crop is skipped, the other one read";
          } },
        { "user defaults", [&] {
              UserDefaults store(defaults);
              EXPECT_TRUE(store.keys().isEmpty());
              // An empty key list alone would look like a store that was never written, so the
              // load problem must be reported as well.
              EXPECT_FALSE(store.loadProblem().isEmpty());
          } },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(finishesWithoutBlocking(c.read, fifos)) << c.name << " blocked on a FIFO";
    for (const QString& f : fifos) {
        struct stat st {};
        // lstat examines the path without opening it, so this check cannot block. A writer that
        // renamed a new file over the FIFO would leave a regular file and fail here.
        EXPECT_TRUE(::lstat(QFile::encodeName(f).constData(), &st) == 0 && S_ISFIFO(st.st_mode)) << f.toStdString() << " was replaced";
    }
}

TEST(BadInput, JpegHeaderPastAnyCameraIsRefusedBeforeAllocating)
{
    // 65,500 x 65,500 would be 16 GiB of pixels: refused at any requested size.
    const QByteArray huge = jpegClaiming(65500, 65500);
    ASSERT_FALSE(huge.isEmpty());
    EXPECT_TRUE(ImageDecode::decodeJpeg(huge, 400).isNull());
    EXPECT_TRUE(ImageDecode::decodeJpeg(huge, 0).isNull());
    QTemporaryDir tmp;
    QFile f(tmp.filePath("huge.jpg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(huge);
    f.close();
    auto source = ImageDecode::open(f.fileName());
    // Refusing at open and refusing at the thumbnail are both accepted; what may not happen is an
    // image coming out.
    if (source) {
        EXPECT_TRUE(source->thumbnail({ 400, ImageDecode::ThumbnailMode::FromImageIfAbsent, true }).isNull());
    }

    // Within what cameras make, a full-size request past the decode budget is scaled at decode.
    const QByteArray large = jpegClaiming(16000, 12000);
    // 16000 x 12000 is 192,000,000 pixels, above the budget of 2^27 = 134,217,728. Halving each
    // side gives 8000 x 6000 = 48,000,000, hence the expected width.
    const QImage decoded = ImageDecode::decodeJpeg(large, 0);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_LE(qint64(decoded.width()) * decoded.height(), qint64(1) << 27);
    EXPECT_EQ(decoded.width(), 8000);
}

// A thread's readers share one JPEG decompressor. Whatever a refused or damaged JPEG leaves in
// it, a sound file read next on the same thread gives what it gives on a fresh thread, through
// every reader: the decoder's open and header reads, the full and the planar decode, the
// metadata read, the thumbnail and the CR3 preview read.
TEST(BadInput, ARefusedJpegChangesNothingForTheNextFileOnTheSameThread)
{
    QTemporaryDir tmp;
    QImage picture(450, 311, QImage::Format_RGBX8888);
    picture.fill(Qt::darkCyan);
    const QByteArray sound = ImageEncoder::jpeg(picture, 0.8);
    const qsizetype sof = sound.indexOf("\xFF\xC0");
    const qsizetype dqt = sound.indexOf("\xFF\xDB");
    ASSERT_GT(sof, 0);
    ASSERT_GT(dqt, 0);
    QByteArray empty = sound;
    empty[sof + 5] = empty[sof + 6] = '\0';
    QByteArray lossless = sound;
    // C3 marks a lossless frame where C0 marks a baseline one; the rest of the file is unchanged.
    lossless[sof + 1] = char(0xC3);
    QByteArray noTables = sound;
    while (noTables.indexOf("\xFF\xDB") > 0) {
        const qsizetype at = noTables.indexOf("\xFF\xDB");
        // A segment's length field counts its own two bytes but not the marker, hence the extra 2:
        // a length of 0x0043 removes 69 bytes. The uchar casts keep bytes of 0x80 and above from
        // turning negative. The loop is needed because tables may be spread over several segments.
        noTables.remove(at, 2 + ((uchar(noTables[at + 2]) << 8) | uchar(noTables[at + 3])));
    }
    // The first literal is split because \xFF would otherwise take in the hex digits after it.
    // Explicit lengths keep the zero byte in the stray pair, where a plain C string would end.
    const struct {
        const char* name;
        QByteArray bytes;
    } refused[] = {
        { "its start marker, then junk", QByteArray("\xFF\xD8\xFF" "0123456789ABCD", 17) },
        { "a frame of 0 rows", empty },
        { "a lossless frame", lossless },
        { "no quantisation tables (the header reads, the decode fails)", noTables },
        { "two stray bytes after the start marker (a warning)", sound.left(2) + QByteArray("\xFF\x00", 2) + sound.mid(2) },
        { "cut short in its scan (a warning)", sound.left(sound.size() * 2 / 3) },
    };

    struct File {
        QString jpeg, cr3;
        QByteArray bytes;
    };
    int written = 0;
    const auto write = [&](const QByteArray& bytes) {
        // The counter gives each file a name of its own, so a refused file never overwrites a
        // sound one that is read again later.
        File f { tmp.filePath(QStringLiteral("%1.jpg").arg(written)), tmp.filePath(QStringLiteral("%1.CR3").arg(written)), bytes };
        ++written;
        vtest::writeFileMakingFolder(f.jpeg, bytes);
        vtest::writeFileMakingFolder(f.cr3, cr3test::cr3WithPreview(bytes, 450, 311));
        return f;
    };
    // What each reader gives for a file, as sizes.
    const auto answers = [](const File& f) {
        const auto source = ImageDecode::open(f.jpeg);
        const auto props = ImageSource::copyProperties(f.jpeg);
        const std::atomic<bool> cancelled { false };
        const ThumbnailResult thumbnail = ThumbnailLoader::decode(f.jpeg, 200, std::nullopt, cancelled);
        const auto preview = ImageDecode::cr3Preview(f.cr3, 0);
        // A failed read becomes an empty size and keeps its place, so the answers for two reads of
        // a file compare entry by entry.
        return std::vector<QSize> {
            source ? source->pixelSize() : QSize(),
            source ? source->thumbnail({ 200, ImageDecode::ThumbnailMode::FromImageAlways, true }).size() : QSize(),
            ImageDecode::decodeJpeg(f.bytes, 0).size(),
            ImageDecode::jpegPlanesSize(f.bytes, 0),
            props ? QSize(int(props->pixelWidth), int(props->pixelHeight)) : QSize(),
            thumbnail.isImage() ? thumbnail.image.size() : QSize(),
            preview ? preview->jpegSize : QSize(),
        };
    };

    std::vector<File> sounds { write(sound) };
    if (!vtest::fixturesDir().isEmpty())
        sounds.push_back(write(vtest::readFile(vtest::fixture("jpeg/Reagan.jpg"))));
    std::vector<std::vector<QSize>> fresh;
    for (const File& f : sounds)
        std::thread([&] { fresh.push_back(answers(f)); }).join();
    ASSERT_EQ(fresh[0].front(), QSize(450, 311));
    for (const auto& a : fresh)
        for (const QSize& s : a)
            ASSERT_FALSE(s.isEmpty());

    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const File bad = write(r.bytes);
        (void)answers(bad);
        // These reads run on the test's own thread, straight after the refused file, and that
        // thread carries on through all the cases.
        for (size_t i = 0; i < sounds.size(); ++i)
            EXPECT_EQ(answers(sounds[i]), fresh[i]) << sounds[i].jpeg.toStdString();
    }
}
