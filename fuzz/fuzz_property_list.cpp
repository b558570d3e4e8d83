// Property lists, binary and XML, as the metadata cache, cache registry and cull-timer files
// are read. What reads must write and read back.
#include "FuzzSupport.h"
#include "platform/PropertyList.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto value = PropertyList::read(fuzz::bytes(data, size));
    if (!value)
        return 0;
    if (const auto written = PropertyList::write(*value)) {
        if (!PropertyList::read(*written))
            std::abort();
    }
    return 0;
}
