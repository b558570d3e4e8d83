#pragma once
// Values of export and move runs: the filter the export sheet builds, the per-file outcome,
// the dialogs' requests and the end-of-run summary.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

class ImageItem;

// Which images an export takes. The criteria are joined by OR; with useSelected the current
// selection is taken instead.
struct ExportFilter {
    bool useSelected = false;
    bool includeTags = false;
    bool includeUntagged = false; // rejected images are never tagged, so they count too
    bool includeRejected = false;
    QSet<int> stars;      // 0 = unrated, 1…5
    QSet<QString> colours; // "Red", "Yellow", "Green", "Blue", "Purple"

    bool hasCriterion() const;
    bool matches(const ImageItem& item) const;
};

// The result of one file of a run.
struct ExportCopyOutcome {
    enum class Kind { failed, copied, skipped, cancelled };
    Kind kind = Kind::copied;
    QString reason; // failed only

    static ExportCopyOutcome failed(QString reason) { return { Kind::failed, std::move(reason) }; }
    static ExportCopyOutcome copied() { return { Kind::copied, {} }; }
    static ExportCopyOutcome skipped() { return { Kind::skipped, {} }; }
    static ExportCopyOutcome cancelled() { return { Kind::cancelled, {} }; }
    bool operator==(const ExportCopyOutcome&) const = default;
};

struct ExportCopyConflictInfo {
    QUuid id;
    QStringList conflictingFilenames; // in source order
    QString destination;
    QStringList allFiles;
    bool isMove = false;
    bool operator==(const ExportCopyConflictInfo&) const = default;
};

struct ExportMoveConfirmInfo {
    QUuid id;
    int count = 0;
    QString destination;
    QStringList srcs;
    bool operator==(const ExportMoveConfirmInfo&) const = default;
};

struct ExportSummary {
    QUuid id;
    QString title;
    QString message;
    std::optional<QString> failureLogURL;
    bool operator==(const ExportSummary&) const = default;
};

struct ExportFailure {
    QString src;
    QString reason;
    bool operator==(const ExportFailure&) const = default;
};

// What a finished run counted; the summary is made from it.
struct ExportRunTally {
    bool isMove = false;
    QString destination;
    int sources = 0;
    int copied = 0;
    int skipped = 0;
    QList<ExportFailure> failures;
    int undeletable = 0;
    bool cancelled = false;
    double seconds = 0;
};

using OptionalCopyConflict = std::optional<ExportCopyConflictInfo>;
using OptionalMoveConfirm = std::optional<ExportMoveConfirmInfo>;
using OptionalExportSummary = std::optional<ExportSummary>;
