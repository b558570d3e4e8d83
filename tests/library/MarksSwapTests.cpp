// The last marked image, the jump back to it, and the tag swap with its messages.
#include "MarksTestSupport.h"

#include "platform/UserDefaults.h"

using vtest::MarksFolder;

namespace {
QStringList names(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("IMG_%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    return list;
}
} // namespace

TEST(MarksLastMarked, RememberedPerFolderAndJumpedTo)
{
    MarksFolder folder(names(4));
    folder.select(2);
    folder.store.setStarRating(3);
    // The key contains the folder's path, so each folder remembers its own last marked image. The
    // same key is read again below for the second store.
    const QString key = QStringLiteral("lastTagged:") + folder.dir.path();
    EXPECT_EQ(UserDefaults::standard().stringValue(key), OptionalString("IMG_02.jpg"));
    EXPECT_EQ(folder.store.lastMarkedIndex(), 2);

    // The selection has to leave image 2 first, or the jump would change nothing that the checks
    // could see.
    folder.select(0);
    folder.store.jumpToLastMarked();
    EXPECT_EQ(folder.store.selectedIndex(), 2);
    EXPECT_EQ(folder.store.scrollToSelectionSignal(), 1);
    EXPECT_TRUE(folder.store.selectedIDs().isEmpty());

    // A new store for the same folder finds the key in the user defaults.
    ImageStore reopened;
    reopened.setCurrentFolderURL(folder.dir.path());
    reopened.setItems(folder.store.items());
    // The test passes the remembered key in itself. lastMarkedIndex() then finds it among the
    // items, here IMG_02.jpg at 2.
    reopened.setLastMarkedKey(UserDefaults::standard().stringValue(key));
    EXPECT_EQ(reopened.lastMarkedIndex(), 2);

    // During remote culling the jump does nothing: the selection stays at 0 although IMG_02.jpg is
    // still remembered.
    folder.store.setIsRemoteCullActive(true);
    folder.select(0);
    folder.store.jumpToLastMarked();
    EXPECT_EQ(folder.store.selectedIndex(), 0);
}

TEST(MarksLastMarked, NothingToJumpToShowsAMessageForAWhile)
{
    MarksFolder folder;
    folder.select(1);
    // No item has this key, so the jump has no target: it keeps the selection and shows the
    // message instead.
    folder.store.setLastMarkedKey(QString("gone.jpg"));
    folder.store.jumpToLastMarked();
    EXPECT_EQ(folder.store.selectedIndex(), 1);
    EXPECT_EQ(folder.store.swapMessage(), OptionalString("No recently tagged image — tag one first"));
    // The scheduler's clock moves only by these calls, which pins the limit exactly: the message
    // is still there at 1999 ms and gone at 2000 ms.
    folder.scheduler->advanceMs(1999);
    EXPECT_TRUE(folder.store.swapMessage());
    folder.scheduler->advanceMs(1);
    EXPECT_FALSE(folder.store.swapMessage());
}

TEST(MarksSwap, MovesTheTagFromTheNearestEarlierTaggedImage)
{
    MarksFolder folder(names(11));
    // Images 3 and 8 both precede the selected 10, and the nearer one, 8, must give up its tag.
    // Image 10 starts out rejected to show that receiving the tag clears the rejection.
    folder.item(3)->setIsTagged(true);
    folder.item(8)->setIsTagged(true);
    folder.item(10)->setIsRejected(true);
    // Puts image 8's tag on disk beforehand, so that the disk check at the end sees a stored tag
    // being removed.
    folder.store.persistAllMarks(folder.item(8));
    folder.settle();
    // Emptied here so that the later isEmpty() check speaks for the swap alone.
    folder.store.undoStack.clear();
    folder.select(10);
    folder.store.swapTag();

    EXPECT_TRUE(folder.item(3)->isTagged());
    EXPECT_FALSE(folder.item(8)->isTagged());
    EXPECT_TRUE(folder.item(10)->isTagged());
    EXPECT_FALSE(folder.item(10)->isRejected());
    EXPECT_EQ(folder.store.swapMessage(), OptionalString("Swapped: untagged IMG_08.jpg, tagged IMG_10.jpg"));
    EXPECT_EQ(folder.store.taggedCount(), 2);
    EXPECT_TRUE(folder.store.undoStack.isEmpty());
    // Unlike a star rating, a swap does not make its image the last marked one.
    EXPECT_FALSE(folder.store.lastMarkedKey());
    folder.settle();
    EXPECT_FALSE(folder.disk(8).isTagged);
    EXPECT_TRUE(folder.disk(10).isTagged);
    EXPECT_FALSE(folder.disk(10).isRejected);
    EXPECT_FALSE(folder.cached(8)->isTagged);
    vtest::expectCacheMarks(folder.cached(10), *folder.item(10));
}

TEST(MarksSwap, AnEarlierTagHiddenByAFilterStillMoves)
{
    MarksFolder folder(names(4));
    folder.item(0)->setIsTagged(true);
    folder.item(3)->setColourLabel(QString("Red"));
    folder.store.setFilterColours({ "Red" });
    folder.select(3);
    // Confirms that the filter leaves only image 3 on display. The swap must therefore search all
    // items for the earlier tag, not just the displayed ones.
    ASSERT_EQ(folder.store.displayPairs().size(), 1);
    folder.store.swapTag();
    EXPECT_FALSE(folder.item(0)->isTagged());
    EXPECT_TRUE(folder.item(3)->isTagged());
}

TEST(MarksSwap, SelectedAlreadyTaggedLosesTheEarlierTag)
{
    MarksFolder folder(names(5));
    folder.item(1)->setIsTagged(true);
    folder.item(4)->setIsTagged(true);
    folder.select(4);
    folder.store.swapTag();
    EXPECT_FALSE(folder.item(1)->isTagged());
    EXPECT_TRUE(folder.item(4)->isTagged());
    EXPECT_EQ(folder.store.taggedCount(), 1);
    folder.settle();
    // The earlier image had no sidecar and is not rejected: untagging it creates none.
    EXPECT_FALSE(QFile::exists(folder.sidecar(1)));
    // Stops the test before the next line dereferences a missing record. The cache does record the
    // removed tag, even without a sidecar.
    ASSERT_TRUE(folder.cached(1));
    EXPECT_FALSE(folder.cached(1)->isTagged);
}

TEST(MarksSwap, WithoutAnEarlierTagTheSelectedImageIsTagged)
{
    MarksFolder folder(names(3));
    folder.item(1)->setIsRejected(true);
    folder.select(1);
    folder.store.swapTag();
    EXPECT_TRUE(folder.item(1)->isTagged());
    EXPECT_FALSE(folder.item(1)->isRejected());
    EXPECT_EQ(folder.store.swapMessage(), OptionalString("Tagged IMG_01.jpg"));

    // Already tagged: nothing changes and no new message; the old one still goes away.
    folder.store.setSwapMessage(QString("earlier"));
    // There is no earlier tag to take and none to set, so the message stays as it is.
    folder.store.swapTag();
    EXPECT_EQ(folder.store.swapMessage(), OptionalString("earlier"));
    EXPECT_TRUE(folder.item(1)->isTagged());
    folder.scheduler->advanceMs(2000);
    EXPECT_FALSE(folder.store.swapMessage());
    folder.settle();
    EXPECT_TRUE(folder.disk(1).isTagged);
}

TEST(MarksSwap, UndoAfterASwapUndoesTheMarkBeforeIt)
{
    MarksFolder folder(names(3));
    folder.select(0);
    // The toggle leaves an undo entry and the swap leaves none, so this is the entry that
    // performUndo() finds. Since the swap has already untagged image 0, the selection's return
    // from 2 to 0 is what shows that the toggle was undone.
    folder.store.toggleTag();
    folder.select(2);
    folder.store.swapTag();
    folder.store.performUndo();
    // The tag toggle is undone: image 0 back to untagged; the swap itself stays.
    EXPECT_FALSE(folder.item(0)->isTagged());
    EXPECT_TRUE(folder.item(2)->isTagged());
    EXPECT_EQ(folder.store.selectedIndex(), 0);
}

TEST(MarksSwap, TwoSwapsKeepTheSecondMessageItsFullTime)
{
    MarksFolder folder(names(3));
    folder.select(1);
    folder.store.swapTag();
    EXPECT_EQ(folder.store.swapMessage(), OptionalString("Tagged IMG_01.jpg"));
    folder.scheduler->advanceMs(1500);
    folder.select(2);
    folder.store.swapTag();
    EXPECT_EQ(folder.store.swapMessage(), OptionalString("Swapped: untagged IMG_01.jpg, tagged IMG_02.jpg"));
    // The first message would end at 2000 ms, the second at 1500 + 2000 = 3500 ms. This step
    // reaches 3499 ms, well past the first limit.
    folder.scheduler->advanceMs(1999);
    EXPECT_TRUE(folder.store.swapMessage()) << "the first countdown was cancelled";
    folder.scheduler->advanceMs(1);
    EXPECT_FALSE(folder.store.swapMessage());
}

TEST(MarksSwap, EachMessageHasOneDismissalThatCancellingStops)
{
    MarksFolder folder(names(3));
    folder.select(1);
    folder.store.swapTag();
    ASSERT_TRUE(folder.store.swapMessageTask);
    EXPECT_TRUE(folder.store.swapMessageTask->isActive());
    // The single-image view clears the message itself and cancels its countdown.
    folder.store.swapMessageTask->cancel();
    folder.store.setSwapMessage(QString("shown by the view"));
    // Far longer than the 2000 ms countdown, which would have cleared the view's text had it still
    // been running.
    folder.scheduler->advanceMs(5000);
    EXPECT_EQ(folder.store.swapMessage(), OptionalString("shown by the view"));

    // The status message (a failed write) has its own owner.
    folder.store.reportMarkWriteFailure("IMG_00.jpg", "disk full");
    ASSERT_TRUE(folder.store.statusMessageTask);
    EXPECT_TRUE(folder.store.statusMessageTask->isActive());
    folder.store.statusMessageTask->cancel();
    folder.scheduler->advanceMs(60000);
    EXPECT_TRUE(folder.store.statusMessage());
    // A new report starts a new countdown even after the previous one was cancelled, so this
    // message does go away.
    folder.store.reportMarkWriteFailure("IMG_01.jpg", "disk full");
    folder.scheduler->advanceMs(60000);
    EXPECT_FALSE(folder.store.statusMessage());
}

TEST(MarksSwap, NothingWithoutSelectionOrDuringRemoteCulling)
{
    MarksFolder folder(names(2));
    // With two images the valid indexes are 0 and 1, so 5 counts as no selection.
    folder.select(5);
    folder.store.swapTag();
    EXPECT_FALSE(folder.store.swapMessage());
    folder.select(1);
    folder.store.setIsRemoteCullActive(true);
    folder.store.swapTag();
    EXPECT_FALSE(folder.item(1)->isTagged());
}
