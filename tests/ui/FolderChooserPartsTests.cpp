// The folder chooser's parts that need no window: what the field names and completes, Back and
// Forward, the list model fed by listings that answer late, out of order or for a folder no
// longer shown, the places it offers, and where its completion list goes.
#include "ui/kit/FolderChooserGeometry.h"
#include "ui/kit/FolderChooserHistory.h"
#include "ui/kit/FolderChooserModel.h"
#include "ui/kit/FolderChooserPlaces.h"
#include "ui/kit/PathCompletion.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <cerrno>
#include <deque>
#include <optional>

namespace {

// The home folder and the shown folder that the path tests pass along with the typed text. The
// expected paths are built from them, so changing either also changes what ".." must give.
const QString kHome = QStringLiteral("/home/ann");
const QString kShown = QStringLiteral("/media/ann/CARD/DCIM");

} // namespace

TEST(PathCompletion, ResolvesTheTypedTextAgainstTheShownFolder)
{
    // Relative text starts at the shown folder, and each ".." drops one part: "../../Other Card"
    // drops DCIM and CARD, leaving /media/ann. At the root ".." has no effect, so
    // "/../srv/..//../x" goes through /srv, back to / twice, and ends at /x. Empty text stays
    // empty and does not mean the shown folder.
    const struct {
        QString text;
        QString folder;
    } cases[] = {
        { "", "" },
        { "100CANON", kShown + "/100CANON" },
        { "100CANON/", kShown + "/100CANON" },
        { "./100CANON/./", kShown + "/100CANON" },
        { "..", "/media/ann/CARD" },
        { "../../Other Card", "/media/ann/Other Card" },
        { "/", "/" },
        { "/srv//shoots/", "/srv/shoots" },
        { "/..", "/" },
        { "/../srv/..//../x", "/x" },
        { "~", kHome },
        { "~/", kHome },
        { "~/Pictures/2024", kHome + "/Pictures/2024" },
        { "~ann/x", kShown + "/~ann/x" }, // no other user's home: a plain name
        { "a~/b", kShown + "/a~/b" },
        { " lead", kShown + "/ lead" }, // spaces are part of names
    };
    // Compared as std::string so that a failure prints the paths as readable text.
    for (const auto& c : cases)
        EXPECT_EQ(PathCompletion::resolve(c.text, kShown, kHome).toStdString(), c.folder.toStdString()) << c.text.toStdString();
}

TEST(PathCompletion, QueryNamesTheFolderToListAndThePrefix)
{
    using Q = PathCompletion::Query;
    // The text is split at its last slash: what follows is the prefix, and what precedes is
    // resolved to the folder to list. So "~/Pi" lists the home folder for "Pi", and text without a
    // slash lists the shown folder. Where the last part is "~", "." or "..", or the text is empty,
    // there is no name to complete and so no query.
    const struct {
        QString text;
        std::optional<Q> query;
    } cases[] = {
        { "", std::nullopt },
        { "~", std::nullopt },
        { ".", std::nullopt },
        { "a/..", std::nullopt },
        { "10", Q { kShown, "10" } },
        { ".hid", Q { kShown, ".hid" } },
        { "/", Q { "/", "" } },
        { "/me", Q { "/", "me" } },
        { "/media/ann/", Q { "/media/ann", "" } },
        { "~/Pi", Q { kHome, "Pi" } },
        { "../Oth", Q { "/media/ann/CARD", "Oth" } },
        { "100CANON/IMG", Q { kShown + "/100CANON", "IMG" } },
    };
    for (const auto& c : cases) {
        const auto q = PathCompletion::query(c.text, kShown, kHome);
        EXPECT_EQ(q.has_value(), c.query.has_value()) << c.text.toStdString();
        // Compares the contents only when both sides hold a query, since reading an empty optional
        // is undefined. A mismatch in presence has already been reported above.
        if (q && c.query) {
            EXPECT_EQ(*q, *c.query) << c.text.toStdString() << " -> " << q->folder.toStdString() << " | " << q->prefix.toStdString();
        }
    }
}

TEST(PathCompletion, CandidatesAndTab)
{
    // The names one folder listing would return, given here in a fixed order that the expected
    // candidates keep.
    const QStringList names { ".thumbs", "2024-05 Wedding", "2024-06 Portraits", "Archive", "archive old", "Ärger" };
    const struct {
        const char* name;
        QString text;
        QStringList candidates;
        std::optional<QString> tab;
    } cases[] = {
        { "common beginning", "/s/20", { "2024-05 Wedding", "2024-06 Portraits" }, "/s/2024-0" },
        { "one left: entered", "/s/2024-05", { "2024-05 Wedding" }, "/s/2024-05 Wedding/" },
        { "case ignored, the first name's case taken", "/s/arc", { "Archive", "archive old" }, "/s/Archive" },
        { "case ignored, one", "/s/archive ", { "archive old" }, "/s/archive old/" },
        { "hidden only after a dot", "/s/", { "2024-05 Wedding", "2024-06 Portraits", "Archive", "archive old", "Ärger" },
          std::nullopt },
        { "hidden asked for", "/s/.t", { ".thumbs" }, "/s/.thumbs/" },
        { "no match", "/s/zz", {}, std::nullopt },
        { "the name already whole", "/s/Ärger", {}, std::nullopt },
        { "accented beginning", "/s/är", { "Ärger" }, "/s/Ärger/" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Follows the steps of completion in order: the typed text gives a query, its prefix picks
        // the candidates, and these decide what Tab writes. For "/s/20" the prefix is "20", two
        // names match, and their common beginning makes "/s/2024-0". A single match is written
        // whole with a slash, ready for the next part.
        const auto q = PathCompletion::query(c.text, kShown, kHome);
        ASSERT_TRUE(q.has_value());
        const QStringList found = PathCompletion::candidates(names, q->prefix);
        EXPECT_EQ(found, c.candidates);
        const auto tab = PathCompletion::tabCompletion(c.text, found);
        EXPECT_EQ(tab.value_or("(none)").toStdString(), c.tab.value_or("(none)").toStdString());
    }
    // Only the part after the last slash is replaced, so the "~/" stays as typed. The last
    // argument decides whether a slash is added.
    EXPECT_EQ(PathCompletion::completed("~/Pic", "Pictures", true), "~/Pictures/");
    EXPECT_EQ(PathCompletion::completed("Pic", "Pictures", false), "Pictures");
    // Never between the halves of a surrogate pair.
    const QString camera = QString::fromUtf8("\xf0\x9f\x93\xb7");
    const QString other = QString::fromUtf8("\xf0\x9f\x93\xb8");
    // The two characters share the first half of their UTF-16 pair, so comparing code units would
    // match "a" and half a character. The result must step back to "a".
    EXPECT_EQ(PathCompletion::commonBeginning({ "a" + camera + "1", "a" + other + "2" }), "a");
}

TEST(FolderChooserHistory, BackForwardAndANewVisitCutsWhatLayAhead)
{
    // The history is a trail with a current position. Back and forward move the position and
    // return the folder reached, or nothing at either end, while the trail itself stays as it is
    // until a new visit.
    FolderChooserHistory h;
    EXPECT_FALSE(h.canGoBack());
    EXPECT_FALSE(h.back().has_value());
    h.visit("/a");
    h.visit("/a"); // the same folder again adds nothing
    h.visit("/b");
    h.visit("/c");
    EXPECT_EQ(h.trail(), (QStringList { "/a", "/b", "/c" }));
    EXPECT_EQ(h.back().value_or(""), "/b");
    EXPECT_EQ(h.back().value_or(""), "/a");
    EXPECT_FALSE(h.back().has_value()) << "no step past the first";
    EXPECT_EQ(h.current(), "/a");
    EXPECT_EQ(h.forward().value_or(""), "/b");
    EXPECT_TRUE(h.canGoForward());
    h.visit("/d"); // from /b: /c goes
    EXPECT_EQ(h.trail(), (QStringList { "/a", "/b", "/d" }));
    EXPECT_FALSE(h.canGoForward());
    EXPECT_FALSE(h.forward().has_value());

    // A start folder giving way to the one above it replaces it, and never shows a folder twice.
    FolderChooserHistory start;
    // On an empty history there is nothing to replace, so the first call adds the folder.
    start.replaceCurrent("/m/CARD/DCIM");
    start.replaceCurrent("/m/CARD");
    EXPECT_EQ(start.trail(), QStringList { "/m/CARD" });
    // The trail becomes /m/CARD, /m, /m/CARD/x, and back() then stands on /m. Replacing /m with
    // the folder that lies ahead would list /m/CARD/x twice in a row, so the two become one entry.
    start.visit("/m");
    start.visit("/m/CARD/x");
    start.back();
    start.replaceCurrent("/m/CARD/x"); // as the one ahead
    EXPECT_EQ(start.trail(), (QStringList { "/m/CARD", "/m/CARD/x" }));
    EXPECT_EQ(start.current(), "/m/CARD/x");
}

namespace {

// Listings answered when the test says, in any order.
struct ManualReads {
    struct Pending {
        QString folder;
        FolderChooserModel::ListAnswer answer;
    };
    // Listings asked for and not yet answered, oldest first.
    std::deque<Pending> lists;
    // Checks of link targets, each with the path asked about and the callback that takes whether
    // it is a folder. Tests call these directly and clear the queue themselves.
    std::deque<std::pair<QString, std::function<void(bool)>>> checks;

    // Both callbacks capture this object's address, so it must stay in place and outlive the
    // model. The tests declare it before the model for that reason.
    FolderChooserModel::Reads reads()
    {
        return { [this](const QString& folder, FolderChooserModel::ListAnswer answer) { lists.push_back({ folder, std::move(answer) }); },
                 [this](const QString& path, std::function<void(bool)> answer) { checks.push_back({ path, std::move(answer) }); } };
    }
    // Counts only reads still waiting, because answer() removes those it has served.
    int asked(const QString& folder) const
    {
        return int(std::count_if(lists.begin(), lists.end(), [&](const Pending& p) { return p.folder == folder; }));
    }
    // Answers the oldest read of `folder`.
    bool answer(const QString& folder, const FolderListing::Result& result)
    {
        for (auto it = lists.begin(); it != lists.end(); ++it) {
            if (it->folder != folder)
                continue;
            // The callback is moved out and its entry erased before the call, because the callback
            // may ask for another read. That would add to the queue and make the iterator invalid.
            auto answer = std::move(it->answer);
            lists.erase(it);
            answer(result);
            return true;
        }
        // Reports which folder was not being read, and the false result lets the caller's
        // ASSERT_TRUE stop the test.
        ADD_FAILURE() << "no read of " << folder.toStdString() << " waits";
        return false;
    }
};

// The visible text of each row from top to bottom, read as a view would read it.
QStringList rows(const FolderChooserModel& m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.data(m.index(r)).toString();
    return out;
}

// A successful listing: the leading 0 is the error number, and the links are those whose targets
// still have to be checked.
FolderListing::Result listing(QStringList folders, QList<FolderListing::Link> links = {})
{
    return { 0, std::move(folders), std::move(links) };
}

} // namespace

// The shown folder waits for its listing; another folder's listing that answers meanwhile (a
// completion's, an earlier folder's) changes no row; a folder shown again shows its rows at once
// while it is read again; hidden folders are not rows.
TEST(FolderChooserModel, OnlyTheShownFoldersListingFillsTheRows)
{
    // Three reads are left waiting and then answered as /a, /c, /b, which differs from the order
    // in which they were asked for.
    ManualReads drive;
    FolderChooserModel m(drive.reads());
    QSignalSpy state(&m, &FolderChooserModel::stateChanged);
    m.show("/a");
    EXPECT_EQ(m.state(), FolderChooserModel::State::waiting);
    EXPECT_EQ(rows(m), QStringList());
    m.show("/b");
    m.prefetch("/c");
    ASSERT_TRUE(drive.answer("/a", listing({ "x", ".hidden" })));
    EXPECT_EQ(rows(m), QStringList()) << "a folder no longer shown filled the rows";
    EXPECT_EQ(m.state(), FolderChooserModel::State::waiting);
    // The late answer is still remembered, hidden folder included, although it fills no rows.
    // Leaving out hidden names happens only for the rows.
    EXPECT_EQ(m.known("/a").value_or(QStringList { "(none)" }), (QStringList { "x", ".hidden" }));
    ASSERT_TRUE(drive.answer("/c", listing({ "c1" })));
    EXPECT_EQ(rows(m), QStringList());
    ASSERT_TRUE(drive.answer("/b", listing({ "b1", "b2" })));
    EXPECT_EQ(rows(m), (QStringList { "b1", "b2" }));
    EXPECT_EQ(m.state(), FolderChooserModel::State::listed);
    // A row's path is the shown folder joined with the row's name.
    EXPECT_EQ(m.pathAt(1), "/b/b2");

    // Back to /a: its rows at once, waiting for the new read.
    m.show("/a");
    // The row comes from the remembered listing, without its hidden folder. The state still says
    // waiting because a new read is under way.
    EXPECT_EQ(rows(m), QStringList { "x" });
    EXPECT_EQ(m.state(), FolderChooserModel::State::waiting);
    ASSERT_TRUE(drive.answer("/a", listing({ "x", "y" })));
    EXPECT_EQ(rows(m), (QStringList { "x", "y" }));
    // A lower bound, so extra signals are allowed.
    EXPECT_GE(state.count(), 4);
}

// A drive that does not answer: the same folder asked for again and again is read once; once
// the read answers, it fills the rows of the folder shown again meanwhile.
TEST(FolderChooserModel, AFolderIsReadOnceAtATime)
{
    ManualReads drive;
    FolderChooserModel m(drive.reads());
    m.show("/slow");
    m.show("/home");
    m.show("/slow");
    m.prefetch("/slow");
    // The folder was asked for three times, by two calls of show and one prefetch, yet a single
    // read waits. Without this, each new request to a drive that hangs would leave one more read
    // stuck.
    EXPECT_EQ(drive.asked("/slow"), 1);
    EXPECT_TRUE(m.isReading("/slow"));
    ASSERT_TRUE(drive.answer("/slow", listing({ "Shoots" })));
    // The read began on the first visit but fills the rows now, because what counts is the folder
    // shown when the answer arrives.
    EXPECT_EQ(rows(m), QStringList { "Shoots" });
    EXPECT_FALSE(m.isReading("/slow"));
    m.show("/slow");
    // The first read was removed when it was answered, so this one is new.
    EXPECT_EQ(drive.asked("/slow"), 1) << "shown again once answered: read afresh";
}

// A folder that cannot be listed says why; one shown later lists as usual.
TEST(FolderChooserModel, AFailedListingSaysWhy)
{
    ManualReads drive;
    FolderChooserModel m(drive.reads());
    m.show("/gone");
    // A nonzero error number marks the listing as failed; its empty folder list must not be taken
    // for an empty folder.
    ASSERT_TRUE(drive.answer("/gone", { ENOENT, {}, {} }));
    EXPECT_EQ(m.state(), FolderChooserModel::State::failed);
    EXPECT_EQ(m.error(), ENOENT);
    // A failure is not remembered, so the folder stays unknown.
    EXPECT_FALSE(m.known("/gone").has_value());
    m.show("/here");
    EXPECT_EQ(m.state(), FolderChooserModel::State::waiting);
    // Showing another folder clears the old error at once, before the new listing answers.
    EXPECT_EQ(m.error(), 0);
}

// Links to another drive join the rows once their target answered as a folder, in order; an
// answer for an older listing of the folder adds nothing.
TEST(FolderChooserModel, LinksJoinOnceTheirTargetAnswers)
{
    ManualReads drive;
    FolderChooserModel m(drive.reads());
    m.show("/h");
    // Two plain folders come with two links whose targets are not yet known to be folders. Each
    // link leads to one check, and no link is a row until its check says yes.
    ASSERT_TRUE(drive.answer("/h", listing({ "a", "c" }, { { "b", "/away/b" }, { "d", "/away/file" } })));
    ASSERT_EQ(drive.checks.size(), 2u);
    EXPECT_EQ(rows(m), (QStringList { "a", "c" }));
    drive.checks[0].second(true);
    drive.checks[1].second(false);
    // The link "b" takes its place between "a" and "c" and is not put at the end; "d" is left out
    // because its target is not a folder.
    EXPECT_EQ(rows(m), (QStringList { "a", "b", "c" }));
    drive.checks.clear();

    // The check for "e" is left unanswered while a second refresh brings a listing without that
    // link, so its answer arrives for a listing already replaced.
    m.refresh();
    ASSERT_TRUE(drive.answer("/h", listing({ "a" }, { { "e", "/away/e" } })));
    m.refresh();
    ASSERT_TRUE(drive.answer("/h", listing({ "a" })));
    // The last listing had no links, so the one check waiting is still the one for "e".
    ASSERT_EQ(drive.checks.size(), 1u);
    drive.checks[0].second(true); // for the listing before the last
    EXPECT_EQ(rows(m), QStringList { "a" });
}

TEST(FolderChooserPlaces, DrivesAreTheMountsWhereDesktopsMountThem)
{
    // Builds a table entry; the source matters only where a row names its own.
    const auto mount = [](int id, const QString& at, const QString& source = "/dev/sdb1") {
        MountedVolume v;
        v.mountId = id;
        v.mountPoint = at;
        v.source = source;
        return v;
    };
    // Only mounts below /media, /run/media or /mnt count as drives. The entries "/media" and
    // "/mnt/" are those folders themselves, and "/tmp/x/mnt" merely ends in the same name. Two
    // entries share one mount point: the later one covers the earlier, so only /dev/sdc1 is kept,
    // at its later place in the order.
    const QList<MountedVolume> table { mount(1, "/"), mount(2, "/home"), mount(3, "/media/ann/EOS_DIGITAL"),
                                       mount(4, "/run/media/ann/SLOWBK"), mount(5, "/mnt/nas", "//nas/photos"),
                                       mount(6, "/media"), mount(7, "/mnt/"), mount(8, "/tmp/x/mnt"),
                                       mount(9, "/media/ann/EOS_DIGITAL", "/dev/sdc1"), mount(10, "/boot/efi") };
    QStringList points;
    for (const MountedVolume& v : FolderChooserPlaces::drives(table))
        points << v.mountPoint + "=" + v.source;
    EXPECT_EQ(points, (QStringList { "/run/media/ann/SLOWBK=/dev/sdb1", "/mnt/nas=//nas/photos",
                                     "/media/ann/EOS_DIGITAL=/dev/sdc1" }));
    // The title is the drive's label without surrounding spaces. Where the label is missing or
    // blank, the last part of the mount point is used.
    EXPECT_EQ(FolderChooserPlaces::drivePlace(mount(1, "/media/ann/disk"), QString("  SLOWBK ")).title, "SLOWBK");
    EXPECT_EQ(FolderChooserPlaces::drivePlace(mount(1, "/media/ann/disk"), std::nullopt).title, "disk");
    EXPECT_EQ(FolderChooserPlaces::drivePlace(mount(1, "/media/ann/disk"), QString(" ")).title, "disk");
}

TEST(FolderChooserPlaces, LookInRowsAndRecentPlaces)
{
    using Row = FolderChooserPlaces::LookInRow;
    // The rows climb from the current folder to the root, with "Home" and "Computer" as titles for
    // two of them, and recent places follow, marked true. The recent /home/ann is left out because
    // the climb already lists it.
    EXPECT_EQ(FolderChooserPlaces::lookInRows("/home/ann/Shoots", { "/srv/x", "/home/ann" }, kHome),
              (QList<Row> { { "/home/ann/Shoots", "/home/ann/Shoots", false }, { "Home", "/home/ann", false },
                            { "/home", "/home", false }, { "Computer", "/", false }, { "/srv/x", "/srv/x", true } }));
    EXPECT_EQ(FolderChooserPlaces::lookInRows("/", {}, kHome), (QList<Row> { { "Computer", "/", false } }));

    // The folder moves to the front and its earlier entry goes, so the list does not grow. With a
    // new folder the limit of 3 drops the last one, here /d.
    EXPECT_EQ(FolderChooserPlaces::withRecent({ "/b", "/a", "/c" }, "/a", 3), (QStringList { "/a", "/b", "/c" }));
    EXPECT_EQ(FolderChooserPlaces::withRecent({ "/b", "/c", "/d" }, "/a", 3), (QStringList { "/a", "/b", "/c" }))
        << "the oldest goes";
    EXPECT_EQ(FolderChooserPlaces::withRecent({}, "/a", 3), QStringList { "/a" });
}

TEST(FolderChooserGeometry, CompletionListGoesOverTheFieldOrUnderItWhereThereIsNoRoom)
{
    const QRect bounds(0, 0, 780, 500);
    // A list needs 24 px for each row plus 2, and shows at most 8 rows. It goes over the field if
    // all of these fit there, else under it. If neither side is enough, the larger side is used
    // with as many whole rows as fit: a field from 40 to 440 leaves 40 px above and 60 below, and
    // (60 - 2) / 24 gives 2 rows. With no rows, or no room for one, the rectangle is null.
    const struct {
        const char* name;
        QRect field;
        int rows;
        QRect expected;
    } cases[] = {
        { "room over the field", QRect(80, 420, 600, 28), 3, QRect(80, 420 - (3 * 24 + 2), 600, 3 * 24 + 2) },
        { "more rows than shown at most", QRect(80, 420, 600, 28), 20, QRect(80, 420 - (8 * 24 + 2), 600, 8 * 24 + 2) },
        { "no room over it: under the field", QRect(80, 40, 600, 28), 5, QRect(80, 68, 600, 5 * 24 + 2) },
        { "little room either side: the larger, cut", QRect(80, 40, 600, 400), 8, QRect(80, 440, 600, 2 * 24 + 2) },
        { "little room either side, more over it", QRect(80, 60, 600, 400), 8, QRect(80, 10, 600, 2 * 24 + 2) },
        { "no rows", QRect(80, 420, 600, 28), 0, QRect() },
        { "no room for a row", QRect(0, 0, 780, 500), 3, QRect() },
        { "field wider than the chooser", QRect(-10, 420, 900, 28), 1, QRect(0, 420 - 26, 780, 26) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderChooserGeometry::completionRect(c.field, bounds, c.rows, 24), c.expected) << c.name;

    // The middle width gives a quarter, 780 / 4 = 195. A quarter of 400 would be 100 and is raised
    // to 150; a quarter of 2000 would be 500 and is held to 220.
    const struct {
        int width;
        int sidebar;
    } widths[] = { { 400, 150 }, { 780, 195 }, { 2000, 220 } };
    for (const auto& w : widths)
        EXPECT_EQ(FolderChooserGeometry::sidebarWidth(w.width), w.sidebar) << w.width;
}
