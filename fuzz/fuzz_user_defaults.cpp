// The user defaults file, read as the application reads it at start.
#include "FuzzSupport.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One directory serves the whole run, so each input overwrites the same file.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("UserDefaults.json"));
    // A file of this name left by an earlier input would otherwise still be there for this one.
    QFile::remove(path + QStringLiteral(".damaged"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    // Closing flushes the buffered bytes, so the store below reads the whole input.
    file.close();
    UserDefaults store(path);
    for (const QString& key : store.keys()) {
        (void)store.object(key);
        (void)store.dateValue(key);
        (void)store.doubleValue(key);
    }
    return 0;
}
