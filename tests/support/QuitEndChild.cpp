// Ends as the program does while a mark write cannot finish: the write (holding the sidecar lock,
// as every sidecar write does) is handed to the persistence gate, the event loop ends, and main()
// ends the way the program's main() does. Says "HANDED" once the write is under way.
//   quit_end_child pipe          the write waits, under the sidecar lock, on a pipe nobody writes to
//   quit_end_child write IMAGE   the write goes to IMAGE's sidecar (on a drive that does not answer)
#include "files/PersistenceGate.h"
#include "files/XMPManager.h"
#include "platform/ProcessEnd.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QByteArray mode(argv[1]);
    std::atomic<bool> underWay = false;
    if (mode == "pipe") {
        static int ends[2];
        if (::pipe(ends) != 0)
            return 2;
        PersistenceGate::shared().write(QStringLiteral("/held/IMG_1"), [&underWay] {
            QMutexLocker lock(&XMPManager::writeLock());
            underWay = true;
            char byte = 0;
            (void)::read(ends[0], &byte, 1);
        });
        while (!underWay)
            QThread::msleep(1);
    } else if (mode == "write" && argc >= 3) {
        const QString image = QString::fromLocal8Bit(argv[2]);
        PersistenceGate::shared().write(image, [image] { XMPManager::write(true, false, QString(), 3, 0, image); });
    } else {
        return 2;
    }
    std::printf("HANDED\n");
    std::fflush(stdout);
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    return ProcessEnd::finish(QCoreApplication::exec());
}
