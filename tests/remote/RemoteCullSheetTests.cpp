#include "remote/ui/QRImage.h"
#include "remote/ui/RemoteCullBanner.h"
#include "remote/ui/RemoteCullQRSheet.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/TintedLabel.h"

#include "RemoteTestSupport.h"

#include <QProcess>
#include <QTcpServer>
#include <QTest>

using namespace remotetest;
using State = RemoteCullQRSheet::State;

namespace {

// What zbarimg reads in an image, one code a line; empty when it reads nothing.
QStringList decoded(const QImage& image, const QString& folder)
{
    const QString path = folder + "/code.png";
    image.save(path);
    QProcess p;
    p.start("zbarimg", { "--raw", "-q", path });
    // Blocking is fine here because zbarimg needs nothing from this process, unlike curl in
    // loadManifest.
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The widget as painted at a device pixel ratio.
QImage render(QWidget* widget, qreal ratio)
{
    // The image is sized in device pixels while painting stays in logical ones: a widget 300 wide
    // at ratio 2 gives 600 pixels.
    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised memory, so whatever the widget leaves unpainted would
    // otherwise be noise.
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

// The phone: loads the manifest with curl while the event loop turns (the route runs there).
bool loadManifest(const QString& sessionURL)
{
    const QString url = QString(sessionURL).replace("/?token=", "/manifest?token=");
    QProcess curl;
    curl.start("curl", { "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", url });
    // A blocking wait would stop the event loop the route needs, and curl would time out. The 30 s
    // here outlast curl's own 20 s limit, so curl gives up first.
    vtest::waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 30000);
    return curl.readAllStandardOutput() == "200";
}

class Sheet : public Session {
protected:
    // Unlike startWith(), this starts no session. A test that changes the server's port or address
    // provider does so before show().
    void open(int count)
    {
        items = makeItems(folder, count);
        store.setItems(items);
        store.setCurrentFolderURL(folder);
        store.previewScope = scopeOf(folder);
        RemoteCullServer::installIntoLibrary(*server);
    }
    std::unique_ptr<RemoteCullQRSheet> show()
    {
        auto sheet = std::make_unique<RemoteCullQRSheet>(store, *server);
        sheet->show();
        return sheet;
    }
};

} // namespace

TEST(RemoteCullSheetState, FollowsTheServerAndTheStartAttempt)
{
    struct Case {
        bool url, connected, failed;
        State state;
    };
    // A URL outranks a failed attempt, and without a URL a connected flag counts for nothing:
    // (false, true, true) is failed, (true, false, true) is waiting.
    const Case cases[] = {
        { false, false, false, State::starting }, { false, false, true, State::failed },
        { false, true, true, State::failed },     { true, false, false, State::waiting },
        { true, false, true, State::waiting },    { true, true, false, State::connected },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteCullQRSheet::stateFor(c.url, c.connected, c.failed), c.state)
            << c.url << c.connected << c.failed;
    // The index counts from 0 and the text from 1, so 11 of 12 reads as image 12.
    EXPECT_EQ(RemoteCullQRSheet::connectedText(0, 12), QString::fromUtf8("Connected — image 1 of 12"));
    EXPECT_EQ(RemoteCullQRSheet::connectedText(11, 12), QString::fromUtf8("Connected — image 12 of 12"));
}

TEST(RemoteCullQR, ModulesAreEightPixelsInsideAFourModuleWhiteMargin)
{
    const QImage code = qrImage("http://192.168.1.20:8642/?token=0123456789abcdef");
    ASSERT_FALSE(code.isNull());
    // 21 + 4v modules for a version v, with 4 modules of margin each side, 8 pixels a module.
    ASSERT_EQ(code.width() % 8, 0);
    // Undoes the margin: 296 pixels are 37 modules, less 8 of margin leaves 29, which is 21 + 4 *
    // 2.
    const int modules = code.width() / 8 - 8;
    EXPECT_EQ((modules - 21) % 4, 0);
    // The smallest code, 21 modules, holds at most 17 bytes, too few for this 48-character URL.
    EXPECT_GE(modules, 25);
    EXPECT_EQ(code.height(), code.width());
    // 4 modules of 8 pixels make 32. The samples run inward from the left edge and up from the
    // bottom edge.
    for (int i = 0; i < 32; ++i) { // the margin is white all round
        EXPECT_EQ(qGray(code.pixel(i, code.height() / 2)), 255);
        EXPECT_EQ(qGray(code.pixel(code.width() / 2, code.height() - 1 - i)), 255);
    }
    // The top-left finder pattern starts right after the margin and is one module thick.
    EXPECT_EQ(qGray(code.pixel(32, 32)), 0);
    // Pixels 32 to 39 are the first dark module; 40 falls in the finder's white ring.
    EXPECT_EQ(qGray(code.pixel(39, 39)), 0);
    EXPECT_EQ(qGray(code.pixel(40, 40)), 255);
    EXPECT_TRUE(qrImage("").isNull());
}

TEST_F(Sheet, ACodeOnScreenReadsAsTheSessionURLInEitherSchemeAndScale)
{
    VT_REQUIRE_TOOL("zbarimg");
    open(4);
    auto sheet = show();
    ASSERT_EQ(sheet->state(), State::waiting);
    ASSERT_TRUE(server->sessionURL());
    EXPECT_TRUE(store.isRemoteCullActive());
    EXPECT_EQ(sheet->statusTexts(),
              QStringList({ RemoteCullQRSheet::scanHint(), QString::fromUtf8("Waiting for a device to connect…") }));
    for (const auto scheme : { Theme::Scheme::light, Theme::Scheme::dark }) {
        Theme::apply(scheme);
        for (const qreal ratio : { 1.0, 2.0 })
            EXPECT_EQ(decoded(render(sheet.get(), ratio), dir.path()), QStringList { *server->sessionURL() })
                << int(scheme) << " " << ratio;
    }
    // The theme outlives this test, so light is put back for those that follow. The loop uses only
    // EXPECT, so a mismatch still reaches this line.
    Theme::apply(Theme::Scheme::light);
}

TEST_F(Sheet, TheFirstImageIsImageOneOnceAPhoneConnects)
{
    VT_REQUIRE_TOOL("curl");
    open(5);
    auto sheet = show();
    ASSERT_EQ(sheet->state(), State::waiting);
    EXPECT_FALSE(sheet->shownCode().isNull());
    ASSERT_TRUE(loadManifest(*server->sessionURL()));
    ASSERT_TRUE(vtest::waitUntil([&] { return sheet->state() == State::connected; }));
    EXPECT_EQ(sheet->statusTexts(), QStringList { QString::fromUtf8("Connected — image 1 of 5") });
    EXPECT_TRUE(sheet->shownCode().isNull()); // neither the code nor the hint once connected
    // No wait follows, so the sheet has to update its text within this call.
    server->setCurrentIndex(3);
    EXPECT_EQ(sheet->statusTexts(), QStringList { QString::fromUtf8("Connected — image 4 of 5") });
}

TEST_F(Sheet, DoneOnlyClosesAndShowingAgainJoinsTheRunningSession)
{
    open(3);
    store.setShowRemoteCullSheet(true);
    auto sheet = show();
    ASSERT_TRUE(server->sessionURL());
    // Copied before closing, to show that neither Done nor the second sheet replaces the session.
    const QString url = *server->sessionURL();
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(vtest::waitUntil([&] { return !sheet->isVisible(); })); // the button shows its press first
    EXPECT_FALSE(store.showRemoteCullSheet());
    EXPECT_TRUE(store.isRemoteCullActive());
    EXPECT_EQ(server->sessionURL(), url);

    // A banner would show now; presenting the sheet again shows the same session.
    auto again = show();
    EXPECT_EQ(again->state(), State::waiting);
    EXPECT_FALSE(again->startFailed());
    EXPECT_EQ(server->sessionURL(), url);
    again->stopButton()->click();
    EXPECT_FALSE(store.isRemoteCullActive());
    EXPECT_FALSE(server->sessionURL());
    EXPECT_FALSE(again->isVisible());
}

TEST_F(Sheet, NoAddressShowsTheRedLineAndRunsNoSession)
{
    open(3);
    // Set before show(), since presenting the sheet is what makes the start attempt.
    server->addressProvider = [] { return std::optional<QString>(); };
    auto sheet = show();
    EXPECT_EQ(sheet->state(), State::failed);
    EXPECT_TRUE(sheet->startFailed());
    EXPECT_EQ(sheet->statusTexts(), QStringList { RemoteCullQRSheet::failedText() });
    auto* line = sheet->findChild<TintedLabel*>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->colour(), Theme::Colors::systemRed());
    EXPECT_FALSE(store.isRemoteCullActive());
    sheet->doneButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(store.isRemoteCullActive());
}

TEST_F(Sheet, APortInUseIsToldAsAFailedStart)
{
    open(3);
    QTcpServer holder; // another program holds the port
    // Port 0 lets the system pick a free one. The holder listens until the test ends, so the
    // server cannot bind it.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    server->port = holder.serverPort();
    auto sheet = show();
    EXPECT_EQ(sheet->state(), State::failed);
    EXPECT_EQ(sheet->statusTexts(), QStringList { RemoteCullQRSheet::failedText() });
    EXPECT_FALSE(store.isRemoteCullActive());
    EXPECT_EQ(store.items().size(), 3);
}

TEST_F(Sheet, TheBannerButtonEndsTheSession)
{
    open(3);
    auto sheet = show();
    ASSERT_TRUE(store.isRemoteCullActive());
    // The banner is given only the store, so its click reaches the server through the service that
    // open() installed.
    RemoteCullBanner banner(store);
    EXPECT_EQ(banner.stopButton()->frameSize(), QSizeF(170, 28));
    banner.stopButton()->click();
    EXPECT_FALSE(store.isRemoteCullActive());
    EXPECT_FALSE(server->sessionURL());
}
