// The XMP packet inside DNG files: locating it in the first bytes of a file, rebuilding it
// with the marks, and padding it back into the room it had. The first byte chooses the marks.
#include "FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto [choice, file] = fuzz::split(data, size);
    const auto packet = XMPManagerTesting::locatePacket(file);
    if (!packet)
        return 0;
    if (file.indexOf(*packet) < 0)
        std::abort(); // the packet is a slice of the file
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
