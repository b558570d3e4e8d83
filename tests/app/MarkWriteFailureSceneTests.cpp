// Marks that cannot reach their files, told in the window that made them: the folder is taken
// away under the open project (as a pulled card or a rename does), keys mark images in the
// single-image view, in zen mode and in the grid, and each view says so.
#include "SceneHarness.h"

#include "files/PersistenceGate.h"
#include "library/ImageStore.h"
#include "platform/Scheduler.h"
#include "projects/ProjectStore.h"
#include "ui/bars/GridBottomBar.h"
#include "ui/image/ExifOverlayView.h"
#include "ui/image/MainImageView.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindowState.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QStringList sidecarsBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, { "*.xmp", "*.XMP" }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

void press(VantelleApp& app, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app.window();
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

} // namespace

TEST(MarkWriteFailureScene, EveryViewTellsMarksThatCouldNotBeSaved)
{
    scene::SceneHarness h;
    QTemporaryDir root;
    const QString shoot = root.filePath("shoot");
    ASSERT_TRUE(QDir().mkpath(shoot));
    QStringList names { "a.jpg", "b.jpg" };
    for (const QString& name : names) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        ASSERT_TRUE(image.save(QDir(shoot).filePath(name), "JPEG"));
    }
    // A camera's own file where the shared fixtures are at hand.
    if (const QString nikon = vtest::fixture("jpeg/exiv2-nikon-d70.jpg"); QFileInfo::exists(nikon)) {
        ASSERT_TRUE(QFile::copy(nikon, QDir(shoot).filePath("exiv2-nikon-d70.jpg")));
        names.prepend("exiv2-nikon-d70.jpg");
    }

    ImageStore& store = h.app->store();
    h.app->projectStore().openFolder(shoot);
    auto* content = qobject_cast<ContentView*>(h.app->window()->branch());
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.isLoading() && store.items().size() == names.size(); }, 30000))
        << "waiting for the folder to load";
    h.app->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.app->window()));

    // The folder goes away under the open project.
    const QString moved = root.filePath("shoot-moved");
    ASSERT_TRUE(QDir().rename(shoot, moved));
    const QString why = ": the folder can no longer be reached";

    // The single-image view: its bar says it in place of the marks badge.
    press(*h.app, Qt::Key_D);
    ASSERT_EQ(content->windowState().viewMode(), ViewMode::develop);
    store.setSelectedIndex(0);
    const QString first = QFileInfo(store.items().at(0)->url).fileName();
    press(*h.app, Qt::Key_T);
    ExifOverlayView& bar = content->imageView().exifBar();
    ASSERT_TRUE(vtest::waitUntil([&] { return bar.middleText().startsWith("Could not save"); }))
        << "waiting for the single-image bar to tell the failed write; it shows \"" << bar.middleText().toStdString()
        << "\"";
    EXPECT_EQ(bar.middleText(), "Could not save the marks of " + first + why);
    EXPECT_TRUE(bar.isVisible());

    // Zen mode hides the chrome, not the failure (counted with the first one while that is up).
    content->zen().enterZenMode(false);
    ASSERT_TRUE(content->zen().zenModeActive());
    store.setSelectedIndex(1);
    const QString second = QFileInfo(store.items().at(1)->url).fileName();
    press(*h.app, Qt::Key_T);
    const auto toldSecond = [&] {
        const QString text = bar.middleText();
        return text == "Could not save the marks of 2 images" + why || text == "Could not save the marks of " + second + why;
    };
    ASSERT_TRUE(vtest::waitUntil(toldSecond))
        << "waiting for the zen-mode bar to tell the second failure; it shows \"" << bar.middleText().toStdString() << "\"";
    EXPECT_TRUE(bar.isVisible());
    content->zen().exitZenMode();

    // The grid: every image rejected at once is one message counting them.
    press(*h.app, Qt::Key_G);
    ASSERT_EQ(content->windowState().viewMode(), ViewMode::grid);
    press(*h.app, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.selectedIDs().size() == names.size(); }))
        << "waiting for Select All";
    // From here the message's time moves when the test says so.
    auto timers = std::make_shared<ManualScheduler>();
    Scheduler::setShared(timers);
    const auto realTimers = qScopeGuard([] { Scheduler::setShared(nullptr); });
    press(*h.app, Qt::Key_X);
    QLabel* message = content->gridBottomBar().message();
    const QString expected = QString("Could not save the marks of %1 images").arg(names.size()) + why;
    ASSERT_TRUE(vtest::waitUntil([&] { return message->isVisible() && message->text() == expected; }))
        << "waiting for the grid's bar to say \"" << expected.toStdString() << "\"; it says \""
        << message->text().toStdString() << "\"";

    // Nothing was written anywhere, and the folder did not come back. The writes' reports are
    // delivered before the clock moves, so none of them starts a burst after it.
    ASSERT_TRUE(PersistenceGate::shared().waitForPendingWrites());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(message->text(), expected);
    EXPECT_EQ(sidecarsBelow(root.path()), QStringList());
    EXPECT_FALSE(QFileInfo::exists(shoot));

    // The message goes; a lasting note stays in the grid and in the single-image view.
    timers->advanceMs(8000);
    const QString note = QString("Marks of %1 images not saved").arg(names.size());
    ASSERT_TRUE(vtest::waitUntil([&] { return message->isVisible() && message->text() == note; }))
        << "waiting for the grid's bar to keep \"" << note.toStdString() << "\"; it says \""
        << message->text().toStdString() << "\"";
    press(*h.app, Qt::Key_D);
    ASSERT_EQ(content->windowState().viewMode(), ViewMode::develop);
    EXPECT_EQ(bar.middleText(), note);
    EXPECT_TRUE(bar.isVisible());
    // A click on the note leads to the images whose marks are not saved, as the grid's does.
    store.setSelectedIDs({});
    store.setSelectedIndex(int(names.size()) - 1);
    QWidget* noteArea = bar.messageArea();
    ASSERT_TRUE(noteArea->isVisible());
    QTest::mouseClick(noteArea, Qt::LeftButton, {}, noteArea->rect().center());
    EXPECT_EQ(store.selectedIndex(), 0);
    EXPECT_EQ(store.selectedIDs().size(), names.size());
    EXPECT_EQ(content->windowState().viewMode(), ViewMode::develop);

    // The folder comes back and the images are marked again: the writes land, the note goes.
    press(*h.app, Qt::Key_G);
    ASSERT_TRUE(QDir().rename(moved, shoot));
    press(*h.app, Qt::Key_A, Qt::ControlModifier);
    press(*h.app, Qt::Key_T);
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.unsavedMarksNote() && !message->isVisible(); }))
        << "waiting for the note to go; the grid's bar says \"" << message->text().toStdString() << "\"";
    ASSERT_TRUE(PersistenceGate::shared().waitForPendingWrites());
    EXPECT_EQ(sidecarsBelow(root.path()).size(), names.size());
    press(*h.app, Qt::Key_D);
    EXPECT_NE(bar.middleText(), note);
}
