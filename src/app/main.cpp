// Vantelle's entry point.
#include "app/BatchFlags.h"
#include "app/EyeCropToolsAdapter.h"
#include "app/QuitController.h"
#include "app/VantelleApp.h"
#include "export/LightroomDetector.h"
#include "platform/DecoderPool.h"
#include "platform/DecoderProcess.h"
#include "platform/Exiv2Setup.h"
#include "platform/ProcessEnd.h"
#include "platform/ProcessLimits.h"
#include "platform/Resources.h"
#include "platform/TerminationSignals.h"
#include "projects/ProjectStore.h"
#include "projects/ui/NewProjectNamePrompt.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QWidget>

int main(int argc, char** argv)
{
    // Started by the program itself to decode RAW files: a decoder, and nothing else.
    DecoderProcess::serveIfAsked(argc, argv);
    // Before anything opens files: folders, caches and the remote service's connections share
    // one budget of descriptors.
    ProcessLimits::raiseOpenFileLimit();
    // Before any thread reads a file, in the window and the batch tools alike: Exiv2's XMP
    // toolkit is set up once, with its lock.
    Exiv2Setup::initialize();
    // A batch tool runs without a window: it needs no display.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    if (!std::holds_alternative<std::monostate>(BatchFlags::parse(rawArguments, QDir::currentPath())))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantelle"));
    QApplication::setApplicationVersion(Resources::appVersionString());
    QGuiApplication::setDesktopFileName(QStringLiteral("vantelle"));
    if (const auto icon = Resources::path(QStringLiteral("vantelle.png")))
        QApplication::setWindowIcon(QIcon(*icon));

    // A new project is named by the user before it opens.
    ProjectStore::setNamePrompt(&NewProjectNamePrompt::ask);
    EyeCropToolsAdapter eyeTools;
    VantelleApp::Options options;
    options.eyeTools = &eyeTools;
    VantelleApp app(std::move(options));
    // Exported images go to the external RAW editor; it is looked for each time the launcher shows.
    LightroomDetector::installAsEditor();
    app.onLauncherShown = [] { LightroomDetector::shared().detect(); };
    // Ending the process from outside takes the quit path; a second request ends it at once.
    QObject::connect(&TerminationSignals::install(), &TerminationSignals::requested, &app,
                     [&app](int, int count) {
                         if (count == 1)
                             app.quitController().requestQuit();
                         else
                             app.quitController().forceQuit();
                     });

    int exitCode = 0;
    if (!app.launch(QCoreApplication::arguments(), &exitCode))
        return exitCode;
    const int code = QApplication::exec();
    // The windows go at once, whatever work still runs.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The decoder processes end with the window; a decode still under way gives up at once.
    DecoderPool::shutdownShared();
    // Work still running (a cache file being written, a log line) ends before the objects it
    // reports to and the statics it locks are destroyed; work held by a drive that stopped
    // answering does not hold the end.
    return ProcessEnd::finish(code);
}
