// A child process marks images and is killed at random moments: what it finished must be on
// disk, and every file it was writing must still be readable.
#include "MarksTestSupport.h"
#include "platform/AppPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <csignal>
#include <sys/types.h>

namespace {

struct Expected {
    bool known = true; // false while a write of the file was cut off
    XMPManager::SidecarState marks;
};

XMPManager::SidecarState marksFrom(const QList<QByteArray>& f)
{
    XMPManager::SidecarState s;
    s.isTagged = f[3] == "1";
    s.isRejected = f[4] == "1";
    s.rating = f[5].toInt();
    if (f[6] != "-")
        s.colourLabel = QString::fromUtf8(f[6]);
    s.rotation = f[7].toInt();
    return s;
}

} // namespace

TEST(CrashSafety, MarksSurviveAKillAtAnyMoment)
{
    VT_REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    const QStringList names { "A.jpg", "B.jpg", "C.jpg", "D.jpg", "E.jpg", "F.jpg" };
    for (const QString& name : names) {
        QImage image(16, 12, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(dir.filePath(name), "JPEG"));
    }
    QMap<QString, Expected> expected;
    QRandomGenerator rng(20261216);
    int killedMidMark = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(VANTELLE_MARK_CRASH_CHILD, { dir.path(), QString::number(round + 1), "50" });
        ASSERT_TRUE(child.waitForStarted());
        const int killAfterDone = int(rng.bounded(50));
        const int extraMicroseconds = int(rng.bounded(4000));

        QByteArray pending;
        QString inFlight;
        int done = 0;
        auto take = [&](const QByteArray& bytes) {
            pending += bytes;
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> f = pending.left(nl).split(' ');
                pending.remove(0, nl + 1);
                if (f.size() == 3 && f[0] == "START") {
                    inFlight = QString::fromUtf8(f[2]);
                } else if (f.size() == 8 && f[0] == "DONE") {
                    expected[QString::fromUtf8(f[2])] = { true, marksFrom(f) };
                    inFlight.clear();
                    ++done;
                }
            }
        };
        while (done < killAfterDone && child.state() == QProcess::Running) {
            if (child.waitForReadyRead(30000))
                take(child.readAllStandardOutput());
        }
        QThread::usleep(extraMicroseconds);
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(30000));
        take(child.readAllStandardOutput());
        if (!inFlight.isEmpty()) {
            expected[inFlight].known = false; // its write may or may not have landed
            ++killedMidMark;
        }

        // Every sidecar parses with exiftool.
        const QStringList sidecars = QDir(dir.path()).entryList({ "*.xmp" }, QDir::Files);
        if (!sidecars.isEmpty()) {
            QStringList args { "-j", "-XMP:all" };
            for (const QString& s : sidecars)
                args << dir.filePath(s);
            const auto r = vtest::runTool("exiftool", args);
            ASSERT_EQ(r.exitCode, 0) << r.err.constData();
            const QJsonArray all = QJsonDocument::fromJson(r.out).array();
            ASSERT_EQ(all.size(), sidecars.size());
            for (const QJsonValue& v : all)
                EXPECT_FALSE(v.toObject().contains("Error")) << v.toObject().value("SourceFile").toString().toStdString();
        }
        // Every mark whose writes completed is on disk, in the sidecar and in the cache.
        const MetadataCache::Records cache = MetadataCache::load(dir.path());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (!it->known)
                continue;
            const QString path = dir.filePath(it.key());
            vtest::expectSameMarks(XMPManager::readSidecar(path, false), it->marks, qPrintable(it.key()));
            const auto record = cache.constFind(ImageItem::create(path, dir.path())->cacheKey);
            if (record != cache.cend()) { // a record may not exist yet; one that does is current
                EXPECT_EQ(record->isTagged, it->marks.isTagged) << it.key().toStdString();
                EXPECT_EQ(record->starRating, it->marks.rating.value_or(0)) << it.key().toStdString();
                EXPECT_EQ(record->colourLabel, it->marks.colourLabel) << it.key().toStdString();
            }
        }
        // The cache file, when there is one, is whole.
        if (const auto cacheFile = MetadataCache::cacheURL(dir.path()); cacheFile && QFile::exists(*cacheFile)) {
            EXPECT_FALSE(cache.isEmpty()) << "the metadata cache did not load";
        }
        // The user-defaults file, when the child wrote one, parses.
        QFile defaults(AppPaths::config() + "/UserDefaults.json");
        if (defaults.open(QIODevice::ReadOnly)) {
            EXPECT_TRUE(QJsonDocument::fromJson(defaults.readAll()).isObject());
        }
    }
    RecordProperty("killedMidMark", killedMidMark);
    std::printf("[CrashSafety] %d of 20 kills cut a mark's writes short\n", killedMidMark);
}
