// The index file "index.dat": records after the magic, a torn tail ignored. What decodes must
// encode and decode to the same entries.
#include "FuzzSupport.h"
#include "files/IndexCache.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const IndexCache::Entries entries = IndexCache::decode(fuzz::bytes(data, size));
    if (IndexCache::decode(IndexCache::magic() + IndexCache::encodeRecords(entries)) != entries)
        std::abort();
    return 0;
}
