// The walk over a TIFF structure's directories that runs before Exiv2's parse: IFD0's packet
// entries and the bytes the parse will read, on any bytes. Every range asked for lies within the
// structure, and the walk stays within its bounds.
#include "FuzzSupport.h"

#include <cstdlib>

namespace {

class Recording final : public TiffDirectories::Source {
public:
    explicit Recording(const QByteArray& bytes) : m_memory(bytes.constData(), size_t(bytes.size())) { }
    uint64_t size() const override { return m_memory.size(); }
    bool read(uint64_t at, void* out, size_t n) override { return m_memory.read(at, out, n); }
    void want(uint64_t at, uint64_t n) override
    {
        if (at > size() || n > size() - at)
            std::abort();
        wanted += n;
    }
    uint64_t wanted = 0;

private:
    TiffDirectories::MemorySource m_memory;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    Recording source(bytes);
    for (const TiffDirectories::Entry& e : TiffDirectories::packetEntries(source)) {
        if (e.tag != TiffDirectories::tagXmpPacket || e.at + 12 > uint64_t(bytes.size()))
            std::abort();
        if (e.bytes > 0 && (e.value > uint64_t(bytes.size()) || e.bytes > uint64_t(bytes.size()) - e.value))
            std::abort();
    }
    const int directories = TiffDirectories::wantParsedBytes(source);
    if (directories < 0 || directories > 64 || source.wanted > (16u << 20))
        std::abort();
    return 0;
}
