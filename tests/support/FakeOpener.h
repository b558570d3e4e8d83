#pragma once
// A stand-in for the desktop's opener: an `xdg-open` first on PATH that writes its argument to a
// file and exits with the status given, so that a test sees what the real opener code does with
// an opener that finds no application (status 3 or 4) or one that opens the file (0). PATH is
// restored when it goes.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace vtest {

class FakeOpener {
public:
    explicit FakeOpener(int exitStatus)
        : m_oldPath(qgetenv("PATH"))
    {
        const QString script = m_dir.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("#!/bin/sh\nprintf '%s' \"$1\" > \"" + QFile::encodeName(argumentFile()) + "\"\nexit "
                       + QByteArray::number(exitStatus) + "\n");
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ":" + m_oldPath);
    }
    ~FakeOpener() { qputenv("PATH", m_oldPath); }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // What the opener was asked to open; empty until it ran.
    QString argument() const
    {
        QFile file(argumentFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString argumentFile() const { return m_dir.filePath(QStringLiteral("argument")); }

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

} // namespace vtest
