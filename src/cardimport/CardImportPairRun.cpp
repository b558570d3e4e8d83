// One source copied into one target: the copy loop, verification by name and content, the
// pair's summary and log lines.
#include "cardimport/CardImportManager.h"

#include "platform/BackgroundWork.h"
#include "platform/OperationLog.h"
#include "platform/ThreadPools.h"

#include <QLocale>
#include <limits>

namespace {

// Doubles as a marker: the copy step stores it as the failure text when the run was cancelled, and
// afterCopy compares with it to choose the stopped stage over the failed one.
const QString kStopped = QStringLiteral("Stopped before finishing.");
constexpr qint64 kProgressIntervalMs = 100;

// Uses the default locale's digit grouping, so 1204 reads "1,204" under an English locale, while
// plain() gives "1204".
QString grouped(qint64 n) { return QLocale().toString(n); }
QString plain(qint64 n) { return QString::number(n); }

// What the copy step hands to afterCopy. An unset failure means the loop ran to its end, and only
// then are the digests used for verification.
struct CopyLoopOutcome {
    std::optional<QString> failure;
    // Starts at the number of files already at the destination, so it is a position within the
    // whole plan and not the number copied in this run.
    int count = 0;
    QHash<QString, CardImportFileManager::Digest> digests;
};

// What the verify step hands to afterVerify. When error is set the check itself could not be made
// and both lists are empty. Otherwise at most one list has entries, because contents are compared
// only when no name is missing.
struct VerifyOutcome {
    std::optional<CardImportError> error;
    QStringList missing;
    QStringList differing;
};

} // namespace

// Logs the plan, then chains two background jobs: the copy, whose result goes to afterCopy, and
// the verification, whose result goes to afterVerify. A failed or stopped copy skips the second
// job. Each way through ends in one finishWith call, which is how done gets its result. The
// lambdas hold their own copy of the plan, since the caller's reference need not outlive this
// call. progress and cancel must not be null; a null clock falls back to the shared one.
void CardImportManager::runPair(const CardImportPlan& plan, CardImportProgress* progress,
                                std::shared_ptr<CardImportCancelFlag> cancel,
                                std::function<void(CardImportPairResult)> done, std::shared_ptr<Clock> clock)
{
    Q_ASSERT(progress);
    if (!clock)
        clock = Clock::shared();
    const int n = int(plan.files.size());
    // Conflicts count too, because a file of that name exists at the destination even though it is
    // not the source's. With 7 files to copy, 2 skipped and 1 conflict, the progress count starts
    // at 3 and reaches 10.
    const int alreadyThere = int(plan.skipped.size() + plan.conflicts.size());

    // Shared by the callbacks, which outlive this call and go on appending to the same list.
    auto log = std::make_shared<QStringList>();
    *log << plan.label + QStringLiteral(": ") + plan.source << QStringLiteral("  → ") + plan.target
         << QStringLiteral("  ") + plain(n) + QStringLiteral(" files on source: ") + plan.countsSummary() + QLatin1Char('.');
    for (const CardFile& c : plan.conflicts)
        *log << (plan.contentConflicts.contains(c.relativePath)
                     ? QStringLiteral("  NOT COPIED — same name and size, different contents already at destination: ")
                     : QStringLiteral("  NOT COPIED — same name, different size already at destination: "))
                + c.relativePath;
    for (const QString& name : plan.unsupported)
        *log << QStringLiteral("  NOT COPIED — name is not valid UTF-8: ") + name;
    *log << plan.notes;

    progress->setStage(CardImportProgress::Stage::copying());
    const QPointer<QObject> progressContext(progress);
    // The progress object may be destroyed while the jobs run. The pointer then reads as null, and
    // the callbacks leave out the stage updates but still log and report the result.
    const QPointer<CardImportProgress> progressPtr(progress);

    // Copies the log as it stands at the call, so lines appended afterwards would not reach the
    // result. That is why the callers log first and finish last.
    auto finishWith = [plan, log, done](bool passed, const QString& summary) {
        CardImportPairResult result;
        result.id = QUuid::createUuid();
        result.label = plan.label;
        result.passed = passed;
        result.summary = summary;
        result.log = *log;
        done(result);
    };

    // Turns the verification outcome into log lines, a final stage and the pair's summary. The
    // checks run from worst to mildest: verification impossible, files missing, files differing,
    // files not imported, and then the pass.
    auto afterVerify = [plan, log, progressPtr, finishWith, n](VerifyOutcome v) {
        auto setStage = [&](const CardImportProgress::Stage& s) {
            if (progressPtr)
                progressPtr->setStage(s);
        };
        if (v.error) {
            const QString text = v.error->errorDescription();
            *log << QStringLiteral("  FAILED verification: ") + text;
            setStage(CardImportProgress::Stage::failed(QStringLiteral("Couldn't verify")));
            finishWith(false, QStringLiteral("Couldn't check the destination: ") + text);
            return;
        }
        // Verified: the files whose destination bytes were read back equal to the source's, the
        // copied ones after the copy, the skipped ones when planning compared them.
        const QSet<QString> bad = QSet<QString>(v.missing.cbegin(), v.missing.cend())
                                  + QSet<QString>(v.differing.cbegin(), v.differing.cend());
        int verified = 0;
        for (const CardFile& f : plan.toCopy)
            verified += bad.contains(f.relativePath) ? 0 : 1;
        if (plan.skippedCompared) {
            for (const CardFile& f : plan.skipped)
                verified += bad.contains(f.relativePath) ? 0 : 1;
        }
        // Unsupported names are not part of plan.files, so they are added here to let the summary
        // count every source entry. With 10 files and 1 unsupported name, a run that verifies all
        // 10 reads "10 of 11 files verified" and still does not pass.
        const int total = n + int(plan.unsupported.size());
        const int conflicts = int(plan.conflicts.size());
        const int notImported = conflicts + int(plan.unsupported.size());

        // Files that are not at the destination as they are on the source, by name.
        auto notImportedText = [&]() {
            QStringList parts;
            // Keeps the on-screen text short: five names a, b, c, d, e become "a, b, c, …", while
            // exactly three are shown without the ellipsis. The log lists them in full.
            auto names = [](const QStringList& all) {
                constexpr int kShown = 3;
                QString text = all.mid(0, kShown).join(QStringLiteral(", "));
                if (all.size() > kShown)
                    text += QStringLiteral(", …");
                return text;
            };
            // When some clash has equal sizes the wording drops "in size", since the sentence
            // covers all the conflicts together and size is not what sets that one apart.
            if (conflicts > 0) {
                QStringList paths;
                for (const CardFile& c : plan.conflicts)
                    paths << c.relativePath;
                parts << plain(conflicts) + QStringLiteral(" same-name file") + (conflicts == 1 ? QString() : QStringLiteral("s"))
                             + QStringLiteral(" at the destination ")
                             + (plan.contentConflicts.isEmpty() ? (conflicts == 1 ? QStringLiteral("differs in size") : QStringLiteral("differ in size"))
                                                                : (conflicts == 1 ? QStringLiteral("differs") : QStringLiteral("differ")))
                             + QStringLiteral(", not imported: ") + names(paths);
            }
            if (!plan.unsupported.isEmpty())
                parts << plain(plan.unsupported.size()) + QStringLiteral(" file") + (plan.unsupported.size() == 1 ? QString() : QStringLiteral("s"))
                             + QStringLiteral(" with a name that is not UTF-8, not imported: ") + names(plan.unsupported);
            return parts.isEmpty() ? QString() : QStringLiteral(" — ") + parts.join(QStringLiteral(" — "));
        };
        auto logNotImported = [&]() {
            if (notImported == 0)
                return;
            *log << QStringLiteral("  NOT IMPORTED: ") + plain(notImported) + QStringLiteral(" file(s):");
            for (const CardFile& c : plan.conflicts)
                *log << QStringLiteral("    ") + c.relativePath;
            for (const QString& name : plan.unsupported)
                *log << QStringLiteral("    ") + name;
        };
        // k files missing or different: the list in the log, the count on screen.
        auto failFiles = [&](const QStringList& paths, const QString& logHeading, const QString& stageWord,
                             const QString& one, const QString& many) {
            const int k = int(paths.size());
            *log << QStringLiteral("  FAILED verification: ") + plain(k) + logHeading;
            for (const QString& path : paths)
                *log << QStringLiteral("    ") + path;
            // Has to come before finishWith below, which takes its copy of the log.
            logNotImported();
            setStage(CardImportProgress::Stage::failed(plain(k) + stageWord));
            finishWith(false, grouped(k) + (k == 1 ? one : many) + QStringLiteral(" at the destination (")
                                  + grouped(verified) + QStringLiteral(" of ") + grouped(total) + QStringLiteral(" verified).")
                                  + notImportedText());
        };
        if (!v.missing.isEmpty())
            return failFiles(v.missing, QStringLiteral(" file(s) missing at destination:"), QStringLiteral(" missing"),
                             QStringLiteral(" file is missing"), QStringLiteral(" files are missing"));
        if (!v.differing.isEmpty())
            return failFiles(v.differing, QStringLiteral(" file(s) differ at destination from the source (read back from disk):"),
                             QStringLiteral(" differ"), QStringLiteral(" file differs"), QStringLiteral(" files differ"));
        *log << QStringLiteral("  VERIFIED: all ") + plain(n) + QStringLiteral(" filenames present at destination.");
        if (!plan.toCopy.isEmpty())
            *log << QStringLiteral("  Contents read back from the destination match the source for all ")
                    + plain(plan.toCopy.size()) + QStringLiteral(" copied files.");
        // These files were matched without reading their bytes, so they are left out of the
        // verified number but do not keep the pair from passing. With 7 copied and 3 such files
        // the summary reads "7 of 10 files verified — 3 already there by name, size and date (not
        // read again)".
        if (!plan.skipped.isEmpty() && !plan.skippedCompared)
            *log << QStringLiteral("  The ") + plain(plan.skipped.size())
                    + QStringLiteral(" files already present were not read again (same name, size and date).");
        logNotImported();
        QString summary = grouped(verified) + QStringLiteral(" of ") + grouped(total) + QStringLiteral(" files verified");
        // Recognises renames by the words "renamed to" in the plan's notes. planSingleFolder
        // writes them in both of its rename notes and not in its fixed wording for duplicates or
        // overwrites, so changing that wording changes this count.
        const int renamed = int(std::count_if(plan.notes.begin(), plan.notes.end(),
                                              [](const QString& line) { return line.contains(QLatin1String("renamed to")); }));
        if (renamed >= 1)
            summary += QStringLiteral(" — ") + plain(renamed) + QStringLiteral(" renamed to avoid a name clash (see log)");
        if (!plan.skippedCompared && !plan.skipped.isEmpty())
            summary += QStringLiteral(" — ") + grouped(plan.skipped.size())
                + QStringLiteral(" already there by name, size and date (not read again)");
        if (notImported > 0) {
            // A file left out is not at the destination: the pair does not pass.
            setStage(CardImportProgress::Stage::failed(plain(notImported) + QStringLiteral(" not imported")));
            finishWith(false, summary + notImportedText());
            return;
        }
        setStage(CardImportProgress::Stage::verified());
        finishWith(true, summary);
    };

    // Closes the copy phase: reports a failure or a stop at once, or else starts the verification
    // with the digests gathered while copying.
    auto afterCopy = [plan, log, progressPtr, finishWith, afterVerify, n, alreadyThere](CopyLoopOutcome outcome) {
        if (progressPtr) {
            // Progress updates are throttled during the loop, so the last files may not have been
            // shown; this sets the exact count.
            progressPtr->setDone(outcome.count);
            progressPtr->setCurrentFile(std::nullopt);
        }
        // Subtracting alreadyThere leaves this run's own copies. If 3 of 10 files were there and
        // the run stops after 4 more, count is 7: the log says 4 files copied, the summary says 7
        // of 10 at destination.
        if (outcome.failure) {
            *log << QStringLiteral("  FAILED: ") + *outcome.failure
                 << QStringLiteral("  Partial copy left in place: ") + plain(outcome.count - alreadyThere)
                    + QStringLiteral(" files copied this run.");
            const bool stopped = *outcome.failure == kStopped;
            if (progressPtr)
                progressPtr->setStage(stopped ? CardImportProgress::Stage::stopped()
                                              : CardImportProgress::Stage::failed(*outcome.failure));
            finishWith(false, stopped ? QStringLiteral("Stopped — ") + plain(outcome.count) + QStringLiteral(" of ") + plain(n)
                                            + QStringLiteral(" files at destination.")
                                      : *outcome.failure);
            return;
        }
        if (progressPtr)
            progressPtr->setStage(CardImportProgress::Stage::verifying());
        auto digests = std::make_shared<QHash<QString, CardImportFileManager::Digest>>(std::move(outcome.digests));
        BackgroundWork::run(
            ThreadPools::fileCopies(), QCoreApplication::instance(),
            [plan, digests] {
                VerifyOutcome v;
                auto missing = CardImportFileManager::verify(plan);
                if (!missing.ok()) {
                    v.error = missing.error();
                    return v;
                }
                v.missing = missing.value();
                // Contents are read back only when every expected name was found; with a name
                // missing the pair fails on that alone.
                if (v.missing.isEmpty())
                    v.differing = CardImportFileManager::verifyContents(plan, *digests);
                return v;
            },
            afterVerify);
    };

    // The callbacks above had to be defined first, as each is captured by the step before it; the
    // work itself begins here.
    BackgroundWork::run(
        ThreadPools::fileCopies(), QCoreApplication::instance(),
        [plan, cancel, clock, progressContext, progressPtr, alreadyThere] {
            CopyLoopOutcome outcome;
            outcome.count = alreadyThere;
            // Stands for "no update sent yet", so the first file is reported whatever the clock
            // reads.
            qint64 lastUpdate = std::numeric_limits<qint64>::min();
            auto copied = CardImportFileManager::copyAll(
                plan, [&cancel] { return cancel->isCancelled(); },
                [&](const CardFile& file, int placed) {
                    const qint64 now = clock->monotonicMs();
                    // The sentinel is tested before the subtraction because now minus the smallest
                    // qint64 could overflow. With files placed at 0, 40, 90 and 100 ms, only those
                    // at 0 and 100 are reported.
                    if (lastUpdate == std::numeric_limits<qint64>::min() || now - lastUpdate >= kProgressIntervalMs) {
                        lastUpdate = now;
                        // The count and path are captured by value, since the delivered update may
                        // run after this callback has returned and its file reference is gone.
                        BackgroundWork::deliver(progressContext, [progressPtr, count = alreadyThere + placed,
                                                                  path = file.relativePath] {
                            progressPtr->setDone(count);
                            progressPtr->setCurrentFile(path);
                        });
                    }
                });
            // The number of digests serves as the number of files copied in this run, also when
            // the loop ended early.
            outcome.count += int(copied.digests.size());
            outcome.digests = std::move(copied.digests);
            if (copied.error) {
                // The flag is shared with the caller, so setting it also stops any other work that
                // polls the same flag. A disconnected source leaves it unset, and such work can go
                // on.
                if (copied.error->kind() != CardImportError::Kind::sourceDisconnected)
                    cancel->cancel();
                outcome.failure = copied.error->errorDescription();
            } else if (copied.stopped) {
                outcome.failure = kStopped;
            }
            return outcome;
        },
        afterCopy);
}

// runPair does not write its log to disk; it only returns the lines in the result, and saving them
// is a separate call.
std::optional<QString> CardImportManager::writeLogFile(const QString& prefix, const QStringList& lines)
{
    return OperationLog::write(prefix, lines);
}
