#pragma once
// SIGTERM, SIGINT and SIGHUP as a Qt signal on the main thread, so that a request to end the
// process from outside (logout, `kill`, Ctrl-C in a terminal) takes the application's own quit
// path instead of ending it before pending writes are on disk. The handler only writes to a
// pipe; install once, from the main thread, after the application object exists.
#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    static TerminationSignals& install();

    // `count` is 1 for the first request, 2 for the next, …
    Q_SIGNAL void requested(int signalNumber, int count);

private:
    TerminationSignals();
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
    int m_count = 0;
};
