#pragma once
// What a copy from a source folder to a target folder would do: every source file sorted into
// the files to copy, the files already present with the same size, and the name clashes.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

struct CardFile {
    QString relativePath; // under the scanned folder, "/" separators
    qint64 size = 0;
    bool operator==(const CardFile&) const = default;
};

struct CardImportPlan {
    QString label;
    QString source; // folder paths
    QString target;
    QList<CardFile> files; // every source file, sorted by relative path
    QList<CardFile> toCopy;    // absent at the target
    QList<CardFile> skipped;   // present with the same size (or a sidecar present by name)
    QList<CardFile> conflicts; // present with another size
    QSet<QString> overwrites;  // relative paths allowed to replace a file at the target
    QStringList notes;         // extra log lines

    // "N to copy, N already present (same name and size)[, N same name but different size (not copied)]".
    QString countsSummary() const;
};
