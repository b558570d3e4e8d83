/*
 * Runs ImageStore::copyOne on real files in temporary folders and checks both its answer and the
 * bytes left on disk. A fixture supplies an image, its sidecar and an empty destination. Scoped
 * hooks then play the failing disk: they see the file steps of a copy and can return an errno, or
 * change files halfway through. The table test takes single calls one situation at a time. The
 * tests after it look at what goes beyond one image: a sidecar shared by a stem, two copies at
 * once, clashing names and the mode of new files.
 */
#include "library/ImageStore.h"

#include "ExportTestSupport.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using exporttest::get;
using exporttest::put;
using exporttest::tree;
using Outcome = ImageStore::CopyOutcome;

namespace {

// A fresh source and destination below one temporary root, which QTemporaryDir deletes with the
// object. Each case builds its own, so no case sees files another has moved or deleted. The paths
// are worked out from the root on each call, and calling them touches nothing on disk.
struct Folders {
    QTemporaryDir root;
    QString src() const { return root.filePath("src"); }
    QString out() const { return root.filePath("out"); }
    QString image() const { return root.filePath("src/IMG_0001.CR3"); }
    QString sidecar() const { return root.filePath("src/IMG_0001.xmp"); }
    QString destImage() const { return root.filePath("out/IMG_0001.CR3"); }
    QString destSidecar() const { return root.filePath("out/IMG_0001.xmp"); }
    // The destination gets no file of its own, so it is made explicitly. Checks that compare the
    // whole tree of out() depend on it starting empty.
    Folders()
    {
        put(image(), "raw pixels");
        put(sidecar(), "<x:xmpmeta>marks</x:xmpmeta>");
        QDir().mkpath(out());
    }
};

} // namespace

// The per-file primitive, case by case: what it answers and what is on disk afterwards.
TEST(CopyOne, OutcomesAndFilesLeftBehind)
{
    // One row of the table. The loop below runs prepare on a fresh Folders, installs fault if
    // there is one, calls copyOne, removes the hook, compares the answer with outcome and
    // sourceDeleteFailed, and runs check last.
    struct Case {
        const char* name;
        bool skipExisting;
        bool move;
        std::function<void(Folders&)> prepare;
        std::function<QString(Folders&)> to; // default: out
        Outcome outcome;
        bool sourceDeleteFailed;
        std::function<void(Folders&)> check;
        // Asked at a file step, it returns 0 to let the step go on or an errno to make it fail. It
        // is handed the Folders so that a row can match one path or change files while the copy
        // runs.
        std::function<int(FileOps::Step, const QString&, Folders&)> fault = {};
        bool cancelled = false;
    };
    // Reasons name the path they concern ({out} and {src} stand for the case's folders).
    const QString joined = QStringLiteral("{out}/IMG_0001.CR3: File exists (errno 17); could not remove existing "
                                          "destination file: Operation not permitted (errno 1)");
    // An empty prepare or to, written {}, tests as false in the loop: the fixture stays as built
    // and the copy goes to out(). Rows that end after check have no hook and are not cancelled.
    const Case cases[] = {
        { "cancelled", false, true, {}, {}, Outcome::cancelled(), false,
          [](Folders& f) {
              // The stop is requested before the call, so although this is a move the original
              // must stay and the destination must not hold even a partial file.
              EXPECT_TRUE(QFile::exists(f.image()));
              EXPECT_TRUE(tree(f.out()).isEmpty());
          },
          {}, true },
        { "own folder, copy", false, false, {}, [](Folders& f) { return f.src(); }, Outcome::skipped(), false,
          [](Folders& f) { EXPECT_EQ(tree(f.src()).size(), 2); } },
        { "own folder, move", false, true, {}, [](Folders& f) { return f.src(); }, Outcome::skipped(), false,
          [](Folders& f) {
              // Source and destination are the same file here. A move that went on to its delete
              // step would destroy the only copy, so it has to end as skipped with the image and
              // its sidecar untouched. The hard link row below guards the same thing for two names
              // of one file.
              EXPECT_EQ(get(f.image()), "raw pixels");
              EXPECT_TRUE(QFile::exists(f.sidecar()));
          } },
        { "hard link under the same name, move", false, true,
          [](Folders& f) { ASSERT_EQ(::link(QFile::encodeName(f.image()), QFile::encodeName(f.destImage())), 0); },
          {}, Outcome::skipped(), false, [](Folders& f) { EXPECT_EQ(get(f.image()), "raw pixels"); } },
        { "existing destination is replaced", false, false, [](Folders& f) { put(f.destImage(), "older"); }, {},
          Outcome::copied(), false,
          [](Folders& f) {
              EXPECT_EQ(get(f.destImage()), "raw pixels");
              // Comparing the full list of names, not just the two expected files, also proves
              // that no partial file is left beside them.
              EXPECT_EQ(tree(f.out()).keys(), QStringList({ "IMG_0001.CR3", "IMG_0001.xmp" }));
          } },
        { "existing destination is skipped", true, true, [](Folders& f) { put(f.destImage(), "older"); }, {},
          Outcome::skipped(), false,
          [](Folders& f) {
              // Skip wins over move: the destination holds other bytes than the original, so
              // deleting the original here would lose the photo.
              EXPECT_EQ(get(f.destImage()), "older");
              EXPECT_EQ(get(f.image()), "raw pixels");
          } },
        { "destination that cannot be replaced", false, false, [](Folders& f) { put(f.destImage(), "older"); }, {},
          Outcome::failed(joined), false,
          [](Folders& f) { EXPECT_EQ(tree(f.out()), (QMap<QString, QByteArray> { { "IMG_0001.CR3", "older" } })); },
          [](FileOps::Step step, const QString&, Folders&) { return step == FileOps::Step::Rename ? EPERM : 0; } },
        { "unwritable destination", false, true, {}, {},
          Outcome::failed(QStringLiteral("{out}/IMG_0001.CR3: Permission denied (errno 13)")), false,
          [](Folders& f) {
              // The very first file creation is refused, so there is no copy, and without a copy a
              // move may not delete anything.
              EXPECT_TRUE(tree(f.out()).isEmpty());
              EXPECT_EQ(get(f.image()), "raw pixels");
          },
          [](FileOps::Step step, const QString&, Folders&) { return step == FileOps::Step::Create ? EACCES : 0; } },
        // The destination's drive goes away as the copy is made.
        { "destination drive gone", false, false, {}, {},
          Outcome::failed(QStringLiteral("{out}/IMG_0001.CR3: Transport endpoint is not connected (errno 107)"),
                          ExportFailedBecause::destinationUnreachable),
          false, [](Folders& f) { EXPECT_EQ(tree(f.src()).size(), 2); },
          [](FileOps::Step step, const QString&, Folders&) { return step == FileOps::Step::Create ? ENOTCONN : 0; } },
        { "vanished source", false, true, [](Folders& f) { QFile::remove(f.image()); }, {},
          Outcome::failed(QStringLiteral("{src}/IMG_0001.CR3: No such file or directory (errno 2)"),
                          ExportFailedBecause::sourceUnreachable),
          false,
          [](Folders& f) {
              // With the image gone its sidecar must not travel alone: it is neither copied to the
              // destination nor deleted from the source.
              EXPECT_TRUE(tree(f.out()).isEmpty());
              EXPECT_TRUE(QFile::exists(f.sidecar()));
          } },
        { "move whose copy differs keeps both", false, true, {}, {},
          Outcome::copiedOriginalKept(ExportKeptBecause::mismatch, "the copy of the original does not match it"), true,
          [](Folders& f) {
              // A move deletes only after comparing. On a mismatch the original and its marks
              // stay, and the differing copy is left in place as well, which is why the outcome is
              // still a copied one with the reason for keeping the original.
              EXPECT_EQ(get(f.image()), "raw pixels");
              EXPECT_EQ(get(f.sidecar()), "<x:xmpmeta>marks</x:xmpmeta>");
              EXPECT_EQ(get(f.destImage()), "raw pixelZ");
          },
          [](FileOps::Step step, const QString& path, Folders& f) {
              // The altered text is as long as the real one, 10 bytes, so a comparison of sizes
              // alone would miss it. The test on the current contents makes the change happen
              // once: after it the file no longer reads "raw pixels" and later reads leave it
              // alone.
              if (step == FileOps::Step::Read && path == f.destImage() && get(path) == "raw pixels")
                  put(path, "raw pixelZ"); // the disk returns other bytes than were written
              return 0;
          } },
        { "move whose original cannot be deleted keeps it and says why", false, true, {}, {},
          Outcome::copiedOriginalKept(ExportKeptBecause::permission,
                                      "the original could not be deleted: Permission denied (errno 13)"),
          true,
          [](Folders& f) {
              EXPECT_EQ(get(f.image()), "raw pixels");
              EXPECT_TRUE(QFile::exists(f.sidecar())) << "the marks stay beside the image still there";
              // The sidecar was copied before the delete was tried, so after a refused delete both
              // folders hold a full pair.
              EXPECT_EQ(get(f.destSidecar()), "<x:xmpmeta>marks</x:xmpmeta>");
          },
          [](FileOps::Step step, const QString& path, Folders& f) {
              // Matching the path as well as the step refuses only the removal of the original.
              // Removing any other file still works.
              return step == FileOps::Step::Remove && path == f.image() ? EACCES : 0;
          } },
        // The card is pulled between the check and the delete: the original may well still be on
        // it, and that is said as for the check below, not as a refused delete.
        { "move whose original can no longer be reached to be deleted", false, true, {}, {},
          Outcome::copiedOriginalKept(ExportKeptBecause::unreachable,
                                      "the original could no longer be reached to be deleted (Transport endpoint "
                                      "is not connected (errno 107))"),
          true,
          [](Folders& f) {
              // The same step fails as in the row above, but the errno decides the answer: EACCES
              // is reported as permission, ENOTCONN as unreachable.
              EXPECT_EQ(get(f.image()), "raw pixels");
              EXPECT_EQ(get(f.destImage()), "raw pixels");
          },
          [](FileOps::Step step, const QString& path, Folders& f) {
              return step == FileOps::Step::Remove && path == f.image() ? ENOTCONN : 0;
          } },
        // The card is pulled while the original is read: the reason names the original, not its copy.
        { "card pulled during the copy", false, true, {}, {},
          Outcome::failed(QStringLiteral("{src}/IMG_0001.CR3: Transport endpoint is not connected (errno 107)"),
                          ExportFailedBecause::sourceUnreachable),
          false,
          [](Folders& f) {
              // An empty destination shows that what had been written of the copy before the read
              // failed was cleaned up.
              EXPECT_TRUE(tree(f.out()).isEmpty());
              EXPECT_EQ(tree(f.src()).size(), 2);
          },
          [](FileOps::Step step, const QString& path, Folders& f) {
              // SourceRead is the reading of the original while it is copied, a different step
              // from the Read that the mismatch row uses on the finished copy. ENOTCONN at Create
              // above blames the destination, while here it blames the source, so the failing side
              // decides and not the errno alone.
              return step == FileOps::Step::SourceRead && path == f.image() ? ENOTCONN : 0;
          } },
        // The card is pulled once the copy is in place: the original cannot be read to check it.
        { "move whose original vanished before the check", false, true, {}, {},
          Outcome::copiedOriginalKept(ExportKeptBecause::unreachable,
                                      "the original could no longer be read to check its copy ({src}/IMG_0001.CR3: "
                                      "No such file or directory (errno 2))"),
          true,
          [](Folders& f) {
              // Losing the source after the copy does not undo it: both files stay at the
              // destination, and the flag says that this move did not delete the original itself.
              EXPECT_EQ(get(f.destImage()), "raw pixels");
              EXPECT_EQ(get(f.destSidecar()), "<x:xmpmeta>marks</x:xmpmeta>");
          },
          [](FileOps::Step step, const QString& path, Folders& f) {
              // By the time the sidecar is renamed into place the image is already there and the
              // sidecar's bytes have been read, so removing the source now harms only the check
              // that follows. Returning 0 lets the rename itself succeed.
              if (step == FileOps::Step::Rename && path == f.destSidecar())
                  QDir(f.src()).removeRecursively();
              return 0;
          } },
        { "move", false, true, {}, {}, Outcome::copied(), false,
          [](Folders& f) {
              // No other image of the stem is left, so the sidecar leaves the source together with
              // its image.
              EXPECT_TRUE(tree(f.src()).isEmpty());
              EXPECT_EQ(get(f.destImage()), "raw pixels");
              EXPECT_EQ(get(f.destSidecar()), "<x:xmpmeta>marks</x:xmpmeta>");
          } },
        { "move without a sidecar", false, true, [](Folders& f) { QFile::remove(f.sidecar()); }, {},
          Outcome::copied(), false,
          [](Folders& f) { EXPECT_EQ(tree(f.out()).keys(), QStringList { "IMG_0001.CR3" }); } },
        { "a different sidecar in the destination is kept by Skip", true, true,
          [](Folders& f) { put(f.destSidecar(), "someone else's marks"); }, {}, Outcome::skippedForSidecar(), false,
          [](Folders& f) {
              // The destination has no IMG_0001.CR3, so the differing sidecar alone is enough to
              // skip. The move then leaves both source files where they are.
              EXPECT_EQ(get(f.destSidecar()), "someone else's marks");
              EXPECT_EQ(tree(f.src()).size(), 2);
          } },
        { "a different sidecar in the destination is replaced by Overwrite", false, true,
          [](Folders& f) { put(f.destSidecar(), "someone else's marks"); }, {}, Outcome::copied(), false,
          [](Folders& f) {
              // Overwrite may replace this sidecar because no other image of the stem lies in the
              // destination. The row with IMG_0001.JPG below shows the opposite case, where it is
              // refused.
              EXPECT_EQ(get(f.destSidecar()), "<x:xmpmeta>marks</x:xmpmeta>");
              EXPECT_TRUE(tree(f.src()).isEmpty());
          } },
        { "a failed sidecar copy is reported and nothing is deleted", false, true, {}, {},
          Outcome::failed(QStringLiteral("the sidecar IMG_0001.xmp could not be copied: {out}/IMG_0001.xmp: No space "
                                         "left on device (errno 28)")),
          false,
          [](Folders& f) {
              EXPECT_EQ(tree(f.src()).size(), 2);
              // The image was copied before its sidecar failed and is left there, but the outcome
              // is a failure, so the source keeps both files. No partial sidecar may remain in the
              // list.
              EXPECT_EQ(tree(f.out()).keys(), QStringList { "IMG_0001.CR3" });
          },
          [](FileOps::Step step, const QString& path, Folders&) {
              // Files are created under a partial name and renamed when complete, so the creation
              // has to be matched by that suffix. The image's own partial file does not end this
              // way and is created normally.
              return step == FileOps::Step::Create && path.endsWith(".xmp.vantelle-partial") ? ENOSPC : 0;
          } },
        { "the sidecar of another image of the stem is never overwritten", false, true,
          [](Folders& f) {
              // The destination's sidecar belongs to a JPEG that is already there and is not part
              // of this copy. Overwrite covers the image being copied and its marks, not the marks
              // of someone else's photo.
              put(f.out() + "/IMG_0001.JPG", "the destination's own photo");
              put(f.destSidecar(), "the JPEG's marks");
          },
          {},
          Outcome::failed(QStringLiteral("{out}/IMG_0001.xmp: a different sidecar of IMG_0001.JPG is there; not overwritten")),
          false,
          [](Folders& f) {
              // The image is held back too: with no CR3 in the tree, the new image cannot end up
              // beside marks that are not its own.
              EXPECT_EQ(tree(f.out()), (QMap<QString, QByteArray> { { "IMG_0001.JPG", "the destination's own photo" },
                                                                     { "IMG_0001.xmp", "the JPEG's marks" } }));
              EXPECT_EQ(tree(f.src()).size(), 2);
          } },
        { "X.XMP beside a different X.xmp is a clash Skip keeps", true, true,
          [](Folders& f) {
              // The source sidecar now has an upper-case extension and the destination's a
              // lower-case one. On a case-sensitive file system these are two names, so looking
              // only for the exact name would miss the clash.
              QFile::rename(f.sidecar(), f.src() + "/IMG_0001.XMP");
              put(f.destSidecar(), "someone else's marks");
          },
          {}, Outcome::skippedForSidecar(), false,
          [](Folders& f) { EXPECT_EQ(tree(f.out()), (QMap<QString, QByteArray> { { "IMG_0001.xmp", "someone else's marks" } })); } },
        { "X.XMP beside a different X.xmp: Overwrite leaves one sidecar", false, true,
          [](Folders& f) {
              // Same setup as the row above, but with Skip off. The danger here is ending up with
              // IMG_0001.XMP and IMG_0001.xmp side by side, holding different marks.
              QFile::rename(f.sidecar(), f.src() + "/IMG_0001.XMP");
              put(f.destSidecar(), "someone else's marks");
          },
          {}, Outcome::copied(), false,
          [](Folders& f) {
              // One sidecar is left, with the destination's lower-case name and the source's
              // contents.
              EXPECT_EQ(tree(f.out()), (QMap<QString, QByteArray> { { "IMG_0001.CR3", "raw pixels" },
                                                                     { "IMG_0001.xmp", "<x:xmpmeta>marks</x:xmpmeta>" } }));
          } },
    };
    // The rows run in order, and SCOPED_TRACE puts the row's name into every failure message from
    // here on, including those raised inside prepare and check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        if (c.prepare)
            c.prepare(f);
        // Optional, so that a row without a fault runs with no hook installed at all.
        std::optional<FileOps::ScopedFault> fault;
        // The hook refers to c and f, which both outlive it: it is removed right after the call
        // and the Folders goes at the end of the turn.
        if (c.fault)
            fault.emplace([&](FileOps::Step step, const QString& path) { return c.fault(step, path, f); });
        std::stop_source stop;
        if (c.cancelled)
            stop.request_stop();
        // The second value tells whether a move left its original behind after copying. A plain
        // failure does not set it, as the failed rows show.
        const auto [outcome, deleteFailed] =
            ImageStore::copyOne(f.image(), c.to ? c.to(f) : f.out(), c.skipExisting, c.move, stop.get_token());
        // The hook ends with the call, before the answer and the files are checked, so it cannot
        // act on anything the checks do.
        fault.reset();
        EXPECT_EQ(outcome.kind, c.outcome.kind);
        // The placeholders can be filled in only now, because the table is built before any
        // temporary folder exists and each row gets a folder of its own.
        EXPECT_EQ(outcome.reason, QString(c.outcome.reason).replace("{out}", f.out()).replace("{src}", f.src()));
        EXPECT_EQ(outcome.kept, c.outcome.kept);
        EXPECT_EQ(outcome.failedBecause, c.outcome.failedBecause);
        EXPECT_EQ(outcome.sidecarOfAnotherImage, c.outcome.sidecarOfAnotherImage);
        EXPECT_EQ(deleteFailed, c.sourceDeleteFailed);
        // Only an original this move deleted counts as removed (one gone with its card does not).
        EXPECT_EQ(outcome.originalRemoved,
                  c.move && outcome.kind == Outcome::Kind::copied && outcome.kept == ExportKeptBecause::none);
        // Checked in one direction only: in the vanished source row the flag is false and yet the
        // image is gone.
        if (outcome.originalRemoved) {
            EXPECT_FALSE(QFile::exists(f.image()));
        }
        c.check(f);
    }
}

TEST(CopyOne, PathsThatCannotBeRepresentedFail)
{
    Folders f;
    // 0xD800 is half of a surrogate pair. On its own it has no valid UTF-8 form, so the name
    // cannot be turned into a file name and the copy must fail before it touches the disk.
    const QString bad = f.src() + "/IMG_" + QChar(0xD800) + ".CR3";
    const auto [outcome, deleteFailed] = ImageStore::copyOne(bad, f.out(), false, true);
    EXPECT_EQ(outcome, Outcome::failed(QStringLiteral("Path could not be represented on disk")));
    EXPECT_FALSE(deleteFailed);
    // The lower-level call gives the same words for the same path, so the reason reads alike
    // whichever way the copy was started.
    EXPECT_EQ(ExportManager::cloneOrCopyError(bad, f.destImage()), QStringLiteral("Path could not be represented on disk"));
}

// A RAW and its JPEG share one sidecar: it goes only with the last image of the stem.
TEST(CopyOne, SharedSidecarLeavesWithTheLastImageOfItsStem)
{
    Folders f;
    put(f.src() + "/IMG_0001.JPG", "jpeg pixels");
    auto [first, firstFailed] = ImageStore::copyOne(f.image(), f.out(), false, true);
    EXPECT_EQ(first, Outcome::copied());
    EXPECT_FALSE(firstFailed);
    EXPECT_TRUE(QFile::exists(f.sidecar())) << "the JPEG still needs its marks";
    EXPECT_EQ(get(f.destSidecar()), "<x:xmpmeta>marks</x:xmpmeta>");

    // Skip is on this time. The sidecar now at the destination has the same bytes as the source's,
    // so it must not count as the clash that makes Skip hold back an image.
    auto [second, secondFailed] = ImageStore::copyOne(f.src() + "/IMG_0001.JPG", f.out(), true, true);
    EXPECT_EQ(second, Outcome::copied()) << "the sidecar the pair already copied is no conflict";
    EXPECT_FALSE(secondFailed);
    // The JPEG was the last image of the stem, so this second move takes the sidecar out of the
    // source as well.
    EXPECT_TRUE(tree(f.src()).isEmpty());
    EXPECT_EQ(tree(f.out()).keys(), QStringList({ "IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.xmp" }));
}

// A RAW and its JPEG copied or moved at the same time: the sidecar they share is copied once,
// and both images are copied. The JPEG's copy reaches the sidecar while the RAW's copy of it is
// under way (the first copy waits at the creation of its partial file until the second has
// come as far as it can).
TEST(CopyOne, APairCopiedAtOnceCopiesItsSharedSidecarOnce)
{
    for (const bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        Folders f;
        const QString jpeg = f.src() + "/IMG_0001.JPG";
        put(jpeg, "jpeg pixels");
        // The hook compares with this exact path, so it counts creations of the sidecar's copy and
        // ignores those of the two images.
        const QString sidecarPartial = FileOps::partialPath(f.destSidecar());
        std::atomic<int> sidecarCopies = 0;
        std::thread second;
        std::atomic<bool> secondDone = false;
        std::pair<Outcome, bool> jpegResult;
        {
            FileOps::ScopedFault hook([&](FileOps::Step step, const QString& path) {
                if (step != FileOps::Step::Create || path != sidecarPartial)
                    return 0;
                // The count before the increment picks the first creation, which starts the JPEG's
                // copy. A second creation would not start another thread but would bring the count
                // to 2 and fail the check below.
                if (sidecarCopies++ == 0) {
                    second = std::thread([&] {
                        jpegResult = ImageStore::copyOne(jpeg, f.out(), false, move);
                        secondDone = true;
                    });
                    // Waiting for secondDone alone could hang, since the JPEG's copy may itself be
                    // waiting for the sidecar this thread is about to create. A waiting copy
                    // therefore ends the loop too, and at that point the two really do overlap.
                    while (!secondDone && ImageStore::copiesWaitingForTheirDestination() == 0)
                        std::this_thread::yield();
                }
                return 0;
            });
            const auto [rawOutcome, rawKept] = ImageStore::copyOne(f.image(), f.out(), false, move);
            // Joined inside the block, so the hook and everything it refers to outlive the second
            // thread, and jpegResult is read only when nobody writes to it any more.
            second.join();
            EXPECT_EQ(rawOutcome, Outcome::copied()) << rawOutcome.reason.toStdString();
            EXPECT_FALSE(rawKept);
        }
        EXPECT_EQ(jpegResult.first, Outcome::copied()) << jpegResult.first.reason.toStdString();
        EXPECT_FALSE(jpegResult.second);
        EXPECT_EQ(sidecarCopies, 1);
        EXPECT_EQ(tree(f.out()), (QMap<QString, QByteArray> { { "IMG_0001.CR3", "raw pixels" },
                                                               { "IMG_0001.JPG", "jpeg pixels" },
                                                               { "IMG_0001.xmp", "<x:xmpmeta>marks</x:xmpmeta>" } }));
        // A copy leaves the image, the JPEG and the sidecar, 3 files. After a move there must be
        // 0: neither of the two may leave the sidecar behind in the belief that the other still
        // needs it.
        EXPECT_EQ(tree(f.src()).size(), move ? 0 : 3);
    }
}

// A mark written to the sidecar while its image moves (after the sidecar's copy, before the
// original is deleted) keeps the original and its sidecar where they are.
TEST(CopyOne, AMoveWhoseSidecarChangedMeanwhileKeepsTheOriginalWithItsMarks)
{
    Folders f;
    std::atomic<bool> marked = false;
    std::pair<Outcome, bool> result;
    {
        FileOps::ScopedFault hook([&](FileOps::Step step, const QString&) {
            // exchange returns the old value, so only the first Read step writes the new mark,
            // even if steps were to come from several threads.
            if (step == FileOps::Step::Read && !marked.exchange(true))
                put(f.sidecar(), "<x:xmpmeta>marks, and a new star</x:xmpmeta>");
            return 0;
        });
        result = ImageStore::copyOne(f.image(), f.out(), false, true);
    }
    // Without a Read step the mark would never have been written and the checks below would say
    // nothing, so the test stops here.
    ASSERT_TRUE(marked);
    EXPECT_TRUE(result.second) << "the original is reported kept";
    // Only that there is a reason is fixed here, not which one.
    EXPECT_NE(result.first.kept, ExportKeptBecause::none);
    EXPECT_EQ(tree(f.src()), (QMap<QString, QByteArray> { { "IMG_0001.CR3", "raw pixels" },
                                                           { "IMG_0001.xmp", "<x:xmpmeta>marks, and a new star</x:xmpmeta>" } }));
}

// The shared sidecar stays while any image of its stem is left in the folder, whatever the case
// of that image's stem or extension.
TEST(CopyOne, ASharedSidecarStaysWhileAnImageOfItsStemRemainsInAnyCase)
{
    struct Case {
        const char* remaining; // another file left beside the moved image
        bool sidecarStays;
    };
    // Stem and extension are compared without regard to case. A text file of the same stem is no
    // image, and "IMG_0001 copy" is another stem, not a match by prefix; in both cases the moved
    // image was the last one and the sidecar goes.
    const Case cases[] = {
        { "IMG_0001.Jpg", true },
        { "img_0001.jpg", true },
        { "IMG_0001.TIF", true },
        { "IMG_0001.txt", false },
        { "IMG_0001 copy.JPG", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remaining);
        Folders f;
        put(f.src() + "/" + c.remaining, "another file");
        const auto [outcome, deleteFailed] = ImageStore::copyOne(f.image(), f.out(), false, true);
        EXPECT_EQ(outcome, Outcome::copied());
        EXPECT_FALSE(deleteFailed);
        EXPECT_FALSE(QFile::exists(f.image()));
        EXPECT_EQ(QFile::exists(f.sidecar()), c.sidecarStays);
        // Whether or not the source keeps its sidecar, the moved image has its marks at the
        // destination.
        EXPECT_EQ(get(f.destSidecar()), "<x:xmpmeta>marks</x:xmpmeta>");
    }
}

TEST(CopyOne, NameClashesAreFoundCaseInsensitivelyAndBySidecar)
{
    const QStringList srcs {
        "/p/a/IMG_0001.CR3", "/p/b/img_0001.cr3", // same name
        "/p/a/IMG_0002.CR3", "/p/a/IMG_0002.JPG", // one sidecar, one folder: a pair
        "/p/b/IMG_0002.NEF",                      // another folder's IMG_0002.xmp
        "/p/a/IMG_0003.CR3",
    };
    // The answer holds positions in the list, and the first to claim a name is not in it. Position
    // 1 repeats the name of 0 in another case; 4 would bring a second IMG_0002.xmp from folder b.
    // Position 3 shares its sidecar with 2 in the same folder and is no clash.
    EXPECT_EQ(ImageStore::nameClashes(srcs), (QSet<int> { 1, 4 }));
}

// Off a card whose file system reports 0777 for every file, the image and its sidecar arrive
// with the mode of a new file, in a copy and in a move.
TEST(CopyOne, CopiesOffACardAreNotWorldWritable)
{
    // The umask belongs to the whole process, so it is fixed here to make the expected mode the
    // same on any machine, and put back at the end.
    const mode_t saved = ::umask(022);
    for (const bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        Folders f;
        for (const QString& path : { f.image(), f.sidecar() })
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
        // Answers false for files in the source folder, as for a card whose modes mean nothing,
        // and gives no answer for other paths, the destination's among them.
        FileOps::ScopedPermissionProbe card([&](const QString& path) -> std::optional<bool> {
            return path.startsWith(f.src() + "/") ? std::optional<bool>(false) : std::nullopt;
        });
        const auto [outcome, deleteFailed] = ImageStore::copyOne(f.image(), f.out(), false, move, {});
        EXPECT_EQ(outcome.kind, Outcome::Kind::copied);
        for (const QString& path : { f.destImage(), f.destSidecar() }) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
            // The mask drops the file type and keeps the permission, set-id and sticky bits. A new
            // file asks for 0666, and less the umask 022 that is 0644; a mode carried over from
            // the source would show execute bits.
            EXPECT_EQ(st.st_mode & 07777, 0644u) << path.toStdString();
        }
    }
    ::umask(saved);
}
