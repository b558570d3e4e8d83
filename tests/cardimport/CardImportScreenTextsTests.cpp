// The import screen's texts and footer buttons as functions of what they show.
#include "CardImportTestSupport.h"
#include "cardimport/ui/CardImportScreenView.h"
#include "cardimport/ui/CardImportView.h"

namespace {

using View = CardImportScreenView;
using Phase = CardImportManager::Phase;
using Button = View::Button;

const QString kOneFolder = "Files are copied straight into one folder. Files already there are skipped.";
const QString kBothOneFolder = "Both cards are copied into one folder. Files already there are skipped; if two different "
                               "photos share a name you'll be asked before anything is copied.";
const QString kStraight = "Files are copied straight into the destination folder. Files already there with the same name "
                          "and size are skipped.";
const QString kNamesDiffer = "Source A and Source B need different subfolder names.";

// One row: the state handed to footerText and the exact text it must give. The setup is filled by
// position: phase, Source A set, Source B set, destination set, one shared folder, the two
// subfolder names, then the blocking reason, if any. With four bools side by side, a swapped pair
// still compiles.
struct FooterCase {
    const char* what;
    View::Setup setup;
    QString expected;
};

// A blocking reason is shown only in setup, once Source A and a destination are set. Otherwise the
// text follows the copy mode, then whether there are two cards, then the trimmed subfolder name.
// Some rows meet more than one rule, so a change of order in footerText makes them fail.
TEST(CardImportFooter, TextFollowsTheFirstRuleThatApplies)
{
    const std::optional<QString> blocked = kNamesDiffer;
    // Only spaces and tabs are cut from the ends of a name, so "Shoot\n" keeps its line break.
    // With one card, a name that is blank after this gives the straight-in text; with two cards it
    // stays in the text as an empty pair of quotes.
    const FooterCase cases[] = {
        { "no Source A: the mode text, never the reason",
          { Phase::setup, false, false, true, true, "Card A", "Card B", QString("Choose Source A.") }, kOneFolder },
        { "no destination: the mode text",
          { Phase::setup, true, false, false, true, "Card A", "Card B", QString("Choose a destination.") }, kOneFolder },
        { "A and a destination set: the blocking reason",
          { Phase::setup, true, true, true, false, "Card A", "Card A", blocked }, kNamesDiffer },
        { "a reason outside setup is not shown",
          { Phase::preparing, true, true, true, true, "Card A", "Card A", blocked }, kBothOneFolder },
        { "one folder, one card", { Phase::setup, true, false, true, true, "Card A", "Card B", {} }, kOneFolder },
        { "one folder, two cards", { Phase::setup, true, true, true, true, "Card A", "Card B", {} }, kBothOneFolder },
        { "subfolder named without its spaces and tabs",
          { Phase::setup, true, false, true, false, " \t2024-05-A  ", "Card B", {} },
          "Files are copied into the \"2024-05-A\" subfolder. Files already there with the same name and size are skipped." },
        { "a line break is not trimmed",
          { Phase::setup, true, false, true, false, "Shoot\n", "", {} },
          "Files are copied into the \"Shoot\n\" subfolder. Files already there with the same name and size are skipped." },
        { "a blank subfolder name copies straight in", { Phase::setup, true, false, true, false, " \t ", "", {} }, kStraight },
        { "two cards, each its subfolder", { Phase::running, true, true, true, false, " A ", "B\t", {} },
          "Each card is copied into its own subfolder (\"A\" / \"B\"), so matching filenames never collide." },
        { "an empty name shows as two quotes", { Phase::running, true, true, true, false, "A", "  ", {} },
          "Each card is copied into its own subfolder (\"A\" / \"\"), so matching filenames never collide." },
    };
    for (const FooterCase& c : cases)
        EXPECT_EQ(View::footerText(c.setup), c.expected) << c.what;
}

TEST(CardImportFooter, TargetLabels)
{
    const QString shoot = "/media/photos/Shoot";
    // With separate subfolders the label is the name, trimmed of spaces and tabs. In single-folder
    // mode, or when the trimmed name is empty, it is the last part of the destination path, and a
    // trailing slash does not count: "/media/photos/Shoot/" still gives "Shoot".
    struct Case {
        bool single;
        QString name;
        std::optional<QString> destination;
        QString expected;
    } cases[] = {
        { true, "2024-05-A", shoot, "Shoot" },     // one folder: the name plays no part
        { false, "2024-05-A", shoot, "2024-05-A" },
        { false, "  2024-05-B\t", shoot, "2024-05-B" },
        { false, " ", shoot, "Shoot" },            // blank: straight into the destination
        { false, "", shoot + "/", "Shoot" },
        { true, "x", std::nullopt, "Destination" },
        { false, "", std::nullopt, "Destination" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(View::targetLabel(c.single, c.name, c.destination), c.expected) << c.name.toStdString();
}

QStringList titles(const QList<View::ButtonSpec>& specs)
{
    QStringList out;
    for (const auto& s : specs)
        out << s.title;
    return out;
}

// Gives a copy of the first spec for the button, or nullopt if the list lacks it. The tests below
// dereference the result directly, so they may ask only for a button that the given phase and
// notice offer.
std::optional<View::ButtonSpec> find(const QList<View::ButtonSpec>& specs, Button b)
{
    for (const auto& s : specs)
        if (s.button == b)
            return s;
    return std::nullopt;
}

TEST(CardImportFooter, ButtonsPerPhaseAndNotice)
{
    // The two notices differ only in clashCount. That one field swaps the single Continue button
    // for Overwrite and Keep Both.
    CardImportPreCopyNotice plain;
    plain.lines = { { "Source A", "3 to copy, 2 already there" } };
    CardImportPreCopyNotice clashing = plain;
    clashing.clashCount = 1;
    // The titles must match in order as well as in content. An unset returnKey or escapeKey means
    // no button may carry isDefault or isCancel. While preparing, the notice decides: with one,
    // Escape goes to cancelNotice; without one, Stop Import is the only button and neither key is
    // bound.
    struct Case {
        Phase phase;
        std::optional<CardImportPreCopyNotice> notice;
        QStringList titles;
        std::optional<Button> returnKey;
        std::optional<Button> escapeKey;
    } cases[] = {
        { Phase::setup, std::nullopt, { "Cancel", "Start Import" }, std::nullopt, Button::cancel },
        { Phase::preparing, clashing, { "Cancel", "Overwrite", "Keep Both" }, Button::keepBoth, Button::cancelNotice },
        { Phase::preparing, plain, { "Cancel", "Continue" }, std::nullopt, Button::cancelNotice },
        { Phase::preparing, std::nullopt, { "Stop Import" }, std::nullopt, std::nullopt },
        { Phase::running, std::nullopt, { "Stop Import" }, std::nullopt, std::nullopt },
        { Phase::succeeded, std::nullopt, {}, std::nullopt, std::nullopt },
        { Phase::finished, std::nullopt, { "Back", "Done" }, Button::done, std::nullopt },
    };
    for (const Case& c : cases) {
        const auto specs = View::footerButtons(c.phase, c.notice, std::nullopt);
        const std::string what = toString(c.phase).toStdString() + (c.notice ? " with a notice" : "");
        EXPECT_EQ(titles(specs), c.titles) << what;
        // Both stay unset if no spec carries the mark; if two carried it, the last would win.
        std::optional<Button> ret, esc;
        for (const auto& s : specs) {
            if (s.isDefault)
                ret = s.button;
            if (s.isCancel)
                esc = s.button;
        }
        EXPECT_EQ(ret, c.returnKey) << what;
        EXPECT_EQ(esc, c.escapeKey) << what;
    }

    // Stop Import ends the preparation at any step (a card or drive may stop answering).
    EXPECT_TRUE(find(View::footerButtons(Phase::preparing, std::nullopt, {}), Button::stopImport)->enabled);
    EXPECT_TRUE(find(View::footerButtons(Phase::running, std::nullopt, {}), Button::stopImport)->enabled);
    // Overwrite is the red one; Continue goes on like Keep Both but is no default.
    const auto overwrite = find(View::footerButtons(Phase::preparing, clashing, {}), Button::overwrite);
    EXPECT_TRUE(overwrite->red && overwrite->active);
    EXPECT_FALSE(find(View::footerButtons(Phase::preparing, clashing, {}), Button::keepBoth)->red);
}

TEST(CardImportFooter, StartImportIsNeverDisabledButNamesWhatBlocksIt)
{
    // The third argument is the blocking reason. It leaves the button enabled, clears active and
    // comes back as the help text. To learn whether the import can start, read active, since
    // enabled stays true while blocked.
    const auto blocked = find(View::footerButtons(Phase::setup, std::nullopt, QString("Choose Source A.")), Button::startImport);
    EXPECT_TRUE(blocked->enabled);
    EXPECT_FALSE(blocked->active);
    EXPECT_EQ(blocked->help, "Choose Source A.");
    const auto ready = find(View::footerButtons(Phase::setup, std::nullopt, std::nullopt), Button::startImport);
    EXPECT_TRUE(ready->active);
    EXPECT_EQ(ready->help, "");
}

TEST(CardImportNotice, CountsAreGroupedWhereTheTextSaysAndPluralsAgree)
{
    cardtest::EnglishLocale english;
    // Counts 1, 2 and 1234 cover the singular, the plural and the thousands separator. The
    // conflict text writes 1234 without a comma while the other three write 1,234, so moving all
    // four to one number format would break a column.
    struct Case {
        int count;
        QString identical, within, clash, conflict;
    } cases[] = {
        { 1, "1 file is identical on both cards (e.g. a backup slot) and will be copied once.",
          "1 file in Source A is identical to a file in another of its folders and will be copied once.",
          "1 file has the same name as a different photo.", "1 file on the card already exists at the destination" },
        { 2, "2 files are identical on both cards (e.g. a backup slot) and will be copied once.",
          "2 files in Source A are identical to files in another of its folders and will be copied once.",
          "2 files have the same name as a different photo.", "2 files on the card already exist at the destination" },
        { 1234, "1,234 files are identical on both cards (e.g. a backup slot) and will be copied once.",
          "1,234 files in Source A are identical to files in another of its folders and will be copied once.",
          "1,234 files have the same name as a different photo.", "1234 files on the card already exist at the destination" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(View::identicalText(c.count), c.identical);
        EXPECT_EQ(View::identicalWithinText("Source A", c.count), c.within);
        // The rows hold only the start of these two texts; the full wording is compared once for
        // each after the loop.
        EXPECT_TRUE(View::clashText(c.count).startsWith(c.clash)) << View::clashText(c.count).toStdString();
        EXPECT_TRUE(View::conflictText(c.count).startsWith(c.conflict)) << View::conflictText(c.count).toStdString();
    }
    EXPECT_EQ(View::clashText(2), "2 files have the same name as a different photo. Keep Both copies them with _1, _2\u2026 "
                                  "added to the name. Overwrite replaces the other file with the later one \u2014 the "
                                  "replaced photo will not be in this folder.");
    EXPECT_EQ(View::conflictText(1), "1 file on the card already exists at the destination with the same name but a "
                                     "different size. They will not be copied or overwritten \u2014 please check them "
                                     "after the import.");
}

TEST(CardImportNotice, ExampleListsEndWithWhatTheyLeaveOut)
{
    cardtest::EnglishLocale english;
    const QStringList five { "a", "b", "c", "d", "e" };
    const QString log = " more (all listed in the log)";
    // The last line counts what the examples leave out: 12 files with five examples give 12 - 5 =
    // 7. It is dropped when nothing is left, and also when the count is below the number of
    // examples, as in 1 - 2 = -1. The remainder text follows the number directly, so it brings its
    // own leading space.
    struct Case {
        QStringList examples;
        int count;
        QString remainder;
        QStringList expected;
    } cases[] = {
        { five, 12, log, { "\u2022 a", "\u2022 b", "\u2022 c", "\u2022 d", "\u2022 e", "\u2026and 7 more (all listed in the log)" } },
        { five, 12, " more", { "\u2022 a", "\u2022 b", "\u2022 c", "\u2022 d", "\u2022 e", "\u2026and 7 more" } },
        { five, 5, " more", { "\u2022 a", "\u2022 b", "\u2022 c", "\u2022 d", "\u2022 e" } },
        { { "a", "b" }, 1, " more", { "\u2022 a", "\u2022 b" } }, // more examples than the count
        { { "a" }, 1235, " more", { "\u2022 a", "\u2026and 1234 more" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(View::exampleLines(c.examples, c.count, c.remainder), c.expected);
}

TEST(CardImportNotice, HeadingTellsAClashFromFilesAlreadyThere)
{
    CardImportPreCopyNotice notice;
    notice.conflictCount = 3;
    EXPECT_EQ(View::noticeHeading(notice), "Some files are already at the destination");
    // The three conflicts are still set here, so the new heading shows that a clash outranks them.
    notice.clashCount = 1;
    EXPECT_EQ(View::noticeHeading(notice), "Please check before copying");
}

// The heading says what the notice is about: a notice only about names that are not UTF-8 is
// not headed as if files were already at the destination.
TEST(CardImportNotice, HeadingFollowsWhatTheNoticeSays)
{
    // Heading order, highest first: a clash, then present or conflicting files, then unsupported
    // names; identical duplicates alone get the same heading as a clash. So 3 present and 1
    // unsupported keep the destination heading. presentLine is true just in the rows with a
    // present or conflict count above zero.
    struct Case {
        int present, conflicts, clashes, unsupported, identical;
        const char* heading;
        bool presentLine;
    } cases[] = {
        { 2, 0, 0, 0, 0, "Some files are already at the destination", true },
        { 0, 1, 0, 0, 0, "Some files are already at the destination", true },
        { 0, 0, 0, 1, 0, "Some files can't be imported", false },
        { 3, 0, 0, 1, 0, "Some files are already at the destination", true },
        { 0, 0, 1, 1, 0, "Please check before copying", false },
        { 0, 0, 0, 0, 2, "Please check before copying", false },
    };
    for (const Case& c : cases) {
        CardImportPreCopyNotice notice;
        notice.presentCount = c.present;
        notice.conflictCount = c.conflicts;
        notice.clashCount = c.clashes;
        notice.unsupportedCount = c.unsupported;
        notice.identicalDuplicates = c.identical;
        EXPECT_EQ(View::noticeHeading(notice), c.heading) << c.present << c.conflicts << c.clashes << c.unsupported;
        EXPECT_EQ(View::anyAtDestination(notice), c.presentLine) << c.heading;
    }
    cardtest::EnglishLocale english;
    EXPECT_EQ(View::unsupportedText(1), "1 name on the card is not valid UTF-8, so that file or folder will not be copied "
                                        "\u2014 rename it on the card to import it.");
    EXPECT_TRUE(View::unsupportedText(1234).startsWith("1,234 names on the card are not valid UTF-8"));
}

TEST(CardImportSummary, ResultTitlesAndLog)
{
    // Filled by position: the bool after the source name is what resultTitle turns into Passed or
    // Failed, and the last list holds the log lines.
    CardImportPairResult a { {}, "Source A", true, "120 copied and verified", { "A1", "A2" } };
    CardImportPairResult b { {}, "Source B", false, "Couldn't read the card", { "B1" } };
    EXPECT_EQ(View::resultTitle(a), "Source A \u2014 Passed");
    EXPECT_EQ(View::resultTitle(b), "Source B \u2014 Failed");
    // Log lines are joined in the order of the results, with one line break between them, none at
    // the end and nothing to mark where the next card begins.
    EXPECT_EQ(View::logText({ a, b }), "A1\nA2\nB1");
}

TEST(CardImportFooter, FreeSpaceIsADecimalByteCount)
{
    cardtest::EnglishLocale english;
    // Units step by 1000: 1,234,000,000 / 1,000,000,000 is 1.234, shown as 1.2. Steps of 1024
    // would give about 1.149 and so 1.1, which fails here.
    EXPECT_EQ(View::freeSpaceText(1'234'000'000), "1.2 GB free");
    EXPECT_EQ(View::freeSpaceText(999), "999 bytes free");
}

TEST(CardImportSheetSize, AsHighAsItsContentWithinTheScreen)
{
    // The 780 available less a margin of 40 leaves 740. Content up to that height keeps its size;
    // at 741 the height is held at 740 and the width grows by the bar's 12, so 920 + 12 = 932. An
    // available height of 0 switches the limit off. With 20 available the limit would be 20 - 40 =
    // -20, so the height is raised to 1.
    struct Case {
        QSize content;
        int available;
        QSize expected;
    } cases[] = {
        { { 920, 640 }, 780, { 920, 640 } },  // fits
        { { 920, 740 }, 780, { 920, 740 } },  // exactly the available height less the margin
        { { 920, 741 }, 780, { 932, 740 } },  // one more: scrolls, wider by the bar
        { { 920, 1258 }, 780, { 932, 740 } },
        { { 920, 1258 }, 0, { 920, 1258 } },  // no screen known: as the content asks
        { { 920, 300 }, 20, { 932, 1 } },     // a tiny screen still leaves a sheet
    };
    for (const Case& c : cases)
        EXPECT_EQ(CardImportView::fittedSize(c.content, c.available, 12), c.expected) << c.content.height() << " in " << c.available;
}

} // namespace
