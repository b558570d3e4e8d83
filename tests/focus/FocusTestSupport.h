#pragma once
// An audio output that records what it is asked and holds each channel's state; a player
// on it; settings on a temporary defaults file.
#include "focus/ADHDAudioPlayer.h"
#include "focus/AudioBackend.h"
#include "platform/UserDefaults.h"
#include "settings/AppSettings.h"

#include <QSet>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

class FakeAudioBackend final : public AudioBackend {
public:
    struct ChannelState {
        QString file; // empty: silent
        float volume = 0;
        int starts = 0; // plays from the beginning
    };

    // Files that cannot be played.
    QSet<QString> unplayable;
    // One line per request: "play ambient <base name> <volume>", "stop klaxon", "volume ambient 0.5".
    QStringList calls;
    std::map<Channel, ChannelState> channels;

    bool playLooped(Channel channel, const QString& path, float volume) override
    {
        if (unplayable.contains(baseName(path)))
            return false;
        calls << QStringLiteral("play %1 %2 %3").arg(name(channel), baseName(path)).arg(double(volume), 0, 'g', 3);
        auto& state = channels[channel];
        state.file = baseName(path);
        state.volume = volume;
        ++state.starts;
        return true;
    }
    void stop(Channel channel) override
    {
        calls << QStringLiteral("stop %1").arg(name(channel));
        channels[channel].file.clear();
    }
    void setVolume(Channel channel, float volume) override
    {
        calls << QStringLiteral("volume %1 %2").arg(name(channel)).arg(double(volume), 0, 'g', 3);
        channels[channel].volume = volume;
    }
    bool isPlaying(Channel channel) const override
    {
        const auto it = channels.find(channel);
        return it != channels.end() && !it->second.file.isEmpty();
    }

    QString playing(Channel channel) const
    {
        const auto it = channels.find(channel);
        return it == channels.end() ? QString() : it->second.file;
    }

    static QString name(Channel channel) { return channel == Channel::ambient ? QStringLiteral("ambient") : QStringLiteral("klaxon"); }
    static QString baseName(const QString& path) { return path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0); }
};

// A player on a fake output whose sound files are "/sounds/<base name>.mp3", except the
// base names listed in `absent`.
struct FakePlayer {
    FakeAudioBackend* backend = nullptr;
    QSet<QString> absent;
    std::unique_ptr<ADHDAudioPlayer> player;

    FakePlayer()
    {
        auto owned = std::make_unique<FakeAudioBackend>();
        backend = owned.get();
        player = std::make_unique<ADHDAudioPlayer>(std::move(owned), [this](const QString& base) -> std::optional<QString> {
            if (absent.contains(base))
                return std::nullopt;
            return QStringLiteral("/sounds/%1.mp3").arg(base);
        });
    }
};

// Settings read from and written to a fresh defaults file.
struct TemporarySettings {
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath(QStringLiteral("defaults.json")) };
    AppSettings settings { defaults };
};
