/*
 * Checks how the command line chooses between a batch mode and an ordinary launch, and what each
 * of the two starts. The parsing functions are called directly with argument lists. The launch
 * tests go through LaunchHarness, which builds a real AppDelegate on a recording tool, a counted
 * agreement prompt and a counted housekeeping closure. Housekeeping runs on the harness's own
 * thread pool, so a test waits for that pool before it reads the count.
 */
#include "app/AppDelegate.h"
#include "app/BatchFlags.h"
#include "app/QuitController.h"
#include "app/UpdateController.h"
#include "platform/UserDefaults.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <TestSupport.h>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using BatchFlags::ExportEyeCrops;
using BatchFlags::RescanEyeState;

TEST(BatchFlags, ArgumentsAreTakenByPosition)
{
    // Relative paths are joined to this folder, so "src" becomes "/photos/dir/src", while "/src"
    // stays as it is.
    const QString cwd = "/photos/dir";
    struct Case {
        QStringList args;
        BatchFlags::Mode mode;
    };
    // A flag with too few arguments after it, or spelled in another letter case, gives
    // std::monostate, which means no batch mode.
    const Case cases[] = {
        { { "vantelle", "--export-eye-crops", "/src", "/out" }, ExportEyeCrops { "/src", "/out" } },
        { { "vantelle", "--export-eye-crops", "src", "out" }, ExportEyeCrops { "/photos/dir/src", "/photos/dir/out" } },
        // The export lacks its second path: the rescan runs.
        { { "vantelle", "--rescan-eye-state", "/f", "--export-eye-crops", "/one" }, RescanEyeState { "/f" } },
        // Whatever follows a flag is its argument, even another flag.
        { { "vantelle", "--export-eye-crops", "/one", "--rescan-eye-state", "/f" },
          ExportEyeCrops { "/one", "/photos/dir/--rescan-eye-state" } },
        // Both complete: the export comes first.
        { { "vantelle", "--rescan-eye-state", "/f", "--export-eye-crops", "/a", "/b" }, ExportEyeCrops { "/a", "/b" } },
        { { "vantelle", "--rescan-eye-state" }, std::monostate {} },
        { { "vantelle", "--export-eye-crops", "/one" }, std::monostate {} },
        { { "vantelle", "--Export-Eye-Crops", "/a", "/b" }, std::monostate {} },
        { { "vantelle" }, std::monostate {} },
        { { "vantelle", "/photos/shoot" }, std::monostate {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchFlags::parse(c.args, cwd), c.mode) << c.args.join(' ').toStdString();
}

TEST(BatchFlags, FolderToOpenIsALastPlainArgument)
{
    // The folder comes back as typed: "shoot" is not joined to a working directory here, unlike
    // the paths of the batch flags.
    EXPECT_EQ(BatchFlags::folderToOpen({ "vantelle", "/photos/shoot" }), "/photos/shoot");
    EXPECT_EQ(BatchFlags::folderToOpen({ "vantelle", "shoot" }), "shoot");
    EXPECT_EQ(BatchFlags::folderToOpen({ "vantelle" }), "");
    EXPECT_EQ(BatchFlags::folderToOpen({ "vantelle", "--verbose" }), "");
    // The last argument looks like a folder, but it belongs to the flag before it, so nothing is
    // opened.
    EXPECT_EQ(BatchFlags::folderToOpen({ "vantelle", "--rescan-eye-state", "/f" }), "");
}

// Each call is kept as one string, so a single comparison checks the tool, its arguments and the
// number of runs.
struct FakeEyeTools : EyeCropTools {
    QStringList calls;
    int status = 0;
    int run(const QString& s, const QString& o) override
    {
        calls << "export " + s + " " + o;
        return status;
    }
    int rescanLabelledPhotos(const QString& f) override
    {
        calls << "rescan " + f;
        return status;
    }
};

// Member order matters: defaults needs dir, quit needs gate, and delegate comes last so that it is
// destroyed before the services it was given.
struct LaunchHarness {
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath("defaults.json") };
    PersistenceGate gate { 2 };
    QuitController quit { gate };
    UpdateController updates;
    FakeEyeTools tools;
    QThreadPool pool;
    // Atomic because the closure writes these on a pool thread while the test reads them on its
    // own.
    std::atomic<int> housekeepingRuns { 0 };
    std::atomic<bool> housekeepingOnMainThread { false };
    int asked = 0;
    bool agree = true;
    int terminated = 0;
    std::unique_ptr<AppDelegate> delegate;

    explicit LaunchHarness(bool withTools = true)
    {
        // Counting replaces the real quit, which would otherwise end the test process.
        quit.setTerminate([this] { ++terminated; });
        // The thread that builds the harness stands for the main thread; the closure compares its
        // own thread with it later.
        QThread* main = QThread::currentThread();
        delegate = std::make_unique<AppDelegate>(AppDelegate::Services {
            defaults, quit, updates,
            [this](const QString&) {
                ++asked;
                return agree;
            },
            withTools ? &tools : nullptr,
            [this, main] {
                housekeepingOnMainThread = QThread::currentThread() == main;
                ++housekeepingRuns;
            },
            &pool });
    }
    AppDelegate::Launch launch(const QStringList& args) { return delegate->applicationDidFinishLaunching(args, "/cwd"); }
};

TEST(AppDelegate, BatchModesRunTheirToolInsteadOfTheLaunch)
{
    LaunchHarness h;
    const auto result = h.launch({ "vantelle", "--export-eye-crops", "/src", "/out" });
    EXPECT_FALSE(result.proceed);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(h.tools.calls, QStringList { "export /src /out" });
    EXPECT_EQ(h.asked, 0); // no agreement window
    EXPECT_FALSE(h.updates.isStarted());
    // Without this wait, a housekeeping run queued by mistake could finish after the check and go
    // unnoticed.
    h.pool.waitForDone();
    EXPECT_EQ(h.housekeepingRuns, 0);

    LaunchHarness rescan;
    EXPECT_FALSE(rescan.launch({ "vantelle", "--rescan-eye-state", "/f" }).proceed);
    EXPECT_EQ(rescan.tools.calls, QStringList { "rescan /f" });
}

TEST(AppDelegate, BatchModeEndsWithTheToolsExitStatus)
{
    for (const int status : { 0, 1, 2 }) {
        LaunchHarness h;
        h.tools.status = status;
        EXPECT_EQ(h.launch({ "vantelle", "--export-eye-crops", "/src", "/out" }).exitCode, status);
        EXPECT_EQ(h.launch({ "vantelle", "--rescan-eye-state", "/f" }).exitCode, status);
    }
}

TEST(AppDelegate, BatchModeWithoutTheToolsFailsInsteadOfClaimingSuccess)
{
    LaunchHarness h(/*withTools*/ false);
    const auto result = h.launch({ "vantelle", "--rescan-eye-state", "/f" });
    EXPECT_FALSE(result.proceed);
    // The exact code is left open; it only has to differ from 0, which a script would read as
    // success.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(h.asked, 0);
}

TEST(AppDelegate, NormalLaunchStartsHousekeepingOnceOffTheMainThread)
{
    LaunchHarness h;
    // The incomplete flag is parsed as no batch mode, so the launch goes on as usual and no tool
    // runs.
    const auto result = h.launch({ "vantelle", "--rescan-eye-state" }); // flag without a folder
    EXPECT_TRUE(result.proceed);
    EXPECT_EQ(h.asked, 1);
    EXPECT_TRUE(h.updates.isStarted());
    EXPECT_TRUE(h.delegate->housekeepingStarted());
    h.pool.waitForDone();
    EXPECT_EQ(h.housekeepingRuns, 1);
    EXPECT_FALSE(h.housekeepingOnMainThread);
    EXPECT_TRUE(h.tools.calls.isEmpty());
}

TEST(AppDelegate, DeclinedAgreementQuitsAndStartsNothing)
{
    LaunchHarness h;
    h.agree = false;
    const auto result = h.launch({ "vantelle" });
    EXPECT_FALSE(result.proceed);
    // Declining is the user's choice and not an error, hence 0 together with exactly one call to
    // terminate.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(h.terminated, 1);
    EXPECT_FALSE(h.updates.isStarted());
    h.pool.waitForDone();
    EXPECT_EQ(h.housekeepingRuns, 0);
}

TEST(AppDelegate, MainWindowSkipsAgreementDialogsAndUntitledWindows)
{
    // Only windows made here exist in this test.
    QWidget agreement;
    agreement.setObjectName("vantelle.eula");
    QMessageBox alert;
    QWidget frameless(nullptr, Qt::FramelessWindowHint);
    QWidget tool(nullptr, Qt::Tool);
    const auto before = AppDelegate::mainAppWindow();
    EXPECT_EQ(before, nullptr);

    LaunchHarness h;
    EXPECT_FALSE(h.delegate->attachIfNeeded()); // nothing to attach: a later activation tries again
    EXPECT_FALSE(h.delegate->didAttach());

    QMainWindow main;
    // This window has not been shown, and it is found all the same: the choice does not depend on
    // visibility.
    EXPECT_EQ(AppDelegate::mainAppWindow(), &main);
    h.delegate->applicationDidBecomeActive();
    EXPECT_FALSE(h.delegate->didAttach()); // the attach is scheduled, not done inside the call
    EXPECT_TRUE(vtest::waitUntil([&] { return h.delegate->didAttach(); }));
}

} // namespace
