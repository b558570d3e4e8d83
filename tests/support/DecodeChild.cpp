// The child process of the damaged-file tests: opens one file the way every decode path does
// (the decoder, then its embedded preview) and reads its properties, then exits with 0 when
// both refused it, 1 when either accepted it. A file that would hang the decoder hangs only
// this process, which the test then kills.
#include "platform/ImageDecode.h"
#include "platform/ImageSource.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    return accepted ? 1 : 0;
}
