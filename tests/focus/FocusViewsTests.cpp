// The focus area's views on the offscreen platform: the zen edge arrows and banner, the nudge
// dialog, the focus-timer panel driven by real clicks and keystrokes, and the cards after a
// focus period, each over the real engines on a manual scheduler and clock.
#include "FocusTestSupport.h"

#include "focus/FocusTimerManager.h"
#include "focus/ZenModeState.h"
#include "focus/ui/FocusControls.h"
#include "focus/ui/FocusTimerAlertOverlay.h"
#include "focus/ui/FocusTimerOverlay.h"
#include "focus/ui/InactivityNudgeDialog.h"
#include "focus/ui/ZenModeBanner.h"
#include "focus/ui/ZenRevealArrows.h"
#include "ui/kit/FilterToggleButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineF>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

using Phase = FocusTimerManager::Phase;
using Card = FocusTimerManager::PostFocusCard;
using Channel = AudioBackend::Channel;
using Edge = ZenArrowGeometry::Edge;

namespace {

// ----- Zen -----

TEST(ZenArrows, CentresSymbolsAndTooltips)
{
    // In a 900 x 600 area each centre lies 24 px in from its edge and halfway along it: 600 - 24 =
    // 576 at the bottom, 900 - 24 = 876 at the right. A hidden strip's arrow points into the
    // picture and a revealed one's back to the edge.
    struct Row {
        Edge edge;
        QPointF centre;
        const char* hidden;
        const char* revealed;
    };
    const std::vector<Row> rows {
        { Edge::top, { 450, 24 }, "chevron.down", "chevron.up" },
        { Edge::bottom, { 450, 576 }, "chevron.up", "chevron.down" },
        { Edge::left, { 24, 300 }, "chevron.right", "chevron.left" },
        { Edge::right, { 876, 300 }, "chevron.left", "chevron.right" },
    };
    std::array<bool, 4> flags {};
    // Makes the getter and setter for one edge. The array is captured by reference, so the test
    // and the arrow see the same bool; the edge is captured by value, because the parameter is
    // gone once the lambda returns.
    const auto flag = [&](Edge e) {
        return ZenFlag { [&flags, e] { return flags[size_t(e)]; }, [&flags, e](bool on) { flags[size_t(e)] = on; } };
    };
    ZenRevealArrows arrows(flag(Edge::top), flag(Edge::bottom), flag(Edge::left), flag(Edge::right));
    arrows.resize(900, 600);
    arrows.show();
    QApplication::processEvents();
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.edge));
        EXPECT_EQ(ZenArrowGeometry::centre(row.edge, QSizeF(900, 600)), row.centre);
        ZenEdgeArrow* arrow = arrows.arrow(row.edge);
        // The square is 42 px wide, so its corner lies 21 px up and left of the centre: (450, 24)
        // gives (429, 3).
        EXPECT_EQ(arrow->geometry(), QRect((row.centre - QPointF(21, 21)).toPoint(), QSize(42, 42)));
        EXPECT_EQ(arrow->symbol(), row.hidden);
        EXPECT_EQ(arrow->toolTip(), "Show");
        // A click anywhere in the square flips the window's flag.
        QTest::mouseClick(arrow, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_TRUE(flags[size_t(row.edge)]);
        EXPECT_EQ(arrow->symbol(), row.revealed);
        EXPECT_EQ(arrow->toolTip(), "Hide");
        // A change made elsewhere shows after a refresh.
        flags[size_t(row.edge)] = false;
        // The flag is a plain bool that signals nothing, so the arrow keeps its old symbol and
        // tooltip until it is told to read the flag again.
        arrows.refresh();
        EXPECT_EQ(arrow->toolTip(), "Show");
    }
    // Between the arrows, clicks go through to the image beneath.
    EXPECT_FALSE(arrows.mask().contains(QPoint(450, 300)));
    // The mask limits where the widget takes the mouse. The middle of the picture is outside it,
    // while the top arrow's centre is inside.
    EXPECT_TRUE(arrows.mask().contains(QPoint(450, 24)));
}

// Each arrow stands out from the picture beneath it, light or dark: the white symbol lies on a
// darker plate.
TEST(ZenArrows, ReadOverLightAndDarkPictures)
{
    for (const QColor picture : { QColor(Qt::white), QColor(235, 225, 200), QColor(Qt::black) }) {
        SCOPED_TRACE(picture.name().toStdString());
        QWidget area;
        area.resize(900, 600);
        QPalette palette = area.palette();
        palette.setColor(QPalette::Window, picture);
        area.setPalette(palette);
        // With this set, Qt paints the widget's background in the palette's Window colour, so the
        // plain widget serves as the picture.
        area.setAutoFillBackground(true);
        bool off = false;
        // All four arrows share one flag. Its value does not matter here, since no arrow is
        // clicked.
        const ZenFlag flag { [&off] { return off; }, [&off](bool on) { off = on; } };
        auto* arrows = new ZenRevealArrows(flag, flag, flag, flag, &area);
        arrows->resize(area.size());
        area.show();
        QApplication::processEvents();
        // The grab draws the area together with its child arrows, so the pixels below show the
        // plate and symbol blended over the picture colour.
        const QImage shot = area.grab().toImage();
        for (const Edge edge : ZenArrowGeometry::edges) {
            SCOPED_TRACE(int(edge));
            const QRectF square = ZenArrowGeometry::frame(edge, QSizeF(area.size()));
            // The radius stops 1 px short of the plate's rim. Pixels further out may show the
            // picture, and a white one would then pass for a light symbol.
            const qreal plateRadius = ZenEdgeArrow::plateDiameter / 2 - 1;
            // The extremes start at the opposite ends, so the first pixel inside the plate
            // replaces both.
            int darkest = 255, lightest = 0;
            for (int y = int(square.top()); y <= int(square.bottom()); ++y)
                for (int x = int(square.left()); x <= int(square.right()); ++x) {
                    // The 0.5 takes the distance from the pixel's centre and not from its top left
                    // corner.
                    if (QLineF(square.center(), QPointF(x + 0.5, y + 0.5)).length() > plateRadius)
                        continue;
                    const int grey = qGray(shot.pixel(x, y));
                    darkest = std::min(darkest, grey);
                    lightest = std::max(lightest, grey);
                }
            // With the symbol at its lowest allowed grey of 200, some part of the plate must be
            // 120 or darker.
            EXPECT_GE(lightest - darkest, 80) << "symbol against its plate";
            EXPECT_GE(lightest, 200) << "the symbol is light";
        }
    }
}

// The order of the members matters. The settings come from the base class and are ready first, zen
// needs them and the sound player, and the banner needs the settings and zen. Destruction runs the
// other way, so the banner goes before what it was given.
struct BannerFixture : TemporarySettings {
    FakePlayer sound;
    bool faceStrip = true;
    ZenModeState zen { settings, *sound.player,
        { [this] { return faceStrip; }, [this](bool on) { faceStrip = on; }, [] {} } };
    int dismissed = 0;
    // The callback counts instead of closing anything, so a test can check how often the banner
    // asked to be dismissed.
    ZenModeBanner banner { settings, zen, [this] { ++dismissed; } };

    BannerFixture()
    {
        banner.show();
        QApplication::processEvents();
    }
    QStringList calls() const { return sound.backend->calls; }
};

// Each hint line fits on one line of the card: the card widens for it rather than wrap it.
TEST(ZenBanner, HintLinesStayOnOneLine)
{
    BannerFixture f;
    // The labels are picked out by their " · " separator. Counting them keeps the test from
    // passing when no label matches and the loop checks nothing.
    int hints = 0;
    for (QLabel* label : f.banner.findChildren<QLabel*>()) {
        if (!label->text().contains(QStringLiteral(" \u00b7 ")))
            continue;
        ++hints;
        SCOPED_TRACE(label->text().toStdString());
        // The label is at least as wide as its text on one line, and below it must be less than
        // two lines high. Together these rule out both clipped and wrapped text.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing());
    }
    EXPECT_EQ(hints, 2);
    EXPECT_LE(f.banner.surfaceRect().width(), 480);
}

// The banner's controls store their settings and drive the ambient sound at once.
TEST(ZenBanner, SoundControlsCallThePlayer)
{
    BannerFixture f;
    EXPECT_TRUE(f.banner.autoAdvanceBox()->isChecked());
    EXPECT_FALSE(f.banner.ambientBox()->isChecked());
    // isHidden tells whether the widget itself was hidden, whatever the visibility of its parents.
    EXPECT_TRUE(f.banner.soundMenu()->isHidden());
    EXPECT_TRUE(f.banner.volumeRow()->isHidden());

    // Moving the slider while nothing plays only stores the volume.
    f.banner.volumeSlider()->setValue(ZenModeBanner::volumeSteps / 4);
    // A quarter of the slider's steps is stored as 0.25. The setting changes although no sound
    // plays, and the switch below then starts at this volume.
    EXPECT_DOUBLE_EQ(f.settings.zenAmbientVolume(), 0.25);
    EXPECT_TRUE(f.calls().isEmpty());

    // The click goes to the left end, on the check mark. A QCheckBox reacts on its mark and text,
    // and the middle of a wide box can lie beyond both.
    QTest::mouseClick(f.banner.ambientBox(), Qt::LeftButton, {}, QPoint(4, f.banner.ambientBox()->height() / 2));
    EXPECT_TRUE(f.settings.zenAmbientAudioEnabled());
    EXPECT_FALSE(f.banner.soundMenu()->isHidden());
    EXPECT_FALSE(f.banner.volumeRow()->isHidden());
    EXPECT_EQ(f.calls(), QStringList { "play ambient Brown-Noise-Dreaming-Relaxation 0.25" });

    // Another sound restarts at the current volume; the slider re-levels without a restart.
    QComboBox* menu = f.banner.soundMenu();
    const int other = menu->findText(displayName(AmbientSound::cosmicScapes));
    ASSERT_GE(other, 0);
    menu->setCurrentIndex(other);
    // Qt emits activated when a user picks an entry, not when setCurrentIndex is called from code,
    // so the test sends the signal itself.
    emit menu->activated(other);
    EXPECT_EQ(f.settings.zenAmbientSound(), AmbientSound::cosmicScapes);
    f.banner.volumeSlider()->setValue(ZenModeBanner::volumeSteps / 2);
    // The first entry is the play checked above and is skipped. The new sound starts at the stored
    // 0.25, and the slider then sends a volume change instead of a second play.
    EXPECT_EQ(f.calls().mid(1), QStringList({ "play ambient Brown-Noise-cosmic-scapes 0.25", "volume ambient 0.5" }));

    QTest::mouseClick(f.banner.ambientBox(), Qt::LeftButton, {}, QPoint(4, f.banner.ambientBox()->height() / 2));
    EXPECT_FALSE(f.settings.zenAmbientAudioEnabled());
    EXPECT_EQ(f.calls().last(), "stop ambient");
    EXPECT_TRUE(f.banner.soundMenu()->isHidden());
    EXPECT_TRUE(f.banner.volumeRow()->isHidden());

    QTest::mouseClick(f.banner.autoAdvanceBox(), Qt::LeftButton, {}, QPoint(4, f.banner.autoAdvanceBox()->height() / 2));
    EXPECT_FALSE(f.settings.zenAutoAdvanceEnabled());

    // A setting changed elsewhere shows in the banner.
    f.settings.setZenAmbientVolume(0.8);
    // The multiplication comes first on purpose: in integers, 8 / 10 alone would be 0.
    EXPECT_EQ(f.banner.volumeSlider()->value(), ZenModeBanner::volumeSteps * 8 / 10);

    QTest::mouseClick(f.banner.letsGoButton(), Qt::LeftButton);
    EXPECT_EQ(f.dismissed, 1);
    // The shortcut is read from the button's options; no key is pressed here.
    EXPECT_EQ(f.banner.letsGoButton()->options().keyboardShortcut, QKeySequence(Qt::Key_Return));
}

// ----- Nudge dialog -----

TEST(NudgeDialog, BackdropTakesClicksAndLongMessagesWrapCentred)
{
    int dismissed = 0;
    QWidget under;
    under.resize(900, 600);
    int clicksBeneath = 0;
    // This button fills the window and counts clicks that get past the dialog. As a local declared
    // after its parent it is destroyed first and leaves the parent's list of children, so it is
    // not deleted twice.
    QPushButton beneath(QStringLiteral("beneath"), &under);
    beneath.setGeometry(0, 0, 900, 600);
    QObject::connect(&beneath, &QPushButton::clicked, [&] { ++clicksBeneath; });
    const QString longMessage = QStringLiteral("Still culling? ") + QString(QStringLiteral("Time to get back to the shoot. ")).repeated(6);
    // The parent window owns the dialog and deletes it. Being created after the button, it is
    // stacked above it.
    auto* dialog = new InactivityNudgeDialog(longMessage, [&] { ++dismissed; }, &under);
    dialog->setGeometry(under.rect());
    under.show();
    QApplication::processEvents();

    EXPECT_EQ(dialog->blackAlpha(), 0.55);
    // The point (10, 10) lies in the corner, on the backdrop and away from the centred card. The
    // click must neither reach the button beneath nor dismiss the dialog.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicksBeneath, 0);
    EXPECT_EQ(dismissed, 0);

    QLabel* text = dialog->messageLabel();
    EXPECT_EQ(text->text(), longMessage) << "shown exactly as stored";
    EXPECT_TRUE(text->wordWrap());
    EXPECT_EQ(text->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    // The text may use the card's greatest width less the inset on both sides.
    EXPECT_LE(text->width(), InactivityNudgeDialog::cardMaxWidth - 2 * InactivityNudgeDialog::cardInset);
    EXPECT_GT(text->height(), 2 * text->fontMetrics().height()) << "on several lines";
    EXPECT_LE(dialog->card()->surfaceRect().width(), InactivityNudgeDialog::cardMaxWidth);
    // A tolerance of 2 px in all allows for whole-pixel rounding when the card is centred.
    EXPECT_LE((dialog->card()->geometry().center() - dialog->rect().center()).manhattanLength(), 2);

    // A short message keeps one line, and the card shrinks to it.
    dialog->setMessage(QStringLiteral("Still culling?"));
    QApplication::processEvents();
    // The label has exactly the height its text needs at its present width, so nothing is left
    // over from the long message.
    EXPECT_EQ(text->height(), text->heightForWidth(text->width()));
    EXPECT_LT(text->height(), 2 * text->fontMetrics().height()) << "a shorter message takes fewer lines";

    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(dialog->okButton()->options().keyboardShortcut, QKeySequence(Qt::Key_Return));
}

// ----- Panel -----

struct PanelFixture : TemporarySettings {
    // The panel is tested over a real FocusTimerManager. The window is declared after the timer
    // and so is destroyed first, taking the panel it owns with it while the timer still exists.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FocusTimerManager timer { defaults, scheduler, clock };
    QWidget window;
    FocusTimerOverlay* panel = nullptr;

    PanelFixture()
    {
        window.resize(1000, 800);
        // The overlay flag is set before the panel is built, so the panel starts out with a timer
        // that already counts as open.
        timer.setIsOverlayVisible(true);
        panel = new FocusTimerOverlay(timer, &window);
        panel->setGeometry(window.rect());
        window.show();
        // A text field gets keyboard focus only in an active window, and the check for a moved
        // focus depends on that.
        window.activateWindow();
        QApplication::processEvents();
    }
    void advance(int seconds)
    {
        // Ten steps of 100 ms make a second. The clock moves first, so a tick fired in the same
        // step reads the new time.
        for (int i = 0; i < seconds * 10; ++i) {
            clock->advanceMs(100);
            scheduler->advanceMs(100);
        }
    }
    FocusTimeSegment* block(bool minutes) const { return minutes ? panel->minutesBlock() : panel->secondsBlock(); }
    void clickDigits(bool minutes) { QTest::mouseClick(block(minutes)->digits(), Qt::LeftButton); }
    // The click lands 3 px in from the corner, so the button has to respond near its edge and not
    // just on its text or symbol.
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(3, 3)); }
    // Gives the timer's own time as m:ss, independent of what the panel draws: 65 s is "1:05" and
    // 10800 s is "180:00".
    QString shown() const { return QString::asprintf("%d:%02d", timer.remainingSeconds() / 60, timer.remainingSeconds() % 60); }
};

// Each keystroke that leaves a number applies it at once, clamped to 0…59.
TEST(FocusPanel, TypingAppliesEachNumberAsTyped)
{
    // Every keystroke counts. Typing "75" first applies 7, then 75 is clamped to 59 and the field
    // is rewritten to match. In "-3" the lone minus is no number, and -3 is then clamped to 0. For
    // "05" from 25:00, the 0 gives 0:01 for a moment and the 5 gives 5:00, not 5:01.
    struct Row {
        bool minutes;
        QString start; // m:ss, set before typing
        QString typed;
        QString time;  // afterwards
        QString field; // what the field shows
    };
    const std::vector<Row> rows {
        { false, "25:00", "75", "25:59", "59" },
        { true, "25:30", "75", "59:30", "59" },
        { true, "25:30", "-3", "0:30", "0" },
        { true, "25:30", "120", "59:30", "59" },
        { true, "25:30", "   ", "25:30", "   " },
        { true, "25:30", "1a", "1:30", "1a" }, // "1" applies, "a" changes nothing
        { false, "25:30", " 7 ", "25:07", "7 " },
        { false, "25:30", "+8", "25:08", "8" },
        { true, "1:00", "0", "0:01", "0" }, // the timer keeps at least a second
        // That second is the timer's: the digits typed after the 0 leave the seconds as they were.
        { true, "25:00", "01", "1:00", "1" },
        { true, "25:00", "05", "5:00", "5" },
        { false, "0:30", "05", "0:05", "5" },
        { false, "1:30", "05", "1:05", "5" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.start + " / " + row.typed).toStdString());
        PanelFixture f;
        const QStringList parts = row.start.split(':');
        f.timer.setRemaining(parts[0].toInt(), parts[1].toInt());
        f.clickDigits(row.minutes);
        // Stops the row if the click opened no field, since the typing below would then prove
        // nothing.
        ASSERT_EQ(f.panel->editingSegment(),
                  row.minutes ? FocusTimerOverlay::EditSegment::minutes : FocusTimerOverlay::EditSegment::seconds);
        EXPECT_TRUE(f.timer.isEditingTime());
        QLineEdit* field = f.block(row.minutes)->field();
        ASSERT_TRUE(field->isVisible());
        // The field drops the leading zero that the digits show: from "25:00" the seconds field
        // opens with "0", not "00".
        EXPECT_EQ(field->text(), QString::number(parts[row.minutes ? 0 : 1].toInt())) << "plain decimal";
        // keyClicks sends the characters one at a time, so the panel goes through each
        // intermediate text just as with a real user.
        QTest::keyClicks(field, row.typed);
        EXPECT_EQ(f.shown(), row.time);
        EXPECT_EQ(field->text(), row.field);
        QTest::keyClick(field, Qt::Key_Return);
        // The segment is an optional that is empty when no field is open. It and the timer's
        // editing flag have to end together.
        EXPECT_FALSE(f.panel->editingSegment());
        EXPECT_FALSE(f.timer.isEditingTime());
        EXPECT_EQ(f.shown(), row.time) << "Return keeps what was typed";
    }
}

TEST(FocusPanel, EscapeRestoresAndAnotherBlockTakesOver)
{
    PanelFixture f;
    f.timer.setRemaining(25, 30);
    f.clickDigits(true);
    // The first key replaces the old number. Had it been added to it, "257" would have been
    // clamped to 59.
    QTest::keyClicks(f.block(true)->field(), "7");
    EXPECT_EQ(f.shown(), "7:30");
    QTest::keyClick(f.block(true)->field(), Qt::Key_Escape);
    // The 7 was already applied to the timer, so Escape has to write the earlier time back and not
    // merely close the field.
    EXPECT_EQ(f.shown(), "25:30");
    EXPECT_FALSE(f.timer.isEditingTime());

    // Escape after a 0 that the timer held at 0:01 puts back the time from before, seconds included.
    f.timer.setRemaining(25, 0);
    f.clickDigits(true);
    QTest::keyClicks(f.block(true)->field(), "0");
    EXPECT_EQ(f.shown(), "0:01");
    // Putting back just the minutes would give 25:01, because the timer's minimum had changed the
    // seconds as well.
    QTest::keyClick(f.block(true)->field(), Qt::Key_Escape);
    EXPECT_EQ(f.shown(), "25:00");
    f.timer.setRemaining(25, 30);

    // Clicking the other block moves the editing there; the first keeps its applied value.
    f.clickDigits(true);
    QTest::keyClicks(f.block(true)->field(), "9");
    // The minutes are still being edited here, with no Return or Escape before the click, so the
    // second field must end the first one's editing itself.
    f.clickDigits(false);
    EXPECT_EQ(f.panel->editingSegment(), FocusTimerOverlay::EditSegment::seconds);
    // Ending the first block's editing must not clear the flag that the second block now needs.
    EXPECT_TRUE(f.timer.isEditingTime());
    EXPECT_FALSE(f.block(true)->field()->isVisible());
    EXPECT_EQ(f.shown(), "9:30");
    EXPECT_TRUE(f.block(false)->field()->hasFocus());
}

TEST(FocusPanel, ChevronsStayWithinTheTimersRange)
{
    // Steps go through the timer and carry: 5:00 less a second is 4:59. They are clamped too: a
    // minute off 0:30 gives -30 s and ends at 0:01, and 180:00 cannot rise.
    struct Row {
        QString start;
        bool minutes;
        bool up;
        QString time;
    };
    const std::vector<Row> rows {
        { "180:00", true, true, "180:00" },
        { "0:30", true, false, "0:01" },
        { "5:00", false, false, "4:59" },
        { "4:59", false, true, "5:00" },
        { "99:00", true, true, "100:00" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.start + (row.minutes ? " minutes " : " seconds ") + (row.up ? "up" : "down")).toStdString());
        PanelFixture f;
        const QStringList parts = row.start.split(':');
        f.timer.setRemaining(parts[0].toInt(), parts[1].toInt());
        FocusTimeSegment* block = f.block(row.minutes);
        f.click(row.up ? static_cast<QAbstractButton*>(block->upButton()) : block->downButton());
        EXPECT_EQ(f.shown(), row.time);
        // The two digits are a least width and not a limit: 4 minutes show as "04" and 100 as
        // "100".
        EXPECT_EQ(f.panel->minutesBlock()->digits()->text(),
                  QString::asprintf("%02d", f.timer.remainingSeconds() / 60));
        // An edit sets the duration and the remaining time to the same value, so no share of it
        // has elapsed.
        EXPECT_DOUBLE_EQ(f.panel->ring()->progress(), 0.0) << "an edit empties the ring";
    }
}

TEST(FocusPanel, StartPauseStopAndTabs)
{
    // One panel goes through start, pause, tab reset and stop, and later sections build on the
    // state of the earlier ones.
    PanelFixture f;
    // Start on the break tab starts a full focus period and closes the panel.
    f.click(f.panel->tab(Phase::shortBreak));
    EXPECT_EQ(f.timer.phase(), Phase::shortBreak);
    EXPECT_EQ(f.panel->phaseLabel()->text(), "Short break");
    EXPECT_TRUE(f.panel->stopButton()->isHidden());
    EXPECT_EQ(f.panel->controlRow()->width(), 240);
    f.click(f.panel->startPauseButton());
    // The timer's own toggleStartPause runs a selected break as a break, as the timer tests show.
    // The change to focus comes with the panel's button.
    EXPECT_EQ(f.timer.phase(), Phase::focus);
    EXPECT_TRUE(f.timer.isRunning());
    EXPECT_EQ(f.timer.remainingSeconds(), f.timer.focusDurationSeconds());
    EXPECT_FALSE(f.timer.isOverlayVisible());

    // While running: tabs off (the other at 40 %), chevrons off at 35 %, digits inert.
    f.timer.setIsOverlayVisible(true);
    // One minute of the default 25 has gone, so the ring stands at 60 / 1500 = 0.04 when it is
    // checked below.
    f.advance(60);
    EXPECT_EQ(f.panel->startPauseButton()->text(), "Pause");
    EXPECT_FALSE(f.panel->stopButton()->isHidden());
    EXPECT_EQ(f.panel->controlRow()->width(), 360);
    EXPECT_FALSE(f.panel->tab(Phase::focus)->isEnabled());
    EXPECT_FALSE(f.panel->tab(Phase::shortBreak)->isEnabled());
    // The tab of the running phase stays fully opaque though it is disabled too, so the current
    // phase remains easy to read.
    EXPECT_EQ(f.panel->tab(Phase::focus)->opacity(), 1.0);
    EXPECT_EQ(f.panel->tab(Phase::shortBreak)->opacity(), 0.4);
    for (bool minutes : { true, false }) {
        EXPECT_FALSE(f.block(minutes)->upButton()->isEnabled());
        EXPECT_EQ(f.block(minutes)->upButton()->opacity(), 0.35);
        EXPECT_TRUE(f.block(minutes)->digits()->toolTip().isEmpty());
        // The digits stay clickable widgets while the timer runs, but a click must open no field.
        f.clickDigits(minutes);
        EXPECT_FALSE(f.panel->editingSegment());
    }
    EXPECT_FALSE(f.timer.isEditingTime());
    const double elapsed = 60.0 / f.timer.focusDurationSeconds();
    EXPECT_NEAR(f.panel->ring()->progress(), elapsed, 1e-9);

    // Pause keeps the panel; the tabs come back; pressing the selected tab resets.
    f.click(f.panel->startPauseButton());
    EXPECT_FALSE(f.timer.isRunning());
    EXPECT_TRUE(f.timer.isOverlayVisible());
    EXPECT_EQ(f.panel->startPauseButton()->text(), "Start");
    EXPECT_TRUE(f.panel->tab(Phase::shortBreak)->isEnabled());
    EXPECT_EQ(f.panel->tab(Phase::shortBreak)->opacity(), 1.0);
    EXPECT_FALSE(f.block(true)->digits()->toolTip().isEmpty());
    f.click(f.panel->tab(Phase::focus));
    // After the minute that ran, 1440 s were left. Pressing the tab that is already selected
    // brings back the full 1500.
    EXPECT_EQ(f.timer.remainingSeconds(), f.timer.focusDurationSeconds());
    EXPECT_DOUBLE_EQ(f.panel->ring()->progress(), 0.0);

    // Stop resets everything and closes the panel.
    f.click(f.panel->startPauseButton());
    // Starting closed the panel, so it is opened again before the Stop click; otherwise its
    // closing could not be seen.
    f.timer.setIsOverlayVisible(true);
    f.click(f.panel->stopButton());
    EXPECT_FALSE(f.timer.isRunning());
    EXPECT_FALSE(f.timer.hasBegun());
    EXPECT_FALSE(f.timer.isOverlayVisible());
}

// The card is as wide before a session as during and after it: the wider control row of a begun
// session fits in it from the start.
TEST(FocusPanel, CardKeepsOneWidthInEveryState)
{
    PanelFixture f;
    // Pending layout work is done before measuring; without it the width could still be that of
    // the previous state.
    const auto cardWidth = [&] {
        QApplication::processEvents();
        return f.panel->card()->surfaceRect().width();
    };
    const int stopped = cardWidth();
    // The card is sized for the wide row, 360 + 2 * 40 = 440, although the row itself is just 240
    // px wide at this point.
    EXPECT_EQ(stopped, 440) << "the 360-px row inset 40 px on each side";
    EXPECT_EQ(f.panel->controlRow()->width(), 240);

    f.click(f.panel->startPauseButton());
    f.timer.setIsOverlayVisible(true);
    f.advance(3);
    ASSERT_TRUE(f.timer.isRunning());
    EXPECT_EQ(cardWidth(), stopped) << "running";
    EXPECT_EQ(f.panel->controlRow()->width(), 360);

    f.click(f.panel->startPauseButton());
    ASSERT_FALSE(f.timer.isRunning());
    EXPECT_EQ(cardWidth(), stopped) << "paused";
    // Digits can be edited while paused, so this opens the field and measures the card with it in
    // place. Return then closes it before Stop is pressed.
    f.clickDigits(true);
    EXPECT_EQ(cardWidth(), stopped) << "editing";
    QTest::keyClick(f.block(true)->field(), Qt::Key_Return);

    f.click(f.panel->stopButton());
    f.timer.setIsOverlayVisible(true);
    EXPECT_EQ(cardWidth(), stopped) << "stopped again";
    EXPECT_EQ(f.panel->controlRow()->width(), 240);
}

// The time and the phase sit at their own heights in the middle of the ring, inside its track.
TEST(FocusPanel, TimeAndPhaseStayInsideTheRing)
{
    PanelFixture f;
    // Both passes use the same panel; the second one opens the minutes field and repeats the
    // checks.
    for (const bool editing : { false, true }) {
        SCOPED_TRACE(editing ? "editing" : "shown");
        if (editing)
            f.clickDigits(true);
        QApplication::processEvents();
        FocusRing* ring = f.panel->ring();
        const QPointF centre = QRectF(ring->rect()).center();
        // The distance from the centre to the inner edge of the track: half the ring's side less
        // the width of its line.
        const qreal inner = FocusRing::side / 2.0 - FocusRing::lineWidth;
        // Maps a widget's rectangle into the ring's coordinates. The widgets have different
        // parents, so their own positions could not be compared with each other.
        const auto inRing = [&](QWidget* w) { return QRectF(QRect(w->mapTo(ring, QPoint()), w->size())); };
        const QRectF label = inRing(f.panel->phaseLabel());
        // The phase label sits below the centre, so its bottom corners are the points nearest to
        // the track.
        for (const QPointF corner : { label.bottomLeft(), label.bottomRight() })
            EXPECT_LT(QLineF(centre, corner).length(), inner) << "the phase clear of the track";
        const QRectF up = inRing(f.panel->minutesBlock()->upButton());
        // The gap above the up button should equal the gap below the phase label, give or take 2
        // px.
        EXPECT_NEAR(up.top(), FocusRing::side - label.bottom(), 2.0) << "centred top to bottom";
        if (editing) {
            // The field takes the digits' place, wide enough for two digits without scrolling.
            QLineEdit* field = f.block(true)->field();
            EXPECT_EQ(field->geometry(), f.block(true)->digits()->geometry());
            EXPECT_GT(field->width(), field->fontMetrics().horizontalAdvance(QStringLiteral("00")) + 4);
        }
        // The digits' parent is the place that the digits and the field share, so its size must
        // suit both.
        const QRectF place = inRing(f.panel->minutesBlock()->digits()->parentWidget());
        EXPECT_EQ(place.width(), std::max(92, f.block(true)->digits()->sizeHint().width()))
            << "92 px, or what the digits need";
        // Less than 1.6 text heights leaves no room for a second line.
        EXPECT_LT(place.height(), 1.6 * f.panel->minutesBlock()->digits()->fontMetrics().height());
    }
}

TEST(FocusPanel, ClosingWhileEditingEndsTheEditing)
{
    PanelFixture f;
    f.clickDigits(false);
    QTest::keyClicks(f.block(false)->field(), "4");
    ASSERT_TRUE(f.timer.isEditingTime());
    f.click(f.panel->closeButton());
    EXPECT_FALSE(f.timer.isOverlayVisible());
    EXPECT_FALSE(f.timer.isEditingTime());
    // The typed 4 was applied to 25:00 at once. Closing ends the editing as Return does and does
    // not take the value back as Escape does.
    EXPECT_EQ(f.shown(), "25:04") << "the applied value stays";
    EXPECT_EQ(f.panel->closeButton()->toolTip(), "Close (timer keeps running)");

    // Hidden by the window (Ctrl+P) while editing: the same.
    f.clickDigits(true);
    ASSERT_TRUE(f.timer.isEditingTime());
    // Hiding the widget directly goes round the close button, so the end of the editing must come
    // from the hiding itself.
    f.panel->hide();
    EXPECT_FALSE(f.timer.isEditingTime());
    EXPECT_FALSE(f.panel->editingSegment());
}

TEST(FocusPanel, RingProgressIsTheElapsedShareWithinZeroToOne)
{
    // The share is (duration - remaining) / duration, held between 0 and 1: 750 of 1500 gives 0.5,
    // 3000 of 1500 would be -1 and gives 0, and -5 of 10 would be 1.5 and gives 1. A zero duration
    // gives 0 instead of a division by zero.
    struct Row {
        int remaining, duration;
        double progress;
    };
    for (const Row& row : { Row { 1500, 1500, 0 }, Row { 750, 1500, 0.5 }, Row { 0, 1500, 1 }, Row { 10, 0, 0 },
                            Row { 3000, 1500, 0 }, Row { -5, 10, 1 } }) {
        SCOPED_TRACE(testing::Message() << row.remaining << " of " << row.duration);
        EXPECT_DOUBLE_EQ(FocusTimeText::ringProgress(row.remaining, row.duration), row.progress);
    }
}

// ----- Cards -----

TEST(FocusCard, CountdownText)
{
    // The minutes have no leading zero, unlike the panel's digits, and do not roll over into
    // hours, so 10800 s reads "180:00".
    for (const auto& [seconds, text] : std::vector<std::pair<int, QString>> {
             { 300, "5:00" }, { 299, "4:59" }, { 9, "0:09" }, { 0, "0:00" }, { 10800, "180:00" } })
        EXPECT_EQ(FocusCard::countdownText(seconds), text) << seconds;
}

// Brings the card to the end of a focus period. The panel is hidden first so that the card is the
// one view on show; the window owns both.
struct CardFixture : PanelFixture {
    FocusTimerAlertOverlay* card = nullptr;

    explicit CardFixture(const FocusCard::Pictures& pictures)
    {
        timer.setIsOverlayVisible(false);
        panel->hide();
        card = new FocusTimerAlertOverlay(timer, pictures, &window);
        card->setGeometry(window.rect());
        card->show();
        // A one-second focus period runs out.
        timer.setRemaining(0, 1);
        timer.toggleStartPause();
        // The one-second period completes on the first tick, and the further second changes
        // nothing, since the card waits for its button. The break keeps its default 300 s, which
        // is where "5:00" comes from in the tests.
        advance(2);
    }
};

TEST(FocusCard, ThroughTheBreakWithAndWithoutPictures)
{
    using Picture = FocusCard::Picture;
    QImage trophy(40, 40, QImage::Format_ARGB32);
    trophy.fill(Qt::yellow);
    QImage clock(40, 20, QImage::Format_ARGB32);
    clock.fill(Qt::red);
    // Each row gives the pictures handed in and what must be shown at the two moments when a
    // picture may appear. Without them the first place stays empty, and the finished break keeps
    // its countdown at 0:00.
    struct Row {
        const char* name;
        FocusCard::Pictures pictures;
        Picture afterFocus, breakOver;
    };
    const std::vector<Row> rows {
        { "both pictures", { trophy, clock }, Picture::trophyImage, Picture::breakOverImage },
        { "no pictures", { std::nullopt, std::nullopt }, Picture::none, Picture::countdown },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CardFixture f(row.pictures);
        ASSERT_EQ(f.timer.postFocusCard(), Card::awaitingBreak);
        EXPECT_EQ(f.card->title()->text(), "Focus session complete");
        EXPECT_EQ(f.card->shownPicture(), row.afterFocus);
        // isVisible needs the window and the card to be shown as well, which the fixture has done.
        EXPECT_EQ(f.card->picture()->isVisible(), row.afterFocus == Picture::trophyImage);
        EXPECT_FALSE(f.card->countdown()->isVisible());
        EXPECT_EQ(f.card->subtitle()->text(), "Nice work - take a short break.");
        EXPECT_EQ(f.card->button()->text(), "Start Break");

        f.click(f.card->button());
        ASSERT_EQ(f.timer.postFocusCard(), Card::breakCountdown);
        EXPECT_EQ(f.card->shownPicture(), Picture::countdown);
        EXPECT_TRUE(f.card->countdown()->isVisible());
        EXPECT_EQ(f.card->countdown()->text(), "5:00");
        f.advance(1);
        EXPECT_EQ(f.card->countdown()->text(), "4:59");
        EXPECT_EQ(f.card->button()->text(), "Finished Break");
        EXPECT_EQ(f.card->title()->text(), "Focus session complete");

        // One second of the break has already gone, leaving 299, so these 300 s run a second past
        // its end and the card must stay as it is.
        f.advance(300);
        EXPECT_EQ(f.card->shownPicture(), row.breakOver);
        EXPECT_EQ(f.card->countdown()->isVisible(), row.breakOver == Picture::countdown);
        // The text is brought to zero even in the row where a picture has taken the countdown's
        // place.
        EXPECT_EQ(f.card->countdown()->text(), "0:00");
        EXPECT_EQ(f.card->subtitle()->text(), "Time to get back to work");
        // The same button now finishes the break; what it does follows from the card's state.
        f.click(f.card->button());
        EXPECT_EQ(f.timer.postFocusCard(), Card::hidden);
        EXPECT_TRUE(f.timer.isRunning()) << "the next focus period starts at once";
        EXPECT_EQ(f.timer.phase(), Phase::focus);
    }
}

TEST(FocusCard, FinishedBreakEndsARunningBreakEarly)
{
    CardFixture f({});
    f.click(f.card->button());
    // 300 - 10 = 290 s, shown as "4:50", so the break is well short of its end when the button is
    // pressed.
    f.advance(10);
    ASSERT_EQ(f.card->countdown()->text(), "4:50");
    f.click(f.card->button());
    EXPECT_EQ(f.timer.postFocusCard(), Card::hidden);
    EXPECT_EQ(f.timer.phase(), Phase::focus);
    // The focus duration here is the one second that the fixture set, not the default 25 minutes,
    // so the comparison reads it from the timer.
    EXPECT_EQ(f.timer.remainingSeconds(), f.timer.focusDurationSeconds());
}

// The shipped pictures are found and read once.
TEST(FocusCard, ShippedPicturesAreFound)
{
    const FocusCard::Pictures& pictures = FocusCard::Pictures::shared();
    // These checks must stop the test, because an empty optional may not be dereferenced for its
    // size below.
    ASSERT_TRUE(pictures.trophy.has_value());
    ASSERT_TRUE(pictures.breakOver.has_value());
    EXPECT_EQ(pictures.trophy->size(), QSize(400, 400));
    EXPECT_EQ(pictures.breakOver->size(), QSize(400, 400));
    // Comparing addresses shows that a second call hands out the same object and not another copy
    // of the pictures.
    EXPECT_EQ(&FocusCard::Pictures::shared(), &pictures);
}

} // namespace
