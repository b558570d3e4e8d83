// Developer tool, not shipped: backs up project folders to a drive folder with the backup
// session, answering "go on" when it asks, and prints the counts, each result, the log and the
// time the session took from begin() to its end. Projects and settings live in the state
// folder (kept, so a second run backs up the same projects), else a temporary one; never the
// user's.
//   backup_folders [--state FOLDER] DRIVE_FOLDER PROJECT_FOLDER...
#include "platform/DecoderProcess.h"
#include "platform/UserDefaults.h"
#include "projects/BackupMonitor.h"
#include "projects/BackupSession.h"
#include "projects/ProjectStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QTemporaryDir temporary;
    QString state = temporary.path();
    if (args.size() > 2 && args[1] == QLatin1String("--state")) {
        state = args[2];
        args.remove(1, 2);
        QDir().mkpath(state);
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s [--state FOLDER] DRIVE_FOLDER PROJECT_FOLDER...\n", argv[0]);
        return 2;
    }
    UserDefaults defaults(state + QStringLiteral("/defaults.json"));
    ProjectStore::Options storeOptions;
    storeOptions.saveURL = state + QStringLiteral("/projects.plist");
    storeOptions.thumbnailsFolder = state + QStringLiteral("/Thumbnails");
    storeOptions.defaults = &defaults;
    storeOptions.preloadThumbnails = false;
    ProjectStore store(storeOptions);
    for (const QString& folder : args.mid(2)) {
        if (!QFileInfo(folder).isDir()) {
            std::fprintf(stderr, "not a folder: %s\n", qPrintable(folder));
            return 2;
        }
        store.openFolder(QFileInfo(folder).absoluteFilePath());
    }
    BackupMonitor::Options monitorOptions;
    monitorOptions.defaults = &defaults;
    BackupMonitor monitor(monitorOptions);
    monitor.setProjectStore(&store);
    monitor.setDestination(QFileInfo(args[1]).absoluteFilePath());
    while (monitor.isCheckingConnection()) // the drive answers, or its time runs out
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!monitor.isConnected()) {
        std::fprintf(stderr, "the drive folder %s cannot be used\n", qPrintable(args[1]));
        return 1;
    }

    // The status check the monitor starts reads the same folders: let it end first.
    while (monitor.isChecking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    BackupSession::Environment env;
    QStringList log;
    env.writeLog = [&log](const QString&, const QStringList& lines) -> std::optional<QString> {
        log = lines;
        return QStringLiteral("(printed below)");
    };
    auto session = BackupSession::create(store.projects(), monitor, env);
    QElapsedTimer timer;
    QObject::connect(session.get(), &BackupSession::phaseChanged, &app, [&] {
        switch (session->phase()) {
        case BackupSession::Phase::confirming:
            for (const auto& item : session->items())
                std::printf("%s: %s\n", qPrintable(item.name), qPrintable(session->counts().value(item.id)));
            session->run();
            break;
        case BackupSession::Phase::succeeded:
        case BackupSession::Phase::finished:
            app.exit(session->phase() == BackupSession::Phase::succeeded ? 0 : 1);
            break;
        default:
            break;
        }
    });
    timer.start();
    session->begin();
    const int code = app.exec();
    const qint64 ms = timer.elapsed();
    if (session->errorMessage())
        std::printf("%s\n", qPrintable(*session->errorMessage()));
    for (const auto& r : session->results())
        std::printf("%s: %s — %s\n", qPrintable(r.label), r.passed ? "passed" : "FAILED", qPrintable(r.summary));
    for (const QString& line : log)
        std::printf("%s\n", qPrintable(line));
    std::printf("backup session: %.2f s\n", ms / 1000.0);
    store.flush();
    defaults.flush();
    return code;
}
