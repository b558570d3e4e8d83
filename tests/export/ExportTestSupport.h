/*
 * Writes test files, reads them back and turns whole folders into values a test can compare, and
 * prints Qt strings readably when a comparison fails. The digest list is built on the recursive
 * folder map, which in turn reads each file through the same reader, so a file that cannot be
 * opened shows up as a marker text and not as an error.
 */
#pragma once
// Files and folders for the export tests.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>
#include <gtest/gtest.h>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "[";
    for (const QString& s : list)
        *os << "\n  \"" << s.toStdString() << "\"";
    *os << "]";
}

namespace exporttest {

inline bool put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as failure, just like a failed open.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below dir (hidden ones included): relative path -> contents.
inline QMap<QString, QByteArray> tree(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDir root(dir);
    const QStringList names = [&] {
        QStringList all;
        std::function<void(const QString&)> walk = [&](const QString& sub) {
            QDir d(dir + (sub.isEmpty() ? QString() : "/" + sub));
            for (const QFileInfo& info : d.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
                // Paths grow from the top: a.jpg at the root, then sub/a.jpg one level down.
                const QString rel = sub.isEmpty() ? info.fileName() : sub + "/" + info.fileName();
                if (info.isDir())
                    walk(rel);
                else
                    all << rel;
            }
        };
        walk(QString());
        return all;
    }();
    for (const QString& name : names)
        out.insert(name, get(root.filePath(name)));
    // The map orders its entries by relative path, whatever order the folders were walked in.
    return out;
}

// The SHA-256 digests of the contents of every file below the folders, sorted.
inline QStringList contentDigests(const QStringList& dirs, const QString& suffix = {})
{
    QStringList out;
    for (const QString& dir : dirs) {
        const auto files = tree(dir);
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (suffix.isEmpty() || it.key().endsWith(suffix, Qt::CaseInsensitive))
                out << QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex();
        }
    }
    // Sorting drops the link to file names, so renamed or moved files still compare equal.
    // Duplicates stay, so the number of copies counts too.
    out.sort();
    return out;
}

} // namespace exporttest
