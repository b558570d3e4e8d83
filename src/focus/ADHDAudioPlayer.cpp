/*
 * Each play call turns its enum value into a base name, lets the locator find the file and hands
 * that to the backend channel of its kind. One flag per channel remembers that a play was
 * accepted, and the stop and volume calls reach the backend only while that flag is set.
 */
#include "focus/ADHDAudioPlayer.h"

#include "platform/Resources.h"

QString displayName(AmbientSound sound)
{
    switch (sound) {
    case AmbientSound::dreamingRelaxation:
        return QStringLiteral("Dreaming Relaxation");
    case AmbientSound::cosmicScapes:
        return QStringLiteral("Cosmic Scapes");
    }
    return {};
}

QString displayName(KlaxonSound sound)
{
    switch (sound) {
    case KlaxonSound::klaxon1:
        return QStringLiteral("Klaxon 1");
    case KlaxonSound::klaxon2:
        return QStringLiteral("Klaxon 2");
    }
    return {};
}

ADHDAudioPlayer& ADHDAudioPlayer::shared()
{
    static ADHDAudioPlayer player(makeSdlAudioBackend());
    return player;
}

ADHDAudioPlayer::ADHDAudioPlayer(std::unique_ptr<AudioBackend> backend, ResourceLocator locator)
    : m_backend(std::move(backend))
    , m_locator(std::move(locator))
{
    // An empty std::function throws std::bad_function_call when called, so url() relies on a
    // locator being filled in here.
    if (!m_locator)
        m_locator = [](const QString& baseName) { return Resources::path(baseName, QStringLiteral("mp3"), QStringLiteral("ADHD")); };
}

std::optional<QString> ADHDAudioPlayer::url(const QString& forResource) const
{
    return m_locator(forResource);
}

bool ADHDAudioPlayer::start(AudioBackend::Channel channel, const QString& baseName, float volume)
{
    const auto file = url(baseName);
    // Without a file the && stops before the backend, so the channel is left untouched.
    return file && m_backend->playLooped(channel, *file, volume);
}

void ADHDAudioPlayer::startAmbient(AmbientSound sound, float volume)
{
    // A failed start must not clear the flag: the earlier sound may still be looping, and
    // stopAmbient() would then return without silencing it.
    if (start(AudioBackend::Channel::ambient, toString(sound), volume))
        m_hasAmbientPlayer = true;
}

void ADHDAudioPlayer::startKlaxonLoop(KlaxonSound sound)
{
    if (start(AudioBackend::Channel::klaxon, toString(sound), 1.0f))
        m_hasKlaxonPlayer = true;
}

void ADHDAudioPlayer::stopAmbient()
{
    if (!m_hasAmbientPlayer)
        return;
    m_backend->stop(AudioBackend::Channel::ambient);
    m_hasAmbientPlayer = false;
}

void ADHDAudioPlayer::stopKlaxon()
{
    if (!m_hasKlaxonPlayer)
        return;
    m_backend->stop(AudioBackend::Channel::klaxon);
    m_hasKlaxonPlayer = false;
}

void ADHDAudioPlayer::setAmbientVolume(float volume)
{
    if (m_hasAmbientPlayer)
        m_backend->setVolume(AudioBackend::Channel::ambient, volume);
}
