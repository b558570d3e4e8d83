// Export through the shipped window on the offscreen platform: the sheet, the folder panel the
// application installs, the move confirmation and the conflict dialog, each found as the
// window's modal dialog and answered as a user would, on copies of the shared camera files.
#include "FolderChooserDriver.h"
#include "SceneHarness.h"

#include "export/ui/CopyConflictDialog.h"
#include "export/ui/ExportSheet.h"
#include "library/ImageStore.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"
#include "settings/SettingsEnums.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/FolderChooser.h"
#include "ui/main/ContentView.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <QMap>
#include <map>

using scene::SceneHarness;

namespace {

QByteArray sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The image files of a folder (sidecars and hidden files left out), by name.
QStringList imageNames(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    names.removeIf([](const QString& name) { return name.endsWith(QLatin1String(".xmp"), Qt::CaseInsensitive); });
    return names;
}

QStringList sortedNames(QStringList names)
{
    names.sort();
    return names;
}

template<typename T>
T* waitForModal(int timeoutMs = 10000)
{
    T* found = nullptr;
    vtest::waitUntil([&] {
        found = qobject_cast<T*>(QApplication::activeModalWidget());
        return found != nullptr;
    }, timeoutMs);
    return found;
}

struct ExportWindow {
    SceneHarness h;
    QTemporaryDir root;
    QString shoot = root.filePath("shoot");
    std::map<QString, QByteArray> originals; // name → sha256 of the shoot's copy

    // Copies the shared RAW and JPEG files into a fresh folder and opens it as a project.
    bool open()
    {
        QDir().mkpath(shoot);
        for (const char* sub : { "raw", "jpeg" }) {
            const QDir from(vtest::fixture(QString::fromLatin1(sub)));
            for (const QString& name : from.entryList(QDir::Files)) {
                if (!QFile::copy(from.filePath(name), QDir(shoot).filePath(name)))
                    return false;
                originals[name] = sha256(QDir(shoot).filePath(name));
            }
        }
        h.app->settings().setExportMode(ExportMode::copyOnly);
        h.app->projectStore().openFolder(shoot);
        if (!qobject_cast<ContentView*>(h.app->window()->branch())
            || !vtest::waitUntil([&] { return !store().isLoading() && store().items().size() >= 5; }, 60000)
            || !vtest::waitUntil([&] { return !store().isReadingMarks() && !store().isIndexing(); }, 60000))
            return false;
        // Some camera files carry a tag of their own: none is tagged to begin with.
        for (const ImageItemPtr& item : store().items())
            if (item->isTagged())
                store().setTagged(false, item);
        return true;
    }
    // A colour label that no image carries.
    QString unusedColour()
    {
        for (const QString& colour : ExportSheet::allColours()) {
            bool used = false;
            for (const ImageItemPtr& item : store().items())
                used = used || item->colourLabel() == colour;
            if (!used)
                return colour;
        }
        return {};
    }
    ImageStore& store() { return h.app->store(); }
    // Images whose file is the only one of its stem (files of one stem share a sidecar, and so
    // their marks), from the `skip`-th on.
    ImageItemList loneImages(int count, int skip = 0)
    {
        QMap<QString, int> stems;
        for (const ImageItemPtr& item : store().items())
            ++stems[QFileInfo(item->url).completeBaseName()];
        ImageItemList out;
        for (const ImageItemPtr& item : store().items())
            if (stems[QFileInfo(item->url).completeBaseName()] == 1 && skip-- <= 0 && out.size() < count)
                out << item;
        return out;
    }
    static QString name(const ImageItemPtr& item) { return QFileInfo(item->url).fileName(); }

    // Opens the export sheet as the header's button does.
    ExportSheet* sheet()
    {
        store().setShowExportSheet(true);
        return waitForModal<ExportSheet>();
    }
    // Answers the folder panel with `folder`; false when no panel came.
    bool choose(const QString& folder, const QString& acceptLabel)
    {
        FolderChooser* panel = waitForModal<FolderChooser>();
        if (!panel)
            return false;
        EXPECT_EQ(panel->acceptLabel(), acceptLabel);
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        if (!chooser::showLoaded(panel, folder))
            return false;
        QPointer<FolderChooser> shown(panel);
        panel->accept();
        // The folder is looked at off the main thread; the panel closes once it answered.
        return vtest::waitUntil([&] { return !shown || !shown->isVisible(); });
    }
    // Waits for the run to end and dismisses its summary; answers the summary's title.
    QString finish()
    {
        vtest::waitUntil([&] { return !store().isCopying() && store().copyFinished().has_value(); }, 60000);
        auto* summary = waitForModal<QMessageBox>();
        if (!summary)
            return {};
        const QString title = summary->text();
        summary->reject();
        vtest::waitUntil([&] { return !store().copyFinished().has_value(); });
        return title;
    }
};

} // namespace

TEST(ExportEndToEnd, TaggedImagesAreCopiedThenTwoMovedWithControlAndNothingElseMoves)
{
    VT_REQUIRE_FIXTURES();
    ExportWindow w;
    ASSERT_TRUE(w.open());
    const QString copies = w.root.filePath("copies");
    const QString moved = w.root.filePath("moved");
    QDir().mkpath(copies);
    QDir().mkpath(moved);

    // Tag three and export them.
    const ImageItemList first = w.loneImages(3);
    ASSERT_EQ(first.size(), 3);
    for (const ImageItemPtr& item : first)
        w.store().setTagged(true, item);
    const QStringList tagged { w.name(first[0]), w.name(first[1]), w.name(first[2]) };
    ExportSheet* sheet = w.sheet();
    ASSERT_NE(sheet, nullptr);
    sheet->toggleTagged();
    EXPECT_EQ(sheet->exportButton()->options().valueText, QStringLiteral("Export 3 Images"));
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(w.choose(copies, QStringLiteral("Export Here")));
    EXPECT_EQ(w.finish(), QStringLiteral("Export Complete"));
    QStringList expected = tagged;
    expected.sort();
    EXPECT_EQ(imageNames(copies), expected);
    for (const QString& name : tagged) {
        EXPECT_EQ(sha256(QDir(copies).filePath(name)), w.originals[name]) << name.toStdString();
        EXPECT_TRUE(QFile::exists(QDir(w.shoot).filePath(name))) << "a copy keeps its original";
    }

    // Ctrl-export two (given a colour no other image has): they move, byte for byte, after the
    // confirmation.
    const QString colour = w.unusedColour();
    ASSERT_FALSE(colour.isEmpty());
    const ImageItemList second = w.loneImages(2, 3);
    ASSERT_EQ(second.size(), 2);
    w.store().setColourLabel(colour, second[0]);
    w.store().setColourLabel(colour, second[1]);
    const QStringList starred { w.name(second[0]), w.name(second[1]) };
    sheet = w.sheet();
    ASSERT_NE(sheet, nullptr);
    sheet->toggleColour(colour);
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_TRUE(w.choose(moved, QStringLiteral("Move Here")));
    auto* confirm = waitForModal<QMessageBox>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Move Files?"));
    QAbstractButton* move = MoveConfirmation::moveButton(confirm);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->text(), QStringLiteral("Move 2 Files"));
    move->click();
    EXPECT_EQ(w.finish(), QStringLiteral("Move Complete"));

    expected = starred;
    expected.sort();
    EXPECT_EQ(imageNames(moved), expected);
    for (const QString& name : starred) {
        EXPECT_EQ(sha256(QDir(moved).filePath(name)), w.originals[name]) << name.toStdString();
        EXPECT_FALSE(QFile::exists(QDir(w.shoot).filePath(name))) << "a move leaves no original";
    }
    // Nothing else moved or changed: every other image is where it was, byte-identical.
    for (const auto& [name, hash] : w.originals) {
        if (starred.contains(name))
            continue;
        EXPECT_EQ(sha256(QDir(w.shoot).filePath(name)), hash) << name.toStdString();
    }
    EXPECT_EQ(imageNames(copies).size(), 3);
}

TEST(ExportEndToEnd, ADestinationHoldingOneNameAsksAndSkipLeavesItUntouched)
{
    VT_REQUIRE_FIXTURES();
    ExportWindow w;
    ASSERT_TRUE(w.open());
    const QString dest = w.root.filePath("dest");
    QDir().mkpath(dest);
    const ImageItemList pair = w.loneImages(2);
    ASSERT_EQ(pair.size(), 2);
    for (const ImageItemPtr& item : pair)
        w.store().setTagged(true, item);
    const QStringList tagged { w.name(pair[0]), w.name(pair[1]) };
    // Another file of the first name is already there.
    const QString taken = QDir(dest).filePath(tagged[0]);
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier export, not to be touched");
    }
    const QByteArray before = sha256(taken);

    ExportSheet* sheet = w.sheet();
    ASSERT_NE(sheet, nullptr);
    sheet->toggleTagged();
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(w.choose(dest, QStringLiteral("Export Here")));

    auto* conflict = waitForModal<CopyConflictDialog>();
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->existingLabel()->text(), QStringLiteral("1 of 2 files already exist in this folder."))
        << conflict->existingLabel()->text().toStdString();
    QTest::mouseClick(conflict->skipButton(), Qt::LeftButton);
    w.finish();

    EXPECT_EQ(sha256(taken), before) << "the file already there is byte-identical";
    EXPECT_EQ(sha256(QDir(dest).filePath(tagged[1])), w.originals[tagged[1]]);
    EXPECT_EQ(imageNames(dest), sortedNames(tagged)) << imageNames(dest).join(' ').toStdString();
}

// A destination typed into the chooser's field after a folder was clicked in its list: the copies
// land in the typed folder, none in the folder shown or the one clicked.
TEST(ExportEndToEnd, CopiesGoToTheFolderTypedInTheChooserNotToTheFolderItShows)
{
    VT_REQUIRE_FIXTURES();
    ExportWindow w;
    ASSERT_TRUE(w.open());
    const QString shown = QDir(w.root.path()).canonicalPath() + "/out";
    const QString typed = shown + "/picked";
    const QString clicked = shown + "/clicked";
    QDir().mkpath(typed);
    QDir().mkpath(clicked);
    const ImageItemList pair = w.loneImages(2);
    ASSERT_EQ(pair.size(), 2);
    for (const ImageItemPtr& item : pair)
        w.store().setTagged(true, item);
    const QStringList tagged { w.name(pair[0]), w.name(pair[1]) };

    ExportSheet* sheet = w.sheet();
    ASSERT_NE(sheet, nullptr);
    sheet->toggleTagged();
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    FolderChooser* panel = waitForModal<FolderChooser>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->acceptLabel(), QStringLiteral("Export Here"));
    EXPECT_TRUE(chooser::typeOverSelectedRow(panel, shown, "clicked", typed)) << "the list kept the clicked row";
    chooser::confirm(panel);
    EXPECT_EQ(w.finish(), QStringLiteral("Export Complete"));

    EXPECT_EQ(imageNames(typed), sortedNames(tagged)) << imageNames(typed).join(' ').toStdString();
    for (const QString& name : tagged)
        EXPECT_EQ(sha256(QDir(typed).filePath(name)), w.originals[name]) << name.toStdString();
    EXPECT_EQ(imageNames(shown), QStringList()) << "nothing lands in the folder shown";
    EXPECT_EQ(imageNames(clicked), QStringList()) << "nothing lands in the folder clicked";
}

// A Move whose destination is typed with the chooser's completion showing: the completion goes
// with the chooser, nothing is left alone over the photo, and "Move Files?" comes next. Made
// with JPEGs of the test's own.
TEST(ExportEndToEnd, AMoveToATypedDestinationLeavesNothingOverThePhoto)
{
    SceneHarness h;
    QTemporaryDir root;
    const QString shoot = QDir(root.path()).canonicalPath() + "/shoot";
    const QString dest = QDir(root.path()).canonicalPath() + "/Selects 2024";
    QDir().mkpath(shoot);
    QDir().mkpath(dest);
    QDir().mkpath(dest + " B");
    for (const char* name : { "a.jpg", "b.jpg" }) {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(QDir(shoot).filePath(name), "JPEG"));
    }
    h.app->settings().setExportMode(ExportMode::copyOnly);
    h.app->projectStore().openFolder(shoot);
    ImageStore& store = h.app->store();
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.isLoading() && store.items().size() == 2 && !store.isIndexing(); }, 30000));
    store.setTagged(true, store.items().first());

    store.setShowExportSheet(true);
    auto* sheet = waitForModal<ExportSheet>();
    ASSERT_NE(sheet, nullptr);
    sheet->toggleTagged();
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton, Qt::ControlModifier);
    FolderChooser* panel = waitForModal<FolderChooser>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->acceptLabel(), QStringLiteral("Move Here"));
    ASSERT_TRUE(chooser::focusField(panel));
    chooser::type(panel, QDir(root.path()).canonicalPath() + "/Sel");
    ASSERT_TRUE(vtest::waitUntil([&] { return panel->completionShown() == QStringList { "Selects 2024", "Selects 2024 B" }; }))
        << panel->completionShown().join(", ").toStdString();
    QTest::keyClick(chooser::field(panel), Qt::Key_Tab);
    ASSERT_EQ(chooser::field(panel)->text(), dest);
    QPointer<QWidget> completion = panel->findChild<QWidget*>("folderChooserCompletion");
    ASSERT_TRUE(completion && completion->isVisible()) << "the completion list is not showing as the move is confirmed";
    QPointer<FolderChooser> shown(panel);
    chooser::confirm(panel);

    // From the moment the chooser goes, nothing of it shows: the next window is the question.
    ASSERT_TRUE(vtest::waitUntil([&] { return !shown || !shown->isVisible(); }));
    EXPECT_TRUE(!completion || !completion->isVisible()) << "the completion list outlived the chooser";
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && (w->windowFlags() & Qt::Popup) == Qt::Popup) << "a pop-up is left over the photo";
    auto* confirm = waitForModal<QMessageBox>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Move Files?"));
    confirm->reject();
}
