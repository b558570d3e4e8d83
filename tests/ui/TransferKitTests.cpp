/*
 * Checks the widgets of a file transfer: the progress row, the folder box, and the panel with its
 * header and section label. Static functions that turn counts, stages or widths into texts,
 * colours and rows are run through tables of cases, and then real widgets are built to see that
 * they show the same results. A progress row is driven through the CardImportProgress it was given
 * by pointer: the test changes the progress and reads the row's texts back. Texts can be read
 * right after a change, while paints and new heights need the event loop to run first.
 */
#include "ui/kit/Theme.h"
#include "ui/kit/TransferPanel.h"
#include "ui/kit/TransferProgressRow.h"

#include "TestSupport.h"

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using Stage = CardImportProgress::Stage;

// Pins the default locale, because the expected texts group digits the American way, as in "12,345
// / 67,890". The default is process-wide, so TearDown puts the system locale back for the tests
// that follow.
class InEnglish : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

using TransferProgressRowTest = InEnglish;

TEST_F(TransferProgressRowTest, EachStageHasItsColourSymbolAndStatus)
{
    // Applied before the table is built: the cases store theme colours by value, and these must
    // come from the same scheme that stageColor() reads later.
    Theme::apply(Theme::Scheme::light);
    const QString ellipsis(QChar(0x2026));
    struct Case {
        int done, total;
        Stage stage;
        QString status;
        double fraction;
        QColor colour;
        QString symbol;
    };
    // The fraction is done over total, with the total raised to at least 1 and the result capped
    // at 1. So 45 of 120 gives 0.375, 0 of 0 gives 0 / 1 = 0, and 5 of 0 gives 5 / 1, cut to 1. A
    // failure replaces the counts in the status by its message but keeps its fraction, here 3 / 9.
    const Case cases[] = {
        { 0, 0, Stage::waiting(), "0 / 0 waiting" + ellipsis, 0.0, Theme::Colors::accent(), "" },
        { 45, 120, Stage::copying(), "45 / 120 copying" + ellipsis, 0.375, Theme::Colors::accent(), "" },
        { 119, 120, Stage::verifying(), "119 / 120 verifying" + ellipsis, 119.0 / 120, Theme::Colors::accent(), "" },
        { 120, 120, Stage::verified(), "120 / 120 verified", 1.0, Theme::Colors::systemGreen(), "checkmark" },
        { 12345, 67890, Stage::stopped(), "12,345 / 67,890 stopped", 12345.0 / 67890, Theme::Colors::systemRed(), "xmark" },
        { 3, 9, Stage::failed("The destination is full."), QString::fromUtf8("Failed \u2014 The destination is full."),
          3.0 / 9, Theme::Colors::systemRed(), "xmark" },
        { 5, 0, Stage::copying(), "5 / 0 copying" + ellipsis, 1.0, Theme::Colors::accent(), "" }, // total below 1 is 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferProgressRow::status(c.done, c.total, c.stage), c.status);
        EXPECT_DOUBLE_EQ(TransferProgressRow::fraction(c.done, c.total), c.fraction) << c.status.toStdString();
        EXPECT_EQ(TransferProgressRow::stageColor(c.stage), c.colour) << c.status.toStdString();
        EXPECT_EQ(TransferProgressRow::stageSymbol(c.stage), c.symbol) << c.status.toStdString();
    }
}

TEST_F(TransferProgressRowTest, FollowsItsProgressAtOnceAndDrawsABurstInOnePaint)
{
    // Declared before the window, so it is destroyed after it and outlives the row that points to
    // it.
    CardImportProgress progress;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* row = new TransferProgressRow("Source A", "100CANON", &progress);
    column->addWidget(row);
    window.resize(800, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString ellipsis(QChar(0x2026));
    EXPECT_EQ(row->statusText(), "0 / 0 waiting" + ellipsis);
    EXPECT_EQ(row->barFraction(), 0.0);

    progress.setTotal(1200);
    progress.setStage(Stage::copying());
    EXPECT_EQ(row->statusText(), "0 / 1,200 copying" + ellipsis); // no event loop needed
    ASSERT_TRUE(vtest::waitUntil([&] { return row->paintCount() > 0; }));
    // Lets paints still pending from the first showing run before the count is taken; otherwise
    // they would be counted against the burst below.
    QTest::qWait(0);
    const int before = row->paintCount();
    // 1200 counts and one stage make 1201 changes without a return to the event loop, so the
    // repaints they ask for can merge. The limit below allows two paints, one more than the burst
    // needs.
    for (int i = 1; i <= 1200; ++i)
        progress.setDone(i);
    progress.setStage(Stage::verified());
    EXPECT_EQ(row->statusText(), "1,200 / 1,200 verified");
    EXPECT_EQ(row->barFraction(), 1.0);
    ASSERT_TRUE(vtest::waitUntil([&] { return row->paintCount() > before; }));
    QTest::qWait(0);
    EXPECT_LE(row->paintCount() - before, 2) << "1,201 changes are drawn once, not once each";

    progress.reset();
    EXPECT_EQ(row->statusText(), "0 / 0 waiting" + ellipsis);
}

TEST(TransferProgressRow, ColumnsHaveFixedWidthsSoRowsLineUp)
{
    // This test runs without the English locale, which is harmless because its one number text, "3
    // / 0", has no digits to group.
    CardImportProgress a, b;
    TransferProgressRow shortLabel("A", std::nullopt, &a);
    TransferProgressRow longLabel("A label far longer than its column could ever hold, cut in the middle", "detail",
                                  &b);
    EXPECT_EQ(shortLabel.minimumSizeHint().width(), longLabel.minimumSizeHint().width());
    EXPECT_EQ(TransferProgressRow::detailIndent, 184);
    EXPECT_GT(longLabel.minimumSizeHint().height(), shortLabel.minimumSizeHint().height());
    // A row whose progress goes away keeps its last texts.
    {
        // The row outlives its progress here, so statusText() after the delete must come from what
        // the row kept from setDone(3), not from a read through the old pointer.
        auto* gone = new CardImportProgress;
        TransferProgressRow row("Gone", std::nullopt, gone);
        gone->setDone(3);
        delete gone;
        EXPECT_EQ(row.statusText().left(5), "3 / 0");
    }
}

// A failure is never cut: too long for the status column, it says "Failed" there and the whole
// message wraps under the bar, the row growing to hold it.
TEST_F(TransferProgressRowTest, AFailureTooLongForItsColumnWrapsWholeUnderTheBar)
{
    const QString shortFailure = "Failed \u2014 Disk full.";
    const QString message = "Couldn't copy IMG_0001_a_rather_long_camera_file_name_from_the_card.CR3: No space left on "
                            "device";
    // The advance is the status text's width, given as a plain number so that the outcome doesn't
    // hang on the installed font. A width equal to statusWidth still fits, and 201 is already too
    // wide. A stopped run stays in the column even at 420, since the move under the bar is for
    // failures.
    struct Case {
        QString status;
        Stage stage;
        qreal advance;
        TransferProgressRow::StatusLayout expected;
    } cases[] = {
        { shortFailure, Stage::failed("Disk full."), 150, { shortFailure, std::nullopt } },
        { shortFailure, Stage::failed("Disk full."), TransferProgressRow::statusWidth, { shortFailure, std::nullopt } },
        { "Failed \u2014 " + message, Stage::failed(message), 201, { "Failed", message } },
        { "12,345 / 67,890 stopped", Stage::stopped(), 420, { "12,345 / 67,890 stopped", std::nullopt } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferProgressRow::statusLayout(c.status, c.stage, c.advance), c.expected) << c.status.toStdString();

    CardImportProgress progress;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* row = new TransferProgressRow("Source A \u2192 Shoot", "3 to copy, 0 already present", &progress);
    column->addWidget(row);
    // The stretch takes up the spare height of the 300-high window. Without it the row could be
    // stretched from the start, and its growth would not show against oneLine.
    column->addStretch(1);
    window.resize(700, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int oneLine = row->height();
    EXPECT_FALSE(row->messageBelow());

    progress.setDone(1);
    progress.setTotal(3);
    progress.setStage(Stage::failed(message));
    // The full text remains in statusText() and the tooltip; what is split is the display,
    // "Failed" in the column and the message below.
    EXPECT_EQ(row->statusText(), "Failed \u2014 " + message);
    EXPECT_EQ(row->statusColumnText(), "Failed");
    EXPECT_EQ(row->messageBelow(), message);
    EXPECT_EQ(row->toolTip(), row->statusText());
    // The texts change at once, but the new height arrives through a layout pass, which needs
    // events to be processed.
    QApplication::processEvents();
    ASSERT_TRUE(vtest::waitUntil([&] { return row->height() > oneLine; }));
    EXPECT_GE(row->height(), TransferProgressRow::heightFor(row->width(), message, true));
    // A narrower row wraps onto more lines, inside the long file name too, and grows further.
    EXPECT_GT(TransferProgressRow::heightFor(420, message, true), TransferProgressRow::heightFor(900, message, true));

    progress.reset(); // back to a run: one line again
    EXPECT_FALSE(row->messageBelow());
    EXPECT_TRUE(row->toolTip().isEmpty());
}

TEST(TransferFolderBox, PlaceholderUntilAFolderIsChosen)
{
    Theme::apply(Theme::Scheme::light);
    TransferFolderBox box(std::nullopt, "412 files", "Choose a folder", "folder");
    // The detail "412 files" was passed in, yet it stays hidden until there is a folder to
    // describe.
    EXPECT_EQ(box.lines(), QStringList { "Choose a folder" });
    EXPECT_TRUE(box.isDashed());
    EXPECT_EQ(box.iconColor(), Theme::Colors::secondaryText());
    EXPECT_GE(box.minimumSizeHint().height(), 64);

    // The trailing slash is dropped from the path; otherwise the part after the last slash, the
    // name, would be empty.
    box.setUrl("/home/me/Pictures/Weddings/");
    EXPECT_EQ(box.lines(), (QStringList { "Weddings", "/home/me/Pictures/Weddings", "412 files" }));
    EXPECT_FALSE(box.isDashed());
    EXPECT_EQ(box.iconColor(), Theme::Colors::accent());

    box.setDetail(std::nullopt);
    EXPECT_EQ(box.lines(), (QStringList { "Weddings", "/home/me/Pictures/Weddings" }));
    // The root has no last component to serve as a name, so the path itself stands in.
    box.setUrl("/");
    EXPECT_EQ(box.lines().first(), "/");
    EXPECT_EQ(box.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

// The box never cuts a wait or a detail off: at any width they wrap onto rows that fit, every
// word kept; the folder's name and path stay on one row each, shortened to fit.
TEST(TransferFolderBox, WaitsAndDetailsWrapWhereNameAndPathAreShortened)
{
    using Fit = TransferFolderBox::Fit;
    const QString overdue = "\u201CEOS_DIGITAL\u201D is not responding. Still waiting\u2026";
    const QString longWord = "/run/media/photographer/A_VERY_LONG_VOLUME_LABEL_WITHOUT_SPACES/DCIM";
    const QFont font = Theme::Typography::system(13);
    const QFontMetrics fm(font);
    // The row counts are lower bounds because text widths vary with the font. The third case
    // derives its width from the measured text: an advance of 300 gives a box of 300 * 2 / 3 + 60
    // = 260, narrower than the text, so it has to wrap.
    struct Case {
        QString text;
        Fit fit;
        int width; // the box's
        int leastRows;
    } cases[] = {
        { overdue, Fit::wrap, 2000, 1 },
        { overdue, Fit::wrap, 362, 1 }, // the card-import sheet's source box
        { overdue, Fit::wrap, fm.horizontalAdvance(overdue) * 2 / 3 + 60, 2 },
        { overdue, Fit::wrap, 160, 3 },
        { longWord, Fit::wrap, 200, 2 }, // a word wider than the row breaks inside
        { longWord, Fit::elideMiddle, 200, 1 },
        { overdue, Fit::elideRight, 200, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 at %2").arg(c.text).arg(c.width).toStdString());
        const int room = TransferFolderBox::textWidth(c.width);
        const QStringList rows = TransferFolderBox::rowsOf(c.text, font, c.fit, room);
        EXPECT_GE(rows.size(), c.leastRows);
        for (const QString& row : rows)
            EXPECT_LE(fm.horizontalAdvance(row), room) << row.toStdString();
        if (c.fit == Fit::wrap) {
            // A break between words swallows the space, so joining with spaces must restore the
            // text exactly. The long word has no spaces and breaks inside, so its pieces are
            // joined with nothing between them.
            QString joined = rows.join(' ');
            if (c.text == longWord)
                joined = rows.join(QString());
            EXPECT_EQ(joined, c.text);
        } else {
            EXPECT_EQ(rows.size(), 1);
            // The ellipsis is demanded just where the text really is too wide in the font at hand.
            if (fm.horizontalAdvance(c.text) > room) {
                EXPECT_TRUE(rows[0].contains(QChar(0x2026))) << "shortened with an ellipsis";
            }
        }
    }

    // A box waiting for its folder: name and path on a row each, the wait on as many as it needs,
    // and the box as tall as all of them.
    Theme::apply(Theme::Scheme::light);
    TransferFolderBox box(QString("/media/me/EOS_DIGITAL/card"), overdue, "No card selected", "sdcard");
    // Pending makes the box look unchosen, dashed and grey, although it has a folder and still
    // lists its name, path and wait.
    box.setPending(true);
    EXPECT_TRUE(box.isDashed());
    EXPECT_EQ(box.iconColor(), Theme::Colors::secondaryText());
    const int wide = box.sizeHint().width();
    const QList<QStringList> atWide = box.rowsAt(wide);
    // An assertion rather than an expectation, since the rows are indexed up to 2 below.
    ASSERT_EQ(atWide.size(), 3);
    EXPECT_EQ(atWide[2], QStringList { overdue });
    const QList<QStringList> atNarrow = box.rowsAt(180);
    EXPECT_EQ(atNarrow[0].size(), 1);
    EXPECT_EQ(atNarrow[1].size(), 1);
    EXPECT_GE(atNarrow[2].size(), 2);
    EXPECT_GT(box.heightForWidth(180), box.heightForWidth(wide));
    EXPECT_GE(box.heightForWidth(wide), 64);
    box.setPending(false);
    EXPECT_FALSE(box.isDashed());
}

TEST(TransferPanelHeader, TagSaysRequiredOrOptional)
{
    TransferPanelHeader required("Source A", true);
    TransferPanelHeader optional("Source B", false);
    EXPECT_EQ(required.title(), "Source A");
    EXPECT_EQ(TransferPanelHeader::tagText(true), "Required");
    EXPECT_EQ(TransferPanelHeader::tagText(false), "Optional");
    EXPECT_TRUE(required.isRequired());
    EXPECT_FALSE(optional.isRequired());
    // The tag sits at the trailing edge.
    required.resize(400, 30);
    required.show();
    // Lets the layout place the tag at the 400 width before its geometry is read.
    QTest::qWait(0);
    EXPECT_EQ(required.tag()->geometry().right(), required.rect().right());
}

TEST(TransferSectionLabel, AlwaysUpperCaseAt12Pixels)
{
    TransferSectionLabel label("Progress of Source A");
    // The text itself is stored in capitals; a font that merely draws capitals would leave text()
    // unchanged.
    EXPECT_EQ(label.text(), "PROGRESS OF SOURCE A");
    EXPECT_EQ(label.font().pixelSize(), 12);
    EXPECT_EQ(label.font().weight(), QFont::DemiBold);
    // Compared with a tolerance because QFont keeps the spacing in 64ths of a pixel: 0.8 comes
    // back as 51 / 64, about 0.797.
    EXPECT_NEAR(label.font().letterSpacing(), 0.8, 0.01);
}

TEST(TransferPanel, HoldsItsContentInAPaddedColumn)
{
    QLabel* first = nullptr;
    // The panel calls the function during its construction, so first is set by the time the
    // constructor returns.
    TransferPanel panel([&](QVBoxLayout* column) {
        first = new QLabel("one");
        column->addWidget(first);
        column->addWidget(new QLabel("two"));
    });
    ASSERT_NE(first, nullptr);
    // Adding to the column makes the panel the labels' parent, so it deletes them and the test
    // doesn't have to.
    EXPECT_EQ(first->parentWidget(), &panel);
    EXPECT_EQ(panel.contentLayout()->spacing(), 12);
    EXPECT_EQ(panel.contentLayout()->contentsMargins(), QMargins(18, 18, 18, 18));
    EXPECT_EQ(panel.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

} // namespace
