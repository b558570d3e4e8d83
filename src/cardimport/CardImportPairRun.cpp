// One source copied into one target: the copy loop, verification by name and content, the
// pair's summary and log lines.
#include "cardimport/CardImportManager.h"

#include "platform/BackgroundWork.h"
#include "platform/OperationLog.h"
#include "platform/ThreadPools.h"

#include <QLocale>
#include <limits>

namespace {

const QString kStopped = QStringLiteral("Stopped before finishing.");
constexpr qint64 kProgressIntervalMs = 100;

QString grouped(qint64 n) { return QLocale().toString(n); }
QString plain(qint64 n) { return QString::number(n); }

struct CopyLoopOutcome {
    std::optional<QString> failure;
    int count = 0;
    QHash<QString, CardImportFileManager::Digest> digests;
};

struct VerifyOutcome {
    std::optional<CardImportError> error;
    QStringList missing;
    QStringList differing;
};

} // namespace

void CardImportManager::runPair(const CardImportPlan& plan, CardImportProgress* progress,
                                std::shared_ptr<CardImportCancelFlag> cancel,
                                std::function<void(CardImportPairResult)> done, std::shared_ptr<Clock> clock)
{
    Q_ASSERT(progress);
    if (!clock)
        clock = Clock::shared();
    const int n = int(plan.files.size());
    const int alreadyThere = int(plan.skipped.size() + plan.conflicts.size());

    auto log = std::make_shared<QStringList>();
    *log << plan.label + QStringLiteral(": ") + plan.source << QStringLiteral("  → ") + plan.target
         << QStringLiteral("  ") + plain(n) + QStringLiteral(" files on source: ") + plan.countsSummary() + QLatin1Char('.');
    for (const CardFile& c : plan.conflicts)
        *log << QStringLiteral("  NOT COPIED — same name, different size already at destination: ") + c.relativePath;
    *log << plan.notes;

    progress->setStage(CardImportProgress::Stage::copying());
    const QPointer<QObject> progressContext(progress);
    const QPointer<CardImportProgress> progressPtr(progress);

    auto finishWith = [plan, log, done](bool passed, const QString& summary) {
        CardImportPairResult result;
        result.id = QUuid::createUuid();
        result.label = plan.label;
        result.passed = passed;
        result.summary = summary;
        result.log = *log;
        done(result);
    };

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
        // k files missing or different: the list in the log, the count on screen.
        auto failFiles = [&](const QStringList& paths, const QString& logHeading, const QString& stageWord,
                             const QString& one, const QString& many) {
            const int k = int(paths.size());
            *log << QStringLiteral("  FAILED verification: ") + plain(k) + logHeading;
            for (const QString& path : paths)
                *log << QStringLiteral("    ") + path;
            setStage(CardImportProgress::Stage::failed(plain(k) + stageWord));
            finishWith(false, grouped(k) + (k == 1 ? one : many) + QStringLiteral(" at the destination (")
                                  + grouped(n - k) + QStringLiteral(" of ") + grouped(n) + QStringLiteral(" verified)."));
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
        setStage(CardImportProgress::Stage::verified());
        QString summary = grouped(n) + QStringLiteral(" of ") + grouped(n) + QStringLiteral(" files verified");
        const int renamed = int(std::count_if(plan.notes.begin(), plan.notes.end(),
                                              [](const QString& line) { return line.contains(QLatin1String("renamed to")); }));
        if (renamed >= 1)
            summary += QStringLiteral(" — ") + plain(renamed) + QStringLiteral(" renamed to avoid a name clash (see log)");
        if (const int c = int(plan.conflicts.size()); c >= 1)
            summary += QStringLiteral(" — ") + plain(c) + QStringLiteral(" same-name file") + (c == 1 ? QString() : QStringLiteral("s"))
                + QStringLiteral(" at the destination differ in size; please check them");
        finishWith(true, summary);
    };

    auto afterCopy = [plan, log, progressPtr, finishWith, afterVerify, n, alreadyThere](CopyLoopOutcome outcome) {
        if (progressPtr) {
            progressPtr->setDone(outcome.count);
            progressPtr->setCurrentFile(std::nullopt);
        }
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
                if (v.missing.isEmpty())
                    v.differing = CardImportFileManager::verifyContents(plan, *digests);
                return v;
            },
            afterVerify);
    };

    BackgroundWork::run(
        ThreadPools::fileCopies(), QCoreApplication::instance(),
        [plan, cancel, clock, progressContext, progressPtr, alreadyThere] {
            CopyLoopOutcome outcome;
            outcome.count = alreadyThere;
            qint64 lastUpdate = std::numeric_limits<qint64>::min();
            auto copied = CardImportFileManager::copyAll(
                plan, [&cancel] { return cancel->isCancelled(); },
                [&](const CardFile& file, int placed) {
                    const qint64 now = clock->monotonicMs();
                    if (lastUpdate == std::numeric_limits<qint64>::min() || now - lastUpdate >= kProgressIntervalMs) {
                        lastUpdate = now;
                        BackgroundWork::deliver(progressContext, [progressPtr, count = alreadyThere + placed,
                                                                  path = file.relativePath] {
                            progressPtr->setDone(count);
                            progressPtr->setCurrentFile(path);
                        });
                    }
                });
            outcome.count += int(copied.digests.size());
            outcome.digests = std::move(copied.digests);
            if (copied.error) {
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

std::optional<QString> CardImportManager::writeLogFile(const QString& prefix, const QStringList& lines)
{
    return OperationLog::write(prefix, lines);
}
