#pragma once
// The looped sounds of zen mode (an ambient brown-noise bed) and of the inactivity nudge (an
// alarm), each on a channel of its own so both may sound at once. The sound files are
// "<raw value>.mp3" in the resource subfolder "ADHD". Nothing reports a failure: a sound
// that cannot be found or played leaves the previous sound of its kind playing.
// Main thread only.
#include "focus/AudioBackend.h"
#include "settings/SettingsEnums.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The label of each sound in the sound menus.
QString displayName(AmbientSound sound);
QString displayName(KlaxonSound sound);

class ADHDAudioPlayer {
public:
    // Answers the file of a sound by its base name, or nullopt when there is none.
    using ResourceLocator = std::function<std::optional<QString>(const QString& baseName)>;

    // The application's one player, on the system's audio output.
    static ADHDAudioPlayer& shared();

    // `locator` defaults to the "ADHD" subfolder of the application's resources.
    explicit ADHDAudioPlayer(std::unique_ptr<AudioBackend> backend, ResourceLocator locator = {});

    // Plays the sound looped from its start at `volume` (0.0 … 1.0), in place of the
    // ambient sound that played.
    void startAmbient(AmbientSound sound, float volume);
    // Plays the alarm looped from its start at full volume, in place of the alarm that played.
    void startKlaxonLoop(KlaxonSound sound);
    void stopAmbient();
    void stopKlaxon();
    // Re-levels a playing ambient sound without restarting it; nothing when none plays.
    void setAmbientVolume(float volume);

    // Whether a sound of each kind has been started and not stopped since.
    bool hasAmbientPlayer() const { return m_hasAmbientPlayer; }
    bool hasKlaxonPlayer() const { return m_hasKlaxonPlayer; }

    AudioBackend& backend() { return *m_backend; }

private:
    std::optional<QString> url(const QString& forResource) const;
    bool start(AudioBackend::Channel channel, const QString& baseName, float volume);

    std::unique_ptr<AudioBackend> m_backend;
    ResourceLocator m_locator;
    bool m_hasAmbientPlayer = false;
    bool m_hasKlaxonPlayer = false;
};
