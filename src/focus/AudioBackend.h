#pragma once
// What the sound player needs of an audio output: two channels that each loop one sound.
#include <QString>
#include <memory>

class AudioBackend {
public:
    enum class Channel { ambient, klaxon };

    virtual ~AudioBackend() = default;

    // Plays the file from its start, looped without end, at `volume` (0.0 silent … 1.0 full),
    // in place of what the channel played. False when the file cannot be played; the
    // channel then goes on as before. Never blocks on the audio device.
    virtual bool playLooped(Channel channel, const QString& path, float volume) = 0;
    // Silences the channel; nothing when it is silent.
    virtual void stop(Channel channel) = 0;
    // Changes the channel's volume at once, without restarting its sound.
    virtual void setVolume(Channel channel, float volume) = 0;
    // Whether the channel is sounding now.
    virtual bool isPlaying(Channel channel) const = 0;
};

// The system's audio output through SDL2_mixer (SDL_AUDIODRIVER=dummy runs it without a
// sound card). Every call returns at once: the device is opened, and each file decoded
// whole, on the backend's own thread, at the first play. Without an audio device every
// play is silently dropped.
std::unique_ptr<AudioBackend> makeSdlAudioBackend();
