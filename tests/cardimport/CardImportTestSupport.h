#pragma once
// Card trees, files with chosen times and a fixed English locale for the card-import tests.
#include "cardimport/CardImportFileManager.h"
#include "platform/FileOps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "[";
    for (const QString& s : list)
        *os << "\n  \"" << s.toStdString() << "\"";
    *os << "]";
}

namespace cardtest {

// Writes data to root/relative, folders made, with the modification time when given.
inline QString put(const QString& root, const QString& relative, const QByteArray& data,
                   std::optional<QDateTime> modified = std::nullopt)
{
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        ADD_FAILURE() << "could not write " << path.toStdString();
    f.flush();
    if (modified && !f.setFileTime(*modified, QFileDevice::FileModificationTime))
        ADD_FAILURE() << "could not set the time of " << path.toStdString();
    f.close();
    return path;
}

inline QByteArray get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline QStringList paths(const QList<CardFile>& files)
{
    QStringList out;
    for (const CardFile& f : files)
        out << f.relativePath;
    return out;
}

// Every file below dir, hidden ones included, as sorted relative paths.
inline QStringList allFiles(const QString& dir)
{
    QStringList out;
    const QDir base(dir);
    std::function<void(const QString&)> walk = [&](const QString& d) {
        for (const QFileInfo& fi : QDir(d).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (fi.isDir() && !fi.isSymLink())
                walk(fi.filePath());
            else
                out << base.relativeFilePath(fi.filePath());
        }
    };
    walk(dir);
    out.sort();
    return out;
}

// A fault hook that changes the byte at offset of victim whenever it is about to be read back:
// a copy damaged between its write and its verification.
inline FileOps::FaultHook flipOnRead(const QString& victim, qint64 offset)
{
    return [victim, offset](FileOps::Step step, const QString& path) {
        if (step == FileOps::Step::Read && path == victim) {
            QFile f(victim);
            if (f.open(QIODevice::ReadWrite) && f.seek(offset))
                f.write("!");
        }
        return 0;
    };
}

// English (United States) numbers for the life of the object.
class EnglishLocale {
public:
    EnglishLocale() : m_saved(QLocale()) { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

} // namespace cardtest
