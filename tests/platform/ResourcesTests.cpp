/*
 * Checks how a bundled file is looked up by name through an ordered list of root folders, and the
 * version text with its fallback. The first test builds its own temporary roots, while the second
 * relies on the real source tree and so passes only where the program can reach it.
 */
#include "platform/Resources.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(Resources, FirstRootHoldingTheFileWins)
{
    // EULA.txt is only in the second root and Help/index.html is in both, so a fall-through to a
    // later root and the precedence of the first are told apart.
    QTemporaryDir installed, source;
    vtest::writeFileMakingFolder(source.filePath("EULA.txt"), "source");
    vtest::writeFileMakingFolder(source.filePath("Help/index.html"), "source help");
    vtest::writeFileMakingFolder(installed.filePath("Help/index.html"), "installed help");
    const QStringList roots { installed.path(), source.path() };

    EXPECT_EQ(Resources::locate("Help/index.html", roots), QFileInfo(installed.filePath("Help/index.html")).absoluteFilePath());
    EXPECT_EQ(Resources::locate("EULA.txt", roots), QFileInfo(source.filePath("EULA.txt")).absoluteFilePath());
    EXPECT_EQ(Resources::locate("missing.png", roots), std::nullopt);
    // A folder of that name is no resource; names never leave their root.
    EXPECT_EQ(Resources::locate("Help", roots), std::nullopt);
    // The two temporary folders normally share a parent, so this path leads to a real file and the
    // empty answer comes from refusing the climb.
    EXPECT_EQ(Resources::locate("../" + QFileInfo(source.path()).fileName() + "/EULA.txt", { installed.path() }), std::nullopt);
    EXPECT_EQ(Resources::locate(source.filePath("EULA.txt"), roots), std::nullopt);
    EXPECT_EQ(Resources::locate("", roots), std::nullopt);
}

TEST(Resources, BuildFindsTheSourceTreeResources)
{
    // Run from the build folder, nothing is installed beside the program: the source tree serves.
    const auto eula = Resources::path("EULA", "txt");
    ASSERT_TRUE(eula.has_value());
    EXPECT_TRUE(eula->endsWith("resources/EULA.txt"));
    EXPECT_TRUE(Resources::path("index", "html", "Help").has_value());
    EXPECT_TRUE(Resources::path("vantelle.png").has_value());
}

TEST(Resources, VersionTextFallsBackWhenTheBuildHasNone)
{
    EXPECT_EQ(Resources::versionText(""), "0.96");
    EXPECT_EQ(Resources::versionText("1.2"), "1.2");
    EXPECT_FALSE(Resources::appVersionString().isEmpty());
}

} // namespace
