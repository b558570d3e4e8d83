/*
 * Drives the batch time shift sheet, its date field and the progress overlay, from reading a
 * file's date to the shifted files on disk. A sheet is built from a first image, a count, two
 * callbacks and a set of services; it then reads the date and loads the preview in the background,
 * so tests first check the waiting state and then wait for the answer. Dates are passed around as
 * wall-clock readings marked UTC, which keeps the machine's time zone out of the comparisons. The
 * daylight saving test runs the whole path through the store and reads the results with exiftool.
 */
#include "export/ui/BatchTimeShiftSheet.h"
#include "export/ui/ExportScreenFactories.h"
#include "export/ui/SecondsDatePicker.h"
#include "export/ui/TimeShiftProgressOverlay.h"
#include "files/RawDateWriter.h"
#include "library/ImageStore.h"
#include "ui/kit/DialogButtonRow.h"

#include "ExportTestSupport.h"
#include "ScopedTimeZone.h"
#include "TestSupport.h"
#include "TiffBuilder.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A naive wall-clock reading.
QDateTime reading(const char* text)
{
    // The form with milliseconds is tried first; a text without them fails there and is parsed by
    // the shorter form below.
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!t.isValid())
        t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The same date and time are marked as UTC, a zone without clock changes, so 02:30 stays 02:30
    // on any night and differences are plain wall-clock amounts.
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

// A TIFF-structured RAW whose Exif IFD holds DateTimeOriginal and DateTimeDigitized.
QString makeRaw(const QString& dir, const QString& name, const char* date)
{
    // An empty return value means that the file could not be written.
    const QString path = dir + QLatin1Char('/') + name;
    const auto tiff = tifftest::build(false, { tifftest::Entry { 0x0110, 2, 5, QByteArray("Cam1", 5) } },
                                      { tifftest::date(0x9003, date), tifftest::date(0x9004, date) });
    return exporttest::put(path, tiff.bytes) ? path : QString();
}

QString makePng(const QString& dir, const QString& name)
{
    // The picture is drawn here and saved without any capture date, which makes it serve as the
    // file without a date as well as a decodable image.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString path = dir + QLatin1Char('/') + name;
    return image.save(path, "PNG") ? path : QString();
}

// Services that never decode: the preview loads answer with `preview` (null: no image).
BatchTimeShiftSheet::Services quietServices(int* loads = nullptr, QImage preview = {})
{
    // The counter is held by pointer and must outlive the sheet that uses these services.
    BatchTimeShiftSheet::Services s;
    s.loadPreview = [loads, preview](const QString&, std::stop_token, QObject* context, std::function<void(const QImage&)> done) {
        if (loads)
            ++*loads;
        // The answer is queued, not given inside the call, so a sheet has finished its constructor
        // and can be seen with its spinner first. If the context object is destroyed before that,
        // Qt drops the call.
        QMetaObject::invokeMethod(context, [done, preview] { done(preview); }, Qt::QueuedConnection);
    };
    // A fixed current time keeps the sheet independent of the day on which the tests run.
    s.now = [] { return QDateTime(QDate(2025, 1, 2), QTime(12, 0), Qt::LocalTime); };
    return s;
}

bool confirmEnabled(const BatchTimeShiftSheet& sheet) { return sheet.buttons()->primaryButton()->isEnabled(); }

} // namespace

TEST(BatchTimeShiftSheet, ConfirmNeedsAChangeOfAWholeSecond)
{
    struct Case {
        const char* name;
        std::optional<QDateTime> original;
        QDateTime edited;
        bool canConfirm;
    } cases[] = {
        { "a sub-second change", reading("2024-05-01 10:00:00.000"), reading("2024-05-01 10:00:00.400"), false },
        { "back to the original", reading("2024-05-01 10:00:00.000"), reading("2024-05-01 10:00:00.000"), false },
        { "one whole second", reading("2024-05-01 10:00:00.000"), reading("2024-05-01 10:00:01.000"), true },
        { "seconds truncated apart", reading("2024-05-01 10:00:00.900"), reading("2024-05-01 10:00:01.100"), true },
        { "one second back", reading("2024-05-01 10:00:00.000"), reading("2024-05-01 09:59:59.000"), true },
        { "no original date", std::nullopt, reading("2024-05-01 10:00:01.000"), false },
    };
    // Whole seconds are compared after cutting off the fraction, not the distance between the
    // readings. From 10:00:00.900 to 10:00:01.100 is just 0.2 seconds, yet second 0 became second
    // 1, so it counts; 10:00:00.000 to 10:00:00.400 stays in second 0 and does not. Without an
    // original there is nothing to measure from.
    for (const Case& c : cases)
        EXPECT_EQ(BatchTimeShiftSheet::canConfirm(c.original, c.edited), c.canConfirm) << c.name;
}

TEST(BatchTimeShiftSheet, ShowsTheFilesStoredTimeAndConfirmsAChangedReading)
{
    QTemporaryDir dir;
    const QString path = makeRaw(dir.path(), "a.nef", "2023:05:01 10:00:00");
    auto item = ImageItem::create(path, dir.path());
    QList<QDateTime> confirmed;
    int cancels = 0;
    // The count of 5 is handed in and used for the sentence as it is; the sheet gets just this one
    // image.
    BatchTimeShiftSheet sheet(item, 5, [&](const QDateTime& r) { confirmed << r; }, [&] { ++cancels; }, nullptr,
                              quietServices());
    EXPECT_EQ(sheet.sentenceLabel()->text(), "This will shift 5 images.");
    // Until the file's date is read: a dash, the field off, Confirm off.
    EXPECT_EQ(sheet.originalLabel()->text(), "—");
    EXPECT_FALSE(sheet.picker()->isEnabled());
    EXPECT_FALSE(confirmEnabled(sheet));

    // The date is read in the background, which is why the waiting state could be checked above
    // without a race.
    ASSERT_TRUE(vtest::waitUntil([&] { return sheet.hasReadDate(); }));
    const QDateTime stored = reading("2023-05-01 10:00:00");
    EXPECT_EQ(sheet.originalDate(), stored);
    EXPECT_EQ(sheet.originalLabel()->text(), SecondsDatePicker::displayText(stored, sheet.locale()));
    EXPECT_TRUE(sheet.originalLabel()->text().contains("10:00:00"));
    // The edited date starts out equal to the stored one, so there is no change yet and Confirm
    // stays off.
    EXPECT_EQ(sheet.editedDate(), stored);
    EXPECT_TRUE(sheet.picker()->isEnabled());
    EXPECT_FALSE(confirmEnabled(sheet));

    sheet.show();
    // Key events need an active window to reach the right widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    // Return does nothing while Confirm is off.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_TRUE(confirmed.isEmpty());
    // One step of the seconds section, then back: Confirm follows.
    sheet.picker()->setSelectedSection(QDateTimeEdit::SecondSection);
    sheet.picker()->stepUp();
    // One step adds one second, the smallest change that can be confirmed. Stepping back restores
    // the original reading and turns Confirm off again.
    EXPECT_EQ(sheet.editedDate(), reading("2023-05-01 10:00:01"));
    EXPECT_TRUE(confirmEnabled(sheet));
    sheet.picker()->stepDown();
    EXPECT_FALSE(confirmEnabled(sheet));
    sheet.setEditedDate(reading("2023-05-01 11:30:00"));
    sheet.buttons()->primaryButton()->click();
    // The callback gets the new reading of the first image, 11:30:00, and not the difference of
    // 5400 seconds. The single entry also shows that the earlier Return confirmed nothing.
    EXPECT_EQ(confirmed, QList<QDateTime> { reading("2023-05-01 11:30:00") });
    QTest::keyClick(&sheet, Qt::Key_Escape);
    // Confirming did not count as a cancel; the one call comes from Escape.
    EXPECT_EQ(cancels, 1);
}

TEST(BatchTimeShiftSheet, AFileWithoutADateLeavesOnlyCancel)
{
    QTemporaryDir dir;
    auto item = ImageItem::create(makePng(dir.path(), "scan.png"), dir.path());
    int confirms = 0;
    BatchTimeShiftSheet sheet(item, 2, [&](const QDateTime&) { ++confirms; }, {}, nullptr, quietServices());
    // This turns true once the reading has ended, also when no date was found, so it must not be
    // taken to mean that there is one.
    ASSERT_TRUE(vtest::waitUntil([&] { return sheet.hasReadDate(); }));
    EXPECT_EQ(sheet.originalDate(), std::nullopt);
    EXPECT_EQ(sheet.originalLabel()->text(), "—");
    EXPECT_FALSE(sheet.picker()->isEnabled());
    EXPECT_FALSE(confirmEnabled(sheet));
    // Even a date set from code cannot enable Confirm, since there is no original to shift from,
    // and a click on a disabled button does nothing.
    sheet.setEditedDate(reading("2020-01-01 00:00:00"));
    sheet.buttons()->primaryButton()->click();
    EXPECT_EQ(confirms, 0);
}

TEST(BatchTimeShiftSheet, PreviewIsTheLoadedImageElseAThumbnailElseTheSpinner)
{
    QTemporaryDir dir;
    const QString path = makeRaw(dir.path(), "a.nef", "2023:05:01 10:00:00");
    // The two test images differ in size and colour, so the comparisons below tell which source
    // the preview came from.
    QImage large(600, 400, QImage::Format_RGB32);
    large.fill(Qt::red);
    QImage thumb(140, 100, QImage::Format_RGB32);
    thumb.fill(Qt::blue);

    {   // An already loaded large image shows at once, and nothing is decoded.
        auto item = ImageItem::create(path, dir.path());
        item->setHighQualityImage(large);
        int loads = 0;
        BatchTimeShiftSheet sheet(item, 2, {}, {}, nullptr, quietServices(&loads, thumb));
        EXPECT_FALSE(sheet.isShowingSpinner());
        EXPECT_EQ(sheet.previewImage(), large);
        // The counter rises inside the load call itself, so zero here means that no load was asked
        // for, not that its answer is still on the way.
        EXPECT_EQ(loads, 0);
    }
    {   // Otherwise a thumbnail, the spinner until it comes.
        auto item = ImageItem::create(path, dir.path());
        int loads = 0;
        BatchTimeShiftSheet sheet(item, 2, {}, {}, nullptr, quietServices(&loads, thumb));
        // Holds without a race, because the queued answer cannot arrive before the event loop runs
        // in the wait below.
        EXPECT_TRUE(sheet.isShowingSpinner());
        ASSERT_TRUE(vtest::waitUntil([&] { return !sheet.isShowingSpinner(); }));
        EXPECT_EQ(sheet.previewImage(), thumb);
        EXPECT_EQ(loads, 1);
    }
    {   // A preview that cannot be made shows the broken-file notice, not a spinner that never
        // ends; the rest of the sheet works.
        auto item = ImageItem::create(path, dir.path());
        int loads = 0;
        // With no image passed, the service answers with a null one, which stands for a failed
        // preview.
        BatchTimeShiftSheet sheet(item, 2, {}, {}, nullptr, quietServices(&loads));
        EXPECT_TRUE(sheet.isShowingSpinner());
        // The date and the preview arrive independently, so wait for both before looking at the
        // rest of the sheet.
        ASSERT_TRUE(vtest::waitUntil([&] { return sheet.hasReadDate() && sheet.isShowingBrokenNotice(); }));
        EXPECT_FALSE(sheet.isShowingSpinner());
        EXPECT_EQ(loads, 1);
        // The picker works without a preview, while Confirm is off simply because nothing has been
        // changed yet.
        EXPECT_TRUE(confirmEnabled(sheet) == false && sheet.picker()->isEnabled());
    }
}

// With the real thumbnail loader: a first image whose bytes decode to nothing (a damaged JPEG,
// a RAW with no picture in it) ends in the broken-file notice; a good one in its picture.
TEST(BatchTimeShiftSheet, AnUndecodableFirstImageShowsTheBrokenNotice)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString path;
        bool broken;
    };
    const QString damaged = dir.filePath("damaged.jpg");
    // Starts with the JPEG marker bytes, so the file looks like a JPEG, but plain text follows.
    // The space after the last escape matters: a hex escape takes in all hex digits that come
    // next.
    ASSERT_TRUE(exporttest::put(damaged, QByteArray("\xFF\xD8\xFF\xE0 not a picture")));
    const Case cases[] = {
        { "damaged JPEG", damaged, true },
        { "RAW without a picture", makeRaw(dir.path(), "a.nef", "2023:05:01 10:00:00"), true },
        { "PNG", makePng(dir.path(), "b.png"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preview service is left unset here, which leaves the loading to the sheet's real
        // thumbnail loader.
        BatchTimeShiftSheet::Services services;
        services.now = [] { return QDateTime(QDate(2025, 1, 2), QTime(12, 0), Qt::LocalTime); };
        BatchTimeShiftSheet sheet(ImageItem::create(c.path, dir.path()), 1, {}, {}, nullptr, services);
        // Wait for either ending, so that a wrong one fails the comparison below at once instead
        // of running into the timeout.
        ASSERT_TRUE(vtest::waitUntil([&] { return sheet.isShowingBrokenNotice() || !sheet.previewImage().isNull(); }, 30000));
        EXPECT_EQ(sheet.isShowingBrokenNotice(), c.broken);
        EXPECT_FALSE(sheet.isShowingSpinner());
    }
}

TEST(TimeShiftProgressOverlay, ShowsTheCountAndItsCancelStopsTheRun)
{
    ImageStore store;
    store.timeShiftProgress()->setTotal(10);
    store.timeShiftProgress()->setCurrent(3);
    std::unique_ptr<QWidget> widget(ExportScreenFactories::timeShiftProgressOverlay(store, nullptr));
    auto* overlay = qobject_cast<TimeShiftProgressOverlay*>(widget.get());
    ASSERT_NE(overlay, nullptr);
    // 3 of 10 images gives 0.3.
    EXPECT_DOUBLE_EQ(overlay->fraction(), 0.3);
    EXPECT_EQ(overlay->textLabel()->text(), "Shifting time on 3 of 10 images…");
    // The overlay follows the store's progress object, so a change made after it was built shows
    // as well.
    store.timeShiftProgress()->setCurrent(10);
    EXPECT_DOUBLE_EQ(overlay->fraction(), 1.0);

    for (const bool escape : { true, false }) {
        // Each pass needs a fresh handle, as a cancelled one would let the second pass succeed
        // without a click. The store's copy shares its state with this one, so a cancel through
        // the store can be seen here.
        const TaskHandle run;
        store.timeShiftTask = run;
        widget->resize(800, 600);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(widget.get()));
        if (escape)
            QTest::keyClick(widget.get(), Qt::Key_Escape);
        else
            overlay->cancelButton()->click();
        EXPECT_TRUE(run.isCancelled());
    }
}

// The picker edits wall-clock readings, so a time that Berlin skips when its clocks go forward
// can be entered, and every selected file moves by the same wall-clock amount.
TEST(BatchTimeShiftSheet, AReadingInsideTheDaylightSavingGapShiftsEveryFileByTheWallClockAmount)
{
    VT_REQUIRE_TOOL("exiftool");
    if (!vtest::ScopedTimeZone::available("Europe/Berlin"))
        GTEST_SKIP() << "time zone data not installed";
    // The local zone is Berlin until the end of the test. On 31 March 2024 its clocks go from
    // 02:00 straight to 03:00.
    vtest::ScopedTimeZone berlin("Europe/Berlin");
    QTemporaryDir dir;
    // The first file is the reference: moving it from 01:30 to 02:30 sets the shift for all
    // selected files to 3600 seconds.
    const QString reference = makeRaw(dir.path(), "a.nef", "2024:03:31 01:30:00");
    const QString later = makeRaw(dir.path(), "b.nef", "2024:03:31 01:45:10");
    const QString earlier = makeRaw(dir.path(), "c.nef", "2024:03:30 23:00:00");
    const QString untouched = makeRaw(dir.path(), "d.nef", "2024:03:31 01:40:00");

    ImageStore store;
    store.loadFolder(dir.path());
    // The load task must have ended and the store must have left its loading state before the
    // items are counted.
    ASSERT_TRUE(vtest::waitUntil([&] { return store.loadTask && store.loadTask->future().isFinished() && !store.isLoading(); }, 30000));
    ASSERT_EQ(store.items().size(), 4);
    UuidSet ids;
    store.selectionOrder.clear();
    // The outer loop runs over the names, so a.nef comes first in the selection order whatever
    // order the store lists its items in. The sheet takes its original date from that first image.
    for (const char* name : { "a.nef", "b.nef", "c.nef" }) {
        for (const ImageItemPtr& item : store.items())
            if (item->filename == name) {
                ids.insert(item->id);
                store.selectionOrder.append(item->id);
            }
    }
    store.setSelectedIDs(ids);
    // Raised by hand, as no screen is there to do it, so that the test can see it lowered after
    // Confirm.
    store.setShowBatchTimeShiftSheet(true);

    std::unique_ptr<QDialog> dialog(ExportScreenFactories::timeShiftSheet(store, nullptr, quietServices()));
    auto* sheet = qobject_cast<BatchTimeShiftSheet*>(dialog.get());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->sentenceLabel()->text(), "This will shift 3 images.");
    ASSERT_TRUE(vtest::waitUntil([&] { return sheet->hasReadDate(); }));
    EXPECT_EQ(sheet->originalDate(), reading("2024-03-31 01:30:00"));
    // 02:30 does not exist in Berlin that night; the field holds it all the same.
    sheet->setEditedDate(reading("2024-03-31 02:30:00"));
    EXPECT_TRUE(sheet->picker()->text().contains("2:30:00")) << sheet->picker()->text().toStdString();
    // A field working in local time would have to move this reading out of the gap; the readings
    // used here have none.
    EXPECT_EQ(sheet->editedDate(), reading("2024-03-31 02:30:00"));
    QSignalSpy finished(sheet, &QDialog::finished);
    sheet->buttons()->primaryButton()->click();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(store.showBatchTimeShiftSheet());
    ASSERT_TRUE(vtest::waitUntil([&] { return store.timeShiftResult().has_value(); }, 30000));
    // Counts the three selected files out of the four in the folder.
    EXPECT_EQ(store.timeShiftResult()->message, "3 out of 3 images have been changed.");

    // An outside tool reads the dates, so an error shared by the app's own writer and reader
    // cannot hide.
    const auto read = [](const QString& path) {
        return vtest::runTool("exiftool", { "-s3", "-ExifIFD:DateTimeOriginal", path }).out.trimmed();
    };
    EXPECT_EQ(read(reference), "2024:03:31 02:30:00");
    // 01:45:10 plus an hour also lands inside the gap and is written as it is.
    EXPECT_EQ(read(later), "2024:03:31 02:45:10");
    // 23:00:00 plus an hour passes midnight, so the date moves on to 31 March.
    EXPECT_EQ(read(earlier), "2024:03:31 00:00:00");
    // Lies in the same folder but was not selected, so it keeps its time.
    EXPECT_EQ(read(untouched), "2024:03:31 01:40:00");
}

TEST(BatchTimeShiftSheet, TheFactoryNeedsAFirstSelectedImage)
{
    ImageStore store;
    // An empty store has no selection, so there is no image to take a date from and the factory
    // gives null.
    EXPECT_EQ(ExportScreenFactories::timeShiftSheet(store, nullptr, quietServices()), nullptr);
}

// A whole reading typed over the selected field is the reading used, in the C locale's form and
// in one whose date has separators of its own.
TEST(SecondsDatePicker, AWholeReadingTypedOverTheSelectionIsTheOneUsed)
{
    struct Case {
        QLocale locale;
        const char* shown;
        const char* typed;
        const char* expected;
    };
    // The shown and typed readings are chosen to differ in more than one part. From 31 December
    // 23:59:59 to 1 February 05:06:07 each part changes, so anything left over from the old
    // reading would show. In the US form the month comes first, and 5:04:35 PM is 17:04:35.
    const Case cases[] = {
        { QLocale::c(), "2004-06-09 20:04:17", "9 Jun 2004 17:04:35", "2004-06-09 17:04:35" },
        { QLocale::c(), "2023-12-31 23:59:59", "1 Feb 2010 05:06:07", "2010-02-01 05:06:07" },
        { QLocale::c(), "2004-06-09 20:04:17", "15 Mar 1999 08:00:00", "1999-03-15 08:00:00" },
        { QLocale(QLocale::German, QLocale::Germany), "2004-06-09 20:04:17", "09.06.2004 17:04:35", "2004-06-09 17:04:35" },
        { QLocale(QLocale::English, QLocale::UnitedStates), "2004-06-09 20:04:17", "6/9/2004 5:04:35 PM",
          "2004-06-09 17:04:35" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        SecondsDatePicker picker;
        picker.setLocale(c.locale);
        // The display format must belong to the same locale as the field, since it settles the
        // order of day and month and the separators that are typed.
        picker.setDisplayFormat(SecondsDatePicker::displayFormat(c.locale));
        picker.setDate(reading(c.shown));
        picker.show();
        picker.activateWindow();
        picker.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&picker));
        // Selects the whole text, so the first character typed replaces all of it and not just one
        // section.
        QTest::keyClick(&picker, Qt::Key_A, Qt::ControlModifier);
        // As a keyboard sends them: Shift goes down on its own before a capital.
        for (const QChar ch : QString::fromLatin1(c.typed)) {
            if (ch.isUpper()) {
                // The separate Shift press carries no text of its own and must not disturb what
                // has been typed so far, such as before the J of Jun.
                QTest::keyPress(&picker, Qt::Key_Shift);
                QTest::keyClicks(&picker, QString(ch), Qt::ShiftModifier);
                QTest::keyRelease(&picker, Qt::Key_Shift, Qt::ShiftModifier);
            } else {
                QTest::keyClicks(&picker, QString(ch));
            }
        }
        // The text stays exactly as typed, without being completed or put into another form along
        // the way.
        EXPECT_EQ(picker.text(), QString::fromLatin1(c.typed));
        // The reading counts before Return is pressed; Return below must then leave it unchanged.
        EXPECT_EQ(picker.date(), reading(c.expected)) << qPrintable(picker.text());
        QTest::keyClick(&picker, Qt::Key_Return);
        EXPECT_EQ(picker.date(), reading(c.expected)) << qPrintable(picker.text());
    }
}
