// The filter bar on the offscreen platform: exclusive flag filters, star and colour toggles,
// the numbers, the count text, the arrangement by width, the camera popover and the debounced
// file-name search.
#include "BarsTestSupport.h"

#include "ui/bars/BarPopover.h"
#include "ui/bars/CameraFilterPopover.h"
#include "ui/bars/FilenameSearchField.h"
#include "ui/bars/FilterCheckboxBar.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace barstest;

namespace {

// Drives the filter bar, the camera popover and the search field with synthetic clicks and keys,
// then reads back both the store and the widgets. Tests of the whole bar use this fixture, which
// puts a shown bar on top of the store, key bindings and scheduler that come from Env; the popover
// and field tests build an Env and the widget directly. A FilterCounter is created after the setup
// writes, so its count covers just the actions under test. Time passes only where a test advances
// the scheduler by hand, which makes the debounce checks exact to the millisecond.
struct Bar : Env {
    std::unique_ptr<FilterCheckboxBar> bar;
    // The default of 1500 lies above 1275, where the arrangement test finds stars and colours
    // inline, so tests can click "3 star" or "Red" without opening a popover.
    explicit Bar(double width = 1500, const QList<Marks>& folder = kFolder)
        : Env(folder)
    {
        // The bar belongs to the derived struct, so it is destroyed before the Env base that holds
        // the store it works on.
        bar = std::make_unique<FilterCheckboxBar>(store, bindings, width, scheduler);
        bar->show();
        // Delivers the pending show and layout events, so that the buttons have their final places
        // before the first click.
        QApplication::processEvents();
    }
    // Finds a button by its help text, which serves as its key throughout these tests, clicks it,
    // and brings the bar up to date so that the caller can read button states at once.
    void click(const QString& help)
    {
        FilterToggleButton* button = bar->button(help);
        // ASSERT leaves this helper alone, not the calling test: a wrong help text is reported
        // here, and the test then runs on without the click.
        ASSERT_NE(button, nullptr) << help.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        bar->refresh();
    }
    // Reads the number beside a button from its holder, as text. Where there is nothing to count
    // the label reads as a single space, so compare with " " and not with "0".
    QString number(const QString& help) { return bar->holder(help)->countLabel()->text(); }
};

} // namespace

TEST(FilterBar, TaggedAndUntaggedExcludeEachOther)
{
    struct Case {
        bool tagged, untagged;
        const char* click;
        bool tagged2, untagged2;
        // Expected FilterCounter total for the one click. Switching a flag on writes both flags
        // and costs 2 runs, even if the other was already off; switching it off writes one flag
        // and costs 1.
        int filterRuns;
    };
    // Two rows begin with both flags on, a state the setters accept although no click in the table
    // ends in it. Clicking Tagged there turns off Tagged alone, giving false and true after 1 run.
    const Case cases[] = {
        { false, true, "Tagged", true, false, 2 },   // on: the other goes off
        { false, false, "Tagged", true, false, 2 },  // on: the other is set off again all the same
        { true, true, "Tagged", false, true, 1 },    // off: the other stays as it was
        { true, false, "Tagged", false, false, 1 },
        { true, false, "Untagged", false, true, 2 },
        { true, true, "Untagged", true, false, 1 },
        { false, false, "Untagged", false, true, 2 },
    };
    for (const Case& c : cases) {
        // A new bar and store for each row, so no flag or count carries over from the row before.
        Bar b;
        b.store.setFilterTagged(c.tagged);
        b.store.setFilterUntagged(c.untagged);
        // Created after the two setters, so that filter runs caused by the setup stay out of the
        // count.
        FilterCounter runs(b.store);
        b.click(QString::fromUtf8(c.click));
        EXPECT_EQ(b.store.filterTagged(), c.tagged2) << c.click << c.tagged << c.untagged;
        EXPECT_EQ(b.store.filterUntagged(), c.untagged2) << c.click << c.tagged << c.untagged;
        EXPECT_EQ(runs.count, c.filterRuns) << c.click << c.tagged << c.untagged;
        EXPECT_EQ(b.bar->button(QStringLiteral("Tagged"))->isActive(), c.tagged2);
        EXPECT_EQ(b.bar->button(QStringLiteral("Untagged"))->isActive(), c.untagged2);
    }
}

TEST(FilterBar, StarsColoursAndRejectedToggleIndependently)
{
    Bar b;
    FilterCounter runs(b.store);
    b.click(QStringLiteral("Unrated"));
    // Unrated is not a flag of its own: it is the value 0 in the same set that holds the star
    // ratings.
    EXPECT_EQ(b.store.filterStars(), IntSet({ 0 }));
    b.click(QStringLiteral("Unrated"));
    EXPECT_TRUE(b.store.filterStars().isEmpty()); // twice: as it was
    EXPECT_EQ(runs.count, 2);
    b.click(QStringLiteral("3 star"));
    b.click(QStringLiteral("5 star"));
    b.click(QStringLiteral("Red"));
    b.click(QStringLiteral("Rejected"));
    // Ratings add up instead of replacing one another, unlike the tagged and untagged pair.
    EXPECT_EQ(b.store.filterStars(), IntSet({ 3, 5 }));
    EXPECT_EQ(b.store.filterColours(), StringSet({ QStringLiteral("Red") }));
    EXPECT_TRUE(b.store.filterRejected());
    EXPECT_TRUE(b.bar->button(QStringLiteral("3 star"))->isActive());
    EXPECT_FALSE(b.bar->button(QStringLiteral("1 star"))->isActive());
    // Two runs from the double click on Unrated plus one for each of the four clicks after it: 2 +
    // 4 = 6.
    EXPECT_EQ(runs.count, 6);
    // Displayed: 3 or 5 stars, red, or rejected.
    EXPECT_EQ(b.bar->countText()->text(), QStringLiteral("5/6 images"));
    EXPECT_EQ(b.bar->countText()->toolTip(), QStringLiteral("5 shown / 6 in folder"));
}

TEST(FilterBar, NumbersCountTheWholeFolder)
{
    Bar b;
    // Tagged and Untagged split the folder between them: 2 + 4 gives the 6 images of the count
    // text.
    EXPECT_EQ(b.number(QStringLiteral("Tagged")), QStringLiteral("2"));
    EXPECT_EQ(b.number(QStringLiteral("Untagged")), QStringLiteral("4")); // the rejected one included
    EXPECT_EQ(b.number(QStringLiteral("Rejected")), QStringLiteral("1"));
    EXPECT_EQ(b.number(QStringLiteral("Unrated")), QStringLiteral("3"));
    EXPECT_EQ(b.number(QStringLiteral("3 star")), QStringLiteral("2"));
    EXPECT_EQ(b.number(QStringLiteral("Red")), QStringLiteral("2"));
    EXPECT_EQ(b.number(QStringLiteral("Green")), QStringLiteral(" ")); // no image carries it
    EXPECT_EQ(b.number(QStringLiteral("Search filenames")), QStringLiteral(" "));
    EXPECT_EQ(b.number(QStringLiteral("Jump to Last Marked")), QStringLiteral(" "));
    // Filtering changes no number; marking does.
    b.click(QStringLiteral("Tagged"));
    // With the Tagged filter on, the four untagged images are out of view, yet their number stays.
    // The numbers come from the folder, the count text from what is displayed.
    EXPECT_EQ(b.number(QStringLiteral("Untagged")), QStringLiteral("4"));
    EXPECT_EQ(b.bar->countText()->text(), QStringLiteral("2/6 images"));
    // Marks the image directly, without a click on the bar, so the refresh below is needed before
    // the number is read. The image was untagged, which takes Tagged from 2 to 3.
    b.store.items()[2]->setIsTagged(true);
    b.bar->refresh();
    EXPECT_EQ(b.number(QStringLiteral("Tagged")), QStringLiteral("3"));

    // An empty folder must still give a well-formed count text with both numbers at zero.
    Bar empty(1500, {});
    EXPECT_EQ(empty.bar->countText()->text(), QStringLiteral("0/0 images"));
}

TEST(FilterBar, ArrangementFollowsTheLayoutWidth)
{
    Bar b(1500);
    b.bar->resize(2400, b.bar->height()); // room for every arrangement: the width alone decides
    struct Case {
        double width;
        bool twoRows, starsInline, coloursInline;
    };
    // The rows sit on both sides of the limits: 944 and 945 for the second row, 1124 and 1125 for
    // inline stars; at 1275 the colours are inline too. The order widens the bar up to 1275 and
    // then narrows it to 1124 and 900, so one bar has to fold its buttons back as well as unfold
    // them.
    const Case cases[] = { { 944, true, false, false }, { 945, false, false, false }, { 1125, false, true, false },
                           { 1275, false, true, true }, { 1124, false, false, false }, { 900, true, false, false } };
    for (const Case& c : cases) {
        b.bar->setLayoutWidth(c.width);
        // The new arrangement has to be laid out before visibility and positions are read below.
        QApplication::processEvents();
        EXPECT_EQ(b.bar->arrangement().twoRows, c.twoRows) << c.width;
        EXPECT_EQ(b.bar->holder(QStringLiteral("3 star"))->isVisible(), c.starsInline) << c.width;
        // The single stars and the collapsed stars button are alternatives: at every width in the
        // table exactly one of the two forms shows. The colours below follow the same rule.
        EXPECT_EQ(b.bar->holder(QStringLiteral("Filter by star rating"))->isVisible(), !c.starsInline) << c.width;
        EXPECT_EQ(b.bar->holder(QStringLiteral("Red"))->isVisible(), c.coloursInline) << c.width;
        EXPECT_EQ(b.bar->holder(QStringLiteral("Filter by colour"))->isVisible(), !c.coloursInline) << c.width;
        // Two rows: the colours, camera, search, jump and count sit below the flags.
        const int flagsTop = b.bar->holder(QStringLiteral("Tagged"))->mapTo(b.bar.get(), QPoint()).y();
        // Both tops are mapped into the bar's own coordinates, because positions relative to
        // different parent widgets could not be compared.
        const int cameraTop = b.bar->holder(QStringLiteral("Filter by camera"))->mapTo(b.bar.get(), QPoint()).y();
        EXPECT_EQ(cameraTop > flagsTop, c.twoRows) << c.width;
    }
}

TEST(FilterBar, CollapsedButtonsCountSelectedValues)
{
    // 1000 lies between 945 and 1125: one row, with stars and colours both collapsed into popover
    // buttons.
    Bar b(1000);
    b.store.setFilterStars({ 2, 4 });
    b.store.setFilterColours({ QStringLiteral("Blue") });
    b.bar->refresh();
    // On a collapsed button the number tells how many values are selected, not how many images
    // match: the set of 2 and 4 gives "2".
    EXPECT_EQ(b.number(QStringLiteral("Filter by star rating")), QStringLiteral("2"));
    EXPECT_EQ(b.bar->button(QStringLiteral("Filter by star rating"))->options().systemImage, QStringLiteral("star.fill"));
    EXPECT_EQ(b.number(QStringLiteral("Filter by colour")), QStringLiteral("1"));
    EXPECT_EQ(b.bar->button(QStringLiteral("Filter by colour"))->options().systemImage, QStringLiteral("paintpalette.fill"));
    // No camera is selected, so this button keeps the outline symbol while the other two show
    // their filled form.
    EXPECT_EQ(b.bar->button(QStringLiteral("Filter by camera"))->options().systemImage, QStringLiteral("camera"));

    // A click opens the popover (it sets, it does not toggle); its buttons act like the inline ones.
    QTest::mouseClick(b.bar->button(QStringLiteral("Filter by star rating")), Qt::LeftButton);
    ASSERT_TRUE(b.bar->showStarsFilterPopover());
    BarPopover* popover = b.bar->openPopover();
    ASSERT_NE(popover, nullptr);
    auto buttons = popover->findChildren<FilterToggleButton*>();
    // The buttons are indexed below, so a wrong number of them has to end the test here.
    ASSERT_EQ(buttons.size(), 6);
    // The position equals the rating, with 0 for unrated: position 2 is active because 2 is in the
    // filter, and the click on position 5 adds a 5 to the set.
    EXPECT_TRUE(buttons[2]->isActive());
    QTest::mouseClick(buttons[5], Qt::LeftButton);
    EXPECT_EQ(b.store.filterStars(), IntSet({ 2, 4, 5 }));
    popover->close();
    // Lets whatever the closing has queued run before the open flag is read.
    QApplication::processEvents();
    EXPECT_FALSE(b.bar->showStarsFilterPopover());
}

TEST(FilterBar, JumpButtonNamesTheKeyAndStopsDuringRemoteCulling)
{
    Bar b;
    FilterToggleButton* jump = b.bar->button(QStringLiteral("Jump to Last Marked"));
    // The expected text takes the key's name from the bindings, so a changed default key does not
    // break this check.
    EXPECT_EQ(jump->toolTip(), QStringLiteral("Jump to Last Marked (%1)").arg(KeyBindings::keyName(b.bindings.lastTagged())));
    EXPECT_TRUE(jump->isEnabled());
    // Remote culling switches off the jump button but leaves the filters usable, as the last two
    // checks show.
    b.store.setIsRemoteCullActive(true);
    b.bar->refresh();
    EXPECT_FALSE(jump->isEnabled());
    EXPECT_TRUE(b.bar->button(QStringLiteral("Tagged"))->isEnabled());
    EXPECT_TRUE(b.bar->button(QStringLiteral("Filter by camera"))->isEnabled());
}

TEST(CameraFilterPopover, RowsAllNoneAndTicks)
{
    Env env;
    // A selected model without a row must survive the ticking of other rows, which add to and
    // remove from the set. Select all, further down, replaces the set and so drops it.
    env.store.setFilterCameras({ QStringLiteral("Leica M11") }); // not in this folder
    CameraFilterPopover popover(env.store);
    QStringList rows;
    for (QCheckBox* box : popover.rows())
        rows << box->text();
    // Plain character order: capitals first; the model as it stands, with its count.
    EXPECT_EQ(rows, QStringList({ "Canon EOS R5", "NIKON Z 9", "canon eos r5" }));
    // isHidden tells whether the widget itself was hidden, so it works here although the popover
    // is never shown; isVisible would be false either way.
    EXPECT_TRUE(popover.emptyText()->isHidden());
    // Collects the labels next to each box through the box's parent. This relies on every row
    // having a parent widget of its own; with a shared one each count would turn up several times.
    const QStringList counts = [&] {
        QStringList out;
        for (QCheckBox* box : popover.rows())
            for (QLabel* label : box->parentWidget()->findChildren<QLabel*>())
                out << label->text();
        return out;
    }();
    EXPECT_EQ(counts, QStringList({ "(2)", "(2)", "(1)" }));

    FilterCounter runs(env.store);
    // Row 1 is "NIKON Z 9" in the order checked above. Ticking and unticking it run the filter
    // once each.
    popover.rows()[1]->setChecked(true);
    EXPECT_EQ(env.store.filterCameras(), StringSet({ "Leica M11", "NIKON Z 9" }));
    popover.rows()[1]->setChecked(false);
    EXPECT_EQ(runs.count, 2);
    popover.selectAll();
    EXPECT_EQ(env.store.filterCameras(), StringSet({ "Canon EOS R5", "NIKON Z 9", "canon eos r5" }));
    popover.selectAll(); // no change, applied all the same
    // Two runs from the tick and untick, and one from each call of selectAll, the second of which
    // changes nothing.
    EXPECT_EQ(runs.count, 4);
    QApplication::processEvents();
    EXPECT_TRUE(popover.rows()[0]->isChecked());
    popover.selectNone();
    EXPECT_TRUE(env.store.filterCameras().isEmpty());

    // Two images without a camera model: they produce no row, not even a blank one, and the
    // explanatory text takes the place of the list.
    Env bare({ { "a.jpg", false, false, 0, {}, {} }, { "b.jpg", false, false, 0, {}, {} } });
    CameraFilterPopover none(bare.store);
    EXPECT_TRUE(none.rows().isEmpty());
    EXPECT_FALSE(none.emptyText()->isHidden());
    EXPECT_EQ(none.emptyText()->text(), QStringLiteral("No camera information found in this folder."));
}

TEST(CameraFilterPopover, TwentyModelsScrollWithin240)
{
    QList<Marks> folder;
    // Numbers are padded to two digits, "Camera 00" to "Camera 19", which gives twenty different
    // models with one image each.
    for (int i = 0; i < 20; ++i)
        folder.append({ QStringLiteral("IMG_%1.jpg").arg(i), false, false, 0, {}, QStringLiteral("Camera %1").arg(i, 2, 10, QChar('0')) });
    Env env(folder);
    CameraFilterPopover popover(env.store);
    popover.show();
    QApplication::processEvents();
    EXPECT_EQ(popover.rows().size(), 20);
    EXPECT_LE(popover.list()->height(), 240);
    // The content must really be taller than 240, or the height limit checked above would hold
    // without any scrolling.
    EXPECT_GT(popover.list()->widget()->sizeHint().height(), 240);
}

// Whatever the list's length and the names' width, every count stands clear of the scroller,
// which is shown exactly when the list scrolls.
TEST(CameraFilterPopover, TheScrollerNeverCoversACount)
{
    const struct {
        const char* name;
        int models;
        QString prefix;
        bool scrolls;
    } cases[] = {
        { "three short", 3, QStringLiteral("Cam "), false },
        { "twenty", 20, QStringLiteral("Camera "), true },
        { "twenty long", 20, QStringLiteral("ILCE-7RM5 Professional Edition "), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Marks> folder;
        // Numbering starts at 10 so that all names in a case have two digits. The extra image
        // below reuses number 10, so it raises the first model's count to 2 and adds no row.
        for (int i = 0; i < c.models; ++i)
            folder.append({ QStringLiteral("IMG_%1.jpg").arg(i), false, false, 0, {}, c.prefix + QString::number(i + 10) });
        folder.append({ QStringLiteral("IMG_x.jpg"), false, false, 0, {}, c.prefix + QStringLiteral("10") }); // a count of 2
        Env env(folder);
        BarPopover popover(new CameraFilterPopover(env.store), nullptr);
        popover.showBelowAnchor();
        QApplication::processEvents();
        // The cast holds because the content is the very CameraFilterPopover handed to the
        // constructor above.
        auto* content = static_cast<CameraFilterPopover*>(popover.content());
        QScrollArea* list = content->list();
        QScrollBar* scroller = list->verticalScrollBar();
        EXPECT_EQ(scroller->isVisible(), c.scrolls);
        EXPECT_LE(list->height(), CameraFilterPopover::kMaxListHeight);
        ASSERT_EQ(content->rows().size(), c.models);
        for (QCheckBox* box : content->rows()) {
            const auto labels = box->parentWidget()->findChildren<QLabel*>();
            ASSERT_EQ(labels.size(), 1) << box->text().toStdString();
            QLabel* count = labels.first();
            const QRect inViewport(count->mapTo(list->viewport(), QPoint(0, 0)), count->size());
            // The point at x = width is the first one past the check box, so a count may begin
            // right there but no further left.
            EXPECT_GE(inViewport.left(), box->mapTo(list->viewport(), QPoint(box->width(), 0)).x())
                << "the count runs into its name";
            // QRect::right() is the last column inside the rectangle, left + width - 1, so the
            // limit is the viewport's width less one: in a viewport 200 wide the count may reach
            // column 199.
            EXPECT_LE(inViewport.right(), list->viewport()->width() - 1)
                << count->text().toStdString() << " of " << box->text().toStdString() << " is cut off";
            if (c.scrolls) {
                // The scroll bar is not a child of the viewport, so the two rectangles are
                // compared in screen coordinates.
                const QRect countOnScreen(count->mapToGlobal(QPoint(0, 0)), count->size());
                const QRect scrollerOnScreen(scroller->mapToGlobal(QPoint(0, 0)), scroller->size());
                EXPECT_LE(countOnScreen.right() + CameraFilterPopover::kScrollerGap, scrollerOnScreen.left());
            }
        }
    }
}

// On the dark scheme the boxes stand out from the popover: ticked and unticked alike show a box
// clearly lighter or darker than the surface around it.
TEST(CameraFilterPopover, CheckBoxesAreSeenInEitherScheme)
{
    for (const auto scheme : { Theme::Scheme::dark, Theme::Scheme::light }) {
        // The scheme is global to the process and has to be set before the widgets are built and
        // drawn.
        Theme::apply(scheme);
        SCOPED_TRACE(scheme == Theme::Scheme::dark ? "dark" : "light");
        Env env;
        // Ticks one model and leaves the others unticked, so both looks of the box are measured in
        // each scheme.
        env.store.setFilterCameras({ QStringLiteral("NIKON Z 9") });
        BarPopover popover(new CameraFilterPopover(env.store), nullptr);
        popover.showBelowAnchor();
        QApplication::processEvents();
        auto* content = static_cast<CameraFilterPopover*>(popover.content());
        const QImage shot = popover.grab().toImage();
        // A pixel near the left edge, halfway down, stands for the plain background that the boxes
        // are compared with.
        const QColor surface = shot.pixelColor(3, shot.height() / 2);
        for (QCheckBox* box : content->rows()) {
            QStyleOptionButton option;
            option.initFrom(box);
            // Asks the style where it draws the indicator, because the box widget also covers its
            // text, whose contrast would hide a box that cannot be seen.
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            const QRect onPopover(box->mapTo(&popover, indicator.topLeft()), indicator.size());
            // Keeps the largest difference in lightness of any indicator pixel from the surface,
            // lighter or darker. Lightness runs from 0 to 1: on a surface of 0.3 some pixel must
            // be above 0.5 or below 0.1.
            double most = 0;
            for (int y = onPopover.top(); y <= onPopover.bottom(); ++y)
                for (int x = onPopover.left(); x <= onPopover.right(); ++x)
                    most = std::max(most, double(std::abs(shot.pixelColor(x, y).lightnessF() - surface.lightnessF())));
            EXPECT_GT(most, 0.2) << box->text().toStdString() << (box->isChecked() ? " ticked" : " unticked");
        }
    }
    // Puts the light scheme back, since the setting would otherwise carry over into tests that run
    // later in this process.
    Theme::apply(Theme::Scheme::light);
}

TEST(FilenameSearch, DebounceWritesOnceAfterTheLastKey)
{
    Env env;
    FilterCounter runs(env.store);
    FilenameSearchField field(env.store, env.scheduler);
    field.show();
    QApplication::processEvents();
    // Keys come 150 ms apart, less than the 200 ms delay, so each one restarts the wait. 750 ms
    // pass in all without a write.
    for (QChar c : QStringLiteral("IMG_0")) {
        QTest::keyClicks(field.lineEdit(), QString(c));
        env.scheduler->advanceMs(150);
    }
    EXPECT_EQ(runs.count, 0);
    EXPECT_TRUE(env.store.searchText().isEmpty());
    // The last key is already 150 ms old: 49 more make 199, still too early, and the next single
    // millisecond reaches 200.
    env.scheduler->advanceMs(49);
    EXPECT_EQ(runs.count, 0);
    env.scheduler->advanceMs(1);
    EXPECT_EQ(env.store.searchText(), QStringLiteral("IMG_0"));
    EXPECT_EQ(runs.count, 1);
    // A further second shows that the write happens once and does not repeat.
    env.scheduler->advanceMs(1000);
    EXPECT_EQ(runs.count, 1);
}

TEST(FilenameSearch, OpeningWithTheCurrentTextRewritesNothing)
{
    Env env;
    // Set before the field exists: the field takes its draft from the store when it is built, and
    // that must not count as typing.
    env.store.setSearchText(QStringLiteral("IMG"));
    env.store.setSelectedIDs({ env.store.items()[0]->id, env.store.items()[1]->id });
    FilterCounter runs(env.store);
    FilenameSearchField field(env.store, env.scheduler);
    field.show();
    QApplication::processEvents();
    EXPECT_EQ(field.draft(), QStringLiteral("IMG"));
    env.scheduler->advanceMs(1000);
    EXPECT_EQ(runs.count, 0);
    EXPECT_EQ(env.store.selectedIDs().size(), 2); // the multi-selection survives
    // Typing back to the text in effect writes nothing either.
    QTest::keyClicks(field.lineEdit(), QStringLiteral("x"));
    // Removing the "x" brings the draft back to "IMG". The 250 ms that follow exceed the delay, so
    // the absence of a run comes from the equal text and not from a wait still going on.
    QTest::keyClick(field.lineEdit(), Qt::Key_Backspace);
    env.scheduler->advanceMs(250);
    EXPECT_EQ(runs.count, 0);
}

TEST(FilenameSearch, ClearEscapeAndFocus)
{
    Env env;
    FilenameSearchField field(env.store, env.scheduler);
    field.show();
    // Keyboard focus needs an active window. Activation and focus take effect through events,
    // which are processed before the store is asked.
    field.activateWindow();
    field.lineEdit()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(env.store.isSearchFieldFocused());
    QTest::keyClicks(field.lineEdit(), QStringLiteral("DSC"));
    env.scheduler->advanceMs(200);
    EXPECT_EQ(env.store.searchText(), QStringLiteral("DSC"));
    EXPECT_TRUE(field.clearButton()->isVisibleTo(&field));

    FilterCounter runs(env.store);
    // This key starts a new 200 ms wait that is still open when clear is called.
    QTest::keyClicks(field.lineEdit(), QStringLiteral("_"));
    field.clear(); // at once, and the pending write is dropped
    EXPECT_TRUE(env.store.searchText().isEmpty());
    EXPECT_EQ(runs.count, 1);
    // Well past the delay: had the dropped write still been pending, it would have put "DSC_" back
    // and raised the count to 2.
    env.scheduler->advanceMs(500);
    EXPECT_EQ(runs.count, 1);
    EXPECT_FALSE(field.clearButton()->isVisibleTo(&field));

    QTest::keyClicks(field.lineEdit(), QStringLiteral("IMG"));
    // Escape arrives while the write for "IMG" is still waiting; it empties the draft and also
    // gives up the focus.
    QTest::keyClick(field.lineEdit(), Qt::Key_Escape);
    EXPECT_TRUE(field.draft().isEmpty());
    EXPECT_TRUE(env.store.searchText().isEmpty());
    EXPECT_FALSE(env.store.isSearchFieldFocused());
}

TEST(FilenameSearch, PressOutsideTakesTheFocusInsideKeepsIt)
{
    Env env;
    QWidget window;
    // The window owns both children and is declared after env, so the field is destroyed while the
    // store still exists.
    auto* field = new FilenameSearchField(env.store, env.scheduler, &window);
    auto* other = new QWidget(&window);
    // Placed at y = 100, away from the field, to give a point that is inside the window but
    // outside the field.
    other->setGeometry(0, 100, 200, 50);
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    field->lineEdit()->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(field->isFocused());
    // The result tells whether the press took the focus away, not merely whether it fell outside.
    // The last call below is outside too and returns false, because no focus was left to take.
    EXPECT_FALSE(field->pressOutside(&window, field->mapToGlobal(QPoint(5, 5))));
    EXPECT_TRUE(field->isFocused());
    EXPECT_TRUE(field->pressOutside(&window, other->mapToGlobal(QPoint(10, 10))));
    EXPECT_FALSE(env.store.isSearchFieldFocused());
    // Not focused: a press does nothing more.
    EXPECT_FALSE(field->pressOutside(&window, other->mapToGlobal(QPoint(10, 10))));
}

TEST(FilenameSearch, AWritePendingWhenThePopoverClosesStillLands)
{
    Env env;
    {
        // The inner scope destroys the field 50 ms after the last key, with 150 ms of the wait
        // left. The write therefore has to rely on things that outlive the field, such as the
        // store.
        FilenameSearchField field(env.store, env.scheduler);
        field.show();
        QApplication::processEvents();
        QTest::keyClicks(field.lineEdit(), QStringLiteral("0100"));
        env.scheduler->advanceMs(50);
    }
    env.scheduler->advanceMs(200);
    EXPECT_EQ(env.store.searchText(), QStringLiteral("0100"));
}

TEST(FilterBar, SearchPopoverOpensAFreshFieldWithTheCurrentText)
{
    Bar b;
    b.store.setSearchText(QStringLiteral("DSC"));
    b.bar->refresh();
    EXPECT_EQ(b.bar->button(QStringLiteral("Search filenames"))->options().systemImage,
              QStringLiteral("magnifyingglass.circle.fill"));
    EXPECT_TRUE(b.bar->button(QStringLiteral("Search filenames"))->isActive());
    // Opens the popover directly; what matters here is that the field inside it starts from the
    // text already in the store.
    b.bar->openSearchPopover();
    QApplication::processEvents();
    ASSERT_TRUE(b.bar->showSearchPopover());
    auto* field = b.bar->openPopover()->findChild<FilenameSearchField*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->draft(), QStringLiteral("DSC"));
}
