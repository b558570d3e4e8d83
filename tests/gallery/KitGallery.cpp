// Renders every control of the shared kit and the settings controls, in each of its states,
// to PNG sheets for review: one sheet per family, in the light and dark schemes, at the device
// pixel ratio given by --scale (1 or 2). The families of controls show each control twice,
// enabled and inside a disabled container (badges, logo and transfer panels take no input). Runs on the offscreen platform unless another is set.
//
//   vantelle_kit_gallery --out DIR [--scale 2]
#include "cardimport/CardImportProgress.h"
#include "platform/DecoderProcess.h"
#include "ui/kit/CheckBox.h"
#include "ui/kit/ChunkyScroller.h"
#include "ui/kit/DialogButtonRow.h"
#include "ui/kit/ExternalMetadataBadge.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/TransferPanel.h"
#include "ui/kit/TransferProgressRow.h"
#include "ui/kit/WarningBanner.h"
#include "ui/settings/SettingsControls.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using Marks = ExternalMetadataBadge::Marks;

// Makes a small grey label owned by parent. The colour is copied into its palette here, so the
// scheme must be applied before a sheet is built.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::Typography::system(11));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Theme::Colors::secondaryText());
    label->setPalette(pal);
    return label;
}

// A sheet: captioned rows of controls on the window background.
class Sheet : public QWidget {
public:
    Sheet()
    {
        // A child widget paints no background by default; this fills the sheet with the window
        // colour of its palette.
        setAutoFillBackground(true);
        m_grid = new QGridLayout(this);
        m_grid->setContentsMargins(16, 16, 16, 16);
        m_grid->setHorizontalSpacing(16);
        m_grid->setVerticalSpacing(12);
    }
    // One row: a caption and the controls beside it, left to right, 10 px apart.
    void row(const QString& title, std::initializer_list<QWidget*> widgets, Qt::Alignment align = Qt::AlignVCenter)
    {
        // An empty QGridLayout already counts one row, so the first control row lands in row 1 and
        // row 0 stays empty.
        const int r = m_grid->rowCount();
        m_grid->addWidget(caption(title, this), r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* holder = new QWidget(this);
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        // The controls come in without a parent; adding them to the layout makes holder their
        // parent, and with it their owner.
        for (QWidget* w : widgets)
            line->addWidget(w, 0, align);
        // Takes up the spare width, so the controls keep their own sizes and stay at the left.
        line->addStretch(1);
        m_grid->addWidget(holder, r, 1);
    }
    // A full-width row.
    void wide(const QString& title, QWidget* widget)
    {
        const int r = m_grid->rowCount();
        // The caption sits at the top, beside the first line of a widget that may be much taller
        // than it.
        m_grid->addWidget(caption(title, this), r, 0, Qt::AlignLeft | Qt::AlignTop);
        m_grid->addWidget(widget, r, 1);
    }

private:
    QGridLayout* m_grid;
};

// Makes a button without a parent, to be handed to a row. An unset activeColor becomes the accent
// colour; one set by the caller, such as the orange of "Press a key…", is kept.
FilterToggleButton* tile(FilterToggleButton::Options o)
{
    if (!o.activeColor.isValid())
        o.activeColor = Theme::Colors::accent();
    return new FilterToggleButton(std::move(o));
}

// Shows the button in its off and on states, then with counts, then the rejected glyph alone at
// three sizes. The designated initialisers have to follow the order in which Options declares its
// fields.
std::unique_ptr<Sheet> filterButtons()
{
    auto sheet = std::make_unique<Sheet>();
    const QColor orange = Theme::Colors::systemOrange();
    const QString star = QString(QChar(0x2605));
    for (const bool on : { false, true }) {
        const QString state = on ? QStringLiteral("on") : QStringLiteral("off");
        // The last tile of the row has no symbol, text or swatch and shows the bare button.
        sheet->row("symbols, " + state,
                   { tile({ .systemImage = "flag.fill", .iconColor = orange, .isActive = on }),
                     tile({ .systemImage = "flag", .isActive = on }),
                     tile({ .useRejectedGlyph = true, .isActive = on }),
                     tile({ .systemImage = "star", .isActive = on }),
                     tile({ .systemImage = "star.fill", .isActive = on }),
                     tile({ .systemImage = "paintpalette", .isActive = on }),
                     tile({ .systemImage = "magnifyingglass", .isActive = on }),
                     tile({ .systemImage = "camera", .isActive = on }),
                     tile({ .isActive = on }) });
        sheet->row("stars and swatches, " + state,
                   { tile({ .valueText = "0" + star, .isActive = on }), tile({ .valueText = "3" + star, .isActive = on }),
                     tile({ .valueText = "1234", .isActive = on }),
                     tile({ .swatchColor = Theme::Colors::label("Red"), .isActive = on }),
                     tile({ .swatchColor = Theme::Colors::label("Yellow"), .isActive = on }),
                     tile({ .swatchColor = Theme::Colors::label("Green"), .isActive = on }),
                     tile({ .swatchColor = Theme::Colors::label("Blue"), .isActive = on }),
                     tile({ .swatchColor = Theme::Colors::label("Purple"), .isActive = on }) });
        // Fixed sizes in place of the default tile. The "Shrinks to fit" text is far longer than
        // its 90 px allow, to show how the button deals with text that does not fit.
        sheet->row("text buttons, " + state,
                   { tile({ .valueText = "Done", .width = 100, .height = 33, .valueTextWeight = QFont::Bold, .isActive = on }),
                     tile({ .valueText = "Open Folder", .width = 133, .height = 33, .valueTextWeight = QFont::Bold,
                            .isActive = on }),
                     tile({ .valueText = "Clear Preview Cache", .width = 160, .height = 30,
                            .valueTextWeight = QFont::Bold, .isActive = on }),
                     tile({ .valueText = "Press a key\u2026", .width = 120, .height = 30, .valueTextWeight = QFont::Bold,
                            .activeColor = orange, .isActive = on }),
                     tile({ .valueText = "Shrinks to fit this narrow tile", .width = 90, .height = 30,
                            .valueTextWeight = QFont::Bold, .isActive = on }),
                     tile({ .systemImage = "chevron.up", .width = 34, .height = 18, .isActive = on }),
                     tile({ .systemImage = "chevron.down", .width = 34, .height = 18, .isActive = on }) });
    }
    // Puts a count with a tile. The counts used below cover zero, two digits, four digits and a
    // negative number.
    auto counted = [&](FilterToggleButton::Options o, qint64 count) {
        return new FilterButtonWithCount(tile(std::move(o)), count);
    };
    sheet->row("with counts 0, 12, 1234, -1",
               { counted({ .systemImage = "flag.fill", .iconColor = orange, .isActive = true }, 0),
                 counted({ .systemImage = "flag" }, 12), counted({ .useRejectedGlyph = true }, 1234),
                 counted({ .valueText = "5" + star }, -1) },
               Qt::AlignTop);
    sheet->row("rejected glyph 16, 20, 28",
               { new RejectedFlagIcon(16), new RejectedFlagIcon(20), new RejectedFlagIcon(28) });
    return sheet;
}

// A stand-in photo behind the badges: a light sky over a dark ground.
class PhotoBackdrop : public QWidget {
public:
    // Lays out one badge for each case in a grid, five to a line, each with its title on the left.
    explicit PhotoBackdrop(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(12, 12, 12, 12);
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(6);
        struct Case {
            const char* title;
            Marks marks;
        };
        // Covers single marks first, then combinations. A rating of 0 stands apart from no rating
        // at all, "Orange" is a label outside the five named colours, and "yellow" beside "Yellow"
        // compares the two spellings.
        const Case cases[] = {
            { "nothing", {} },
            { "Red alone", { .colorLabel = "Red" } },
            { "Yellow alone", { .colorLabel = "Yellow" } },
            { "Green alone", { .colorLabel = "Green" } },
            { "Blue alone", { .colorLabel = "Blue" } },
            { "Purple alone", { .colorLabel = "Purple" } },
            { "other label", { .colorLabel = "Orange" } },
            { "tagged", { .isTagged = true } },
            { "rejected", { .isRejected = true } },
            { "tagged + rejected", { .isTagged = true, .isRejected = true } },
            { "rating 0", { .rating = 0 } },
            { "rating 3", { .rating = 3 } },
            { "rating 5", { .rating = 5 } },
            { "tagged, Red", { .isTagged = true, .colorLabel = "Red" } },
            { "3, Yellow", { .rating = 3, .colorLabel = "Yellow" } },
            { "3, yellow", { .rating = 3, .colorLabel = "yellow" } },
            { "tagged 4 Blue", { .isTagged = true, .rating = 4, .colorLabel = "Blue" } },
            { "rejected 1 Purple", { .rating = 1, .colorLabel = "Purple", .isRejected = true } },
            { "rejected 2", { .rating = 2, .isRejected = true } },
            { "tagged 5 Green", { .isTagged = true, .rating = 5, .colorLabel = "Green" } },
        };
        int i = 0;
        for (const Case& c : cases) {
            auto* label = new QLabel(c.title, this);
            label->setFont(Theme::Typography::system(10));
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, Qt::white);
            label->setPalette(pal);
            // Each case takes two columns, title then badge. Case 7, "tagged", gives column (7 %
            // 5) * 2 = 4 and row 7 / 5 = 1, with its badge in column 5.
            const int col = (i % 5) * 2;
            const int row = i / 5;
            grid->addWidget(label, row, col, Qt::AlignRight | Qt::AlignVCenter);
            auto* badge = new ExternalMetadataBadge(c.marks, this);
            grid->addWidget(badge, row, col + 1, Qt::AlignLeft | Qt::AlignVCenter);
            // Holds every line at 34 px or more, also where a badge has little or nothing to draw.
            badge->setMinimumHeight(34);
            ++i;
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Runs from the top left to the bottom right corner. The close stops at 0.45 and 0.55 make
        // a narrow horizon, so some badges lie on light ground and others on dark.
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(196, 214, 232));
        g.setColorAt(0.45, QColor(120, 146, 170));
        g.setColorAt(0.55, QColor(70, 82, 60));
        g.setColorAt(1, QColor(28, 30, 26));
        p.fillRect(rect(), g);
    }
};

// The logo drawn as if its picture were missing.
class LogoWithoutPicture : public VantelleLogo {
public:
    using VantelleLogo::VantelleLogo;

protected:
    // Replaces the normal painting and passes a null image to the same drawing routine, which
    // brings up the look without a picture while the real one stays in place.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintWith(&p, QImage());
    }
};

std::unique_ptr<Sheet> badges()
{
    auto sheet = std::make_unique<Sheet>();
    sheet->wide("badges over a picture", new PhotoBackdrop);
    // The second logo leaves out the second argument, so the two show an explicit value beside the
    // default.
    sheet->row("logo 26 / 17, 26 / default", { new VantelleLogo(26, 17), new VantelleLogo(26) });
    sheet->row("logo without its picture", { new LogoWithoutPicture(26, 17), new LogoWithoutPicture(40) });
    return sheet;
}

// A value for a control to read and write. The binding captures this, so the object must stay at
// its address and outlive the control bound to it; it is therefore kept on the heap.
struct BoolValue {
    bool value;
    Binding<bool> binding()
    {
        return { [this] { return value; }, [this](const bool& v) { value = v; }, {} };
    }
};
// The same for the chosen index of a drop-down, under the same rule about its address and
// lifetime.
struct IndexValue {
    int value;
    Binding<int> binding()
    {
        return { [this] { return value; }, [this](const int& v) { value = v; }, {} };
    }
};

// Builds the settings controls on real bindings, so that they show true values. The values go into
// the caller's vectors because the controls live on after this function returns; each call appends
// its own set.
std::unique_ptr<Sheet> settingsControls(std::vector<std::unique_ptr<BoolValue>>& bools,
                                        std::vector<std::unique_ptr<IndexValue>>& indices)
{
    auto sheet = std::make_unique<Sheet>();
    auto boolean = [&](bool v) {
        // When the vector grows it moves the pointers, not the values they own, so bindings handed
        // out earlier stay valid.
        bools.push_back(std::make_unique<BoolValue>(BoolValue { v }));
        return bools.back()->binding();
    };
    auto index = [&](int v) {
        indices.push_back(std::make_unique<IndexValue>(IndexValue { v }));
        return indices.back()->binding();
    };
    const QStringList exportModes { "Copy, then Lightroom Classic", "Lightroom Classic only", "Copy only" };
    // The builder captures local lambdas by reference and is valid only while this function runs;
    // the bindings it passes on refer to the heap values instead.
    auto* section = new SettingsSection("Grid and Culling", [&](QVBoxLayout* rows) {
        rows->addWidget(new SettingsToggleRow("Quick-tag mode", boolean(true), "Click marks the image"));
        rows->addWidget(new SettingsToggleRow("Show file names under thumbnails", boolean(false), "help"));
        // Pairs a title too long for one line with a switch, to show the wrapping and the gap
        // between them.
        rows->addWidget(new SettingsToggleRow(
            "A long title that wraps onto a second line and still keeps its distance from the switch beside it",
            boolean(true), "help"));
        rows->addWidget(new SettingsDropdownRow("After export", exportModes, index(0), "What an export ends with"));
        // A single, very long choice, to show how the closed drop-down fits its text.
        rows->addWidget(new SettingsDropdownRow(
            "Right click", { "Clear the mark that the left click sets, whatever it was" }, index(0), "help"));
        rows->addWidget(new SettingsCaption(
            "Captions explain a setting in grey text that wraps onto as many lines as it needs, here over two "
            "lines at this width."));
        rows->addWidget(new SettingsWarning(
            "The backup drive is not connected. Backups wait until it is, and the warning text wraps while the "
            "sign stays on the first line."));
    });
    // A fixed width makes the long texts wrap at the same place in every run.
    section->setFixedWidth(560);
    sheet->wide("section (enabled)", section);

    auto* disabledSection = new SettingsSection("Disabled container", [&](QVBoxLayout* rows) {
        rows->addWidget(new SettingsToggleRow("Switch, on", boolean(true), "help"));
        rows->addWidget(new SettingsToggleRow("Switch, off", boolean(false), "help"));
        rows->addWidget(new SettingsDropdownRow("Drop-down", exportModes, index(1), "help"));
    });
    disabledSection->setFixedWidth(560);
    // Disables only the section's panel, which in Qt disables everything inside it. The section
    // itself stays enabled, so this look also appears in the enabled half of the picture.
    disabledSection->panel()->setEnabled(false);
    sheet->wide("section (disabled)", disabledSection);
    sheet->row("switch off, on", { new VantelleSwitch(boolean(false)), new VantelleSwitch(boolean(true)) });
    return sheet;
}

// Builds the transfer panels and one progress row for each stage. The progress objects go into the
// caller's vector, since the rows receive plain pointers and must not outlive them.
std::unique_ptr<Sheet> transfer(std::vector<std::unique_ptr<CardImportProgress>>& progresses)
{
    using Stage = CardImportProgress::Stage;
    auto sheet = std::make_unique<Sheet>();
    auto progress = [&](int done, int total, Stage stage) {
        auto p = std::make_unique<CardImportProgress>();
        p->setDone(done);
        p->setTotal(total);
        p->setStage(stage);
        // The vector takes ownership first; the pointer returned is that of the stored object, as
        // p is empty after the move.
        progresses.push_back(std::move(p));
        return progresses.back().get();
    };
    auto* panel = new TransferPanel([&](QVBoxLayout* column) {
        column->addWidget(new TransferPanelHeader("Source A", true));
        // The four boxes cover no path with a detail, a path without a detail, both together, and
        // a path too long for the box.
        column->addWidget(new TransferFolderBox(std::nullopt, "ignored detail", "Choose the card or folder to import",
                                                "sdcard"));
        column->addWidget(new TransferFolderBox("/media/photographer/EOS_DIGITAL/DCIM/100CANON", std::nullopt,
                                                "Choose a folder", "sdcard"));
        column->addWidget(new TransferFolderBox("/home/photographer/Pictures/2026/Weddings/Ana and Tom", "412 files, 23.4 GB",
                                                "Choose a folder", "folder"));
        column->addWidget(new TransferFolderBox(
            "/media/photographer/Backup Drive/Projects/A very long folder path that must be shortened in the middle/"
            "Final Selects",
            "Connected", "Choose a folder", "externaldrive"));
    });
    panel->setFixedWidth(640);
    sheet->wide("panel, required header, folder boxes", panel);
    auto* optional = new TransferPanel([&](QVBoxLayout* column) {
        column->addWidget(new TransferPanelHeader("Source B", false));
        column->addWidget(new TransferSectionLabel("Progress (mixed Case)"));
    });
    optional->setFixedWidth(640);
    sheet->wide("optional header, section label", optional);

    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // The numbers cover the ends of the range: 0 of 0 before anything is counted, 45 of 120 part
    // way, 120 of 120 when verified, and five digits in the stopped row. The failed row also
    // carries a message.
    column->addWidget(new TransferProgressRow("Source A", std::nullopt, progress(0, 0, Stage::waiting())));
    column->addWidget(new TransferProgressRow("Source A", "100CANON \u2192 Ana and Tom", progress(45, 120, Stage::copying())));
    column->addWidget(new TransferProgressRow("Source B", std::nullopt, progress(118, 120, Stage::verifying())));
    column->addWidget(new TransferProgressRow("Source B", std::nullopt, progress(120, 120, Stage::verified())));
    column->addWidget(new TransferProgressRow("Backup", std::nullopt, progress(12345, 67890, Stage::stopped())));
    column->addWidget(new TransferProgressRow("Backup", std::nullopt,
                                              progress(3, 9, Stage::failed("The destination is full."))));
    // The second copying row is there for its long name, which has to share the width with the
    // numbers and the bar.
    column->addWidget(new TransferProgressRow("A very long project name that is cut in the middle", "detail line",
                                              progress(7, 10, Stage::copying())));
    rows->setFixedWidth(820);
    sheet->wide("progress rows", rows);
    return sheet;
}

// Gathers the smaller dialog parts: button rows, warning banners, a section label, scrollers and
// check boxes. The button actions are empty because nothing is clicked.
std::unique_ptr<Sheet> dialogKit()
{
    auto sheet = std::make_unique<Sheet>();
    auto* enabled = new DialogButtonRow("Cancel", [] {}, QKeySequence(Qt::Key_Escape), "Shift Times", [] {}, false);
    // Differs from the row above in two ways: it has no key for the cancel button, and its last
    // argument is true, which disables the confirm button.
    auto* disabled = new DialogButtonRow("Decline", [] {}, std::nullopt, "Accept", [] {}, true);
    enabled->setFixedWidth(420);
    disabled->setFixedWidth(420);
    sheet->wide("button row", enabled);
    sheet->wide("button row, confirm disabled", disabled);
    auto* shortBanner = new WarningBanner("Careful.");
    // Four repeats of a 48-character phrase make 192 characters, which have to wrap at 420 px.
    auto* longBanner = new WarningBanner(QString("This folder lies on a disk that is almost full; ").repeated(4));
    shortBanner->setFixedWidth(420);
    longBanner->setFixedWidth(420);
    sheet->wide("warning banner", shortBanner);
    sheet->wide("warning banner, wrapped", longBanner);
    sheet->row("section label", { new SectionLabel("Memory Cards and Backup") });
    auto scroller = [](int value) {
        auto* bar = new ChunkyScroller;
        bar->setRange(0, 100);
        // In Qt's terms this is a view of 40 units on a content of 100 + 40 = 140. The range is
        // set before the value, because Qt limits a value to the current range.
        bar->setPageStep(40);
        bar->setValue(value);
        bar->setFixedHeight(120);
        return bar;
    };
    sheet->row("scroller at the top, in the middle", { scroller(0), scroller(50) });
    auto box = [](const char* text, bool checked) {
        auto* check = new CheckBox(QString::fromLatin1(text));
        check->setChecked(checked);
        return check;
    };
    sheet->row("check box off, on", { box("NIKON Z 9", false), box("Canon EOS R5", true) });
    return sheet;
}

// A family twice, side by side: as built, and inside a disabled container, so that every
// control shows its disabled look beside its enabled one.
std::unique_ptr<QWidget> enabledAndDisabled(const std::function<std::unique_ptr<Sheet>()>& make)
{
    auto both = std::make_unique<QWidget>();
    both->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(both.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // make runs once per half, since a widget can have only one parent and a built sheet cannot be
    // shown twice.
    for (const bool enabled : { true, false }) {
        auto* column = new QWidget(both.get());
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(16, 12, 0, 0);
        stack->setSpacing(0);
        // The title belongs to the column, outside the sheet, so it is not greyed with the
        // disabled half.
        auto* title = caption(enabled ? "ENABLED" : "DISABLED (inside a disabled container)", column);
        title->setFont(Theme::Typography::sectionLabel());
        stack->addWidget(title);
        std::unique_ptr<Sheet> sheet = make();
        // Disabling the sheet disables every control in it, while a control that was disabled on
        // its own stays so in the enabled half too.
        sheet->setEnabled(enabled);
        // addWidget makes the column the sheet's parent, which then deletes it; release gives up
        // the unique_ptr's claim so it is not deleted twice.
        stack->addWidget(sheet.release(), 0, Qt::AlignLeft | Qt::AlignTop);
        stack->addStretch(1);
        layout->addWidget(column, 0, Qt::AlignTop);
    }
    return both;
}

// Shows the widget, settles its size, and writes its picture only if it came out at the requested
// pixel ratio. Written paths go to stdout and failures to stderr.
bool save(QWidget* sheet, const QString& path, qreal scale)
{
    sheet->show();
    sheet->adjustSize();
    // Wrapped texts need the height that goes with the width the sheet settled on.
    if (sheet->hasHeightForWidth())
        sheet->resize(sheet->width(), sheet->heightForWidth(sheet->width()));
    // Lets the pending layout and resize events take effect before the picture is taken.
    QApplication::processEvents();
    const QPixmap shot = sheet->grab();
    // The ratio is part of the file name, so a picture grabbed at 1 while 2 was asked for is
    // refused and not stored under a name ending in @2x. The small tolerance allows for rounding.
    if (std::abs(shot.devicePixelRatio() - scale) > 0.01) {
        std::fprintf(stderr, "[Gallery] %s rendered at ratio %.2f, not %.2f\n", qPrintable(path),
                     shot.devicePixelRatio(), scale);
        return false;
    }
    if (!shot.save(path)) {
        std::fprintf(stderr, "[Gallery] cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Sees the arguments as they came, ahead of the option parsing and of any QApplication.
    DecoderProcess::serveIfAsked(argc, argv);
    QString out;
    QByteArray scale = "1";
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // An option given last, without its value, is passed over; a repeated one takes its last
        // value.
        if (arg == "--out" && i + 1 < argc)
            out = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--scale" && i + 1 < argc)
            scale = argv[++i];
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: %s --out DIR [--scale 1|2]\n", argv[0]);
        return 2;
    }
    // Has to be set before QApplication is constructed, as Qt reads the scale at start-up. It
    // replaces any value from the environment, so --scale alone decides.
    qputenv("QT_SCALE_FACTOR", scale);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "[Gallery] cannot create %s\n", qPrintable(out));
        return 1;
    }
    // Text that is not a number becomes 0 here, which no picture's ratio matches, so save then
    // rejects every sheet and the program returns 1.
    const qreal ratio = scale.toDouble();
    bool ok = true;
    for (const auto scheme : { Theme::Scheme::light, Theme::Scheme::dark }) {
        // Comes before any sheet is built, because captions and tiles copy theme colours while
        // they are made.
        Theme::apply(scheme);
        const QString suffix = QStringLiteral("-%1@%2x.png")
                                   .arg(scheme == Theme::Scheme::dark ? "dark" : "light", QString::fromLatin1(scale));
        // These hold the values behind the controls and are declared ahead of the sheets. Each
        // sheet is a temporary that lives to the end of its save statement, so it is gone before
        // the values it points to.
        std::vector<std::unique_ptr<BoolValue>> bools;
        std::vector<std::unique_ptr<IndexValue>> indices;
        std::vector<std::unique_ptr<CardImportProgress>> progresses;
        // &= still makes the remaining sheets after one has failed; the failure shows only in the
        // exit code.
        ok &= save(enabledAndDisabled(filterButtons).get(), out + "/filter-buttons" + suffix, ratio);
        // Badges, the logo and the transfer panels show, they take no input: no disabled look.
        ok &= save(badges().get(), out + "/badge-and-logo" + suffix, ratio);
        // The lambda supplies the two vectors, as the wrapper calls its builder without arguments.
        // It runs twice, so one scheme stores 2 × 7 = 14 switch values and 2 × 3 = 6 indices.
        ok &= save(enabledAndDisabled([&] { return settingsControls(bools, indices); }).get(),
                   out + "/settings-controls" + suffix, ratio);
        ok &= save(transfer(progresses).get(), out + "/transfer-panels" + suffix, ratio);
        ok &= save(enabledAndDisabled(dialogKit).get(), out + "/dialog-kit" + suffix, ratio);
    }
    return ok ? 0 : 1;
}
