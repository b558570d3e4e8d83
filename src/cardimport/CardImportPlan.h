#pragma once
// What a copy from a source folder to a target folder does: every source file sorted into the
// files to copy, the files already present, and the name clashes.
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// One regular file found by a scan.
struct CardFile {
    QString relativePath; // below the scanned root, "/"-separated, no leading "/"
    QString url;          // the file's absolute path: root + "/" + relativePath
    qint64 size = 0;
    std::optional<QDateTime> modified;

    bool operator==(const CardFile&) const = default;
};

// What one source-to-target copy does.
struct CardImportPlan {
    QString label;
    QString source;
    QString target;
    // When set, the device (st_dev) that target must be on: each file is copied only while the
    // target folder exists on it.
    std::optional<quint64> targetDevice;
    QList<CardFile> files;
    QList<CardFile> toCopy;
    QList<CardFile> skipped;
    QList<CardFile> conflicts;
    QSet<QString> overwrites; // relative paths whose copy may replace an existing file
    QStringList notes;        // extra log lines
    // Conflicts whose destination file has the same size (the bytes differ).
    QSet<QString> contentConflicts;
    // Source entries whose names can't be carried as paths ("\xHH" for bytes that are not
    // UTF-8): never copied, reported as not imported.
    QStringList unsupported;
    // Whether the skipped files were compared byte for byte with their destination files.
    bool skippedCompared = true;

    // "1,204 to copy, 36 already present (same name and size)[, 2 same name but different size
    // (not copied)]"; "different file" in place of "different size" when some clash has equal sizes;
    // "[, 1 with an unsupported name (not copied)]". "(same name, size and date)" when the skipped
    // files were matched by their times rather than their bytes.
    QString countsSummary() const;
};

