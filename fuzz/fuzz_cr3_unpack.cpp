// LibRaw's decode of the CR3 files that the checks in front of the decoder let through: the box
// structure and raw image check, and the sensor-data size check, run first as in the program,
// and only a file they pass reaches LibRaw's open and, when its header fits the file as well,
// its unpack (the CR3 decoder itself). A file that crashes or hangs here is one the checks must
// refuse: in the program it would cost a decoder process and a second of the photographer's time.
#include "FuzzSupport.h"
#include "platform/Cr3Structure.h"
#include "platform/SensorSize.h"

#include <libraw/libraw.h>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file = fuzz::bytes(data, size);
    const Cr3Structure::Result structure = Cr3Structure::check(file);
    if (structure.verdict != Cr3Structure::Verdict::Sound || !structure.rawImageProblem.isEmpty())
        return 0;
    if (structure.rawSize && !SensorSize::fits(structure.rawSize->width(), structure.rawSize->height(), qint64(size)))
        return 0;
    // A decoder of its own for each file, as in a decoder process.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->set_dataerror_handler([](void*, const char*, int) {}, nullptr);
    if (raw->open_buffer(const_cast<uint8_t*>(data), size) != LIBRAW_SUCCESS)
        return 0;
    const auto& sizes = raw->imgdata.sizes;
    if (!SensorSize::fits(sizes.raw_width, sizes.raw_height, qint64(size)))
        return 0;
    (void)raw->unpack();
    return 0;
}
