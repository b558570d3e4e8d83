// A card built from real camera files, imported by the manager, checked by sha256sum.
#include "CardImportTestSupport.h"
#include "TestSupport.h"
#include "CardImportSheetSupport.h"
#include "cardimport/CardImportManager.h"
#include "platform/UserDefaults.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using cardtest::put;

// "sha256  relative/path" of every file under root but hidden ones and Thumbs.db, sorted by path.
QStringList sums(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        bool hidden = false;
        for (const QString& part : rel.split('/'))
            hidden = hidden || part.startsWith('.');
        if (!hidden && QFileInfo(rel).fileName() != "Thumbs.db")
            files << rel;
    }
    files.sort();
    if (files.isEmpty())
        return {};
    const vtest::ToolResult r = [&] {
        QStringList args { "--" };
        args << files;
        QProcess p;
        p.setWorkingDirectory(root);
        p.start("sha256sum", args);
        p.waitForFinished(60000);
        return vtest::ToolResult { p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError() };
    }();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

TEST(CardImportEndToEnd, ARealCardIsCopiedWholeAndLogged)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("sha256sum");
    cardtest::EnglishLocale english;
    QTemporaryDir dir;
    const QString card = dir.path() + "/EOS_DIGITAL";
    const QString dest = dir.path() + "/Shoot";
    int n = 0;
    for (const QString& folder : { QString("raw"), QString("jpeg") }) {
        QDirIterator it(vtest::fixture(folder), QDir::Files);
        while (it.hasNext()) {
            const QString from = it.next();
            const QString sub = n % 2 ? "DCIM/100CANON/" : "DCIM/101CANON/";
            QDir().mkpath(card + "/" + sub);
            ASSERT_TRUE(QFile::copy(from, card + "/" + sub + QFileInfo(from).fileName()));
            ++n;
        }
    }
    ASSERT_GT(n, 5);
    put(card, ".Trashes/501/IMG_9999.CR3", "deleted photo");
    put(card, "DCIM/100CANON/._IMG_0001.CR3", "resource fork");
    put(card, "DCIM/Thumbs.db", "junk");
    put(card, "MISC/info.txt", "card notes");

    UserDefaults defaults(dir.path() + "/defaults.json");
    CardImportEnvironment env;
    env.defaults = &defaults;
    env.detectCards = [] { return QList<CameraCard> {}; };
    CardImportManager manager(std::nullopt, env);
    manager.setSourceA(card);
    manager.setDestination(dest);
    manager.setSingleFolder(false); // the card's folders kept, straight into the destination
    manager.setNameA("");
    manager.start();
    ASSERT_TRUE(vtest::waitUntil([&] { return manager.phase() == CardImportManager::Phase::succeeded; }, 120000))
        << (manager.results().isEmpty() ? manager.errorMessage().value_or("").toStdString()
                                        : manager.results()[0].summary.toStdString());

    const QStringList cardSums = sums(card);
    ASSERT_EQ(cardSums.size(), n + 1); // the photos and MISC/info.txt
    EXPECT_EQ(sums(dest), cardSums);
    EXPECT_EQ(cardtest::allFiles(dest).filter("vantelle-partial"), QStringList());
    EXPECT_FALSE(QFileInfo::exists(dest + "/.Trashes"));

    ASSERT_TRUE(manager.logFileURL());
    const QStringList log = QString::fromUtf8(cardtest::get(*manager.logFileURL())).split('\n');
    const QString files = QString::number(n + 1);
    EXPECT_EQ(log.mid(1), (QStringList {
                              "",
                              "Source A: " + card,
                              "  → " + dest,
                              "  " + files + " files on source: " + files + " to copy, 0 already present (same name and size).",
                              "  VERIFIED: all " + files + " filenames present at destination.",
                              "  Contents read back from the destination match the source for all " + files + " copied files.",
                          }));
    EXPECT_EQ(manager.results()[0].summary, files + " of " + files + " files verified");

    // Importing the same card again copies nothing and still verifies.
    manager.backToSetup();
    manager.start();
    ASSERT_TRUE(vtest::waitUntil([&] { return manager.preCopyNotice().has_value(); }, 60000));
    EXPECT_EQ(manager.preCopyNotice()->lines[0].summary, "0 to copy, " + files + " already present (same name and size)");
    manager.continueAfterNotice(CardImportFileManager::ClashResolution::keepBoth);
    ASSERT_TRUE(vtest::waitUntil([&] { return manager.phase() == CardImportManager::Phase::succeeded; }, 60000));
    EXPECT_EQ(sums(dest), cardSums);
}

TEST(CardImportEndToEnd, TheSheetImportsADetectedCardAndShowsSuccess)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("sha256sum");
    cardtest::SheetHarness h;
    const QString volume = h.path("EOS_DIGITAL");
    int n = 0;
    for (const QString& folder : { QString("raw"), QString("jpeg") }) {
        QDirIterator it(vtest::fixture(folder), QDir::Files);
        while (it.hasNext()) {
            const QString from = it.next();
            QDir().mkpath(volume + "/DCIM/100CANON");
            ASSERT_TRUE(QFile::copy(from, volume + "/DCIM/100CANON/" + QFileInfo(from).fileName()));
            ++n;
        }
    }
    ASSERT_GT(n, 5);
    CameraCard card;
    card.volumeURL = volume;
    card.volumeName = "EOS_DIGITAL";
    card.id = volume;
    card.dcimURL = volume + "/DCIM";
    h.cards = { card };
    auto view = h.show();
    CardImportScreenView& screen = *view->screen();
    ASSERT_TRUE(vtest::waitUntil([&] { return view->manager().sourceA() == card.dcimURL; }));
    QTest::mouseClick(screen.part("destinationBrowse"), Qt::LeftButton);
    h.picker->answer(h.path("Shoot"));
    screen.flush();
    ASSERT_FALSE(screen.blockingReason()) << screen.blockingReason()->toStdString();
    QTest::mouseClick(screen.button(CardImportScreenView::Button::startImport), Qt::LeftButton);
    ASSERT_TRUE(cardtest::settle(*view, CardImportManager::Phase::succeeded, 120000))
        << view->manager().errorMessage().value_or("").toStdString();
    EXPECT_TRUE(screen.showsSuccessScreen());
    EXPECT_EQ(sums(h.path("Shoot")), sums(card.dcimURL + "/100CANON")); // one folder: the files side by side
    EXPECT_EQ(sums(h.path("Shoot")).size(), n);
}

} // namespace
