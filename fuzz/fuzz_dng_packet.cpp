// The XMP packet inside DNG files: locating it from the file's first directory (tag 0x02BC),
// rebuilding it with the marks, and padding it back into the room it had. The first byte chooses
// the marks.
#include "FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto [choice, file] = fuzz::split(data, size);
    const auto located = XMPManagerTesting::embeddedPacket(file);
    if (!located)
        return 0;
    const QByteArray* packet = &located->text;
    if (located->start < 0 || file.mid(located->start, packet->size()) != *packet)
        std::abort(); // the packet is the slice of the file it says it is
    std::optional<int> rating;
    if (choice & 4)
        rating = choice & 8 ? 0 : 3;
    std::optional<QString> label;
    if (choice & 16)
        label = QStringLiteral("Green");
    std::optional<int> code;
    if (choice & 32)
        code = 6;
    const auto rebuilt = XMPManagerTesting::rebuild(XMPManagerTesting::trimmingTrailingWhitespace(*packet), choice & 1,
                                                    choice & 2, rating, label, code);
    if (!rebuilt)
        return 0;
    if (const auto padded = XMPManagerTesting::pad(*rebuilt, packet->size())) {
        if (padded->size() != packet->size())
            std::abort(); // the file keeps its size
    }
    return 0;
}
