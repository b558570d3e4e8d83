// The inactivity nudge: the countdown, its presentation with the alarm, suppression, the
// 15-second auto-dismiss, and countdowns longer than a timer can hold.
#include "FocusTestSupport.h"
#include "focus/InactivityNudgeManager.h"
#include "focus/NudgePresenter.h"
#include "settings/SettingsPresenter.h"

#include "TestSupport.h"

#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>
#include <limits>

using Channel = AudioBackend::Channel;

namespace {

// Declaration order matters here: the manager is built from the scheduler, and the presenter takes
// the manager, the settings and the player, so each must be constructed before what uses it. The
// scheduler is shared by the manager and the presenter, so one manual clock drives both the
// countdown and the auto-dismiss.
struct NudgeFixture : TemporarySettings {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    FakePlayer sound;
    InactivityNudgeManager manager { scheduler };
    // The presenter's checks capture `this` and read these flags when called, so a test can flip
    // one after construction and still affect the next nudge.
    bool modal = false, settingsShowing = false, loading = false, copying = false, generating = false;
    NudgePresenter presenter { manager, settings, *sound.player,
        { [this] { return modal; }, [this] { return settingsShowing; }, [this] { return loading; },
            [this] { return copying; }, [this] { return generating; } },
        scheduler };

    explicit NudgeFixture(bool enabled = true, qint64 seconds = 300)
    {
        // Both settings are in place before the activity call, so the countdown under test starts
        // at time zero with the requested length.
        settings.setInactivityNudgeSeconds(seconds);
        settings.setInactivityNudgeEnabled(enabled);
        presenter.registerNudgeActivity(); // the window appears
    }

    bool alarm() const { return sound.backend->isPlaying(Channel::klaxon); }
    // Counts every start in the backend's call log, whichever klaxon was chosen, so a sound that
    // has already stopped is still counted. `alarm()` only tells what is playing now.
    int alarmStarts() const { return sound.backend->calls.filter(QStringLiteral("play klaxon")).size(); }
};

} // namespace

TEST(Nudge, DisabledOrNonPositiveSecondsArmNothing)
{
    struct Row {
        bool enabled;
        qint64 seconds;
    };
    for (const Row& row : { Row { false, 300 }, Row { true, 0 }, Row { true, -5 } }) {
        SCOPED_TRACE(testing::Message() << row.enabled << ", " << row.seconds);
        NudgeFixture f(row.enabled, row.seconds);
        EXPECT_FALSE(f.manager.isArmed());
        // Nothing may even be queued, which is stricter than the manager merely reporting that it
        // is not armed.
        EXPECT_EQ(f.scheduler->pendingCount(), 0);
        f.scheduler->advanceSeconds(86400);
        EXPECT_FALSE(f.manager.isShowingBanner());
        EXPECT_EQ(f.alarmStarts(), 0);
    }
}

TEST(Nudge, ADelayOfZeroStaysOffAcrossARestart)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("defaults.json"));
    {
        // The inner scope destroys these objects after the flush, so the second pair can only get
        // its values from the file.
        UserDefaults defaults(file);
        AppSettings settings(defaults);
        settings.setInactivityNudgeEnabled(true);
        settings.setInactivityNudgeSeconds(0);
        defaults.flush();
    }
    UserDefaults defaults(file); // the next launch
    AppSettings settings(defaults);
    EXPECT_TRUE(settings.inactivityNudgeEnabled());
    // Zero must come back as a stored value and not be replaced by a default delay, which would
    // arm the countdown below.
    EXPECT_EQ(settings.inactivityNudgeSeconds(), 0);
    auto scheduler = std::make_shared<ManualScheduler>();
    FakePlayer sound;
    InactivityNudgeManager manager(scheduler);
    NudgePresenter presenter(manager, settings, *sound.player, {}, scheduler);
    presenter.registerNudgeActivity();
    EXPECT_FALSE(manager.isArmed());
    scheduler->advanceSeconds(3600);
    EXPECT_FALSE(presenter.isDialogVisible());
    EXPECT_EQ(sound.backend->calls.filter(QStringLiteral("play klaxon")).size(), 0);
}

TEST(Nudge, ActivityRestartsTheCountdown)
{
    NudgeFixture f;
    f.scheduler->advanceSeconds(200);
    f.presenter.registerNudgeActivity(); // a key press
    // This reaches 499 s, well past the first countdown's end at 300 s, so a countdown that
    // survived the key press would already have fired.
    f.scheduler->advanceSeconds(299);
    EXPECT_FALSE(f.manager.isShowingBanner());
    EXPECT_EQ(f.scheduler->pendingCount(), 1) << "one countdown, not two";
    f.scheduler->advanceSeconds(1);
    EXPECT_TRUE(f.manager.isShowingBanner());
    EXPECT_TRUE(f.presenter.isDialogVisible());
    EXPECT_EQ(f.presenter.message(), "Still culling?");
    EXPECT_EQ(f.sound.backend->playing(Channel::klaxon), "klaxon-1");

    // Any activity while it shows closes it, stops the alarm and restarts the countdown.
    f.presenter.registerNudgeActivity();
    EXPECT_FALSE(f.presenter.isDialogVisible());
    EXPECT_FALSE(f.alarm());
    EXPECT_TRUE(f.manager.isArmed());

    // A new duration restarts the countdown with it; switching off disarms.
    f.scheduler->advanceSeconds(100);
    // The new 60 s run from this change, so the nudge comes 160 s after the last activity instead
    // of 300 s.
    f.settings.setInactivityNudgeSeconds(60);
    f.scheduler->advanceSeconds(60);
    EXPECT_TRUE(f.manager.isShowingBanner());
    // Switching off while the nudge shows has to close it without the restart that activity would
    // cause.
    f.settings.setInactivityNudgeEnabled(false);
    EXPECT_FALSE(f.manager.isShowingBanner());
    EXPECT_FALSE(f.alarm());
    EXPECT_FALSE(f.manager.isArmed()) << "no new countdown after switching off";
    f.settings.setInactivityNudgeEnabled(true);
    EXPECT_TRUE(f.manager.isArmed()) << "switching on arms at once";
}

TEST(Nudge, SuppressedNudgesPlayNothingAndRearm)
{
    // Pointers to members let each row raise a single flag on a fresh fixture, so each check is
    // shown to suppress the nudge on its own.
    const std::vector<std::pair<const char*, bool NudgeFixture::*>> rows {
        { "modal window", &NudgeFixture::modal },
        { "settings sheet", &NudgeFixture::settingsShowing },
        { "folder load", &NudgeFixture::loading },
        { "export copy", &NudgeFixture::copying },
        { "high-resolution previews", &NudgeFixture::generating },
    };
    for (const auto& [why, flag] : rows) {
        SCOPED_TRACE(why);
        NudgeFixture f;
        f.*flag = true;
        f.scheduler->advanceSeconds(300);
        EXPECT_FALSE(f.manager.isShowingBanner());
        EXPECT_FALSE(f.presenter.isDialogVisible());
        EXPECT_EQ(f.alarmStarts(), 0);
        EXPECT_TRUE(f.manager.isArmed()) << "the countdown starts again";

        f.*flag = false;
        // The suppressed nudge at 300 s started a full new countdown. Clearing the flag neither
        // fires the missed nudge nor shortens the wait, so the next one comes at 600 s.
        f.scheduler->advanceSeconds(299);
        EXPECT_FALSE(f.manager.isShowingBanner());
        f.scheduler->advanceSeconds(1);
        EXPECT_TRUE(f.presenter.isDialogVisible());
        EXPECT_EQ(f.alarmStarts(), 1);
    }
}

TEST(Nudge, AnUnansweredNudgeClosesAfter15Seconds)
{
    NudgeFixture f;
    // The sound is changed while the countdown is already running, so it must be looked up when
    // the alarm starts.
    f.settings.setInactivityNudgeKlaxon(KlaxonSound::klaxon2);
    f.scheduler->advanceSeconds(300);
    EXPECT_EQ(f.sound.backend->playing(Channel::klaxon), "klaxon-2");
    f.scheduler->advanceSeconds(14.9);
    EXPECT_TRUE(f.presenter.isDialogVisible());
    f.scheduler->advanceSeconds(0.1);
    EXPECT_FALSE(f.presenter.isDialogVisible());
    EXPECT_FALSE(f.manager.isShowingBanner());
    EXPECT_FALSE(f.alarm());

    // The next nudge comes a full countdown later.
    f.scheduler->advanceSeconds(299.9);
    // The countdown runs from the close at 315 s, so the nudge is due at 615 s. Counted from the
    // first nudge at 300 s, it would already be showing here.
    EXPECT_FALSE(f.manager.isShowingBanner());
    f.scheduler->advanceSeconds(0.1);
    EXPECT_TRUE(f.presenter.isDialogVisible());
}

TEST(Nudge, AnOldDismissTaskNeverClosesANewerNudge)
{
    // The delay must be shorter than the 15 s auto-dismiss, otherwise the first dismiss task would
    // come due before a second nudge could be showing.
    NudgeFixture f(true, 10);
    f.scheduler->advanceSeconds(10); // first nudge at 10 s; its dismiss task would fire at 25 s
    ASSERT_TRUE(f.presenter.isDialogVisible());
    f.scheduler->advanceSeconds(2);
    f.presenter.dismiss(); // "OK" at 12 s
    EXPECT_FALSE(f.alarm());
    f.scheduler->advanceSeconds(10); // second nudge at 22 s
    ASSERT_TRUE(f.presenter.isDialogVisible());
    f.scheduler->advanceSeconds(14.9); // past 25 s
    EXPECT_TRUE(f.presenter.isDialogVisible());
    EXPECT_TRUE(f.alarm());
    f.scheduler->advanceSeconds(0.1); // its own 15 s
    EXPECT_FALSE(f.presenter.isDialogVisible());
}

TEST(Nudge, CountdownsBeyondATimersRangeAreClampedNotWrapped)
{
    // In milliseconds the first two values are multiples of 2^32, so cutting them to 32 bits would
    // give a delay of 0. The last overflows 64 bits as soon as it is multiplied by 1000.
    for (const qint64 seconds : { qint64(1) << 31, qint64(1) << 42, std::numeric_limits<qint64>::max() }) {
        SCOPED_TRACE(seconds);
        NudgeFixture f(true, seconds);
        EXPECT_TRUE(f.manager.isArmed());
        // A signed 32-bit millisecond count ends at 2147483647, about 24.86 days, so the clamped
        // nudge falls between day 24 and day 25.
        f.scheduler->advanceSeconds(24 * 86400.0);
        EXPECT_EQ(f.alarmStarts(), 0) << "not early";
        f.scheduler->advanceSeconds(1 * 86400.0);
        EXPECT_EQ(f.alarmStarts(), 1) << "clamped to what a timer holds";
    }

    // The event-loop timer behind the application's scheduler keeps such a delay long too.
    InactivityNudgeManager manager(std::make_shared<EventLoopScheduler>());
    manager.registerActivity(true, qint64(1) << 31);
    EventLoopScheduler raw;
    bool fired = false;
    const auto task = raw.after((qint64(1) << 32) + 50, [&] { fired = true; }); // wraps to 50 ms in an int
    // Real time passes here: 300 ms is ample for a delay wrapped to 50 ms, or to 0 in the
    // manager's case, to fire.
    vtest::spinEvents(300);
    EXPECT_FALSE(manager.isShowingBanner());
    EXPECT_FALSE(fired);
    // A task that had been dropped would also leave `fired` false, so this confirms it is still
    // waiting.
    EXPECT_TRUE(task->isActive());
}

TEST(Nudge, DefaultChecksSeeTheSettingsSheetAndAnAlert)
{
    TemporarySettings s;
    s.settings.setInactivityNudgeEnabled(true);
    s.settings.setInactivityNudgeSeconds(60);
    auto scheduler = std::make_shared<ManualScheduler>();
    FakePlayer sound;
    InactivityNudgeManager manager(scheduler);
    // The empty braces leave the presenter with its default checks, which consult the real
    // settings presenter and Qt's modal windows.
    NudgePresenter presenter(manager, s.settings, *sound.player, {}, scheduler);
    presenter.registerNudgeActivity();

    SettingsPresenter::shared().open();
    scheduler->advanceSeconds(60);
    EXPECT_FALSE(presenter.isDialogVisible()) << "settings sheet open";
    // The settings presenter is shared, so leaving it showing would suppress the nudges that
    // follow.
    SettingsPresenter::shared().setIsShowing(false);

    QWindow sheet; // window-modal, as a sheet on the main window: not an alert
    // Qt's `modalWindow()` reports window-modal windows too, so the default check has to look at
    // the modality and not just for a non-null window.
    sheet.setModality(Qt::WindowModal);
    sheet.show();
    scheduler->advanceSeconds(60);
    EXPECT_TRUE(presenter.isDialogVisible());
    sheet.close();
    // Dismissing restarts the countdown, so the next 60 s end while the alert is up.
    presenter.dismiss();

    QWindow alert;
    alert.setModality(Qt::ApplicationModal);
    alert.show();
    // Without a modal window registered, the expectation below would not be testing the alert.
    ASSERT_TRUE(QGuiApplication::modalWindow());
    scheduler->advanceSeconds(60);
    EXPECT_FALSE(presenter.isDialogVisible()) << "an alert is up";
    // The single start belongs to the window-modal sheet; the settings sheet and the alert added
    // none.
    EXPECT_TRUE(sound.backend->calls.filter("play klaxon").size() == 1);
}
