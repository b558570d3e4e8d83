// Quick-tag: preview in memory, withdrawal, commit as one undo step, apply and clear.
#include "MarksTestSupport.h"

#include "settings/SettingsEnums.h"

using vtest::MarksFolder;

TEST(QuickTag, PreviewTagOnRejectedImageCommitsAsOneUndoStep)
{
    MarksFolder folder;
    const ImageItemPtr item = folder.item(1);
    item->setIsRejected(true);
    const auto snapshot = folder.store.applyQuickTagInMemory(GridClickAction::tag, item);
    // The snapshot holds the marks from before the preview, so it still says rejected while the
    // item no longer is. commitMetadata and revertQuickTag both work from it.
    EXPECT_TRUE(snapshot.isRejected);
    EXPECT_TRUE(item->isTagged());
    // Tag and reject exclude each other: previewing a tag also takes the rejection away, which is
    // why the commit below records two changes.
    EXPECT_FALSE(item->isRejected());
    EXPECT_EQ(folder.store.taggedCount(), 1);
    EXPECT_TRUE(folder.store.undoStack.isEmpty());
    // Settling before the check gives a queued write the time to show up; without it the sidecar
    // could be missing just because it is not written yet.
    folder.settle();
    EXPECT_FALSE(QFile::exists(folder.sidecar(1))) << "a preview writes nothing";

    folder.store.commitMetadata(item, snapshot);
    ASSERT_EQ(folder.store.undoStack.size(), 1);
    // This refers into the entry on the undo stack, so it is read before performUndo below. The
    // size checks use ASSERT because last() and the indexing need the elements to exist.
    const QList<TagChange>& changes = folder.store.undoStack.last().changes;
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0].oldValue, TagValue::tag(false));
    EXPECT_EQ(changes[0].newValue, TagValue::tag(true));
    EXPECT_EQ(changes[1].oldValue, TagValue::reject(true));
    EXPECT_EQ(folder.store.lastMarkedKey(), OptionalString(item->cacheKey));
    folder.settle();
    EXPECT_TRUE(folder.disk(1).isTagged);
    vtest::expectCacheMarks(folder.cached(1), *item);

    // One undo takes back both changes, tag and rejection, and writes the restored marks to disk
    // as well.
    folder.store.performUndo();
    EXPECT_TRUE(item->isRejected());
    folder.settle();
    EXPECT_TRUE(folder.disk(1).isRejected);
    EXPECT_FALSE(folder.disk(1).isTagged);
}

TEST(QuickTag, WithdrawnPreviewLeavesNoTrace)
{
    // One action for each kind of mark, and none. The reject preview is the hardest to withdraw,
    // as it also removes the tag that the revert has to bring back.
    const GridClickAction actions[] = { GridClickAction::tag, GridClickAction::reject, GridClickAction::star4,
                                        GridClickAction::purple, GridClickAction::none };
    for (GridClickAction action : actions) {
        SCOPED_TRACE(toString(action).toStdString());
        MarksFolder folder;
        const ImageItemPtr item = folder.item(0);
        // The item starts with a tag, two stars and a label, so that each preview has a value to
        // restore: star4 goes from 2 to 4 and back, purple from Red to Purple and back.
        item->setIsTagged(true);
        item->setStarRating(2);
        item->setColourLabel(QString("Red"));
        const auto snapshot = folder.store.applyQuickTagInMemory(action, item);
        folder.store.revertQuickTag(snapshot, item);
        EXPECT_TRUE(item->isTagged());
        EXPECT_FALSE(item->isRejected());
        EXPECT_EQ(item->starRating(), 2);
        EXPECT_EQ(item->colourLabel(), OptionalString("Red"));
        EXPECT_EQ(folder.store.taggedCount(), 1);
        EXPECT_TRUE(folder.store.undoStack.isEmpty());
        EXPECT_FALSE(folder.store.lastMarkedKey());
        folder.settle();
        EXPECT_FALSE(QFile::exists(folder.sidecar(0)));
        // No entry may be in the cache either, although the item carries marks: the setters and
        // the withdrawn preview leave persisting to a commit.
        EXPECT_FALSE(folder.cached(0));
    }
}

TEST(QuickTag, CommitRulesForLastMarked)
{
    struct Case {
        const char* name;
        qint64 starBefore;
        GridClickAction action;
        bool undoStep;
        // Whether the image becomes the last marked one, which is decided apart from the undo
        // step. Lowering 4 stars to 2 still leaves a mark and is remembered; clearing 4 to 0 is a
        // change to undo but leaves none to remember.
        bool remembered;
    };
    const Case cases[] = {
        { "unchanged", 0, GridClickAction::star0, false, false },
        { "lowered 4 to 2", 4, GridClickAction::star2, true, true },
        { "cleared to 0", 4, GridClickAction::star0, true, false },
        { "label added", 0, GridClickAction::green, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarksFolder folder;
        const ImageItemPtr item = folder.item(0);
        // The starting rating is set directly on the item, which adds no undo step, so the stack
        // size below counts the commit alone. For "unchanged", 0 stars stay 0 and the stack
        // remains empty.
        item->setStarRating(c.starBefore);
        const auto snapshot = folder.store.applyQuickTagInMemory(c.action, item);
        folder.store.commitMetadata(item, snapshot);
        EXPECT_EQ(folder.store.undoStack.size(), c.undoStep ? 1 : 0);
        EXPECT_EQ(bool(folder.store.lastMarkedKey()), c.remembered);
        folder.settle();
        // The marks are rewritten in every case.
        vtest::expectCacheMarks(folder.cached(0), *item);
    }
}

TEST(QuickTag, CommitWithoutSnapshotOnlyPersists)
{
    MarksFolder folder;
    folder.item(0)->setColourLabel(QString("Blue"));
    // Without a snapshot there is nothing to compare the marks with, so no undo step can be made,
    // but the label still reaches the disk.
    folder.store.commitMetadata(folder.item(0), std::nullopt);
    EXPECT_TRUE(folder.store.undoStack.isEmpty());
    folder.settle();
    EXPECT_EQ(folder.disk(0).colourLabel, OptionalString("Blue"));
}

TEST(QuickTag, ApplyAndClearTable)
{
    struct Case {
        GridClickAction action;
        // Chooses quickClear instead of quickApply; the fields after it are the marks expected
        // afterwards.
        bool clear;
        bool tagged, rejected;
        qint64 star;
        OptionalString colour;
    };
    // Start: rejected, 5 stars, label Yellow.
    const Case cases[] = {
        { GridClickAction::tag, false, true, false, 5, "Yellow" },
        { GridClickAction::reject, true, false, false, 5, "Yellow" },
        { GridClickAction::star3, false, false, true, 3, "Yellow" },
        { GridClickAction::star3, true, false, true, 0, "Yellow" }, // any star action clears the rating
        { GridClickAction::red, false, false, true, 5, "Red" },
        { GridClickAction::purple, true, false, true, 5, {} },
        { GridClickAction::none, false, false, true, 5, "Yellow" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.action).toStdString() + (c.clear ? " clear" : " apply"));
        MarksFolder folder;
        const ImageItemPtr item = folder.item(2);
        // The marks are set directly and not committed, so the sidecar checked below can come only
        // from quickApply or quickClear.
        item->setIsRejected(true);
        item->setStarRating(5);
        item->setColourLabel(QString("Yellow"));
        if (c.clear)
            folder.store.quickClear(c.action, item);
        else
            folder.store.quickApply(c.action, item);
        EXPECT_EQ(item->isTagged(), c.tagged);
        EXPECT_EQ(item->isRejected(), c.rejected);
        EXPECT_EQ(item->starRating(), c.star);
        EXPECT_EQ(item->colourLabel(), c.colour);
        // Applying the tag changes two marks, tag on and rejection off, but still counts as one
        // step. The action none adds no step and writes no sidecar.
        EXPECT_EQ(folder.store.undoStack.size(), c.action == GridClickAction::none ? 0 : 1);
        folder.settle();
        if (c.action == GridClickAction::none)
            EXPECT_FALSE(QFile::exists(folder.sidecar(2)));
        else
            vtest::expectSameMarks(folder.disk(2), vtest::marksOf(*item));
    }
}

TEST(QuickTag, RightClickResolvesToApplyOrClear)
{
    MarksFolder folder;
    const ImageItemPtr item = folder.item(0);
    // A right click that mirrors the left one resolves to the clearing counterpart of star2, so
    // the two buttons undo each other: the rating goes from 0 to 2 and back to 0.
    const GridRightClickResolved resolved = resolvedAction(GridRightClickAction::sameAsLeftClick, GridClickAction::star2);
    folder.store.quickApply(GridClickAction::star2, item);
    ASSERT_EQ(resolved.kind, GridRightClickResolved::Kind::clear);
    folder.store.quickClear(resolved.action, item);
    EXPECT_EQ(item->starRating(), 0);
    // Clearing is recorded as a step of its own and doesn't cancel the apply step, even though the
    // rating ends where it began.
    EXPECT_EQ(folder.store.undoStack.size(), 2);
}
