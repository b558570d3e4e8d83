// Zen mode's transitions (banner, pending entry, face strip, ambient sound) and the sound
// rules of its banner's controls, on a recording audio output.
#include "FocusTestSupport.h"
#include "focus/ZenModeState.h"

#include <gtest/gtest.h>

using Channel = AudioBackend::Channel;

namespace {

struct ZenFixture : TemporarySettings {
    FakePlayer sound;
    ViewMode viewMode = ViewMode::develop;
    bool faceStrip = true;
    ZenModeState zen { settings, *sound.player,
        { [this] { return faceStrip; }, [this](bool visible) { faceStrip = visible; },
            [this] { viewMode = ViewMode::develop; } } };

    // What the window does for each event.
    void run(const QString& event)
    {
        // Zen mode gets the current view here, since a toggle over the grid only asks for entry,
        // while one in develop enters at once.
        if (event == "toggle")
            zen.toggle(viewMode);
        else if (event == "letsGo")
            zen.dismissZenBanner();
        else if (event == "escape")
            zen.exitZenMode();
        else if (event == "toGrid") {
            // The view changes first and zen mode is told afterwards; its own callback can only
            // move the view to develop.
            viewMode = ViewMode::grid;
            zen.viewModeChanged(viewMode);
        } else
            FAIL() << event.toStdString();
    }

    // The recording backend's log, one string per call in the order made, so a list comparison
    // also catches an extra or misplaced call.
    QStringList calls() const { return sound.backend->calls; }
};

// The log entry for the sound and volume that apply when a test has set neither.
const QString dreaming = QStringLiteral("play ambient Brown-Noise-Dreaming-Relaxation 0.4");

} // namespace

TEST(ZenMode, Transitions)
{
    // startIn and ambient are the inputs and events run in order; the remaining fields are the
    // state expected after the last event.
    struct Row {
        ViewMode startIn;
        bool ambient;
        QStringList events;
        bool active, banner, pending;
        ViewMode endIn;
        QStringList calls;
    };
    const ViewMode grid = ViewMode::grid, develop = ViewMode::develop;
    // Over the grid, "toggle" leaves the banner up with the entry pending and no sound; "letsGo"
    // then enters, moves the view to develop and starts the sound. From develop, the first toggle
    // enters and plays with the banner still showing.
    const std::vector<Row> rows {
        { grid, true, { "toggle" }, false, true, true, grid, {} },
        { grid, true, { "toggle", "toggle" }, false, true, true, grid, {} },
        { grid, true, { "toggle", "letsGo" }, true, false, false, develop, { dreaming } },
        { develop, true, { "toggle" }, true, true, false, develop, { dreaming } },
        { develop, true, { "toggle", "letsGo" }, true, false, false, develop, { dreaming } },
        { develop, true, { "toggle", "toggle" }, false, false, false, develop, { dreaming, "stop ambient" } },
        { develop, true, { "toggle", "letsGo", "escape" }, false, false, false, develop, { dreaming, "stop ambient" } },
        { develop, true, { "toggle", "toGrid" }, false, false, false, grid, { dreaming, "stop ambient" } },
        { develop, false, { "toggle", "escape" }, false, false, false, develop, {} },
        { develop, true, { "toGrid" }, false, false, false, grid, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.startIn == grid ? "grid: " : "develop: ")
                                        << row.events.join(", ").toStdString() << (row.ambient ? "" : " (no sound)"));
        ZenFixture f;
        f.viewMode = row.startIn;
        // Written to the settings directly, not through zen's setter, which would itself start or
        // stop the sound and add to the log.
        f.settings.setZenAmbientAudioEnabled(row.ambient);
        for (const QString& event : row.events)
            f.run(event);
        EXPECT_EQ(f.zen.zenModeActive(), row.active);
        EXPECT_EQ(f.zen.showZenBanner(), row.banner);
        EXPECT_EQ(f.zen.zenBannerPendingEntry(), row.pending);
        EXPECT_EQ(f.viewMode, row.endIn);
        EXPECT_EQ(f.calls(), row.calls);
        // The strip starts visible in each row, so it must end as the opposite of active.
        EXPECT_EQ(f.faceStrip, !row.active) << "hidden in zen mode, restored after";
    }
}

TEST(ZenMode, TheFaceStripReturnsToItsStateBeforeZenMode)
{
    for (const bool before : { true, false }) {
        SCOPED_TRACE(before);
        ZenFixture f;
        f.faceStrip = before;
        f.zen.enterZenMode(false);
        EXPECT_FALSE(f.faceStrip);
        // With before == false the strip is now true, so the exit has to put back the value saved
        // at entry and not merely show the strip.
        f.faceStrip = true; // the right arrow shows it
        f.zen.setZenTopRevealed(true);
        f.zen.exitZenMode();
        EXPECT_EQ(f.faceStrip, before);
        EXPECT_TRUE(f.zen.zenTopRevealed()) << "leaving keeps the revealed flags";
        f.zen.enterZenMode(false);
        EXPECT_FALSE(f.zen.zenTopRevealed()) << "the next entry clears them";
        // The second entry saves the strip again; the exit had just restored it, so the saved
        // value equals before once more.
        EXPECT_EQ(f.zen.zenPriorFaceStripVisible(), before);
    }
}

TEST(ZenMode, BannerSoundControls)
{
    // Checking the box over the grid starts the sound at once; "Let's go!" restarts it.
    {
        ZenFixture f;
        f.viewMode = ViewMode::grid;
        f.zen.toggle(f.viewMode);
        // The entry is still pending here, yet the sound starts.
        f.zen.setAmbientAudioEnabled(true);
        EXPECT_TRUE(f.settings.zenAmbientAudioEnabled());
        EXPECT_EQ(f.calls(), QStringList({ dreaming }));
        f.zen.dismissZenBanner();
        // Two plays with no stop between them: the restart replaces the running sound on the same
        // channel.
        EXPECT_EQ(f.calls(), QStringList({ dreaming, dreaming }));
        EXPECT_EQ(f.sound.backend->channels[Channel::ambient].starts, 2);

        // Unchecking stops it at once; assigning the same value again does nothing.
        f.zen.setAmbientAudioEnabled(false);
        f.zen.setAmbientAudioEnabled(false);
        EXPECT_FALSE(f.settings.zenAmbientAudioEnabled());
        EXPECT_EQ(f.calls(), QStringList({ dreaming, dreaming, "stop ambient" }));
    }
    // Another sound restarts with it at the current volume; the volume re-levels live.
    {
        ZenFixture f;
        // Enabled before the entry, so the entry itself logs the first play at the default volume.
        f.settings.setZenAmbientAudioEnabled(true);
        f.zen.enterZenMode(true);
        f.zen.setAmbientVolume(0.7);
        f.zen.selectAmbientSound(AmbientSound::cosmicScapes);
        // Choosing the sound that is already selected adds no third play to the list below.
        f.zen.selectAmbientSound(AmbientSound::cosmicScapes);
        EXPECT_EQ(f.settings.zenAmbientVolume(), 0.7);
        EXPECT_EQ(f.settings.zenAmbientSound(), AmbientSound::cosmicScapes);
        EXPECT_EQ(f.calls(), QStringList({ dreaming, "volume ambient 0.7", "play ambient Brown-Noise-cosmic-scapes 0.7" }));
    }
    // With nothing playing (a failed start), the slider only stores and another sound starts.
    {
        ZenFixture f;
        // Marks this sound as absent, so its start fails and nothing is logged as playing.
        f.sound.absent << toString(AmbientSound::dreamingRelaxation);
        f.zen.setAmbientAudioEnabled(true);
        f.zen.setAmbientVolume(0.25);
        EXPECT_EQ(f.settings.zenAmbientVolume(), 0.25);
        EXPECT_TRUE(f.calls().isEmpty()) << f.calls().join(", ").toStdString();
        f.zen.selectAmbientSound(AmbientSound::cosmicScapes);
        // The stored 0.25 is the level of this first successful start, although no volume call was
        // ever logged.
        EXPECT_EQ(f.calls(), QStringList({ "play ambient Brown-Noise-cosmic-scapes 0.25" }));
    }
}
