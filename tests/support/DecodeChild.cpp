// The child process of the damaged-file tests: opens one file the way every decode path does
// (the decoder, then its embedded preview), reads its properties and looks for a CR3's preview
// box, then exits with 0 when all refused it, 1 when any accepted it. A file that would hang
// the decoder hangs only this process, which the test then kills.
#include "platform/Cr3Preview.h"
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
    if (ImageDecode::cr3Preview(path, 0))
        accepted = true;
    return accepted ? 1 : 0;
}
