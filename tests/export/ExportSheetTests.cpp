/*
 * Drives the export sheet through its real buttons and keys and checks what it shows, what it
 * stores and what it asks its owner to do. Most tests build the sheet directly from a list of
 * images, a count of selected images and two callbacks, one for export and one for cancel. The
 * last two go through the factory, which ties the sheet to an image store and to the name of the
 * found editor. Settings live in a fresh temporary directory for each fixture, so a mode chosen in
 * one test can't reach another. The folder panel presenter is static state of the store and has to
 * be put back after use.
 */
#include "export/EditorDisplayName.h"
#include "export/LightroomDetector.h"
#include "export/ui/ExportScreenFactories.h"
#include "export/ui/ExportSheet.h"
#include "library/ImageStore.h"
#include "platform/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/SettingsEnums.h"
#include "ui/kit/FilterToggleButton.h"

#include "ExportTestSupport.h"
#include "TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The marks of one test image.
struct Marks {
    // The defaults describe a plain image: untagged, not rejected, unrated and without a colour. A
    // test names only the marks that matter, and designated initialisers must keep the order of
    // these fields.
    bool tagged = false;
    bool rejected = false;
    int stars = 0;
    std::optional<QString> colour = std::nullopt;
};

// Builds one image per entry, in order, numbered from 1, so the first is /shoot/IMG_1.CR3. The
// running number keeps the paths distinct when two entries carry the same marks.
ImageItemList makeItems(const QList<Marks>& marks)
{
    ImageItemList items;
    int n = 0;
    for (const Marks& m : marks) {
        auto item = ImageItem::create(QStringLiteral("/shoot/IMG_%1.CR3").arg(++n), QStringLiteral("/shoot"));
        item->setIsTagged(m.tagged);
        item->setIsRejected(m.rejected);
        item->setStarRating(m.stars);
        item->setColourLabel(m.colour);
        items.append(item);
    }
    return items;
}

// A tagged 3-star image, an unrated untagged Red one, a rejected unrated one, an untagged 5-star
// Blue one and a tagged unrated Red one.
const QList<Marks> shoot {
    { .tagged = true, .stars = 3 },
    { .colour = QStringLiteral("Red") },
    { .rejected = true },
    { .stars = 5, .colour = QStringLiteral("Blue") },
    { .tagged = true, .colour = QStringLiteral("Red") },
};

// Sends a real mouse press and release, so a disabled button ignores it just as it would for a
// user. Several tests rely on that to show that dimmed buttons do nothing.
void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// The member order matters: the defaults file is placed inside the directory, and the settings are
// built on the defaults. Destruction runs the other way, so the directory goes last.
struct Settings {
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath(QStringLiteral("defaults.json")) };
    AppSettings settings { defaults };
};

// Records the arguments of one call to the sheet's export callback, so a test can check both how
// often it ran and with what.
struct Export {
    ExportFilter filter;
    ExportMode mode;
    bool isMove;
};

} // namespace

// Each row starts from a new sheet, presses some buttons and then compares the summary, the button
// text and whether export is possible. The selected count is handed in as a number, apart from the
// images, so it affects only the Selected button and not the criteria.
TEST(ExportSheet, SummaryAndButtonFollowTheFilterAndTheSelection)
{
    struct Case {
        const char* name;
        QList<Marks> items;
        int selected;
        std::function<void(ExportSheet&)> press;
        QString summary;
        QString button;
        bool enabled;
    };
    // Criteria that match nothing still leave the button enabled, while no filter, or Selected
    // with an empty selection, disables it. In the OR row, Tagged matches images 1 and 5, 3 stars
    // matches image 1 again, and Red matches 2 and 5. The union is 1, 2 and 5, hence 3 and not 5.
    const Case cases[] = {
        { "a fresh sheet", shoot, 2, [](ExportSheet&) {}, "Select at least one filter above", "Export", false },
        { "Selected with nothing selected", shoot, 0, [](ExportSheet& s) { click(s.selectedButton()); },
          "No images are selected", "Export", false },
        { "Selected with one image", shoot, 1, [](ExportSheet& s) { click(s.selectedButton()); },
          "1 image will be exported", "Export 1 Image", true },
        { "Selected with three images", shoot, 3, [](ExportSheet& s) { click(s.selectedButton()); },
          "3 images will be exported", "Export 3 Images", true },
        { "criteria that match nothing", shoot, 0, [](ExportSheet& s) { click(s.starButton(4)); },
          "0 images will be exported", "Export 0 Images", true },
        { "an unrated, untagged Red image counted once", { { .colour = QStringLiteral("Red") } }, 0,
          [](ExportSheet& s) {
              click(s.starButton(0));
              click(s.untaggedButton());
              click(s.colourButton("Red"));
          },
          "1 image will be exported", "Export 1 Image", true },
        { "Untagged takes rejected images too", shoot, 0, [](ExportSheet& s) { click(s.untaggedButton()); },
          "3 images will be exported", "Export 3 Images", true },
        { "Tagged, 3 stars and Red joined by OR", shoot, 0,
          [](ExportSheet& s) {
              click(s.taggedButton());
              click(s.starButton(3));
              click(s.colourButton("Red"));
          },
          "3 images will be exported", "Export 3 Images", true },
        { "a criterion switched off again", shoot, 0,
          [](ExportSheet& s) {
              click(s.starButton(5));
              click(s.starButton(5));
          },
          "Select at least one filter above", "Export", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that each row gets its own store, and before the sheet,
        // which uses the settings and so must be destroyed first.
        Settings s;
        ExportSheet sheet(s.settings, makeItems(c.items), c.selected, {}, {});
        c.press(sheet);
        EXPECT_EQ(sheet.summaryLabel()->text(), c.summary);
        EXPECT_EQ(sheet.exportButton()->options().valueText, c.button);
        EXPECT_EQ(sheet.exportButton()->isEnabled(), c.enabled);
        // The button's state and the sheet's own answer must agree, since the keyboard can ask for
        // an export without going through the button.
        EXPECT_EQ(sheet.canExport(), c.enabled);
    }
}

TEST(ExportSheet, SelectedAndTheCriteriaExcludeEachOther)
{
    Settings s;
    ExportSheet sheet(s.settings, makeItems(shoot), 2, {}, {});
    // Reads the four states afresh on each call, in the order Selected, Tagged, Untagged,
    // Rejected.
    auto active = [&] {
        return QList<bool> { sheet.selectedButton()->isActive(), sheet.taggedButton()->isActive(),
                             sheet.untaggedButton()->isActive(), sheet.rejectedButton()->isActive() };
    };

    // Tagged and Untagged exclude each other; Rejected combines with either.
    click(sheet.taggedButton());
    // Pressing Untagged while Tagged is on switches Tagged off, so one click is enough to change
    // sides.
    click(sheet.untaggedButton());
    EXPECT_EQ(active(), (QList<bool> { false, false, true, false }));
    click(sheet.rejectedButton());
    // Tagged replaces Untagged here, but Rejected stays on from the click before.
    click(sheet.taggedButton());
    EXPECT_EQ(active(), (QList<bool> { false, true, false, true }));

    // A criterion dims Selected, and a click on it changes nothing.
    EXPECT_FALSE(sheet.selectedButton()->isEnabled());
    click(sheet.selectedButton());
    EXPECT_FALSE(sheet.filter().useSelected);

    // Without criteria Selected turns on, and every criterion is dimmed and ignores clicks.
    click(sheet.taggedButton());
    // Both remaining criteria have to be switched off first, because Selected stays disabled while
    // even one is on.
    click(sheet.rejectedButton());
    click(sheet.selectedButton());
    EXPECT_TRUE(sheet.filter().useSelected);
    QList<QAbstractButton*> criteria { sheet.taggedButton(), sheet.untaggedButton(), sheet.rejectedButton() };
    // Rating 0 has a button of its own, for unrated images, so there are six star buttons and not
    // five.
    for (int rating = 0; rating <= 5; ++rating)
        criteria << sheet.starButton(rating);
    for (const QString& name : ExportSheet::allColours())
        criteria << sheet.colourButton(name);
    for (QAbstractButton* button : criteria) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
        click(button);
    }
    EXPECT_FALSE(sheet.filter().hasCriterion());
    // The count is the 2 given to the constructor. Had one of the clicks on the dimmed criteria
    // got through, the filter or this number would have changed.
    EXPECT_EQ(sheet.summaryLabel()->text(), "2 images will be exported");
}

// Ctrl is read at the moment of the press, by mouse or by key; the open-only mode never moves.
// A disabled tile is dimmed as a whole, as the kit's tiles are, and the Export button is dimmed
// once, to one half (never the kit's dimming on top of its own).
TEST(ExportSheet, DisabledTilesAreDimmedAsAWhole)
{
    Settings s;
    ExportSheet sheet(s.settings, makeItems(shoot), 3, {}, {});
    sheet.show();
    QApplication::processEvents();
    // Paints the widget onto a fully transparent image and returns the alpha of one pixel. Only
    // DrawChildren is passed, without the window background, because an opaque background would
    // hide the opacity being measured.
    const auto alphaAt = [](QWidget& w, QPoint at) {
        QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return qAlpha(img.pixel(at));
    };
    // A fresh sheet cannot export: the button shows at 0.5.
    ASSERT_FALSE(sheet.exportButton()->isEnabled());
    // Half of 255 is 127.5, so with the tolerance of 3 an alpha from 125 to 130 passes. Dimming
    // twice by half would give about 64 and fail.
    EXPECT_NEAR(alphaAt(*sheet.exportButton(), QPoint(20, sheet.exportButton()->height() / 2)), 255 * 0.5, 3);

    // Turning Selected on with three images selected does two things at once: it enables the
    // Export button and disables the criteria, so both states can be measured on the same sheet.
    sheet.toggleSelected();
    ExportFilterButton* red = sheet.colourButton(QStringLiteral("Red"));
    ASSERT_FALSE(red->isEnabled());
    const int side = ExportFilterButton::side;
    EXPECT_NEAR(alphaAt(*red, QPoint(side / 2, side / 2)), 255 * ExportFilterButton::disabledOpacity, 3);
    ASSERT_TRUE(sheet.exportButton()->isEnabled());
    // Exact equality is wanted here: an enabled button must be fully opaque, with nothing left of
    // the dimming it had before.
    EXPECT_EQ(alphaAt(*sheet.exportButton(), QPoint(20, sheet.exportButton()->height() / 2)), 255);
}

// The held keys come from a function given to the sheet, so a row can pretend that Ctrl is down
// without a real keyboard. The rows cross the three modes with mouse and Return, and include Shift
// to show that only Ctrl turns a copy into a move.
TEST(ExportSheet, ControlHeldAtThePressMovesExceptInTheOpenOnlyMode)
{
    struct Case {
        ExportMode mode;
        Qt::KeyboardModifiers held;
        std::function<void(ExportSheet&)> press;
        bool isMove;
        bool hintShown;
    };
    // This click carries no modifier itself, so in the mouse rows Ctrl can be seen only through
    // the function given to the sheet.
    const auto mouse = [](ExportSheet& s) { click(s.exportButton()); };
    const auto ctrlReturn = [](ExportSheet& s) { QTest::keyClick(&s, Qt::Key_Return, Qt::ControlModifier); };
    const auto plainReturn = [](ExportSheet& s) { QTest::keyClick(&s, Qt::Key_Return); };
    const Case cases[] = {
        { ExportMode::lightroomOnly, Qt::ControlModifier, mouse, false, false },
        { ExportMode::lightroomOnly, Qt::ControlModifier, ctrlReturn, false, false },
        { ExportMode::copyOnly, Qt::ControlModifier, mouse, true, true },
        { ExportMode::copyThenLightroom, Qt::ControlModifier, ctrlReturn, true, true },
        { ExportMode::copyThenLightroom, Qt::NoModifier, plainReturn, false, true },
        { ExportMode::copyOnly, Qt::ShiftModifier, mouse, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << toString(c.mode).toStdString() << " held " << int(c.held));
        Settings s;
        s.settings.setExportMode(c.mode);
        // The callbacks capture these by reference, so they are declared before the sheet and
        // outlive it.
        QList<Export> exports;
        int cancels = 0;
        ExportSheet sheet(
            s.settings, makeItems(shoot), 0,
            [&](const ExportFilter& f, ExportMode m, bool move) { exports.append({ f, m, move }); }, [&] { ++cancels; },
            nullptr, [&] { return c.held; });
        // Nothing is selected in this test, so a criterion is needed before the sheet agrees to
        // export.
        click(sheet.taggedButton());
        sheet.show();
        // The window has to be up before the checks below: a child of a hidden window reports
        // itself as not visible, whatever the mode.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        EXPECT_EQ(sheet.hintLabel()->isVisible(), c.hintShown);
        EXPECT_EQ(sheet.hintLabel()->text(), ExportSheet::moveHint());
        c.press(sheet);
        // Exactly one call is expected, so a press that was handled both by the key and by the
        // button would fail here. It also guards the indexing that follows.
        ASSERT_EQ(exports.size(), 1);
        EXPECT_EQ(exports[0].mode, c.mode);
        EXPECT_EQ(exports[0].isMove, c.isMove);
        EXPECT_TRUE(exports[0].filter.includeTags);
        EXPECT_EQ(cancels, 0);
        // The sheet never closes itself.
        EXPECT_TRUE(sheet.isVisible());
    }
}

// With no criterion and no selection, all three ways to export are tried: the button, the Return
// key and a direct call. The direct call shows that the refusal doesn't rest on the button being
// disabled.
TEST(ExportSheet, ExportIsRefusedWhileItCannotExportAndEscapeCancels)
{
    Settings s;
    int exports = 0, cancels = 0;
    ExportSheet sheet(s.settings, makeItems(shoot), 0, [&](const ExportFilter&, ExportMode, bool) { ++exports; },
                      [&] { ++cancels; });
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    click(sheet.exportButton());
    QTest::keyClick(&sheet, Qt::Key_Return);
    sheet.pressExport();
    EXPECT_EQ(exports, 0);
    QTest::keyClick(&sheet, Qt::Key_Escape); // the button's animated click
    // The cancel callback runs a little after the key press, so the test waits for it. The mouse
    // click further down takes effect before it returns and needs no wait.
    EXPECT_TRUE(vtest::waitUntil([&] { return cancels == 1; }));
    click(sheet.cancelButton());
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(exports, 0);
}

TEST(ExportSheet, ChoosingAModeWritesTheSettingAtOnceAndMovesTheMark)
{
    Settings s;
    ExportSheet sheet(s.settings, makeItems(shoot), 0, {}, {});
    // The sheet must be shown first, or the hint would count as invisible in both modes and the
    // check after the first click would prove nothing.
    sheet.show();
    QTest::mouseClick(sheet.modeLabel(ExportMode::lightroomOnly), Qt::LeftButton);
    EXPECT_EQ(s.settings.exportMode(), ExportMode::lightroomOnly);
    EXPECT_FALSE(sheet.hintLabel()->isVisible());
    // Another settings object over the same store reads it: the choice carries to the next launch.
    EXPECT_EQ(AppSettings(s.defaults).exportMode(), ExportMode::lightroomOnly);
    QTest::mouseClick(sheet.modeLabel(ExportMode::copyOnly), Qt::LeftButton);
    EXPECT_EQ(AppSettings(s.defaults).exportMode(), ExportMode::copyOnly);
    // The hint returns as soon as the mode can move files again, on the same open sheet.
    EXPECT_TRUE(sheet.hintLabel()->isVisible());
}

// Covers the name in three steps: how it is derived from a path, how it is worked into the mode
// texts, and how an open sheet picks it up later.
TEST(ExportSheet, TheRowsNameTheEditorFound)
{
    QTemporaryDir dir;
    const QString entry = dir.filePath("org.darktable.darktable.desktop");
    ASSERT_TRUE(exporttest::put(entry, "[Desktop Entry]\nType=Application\nName=darktable\nExec=/bin/true %U\n"));
    const QString broken = dir.filePath("photo-editor.desktop");
    ASSERT_TRUE(exporttest::put(broken, "not an entry"));

    // A readable desktop entry gives its Name, an unreadable one falls back to its file name
    // without the extension, and a plain program path gives its last part. No editor gives no
    // name.
    struct Case {
        std::optional<QString> app;
        std::optional<QString> name;
    } cases[] = {
        { entry, QStringLiteral("darktable") },
        { broken, QStringLiteral("photo-editor") },
        { QStringLiteral("/usr/bin/rawtherapee"), QStringLiteral("rawtherapee") },
        { std::nullopt, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditorDisplayName::nameOf(c.app), c.name) << c.app.value_or("none").toStdString();

    EXPECT_EQ(ExportSheet::modeText(ExportMode::copyThenLightroom, QStringLiteral("darktable")),
              "Copy to a new folder, then open in darktable");
    EXPECT_EQ(ExportSheet::modeText(ExportMode::lightroomOnly, QStringLiteral("darktable")),
              "Open in darktable without copying");
    EXPECT_EQ(ExportSheet::modeText(ExportMode::copyOnly, QStringLiteral("darktable")), "Copy only, no darktable");
    EXPECT_EQ(ExportSheet::modeText(ExportMode::copyThenLightroom, std::nullopt),
              "Copy to a new folder, then open in your RAW editor");
    EXPECT_EQ(ExportSheet::modeText(ExportMode::lightroomOnly, std::nullopt), "Open in your RAW editor without copying");

    // A sheet made while the editor is unknown names it once its name is read.
    Settings s;
    // The override is stored before the detector is made. The finder passed to the detector
    // reports no editor, so the name can come only from this entry.
    s.defaults.set(QString::fromLatin1(LightroomDetector::overrideKey), entry);
    LightroomDetector detector(s.defaults, Scheduler::shared(), [](std::stop_token) { return std::nullopt; });
    EditorDisplayName names(detector);
    ImageStore store;
    std::unique_ptr<QDialog> dialog(ExportScreenFactories::exportSheet(store, s.settings, nullptr, {}, &names));
    auto* sheet = qobject_cast<ExportSheet*>(dialog.get());
    ASSERT_NE(sheet, nullptr);
    // The name arrives in the background, so the wait comes first. The label is then checked at
    // once, which means the sheet must update along with the name.
    ASSERT_TRUE(vtest::waitUntil([&] { return names.name() == QStringLiteral("darktable"); }));
    EXPECT_EQ(sheet->modeLabel(ExportMode::copyThenLightroom)->text(), "Copy to a new folder, then open in darktable");
}

// Through the factory: the sheet counts every image of the folder, also those the grid's filter
// hides, and Export hands the request to the store, which asks for a destination.
TEST(ExportSheet, TheFactoryCountsTheWholeFolderAndHandsTheExportToTheStore)
{
    Settings s;
    ImageStore store;
    store.setItems(makeItems(shoot));
    store.setFilterTagged(true); // the grid shows the two tagged images only
    ASSERT_EQ(store.displayPairs().size(), 2);
    QStringList panels;
    // Stands in for the folder dialog: it notes the prompt and message, then answers that no
    // folder was chosen, so no files are touched. The presenter is static and this one captures a
    // local list, so it is cleared at the end of the test.
    ImageStore::setFolderPanelPresenter([&](const ImageStore::FolderPanelOptions& o, auto done) {
        panels << o.prompt + "|" + o.message;
        done(std::nullopt);
    });
    Qt::KeyboardModifiers held = Qt::NoModifier;

    for (const bool move : { false, true }) {
        store.setShowExportSheet(true);
        std::unique_ptr<QDialog> dialog(ExportScreenFactories::exportSheet(store, s.settings, nullptr, [&] { return held; }));
        auto* sheet = qobject_cast<ExportSheet*>(dialog.get());
        ASSERT_NE(sheet, nullptr);
        QSignalSpy finished(sheet, &QDialog::finished);
        click(sheet->untaggedButton());
        EXPECT_EQ(sheet->summaryLabel()->text(), "3 images will be exported");
        // Set after the sheet exists and just before the click. The sheet's function reads this
        // variable by reference, so the move case passes only if the keys are read at the press
        // and not when the sheet is made.
        held = move ? Qt::ControlModifier : Qt::NoModifier;
        click(sheet->exportButton());
        // The sheet closes here, although it stays open after an export when built directly:
        // closing is added by the factory's wiring. The store's flag must drop as well.
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished[0][0].toInt(), QDialog::Accepted);
        EXPECT_FALSE(store.showExportSheet());
    }
    // One request per pass, the copy first and then the move. Both count 3 files, the untagged
    // ones, none of which the store's Tagged filter shows.
    EXPECT_EQ(panels, (QStringList { "Export Here|Export 3 file(s) to:", "Move Here|Move 3 file(s) to:" }));

    // Criteria that match nothing: the sheet closes and nothing else happens.
    store.setShowExportSheet(true);
    std::unique_ptr<QDialog> dialog(ExportScreenFactories::exportSheet(store, s.settings, nullptr, [] { return Qt::NoModifier; }));
    auto* sheet = qobject_cast<ExportSheet*>(dialog.get());
    QSignalSpy finished(sheet, &QDialog::finished);
    click(sheet->starButton(4));
    EXPECT_EQ(sheet->exportButton()->options().valueText, "Export 0 Images");
    click(sheet->exportButton());
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(store.showExportSheet());
    // Still the two entries from the loop, so an empty match never got as far as asking for a
    // folder.
    EXPECT_EQ(panels.size(), 2);

    // Cancel hides the sheet.
    store.setShowExportSheet(true);
    dialog.reset(ExportScreenFactories::exportSheet(store, s.settings, nullptr));
    QSignalSpy cancelled(dialog.get(), &QDialog::finished);
    click(qobject_cast<ExportSheet*>(dialog.get())->cancelButton());
    ASSERT_EQ(cancelled.size(), 1);
    // Cancelling ends the dialog as rejected, where an export ends it as accepted. The store's
    // flag is cleared in both cases.
    EXPECT_EQ(cancelled[0][0].toInt(), QDialog::Rejected);
    EXPECT_FALSE(store.showExportSheet());
    ImageStore::setFolderPanelPresenter({});
}
