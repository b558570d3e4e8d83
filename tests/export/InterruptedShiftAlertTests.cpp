// The alert over a capture-time shift that was cut off: its buttons answer the store, and
// finishing from it moves the files not shifted yet once.
#include "export/ui/ExportScreenFactories.h"
#include "files/RawDateWriter.h"
#include "library/ImageStore.h"
#include "library/TimeShiftJournal.h"
#include "ui/kit/Alert.h"

#include "ExportTestSupport.h"
#include "TestSupport.h"
#include "TiffBuilder.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// Returns the path, or an empty string when the file could not be written. Both date tags get the
// same text.
QString makeRaw(const QString& path, const char* date)
{
    // The explicit length 5 takes in the terminating zero of Cam1, which a TIFF text entry counts
    // as part of its value.
    const auto tiff = tifftest::build(false, { tifftest::Entry { 0x0110, 2, 5, QByteArray("Cam1", 5) } },
                                      { tifftest::date(0x9003, date), tifftest::date(0x9004, date) });
    return exporttest::put(path, tiff.bytes) ? path : QString();
}

// A file without a stored date gives an empty string, so a comparison with an expected date fails
// with a readable message.
QString stored(const QString& path)
{
    return QString::fromLatin1(RawDateWriter::storedDateText(path).value_or(QByteArray()));
}

// Matches the whole label exactly and gives null when no button has it, which the tests also use
// to show that a button is absent.
QPushButton* button(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Rebuilds what a killed run leaves behind: a journal naming two files, of which one has been
// shifted. The destructor clears the journal folder even when an assertion ends the test early.
struct LeftShift {
    QTemporaryDir dir;
    QString a, b;
    ImageStore store;

    // a shifted by one hour before the kill, b not.
    bool make()
    {
        // The journal folder is shared by the tests, so records of an earlier one must go first,
        // or the store could report the wrong shift.
        QDir(TimeShiftJournal::directory()).removeRecursively();
        a = makeRaw(dir.filePath("a.nef"), "2023:05:01 10:00:00");
        b = makeRaw(dir.filePath("b.nef"), "2023:05:01 10:30:00");
        // Both files are entered in the journal, but just a is shifted, from 10:00:00 to 11:00:00.
        // b stays at 10:30:00.
        auto journal = TimeShiftJournal::begin(dir.path(), 3600, { a, b });
        if (!journal || !std::holds_alternative<RawDateWriter::Shifted>(RawDateWriter::shiftDate(a, 3600)))
            return false;
        // The journal object has to be gone before the store looks, so that its record counts as
        // one left behind.
        journal.reset();
        store.checkInterruptedTimeShifts();
        // The store's check answers later, so wait for the state to appear instead of reading it
        // at once.
        return vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 30000);
    }
    ~LeftShift() { QDir(TimeShiftJournal::directory()).removeRecursively(); }
};

} // namespace

TEST(InterruptedShiftAlert, FinishShiftsTheRestOnceAndTheOtherButtonsKeepOrDropTheRecord)
{
    {
        LeftShift left;
        ASSERT_TRUE(left.make());
        std::unique_ptr<QMessageBox> box(ExportScreenFactories::interruptedTimeShiftAlert(left.store, nullptr));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), TimeShiftJournal::title());
        EXPECT_EQ(Alert::withoutWrapMarks(box->informativeText()), left.store.interruptedTimeShift()->message);
        QPushButton* finish = button(box.get(), "Finish Shift");
        ASSERT_TRUE(finish);
        ASSERT_TRUE(button(box.get(), "Not Now"));
        ASSERT_TRUE(button(box.get(), "Leave Files As They Are"));
        EXPECT_EQ(box->defaultButton(), finish);
        box->show();
        finish->click();
        ASSERT_TRUE(vtest::waitUntil([&] { return left.store.timeShiftResult().has_value(); }, 30000));
        // The count covers b alone, because a was shifted before the interruption.
        EXPECT_EQ(left.store.timeShiftResult()->message, "1 out of 1 image have been changed.");
        // 10:00:00 plus 3600 seconds is 11:00:00. A second pass over a would show 12:00:00 here.
        EXPECT_EQ(stored(left.a), "2023:05:01 11:00:00");
        EXPECT_EQ(stored(left.b), "2023:05:01 11:30:00");
        // Wait for the record to go, as its removal need not have happened by the time the result
        // is set.
        EXPECT_TRUE(vtest::waitUntil([] { return QDir(TimeShiftJournal::directory()).isEmpty(); }, 30000));
    }
    {
        // Escape: not now, the record stays for the next launch.
        LeftShift left;
        ASSERT_TRUE(left.make());
        std::unique_ptr<QMessageBox> box(ExportScreenFactories::interruptedTimeShiftAlert(left.store, nullptr));
        box->show();
        QTest::keyClick(box.get(), Qt::Key_Escape);
        // The store forgets the question at once, while the record on disk stays and b keeps its
        // old time.
        EXPECT_FALSE(left.store.interruptedTimeShift());
        EXPECT_EQ(TimeShiftJournal::leftBehind().size(), 1);
        EXPECT_EQ(stored(left.b), "2023:05:01 10:30:00");
    }
    {
        LeftShift left;
        ASSERT_TRUE(left.make());
        std::unique_ptr<QMessageBox> box(ExportScreenFactories::interruptedTimeShiftAlert(left.store, nullptr));
        box->show();
        button(box.get(), "Leave Files As They Are")->click();
        EXPECT_TRUE(vtest::waitUntil([] { return QDir(TimeShiftJournal::directory()).isEmpty(); }, 30000));
        // Leaving the files drops the record without undoing anything: a keeps its added hour and
        // b its first reading.
        EXPECT_EQ(stored(left.a), "2023:05:01 11:00:00");
        EXPECT_EQ(stored(left.b), "2023:05:01 10:30:00");
    }
}

TEST(InterruptedShiftAlert, WithNothingLeftToFinishOnlyNotNowAndLeaveAreOffered)
{
    ImageStore store;
    // Sets the state by hand, with no journal or files behind it, so this test covers just how the
    // alert is built from it.
    store.setInterruptedTimeShift(InterruptedTimeShift { "id", TimeShiftJournal::title(), "message", QString(), std::nullopt,
                                                         "/shoot/a.nef: shifted" });
    std::unique_ptr<QMessageBox> box(ExportScreenFactories::interruptedTimeShiftAlert(store, nullptr));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->detailedText(), "/shoot/a.nef: shifted"); // every file, under "Show Details…"
    EXPECT_EQ(box->buttons().size(), 3); // with Qt's details button
    EXPECT_FALSE(button(box.get(), "Finish Shift"));
    EXPECT_EQ(box->defaultButton(), button(box.get(), "Not Now"));
    store.setInterruptedTimeShift(std::nullopt);
    // With no interrupted shift pending, the factory gives null instead of an empty alert.
    EXPECT_FALSE(ExportScreenFactories::interruptedTimeShiftAlert(store, nullptr));
}

TEST(InterruptedShiftAlert, ADamagedRecordIsToldWithOnlyOkAndNotAskedAgain)
{
    QDir(TimeShiftJournal::directory()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(TimeShiftJournal::directory()));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The JSON breaks off in the middle of a key, as after a write that was cut short. The file
    // name is a plain UUID without braces.
    ASSERT_TRUE(exporttest::put(TimeShiftJournal::directory() + "/" + id + ".json", "{\"folder\": \"/shoot\", \"delta\": 3600, \"fi"));
    ImageStore store;
    store.checkInterruptedTimeShifts();
    ASSERT_TRUE(vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 30000));
    std::unique_ptr<QMessageBox> box(ExportScreenFactories::interruptedTimeShiftAlert(store, nullptr));
    ASSERT_TRUE(box);
    // Nothing to finish, keep or leave: the record is set aside already.
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), "OK");
    EXPECT_FALSE(button(box.get(), "Not Now"));
    box->show();
    QTest::keyClick(box.get(), Qt::Key_Escape);
    // Escape on the single OK button also clears the pending state.
    EXPECT_FALSE(store.interruptedTimeShift());
    store.checkInterruptedTimeShifts();
    // Without this wait the next check would pass before the second look at the folder had even
    // run.
    ASSERT_TRUE(vtest::waitForBackgroundWork()); // the check has read the records
    EXPECT_FALSE(store.interruptedTimeShift());
    QDir(TimeShiftJournal::directory()).removeRecursively();
}
