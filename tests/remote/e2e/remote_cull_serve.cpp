// Test-only: opens a folder in an image store and serves it for remote culling on 127.0.0.1
// at a free port. Prints "URL <session url>" once serving. Reads commands on standard input:
// "stop" ends the session (prints "STOPPED"), "restart" starts a new session (prints its "URL"),
// "quit" or the end of input ends the session,
// waits for the sidecar writes and exits (prints "DONE").
#include "files/PersistenceGate.h"
#include "library/ImageStore.h"
#include "platform/DecoderPool.h"
#include "platform/DecoderProcess.h"
#include "platform/ThreadPools.h"
#include "remote/RemoteCullServer.h"

#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Vantelle"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: remote_cull_serve FOLDER\n");
        return 2;
    }

    ImageStore store;
    RemoteCullServer server;
    server.addressProvider = [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); };
    server.port = 0;
    RemoteCullServer::installIntoLibrary(server);

    auto finish = [&] {
        if (store.isRemoteCullActive())
            store.stopRemoteCullSession();
        PersistenceGate::shared().waitForPendingWrites();
        std::printf("DONE\n");
        std::fflush(stdout);
        app.quit();
    };

    bool started = false;
    auto startWhenLoaded = [&] {
        if (started || store.isLoading())
            return;
        started = true;
        const std::optional<QString> url = store.startRemoteCullSession();
        if (!url) {
            std::fprintf(stderr, "[remote_cull_serve] could not start a session (%d images)\n", int(store.items().size()));
            app.exit(1);
            return;
        }
        std::printf("URL %s\n", qPrintable(*url));
        std::fflush(stdout);
    };
    QObject::connect(&store, &ImageStore::isLoadingChanged, &app, startWhenLoaded, Qt::QueuedConnection);
    store.loadFolder(QString::fromLocal8Bit(argv[1]));

    std::thread([&app, &store, &server, finish] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "stop") {
                QMetaObject::invokeMethod(&app, [&store] {
                    store.stopRemoteCullSession();
                    std::printf("STOPPED\n");
                    std::fflush(stdout);
                });
            } else if (line == "restart") {
                QMetaObject::invokeMethod(&app, [&store, &server] {
                    server.port = server.boundPort(); // the page keeps its address
                    const std::optional<QString> url = store.startRemoteCullSession();
                    std::printf("URL %s\n", url ? qPrintable(*url) : "");
                    std::fflush(stdout);
                });
            } else if (line == "quit") {
                break;
            }
        }
        QMetaObject::invokeMethod(&app, finish);
    }).detach();

    const int code = app.exec();
    DecoderPool::shutdownShared();
    // As the application does: work still on the shared pools ends before the store, the server
    // and the statics it uses go.
    ThreadPools::waitForAll(30000);
    return code;
}
