// The decoder processes every LibRaw call runs in: started on demand from the test executable
// itself (in its decoder mode), reused, replaced when one crashes, ends, hangs past its deadline
// or runs out of the memory it allows itself (the request answers "broken" and the next file
// decodes), and ended with the pool and with the program that started them.
#include "DngWriter.h"
#include "TestSupport.h"

#include "platform/DecoderPool.h"
#include "platform/DecoderProcess.h"
#include "platform/ImageDecode.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <optional>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace {

using Misbehaviour = DecoderPool::Misbehaviour;
using Outcome = DecoderPool::Outcome;

DecoderPool::Options options(int size = 2, std::chrono::milliseconds deadline = std::chrono::minutes(2))
{
    DecoderPool::Options o;
    o.size = size;
    o.deadline = deadline;
    o.factsDeadline = deadline;
    return o;
}

// A process's state letter from /proc ('Z' for one ended but not reaped); 0 when there is none.
char stateOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 0;
}

// Whether a child of this process has ended without being reaped.
bool zombie(pid_t pid) { return stateOf(pid) == 'Z'; }

// A process that has ended: none by that id, or (reparented to a parent that does not reap) one
// that is only a zombie.
bool gone(pid_t pid) { return (::kill(pid, 0) != 0 && errno == ESRCH) || stateOf(pid) == 0 || zombie(pid); }

struct Files {
    QTemporaryDir dir;
    QString dng = dir.filePath("sound.dng");
    QString other = dir.filePath("other.dng");
    Files()
    {
        EXPECT_TRUE(dngtest::writeDng(dng));
        EXPECT_TRUE(dngtest::writeDng(other));
    }
};

DecoderPool::Answer render(DecoderPool& pool, const QString& path, int size = 400)
{
    return pool.decode({ DecoderPool::Kind::Render, path, size, true });
}

} // namespace

TEST(DecoderPool, DecodersStartOnDemandAndServeOneFileAfterAnother)
{
    Files files;
    DecoderPool pool(options());
    EXPECT_EQ(pool.startedCount(), 0);
    EXPECT_TRUE(pool.processIds().empty());

    const DecoderPool::Answer first = render(pool, files.dng);
    ASSERT_EQ(first.outcome, Outcome::Answered);
    EXPECT_EQ(first.status, 0);
    ASSERT_FALSE(first.image.isNull());
    // A 1200 x 800 sensor reduced for 400 pixels, the camera's orientation (6) left to the caller.
    EXPECT_EQ(first.orientation, 6);
    EXPECT_LE(std::max(first.image.width(), first.image.height()), 1200);

    const DecoderPool::Answer facts = pool.decode({ DecoderPool::Kind::Facts, files.other });
    ASSERT_TRUE(facts.facts);
    EXPECT_EQ(facts.facts->width, 1200);
    EXPECT_EQ(facts.facts->height, 800);
    EXPECT_EQ(facts.facts->orientation, 6);
    EXPECT_EQ(facts.facts->model, QStringLiteral("Synthetic"));
    EXPECT_EQ(pool.startedCount(), 1) << "one decoder served both";

    // The pixels are the decoder's memory file, mapped in place; they outlive the request and
    // the pool.
    const QImage kept = first.image;
    EXPECT_EQ(render(pool, files.dng).image, kept);
    EXPECT_FALSE(DecoderProcess::isDecoder());
}

// A decoder that crashes, ends without a word, never answers or runs out of its memory costs its
// file alone: the answer says so, the decoder is gone (reaped, no zombie), and the next file is
// decoded by a new one.
TEST(DecoderPool, AMisbehavingDecoderCostsItsFileAloneAndIsReplaced)
{
    Files files;
    struct Case {
        Misbehaviour misbehaviour;
        Outcome outcome;
    };
    const Case cases[] = {
        { Misbehaviour::Crash, Outcome::Crashed },
        { Misbehaviour::Exit, Outcome::Crashed },
        { Misbehaviour::Hang, Outcome::TimedOut },
        { Misbehaviour::ExhaustMemory, Outcome::Answered },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.misbehaviour));
#if defined(__SANITIZE_ADDRESS__)
        if (c.misbehaviour == Misbehaviour::ExhaustMemory)
            continue; // the sanitizer's shadow memory leaves no room for an address-space limit
#endif
        DecoderPool pool(options(1, std::chrono::milliseconds(1500)));
        ASSERT_EQ(render(pool, files.other).outcome, Outcome::Answered);
        const pid_t before = pool.processIds().at(0);
        pool.misbehaveForTests(files.dng, c.misbehaviour);
        const DecoderPool::Answer broken = render(pool, files.dng);
        EXPECT_EQ(broken.outcome, c.outcome);
        EXPECT_NE(broken.status, 0);
        EXPECT_TRUE(broken.image.isNull());
        EXPECT_TRUE(pool.processIds().empty()) << "the decoder left the pool";
        EXPECT_TRUE(gone(before));
        EXPECT_FALSE(zombie(before));

        pool.misbehaveForTests(files.dng, Misbehaviour::None);
        const DecoderPool::Answer next = render(pool, files.dng);
        EXPECT_EQ(next.outcome, Outcome::Answered);
        EXPECT_FALSE(next.image.isNull());
        EXPECT_EQ(pool.startedCount(), 2);
    }
}

TEST(DecoderPool, ADecoderKilledMidDecodeGivesBrokenAndTheNextFileDecodes)
{
    Files files;
    DecoderPool pool(options(2));
    pool.misbehaveForTests(files.dng, Misbehaviour::Hang); // busy for as long as it lives
    std::optional<DecoderPool::Answer> answer;
    std::atomic<bool> answered { false };
    std::thread asking([&] {
        answer = render(pool, files.dng);
        answered = true;
    });
    std::optional<pid_t> decoder;
    ASSERT_TRUE(vtest::waitUntil([&] { return (decoder = pool.processServing(files.dng)).has_value(); }));
    // Another file decodes meanwhile, on the pool's second decoder.
    EXPECT_EQ(render(pool, files.other).outcome, Outcome::Answered);
    EXPECT_FALSE(answered);
    ASSERT_EQ(::kill(*decoder, SIGKILL), 0);
    ASSERT_TRUE(vtest::waitUntil([&] { return answered.load(); }));
    asking.join();
    EXPECT_EQ(answer->outcome, Outcome::Crashed);
    EXPECT_TRUE(answer->image.isNull());
    EXPECT_FALSE(zombie(*decoder));
    pool.misbehaveForTests(files.dng, Misbehaviour::None);
    EXPECT_FALSE(render(pool, files.dng).image.isNull());
}

// Ending the pool ends every decoder, idle or busy, and reaps each before it returns; a request
// under way answers at once.
TEST(DecoderPool, EndingThePoolEndsEveryDecoder)
{
    Files files;
    std::vector<pid_t> pids;
    std::optional<DecoderPool::Answer> answer;
    {
        DecoderPool pool(options(2));
        pool.misbehaveForTests(files.dng, Misbehaviour::Hang);
        std::thread asking([&] { answer = render(pool, files.dng); });
        const bool busy = vtest::waitUntil([&] { return pool.processServing(files.dng).has_value(); });
        const bool idle = busy && render(pool, files.other).outcome == Outcome::Answered; // a second decoder, idle
        pids = pool.processIds();
        pool.shutdown();
        asking.join();
        ASSERT_TRUE(busy && idle);
        ASSERT_EQ(pids.size(), 2u);
        EXPECT_TRUE(pool.processIds().empty());
        EXPECT_EQ(render(pool, files.other).outcome, Outcome::Unavailable);
    }
    EXPECT_EQ(answer->outcome, Outcome::Unavailable);
    for (const pid_t pid : pids) {
        EXPECT_TRUE(gone(pid)) << pid;
        EXPECT_FALSE(zombie(pid)) << pid;
    }
}

// A decoder busy with a file when the program that started it is killed ends with it: it reads
// nothing from its socket while it works, so the system's parent-death signal ends it.
TEST(DecoderPool, ADecoderEndsWithTheProgramThatStartedIt)
{
    Files files;
    QProcess program;
    program.start(QStringLiteral(VANTELLE_DECODE_CHILD), { QStringLiteral("--hold-decoder"), files.dng });
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(vtest::waitUntil([&] { return program.canReadLine() || program.state() != QProcess::Running; }, 30000));
    bool ok = false;
    const pid_t decoder = pid_t(program.readLine().trimmed().toInt(&ok));
    ASSERT_TRUE(ok) << "the program printed no decoder";
    EXPECT_FALSE(gone(decoder));
    ::kill(pid_t(program.processId()), SIGKILL);
    program.waitForFinished();
    EXPECT_TRUE(vtest::waitUntil([&] { return gone(decoder); }, 30000)) << "decoder " << decoder << " outlived its program";
    if (!gone(decoder))
        ::kill(decoder, SIGKILL);
}

// Without its starter (ended by someone), a program starts its decoders from its executable in
// the decoder mode, and they decode as well.
TEST(DecoderPool, WithoutTheStarterDecodersAreStartedFromTheExecutable)
{
    Files files;
    QProcess program;
    program.start(QStringLiteral(VANTELLE_DECODE_CHILD), { QStringLiteral("--without-starter"), files.dng });
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

// The program's own pool decodes RAW sensor data for ImageDecode; LibRaw never runs here.
TEST(DecoderPool, TheProgramsDecodesRunInDecoders)
{
    Files files;
    DecoderPool& shared = DecoderPool::shared();
    std::vector<QString> asked;
    std::mutex lock;
    shared.setRequestObserverForTests([&](const DecoderPool::Request& request) {
        const std::lock_guard guard(lock);
        asked.push_back(request.path);
    });
    auto source = ImageDecode::open(files.dng);
    ASSERT_TRUE(source);
    const QImage image = source->thumbnail({ 600, ImageDecode::ThumbnailMode::FromImageAlways, true });
    shared.setRequestObserverForTests({});
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(asked, std::vector<QString> { files.dng });
    EXPECT_FALSE(DecoderProcess::isDecoder());
    EXPECT_FALSE(shared.processIds().empty());
}
