// A capture-time shift cut off is reported by the program at launch, over the launcher, and
// again when its folder opens; finishing from the alert moves the rest once.
#include "SceneHarness.h"

#include "app/VantelleApp.h"
#include "files/RawDateWriter.h"
#include "files/XMPManager.h"
#include "library/ImageStore.h"
#include "library/TimeShiftJournal.h"
#include "projects/ProjectStore.h"
#include "projects/ui/LauncherView.h"
#include "ui/kit/Alert.h"
#include "ui/main/ContentView.h"

#include "TestSupport.h"
#include "TiffBuilder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Two scenes run the program against the same half-finished shift, built on disk by one fixture:
// three small RAW files with sidecars, a journal record naming them all, and just the first RAW
// already moved. The fixture is made inside the harness's callback, so the record is in place when
// the scenes look for the first alert. From there the tests find message boxes under the main
// window by object name, press their buttons by label, and wait on conditions. At the end both
// read the dates back from disk.
QString makeRaw(const QString& path, const char* date)
{
    // The count of 5 takes in the terminating zero after the four characters of Cam1, as TIFF text
    // entries require.
    const auto tiff = tifftest::build(false, { tifftest::Entry { 0x0110, 2, 5, QByteArray("Cam1", 5) } },
                                      { tifftest::date(0x9003, date), tifftest::date(0x9004, date) });
    return vtest::writeFile(path, tiff.bytes) ? path : QString();
}

QString stored(const QString& path)
{
    // A file without a readable date gives an empty string, so a comparison fails with a message
    // instead of throwing.
    return QString::fromLatin1(RawDateWriter::storedDateText(path).value_or(QByteArray()));
}

QAbstractButton* button(QMessageBox* box, const QString& text)
{
    // The label must match exactly; with no match the result is null.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A folder of three RAW files with sidecars whose +1 h shift was cut off after a's RAW and
// before its sidecar.
struct CutOffShift {
    QTemporaryDir folder;
    QString a, b, c;

    bool make()
    {
        // A record left from an earlier run could raise an alert of its own and upset the counts
        // of exactly one.
        QDir(TimeShiftJournal::directory()).removeRecursively();
        a = makeRaw(folder.filePath("a.nef"), "2023:05:01 10:00:00");
        b = makeRaw(folder.filePath("b.nef"), "2023:05:01 10:30:00");
        c = makeRaw(folder.filePath("c.nef"), "2023:05:01 10:45:00");
        // The sidecars start with a rating and no date, so a date found in one later was written
        // by the shift.
        for (const QString& path : { a, b, c })
            if (!vtest::writeFile(XMPManager::sidecarPath(path),
                                  "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                  "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                                  "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"1\"/>"
                                  "</rdf:RDF></x:xmpmeta>"))
                return false;
        // The record names all three files, but only a is moved, from 10:00 to 11:00. That leaves
        // a half done and b and c untouched, which is what the alert has to tell apart.
        auto journal = TimeShiftJournal::begin(QDir::cleanPath(folder.path()), 3600, { a, b, c });
        return journal && std::holds_alternative<RawDateWriter::Shifted>(RawDateWriter::shiftDate(a, 3600));
    }
    // Every file moved once, its sidecar with it, and no record left.
    void expectFinished() const
    {
        // This file was at 11:00 before the finish, so a second shift would show here as 12:00.
        EXPECT_EQ(stored(a), "2023:05:01 11:00:00");
        EXPECT_EQ(stored(b), "2023:05:01 11:30:00");
        EXPECT_EQ(stored(c), "2023:05:01 11:45:00");
        // The expected value comes from the RAW's own stored date, which checks that the two
        // agree.
        for (const QString& path : { a, b, c })
            EXPECT_EQ(XMPManager::readSidecarDate(path).value.value_or(QByteArray()),
                      TimeShiftJournal::sidecarValue(stored(path).toLatin1()))
                << qPrintable(path);
        EXPECT_TRUE(vtest::waitUntil([] { return QDir(TimeShiftJournal::directory()).isEmpty(); }));
    }
    // The journal lies outside the temporary folder, so it needs its own removal, also when an
    // assertion ends a test early.
    ~CutOffShift() { QDir(TimeShiftJournal::directory()).removeRecursively(); }
};

} // namespace

TEST(InterruptedShiftScene, ReportedAtLaunchAndWhenItsFolderOpensThenFinishedOnce)
{
    // Declared before the harness, it is destroyed after it, so the files outlast the running
    // program.
    CutOffShift cut;
    bool made = false;
    // The outcome is carried out in a flag because a failed ASSERT inside the lambda would leave
    // only the lambda, not the test.
    scene::SceneHarness h([&] { made = cut.make(); }); // the record lies in the scene's own folders
    ASSERT_TRUE(made);
    QTemporaryDir& folder = cut.folder;
    // The search runs anew at each call, so boxes that have been deleted drop out of the count.
    const auto alerts = [&] { return h.app->window()->findChildren<QMessageBox*>(QStringLiteral("interruptedTimeShift")); };
    ASSERT_TRUE(vtest::waitUntil([&] { return alerts().size() == 1; }, 30000));
    EXPECT_NE(qobject_cast<LauncherView*>(h.app->window()->branch()), nullptr);
    QMessageBox* alert = alerts().first();
    EXPECT_TRUE(alert->windowModality() == Qt::WindowModal);
    EXPECT_EQ(alert->text(), TimeShiftJournal::title());
    const QString message = Alert::withoutWrapMarks(alert->informativeText());
    EXPECT_TRUE(message.contains("Not shifted (2): b.nef, c.nef")) << qPrintable(message);
    EXPECT_TRUE(message.contains("Half done (1), the RAW has the new date but its sidecar not: a.nef")) << qPrintable(message);
    ASSERT_TRUE(button(alert, "Not Now"));
    button(alert, "Not Now")->click();
    QApplication::processEvents();
    // The first box must be gone before the folder opens, or the next wait for one alert could be
    // met by the old one.
    ASSERT_TRUE(vtest::waitUntil([&] { return alerts().isEmpty(); }));

    // Its folder opens: reported again once the load is over.
    h.app->projectStore().openFolder(folder.path());
    ASSERT_NE(qobject_cast<ContentView*>(h.app->window()->branch()), nullptr);
    ASSERT_TRUE(vtest::waitUntil([&] { return alerts().size() == 1; }, 30000));
    EXPECT_FALSE(h.app->store().isLoading());
    button(alerts().first(), "Finish Shift")->click();
    ASSERT_TRUE(vtest::waitUntil([&] { return h.app->store().timeShiftResult().has_value(); }, 30000));
    cut.expectFinished();
}

// Finished from the launcher, the folder opens and shows the run's summary.
TEST(InterruptedShiftScene, FinishedFromTheLauncherItsFolderOpensWithTheSummary)
{
    CutOffShift cut;
    bool made = false;
    scene::SceneHarness h([&] { made = cut.make(); });
    ASSERT_TRUE(made);
    const auto alerts = [&](const QString& name) { return h.app->window()->findChildren<QMessageBox*>(name); };
    ASSERT_TRUE(vtest::waitUntil([&] { return alerts("interruptedTimeShift").size() == 1; }, 30000));
    button(alerts("interruptedTimeShift").first(), "Finish Shift")->click();
    ASSERT_TRUE(vtest::waitUntil([&] { return alerts("timeShiftResult").size() == 1; }, 30000));
    EXPECT_NE(qobject_cast<ContentView*>(h.app->window()->branch()), nullptr);
    EXPECT_EQ(h.app->store().currentFolderURL(), QDir::cleanPath(cut.folder.path()));
    // Only b and c count as images changed; a needed just its sidecar, so it appears in the
    // separate sentence.
    EXPECT_TRUE(Alert::withoutWrapMarks(alerts("timeShiftResult").first()->informativeText())
                    .startsWith("2 out of 2 images have been changed.\n\n1 sidecar of images shifted before got the new date of its RAW."));
    // The folder's own check does not ask about the shift being finished.
    QApplication::processEvents();
    EXPECT_TRUE(alerts("interruptedTimeShift").isEmpty());
    cut.expectFinished();

    // The summary holds the window's keys, Quit's excepted: it closes and the program quits.
    QMessageBox* summary = alerts("timeShiftResult").first();
    // The key goes to the focused widget within the summary, or to the box itself if nothing there
    // has focus.
    QTest::keyClick(summary->focusWidget() ? summary->focusWidget() : summary, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(vtest::waitUntil([&] { return h.terminated == 1; })) << "waiting for Quit through the summary";
    // Hidden or deleted both count as closed; the empty check comes first because first() needs an
    // element.
    EXPECT_TRUE(vtest::waitUntil([&] { return alerts("timeShiftResult").isEmpty() || !alerts("timeShiftResult").first()->isVisible(); }))
        << "waiting for the summary to close";
}
