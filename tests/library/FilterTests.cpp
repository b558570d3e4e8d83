// Filters, the display list and the counts of the image store.
#include "library/ImageStore.h"

#include "TestSupport.h"

namespace {

// The marks one test image starts with. The two optionals keep "not set" apart from a set value:
// eyesClosed can be unset, false or true, and the filter treats just the last as a match.
struct Marks {
    QString name;
    bool tagged = false;
    bool rejected = false;
    int stars = 0;
    std::optional<QString> label;
    QString camera;
    std::optional<bool> eyesClosed;
};

// The list keeps the order of its input, so tests can address images by their row: index 3 is
// DSC_0004.NEF.
ImageItemList makeItems(const QList<Marks>& marks)
{
    ImageItemList list;
    for (const Marks& m : marks) {
        auto item = ImageItem::create("/shoot/" + m.name, "/shoot");
        item->setIsTagged(m.tagged);
        item->setIsRejected(m.rejected);
        item->setStarRating(m.stars);
        item->setColourLabel(m.label);
        // The EXIF data is copied, changed and set again, so the camera passes through the item's
        // setter and its other fields are kept.
        ExifInfo exif = item->exifInfo();
        exif.cameraModel = m.camera;
        item->setExifInfo(exif);
        item->hasClosedEyes = m.eyesClosed;
        list.append(item);
    }
    return list;
}

// t: tagged; r: rejected; the rest plain.
const QList<Marks> kFolder {
    { "IMG_0001.CR3", true, false, 5, "Red", "Canon EOS R5", {} },
    { "IMG_0002.CR3", false, true, 0, {}, "Canon EOS R5", false },
    { "img_0003.jpg", false, false, 3, "Blue", "", true },
    { "DSC_0004.NEF", true, false, 0, "Red", "NIKON Z 9", {} },
    { "DSC_0005.NEF", false, false, 7, {}, "NIKON Z 9", {} },
    { "IMG_0100.CR3", false, false, 0, "Purple", "Canon EOS R5", {} },
};

// The names in display order. Along the way it checks the link the rest of the store relies on: a
// pair's index is a position in items(), not in the filtered list, and must lead to the same item.
QStringList displayed(const ImageStore& store)
{
    QStringList out;
    for (const auto& p : store.displayPairs()) {
        EXPECT_EQ(store.items()[p.index], p.item);
        out << p.item->filename;
    }
    return out;
}

} // namespace

TEST(Filters, CombinationsAreAUnionIntersectedWithTheSearch)
{
    // One filter setup, applied to a new store with the sample folder, and the names that must
    // remain in display order.
    struct Case {
        const char* what;
        std::function<void(ImageStore&)> set;
        QStringList expected;
    };
    const QStringList all { "IMG_0001.CR3", "IMG_0002.CR3", "img_0003.jpg", "DSC_0004.NEF", "DSC_0005.NEF", "IMG_0100.CR3" };
    // Mark filters add to each other: blue or tagged shows three images though none is both. The
    // search then narrows the result: "IMG" fits four names, and together with tagged only
    // IMG_0001.CR3 is left. Ratings are compared exactly, so the image with 7 stars appears under
    // neither 0 nor 5.
    const std::vector<Case> cases {
        { "none", [](ImageStore&) {}, all },
        { "tagged", [](ImageStore& s) { s.setFilterTagged(true); }, { "IMG_0001.CR3", "DSC_0004.NEF" } },
        { "tagged and untagged", [](ImageStore& s) { s.setFilterTagged(true); s.setFilterUntagged(true); }, all },
        { "untagged admits rejected", [](ImageStore& s) { s.setFilterUntagged(true); },
          { "IMG_0002.CR3", "img_0003.jpg", "DSC_0005.NEF", "IMG_0100.CR3" } },
        { "unrated", [](ImageStore& s) { s.setFilterStars({ 0 }); }, { "IMG_0002.CR3", "DSC_0004.NEF", "IMG_0100.CR3" } },
        { "unrated or five", [](ImageStore& s) { s.setFilterStars({ 0, 5 }); },
          { "IMG_0001.CR3", "IMG_0002.CR3", "DSC_0004.NEF", "IMG_0100.CR3" } },
        { "out-of-range rating", [](ImageStore& s) { s.setFilterStars({ 7 }); }, { "DSC_0005.NEF" } },
        { "red or tagged", [](ImageStore& s) { s.setFilterColours({ "Red" }); s.setFilterTagged(true); },
          { "IMG_0001.CR3", "DSC_0004.NEF" } },
        { "blue or tagged", [](ImageStore& s) { s.setFilterColours({ "Blue" }); s.setFilterTagged(true); },
          { "IMG_0001.CR3", "img_0003.jpg", "DSC_0004.NEF" } },
        { "rejected", [](ImageStore& s) { s.setFilterRejected(true); }, { "IMG_0002.CR3" } },
        { "camera", [](ImageStore& s) { s.setFilterCameras({ "NIKON Z 9" }); }, { "DSC_0004.NEF", "DSC_0005.NEF" } },
        { "empty camera never matches", [](ImageStore& s) { s.setFilterCameras({ "" }); }, {} },
        { "eyes closed (nil and false do not match)", [](ImageStore& s) { s.setFilterEyesClosed(true); }, { "img_0003.jpg" } },
        { "search any case", [](ImageStore& s) { s.setSearchText("img_00"); },
          { "IMG_0001.CR3", "IMG_0002.CR3", "img_0003.jpg" } },
        { "search untrimmed", [](ImageStore& s) { s.setSearchText(" img"); }, {} },
        { "search and tagged", [](ImageStore& s) { s.setSearchText("IMG"); s.setFilterTagged(true); }, { "IMG_0001.CR3" } },
    };
    for (const Case& c : cases) {
        // A new store for each case, so no filter is left over from the one before.
        ImageStore store;
        store.setItems(makeItems(kFolder));
        c.set(store);
        EXPECT_EQ(displayed(store), c.expected) << c.what;
    }
}

TEST(Filters, SearchAloneIsAnActiveFilterButNoMarkMatches)
{
    ImageStore store;
    store.setItems(makeItems(kFolder));
    store.setSearchText("img_00");
    EXPECT_TRUE(store.hasActiveFilter());
    // matchesFilter() looks at the mark filters alone. With none set it answers false for each
    // item, even for the three the search displays, so it cannot be used to tell whether an image
    // is visible.
    for (const auto& item : store.items())
        EXPECT_FALSE(store.matchesFilter(*item));
    store.setSearchText("");
    EXPECT_FALSE(store.hasActiveFilter());
}

TEST(Filters, SearchComparesCanonicalUnicodeForms)
{
    ImageStore store;
    // This name spells the letter as an e followed by a combining accent, while the search text
    // has one capital É. They match only if both sides are brought to the same form and compared
    // without case.
    auto decomposed = ImageItem::create(QString::fromUtf8("/shoot/Cafe\u0301_1.jpg"), "/shoot");
    store.setItems({ decomposed });
    store.setSearchText(QString::fromUtf8("CAFÉ"));
    EXPECT_EQ(store.displayPairs().size(), 1);
}

TEST(Filters, StickyImagesPassBothTheSearchAndTheMarkFiltersUntilTheNextChange)
{
    ImageStore store;
    store.setItems(makeItems(kFolder));
    // Only the first image has five stars, so it is the one displayed and selected.
    store.setFilterStars({ 5 });
    EXPECT_EQ(store.selectedIndex(), 0);
    // The selected image loses its stars while held.
    store.holdSelectionThroughFilterChange();
    // With two stars it no longer passes the filter; being held is the only reason it stays in the
    // list.
    store.items()[0]->setStarRating(2);
    EXPECT_EQ(displayed(store), QStringList({ "IMG_0001.CR3" }));
    store.setSearchText("DSC"); // a filter change drops the sticky set
    EXPECT_TRUE(store.stickyVisibleIDs().isEmpty());
    // The DSC images have 0 and 7 stars and the star filter still asks for 5, so nothing passes
    // both conditions.
    EXPECT_TRUE(displayed(store).isEmpty());

    // A sticky image whose name does not contain the search text is still displayed.
    store.setFilterStars({});
    // The order matters here: the filter change above would have dropped a hold made earlier, and
    // the image must be selected again before it can be held, since the search hides it.
    store.setSelectedIndex(0);
    store.holdSelectionThroughFilterChange();
    EXPECT_EQ(displayed(store), QStringList({ "IMG_0001.CR3", "DSC_0004.NEF", "DSC_0005.NEF" }));
    int stickySignals = 0;
    QObject::connect(&store, &ImageStore::stickyVisibleIDsChanged, [&] { ++stickySignals; });
    store.releaseStickyVisible();
    store.releaseStickyVisible(); // already empty: no publication
    // Two releases, one signal: the second finds the set empty and stays silent.
    EXPECT_EQ(stickySignals, 1);
    EXPECT_EQ(displayed(store), QStringList({ "DSC_0004.NEF", "DSC_0005.NEF" }));
}

TEST(Filters, EveryAssignmentResetsTheSelectionStateOnce)
{
    ImageStore store;
    store.setItems(makeItems(kFolder));
    // Each piece of selection state gets a value first, so that the checks below can tell what was
    // cleared from what was never set.
    store.setSelectedIndex(3);
    store.setSelectedIDs({ store.items()[1]->id });
    store.selectionAnchorID = store.items()[1]->id;
    store.selectionOrder = { store.items()[1]->id };
    store.setProgressAnchorID(store.items()[2]->id);
    store.holdSelectionThroughFilterChange();
    const int signal = store.filterSignal();
    // Assigning the value the filter already has still counts as a change: the signal goes up by
    // one and the selected IDs, the anchor and the sticky set are cleared.
    store.setFilterTagged(false); // unchanged value
    EXPECT_EQ(store.filterSignal(), signal + 1);
    EXPECT_TRUE(store.selectedIDs().isEmpty());
    EXPECT_FALSE(store.selectionAnchorID);
    EXPECT_TRUE(store.stickyVisibleIDs().isEmpty());
    EXPECT_EQ(store.selectionOrder.size(), 1); // untouched
    EXPECT_TRUE(store.progressAnchorID()); // untouched
    // No filter is active, so the selected image stays displayed and the index has no reason to
    // move.
    EXPECT_EQ(store.selectedIndex(), 3);

    // closeFolder clears six filters: one change each.
    const int before = store.filterSignal();
    store.closeFolder();
    // The signal is a counter, so it also shows how often listeners are told: six times for one
    // closeFolder(), not once for all.
    EXPECT_EQ(store.filterSignal(), before + 6);
}

TEST(Filters, AFilterThatHidesTheSelectionSelectsTheFirstDisplayedOneAndAnEmptyListLeavesIt)
{
    ImageStore store;
    store.setItems(makeItems(kFolder));
    store.setSelectedIndex(1);
    // The selected image has no label, and only the one at index 5 is purple. The selection moves
    // there, given as an index into all items, although that image is first in the display list.
    store.setFilterColours({ "Purple" });
    EXPECT_EQ(store.selectedIndex(), 5);
    store.setFilterColours({ "Green" });
    EXPECT_TRUE(store.displayPairs().isEmpty());
    // With nothing displayed there is no image to move to. The index stays at 5 while the display
    // position is empty, so callers must not assume that a selected image is visible.
    EXPECT_EQ(store.selectedIndex(), 5);
    EXPECT_FALSE(store.selectedDisplayPosition());
}

TEST(Filters, CountsCoverAllItemsAndAreCachedByGeneration)
{
    ImageStore store;
    store.setItems(makeItems(kFolder));
    store.setFilterTagged(true); // counts ignore the filters
    const ImageStore::FilterBarCounts c = store.filterBarCounts();
    EXPECT_EQ(c.tagged, 2);
    EXPECT_EQ(c.untagged, 4);
    // The array starts at one star, so the ones at positions 2 and 4 are the images with three and
    // five stars.
    EXPECT_EQ(c.stars, (std::array<int, 5> { 0, 0, 1, 0, 1 }));
    EXPECT_EQ(c.unrated, 3); // the 7-star image is in neither
    EXPECT_EQ(c.colours, (QMap<QString, int> { { "Red", 2 }, { "Blue", 1 }, { "Purple", 1 } }));
    EXPECT_EQ(c.rejected, 1);
    EXPECT_EQ(c.eyesClosed, 1);
    // The counts add up to 5 of the 6 images: the one with an empty camera name gets no entry.
    EXPECT_EQ(c.cameras, (QMap<QString, int> { { "Canon EOS R5", 3 }, { "NIKON Z 9", 2 } }));

    // A second read without a change reuses the cache (a planted value shows it).
    store.filterBarCountsCache->counts.tagged = 99;
    EXPECT_EQ(store.filterBarCounts().tagged, 99);
    // Changing a mark moves the generation on, which makes the cached counts stale. The planted 99
    // disappears and the recount gives 2 + 1.
    store.items()[2]->setIsTagged(true);
    EXPECT_EQ(store.filterBarCounts().tagged, 3);
    EXPECT_EQ(store.filterBarCountsCache->generation, ImageItem::metadataGeneration());
}

TEST(Filters, AvailableListsAndTaggedCount)
{
    ImageStore store;
    store.setItems(makeItems(kFolder));
    // Unrated images add no 0 to the list, but the out-of-range 7 is included, so it can still be
    // filtered for.
    EXPECT_EQ(store.availableRatings(), QList<int>({ 3, 5, 7 }));
    EXPECT_EQ(store.availableColorLabels(), QStringList({ "Red", "Blue", "Purple" }));
    EXPECT_EQ(store.availableCameraModels(), QStringList({ "Canon EOS R5", "NIKON Z 9" }));
    store.items()[5]->setColourLabel(QString("Orange")); // never listed
    // Purple goes as well, because the image that was just relabelled was the only one with it.
    EXPECT_EQ(store.availableColorLabels(), QStringList({ "Red", "Blue" }));

    int published = 0;
    QObject::connect(&store, &ImageStore::taggedCountChanged, [&] { ++published; });
    store.refreshCounts();
    store.refreshCounts();
    EXPECT_EQ(store.taggedCount(), 2);
    // The second call publishes again although the count is still 2, so a listener cannot take the
    // signal to mean a different number.
    EXPECT_EQ(published, 2); // assigned on every call
}
