// The real audio output on SDL's dummy driver, and the sound files themselves: decoded
// lengths, loop seams, and what sox reads of them.
#include "focus/ADHDAudioPlayer.h"
#include "platform/Resources.h"

#include "TestSupport.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using Channel = AudioBackend::Channel;

namespace {

// Every sound and the number of frames it was made with (44.1 kHz).
struct SoundFile {
    QString baseName;
    int frames;
};
const std::vector<SoundFile> soundFiles {
    { toString(AmbientSound::dreamingRelaxation), 40 * 44100 },
    { toString(AmbientSound::cosmicScapes), 40 * 44100 },
    { toString(KlaxonSound::klaxon1), 44100 },
    { toString(KlaxonSound::klaxon2), 52920 },
};

QString soundPath(const QString& baseName)
{
    return Resources::path(baseName, QStringLiteral("mp3"), QStringLiteral("ADHD")).value_or(QString());
}

// The decoder the player uses, on the dummy output at 44.1 kHz, 16-bit stereo.
class Decoder {
public:
    Decoder()
    {
        qputenv("SDL_AUDIODRIVER", "dummy");
        m_open = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 2048) == 0;
    }
    ~Decoder()
    {
        if (m_open)
            Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool isOpen() const { return m_open; }

    // Interleaved stereo samples, empty when the file cannot be decoded.
    std::vector<Sint16> decode(const QString& path) const
    {
        Mix_Chunk* chunk = Mix_LoadWAV(QFile::encodeName(path).constData());
        if (!chunk)
            return {};
        const auto* samples = reinterpret_cast<const Sint16*>(chunk->abuf);
        std::vector<Sint16> out(samples, samples + chunk->alen / sizeof(Sint16));
        Mix_FreeChunk(chunk);
        return out;
    }

private:
    bool m_open = false;
};

} // namespace

TEST(SoundFiles, DecodeToTheirLengthAndLoopWithoutAJump)
{
    Decoder decoder;
    ASSERT_TRUE(decoder.isOpen()) << SDL_GetError();
    for (const SoundFile& sound : soundFiles) {
        SCOPED_TRACE(sound.baseName.toStdString());
        const QString path = soundPath(sound.baseName);
        ASSERT_FALSE(path.isEmpty()) << "missing from the resources";
        const std::vector<Sint16> samples = decoder.decode(path);
        ASSERT_EQ(samples.size(), size_t(sound.frames) * 2) << "encoder delay or padding left in the decoded sound";

        // The step from the last frame back to the first is no larger than the signal's
        // usual steps inside the file (its 99.9th percentile).
        for (int channel = 0; channel < 2; ++channel) {
            std::vector<int> steps;
            steps.reserve(sound.frames);
            for (int i = 1; i < sound.frames; ++i)
                steps.push_back(std::abs(samples[2 * i + channel] - samples[2 * (i - 1) + channel]));
            const int seam = std::abs(samples[channel] - samples[2 * (sound.frames - 1) + channel]);
            auto usual = steps.begin() + ptrdiff_t(steps.size() * 0.999);
            std::nth_element(steps.begin(), usual, steps.end());
            EXPECT_LE(seam, *usual) << "channel " << channel;
        }
    }
}

TEST(SoundFiles, SoxReadsFourDurations)
{
    VT_REQUIRE_TOOL("soxi");
    QStringList paths;
    for (const SoundFile& sound : soundFiles)
        paths << soundPath(sound.baseName);
    const vtest::ToolResult result = vtest::runTool(QStringLiteral("soxi"), QStringList { QStringLiteral("-D") } + paths);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4) << result.out.toStdString();
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const double seconds = lines[i].toDouble(&ok);
        EXPECT_TRUE(ok) << lines[i].toStdString();
        // sox's MP3 reader counts the encoder's padding too: at most a few frames over.
        EXPECT_NEAR(seconds, soundFiles[size_t(i)].frames / 44100.0, 0.2);
    }
}

TEST(SoundOutput, PlaysBothChannelsAndStopsEachOnItsOwn)
{
    qputenv("SDL_AUDIODRIVER", "dummy");
    ADHDAudioPlayer player(makeSdlAudioBackend());
    AudioBackend& output = player.backend();

    // Each of the four files loads and plays on its own.
    const auto playsThenStops = [&](Channel channel, const std::function<void()>& start, const std::function<void()>& stop) {
        start();
        EXPECT_TRUE(vtest::waitUntil([&] { return output.isPlaying(channel); }, 30000));
        stop();
        EXPECT_TRUE(vtest::waitUntil([&] { return !output.isPlaying(channel); }));
    };
    for (const AmbientSound sound : allCases<AmbientSound>()) {
        SCOPED_TRACE(toString(sound).toStdString());
        playsThenStops(Channel::ambient, [&] { player.startAmbient(sound, 0.4f); }, [&] { player.stopAmbient(); });
    }
    for (const KlaxonSound sound : allCases<KlaxonSound>()) {
        SCOPED_TRACE(toString(sound).toStdString());
        playsThenStops(Channel::klaxon, [&] { player.startKlaxonLoop(sound); }, [&] { player.stopKlaxon(); });
    }

    // Both kinds at once.
    player.startAmbient(AmbientSound::cosmicScapes, 0.4f);
    player.startKlaxonLoop(KlaxonSound::klaxon1);
    ASSERT_TRUE(vtest::waitUntil([&] { return output.isPlaying(Channel::ambient) && output.isPlaying(Channel::klaxon); }, 30000));
    vtest::spinEvents(200);
    EXPECT_TRUE(output.isPlaying(Channel::ambient));
    EXPECT_TRUE(output.isPlaying(Channel::klaxon)) << "a 1 s alarm loops past its end";

    player.stopKlaxon();
    EXPECT_TRUE(vtest::waitUntil([&] { return !output.isPlaying(Channel::klaxon); }));
    EXPECT_TRUE(output.isPlaying(Channel::ambient));
    player.startKlaxonLoop(KlaxonSound::klaxon2);
    player.stopAmbient();
    EXPECT_TRUE(vtest::waitUntil([&] { return !output.isPlaying(Channel::ambient); }));
    EXPECT_TRUE(vtest::waitUntil([&] { return output.isPlaying(Channel::klaxon); }));
}

TEST(SoundOutput, WithoutAnAudioDeviceStartsDoNothing)
{
    qputenv("SDL_AUDIODRIVER", "no-such-driver");
    ADHDAudioPlayer player(makeSdlAudioBackend());
    player.startAmbient(AmbientSound::dreamingRelaxation, 0.4f);
    player.startKlaxonLoop(KlaxonSound::klaxon1);
    player.setAmbientVolume(0.2f);
    player.stopKlaxon();
    player.startKlaxonLoop(KlaxonSound::klaxon2);
    // Each call only queues its request; the device is opened on the backend's thread.
    vtest::spinEvents(300);
    EXPECT_FALSE(player.backend().isPlaying(Channel::ambient));
    EXPECT_FALSE(player.backend().isPlaying(Channel::klaxon));
}

TEST(SoundOutput, ASoundServerThatDoesNotAnswerNeverHoldsUpTheCaller)
{
    // A PulseAudio socket that takes connections and never answers: the client library
    // waits about 30 s for it on every attempt to open the output.
    QTemporaryDir dir;
    const QByteArray socketPath = QFile::encodeName(dir.filePath(QStringLiteral("pulse")));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    qputenv("SDL_AUDIODRIVER", "pulseaudio");
    qputenv("PULSE_SERVER", "unix:" + socketPath);

    QElapsedTimer elapsed;
    elapsed.start();
    {
        ADHDAudioPlayer player(makeSdlAudioBackend());
        player.startAmbient(AmbientSound::dreamingRelaxation, 0.4f);
        player.startKlaxonLoop(KlaxonSound::klaxon1);
        player.setAmbientVolume(0.2f);
        player.stopKlaxon();
        vtest::spinEvents(300); // the output's thread is connecting meanwhile
        EXPECT_FALSE(player.backend().isPlaying(Channel::ambient));
    } // closing waits a bounded time for the output's thread, then leaves it
    EXPECT_LT(elapsed.elapsed(), 15000) << "held up by the audio output";
    ::close(listener);
}
