/*
 * Drives the building blocks of the settings pages with real mouse clicks and menu triggers in a
 * small window. A control reads and writes its value through a Binding, made either from a
 * property of an object that announces changes or from a pair of functions over a local variable.
 * The tests follow a click into the bound value and a change of that value back into the control,
 * and they measure wrapping, gaps and alignment once the window is laid out.
 */
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/kit/TransferPanel.h"
#include "ui/settings/SettingsControls.h"

#include "TestSupport.h"

#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// An owner of settings values that publishes its changes, as the application's stores do.
class Owner : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool flag READ flag WRITE setFlag NOTIFY flagChanged)
public:
    bool flag() const { return m_flag; }
    // Counts and announces each call, even one that sets the value already held, so a test can
    // tell one write from two.
    void setFlag(bool v)
    {
        ++writes;
        m_flag = v;
        emit flagChanged();
    }
    int writes = 0;
signals:
    void flagChanged();

private:
    bool m_flag = false;
};

enum class Mode { copyThenEditor, editorOnly, copyOnly };

// window comes before column because the layout is built on it. Widgets added to the column become
// children of the window and are deleted with it, which is why the tests create them with new and
// do not delete them.
struct Shown {
    QWidget window;
    QVBoxLayout* column = new QVBoxLayout(&window);
    Shown() { window.resize(520, 300); }
    // Sizes and positions are final and clicks reach the controls once the window is up, so tests
    // call this before they measure or press.
    void show()
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

TEST(VantelleSwitch, APressFlipsTheBoundValueAndTheKnobSlides)
{
    // Declared before the window so that it is destroyed after it: the switch bound to this object
    // goes first.
    Owner owner;
    Shown s;
    auto* toggle = new VantelleSwitch(Binding<bool>::property(&owner, "flag"));
    s.column->addWidget(toggle);
    s.show();
    EXPECT_EQ(toggle->size(), QSize(42, 22));
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(toggle->knobPosition(), 0.0);

    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(1, 1)); // the corner of the track answers too
    EXPECT_TRUE(owner.flag());
    EXPECT_EQ(owner.writes, 1);
    EXPECT_TRUE(toggle->isAnimating());
    EXPECT_EQ(toggle->accessibleDescription(), "On");
    ASSERT_TRUE(vtest::waitUntil([&] { return !toggle->isAnimating(); }));
    EXPECT_EQ(toggle->knobPosition(), 1.0);

    // A change made elsewhere shows at once.
    owner.setFlag(false);
    // No wait is needed here, unlike after the click: a change from outside puts the knob at its
    // end without the slide.
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->knobPosition(), 0.0);
    EXPECT_EQ(toggle->accessibleDescription(), "Off");
}

TEST(VantelleSwitch, InsideADisabledContainerItIsDimmedAndIgnoresClicks)
{
    Theme::apply(Theme::Scheme::light);
    bool value = true;
    // Built from a getter and a setter over the local value, with the third part left empty; the
    // test changes the value through the switch alone.
    Binding<bool> binding { [&] { return value; }, [&](const bool& v) { value = v; }, {} };
    Shown s;
    auto* container = new QWidget;
    auto* inner = new QVBoxLayout(container);
    auto* toggle = new VantelleSwitch(binding);
    inner->addWidget(toggle);
    s.column->addWidget(container);
    s.show();

    auto trackPixel = [&] {
        QImage img(toggle->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        toggle->render(&img);
        return img.pixelColor(8, 11);
    };
    const QColor bright = trackPixel();
    container->setEnabled(false);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(value);
    const QColor dimmed = trackPixel();
    // Blending at 0.4 over white turns a lightness of 100 into 0.4 x 100 + 0.6 x 255 = 193. The
    // margin of 40 is met as long as the undimmed track is darker than about 188.
    EXPECT_GT(dimmed.lightness(), bright.lightness() + 40) << "drawn at 0.4 over white";
    container->setEnabled(true);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(value);
}

TEST(SettingsToggleRow, ALongTitleWrapsAndKeepsItsDistanceFromTheSwitch)
{
    Owner owner;
    Shown s;
    auto* row = new SettingsToggleRow(QString("Offer to import when a memory card is inserted ").repeated(3),
                                      Binding<bool>::property(&owner, "flag"), "Shows the import sheet");
    s.column->addWidget(row);
    s.show();
    EXPECT_EQ(row->toolTip(), "Shows the import sheet");
    EXPECT_TRUE(row->titleLabel()->wordWrap());
    EXPECT_GT(row->titleLabel()->height(), row->titleLabel()->fontMetrics().height() * 2 - 1);
    // QRect::right() is the last column inside the rectangle, hence the extra 1: a label at 0 with
    // width 400 has right() 399, and a switch at 412 leaves 412 - 399 - 1 = 12.
    EXPECT_GE(row->toggle()->x() - row->titleLabel()->geometry().right() - 1, 12);
    EXPECT_EQ(row->toggle()->x() + row->toggle()->width(), row->width());
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_TRUE(owner.flag());
}

TEST(SettingsDropdownRow, ShowsTheSelectionAndWritesEveryChoice)
{
    Mode mode = Mode::editorOnly;
    int writes = 0;
    Binding<Mode> binding { [&] { return mode; },
                            [&](const Mode& m) {
                                ++writes;
                                mode = m;
                            },
                            {} };
    const std::function<QString(const Mode&)> label = [](const Mode& m) {
        switch (m) {
        case Mode::copyThenEditor:
            return QStringLiteral("Copy, then hand to the editor and keep going with the next");
        case Mode::editorOnly:
            return QStringLiteral("Editor only");
        case Mode::copyOnly:
            return QStringLiteral("Copy only");
        }
        return QString();
    };
    Shown s;
    auto* row = SettingsDropdownRow::make<Mode>("After export", { Mode::copyThenEditor, Mode::editorOnly, Mode::copyOnly },
                                                label, binding, "What an export ends with");
    s.column->addWidget(row);
    s.show();
    EXPECT_EQ(row->face()->size(), QSize(230, 30));
    EXPECT_EQ(row->face()->text(), "Editor only");
    EXPECT_EQ(row->toolTip(), "What an export ends with");
    ASSERT_EQ(row->menu()->actions().size(), 3);
    EXPECT_EQ(row->menu()->actions()[2]->text(), "Copy only");

    // Entries stand in the order of the list given to make(), so index 2 is copyOnly; trigger()
    // chooses it without opening the menu.
    row->menu()->actions()[2]->trigger();
    EXPECT_EQ(mode, Mode::copyOnly);
    EXPECT_EQ(row->face()->text(), "Copy only");
    row->menu()->actions()[2]->trigger(); // the same entry again is written again
    EXPECT_EQ(writes, 2);

    // A label longer than the face is cut to one line within it.
    row->menu()->actions()[0]->trigger();
    const QString shown = row->face()->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // The text has 230 - 24 - 10 - 24 = 172 points to itself, measured in the 12-point bold system
    // font.
    EXPECT_LE(QFontMetrics(Theme::Typography::system(12, QFont::Bold)).horizontalAdvance(shown), 230 - 24 - 10 - 24);

    // The face opens the menu; not while the row is disabled.
    QTest::mouseClick(row->face(), Qt::LeftButton);
    EXPECT_TRUE(vtest::waitUntil([&] { return row->menu()->isVisible(); }));
    // Hidden first, or the menu from the enabled click would still be visible in the last check.
    row->menu()->hide();
    row->setEnabled(false);
    QTest::mouseClick(row->face(), Qt::LeftButton);
    // Lets pending events run, so that a menu opened with a delay would be noticed.
    QTest::qWait(0);
    EXPECT_FALSE(row->menu()->isVisible());
}

TEST(SettingsWarning, TheSignStaysOnTheFirstLineOfAWrappedText)
{
    Shown s;
    auto* warning = new SettingsWarning(QString("The backup drive is not connected. ").repeated(6));
    auto* caption = new SettingsCaption(QString("Captions wrap onto as many lines as they need. ").repeated(5));
    s.column->addWidget(warning);
    s.column->addWidget(caption);
    s.show();
    const int line = warning->label()->fontMetrics().height();
    EXPECT_GT(warning->label()->height(), 2 * line - 1);
    // Equal tops, together with a sign no higher than one line, keep it beside the first line
    // however far the text wraps.
    EXPECT_EQ(warning->sign()->y(), warning->label()->y());
    EXPECT_LE(warning->sign()->height(), line);
    EXPECT_EQ(warning->label()->x() - warning->sign()->geometry().right() - 1, 6);
    EXPECT_EQ(warning->label()->font().pixelSize(), 12);
    EXPECT_EQ(warning->label()->ink(), ThemedLabel::Ink::secondary);
    EXPECT_GT(caption->label()->height(), 2 * line - 1);
    EXPECT_EQ(caption->label()->ink(), ThemedLabel::Ink::secondary);
}

TEST(SettingsSection, AnUpperCaseHeadingOverAPanelOfRows)
{
    QWidget* added = nullptr;
    // The function runs inside the constructor, so added is set as soon as the section exists. The
    // layout it receives belongs to the panel, which thereby becomes the row's parent.
    SettingsSection section("Memory Cards", [&](QVBoxLayout* rows) {
        added = new QLabel("row");
        rows->addWidget(added);
    });
    EXPECT_EQ(section.heading()->text(), "MEMORY CARDS");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->parentWidget(), section.panel());
    EXPECT_EQ(section.layout()->spacing(), 10);
}

} // namespace

#include "SettingsControlsTests.moc"
