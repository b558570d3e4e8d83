// The looped-sound player on a recording output: two independent kinds, restarts, and
// sounds that cannot be found or played.
#include "FocusTestSupport.h"

#include <gtest/gtest.h>

using Channel = AudioBackend::Channel;

// FakePlayer's lookup turns a base name into a path such as "/sounds/klaxon-2.mp3", and
// FakeAudioBackend cuts it back to "klaxon-2" at the last slash and the first dot. The file names
// are spelled out as literals here, so a changed raw value fails this test.
TEST(AudioPlayer, SoundNamesAndFiles)
{
    struct Row {
        QString displayName;
        QString expectedName;
        QString rawValue;
    };
    const std::vector<Row> rows {
        { displayName(AmbientSound::dreamingRelaxation), "Dreaming Relaxation", toString(AmbientSound::dreamingRelaxation) },
        { displayName(AmbientSound::cosmicScapes), "Cosmic Scapes", toString(AmbientSound::cosmicScapes) },
        { displayName(KlaxonSound::klaxon1), "Klaxon 1", toString(KlaxonSound::klaxon1) },
        { displayName(KlaxonSound::klaxon2), "Klaxon 2", toString(KlaxonSound::klaxon2) },
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.displayName, row.expectedName);

    // Each sound plays the file named by its raw value.
    FakePlayer f;
    f.player->startAmbient(AmbientSound::cosmicScapes, 0.5f);
    f.player->startKlaxonLoop(KlaxonSound::klaxon2);
    EXPECT_EQ(f.backend->playing(Channel::ambient), "Brown-Noise-cosmic-scapes");
    EXPECT_EQ(f.backend->playing(Channel::klaxon), "klaxon-2");
    EXPECT_FLOAT_EQ(f.backend->channels[Channel::ambient].volume, 0.5f);
    EXPECT_FLOAT_EQ(f.backend->channels[Channel::klaxon].volume, 1.0f); // the alarm at full volume
}

// The kinds are started and stopped in turn while the other one plays, so both directions of
// interference are covered. The state carries over from step to step.
TEST(AudioPlayer, TheTwoKindsAreIndependent)
{
    FakePlayer f;
    f.player->startKlaxonLoop(KlaxonSound::klaxon1);
    f.player->startAmbient(AmbientSound::dreamingRelaxation, 0.4f);
    EXPECT_TRUE(f.backend->isPlaying(Channel::klaxon)) << "starting the ambient sound leaves the alarm playing";

    // Starting klaxon2 over klaxon1 replaces the file on the klaxon channel without a stop in
    // between; the later check for "klaxon-2" relies on this.
    f.player->startKlaxonLoop(KlaxonSound::klaxon2);
    EXPECT_EQ(f.backend->playing(Channel::ambient), "Brown-Noise-Dreaming-Relaxation") << "and the other way round";

    f.player->stopAmbient();
    EXPECT_FALSE(f.backend->isPlaying(Channel::ambient));
    EXPECT_EQ(f.backend->playing(Channel::klaxon), "klaxon-2") << "stopAmbient leaves the alarm";

    // The ambient channel was silenced above, so it needs a sound again before stopKlaxon can be
    // shown to leave it alone.
    f.player->startAmbient(AmbientSound::cosmicScapes, 0.4f);
    f.player->stopKlaxon();
    EXPECT_FALSE(f.backend->isPlaying(Channel::klaxon));
    EXPECT_EQ(f.backend->playing(Channel::ambient), "Brown-Noise-cosmic-scapes") << "stopKlaxon leaves the ambient sound";
}

TEST(AudioPlayer, StartingTheSameSoundAgainRestartsIt)
{
    FakePlayer f;
    f.player->startAmbient(AmbientSound::dreamingRelaxation, 0.4f);
    f.player->startAmbient(AmbientSound::dreamingRelaxation, 0.4f);
    // The count rises with each accepted playLooped, so 2 means that the second start reached the
    // output and was not dropped as a repeat.
    EXPECT_EQ(f.backend->channels[Channel::ambient].starts, 2);
    // The whole list is compared, so a "stop ambient" between the two plays would fail. The float
    // 0.4f is not exactly 0.4 as a double, but three significant digits print it as "0.4".
    EXPECT_EQ(f.backend->calls, QStringList({ "play ambient Brown-Noise-Dreaming-Relaxation 0.4",
                                    "play ambient Brown-Noise-Dreaming-Relaxation 0.4" }));
}

TEST(AudioPlayer, ASoundThatCannotPlayLeavesThePreviousOne)
{
    struct Row {
        const char* why;
        bool fileAbsent; // else present but unplayable
    };
    // The two rows fail at different points: an absent file ends in the lookup, which returns
    // nullopt, while an unplayable one gets as far as playLooped, which returns false.
    for (const Row& row : { Row { "absent file", true }, Row { "unplayable file", false } }) {
        SCOPED_TRACE(row.why);
        FakePlayer f;
        const QString broken = toString(AmbientSound::cosmicScapes);
        if (row.fileAbsent)
            f.absent << broken;
        else
            f.backend->unplayable << broken;

        // With nothing playing, nothing is heard and no player exists.
        f.player->startAmbient(AmbientSound::cosmicScapes, 0.4f);
        EXPECT_FALSE(f.backend->isPlaying(Channel::ambient));
        EXPECT_FALSE(f.player->hasAmbientPlayer());
        f.player->setAmbientVolume(0.9f);
        f.player->stopAmbient();
        // The fake does not record a refused play, so an empty list here shows that neither the
        // volume change nor the stop was passed on to the output.
        EXPECT_TRUE(f.backend->calls.isEmpty()) << f.backend->calls.join(", ").toStdString();

        // With a sound playing, it plays on unchanged.
        f.player->startAmbient(AmbientSound::dreamingRelaxation, 0.3f);
        f.player->startAmbient(AmbientSound::cosmicScapes, 0.8f);
        EXPECT_EQ(f.backend->playing(Channel::ambient), "Brown-Noise-Dreaming-Relaxation");
        // The failed start asked for 0.8. The volume still being 0.3 shows that the request did
        // not re-level the sound that goes on playing.
        EXPECT_FLOAT_EQ(f.backend->channels[Channel::ambient].volume, 0.3f);
        EXPECT_EQ(f.backend->channels[Channel::ambient].starts, 1);
    }
}

TEST(AudioPlayer, VolumeChangesOnlyAPlayingAmbientSound)
{
    FakePlayer f;
    // This 0.9 is dropped, not kept for later: the start below plays at its own 0.2.
    f.player->setAmbientVolume(0.9f);
    EXPECT_TRUE(f.backend->calls.isEmpty()) << "no ambient player: nothing to re-level";

    f.player->startAmbient(AmbientSound::dreamingRelaxation, 0.2f);
    EXPECT_FLOAT_EQ(f.backend->channels[Channel::ambient].volume, 0.2f) << "a start uses its own volume, not the last one set";

    f.player->setAmbientVolume(0.6f);
    EXPECT_FLOAT_EQ(f.backend->channels[Channel::ambient].volume, 0.6f);
    EXPECT_EQ(f.backend->channels[Channel::ambient].starts, 1) << "re-levelling never restarts";

    f.player->stopAmbient();
    f.player->stopAmbient();
    f.player->setAmbientVolume(0.1f);
    // The count compares whole entries. The second stop finds no ambient player and sends nothing,
    // and the volume change after it is dropped in the same way.
    EXPECT_EQ(f.backend->calls.count("stop ambient"), 1) << "stopping twice stops once";
    EXPECT_FALSE(f.backend->calls.contains("volume ambient 0.1"));
}
