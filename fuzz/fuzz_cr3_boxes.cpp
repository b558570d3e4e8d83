// The CR3 box walks over a file's first bytes: the bounded read of CMT1, CMT2 and the XMP box,
// and the CMT1/CMT2 read used when Exiv2 refuses a CR3 file as a whole.
#include "FuzzSupport.h"
#include "platform/ImageSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray head = fuzz::bytes(data, size);
    (void)ImageSource::cr3BoundedProperties(head);
    (void)ImageSource::cr3HeadProperties(head);
    return 0;
}
