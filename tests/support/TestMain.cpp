// Test entry: every test process runs with HOME and XDG_* in a fresh temporary folder,
// the offscreen Qt platform unless another is set, and a QApplication for widget tests.
#include "platform/DecoderPool.h"
#include "platform/DecoderProcess.h"
#include "platform/Exiv2Setup.h"
#include "platform/ProcessEnd.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vantelle-test-home-XXXXXX"));
    if (!home.isValid())
        return 2;
    const QByteArray root = QFile::encodeName(home.path());
    qputenv("HOME", root);
    for (const char* sub : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QByteArray dir = root + '/' + QByteArray(sub).toLower();
        QDir().mkpath(QFile::decodeName(dir));
        QFile::setPermissions(QFile::decodeName(dir), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(sub, dir);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // As the program does at start, before a test's threads read files.
    Exiv2Setup::initialize();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantelle"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    DecoderPool::shutdownShared();
    // Background work a test started (a project cover being made, a relink on a drive's lane)
    // ends before the application object and the statics it uses go, not in the middle of
    // their destruction; work a stopped drive still holds does not hold the end.
    if (!ProcessEnd::settle(30000))
        ProcessEnd::endNow(result);
    return result;
}
