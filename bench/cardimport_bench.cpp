// Times a card import of one folder into another through the real pair run (copy through
// hashed partial files, then verification read back from the disk), for scripts/bench-cardimport.
//   cardimport_bench import SOURCE DEST    prints copy and verify times and rates
//   cardimport_bench evict FOLDER          drops the cached pages of every file below FOLDER
#include "cardimport/CardImportManager.h"
#include "platform/DecoderProcess.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int evict(const QString& folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const int fd = ::open(QFile::encodeName(it.next()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return 0;
}

int import(const QString& source, const QString& dest)
{
    auto planned = CardImportFileManager::plan(QStringLiteral("Source A"), source, dest, false);
    if (!planned.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(planned.error().errorDescription()));
        return 1;
    }
    const CardImportPlan& plan = planned.value();
    qint64 bytes = 0;
    for (const CardFile& f : plan.toCopy)
        bytes += f.size;
    CardImportProgress progress;
    progress.setTotal(int(plan.files.size()));
    QElapsedTimer timer;
    qint64 copyMs = 0;
    QObject::connect(&progress, &CardImportProgress::stageChanged, [&] {
        if (progress.stage() == CardImportProgress::Stage::verifying())
            copyMs = timer.elapsed();
    });
    std::optional<CardImportPairResult> result;
    timer.start();
    CardImportManager::runPair(plan, &progress, std::make_shared<CardImportCancelFlag>(), [&](CardImportPairResult r) {
        result = r;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    const qint64 totalMs = timer.elapsed();
    const double mb = double(bytes) / 1e6;
    const double copyS = copyMs / 1000.0;
    const double verifyS = (totalMs - copyMs) / 1000.0;
    std::printf("%d files, %.1f MB: copy %.2f s (%.1f MB/s), verify %.2f s (%.1f MB/s): %s\n", int(plan.toCopy.size()), mb,
                copyS, mb / copyS, verifyS, mb / verifyS, qPrintable(result->summary));
    return result->passed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("import"))
        return import(args[2], args[3]);
    if (args.size() == 3 && args[1] == QLatin1String("evict"))
        return evict(args[2]);
    std::fprintf(stderr, "usage: cardimport_bench import SOURCE DEST | evict FOLDER\n");
    return 2;
}
