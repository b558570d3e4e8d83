// The CR3 box walk that reads CMT1 and CMT2 when Exiv2 refuses a CR3 file as a whole.
#include "FuzzSupport.h"
#include "platform/ImageSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)ImageSource::cr3HeadProperties(fuzz::bytes(data, size));
    return 0;
}
