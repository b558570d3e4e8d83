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

// Why a moved original stayed in place.
enum class ExportKeptBecause {
    none,
    unreachable, // it (or its sidecar) could no longer be read to check the copy, or was gone when it was
                 // to be deleted: its card or drive was removed?
    mismatch,   // the copy does not match it
    permission, // the delete was refused (permissions, a read-only volume)
    notRemoved, // the delete failed for another reason
};

// Why a file of a run failed, where a few words can tell it.
enum class ExportFailedBecause {
    other,                  // the log tells why
    sourceUnreachable,      // it could no longer be read: its card or drive removed?
    destinationUnreachable, // the destination could no longer be reached
};

// The result of one file of a run. Two outcomes are equal when their kinds are, and for
// failed their reasons too; the notes below are details that equality leaves out.
struct ExportCopyOutcome {
    enum class Kind { failed, copied, skipped, cancelled };
    Kind kind = Kind::copied;
    // failed: why. copied in a move whose original stayed: why it was not deleted.
    QString reason;
    ExportKeptBecause kept = ExportKeptBecause::none; // copied in a move: why the original stayed
    // skipped: the image is not in the destination, but a different sidecar under the name of
    // its sidecar is (one of another image); only overwriting replaces it.
    bool sidecarOfAnotherImage = false;
    // copied in a move: the original was deleted (its sidecar may have stayed; kept says why).
    bool originalRemoved = false;
    ExportFailedBecause failedBecause = ExportFailedBecause::other; // failed: why, in short

    static ExportCopyOutcome failed(QString reason, ExportFailedBecause because = ExportFailedBecause::other)
    {
        ExportCopyOutcome outcome { Kind::failed, std::move(reason) };
        outcome.failedBecause = because;
        return outcome;
    }
    static ExportCopyOutcome copied() { return { Kind::copied, {} }; }
    static ExportCopyOutcome copiedOriginalKept(ExportKeptBecause because, QString why)
    {
        return { Kind::copied, std::move(why), because };
    }
    static ExportCopyOutcome skipped() { return { Kind::skipped, {} }; }
    static ExportCopyOutcome skippedForSidecar() { return { Kind::skipped, {}, ExportKeptBecause::none, true }; }
    static ExportCopyOutcome cancelled() { return { Kind::cancelled, {} }; }
    bool operator==(const ExportCopyOutcome& other) const
    {
        return kind == other.kind && (kind != Kind::failed || reason == other.reason);
    }
};

struct ExportCopyConflictInfo {
    QUuid id;
    QStringList conflictingFilenames; // in source order
    QString destination;
    QStringList allFiles;
    bool isMove = false;
    // The conflicts whose image is not in the destination but whose sidecar name is taken
    // there by a different sidecar (another image's): those sidecars' names, in source order.
    // Their images are among conflictingFilenames.
    QStringList otherImagesSidecars {};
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
    // The log lists no failed file, only moved originals that stayed in place.
    bool logListsOnlyKeptOriginals = false;
    bool operator==(const ExportSummary&) const = default;
};

struct ExportFailure {
    QString src;
    QString reason;
    ExportFailedBecause because = ExportFailedBecause::other;
    bool operator==(const ExportFailure&) const = default;
};

// A moved original still in its place, and why.
struct ExportKeptOriginal {
    QString src;
    QString reason;
    ExportKeptBecause because = ExportKeptBecause::notRemoved;
    // The image itself was moved; only its sidecar stayed.
    bool onlySidecar = false;
    bool operator==(const ExportKeptOriginal&) const = default;
};

// What a finished run counted; the summary is made from it.
struct ExportRunTally {
    bool isMove = false;
    QString destination;
    int sources = 0;
    int copied = 0;
    int skipped = 0;
    QList<ExportFailure> failures;
    int undeletable = 0; // copied in a move, but the original (or its sidecar) stayed
    bool cancelled = false;
    double seconds = 0;
    // Of the skipped: those whose sidecar name is taken in the destination by another image's.
    int skippedForSidecar = 0;
    // The moved originals that stayed in place, each with why (undeletable counts them too).
    QList<ExportKeptOriginal> keptOriginals {};
};

using OptionalCopyConflict = std::optional<ExportCopyConflictInfo>;
using OptionalMoveConfirm = std::optional<ExportMoveConfirmInfo>;
using OptionalExportSummary = std::optional<ExportSummary>;
