/*
 * Checks that an import's progress object starts empty and waiting, that reset brings it back
 * there while announcing its four properties in a fixed order, and that stages compare by kind and
 * message together.
 */
#include "cardimport/CardImportProgress.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using Stage = CardImportProgress::Stage;

TEST(CardImportProgress, StartsWaitingAndResetsInOrder)
{
    CardImportProgress progress;
    EXPECT_EQ(progress.done(), 0);
    EXPECT_EQ(progress.total(), 0);
    EXPECT_FALSE(progress.currentFile());
    EXPECT_EQ(progress.stage(), Stage::waiting());

    progress.setTotal(10);
    progress.setDone(4);
    progress.setCurrentFile(QString("DCIM/100CANON/IMG_0004.CR3"));
    progress.setStage(Stage::failed("Disk full"));

    // Connected after the setters, so the list holds only what reset emits; the lambdas run
    // synchronously, so it is complete when reset returns.
    QStringList order;
    QObject::connect(&progress, &CardImportProgress::doneChanged, [&] { order << "done"; });
    QObject::connect(&progress, &CardImportProgress::totalChanged, [&] { order << "total"; });
    QObject::connect(&progress, &CardImportProgress::currentFileChanged, [&] { order << "currentFile"; });
    QObject::connect(&progress, &CardImportProgress::stageChanged, [&] { order << "stage"; });
    progress.reset();
    EXPECT_EQ(order, (QStringList { "done", "total", "currentFile", "stage" }));
    EXPECT_EQ(progress.done(), 0);
    EXPECT_EQ(progress.total(), 0);
    EXPECT_FALSE(progress.currentFile());
    EXPECT_EQ(progress.stage(), Stage::waiting());
}

TEST(CardImportProgress, AFailedStageEqualsOnlyTheSameFailure)
{
    EXPECT_EQ(Stage::failed("a"), Stage::failed("a"));
    EXPECT_NE(Stage::failed("a"), Stage::failed("b"));
    // An empty message still leaves the two kinds apart, so equality cannot rest on the message
    // alone.
    EXPECT_NE(Stage::failed(""), Stage::waiting());
    EXPECT_NE(Stage::stopped(), Stage::verified());
    EXPECT_EQ(Stage::failed("a").kind(), Stage::Kind::failed);
    EXPECT_TRUE(Stage::copying().message().isEmpty());
}

} // namespace
