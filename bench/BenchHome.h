#pragma once
// Points HOME and the XDG folders of a benchmark at a fresh temporary home, so that the real
// home is never touched and every run starts with empty caches, and picks the offscreen
// platform unless one is asked for. Called before the application object is made.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

inline void useBenchHome(const QString& home)
{
    const QByteArray root = QFile::encodeName(home);
    qputenv("HOME", root);
    for (const char* name : { "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME" }) {
        const QByteArray dir = root + '/' + QByteArray(name).toLower();
        QDir().mkpath(QFile::decodeName(dir));
        qputenv(name, dir);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
