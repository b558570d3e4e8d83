/*
 * Checks how the files of one or two cards are planned into a single flat folder; nothing is
 * copied, only the plans are examined. A scan reads the sources and the destination, and planning
 * turns it into one plan for each source, in the order given. That order matters: an earlier
 * source claims a name first, and a later file is compared with it. Equal bytes are taken once,
 * while different bytes under one name lead to a numbered name or, for a file already at the
 * destination, to an overwrite if so chosen.
 */
#include "CardImportTestSupport.h"
#include "cardimport/CardImportFileManager.h"

#include <QTemporaryDir>

namespace {

namespace FM = CardImportFileManager;
using FM::ClashResolution;
using cardtest::paths;
using cardtest::put;

// A fixed moment, so that files can share a date exactly or lie a known number of seconds apart.
const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

class SingleFolderPlan : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString a() const { return dir.path() + "/A"; }
    QString b() const { return dir.path() + "/B"; }
    QString dest() const { return dir.path() + "/dest"; }

    // Plans the same scan twice, since planning must not change the scan or depend on an earlier
    // call. A failed scan is recorded and gives an empty result.
    FM::SingleFolderResult planned(ClashResolution resolution, bool withB = true)
    {
        QList<std::pair<QString, QString>> sources { { "Source A", a() } };
        // Source B is left out on request, because tests with one card may never make its folder
        // and a missing source fails the scan. A missing destination, in contrast, is accepted:
        // several tests here never create it.
        if (withB)
            sources.append({ "Source B", b() });
        const auto scan = FM::scanSingleFolder(sources, dest());
        EXPECT_TRUE(scan.ok());
        if (!scan.ok())
            return {};
        const FM::SingleFolderResult first = FM::planSingleFolder(scan.value(), resolution);
        const FM::SingleFolderResult again = FM::planSingleFolder(scan.value(), resolution);
        EXPECT_EQ(first.clashes, again.clashes) << "planning twice gives the same result";
        return first;
    }
};

TEST(NameBeforeRename, Table)
{
    // One underscore with digits is removed from the end of the stem, so A_1_2 becomes A_1 and not
    // A. The number may equally be the camera's own: DSC_0042.NEF gives DSC.NEF, so the result is
    // only a possible earlier name. There is none when no such number exists or when nothing would
    // be left before it, as in _12.JPG.
    const struct {
        const char* name;
        std::optional<QString> expected;
    } cases[] = {
        { "IMG_0001_2.JPG", QString("IMG_0001.JPG") }, { "A_1_2.jpg", QString("A_1.jpg") },
        { "DSC_0042.NEF", QString("DSC.NEF") },        { "_12.JPG", std::nullopt },
        { "IMG.JPG", std::nullopt },                   { "IMG_3", QString("IMG") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FM::nameBeforeRename(c.name), c.expected) << c.name;
}

TEST_F(SingleFolderPlan, IdenticalFilesOnTwoCardsAreCopiedOnceWhateverTheirDates)
{
    put(a(), "DCIM/100CANON/IMG_0001.JPG", "same bytes", kT0);
    // An hour later than card A's file, yet its twin: bytes decide, not dates.
    put(b(), "DCIM/100CANON/IMG_0001.JPG", "same bytes", kT0.addSecs(3600));
    put(a(), "DCIM/100CANON/IMG_0002.DNG", "dng one", kT0);
    put(b(), "DCIM/100CANON/IMG_0002.DNG", "dng two", kT0); // same size and date, other bytes
    const auto r = planned(ClashResolution::keepBoth);
    ASSERT_EQ(r.plans.size(), 2);
    // Folders are dropped from planned names: DCIM/100CANON/IMG_0001.JPG is planned as
    // IMG_0001.JPG.
    EXPECT_EQ(paths(r.plans[0].toCopy), (QStringList { "IMG_0001.JPG", "IMG_0002.DNG" }));
    EXPECT_EQ(paths(r.plans[1].toCopy), (QStringList { "IMG_0002_1.DNG" }));
    EXPECT_EQ(r.identicalDuplicates, 1);
    EXPECT_EQ(r.plans[1].notes, (QStringList { "  Identical to Source A's IMG_0001.JPG — copied once.",
                                               "  NAME CLASH with Source A: IMG_0002.DNG renamed to IMG_0002_1.DNG." }));
    ASSERT_EQ(r.clashes.size(), 1);
    // Holds the name, the source whose file gave way, the holder of the name and the outcome.
    EXPECT_EQ(r.clashes[0], (FM::NameClash { "IMG_0002.DNG", "Source B", "Source A", "renamed to IMG_0002_1.DNG" }));
    EXPECT_TRUE(r.plans[0].conflicts.isEmpty());
}

// Identical files are told apart by where their twin lies: a photo kept in two folders of one
// card is counted for that card, and its note names the folder the copied one comes from; a
// photo on both cards is counted for neither.
TEST_F(SingleFolderPlan, IdenticalFilesInsideOneCardAreCountedForThatCard)
{
    const struct {
        const char* name;
        bool withB;
        std::function<void(const QString& a, const QString& b)> files;
        // The total covers every duplicate, while the list below has one count for each source and
        // only for twins on that same card. What remains is duplicates across cards: in the last
        // case 2 - (0 + 1) = 1.
        int total;
        QList<int> within;
        QStringList notesA, notesB;
    } cases[] = {
        { "one card, one photo in two folders", false,
          [](const QString& a, const QString&) {
              put(a, "DCIM/100CANON/IMG_0001.JPG", "same bytes", kT0);
              put(a, "DCIM/101CANON/IMG_0001.JPG", "same bytes", kT0);
              put(a, "DCIM/101CANON/IMG_0002.JPG", "other", kT0);
          },
          1, { 1 }, { "  Identical to Source A's DCIM/100CANON/IMG_0001.JPG — copied once." }, {} },
        { "one card, a photo in three folders", false,
          [](const QString& a, const QString&) {
              // The first folder's file is copied and the other two both refer to it, so three
              // equal files make 2 duplicates.
              for (const char* folder : { "100CANON", "101CANON", "102CANON" })
                  put(a, QString("DCIM/%1/IMG_0001.JPG").arg(folder), "same bytes", kT0);
          },
          2, { 2 },
          { "  Identical to Source A's DCIM/100CANON/IMG_0001.JPG — copied once.",
            "  Identical to Source A's DCIM/100CANON/IMG_0001.JPG — copied once." },
          {} },
        { "two cards, the same photo on each", true,
          [](const QString& a, const QString& b) {
              // A twin on another card is noted by its bare planned name; a twin on the same card
              // is noted with its folder, as the name alone would not tell the two apart.
              put(a, "DCIM/100CANON/IMG_0001.JPG", "same bytes", kT0);
              put(b, "DCIM/100CANON/IMG_0001.JPG", "same bytes", kT0);
          },
          1, { 0, 0 }, {}, { "  Identical to Source A's IMG_0001.JPG — copied once." } },
        { "two cards, a copy inside the second and one across", true,
          [](const QString& a, const QString& b) {
              put(a, "DCIM/100CANON/IMG_0001.JPG", "same bytes", kT0);
              put(b, "DCIM/100CANON/IMG_0001.JPG", "same bytes", kT0);
              put(b, "DCIM/100CANON/IMG_0009.JPG", "b only", kT0);
              put(b, "DCIM/101CANON/IMG_0009.JPG", "b only", kT0);
          },
          2, { 0, 1 }, {},
          { "  Identical to Source A's IMG_0001.JPG — copied once.",
            "  Identical to Source B's DCIM/100CANON/IMG_0009.JPG — copied once." } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one temporary folder, so files of the case before have to go.
        QDir(a()).removeRecursively();
        QDir(b()).removeRecursively();
        QDir().mkpath(b());
        c.files(a(), b());
        const auto r = planned(ClashResolution::keepBoth, c.withB);
        ASSERT_EQ(r.plans.size(), c.withB ? 2 : 1);
        EXPECT_EQ(r.identicalDuplicates, c.total);
        EXPECT_EQ(r.identicalWithinSource, c.within);
        EXPECT_EQ(r.plans[0].notes, c.notesA);
        if (c.withB) {
            EXPECT_EQ(r.plans[1].notes, c.notesB);
        }
        EXPECT_TRUE(r.clashes.isEmpty());
    }
}

TEST_F(SingleFolderPlan, ADifferentFileOfTheSameNameUnderEachResolution)
{
    // Both contents are 11 bytes long, so neither size nor a one-second gap in dates settles it;
    // only the bytes do.
    put(a(), "DCIM/IMG_0001.JPG", "from card A", kT0);
    put(b(), "DCIM/IMG_0001.JPG", "from card B", kT0.addSecs(1)); // dates close, bytes differ
    const auto keep = planned(ClashResolution::keepBoth);
    EXPECT_EQ(paths(keep.plans[1].toCopy), (QStringList { "IMG_0001_1.JPG" }));
    EXPECT_EQ(keep.plans[1].notes, QStringList { "  NAME CLASH with Source A: IMG_0001.JPG renamed to IMG_0001_1.JPG." });

    // Overwrite concerns files already at the destination: a photo of this import never
    // replaces another one of it, so both are kept and the note says why.
    const auto over = planned(ClashResolution::overwrite);
    EXPECT_EQ(paths(over.plans[0].toCopy), (QStringList { "IMG_0001.JPG" }));
    EXPECT_EQ(paths(over.plans[1].toCopy), (QStringList { "IMG_0001_1.JPG" }));
    // Overwrites name files at the destination that will be replaced. The destination is empty
    // here, so the set stays empty even under this resolution.
    EXPECT_TRUE(over.plans[0].overwrites.isEmpty());
    EXPECT_TRUE(over.plans[1].overwrites.isEmpty());
    EXPECT_EQ(over.plans[1].notes, QStringList { "  NAME CLASH with Source A: IMG_0001.JPG renamed to IMG_0001_1.JPG "
                                                 "(both kept: a photo of this import is never overwritten)." });
    EXPECT_EQ(over.clashes[0], (FM::NameClash { "IMG_0001.JPG", "Source B", "Source A", "renamed to IMG_0001_1.JPG" }));
}

TEST_F(SingleFolderPlan, TheDestinationDecidesByContent)
{
    put(dest(), "IMG_0001_1.JPG", "earlier import"); // an earlier import renamed it
    // Only the top level of the destination counts. IMG_0005 therefore does not clash with this
    // file, and IMG_0006 is copied although its bytes are the same as these.
    put(dest(), "sub/IMG_0005.JPG", "in a subfolder");
    put(dest(), "IMG_0007.JPG", "other photo");
    put(dest(), "IMG_0008.JPG", "dest 8");
    // Differs from the card's IMG_0009.JPG in case as well as content, and still counts as the
    // same name.
    put(dest(), "img_0009.jpg", "dest 9");
    put(a(), "DCIM/IMG_0001.JPG", "earlier import");
    put(a(), "DCIM/IMG_0005.JPG", "another photo!");
    put(a(), "DCIM/IMG_0006.JPG", "in a subfolder");
    // These two differ from the destination's file and from each other, so the first takes _1 and
    // the second _2.
    put(a(), "DCIM/100/IMG_0007.JPG", "card photo!");
    put(a(), "DCIM/101/IMG_0007.JPG", "card photo?");
    put(a(), "DCIM/IMG_0008.JPG", "card 8"); // same size as the destination's, other bytes
    put(a(), "DCIM/IMG_0009.JPG", "card 9!");
    // Without an extension the number goes at the very end: IMG becomes IMG_1.
    put(a(), "DCIM/IMG", "no extension");
    put(dest(), "IMG", "taken");

    const auto keep = planned(ClashResolution::keepBoth, false);
    const CardImportPlan& p = keep.plans[0];
    EXPECT_EQ(paths(p.skipped), (QStringList { "IMG_0001_1.JPG" })) << "recorded under its name at the destination";
    // The order follows the paths on the card, not the planned names: DCIM/100 and DCIM/101 come
    // before DCIM/IMG and the files after it.
    EXPECT_EQ(paths(p.toCopy), (QStringList { "IMG_0007_1.JPG", "IMG_0007_2.JPG", "IMG_1", "IMG_0005.JPG",
                                              "IMG_0006.JPG", "IMG_0008_1.JPG", "IMG_0009_1.JPG" }));
    // One clash for each of the five renamed files; IMG_0005 and IMG_0006 keep their names and
    // cause none.
    ASSERT_EQ(keep.clashes.size(), 5);
    EXPECT_EQ(keep.clashes[0], (FM::NameClash { "IMG_0007.JPG", "Source A", "the destination", "renamed to IMG_0007_1.JPG" }));
    // The other side is the card itself: the second IMG_0007 is recorded against the first one
    // from the same card, not against the destination's file.
    EXPECT_EQ(keep.clashes[1], (FM::NameClash { "IMG_0007.JPG", "Source A", "Source A", "renamed to IMG_0007_2.JPG" }));
    EXPECT_EQ(keep.clashes[2], (FM::NameClash { "IMG", "Source A", "the destination", "renamed to IMG_1" }));

    const auto over = planned(ClashResolution::overwrite, false);
    // Holds the card's spelling: IMG_0009.JPG, although the file it replaces is img_0009.jpg.
    EXPECT_EQ(over.plans[0].overwrites, (QSet<QString> { "IMG", "IMG_0007.JPG", "IMG_0008.JPG", "IMG_0009.JPG" }));
    EXPECT_TRUE(over.plans[0].notes.contains(
        "  NAME CLASH: IMG_0008.JPG overwrote a different file already at the destination."));
}

TEST_F(SingleFolderPlan, OverwriteReplacesTheDestinationsFileNeverAnotherCardsPhoto)
{
    put(dest(), "IMG_0001.JPG", "destination");
    put(a(), "IMG_0001.JPG", "card A's");
    put(b(), "IMG_0001.JPG", "card B's!");
    const auto r = planned(ClashResolution::overwrite);
    EXPECT_EQ(r.plans[0].overwrites, QSet<QString> { "IMG_0001.JPG" });
    EXPECT_EQ(paths(r.plans[0].toCopy), QStringList { "IMG_0001.JPG" });
    // Once card A's photo has claimed the name, it belongs to this import, so card B's photo is
    // renamed instead of replacing it.
    EXPECT_TRUE(r.plans[1].overwrites.isEmpty());
    EXPECT_EQ(paths(r.plans[1].toCopy), QStringList { "IMG_0001_1.JPG" });
    EXPECT_EQ(r.clashes.size(), 2);

    // keepBoth: the destination holds IMG_0001 and the first free name goes to A, the next to B.
    put(dest(), "IMG_0001_1.JPG", "not card A's either");
    // A new scan, so the file just added is seen. The plain name and _1 are taken, so A gets _2;
    // that name is then claimed by this import, and B gets _3.
    const auto keep = planned(ClashResolution::keepBoth);
    EXPECT_EQ(paths(keep.plans[0].toCopy), QStringList { "IMG_0001_2.JPG" });
    EXPECT_EQ(paths(keep.plans[1].toCopy), QStringList { "IMG_0001_3.JPG" });
}

TEST_F(SingleFolderPlan, AnUnreadableSourceFailsTheScan)
{
    put(a(), "x.JPG", "x");
    // Source A is readable, but one missing source fails the whole scan, so no plan can be made
    // from half of the cards. The message gives only the folder's last name, "gone".
    const auto scan = FM::scanSingleFolder({ { "Source A", a() }, { "Source B", dir.path() + "/gone" } }, dest());
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error().errorDescription(), "Couldn't read gone.");
}

} // namespace
