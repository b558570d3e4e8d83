#include "files/FolderIdentity.h"

#include "platform/Hashing.h"
#include "platform/VolumeIdentity.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <sys/stat.h>

namespace FolderIdentity {

QString urlPath(const QString& path)
{
    QString p = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString legacyKey(const QString& path)
{
    return Hashing::sha256Hex(urlPath(path).toUtf8());
}

QString key(const QString& folderPath)
{
    const QString path = urlPath(folderPath);
    const auto uuid = VolumeIdentity::uuidString(path);
    if (!uuid)
        return legacyKey(path);
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return legacyKey(path);
    return *uuid + QLatin1Char('-') + QString::number(quint64(st.st_ino));
}

bool isValidKey(const QString& text)
{
    static const QRegularExpression legacy(QStringLiteral("^[0-9a-f]{64}$"));
    static const QRegularExpression volume(QStringLiteral("^([0-9A-Za-z-]+)-([0-9]+)$"));
    if (legacy.match(text).hasMatch())
        return true;
    const auto m = volume.match(text);
    return m.hasMatch() && VolumeIdentity::isValidIdentifier(m.captured(1));
}

} // namespace FolderIdentity
