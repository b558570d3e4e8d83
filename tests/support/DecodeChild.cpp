// The child process of the damaged-file tests: opens one file the way every decode path does
// (the decoder, then its embedded preview), reads its properties and looks for a CR3's preview
// box, then exits with 0 when all refused it, 1 when any accepted it. A file that would hang
// the decoder hangs only this process, which the test then kills.
//
// With --hold-decoder FILE it starts a decoder that is kept busy with FILE and never answers,
// prints that decoder's process id and waits to be killed: the decoder must end with it. With
// --without-starter FILE it ends its decoder starter first, then renders FILE in a decoder
// (started from the executable) and exits with 0 when that gave a picture, 1 when not.
#include "platform/Cr3Preview.h"
#include "platform/DecoderPool.h"
#include "platform/DecoderProcess.h"
#include "platform/ImageDecode.h"
#include "platform/ImageSource.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <csignal>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--hold-decoder") {
        const QString path = QString::fromLocal8Bit(argv[2]);
        DecoderPool& pool = DecoderPool::shared();
        pool.misbehaveForTests(path, DecoderPool::Misbehaviour::Hang);
        std::thread([&pool, path] { pool.decode({ DecoderPool::Kind::Render, path }); }).detach();
        std::optional<pid_t> decoder;
        while (!(decoder = pool.processServing(path)))
            QThread::msleep(5);
        std::printf("%d\n", int(*decoder));
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    if (argc == 3 && QByteArray(argv[1]) == "--without-starter") {
        const pid_t starter = DecoderProcess::starterProcess();
        if (starter <= 0 || ::kill(starter, SIGKILL) != 0)
            return 2;
        const DecoderPool::Answer answer
            = DecoderPool::shared().decode({ DecoderPool::Kind::Render, QString::fromLocal8Bit(argv[2]), 256 });
        const bool fromExecutable = !answer.image.isNull() && DecoderProcess::starterProcess() <= 0;
        return fromExecutable ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_child FILE\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    bool accepted = false;
    if (auto source = ImageDecode::open(path)) {
        accepted = true;
        source->thumbnail({ 256, ImageDecode::ThumbnailMode::FromImageIfAbsent, true });
    }
    if (ImageSource::copyProperties(path))
        accepted = true;
    if (ImageDecode::cr3Preview(path, 0))
        accepted = true;
    return accepted ? 1 : 0;
}
