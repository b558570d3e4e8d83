// Sorting, selection and navigation of the image store.
#include "library/ImageStore.h"
#include "platform/Scheduler.h"

#include "TestSupport.h"

namespace {

// An empty date stands for an image without a capture time; the tests write it as std::nullopt or
// as {}.
struct Spec {
    QString name;
    std::optional<QDateTime> date;
};

// The date and the UTC zone are fixed, so two calls differ by hour and minute alone and the order
// doesn't depend on the machine's time zone.
QDateTime at(int hour, int minute = 0)
{
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute), Qt::UTC);
}

// The EXIF record is read out, given the capture date and stored back whole, since the date is one
// field of that record. An empty s.date leaves the item undated, which puts it behind the dated
// ones in a capture date sort.
ImageItemPtr makeItem(const Spec& s)
{
    auto item = ImageItem::create("/shoot/" + s.name, "/shoot");
    ExifInfo exif = item->exifInfo();
    exif.captureDate = s.date;
    item->setExifInfo(exif);
    return item;
}

ImageItemList makeItems(const QList<Spec>& specs)
{
    ImageItemList list;
    for (const Spec& s : specs)
        list.append(makeItem(s));
    return list;
}

// Flattens the items to file names in their current order, so a whole sort result can be compared
// in one expectation.
QStringList names(const ImageItemList& items)
{
    QStringList out;
    for (const auto& i : items)
        out << i->filename;
    return out;
}

// A store whose cull timer runs on a manual scheduler, with n undated items a0…a(n-1) in
// that order.
struct Fixture {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::unique_ptr<ImageStore> store;
    explicit Fixture(int n = 0)
    {
        // The manual scheduler is the shared one just while the store is constructed, so this
        // store's cull timer runs on it. Resetting to nullptr straight afterwards keeps it away
        // from whatever asks for the shared scheduler later.
        Scheduler::setShared(scheduler);
        store = std::make_unique<ImageStore>();
        Scheduler::setShared(nullptr);
        QList<Spec> specs;
        // The number is padded to two digits, giving a00.jpg, a01.jpg and so on. Up to 100 items,
        // name order therefore equals index order, and a sort of these undated items leaves each
        // index on the same image.
        for (int i = 0; i < n; ++i)
            specs.append({ QString("a%1.jpg").arg(i, 2, 10, QLatin1Char('0')), std::nullopt });
        store->setItems(makeItems(specs));
    }
    ImageStore& s() { return *store; }
    // Looks the id up in the current items order, so after a sort the same i can give another
    // image. There is no bounds check: i must be below the number of items.
    QUuid id(int i) { return store->items()[i]->id; }
    CullTimer::RunState timerState() { return store->cullTimer()->runState; }
};

} // namespace

TEST(Navigation, CaptureDateOrderTiesByNameAndPutsUndatedLast)
{
    Fixture f;
    // D at 9:00 comes before the two images of 10:00, where B precedes C by name. A, E and Z have
    // no date and follow in name order, although A would lead a sort by name alone.
    f.s().setItems(makeItems({ { "B.jpg", at(10) }, { "A.jpg", std::nullopt }, { "C.jpg", at(10) }, { "D.jpg", at(9) },
                               { "Z.jpg", std::nullopt }, { "E.jpg", std::nullopt } }));
    f.s().applySort();
    EXPECT_EQ(names(f.s().items()), QStringList({ "D.jpg", "B.jpg", "C.jpg", "A.jpg", "E.jpg", "Z.jpg" }));
}

TEST(Navigation, FilenameOrderIsNumericAwareAndIgnoresCase)
{
    struct Case {
        QString a, b;
        bool aFirst;
    };
    // In the last pair the digit runs count as 100 and 99, so DSC0100 comes second. Comparing
    // character by character would put it first, because '1' sorts before '9'. The B.jpg and a.jpg
    // pair is tried both ways round, as a comparison that ignored its arguments' order would pass
    // one of them.
    for (const Case& c : { Case { "IMG_9.CR3", "IMG_10.CR3", true }, Case { "img_2.jpg", "IMG_10.jpg", true },
                           Case { "a.jpg", "B.jpg", true }, Case { "B.jpg", "a.jpg", false },
                           Case { "DSC0100.ARW", "DSC099.ARW", false } }) {
        auto a = makeItem({ c.a, {} });
        auto b = makeItem({ c.b, {} });
        EXPECT_EQ(ImageStore::filenameOrder(*a, *b), c.aFirst) << c.a.toStdString() << " vs " << c.b.toStdString();
    }
    // Equal names (two subfolders) keep their order: the sort is stable.
    Fixture f;
    auto x = ImageItem::create("/shoot/x/IMG_1.JPG", "/shoot");
    auto y = ImageItem::create("/shoot/y/IMG_1.JPG", "/shoot");
    // IMG_0 is given last and has to move to the front, so the sort really rearranges the list. x
    // and y shift from 0 and 1 to 1 and 2 and must keep their relative order.
    f.s().setItems({ x, y, makeItem({ "IMG_0.JPG", {} }) });
    f.s().setSortOrder(SortOrder::filename);
    EXPECT_EQ(f.s().items()[1], x);
    EXPECT_EQ(f.s().items()[2], y);
}

TEST(Navigation, FilenameOrderTable)
{
    // The Finder's order: case ignored, digit runs by value, and at the first difference a
    // space before "_", "_" before "-", "-" before ".", punctuation before digits, digits
    // before letters.
    const QStringList expected {
        "DSC 2.jpg", "DSC_2.jpg", "DSC-2.jpg", "DSC.2.jpg", "DSC2.jpg", "dsc3.jpg", "DSC10.jpg", "DSCa.jpg",
        "IMG_1 copy.jpg", "IMG_1_edit.jpg", "IMG_1-2.jpg", "IMG_1.jpg", "img_2.jpg", "IMG_10.jpg", "IMG_100.jpg",
        "Shoot 9 day.jpg", "shoot 10 Day.jpg",
    };
    // Each name is compared with each other one in both directions and with itself. For i == j the
    // expected result is false: filenameOrder must be a strict "comes before", as sorting
    // algorithms require of their comparison.
    for (int i = 0; i < expected.size(); ++i)
        for (int j = 0; j < expected.size(); ++j) {
            auto a = makeItem({ expected[i], {} });
            auto b = makeItem({ expected[j], {} });
            EXPECT_EQ(ImageStore::filenameOrder(*a, *b), i < j) << expected[i].toStdString() << " vs " << expected[j].toStdString();
        }
    // Sorting a shuffled folder gives the table's order.
    Fixture f;
    QList<Spec> specs;
    // The table has 17 names, and 7 shares no factor with 17, so (i * 7) % 17 visits each index
    // once: 10, then 3, and so on. If the table grows to a multiple of 7, names would repeat and
    // others drop out, and the comparison below would fail.
    for (int i = expected.size() - 1; i >= 0; --i)
        specs.append({ expected[(i * 7) % expected.size()], std::nullopt });
    f.s().setItems(makeItems(specs));
    f.s().setSortOrder(SortOrder::filename);
    EXPECT_EQ(names(f.s().items()), expected);
}

TEST(Navigation, SettingTheSameSortOrderSortsAgainAndSelectsTheFirst)
{
    Fixture f;
    f.s().setItems(makeItems({ { "b.jpg", {} }, { "a.jpg", {} } }));
    // Index 1 and a non-empty multi-selection are set up first, so that the reset to index 0 and
    // to an empty set below is a visible effect of the sort.
    f.s().setSelectedIndex(1);
    f.s().setSelectedIDs({ f.id(0) });
    // The generation is read and the signal connected after the setup, so that just the effects of
    // setSortOrder are measured.
    const quint64 generation = ImageItem::metadataGeneration();
    int itemsSignals = 0;
    QObject::connect(f.store.get(), &ImageStore::itemsChanged, [&] { ++itemsSignals; });
    // Both images are undated, so capture date order falls back to the name and turns b, a into a,
    // b.
    f.s().setSortOrder(SortOrder::captureDate); // unchanged value
    EXPECT_EQ(names(f.s().items()), QStringList({ "a.jpg", "b.jpg" }));
    EXPECT_EQ(itemsSignals, 1); // one publication per sort
    EXPECT_GT(ImageItem::metadataGeneration(), generation);
    EXPECT_EQ(f.s().selectedIndex(), 0);
    EXPECT_TRUE(f.s().selectedIDs().isEmpty());
    EXPECT_FALSE(f.s().selectionAnchorID);
    // Burst grouping restarts (with grouping off it reports itself complete at once) …
    EXPECT_TRUE(f.s().isGroupingComplete());
    // … but not for an empty folder.
    Fixture empty;
    empty.s().setSortOrder(SortOrder::filename);
    EXPECT_FALSE(empty.s().isGroupingComplete());
}

TEST(Navigation, ApplySortSelectsItemZeroEvenWhenHiddenAndPreservingVariantKeepsTheImage)
{
    Fixture f;
    f.s().setItems(makeItems({ { "c.jpg", {} }, { "a.jpg", {} }, { "b.jpg", {} } }));
    f.s().items()[0]->setIsTagged(true); // c
    f.s().setFilterTagged(true);
    f.s().applySort(); // a, b, c: a is hidden
    EXPECT_EQ(f.s().selectedIndex(), 0);
    EXPECT_EQ(f.s().selectedItem()->filename, "a.jpg");

    f.s().setFilterTagged(false);
    // After the sort above the order is a, b, c, so index 1 is b.
    f.s().setSelectedIndex(1); // b
    ExifInfo dated = f.s().items()[1]->exifInfo();
    dated.captureDate = at(8);
    f.s().items()[1]->setExifInfo(dated); // b is now the only dated image: it sorts first
    // b moves from index 1 to 0 and the selection must follow it. Had the index stayed at 1, the
    // selected image would now be a.
    f.s().applySortPreservingSelection();
    EXPECT_EQ(names(f.s().items()), QStringList({ "b.jpg", "a.jpg", "c.jpg" }));
    EXPECT_EQ(f.s().selectedItem()->filename, "b.jpg");
}

TEST(Navigation, StoreMovesNeverCountAsCullActionsUserMovesDo)
{
    struct Case {
        const char* what;
        // Runs on a store of five images with index 2 selected, so indices used here must stay
        // below 5, and there is room to move in both directions.
        std::function<void(Fixture&)> act;
        bool counts;
    };
    const std::vector<Case> cases {
        { "applySort", [](Fixture& f) { f.s().applySort(); }, false },
        { "setSortOrder", [](Fixture& f) { f.s().setSortOrder(SortOrder::filename); }, false },
        { "applySortPreservingSelection", [](Fixture& f) { f.s().applySortPreservingSelection(); }, false },
        { "filter hides the selection", [](Fixture& f) {
             // Image 3 becomes the only tagged one, so the filter hides the selected image 2 and
             // the store has to choose another selection by itself.
             f.s().items()[3]->setIsTagged(true);
             f.s().setFilterTagged(true);
         }, false },
        { "reselectAfterFilterDrop", [](Fixture& f) {
             f.s().items()[3]->setIsTagged(true);
             f.s().stickyVisibleIDs(); // nothing sticky
             f.s().setFilterTagged(true);
             f.s().reselectAfterFilterDrop(2);
         }, false },
        { "closeFolder", [](Fixture& f) { f.s().closeFolder(); }, false },
        { "selectNext", [](Fixture& f) { f.s().selectNext(); }, true },
        { "selectPrevious", [](Fixture& f) { f.s().selectPrevious(); }, true },
        { "ctrlClickSelect", [](Fixture& f) { f.s().ctrlClickSelect(f.id(1), 1); }, true },
        { "shiftClickSelect", [](Fixture& f) { f.s().shiftClickSelect(f.id(3), 3); }, true },
        { "view assignment", [](Fixture& f) { f.s().setSelectedIndex(4); }, true },
    };
    for (const Case& c : cases) {
        // Each case gets a new fixture, because a timer started by one case would hide what the
        // next one does.
        Fixture f(5);
        // setSelectedIndex counts as a user action unless this flag is set, as the "view
        // assignment" case shows. Without it, choosing the starting image would already start the
        // timer and the ASSERT below would fail.
        f.s().isSystemReselecting = true;
        f.s().setSelectedIndex(2);
        f.s().isSystemReselecting = false;
        ASSERT_EQ(f.timerState(), CullTimer::RunState::notStarted);
        c.act(f);
        EXPECT_EQ(f.timerState() == CullTimer::RunState::running, c.counts) << c.what;
        // A store method that moves the selection itself must leave the flag cleared. If it stayed
        // set, later user moves would no longer count.
        EXPECT_FALSE(f.s().isSystemReselecting) << c.what;
    }
}

TEST(Navigation, SelectNextAndPreviousStopAtBothEndsAndEmptyTheMultiSelection)
{
    Fixture f(4);
    f.s().items()[1]->setIsTagged(true);
    f.s().items()[3]->setIsTagged(true);
    f.s().setFilterTagged(true); // displays 1 and 3; selection moves to 1
    EXPECT_EQ(f.s().selectedIndex(), 1);
    f.s().selectNext();
    EXPECT_EQ(f.s().selectedIndex(), 3); // skips the hidden 2
    // Both displayed images are put into the multi-selection while the selection stands on the
    // last one. selectNext can't move from there, but it must still empty the set.
    f.s().setSelectedIDs({ f.id(1), f.id(3) });
    f.s().selectNext();
    EXPECT_EQ(f.s().selectedIndex(), 3); // no wrap-around
    EXPECT_TRUE(f.s().selectedIDs().isEmpty());
    f.s().selectPrevious();
    EXPECT_EQ(f.s().selectedIndex(), 1);
    // Image 1 is the first displayed image; index 0 exists but is hidden, so the selection stays.
    f.s().selectPrevious();
    EXPECT_EQ(f.s().selectedIndex(), 1);
    // A hidden selection does not move.
    f.s().releaseStickyVisible();
    f.s().setSelectedIndex(2);
    f.s().selectNext();
    EXPECT_EQ(f.s().selectedIndex(), 2);
    // Empty folder: nothing happens.
    Fixture empty;
    empty.s().selectNext();
    empty.s().selectPrevious();
    // The index is 0 even with no items, so it doesn't tell whether an image is selected. The
    // empty selectedItem does.
    EXPECT_EQ(empty.s().selectedIndex(), 0);
    EXPECT_FALSE(empty.s().selectedItem());
}

TEST(Navigation, CtrlClickBuildsAndShrinksTheMultiSelection)
{
    Fixture f(5);
    // On the selected image with no multi-selection: a multi-selection of that one image.
    f.s().setSelectedIndex(2);
    // The click first takes the selected image into the multi-selection and then handles the
    // clicked one. Here both are image 2, and it must stay in the set instead of being toggled out
    // again.
    f.s().ctrlClickSelect(f.id(2), 2);
    EXPECT_EQ(f.s().selectedIDs(), UuidSet({ f.id(2) }));
    // The id is listed twice, once from the selection and once from the click. selectionOrder can
    // thus hold duplicates and be longer than selectedIDs.
    EXPECT_EQ(f.s().selectionOrder, QList<QUuid>({ f.id(2), f.id(2) }));
    EXPECT_EQ(f.s().selectionAnchorID, f.id(2));

    f.s().ctrlClickSelect(f.id(4), 4);
    f.s().ctrlClickSelect(f.id(0), 0);
    EXPECT_EQ(f.s().selectedIDs(), UuidSet({ f.id(2), f.id(4), f.id(0) }));
    // Removing a member still moves the selection to it.
    f.s().ctrlClickSelect(f.id(2), 2);
    EXPECT_EQ(f.s().selectedIDs(), UuidSet({ f.id(4), f.id(0) }));
    EXPECT_EQ(f.s().selectedIndex(), 2);
    // Removing the image must drop both of its entries; one left behind would still name a
    // deselected image.
    EXPECT_FALSE(f.s().selectionOrder.contains(f.id(2)));
    EXPECT_EQ(f.s().firstSelectedItem()->id, f.id(4)); // click order, not items order
    // Deselecting the last members leaves an empty multi-selection (single selection).
    f.s().ctrlClickSelect(f.id(4), 4);
    f.s().ctrlClickSelect(f.id(0), 0);
    EXPECT_TRUE(f.s().selectedIDs().isEmpty());
    EXPECT_EQ(f.s().selectedIndex(), 0);
    // The single selection stands on image 0, yet the result is empty: firstSelectedItem looks at
    // the multi-selection, not at selectedIndex.
    EXPECT_FALSE(f.s().firstSelectedItem());
    // The next ctrl-click starts from the single selection again.
    f.s().ctrlClickSelect(f.id(3), 3);
    EXPECT_EQ(f.s().selectedIDs(), UuidSet({ f.id(0), f.id(3) }));
    EXPECT_EQ(f.s().selectionOrder, QList<QUuid>({ f.id(0), f.id(3) }));
}

TEST(Navigation, ShiftClickSelectsTheDisplayedRangeFromTheAnchor)
{
    Fixture f(8);
    f.s().setSelectedIndex(5);
    f.s().shiftClickSelect(f.id(2), 2); // backwards, anchor from the selection
    EXPECT_EQ(f.s().selectedIDs(), UuidSet({ f.id(2), f.id(3), f.id(4), f.id(5) }));
    // The order runs from the anchor to the clicked image, so a backwards range is listed 5, 4, 3,
    // 2 and firstSelectedItem gives the anchor, not the lowest index.
    EXPECT_EQ(f.s().selectionOrder, QList<QUuid>({ f.id(5), f.id(4), f.id(3), f.id(2) }));
    EXPECT_EQ(f.s().firstSelectedItem()->id, f.id(5));
    EXPECT_EQ(f.s().selectedIndex(), 2);
    EXPECT_FALSE(f.s().selectionAnchorID); // an anchor taken from the selection is not stored
    // The next shift-click starts from the image selected now.
    f.s().shiftClickSelect(f.id(4), 4);
    // The earlier click moved the selection to 2, so the new range is 2 to 4. It replaces the old
    // one: image 5 is no longer in the set.
    EXPECT_EQ(f.s().selectedIDs(), UuidSet({ f.id(2), f.id(3), f.id(4) }));
    EXPECT_EQ(f.s().selectionOrder.first(), f.id(2));
}

TEST(Navigation, ShiftClickAcrossAFilterSkipsHiddenImages)
{
    Fixture f(6);
    // Images 1 and 4 stay untagged and hidden. The range from 0 to 5 spans six items, of which the
    // four displayed ones are selected.
    for (int i : { 0, 2, 3, 5 })
        f.s().items()[i]->setIsTagged(true);
    f.s().setFilterTagged(true);
    f.s().selectionAnchorID = f.id(0);
    f.s().shiftClickSelect(f.id(5), 5);
    EXPECT_EQ(f.s().selectedIDs(), UuidSet({ f.id(0), f.id(2), f.id(3), f.id(5) }));
    EXPECT_EQ(f.s().selectionAnchorID, f.id(0)); // a stored anchor stays
}

TEST(Navigation, ShiftClickFromAHiddenAnchorFallsBackToASingleSelection)
{
    Fixture f(6);
    f.s().items()[4]->setIsTagged(true);
    f.s().items()[5]->setIsTagged(true);
    f.s().setFilterTagged(true);
    // Image 1 is hidden by the filter but is put into the anchor, the order and the set. With no
    // displayed start there is no range to span, so the click must clear the set and the order and
    // make image 5 the new anchor.
    f.s().selectionAnchorID = f.id(1); // hidden
    f.s().selectionOrder = { f.id(1) };
    f.s().setSelectedIDs({ f.id(1) });
    f.s().shiftClickSelect(f.id(5), 5);
    EXPECT_EQ(f.s().selectedIndex(), 5);
    EXPECT_TRUE(f.s().selectedIDs().isEmpty());
    EXPECT_TRUE(f.s().selectionOrder.isEmpty());
    EXPECT_EQ(f.s().selectionAnchorID, f.id(5));
}

TEST(Navigation, SelectAllTakesTheDisplayedImages)
{
    Fixture f(4);
    f.s().items()[1]->setStarRating(3);
    f.s().items()[2]->setStarRating(3);
    f.s().setFilterStars({ 3 });
    // Image 0 is not displayed under the three-star filter. It is placed here to show that
    // selectAll fills the set and the anchor without rewriting the click order.
    f.s().selectionOrder = { f.id(0) };
    f.s().selectAll();
    EXPECT_EQ(f.s().selectedIDs(), UuidSet({ f.id(1), f.id(2) }));
    EXPECT_EQ(f.s().selectionAnchorID, f.id(1));
    EXPECT_EQ(f.s().selectionOrder, QList<QUuid>({ f.id(0) })); // untouched
    // No image has five stars, so nothing is displayed, and selectAll must also clear the anchor
    // left from the call before.
    f.s().setFilterStars({ 5 });
    f.s().selectAll();
    EXPECT_TRUE(f.s().selectedIDs().isEmpty());
    EXPECT_FALSE(f.s().selectionAnchorID);
    // firstSelectedItem ignores stale ids in selectionOrder and falls back to items order.
    f.s().setFilterStars({});
    f.s().selectionOrder = { f.id(0) };
    // Neither member is in selectionOrder, which names just image 0. Image 2 comes before image 3
    // in the items, so it is the first.
    f.s().setSelectedIDs({ f.id(3), f.id(2) });
    EXPECT_EQ(f.s().firstSelectedItem()->id, f.id(2));
}

TEST(Navigation, ReselectAfterFilterDropClampsToTheLastDisplayedImage)
{
    Fixture f(10);
    for (int i : { 0, 1, 2, 3, 4 })
        f.s().items()[i]->setIsTagged(true);
    f.s().setFilterTagged(true);
    f.s().holdSelectionThroughFilterChange();
    f.s().isSystemReselecting = true;
    f.s().setSelectedIndex(8); // hidden
    f.s().isSystemReselecting = false;
    const int signal = f.s().scrollToSelectionSignal();
    // The argument is a position among the displayed images, not an items index. Five images are
    // displayed, at positions 0 to 4, so 7 is clamped to 4. The move asks for one scroll and
    // doesn't start the timer.
    f.s().reselectAfterFilterDrop(7);
    EXPECT_EQ(f.s().selectedIndex(), 4);
    EXPECT_EQ(f.s().scrollToSelectionSignal(), signal + 1);
    EXPECT_EQ(f.timerState(), CullTimer::RunState::notStarted);
    // Still displayed: nothing happens.
    f.s().reselectAfterFilterDrop(0);
    EXPECT_EQ(f.s().selectedIndex(), 4);
    EXPECT_EQ(f.s().scrollToSelectionSignal(), signal + 1);
    EXPECT_EQ(f.s().selectedDisplayPosition(), 4);
}

TEST(Navigation, ProgressPositionFollowsTheAnchorThenTheSelection)
{
    Fixture f(5);
    f.s().setSelectedIndex(1);
    // The pair is a position counted from 1 and the number of images, so index 1 of five gives 2
    // and 5.
    EXPECT_EQ(f.s().progressPosition(), std::make_optional(std::pair { 2, 5 }));
    // The noted image 3 becomes the anchor and the position turns to 4 of 5, while the selection
    // is still on index 1.
    f.s().noteProgress(*f.s().items()[3]);
    EXPECT_EQ(f.s().progressAnchorID(), f.id(3));
    EXPECT_EQ(f.s().progressPosition(), std::make_optional(std::pair { 4, 5 }));
    // The timer gets its progress through this callback, which must give the same pair as the
    // store.
    EXPECT_EQ(f.s().cullTimer()->progressProvider(), f.s().progressPosition());
    f.s().setSelectedIndex(2); // any selection change drops the anchor
    EXPECT_FALSE(f.s().progressAnchorID());
    EXPECT_EQ(f.s().progressPosition(), std::make_optional(std::pair { 3, 5 }));
    // Selected image hidden and no anchor: nothing.
    f.s().items()[0]->setIsTagged(true);
    f.s().setFilterTagged(true); // moves the selection to 0 …
    f.s().isSystemReselecting = true;
    f.s().setSelectedIndex(2); // … put it back on a hidden one
    f.s().isSystemReselecting = false;
    // With the selected image hidden there is no position to report, so the result is empty rather
    // than that of a nearby image.
    EXPECT_FALSE(f.s().progressPosition());
    EXPECT_FALSE(f.s().selectedDisplayPosition());
}
