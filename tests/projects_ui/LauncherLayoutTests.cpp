/*
 * Checks the launcher's layout arithmetic and its visible texts without creating a widget. The
 * grid tests go from a content width to a column count, then to tile rectangles, and finally to
 * the tiles a viewport shows. The text tests compare whole sentences, so a changed word, plural or
 * quotation mark fails here. Numbers and dates on cards are formatted with a locale passed in, not
 * with the machine's own.
 */
#include "projects/ui/LauncherLayout.h"
#include "projects/ui/ProjectCard.h"

#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace LauncherLayout;

TEST(LauncherLayout, ColumnsFollowTheContentWidth)
{
    // The widths sit on both sides of each step. Margins of 24 px leave width - 48 as room, and n
    // columns need n * 324 + (n - 1) * 16: three need 1004, so 1052 is the first width with three
    // and 1051 still has two.
    const struct {
        qreal width;
        int columns;
        qreal column;
    } cases[] = {
        { 0, 1, 324 },     // narrower than one card: one column at its minimum width
        { 600, 1, 396 },   // room for more than the maximum: the column stops growing
        { 711, 1, 396 },
        { 712, 2, 324 },   // 664 px of room: two minimum columns and a gap
        { 900, 2, 396 },
        { 1051, 2, 396 },
        { 1052, 3, 324 },
        { 1391, 3, 396 },
        { 1392, 4, 324 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gridColumns(c.width), c.columns) << c.width;
        EXPECT_DOUBLE_EQ(columnWidth(c.width, gridColumns(c.width)), c.column) << c.width;
    }
}

TEST(LauncherLayout, RowsAreAsHighAsTheirHighestTileAndTilesAreCentred)
{
    // 1052 px: three 324 px columns exactly filling the room.
    const Grid grid = layoutGrid(1052, { 290, 270, 290, 270 });
    ASSERT_EQ(grid.tiles.size(), 4);
    EXPECT_EQ(grid.tiles[0], QRectF(24, 24, 324, 290));
    EXPECT_EQ(grid.tiles[1], QRectF(364, 34, 324, 270)); // centred in the 290 px row
    EXPECT_EQ(grid.tiles[2], QRectF(704, 24, 324, 290));
    EXPECT_EQ(grid.tiles[3], QRectF(24, 24 + 290 + 16, 324, 270)); // the second row fits its one tile
    EXPECT_DOUBLE_EQ(grid.contentHeight, 24 + 290 + 16 + 270 + 24);

    // Columns at their maximum width: the row is centred in the room.
    const Grid wide = layoutGrid(1391, { 280, 280, 280 });
    // The row takes 1220 px of the 1343 px room, so 61.5 px are left on each side and the first
    // tile starts at 85.5.
    const qreal rowWidth = 3 * 396 + 2 * 16;
    EXPECT_DOUBLE_EQ(wide.tiles[0].left(), 24 + (1391 - 48 - rowWidth) / 2);
    EXPECT_DOUBLE_EQ(wide.tiles[2].right(), 1391 - wide.tiles[0].left());

    // An empty grid keeps its top and bottom margins of 24 px and adds no row or gap.
    EXPECT_DOUBLE_EQ(layoutGrid(800, {}).contentHeight, 48);
}

TEST(LauncherLayout, TilesAViewportShows)
{
    // Three columns put the seven tiles into rows at y 24 to 314, 330 to 620 and 636 to 926, the
    // last with a single tile. The viewports below are placed around these edges.
    const Grid grid = layoutGrid(1052, { 290, 290, 290, 290, 290, 290, 290 });
    EXPECT_EQ(tilesIn(grid, QRectF(0, 0, 1052, 300)), (QList<int> { 0, 1, 2 }));
    EXPECT_EQ(tilesIn(grid, QRectF(0, 320, 1052, 300)), (QList<int> { 3, 4, 5 })); // the second row only: gaps above and below
    EXPECT_EQ(tilesIn(grid, QRectF(0, 300, 1052, 400)), (QList<int> { 0, 1, 2, 3, 4, 5, 6 }));
    EXPECT_TRUE(tilesIn(grid, QRectF(0, 2000, 1052, 400)).isEmpty());
    // The viewport runs from 314 to 330 and so touches both rows; a shared edge does not count as
    // showing a tile.
    EXPECT_TRUE(tilesIn(grid, QRectF(0, 314, 1052, 16)).isEmpty()); // only the gap between two rows
}

TEST(LauncherLayout, CardAreasKeepRoomForTheBackUpButton)
{
    const QSizeF card(340, 290);
    const Card plain = cardAreas(card, { 90, 20 }, { 70, 21 }, false);
    EXPECT_EQ(plain.thumbnail, QRectF(0, 0, 340, 234));
    EXPECT_EQ(plain.info, QRectF(8, 242, 324, 40));
    EXPECT_EQ(plain.pill, QRectF(6, 6, 90, 20));
    EXPECT_EQ(plain.badge, QRectF(135, 234 - 6 - 21, 70, 21));
    EXPECT_EQ(plain.backUpButton, QRectF(340 - 12 - 90, 290 - 12 - 28, 90, 28));

    // Reserving takes 100 px off the text's width, so it ends at 232, 6 px before the button's
    // left edge of 238 found above.
    const Card reserved = cardAreas(card, {}, {}, true);
    EXPECT_EQ(reserved.info, QRectF(8, 242, 224, 40));
    EXPECT_LE(reserved.info.right(), reserved.backUpButton.left()); // the text never runs under the button
}

TEST(LauncherTexts, BannersAlertsAndPanels)
{
    EXPECT_EQ(backupBannerText(1, QString("T7")), "1 project isn't backed up to T7.");
    EXPECT_EQ(backupBannerText(2, QString("T7")), "2 projects aren't backed up to T7.");
    EXPECT_EQ(backupBannerText(1234, std::nullopt), "1234 projects aren't backed up to your backup drive.");
    EXPECT_EQ(backUpHelp(QString("T7")), "Back up this project to T7");
    EXPECT_EQ(backUpHelp(std::nullopt), "Back up this project to your backup drive");

    EXPECT_EQ(relinkMessage("Shoot", true), "Choose the new source folder for \"Shoot\":");
    EXPECT_EQ(relinkMessage("Shoot", false), "The folder for \"Shoot\" could not be found. Choose its new location:");
    EXPECT_EQ(folderInUseMessage("/media/a/Shoot 2/", "Wedding"),
              "\"Shoot 2\" is already the folder for the project \"Wedding\". Remove that project first if you want "
              "to relink this one to it.");
    EXPECT_EQ(removeTitle(QString("Wedding")), "Remove \"Wedding\"?");
    EXPECT_EQ(removeTitle(std::nullopt), "Remove \"\"?");
    EXPECT_EQ(cardInsertedText("EOS_DIGITAL"), QString::fromUtf8("Camera card \u201CEOS_DIGITAL\u201D inserted"));

    // Tabs and Unicode spaces such as U+00A0 and U+3000 are trimmed but line breaks are kept, so
    // QString::trimmed(), which strips those too, gives a different result.
    const struct {
        QString typed;
        QString stored;
    } names[] = {
        { "  Wedding  ", "Wedding" },
        { "\t Two words \t", "Two words" },
        { "   ", "" },
        { "\nA\n", "\nA\n" }, // line breaks are not trimmed
        { " \u00A0Caf\u00E9\u3000", "Caf\u00E9" },
    };
    for (const auto& n : names)
        EXPECT_EQ(trimmedName(n.typed), n.stored) << qPrintable(n.typed);
}

TEST(ProjectCardTexts, CountsPillAndTooltip)
{
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(ProjectCounts::summary(1234, 56789, en), QString::fromUtf8("1,234 tagged \u00B7 56,789 total"));
    EXPECT_EQ(ProjectCounts::summary(0, 3, en), QString::fromUtf8("0 tagged \u00B7 3 total"));
    EXPECT_EQ(ProjectCounts::summary(1234, 1234, QLocale(QLocale::German, QLocale::Germany)),
              QString::fromUtf8("1.234 tagged \u00B7 1.234 total"));

    using S = BackupMonitor::PillState;
    EXPECT_EQ(BackupPill::label(S::backedUp), "Backed up");
    EXPECT_EQ(BackupPill::label(S::notBackedUp), "Not backed up");
    EXPECT_EQ(BackupPill::label(S::unknown), "Backup unknown");
    EXPECT_EQ(BackupPill::symbol(S::backedUp), "checkmark");
    EXPECT_EQ(BackupPill::symbol(S::notBackedUp), "xmark");
    EXPECT_EQ(BackupPill::symbol(S::unknown), "questionmark");

    ProjectBackupRecord record;
    // Built in the system's time zone, so that showing it in local time leaves the date and 18:05
    // as they are.
    record.lastBackupAt = QDateTime(QDate(2026, 12, 14), QTime(18, 5), QTimeZone::systemTimeZone());
    const QString when = BackupPill::formattedDate(*record.lastBackupAt, en);
    // The date is spelled out, but the time comes from QLocale, whose short form can differ
    // between Qt versions.
    EXPECT_EQ(when, "Dec 14, 2026, " + en.toString(QTime(18, 5), QLocale::ShortFormat));
    EXPECT_EQ(BackupPill::formattedDate(*record.lastBackupAt, QLocale(QLocale::English, QLocale::UnitedKingdom)).left(12),
              "14 Dec 2026,");
    const QString unknownLine =
        QString::fromUtf8("Can't check right now \u2014 the backup drive or this project's folder isn't connected.");
    // A record without a date reads like no record at all, and a missing file count only drops its
    // part of the line. In the unknown state the reason comes first and the last backup follows on
    // a second line.
    const struct {
        S state;
        std::optional<ProjectBackupRecord> record;
        std::optional<qint64> files;
        QString tooltip;
    } tips[] = {
        { S::backedUp, record, 1, "Last backed up " + when + QString::fromUtf8(" \u00B7 1 files") },
        { S::backedUp, record, 12345, "Last backed up " + when + QString::fromUtf8(" \u00B7 12,345 files") },
        { S::notBackedUp, record, std::nullopt, "Last backed up " + when },
        { S::notBackedUp, ProjectBackupRecord {}, std::nullopt, "Never backed up to this drive." },
        { S::notBackedUp, std::nullopt, std::nullopt, "Never backed up to this drive." },
        { S::unknown, std::nullopt, std::nullopt, unknownLine + "\nNever backed up to this drive." },
        { S::unknown, record, 3, unknownLine + "\nLast backed up " + when + QString::fromUtf8(" \u00B7 3 files") },
    };
    // Taken by value because the case's file count is written into the record, and the table is
    // const.
    for (auto t : tips) {
        if (t.record)
            t.record->lastBackupFileCount = t.files;
        EXPECT_EQ(BackupPill::tooltip(t.state, t.record, en), t.tooltip);
    }
}
