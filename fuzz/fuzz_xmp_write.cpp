// The XMP writer: the byte edits of the marks and the capture dates on any text. The first
// byte chooses the marks.
#include "FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto [choice, text] = fuzz::split(data, size);
    const bool tagged = choice & 1;
    const bool rejected = choice & 2;
    std::optional<QString> label;
    if (choice & 4)
        label = (choice & 8) ? QString() : QStringLiteral("Red & \"Blue\"");
    std::optional<int> rating;
    if (choice & 16)
        rating = (choice >> 5) & 1 ? 0 : 5;
    std::optional<int> degrees;
    if (choice & 64)
        degrees = 90 * ((choice >> 5) & 3);
    const bool addIfMissing = choice & 128;

    const qsizetype metaEnd = text.indexOf("</x:xmpmeta>");
    const QByteArray head = metaEnd < 0 ? text : text.left(metaEnd);
    const QByteArray edited = XMPManagerTesting::editHead(head, tagged, rejected, label, rating, degrees, addIfMissing);
    (void)XMPManagerTesting::holdsMarks(edited, tagged, rejected, label, rating, degrees);
    // Edits never grow the text without bound: each adds at most a few attributes.
    if (edited.size() > head.size() + 1024)
        std::abort();
    (void)XMPManagerTesting::setDateField(text, "exif:DateTimeOriginal", "2024-05-06T07:08:09");
    return 0;
}
