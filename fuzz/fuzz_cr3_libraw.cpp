// LibRaw's own parse of the CR3 files that the box structure check lets through: the check runs
// first, as on every decode path, and only a file it calls sound reaches LibRaw's open (its
// identify and CR3 box walk). A file that hangs or crashes here is one the check must refuse.
#include "FuzzSupport.h"
#include "platform/Cr3Structure.h"

#include <libraw/libraw.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file = fuzz::bytes(data, size);
    if (Cr3Structure::check(file).verdict != Cr3Structure::Verdict::Sound)
        return 0;
    // One decoder for the run: making one costs far more than a parse.
    static LibRaw* const raw = [] {
        auto* r = new LibRaw(LIBRAW_OPTIONS_NONE);
        r->set_dataerror_handler([](void*, const char*, int) {}, nullptr);
        return r;
    }();
    (void)raw->open_buffer(const_cast<uint8_t*>(data), size);
    raw->recycle();
    return 0;
}
