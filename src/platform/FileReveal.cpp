#include "platform/FileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <memory>

namespace FileReveal {

bool reveal(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isAbsolute())
        return false;
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        call << QStringList { QUrl::fromLocalFile(info.absoluteFilePath()).toString() } << QString();
        if (bus.send(call))
            return true;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

void open(const QString& path, QObject* context, std::function<void(bool opened)> done)
{
    QPointer<QObject> guard(context);
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    // Answers once, whichever of the process's signals comes first.
    auto tell = [guard, answer](bool opened) {
        if (!*answer)
            return;
        auto callback = std::move(*answer);
        *answer = nullptr;
        if (guard)
            callback(opened);
    };
    if (path.isEmpty()) {
        tell(false);
        return;
    }
    // Not a child of the context: the opener runs to its end even when the screen that asked
    // for it closes meanwhile.
    auto* process = new QProcess;
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({ QFileInfo(path).absoluteFilePath() });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, tell](int code, QProcess::ExitStatus status) {
        tell(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, tell](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash ends in finished() as well
        tell(false);
        process->deleteLater();
    });
    process->start();
}

} // namespace FileReveal
