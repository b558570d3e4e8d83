// Request bodies, tokens, progress, the resume file and the choice of network address.
#include "RemoteTestSupport.h"
#include "platform/AtomicFile.h"
#include "remote/RemoteCullRequests.h"
#include "remote/RemoteCullResumeStore.h"

#include <QFile>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>

using namespace RemoteCullRequests;

// Table-driven checks of the parts that need no running server: the token comparison, the parser
// for decision bodies, the percentage, the pick of a LAN address and the file that keeps the
// resume point. Parsers and loaders answer bad input with an empty optional, so most tables pair
// an input with an optional result. The resume tests first save a point to get a real path, then
// replace the file there with other content.
TEST(RemoteRequests, TokenComparison)
{
    const std::string token = "0123456789ABCDEF0123456789ABCDEF";
    EXPECT_TRUE(tokenMatches({ token }, token));
    EXPECT_TRUE(tokenMatches({ "x", token }, token));
    EXPECT_FALSE(tokenMatches({ "0123456789abcdef0123456789abcdef" }, token));
    EXPECT_FALSE(tokenMatches({ token.substr(0, 31) }, token));
    EXPECT_FALSE(tokenMatches({}, token));
    // An empty expected token matches nothing, not even an empty one sent by a client.
    EXPECT_FALSE(tokenMatches({ "" }, ""));
}

TEST(RemoteRequests, DecisionBodies)
{
    // A decision carries only the marks it changes; the rest stay absent.
    struct {
        const char* body;
        // Whether the body parses at all. One bad field refuses the whole decision, as does a body
        // without any mark; null counts as an absent mark.
        bool ok;
        std::optional<bool> tagged = std::nullopt;
        std::optional<bool> rejected = std::nullopt;
        std::optional<int> rating = std::nullopt;
        // An empty string differs from nothing here: it is a present mark that clears the label,
        // while nullopt leaves the label as it is.
        std::optional<QString> colour = std::nullopt;
    } cases[] = {
        { R"({"id":"a","tagged":true})", true, true },
        { R"({"id":"a","tagged":false,"rejected":true,"rating":5,"colour":"Purple"})", true, false, true, 5,
          QStringLiteral("Purple") },
        { R"({"id":"a","tagged":true,"rating":null,"colour":null,"rejected":null})", true, true },
        { R"({"id":"a","tagged":true,"rating":0,"colour":""})", true, true, std::nullopt, 0, QString() },
        { R"({"id":"a","rating":4})", true, std::nullopt, std::nullopt, 4 },
        { R"({"id":"a","rejected":false})", true, std::nullopt, false },
        { R"({"id":"a","colour":"Green"})", true, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Green") },
        { R"({"id":"a"})", false },
        { R"({"id":"a","tagged":null,"rating":null})", false },
        { R"({"id":"a","tagged":1})", false },
        { R"({"id":"a","rejected":"yes"})", false },
        { R"({"id":7,"tagged":true})", false },
        { R"({"tagged":true})", false },
        { R"({"id":"a","tagged":true,"rating":6})", false },
        { R"({"id":"a","tagged":true,"rating":3.0})", false },
        { R"({"id":"a","tagged":true,"colour":"red"})", false },
        { R"({"id":"a","tagged":true,"colour":5})", false },
        { R"(["a"])", false },
    };
    for (const auto& c : cases) {
        const auto d = parseDecision(c.body);
        // The assert stops the test before a missing decision could be dereferenced further down.
        ASSERT_EQ(bool(d), c.ok) << c.body;
        if (!d)
            continue;
        EXPECT_EQ(d->id, QStringLiteral("a"));
        EXPECT_EQ(d->tagged, c.tagged) << c.body;
        EXPECT_EQ(d->rejected, c.rejected) << c.body;
        EXPECT_EQ(d->rating, c.rating) << c.body;
        EXPECT_EQ(d->colour, c.colour) << c.body;
    }
}

TEST(RemoteRequests, ProgressRoundsHalfAwayFromZero)
{
    // The halves matter: 1 of 8 is 12.5 and must give 13, 1 of 200 is 0.5 and must give 1, where
    // rounding to even would give 12 and 0. A total of 0 gives 0 instead of dividing by it.
    struct {
        qint64 tagged, total;
        int percent;
    } cases[] = { { 3, 8, 38 }, { 1, 8, 13 }, { 0, 0, 0 }, { 1, 200, 1 }, { 1, 3, 33 }, { 2, 3, 67 }, { 5, 5, 100 } };
    for (const auto& c : cases)
        EXPECT_EQ(progressPercent(c.tagged, c.total), c.percent) << c.tagged << "/" << c.total;
}

TEST(RemoteLanAddress, FirstUpWiredOrWifiIPv4)
{
    using E = RemoteCullServer::InterfaceAddress;
    const E loop { "lo", true, true, false, "127.0.0.1" };
    // The flags of this entry and the next equal those of the Wi-Fi entry below, so only their
    // names can rule them out.
    const E docker { "docker0", true, false, true, "172.17.0.1" };
    const E bridge { "br-1234", true, false, true, "172.18.0.1" };
    const E down { "eth0", false, false, true, "192.168.1.5" };
    const E v6 { "wlan0", true, false, true, "" };
    const E wifi { "wlp2s0", true, false, true, "192.168.1.7" };
    const E wired { "enp3s0", true, false, true, "10.0.0.3" };
    const E tunnel { "tun0", true, false, false, "10.8.0.2" };
    // Among usable entries the list order decides, not the kind: Wi-Fi wins when it comes first,
    // and wired wins when it does.
    struct {
        QList<E> entries;
        std::optional<QString> expected;
    } cases[] = {
        { { loop, docker, bridge, down, v6, tunnel }, std::nullopt },
        { { loop, docker, v6, wifi, wired }, QStringLiteral("192.168.1.7") },
        { { wired, wifi }, QStringLiteral("10.0.0.3") },
        { {}, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteCullServer::chooseLanAddress(c.entries), c.expected);
}

TEST(RemoteResumeStore, StoredPoints)
{
    QTemporaryDir dir;
    const auto scope = remotetest::scopeOf(dir.path());
    EXPECT_FALSE(RemoteCullResumeStore::load(scope)) << "no file";
    RemoteCullResumeStore::save(7, dir.path(), scope);
    EXPECT_EQ(RemoteCullResumeStore::load(scope), 7);
    const QString path = *RemoteCullResumeStore::fileURL(scope);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Pins the exact bytes on disk, compact and without a trailing newline.
    EXPECT_EQ(file.readAll(), QByteArray(R"({"lastIndex":7})"));
    file.close();
    // The loader checks type and size but not the range of images: -4 comes back as it is, and a
    // number too big for int becomes the largest int. The last row is 16 bytes of JSON after cap
    // minus 20 spaces, so it ends 4 bytes under the cap.
    struct {
        QByteArray content;
        std::optional<int> expected;
    } cases[] = {
        { R"({"lastIndex": 7})", 7 },     { R"({"lastIndex": "7"})", std::nullopt },
        { "", std::nullopt },             { R"({"lastIndex": 7.5})", std::nullopt },
        { "[7]", std::nullopt },          { R"({"lastIndex": -4})", -4 },
        { R"({"lastIndex": 99999999999})", std::numeric_limits<int>::max() },
        // A point padded past the size cap is no resume point.
        { QByteArray(R"({"lastIndex": 3})") + QByteArray(RemoteCullResumeStore::maxFileBytes, ' '), std::nullopt },
        { QByteArray(RemoteCullResumeStore::maxFileBytes - 20, ' ') + R"({"lastIndex": 3})", 3 },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(AtomicFile::write(path, c.content));
        EXPECT_EQ(RemoteCullResumeStore::load(scope), c.expected) << c.content.left(40).constData();
    }
}

TEST(RemoteResumeStore, AFifoInThePointsPlaceNeverBlocks)
{
    QTemporaryDir dir;
    const auto scope = remotetest::scopeOf(dir.path());
    RemoteCullResumeStore::save(2, dir.path(), scope);
    const QString path = *RemoteCullResumeStore::fileURL(scope);
    ASSERT_TRUE(QFile::remove(path));
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and here
    // none does. The load therefore runs on another thread with a time limit.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    auto loaded = std::async(std::launch::async, [scope] { return RemoteCullResumeStore::load(scope); });
    const bool answered = loaded.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The future from std::async waits for its thread when destroyed, so a failed assert below
    // would hang on a stuck reader.
    if (!answered) {
        // Lets a reader stuck in open() go, so the test ends.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when no reader has the FIFO open, so there may be
        // nothing to close.
        if (writer >= 0)
            ::close(writer);
    }
    ASSERT_TRUE(answered) << "reading a FIFO in the resume point's place blocked";
    EXPECT_FALSE(loaded.get());
}
