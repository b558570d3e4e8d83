// The audio output on SDL2_mixer: each sound is decoded whole into a chunk and looped
// sample-exact on a mixer channel of its own (ambient 0, klaxon 1). All SDL calls but the
// state query run on one thread of the backend, which takes requests from a queue: opening
// a device whose sound server does not answer holds up that thread, never the caller.
#include "focus/AudioBackend.h"
#include "focus/Log.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr int sampleRate = 44100;
constexpr int outputChannels = 2;
constexpr int bufferFrames = 2048;
constexpr int mixerChannels = 2;
// How long closing waits for the backend's thread before leaving it to the end of the process.
constexpr auto closeWait = std::chrono::seconds(2);

int channelNumber(AudioBackend::Channel channel)
{
    return channel == AudioBackend::Channel::ambient ? 0 : 1;
}

int mixerVolume(float volume)
{
    if (!(volume > 0.0f)) // NaN included
        return 0;
    if (volume >= 1.0f)
        return MIX_MAX_VOLUME;
    return int(std::lround(volume * MIX_MAX_VOLUME));
}

struct Request {
    enum class Kind { play, stop, volume };
    Kind kind = Kind::stop;
    int channel = 0;
    QByteArray path;
    int volume = MIX_MAX_VOLUME;
};

// Shared by the backend and its thread, so that a thread held up in the audio driver may
// outlive the backend without touching freed memory.
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Request> queue;
    bool quit = false;
    bool finished = false;
    std::atomic<bool> deviceOpen { false };
};

class Worker {
public:
    explicit Worker(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void run()
    {
        for (;;) {
            Request request;
            {
                std::unique_lock lock(m_shared->mutex);
                m_shared->wake.wait(lock, [&] { return m_shared->quit || !m_shared->queue.empty(); });
                if (m_shared->quit)
                    break;
                request = std::move(m_shared->queue.front());
                m_shared->queue.pop_front();
            }
            handle(request);
        }
        close();
        std::lock_guard lock(m_shared->mutex);
        m_shared->finished = true;
        m_shared->done.notify_all();
    }

private:
    void handle(const Request& request)
    {
        if (request.kind == Request::Kind::play && !m_shared->deviceOpen)
            open();
        if (!m_shared->deviceOpen)
            return; // nothing can be sounding
        switch (request.kind) {
        case Request::Kind::play:
            if (Mix_Chunk* chunk = load(request.path)) {
                Mix_Volume(request.channel, request.volume);
                Mix_PlayChannel(request.channel, chunk, -1);
            }
            break;
        case Request::Kind::stop:
            Mix_HaltChannel(request.channel);
            break;
        case Request::Kind::volume:
            Mix_Volume(request.channel, request.volume);
            break;
        }
    }

    // Opens the output on the first play; a later play tries again (a device may appear).
    void open()
    {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            reportNoOutput(SDL_GetError());
            return;
        }
        if (Mix_OpenAudio(sampleRate, AUDIO_S16SYS, outputChannels, bufferFrames) != 0) {
            reportNoOutput(Mix_GetError());
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        Mix_AllocateChannels(mixerChannels);
        m_shared->deviceOpen = true;
    }

    void reportNoOutput(const char* error)
    {
        if (m_reportedNoOutput)
            return;
        m_reportedNoOutput = true;
        qCWarning(lcAudioPlayer).noquote() << "[ADHDAudioPlayer] No audio output:" << QString::fromUtf8(error);
    }

    // The file decoded whole in the device's format; kept for the rest of the run.
    Mix_Chunk* load(const QByteArray& path)
    {
        if (auto it = m_chunks.find(path); it != m_chunks.end())
            return it->second;
        if (m_unplayable.contains(path))
            return nullptr;
        Mix_Chunk* chunk = Mix_LoadWAV(path.constData());
        if (!chunk) {
            m_unplayable.insert(path);
            return nullptr;
        }
        m_chunks.emplace(path, chunk);
        return chunk;
    }

    void close()
    {
        if (!m_shared->deviceOpen)
            return;
        Mix_HaltChannel(-1);
        for (auto& [path, chunk] : m_chunks)
            Mix_FreeChunk(chunk);
        m_chunks.clear();
        m_shared->deviceOpen = false;
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    std::shared_ptr<Shared> m_shared;
    std::map<QByteArray, Mix_Chunk*> m_chunks;
    std::set<QByteArray> m_unplayable;
    bool m_reportedNoOutput = false;
};

class SdlAudioBackend final : public AudioBackend {
public:
    ~SdlAudioBackend() override
    {
        if (!m_thread.joinable())
            return;
        std::unique_lock lock(m_shared->mutex);
        m_shared->quit = true;
        m_shared->wake.notify_all();
        const bool finished = m_shared->done.wait_for(lock, closeWait, [&] { return m_shared->finished; });
        lock.unlock();
        if (finished)
            m_thread.join();
        else
            m_thread.detach(); // held up in the driver: the end of the process ends it
    }

    bool playLooped(Channel channel, const QString& path, float volume) override
    {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable())
            return false;
        if (!m_thread.joinable())
            m_thread = std::thread([shared = m_shared] { Worker(shared).run(); });
        post({ Request::Kind::play, channelNumber(channel), QFile::encodeName(info.absoluteFilePath()), mixerVolume(volume) });
        return true;
    }

    void stop(Channel channel) override
    {
        if (m_thread.joinable()) // before the first play nothing sounds
            post({ Request::Kind::stop, channelNumber(channel), {}, 0 });
    }

    void setVolume(Channel channel, float volume) override
    {
        if (m_thread.joinable())
            post({ Request::Kind::volume, channelNumber(channel), {}, mixerVolume(volume) });
    }

    bool isPlaying(Channel channel) const override
    {
        return m_shared->deviceOpen && Mix_Playing(channelNumber(channel)) != 0;
    }

private:
    void post(Request request)
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back(std::move(request));
        m_shared->wake.notify_all();
    }

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::thread m_thread;
};

} // namespace

std::unique_ptr<AudioBackend> makeSdlAudioBackend()
{
    return std::make_unique<SdlAudioBackend>();
}
