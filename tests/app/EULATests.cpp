/*
 * Tests the licence agreement at three levels: the gate that decides whether to ask, the text it
 * shows, and the window that takes the answer. Gate tests replace the window with a callback and
 * count its calls, keeping the stored answer in a temporary folder. Window tests send real key and
 * mouse events. Two tests join both parts: the gate blocks while its modal window is up, so a
 * timer started beforehand has to answer it.
 */
#include "app/EULA.h"
#include "platform/UserDefaults.h"
#include "ui/kit/DialogButtonRow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs the gate with a scripted answer. dir must stay declared before defaults, whose path is made
// from it. Repeated run() calls share one store, as successive launches would.
struct GateHarness {
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath("defaults.json") };
    int asked = 0;
    int quits = 0;
    bool agree = true;
    bool run()
    {
        // The result tells whether the application may go on: true when the agreement is accepted,
        // false after declining.
        return EULAGate::runIfNeeded(
            defaults,
            [this](const QString& text) {
                ++asked;
                EXPECT_FALSE(text.trimmed().isEmpty());
                return agree;
            },
            [this] { ++quits; });
    }
};

TEST(EULAGate, AcceptedCurrentVersionPassesWithoutShowingOrWriting)
{
    GateHarness h;
    // A fixed moment in the past: had the gate written the key again, the present time would have
    // replaced it.
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    h.defaults.set("eula.acceptedVersion", 2);
    h.defaults.set("eula.acceptedAt", first);
    EXPECT_TRUE(h.run());
    EXPECT_EQ(h.asked, 0);
    EXPECT_EQ(h.defaults.dateValue("eula.acceptedAt"), first);
}

TEST(EULAGate, AnyOtherStoredValueShowsTheAgreement)
{
    // Only the integer 2 counts as accepted. An older or newer number, the text "2" and 2.5 all
    // lead to the question, and the invalid QVariant stands for a key that was never written.
    for (const QVariant& stored : { QVariant(), QVariant(1), QVariant(3), QVariant(QStringLiteral("2")), QVariant(2.5) }) {
        GateHarness h;
        if (stored.isValid())
            h.defaults.set("eula.acceptedVersion", stored);
        EXPECT_TRUE(h.run());
        EXPECT_EQ(h.asked, 1) << stored.toString().toStdString();
    }
}

TEST(EULAGate, AgreeingWritesBothKeysDecliningWritesNothingAndQuits)
{
    GateHarness agreeing;
    EXPECT_TRUE(agreeing.run());
    EXPECT_EQ(agreeing.defaults.integerValue("eula.acceptedVersion"), 2);
    EXPECT_TRUE(agreeing.defaults.dateValue("eula.acceptedAt").has_value());
    EXPECT_EQ(agreeing.quits, 0);
    // The second run reads what the first one stored, so asked stays at 1.
    EXPECT_TRUE(agreeing.run()); // later launches pass
    EXPECT_EQ(agreeing.asked, 1);

    GateHarness declining;
    declining.agree = false;
    // An older acceptance is stored first, to show that declining neither removes nor raises it.
    declining.defaults.set("eula.acceptedVersion", 1);
    EXPECT_FALSE(declining.run());
    EXPECT_EQ(declining.quits, 1);
    EXPECT_EQ(declining.defaults.integerValue("eula.acceptedVersion"), 1);
    EXPECT_FALSE(declining.defaults.contains("eula.acceptedAt"));
}

TEST(EULA, TextComesFromTheResourceOrTheFallbackNotice)
{
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so its bytes are on disk before EULA::text reads
    // the path.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    EXPECT_EQ(EULA::text(write("lead.txt", "\n\nTerms.\n")), "\n\nTerms.\n"); // as read, not trimmed
    EXPECT_EQ(EULA::text(write("blank.txt", "   \n\n \t\n")), EULA::fallbackNotice());
    // A lone 0xFC byte is "ü" in Latin-1 but not valid UTF-8, so the whole text gives way to the
    // notice.
    EXPECT_EQ(EULA::text(write("latin1.txt", "Lizenz f\xfcr alle")), EULA::fallbackNotice());
    EXPECT_EQ(EULA::text(dir.filePath("missing.txt")), EULA::fallbackNotice());
    EXPECT_EQ(EULA::text(std::nullopt), EULA::fallbackNotice());
    EXPECT_TRUE(EULA::text().contains("Version 2")); // the shipped agreement
}

// A shown window with 200 lines of text. It waits to become active because the focus checks mean
// nothing in an inactive window.
struct WindowHarness {
    EULAWindow window { QStringLiteral("Terms.\n").repeated(200) };
    WindowHarness()
    {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

TEST(EULAWindow, ReturnAgreesEscapeAndCloseDoNothing)
{
    WindowHarness h;
    // The two ignored ways out come first, since Return ends the window.
    QTest::keyClick(&h.window, Qt::Key_Escape);
    h.window.close();
    EXPECT_TRUE(h.window.isVisible());
    EXPECT_FALSE(h.window.agreed());

    QTest::keyClick(&h.window, Qt::Key_Return);
    EXPECT_FALSE(h.window.isVisible());
    EXPECT_TRUE(h.window.agreed());
    EXPECT_EQ(h.window.result(), QDialog::Accepted);
}

// Quit's key reaches the agreement before any menu exists: it declines, writes nothing and quits.
TEST(EULAWindow, QuitThroughTheGateDeclinesAndQuits)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    // Fires inside the event loop of the modal window, while runIfNeeded below has not yet
    // returned.
    QTimer poll;
    QElapsedTimer shown;
    QObject::connect(&poll, &QTimer::timeout, [&shown] {
        auto* window = qobject_cast<EULAWindow*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        // The 10 s count from the first time the window is seen, not from the start of the test.
        if (!shown.isValid())
            shown.start();
        // A window that ignores Quit for 10 s is agreed to, so that the gate returns and says so.
        QTest::keyClick(window, shown.elapsed() < 10000 ? Qt::Key_Q : Qt::Key_Return,
                        shown.elapsed() < 10000 ? Qt::ControlModifier : Qt::NoModifier);
    });
    poll.start(10);
    int quits = 0;
    // A window agreed to after the time limit makes this true, so the test fails instead of
    // hanging.
    EXPECT_FALSE(EULAGate::runIfNeeded(defaults, &EULAGate::askWithWindow, [&quits] { ++quits; }));
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(defaults.contains("eula.acceptedVersion"));
    EXPECT_FALSE(defaults.contains("eula.acceptedAt"));
}

TEST(EULAWindow, DeclineEndsWithoutAgreement)
{
    WindowHarness h;
    auto* row = h.window.findChild<DialogButtonRow*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cancelButton()->text(), "Decline");
    EXPECT_EQ(row->primaryButton()->text(), "I Agree");
    // Declining is the row's cancel button; it closes the window, unlike Escape and close().
    QTest::mouseClick(row->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(h.window.isVisible());
    EXPECT_FALSE(h.window.agreed());
}

TEST(EULAWindow, FixedTitledWindowWhoseTextNeverTakesTheFocus)
{
    WindowHarness h;
    EXPECT_EQ(h.window.size(), QSize(640, 580));
    EXPECT_EQ(h.window.windowTitle(), "Vantelle Licence Agreement");
    EXPECT_EQ(h.window.objectName(), "vantelle.eula");
    const Qt::WindowFlags flags = h.window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
    // Equal limits mean that the window cannot be resized.
    EXPECT_EQ(h.window.minimumSize(), h.window.maximumSize());

    QTextEdit* text = h.window.view()->textView()->textView();
    // Remembered before the clicks, to show that they move the focus nowhere. A double click in an
    // ordinary text edit would select a word and take the focus.
    QWidget* focusBefore = QApplication::focusWidget();
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(40, 20));
    QTest::mouseDClick(text->viewport(), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_FALSE(text->textCursor().hasSelection());
    EXPECT_EQ(QApplication::focusWidget(), focusBefore);
    EXPECT_NE(QApplication::focusWidget(), text);
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST(EULAWindow, GateShowsTheWindowModally)
{
    // The real window through the gate: agree by pressing Return once it is up.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (auto* window = qobject_cast<EULAWindow*>(QApplication::activeModalWidget()); window && window->isVisible())
            QTest::keyClick(window, Qt::Key_Return);
    });
    // Must start before the gate is called, as that call returns only once the window has been
    // answered.
    poll.start(10);
    // The quit callback fails the test if it is ever called.
    EXPECT_TRUE(EULAGate::runIfNeeded(defaults, &EULAGate::askWithWindow, [] { FAIL(); }));
    EXPECT_EQ(defaults.integerValue("eula.acceptedVersion"), 2);
}

} // namespace
