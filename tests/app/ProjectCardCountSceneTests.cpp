// The launcher card's "N tagged" counts the tags that reached their files: a tag whose write
// failed is not counted, as reopening the folder would not show it.
#include "SceneHarness.h"

#include "files/PersistenceGate.h"
#include "library/ImageStore.h"
#include "projects/ProjectStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Makes `shoot` with two small JPEGs and opens it as a project; true once both are loaded.
bool openShootOfTwo(scene::SceneHarness& h, const QString& shoot)
{
    if (!QDir().mkpath(shoot))
        return false;
    for (const char* name : { "a.jpg", "b.jpg" }) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        if (!image.save(QDir(shoot).filePath(name), "JPEG"))
            return false;
    }
    ImageStore& store = h.app->store();
    h.app->projectStore().openFolder(shoot);
    return vtest::waitUntil([&] { return !store.isLoading() && store.items().size() == 2; }, 30000);
}

} // namespace

TEST(ProjectCardCountScene, ATagThatWasNeverSavedIsNotCounted)
{
    scene::SceneHarness h;
    QTemporaryDir root;
    const QString shoot = root.filePath("shoot");
    ASSERT_TRUE(openShootOfTwo(h, shoot));
    ImageStore& store = h.app->store();
    ProjectStore& projects = h.app->projectStore();
    const auto counted = [&] { return projects.activeProject() ? projects.activeProject()->taggedCount.value_or(-1) : -1; };

    // A tag that is written counts.
    store.setTagged(true, store.items().at(0));
    ASSERT_TRUE(vtest::waitUntil([&] { return QFile::exists(QDir(shoot).filePath("a.xmp")); }));
    ASSERT_TRUE(vtest::waitUntil([&] { return counted() == 1; }));

    // The folder goes away: the next tag cannot reach its file and is not counted.
    ASSERT_TRUE(QDir().rename(shoot, root.filePath("shoot-moved")));
    store.setTagged(true, store.items().at(1));
    EXPECT_EQ(store.taggedCount(), 2);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.unsavedMarksNote().has_value(); }))
        << "waiting for the failed write";
    ASSERT_TRUE(vtest::waitUntil([&] { return counted() == 1; }));
    ASSERT_TRUE(PersistenceGate::shared().waitForPendingWrites(std::chrono::seconds(30)));
    QCoreApplication::processEvents();
    EXPECT_EQ(counted(), 1);
    EXPECT_EQ(projects.projects().at(0).taggedCount, 1);
}

// Clearing a tag whose write fails leaves the tag in the file: the card still counts it, as
// reopening the folder would show it; once the clearing is written it is no longer counted.
TEST(ProjectCardCountScene, AClearedTagThatWasNeverSavedStillCounts)
{
    scene::SceneHarness h;
    QTemporaryDir root;
    const QString shoot = root.filePath("shoot");
    const QString moved = root.filePath("shoot-moved");
    ASSERT_TRUE(openShootOfTwo(h, shoot));
    ImageStore& store = h.app->store();
    ProjectStore& projects = h.app->projectStore();
    const auto counted = [&] { return projects.activeProject() ? projects.activeProject()->taggedCount.value_or(-1) : -1; };

    // Both tags are written.
    store.setTagged(true, store.items().at(0));
    store.setTagged(true, store.items().at(1));
    ASSERT_TRUE(vtest::waitUntil([&] {
        return QFile::exists(QDir(shoot).filePath("a.xmp")) && QFile::exists(QDir(shoot).filePath("b.xmp"));
    }));
    ASSERT_TRUE(PersistenceGate::shared().waitForPendingWrites(std::chrono::seconds(30)));
    ASSERT_TRUE(vtest::waitUntil([&] { return counted() == 2; }));

    // The folder goes away: clearing a tag cannot reach its file, which still holds the tag.
    ASSERT_TRUE(QDir().rename(shoot, moved));
    store.setTagged(false, store.items().at(0));
    EXPECT_EQ(store.taggedCount(), 1);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.unsavedMarksNote().has_value(); }))
        << "waiting for the failed write";
    ASSERT_TRUE(PersistenceGate::shared().waitForPendingWrites(std::chrono::seconds(30)));
    QCoreApplication::processEvents();
    EXPECT_EQ(counted(), 2);
    EXPECT_EQ(projects.projects().at(0).taggedCount, 2);

    // The folder comes back and the clearing is written: it is no longer counted.
    ASSERT_TRUE(QDir().rename(moved, shoot));
    store.setTagged(false, store.items().at(1));
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.unsavedMarksNote().has_value(); }, 30000))
        << "waiting for the unsaved marks to be written";
    ASSERT_TRUE(vtest::waitUntil([&] { return counted() == 0; }));
}
