// The folder chooser's listing of a folder: which entries are folders, which links are left to
// their own drive, and what a folder that cannot be listed answers.
#include "platform/FileOps.h"
#include "platform/FolderCheck.h"
#include "platform/FolderListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <unistd.h>

namespace {

void link(const QString& target, const QString& at) { ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0); }

QStringList linkNames(const FolderListing::Result& r)
{
    QStringList out;
    for (const FolderListing::Link& l : r.links)
        out << l.name + " -> " + l.target;
    return out;
}

} // namespace

// Folders, hidden folders, files, links to folders and files on the same drive, dangling links:
// only folders (and links that lead to one) are listed, hidden ones included, in natural order.
TEST(FolderListing, ListsFoldersAndLinksToFoldersInNaturalOrder)
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    for (const char* name : { "Shoot 10", "shoot 9", "Shoot 100", ".cache", "b", "2024-05-03", "2024-5-1" })
        ASSERT_TRUE(QDir().mkpath(root + "/" + name));
    vtest::writeFileMakingFolder(root + "/IMG_0001.CR3", "raw");
    link(root + "/b", root + "/to b");
    link("b", root + "/relative to b");
    link(root + "/IMG_0001.CR3", root + "/to a file");
    link(root + "/nothing", root + "/dangling");

    const FolderListing::Result r = FolderListing::read(root);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.folders.join(" | ").toStdString(),
              QStringList({ "2024-5-1", "2024-05-03", ".cache", "b", "relative to b", "shoot 9", "Shoot 10", "Shoot 100", "to b" })
                  .join(" | ")
                  .toStdString());
    EXPECT_TRUE(r.links.isEmpty()) << linkNames(r).join(", ").toStdString();
}

// A link whose target lies on another drive, or is a link itself, is not followed here: the
// listing answers it for a look on the target's own drive. Drives are told apart as the folder
// checks tell them (their testing hook stands for the mount table).
TEST(FolderListing, LeavesLinksToAnotherDriveOrToALinkForTheirOwnDrive)
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const QString here = root + "/here";
    const QString away = root + "/away";
    ASSERT_TRUE(QDir().mkpath(here + "/local") && QDir().mkpath(away + "/Shoots"));
    link(away + "/Shoots", here + "/to away");
    link(here + "/to away", here + "/to a link");
    link(here + "/local", here + "/to local");
    FolderCheck::setForTesting({ {}, [away](const QString& path) {
                                    return path == away || path.startsWith(away + '/') ? away : QStringLiteral("/");
                                },
                                 {} });
    const FolderListing::Result r = FolderListing::read(here);
    FolderCheck::setForTesting({});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.folders, (QStringList { "local", "to local" }));
    QStringList names = linkNames(r);
    names.sort();
    EXPECT_EQ(names, (QStringList { "to a link -> " + here + "/to away", "to away -> " + away + "/Shoots" }));
}

// A folder that cannot be listed answers why, as the checks before a folder is opened do.
TEST(FolderListing, AnswersWhyAFolderCannotBeListed)
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    vtest::writeFileMakingFolder(root + "/file", "x");
    ASSERT_TRUE(QDir().mkpath(root + "/faulty"));
    const QString longName = root + "/" + QString(300, 'n');
    const struct {
        const char* name;
        QString folder;
        int error;
    } cases[] = {
        { "missing", root + "/nope", ENOENT },
        { "through a file", root + "/file/inner", ENOENT },
        { "a file", root + "/file", ENOTDIR },
        { "name too long", longName, ENAMETOOLONG },
        { "cannot be opened", root + "/faulty", EACCES },
    };
    FileOps::ScopedFault fault([&](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::OpenFolder && path == root + "/faulty" ? EACCES : 0;
    });
    for (const auto& c : cases) {
        const FolderListing::Result r = FolderListing::read(c.folder);
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_TRUE(r.folders.isEmpty()) << c.name;
    }
}

TEST(FolderListing, DisplayOrderIsNaturalAndIgnoresCase)
{
    QStringList names { "img10", "IMG2", "img1", "Zebra", "apple", "Apple", "img01", "100", "9", "img2b", "img2a" };
    FolderListing::sortForDisplay(names);
    EXPECT_EQ(names.join(" ").toStdString(), "9 100 Apple apple img01 img1 IMG2 img2a img2b img10 Zebra");
}
