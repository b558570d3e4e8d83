#include "platform/LibRawDecoding.h"

#include "platform/DecoderProcess.h"
#include "platform/SensorSize.h"

#include <QtGlobal>
#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VANTELLE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTELLE_ADDRESS_SANITIZER 1
#endif
#endif

namespace LibRawDecoding {

namespace {

using DecoderProtocol::Payload;
using DecoderProtocol::PixelFormat;
using DecoderProtocol::Reply;

// ImageDecode::Status, as the program reads it.
enum Status : int32_t {
    Complete = 0,
    Incomplete = -1,
    UnknownType = -3,
    InvalidData = -4,
    UnexpectedEOF = -5,
};

int32_t statusOf(int code)
{
    switch (code) {
    case LIBRAW_SUCCESS: return Complete;
    case LIBRAW_FILE_UNSUPPORTED: return UnknownType;
    case LIBRAW_IO_ERROR: return UnexpectedEOF;
    case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE:
    case LIBRAW_NO_THUMBNAIL: return Incomplete;
    default: return InvalidData;
    }
}

// The EXIF orientation of LibRaw's flip.
int32_t orientationOf(int flip)
{
    switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
    }
}

// ---- the memory the decoder allows itself ----------------------------------------------------

// The address space this process has mapped now, in bytes (0 when unknown).
qint64 mappedBytes()
{
    FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f)
        return 0;
    unsigned long long pages = 0;
    const int read = std::fscanf(f, "%llu", &pages);
    std::fclose(f);
    return read == 1 ? qint64(pages) * qint64(::sysconf(_SC_PAGESIZE)) : 0;
}

// While it lives, the process may map at most `allowance` bytes beyond what it maps now: an
// allocation past that fails, LibRaw gives up the file, and the decoder ends after its reply
// (the program starts another). Only the soft limit moves, so the next file gets its own
// allowance. Under AddressSanitizer, whose shadow memory takes terabytes of address space,
// nothing is limited.
class MemoryAllowance {
public:
    explicit MemoryAllowance(qint64 allowance)
    {
#ifdef VANTELLE_ADDRESS_SANITIZER
        Q_UNUSED(allowance);
#else
        set(allowance);
#endif
    }
    ~MemoryAllowance()
    {
        if (m_set)
            ::setrlimit(RLIMIT_AS, &m_before);
    }
    MemoryAllowance(const MemoryAllowance&) = delete;
    MemoryAllowance& operator=(const MemoryAllowance&) = delete;

private:
    void set(qint64 allowance)
    {
        const qint64 now = mappedBytes();
        if (now <= 0 || ::getrlimit(RLIMIT_AS, &m_before) != 0)
            return;
        rlimit limit = m_before;
        limit.rlim_cur = rlim_t(now + allowance);
        if (m_before.rlim_max != RLIM_INFINITY)
            limit.rlim_cur = std::min(limit.rlim_cur, m_before.rlim_max);
        m_set = ::setrlimit(RLIMIT_AS, &limit) == 0;
    }
    rlimit m_before {};
    bool m_set = false;
};

// What a file's header may cost before its sizes are known, and what its sensor data may cost
// after: LibRaw's 16-bit copy of the sensor data, its four-channel image, the processing's
// buffers and the result, with room for the threads its processing starts.
constexpr qint64 kOpenAllowance = qint64(1) << 30;
constexpr qint64 kDecodeBase = qint64(2) << 30;
constexpr qint64 kDecodeBytesPerPixel = 24;

// ---- the memory file a result goes back in ---------------------------------------------------

class SharedBuffer {
public:
    ~SharedBuffer()
    {
        if (m_data)
            ::munmap(m_data, m_size);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool create(size_t size)
    {
        if (size == 0)
            return false;
        m_fd = ::memfd_create("vantelle-decoded", MFD_CLOEXEC);
        if (m_fd < 0 || ::ftruncate(m_fd, off_t(size)) != 0)
            return false;
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (p == MAP_FAILED)
            return false;
        m_data = static_cast<uchar*>(p);
        m_size = size;
        return true;
    }
    uchar* data() const { return m_data; }
    size_t size() const { return m_size; }
    // The descriptor, for the caller to send and close; the mapping goes.
    int release()
    {
        if (m_data)
            ::munmap(m_data, m_size);
        m_data = nullptr;
        return std::exchange(m_fd, -1);
    }

private:
    int m_fd = -1;
    uchar* m_data = nullptr;
    size_t m_size = 0;
};

int bytesPerLine(int width, int bytesPerPixel) { return (width * bytesPerPixel + 3) & ~3; }

// ---- the file as LibRaw reads it ---------------------------------------------------------------

// The file as LibRaw reads it, watched while the sensor data is unpacked. LibRaw reports no
// error when that data is not in the file (pruned, or offsets pointing past the end): it seeks
// there, reads nothing and leaves its buffers as they were. The watch notes a seek past the end,
// reads that start at or past the end, and how many bytes the decoder consumed.
// The stream keeps its own buffer over the file, so that watching costs nothing on the paths a
// decoder takes byte by byte: a byte is taken from the buffer exactly as before, the position
// is known without asking the system, and the bytes consumed are counted at seeks, not per byte.
class WatchedFileStream final : public LibRaw_abstract_datastream {
public:
    WatchedFileStream(int fd, const char* name) : m_name(name), m_fd(fd)
    {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            m_fd = -1;
        m_size = m_fd >= 0 ? INT64(st.st_size) : 0;
        m_cur = m_end = m_buffer.data();
    }

    void watch()
    {
        m_watching = true;
        m_seekPastEnd = false;
        m_askedPastEnd = 0;
        m_given = 0;
        m_mark = position();
    }
    void stopWatching()
    {
        noteConsumed();
        m_watching = false;
    }

    // Whether the last watch saw the decoder go for sensor data the file does not hold: a seek
    // past the end, more than a bit reader's look-ahead asked for at the end, or (for `pixels`
    // sensor pixels) too few bytes read to hold them at any compression a camera uses.
    bool missedSensorData(qint64 pixels) const
    {
        constexpr qint64 lookAheadBytes = 16;
        constexpr qint64 pixelsPerByteAtMost = 4096;
        return m_seekPastEnd || m_askedPastEnd > lookAheadBytes || m_given < pixels / pixelsPerByteAtMost;
    }

    int valid() override { return m_fd >= 0 ? 1 : 0; }
    INT64 size() override { return m_size; }
    INT64 tell() override { return position(); }
    int eof() override { return position() >= m_size ? 1 : 0; }
    const char* fname() override { return m_name.c_str(); }
    void* make_jas_stream() override { return nullptr; }

    int get_char() override
    {
        if (m_cur < m_end) [[likely]]
            return *m_cur++;
        return nextBuffer();
    }

    int read(void* ptr, size_t size, size_t nmemb) override
    {
        const size_t wanted = size * nmemb;
        if (wanted == 0 || m_fd < 0)
            return 0;
        if (m_watching && position() >= m_size)
            m_askedPastEnd += qint64(wanted);
        auto* out = static_cast<unsigned char*>(ptr);
        size_t done = std::min(wanted, size_t(m_end - m_cur));
        if (done > 0) {
            std::memcpy(out, m_cur, done);
            m_cur += done;
        }
        if (done < wanted && wanted - done >= kBufferBytes) {
            // Large reads go straight to the caller's memory.
            const INT64 at = position();
            const size_t got = readAt(out + done, wanted - done, at);
            done += got;
            m_bufferAt = at + INT64(got);
            m_cur = m_end = m_buffer.data();
        }
        while (done < wanted) {
            if (fill() == 0)
                break;
            const size_t n = std::min(wanted - done, size_t(m_end - m_cur));
            std::memcpy(out + done, m_cur, n);
            m_cur += n;
            done += n;
        }
        return int(done / size);
    }

    int seek(INT64 offset, int whence) override
    {
        INT64 target = offset;
        if (whence == SEEK_CUR)
            target += position();
        else if (whence == SEEK_END)
            target += m_size;
        if (target < 0)
            return 1;
        noteConsumed();
        const INT64 filled = INT64(m_end - m_buffer.data());
        if (target >= m_bufferAt && target <= m_bufferAt + filled) {
            m_cur = m_buffer.data() + (target - m_bufferAt);
        } else {
            m_bufferAt = target;
            m_cur = m_end = m_buffer.data();
        }
        m_mark = target;
        if (m_watching && target > m_size)
            m_seekPastEnd = true;
        return 0;
    }

    // One line, with its newline, as fgets reads it; null when nothing is left.
    char* gets(char* str, int sz) override
    {
        if (sz <= 0)
            return nullptr;
        int n = 0;
        while (n < sz - 1) {
            const int c = get_char();
            if (c == EOF)
                break;
            str[n++] = char(c);
            if (c == '\n')
                break;
        }
        if (n == 0)
            return nullptr;
        str[n] = '\0';
        return str;
    }

    // One number ("%d" or "%f", the two forms LibRaw asks for) after blanks; EOF when none.
    int scanf_one(const char* fmt, void* val) override
    {
        int c = get_char();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            c = get_char();
        std::string text;
        while (c != EOF && text.size() < 64 && (std::isdigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
            text.push_back(char(c));
            c = get_char();
        }
        if (c != EOF)
            seek(-1, SEEK_CUR);
        if (text.empty())
            return EOF;
        char* end = nullptr;
        if (std::strcmp(fmt, "%d") == 0) {
            const long v = std::strtol(text.c_str(), &end, 10);
            if (end == text.c_str())
                return EOF;
            *static_cast<int*>(val) = int(v);
        } else {
            const float v = std::strtof(text.c_str(), &end);
            if (end == text.c_str())
                return EOF;
            *static_cast<float*>(val) = v;
        }
        return 1;
    }

private:
    // As small as the file stream LibRaw opens itself: the big buffers a decode allocates and
    // frees are then laid out in memory as they were, and reused alike.
    static constexpr size_t kBufferBytes = 8 << 10;

    INT64 position() const { return m_bufferAt + INT64(m_cur - m_buffer.data()); }

    void noteConsumed()
    {
        if (m_watching)
            m_given += qint64(std::max<INT64>(0, position() - m_mark));
    }

    size_t readAt(unsigned char* out, size_t n, INT64 at)
    {
        size_t done = 0;
        while (done < n && at + INT64(done) < m_size) {
            const ssize_t got = ::pread(m_fd, out + done, n - done, off_t(at + INT64(done)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += size_t(got);
        }
        return done;
    }

    // The next bytes of the file into the buffer, from the current position; how many.
    size_t fill()
    {
        const INT64 at = position();
        if (m_buffer.empty())
            m_buffer.resize(kBufferBytes);
        const size_t got = m_fd >= 0 ? readAt(m_buffer.data(), m_buffer.size(), at) : 0;
        m_bufferAt = at;
        m_cur = m_buffer.data();
        m_end = m_cur + got;
        return got;
    }

    // Out of line, so that get_char's common path saves no registers.
    [[gnu::noinline]] int nextBuffer()
    {
        if (fill() == 0) {
            if (m_watching)
                ++m_askedPastEnd;
            return EOF;
        }
        return *m_cur++;
    }

    std::string m_name;
    std::vector<unsigned char> m_buffer; // allocated at the first read
    int m_fd = -1; // not owned
    INT64 m_size = 0;
    INT64 m_bufferAt = 0; // the file offset of m_buffer[0]
    unsigned char* m_cur = nullptr;
    unsigned char* m_end = nullptr;
    bool m_watching = false;
    bool m_seekPastEnd = false;
    qint64 m_askedPastEnd = 0;
    qint64 m_given = 0;
    INT64 m_mark = 0; // where the bytes not yet counted in m_given begin
};

// ---- a quick rendering for thumbnail sizes ---------------------------------------------------

// A quick reduced rendering of unpacked RAW data for thumbnail sizes: every k x k block of
// sensor pixels becomes one output pixel (per-colour averages, black level, white balance,
// the camera-to-sRGB matrix, and LibRaw's 1 % auto-brightness and BT.709 curve), four bytes a
// pixel (RGBX). No demosaic is needed at that reduction. False when the data is of a kind this
// does not handle (X-Trans, Fuji's rotated sensors, no colour data); the caller then uses
// LibRaw's full processing.
bool draftRender(LibRaw& raw, int k, SharedBuffer& out, Reply& reply)
{
    const auto& rd = raw.imgdata.rawdata;
    const auto& sz = raw.imgdata.sizes;
    const auto& col = raw.imgdata.color;
    const auto& id = raw.imgdata.idata;
    const bool bayer = rd.raw_image && id.filters >= 1000 && id.colors == 3;
    const bool three = rd.color3_image != nullptr;
    const bool four = rd.color4_image != nullptr;
    if (k < 2 || (!bayer && !three && !four) || raw.get_internal_data_pointer()->internal_output_params.fuji_width)
        return false;
    const int w = sz.width / k, h = sz.height / k;
    if (w < 1 || h < 1 || col.maximum <= col.black)
        return false;
    float mul[4];
    const bool camWB = col.cam_mul[0] > 0 && col.cam_mul[1] > 0 && col.cam_mul[2] > 0;
    for (int c = 0; c < 4; ++c)
        mul[c] = camWB ? col.cam_mul[c] : col.pre_mul[c];
    if (mul[3] <= 0)
        mul[3] = mul[1];
    if (mul[0] <= 0 || mul[1] <= 0 || mul[2] <= 0)
        mul[0] = mul[1] = mul[2] = mul[3] = 1;
    const float least = std::min({ mul[0], mul[1], mul[2], mul[3] });
    float scale[4], black[4];
    for (int c = 0; c < 4; ++c) {
        black[c] = float(col.black + col.cblack[c]);
        scale[c] = mul[c] / least / std::max(1.0f, float(col.maximum) - black[c]);
    }
    const size_t pitch = sz.raw_pitch;
    const auto* base = reinterpret_cast<const uchar*>(bayer ? static_cast<const void*>(rd.raw_image)
                                                            : three ? static_cast<const void*>(rd.color3_image)
                                                                    : static_cast<const void*>(rd.color4_image));
    int pattern[8][2] = {};
    if (bayer)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 2; ++c)
                pattern[r][c] = raw.COLOR(r, c);
    const int channels = bayer ? 1 : three ? 3 : 4;
    std::vector<uint16_t> levels(size_t(w) * h * 3);
    std::vector<size_t> histogram(4096, 0);
    std::vector<uint64_t> sums(size_t(w) * 4);
    std::vector<uint32_t> counts(size_t(w) * 4);
    for (int oy = 0; oy < h; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        for (int dy = 0; dy < k; ++dy) {
            const int row = oy * k + dy;
            const auto* line = reinterpret_cast<const ushort*>(base + (size_t(row) + sz.top_margin) * pitch)
                + size_t(sz.left_margin) * channels;
            if (bayer) {
                // Within a row the colours alternate: sum the two parities of a block apart
                // in registers, then add each to its colour once per block.
                const int* colours = pattern[row & 7];
                for (int ox = 0; ox < w; ++ox) {
                    const int x0 = ox * k;
                    const ushort* p = line + x0;
                    uint32_t first = 0, second = 0;
                    int dx = 0;
                    for (; dx + 1 < k; dx += 2) {
                        first += p[dx];
                        second += p[dx + 1];
                    }
                    if (dx < k)
                        first += p[dx];
                    const int a = colours[x0 & 1], b = colours[(x0 + 1) & 1];
                    uint64_t* sum = &sums[size_t(ox) * 4];
                    uint32_t* count = &counts[size_t(ox) * 4];
                    sum[a] += first;
                    sum[b] += second;
                    count[a] += uint32_t((k + 1) / 2);
                    count[b] += uint32_t(k / 2);
                }
            } else {
                const ushort* px = line;
                for (int ox = 0; ox < w; ++ox) {
                    uint64_t* sum = &sums[size_t(ox) * 4];
                    for (int dx = 0; dx < k; ++dx, px += channels)
                        for (int c = 0; c < channels; ++c)
                            sum[c] += px[c];
                }
            }
        }
        for (int ox = 0; ox < w; ++ox) {
            const uint64_t* sum = &sums[size_t(ox) * 4];
            const uint32_t* count = &counts[size_t(ox) * 4];
            float cam[4];
            for (int c = 0; c < 4; ++c) {
                const uint32_t n = bayer ? count[c] : (c < channels ? uint32_t(k * k) : 0);
                cam[c] = n ? (float(sum[c]) / float(n) - black[c]) * scale[c] : -1.0f;
            }
            if (cam[3] >= 0 && cam[1] >= 0)
                cam[1] = (cam[1] + cam[3]) * 0.5f; // the second green
            else if (cam[1] < 0)
                cam[1] = cam[3];
            for (int c = 0; c < 3; ++c)
                cam[c] = cam[c] < 0 ? 0.0f : cam[c] > 1 ? 1.0f : cam[c];
            uint16_t* level = &levels[(size_t(oy) * w + ox) * 3];
            for (int r = 0; r < 3; ++r) {
                const float v = col.rgb_cam[r][0] * cam[0] + col.rgb_cam[r][1] * cam[1] + col.rgb_cam[r][2] * cam[2];
                const int l = v <= 0 ? 0 : v >= 1 ? 4095 : int(v * 4095.0f);
                level[r] = uint16_t(l);
                ++histogram[l];
            }
        }
    }
    // Brightness as LibRaw's default: the level that 1 % of the values exceed becomes white.
    const size_t clip = levels.size() / 100;
    size_t above = 0;
    int white = 4095;
    while (white > 32 && (above += histogram[white]) <= clip)
        --white;
    const float gain = 4095.0f / float(white);
    static const std::array<uchar, 4096> curve = [] {
        std::array<uchar, 4096> table {};
        for (int i = 0; i < 4096; ++i) {
            const double v = i / 4095.0;
            const double g = v < 0.018 ? 4.5 * v : 1.099 * std::pow(v, 0.45) - 0.099; // LibRaw's default curve
            table[i] = uchar(std::clamp(std::lround(g * 255.0), 0L, 255L));
        }
        return table;
    }();
    // Four bytes a pixel, the layout the reducer and the encoder take as it is.
    const int bpl = bytesPerLine(w, 4);
    if (!out.create(size_t(bpl) * size_t(h)))
        return false;
    for (int y = 0; y < h; ++y) {
        uchar* line = out.data() + size_t(y) * bpl;
        const uint16_t* in = &levels[size_t(y) * w * 3];
        for (int x = 0; x < w; ++x, in += 3, line += 4) {
            line[0] = curve[std::min(4095, int(in[0] * gain))];
            line[1] = curve[std::min(4095, int(in[1] * gain))];
            line[2] = curve[std::min(4095, int(in[2] * gain))];
            line[3] = 0xFF;
        }
    }
    reply.payload = Payload::Pixels;
    reply.format = PixelFormat::Rgbx8888;
    reply.width = w;
    reply.height = h;
    reply.bytesPerLine = bpl;
    reply.payloadBytes = out.size();
    return true;
}

// ---- one file --------------------------------------------------------------------------------

// LibRaw opened on a watched stream of one file, for one request.
class Opened {
public:
    Opened(int fd, const char* path) : m_stream(fd, path)
    {
        m_raw.set_dataerror_handler(&Opened::noteDataError, this);
        if (!m_stream.valid()) {
            m_rc = LIBRAW_IO_ERROR;
            return;
        }
        try {
            const MemoryAllowance allowance(kOpenAllowance);
            m_rc = m_raw.open_datastream(&m_stream);
        } catch (...) {
            m_rc = LIBRAW_UNSPECIFIED_ERROR;
        }
    }
    bool ok() const { return m_rc == LIBRAW_SUCCESS && m_raw.imgdata.sizes.width > 0; }
    int code() const { return m_rc; }
    LibRaw& raw() { return m_raw; }
    WatchedFileStream& stream() { return m_stream; }
    bool exhausted() const { return m_exhausted; }
    int32_t orientation() { return orientationOf(m_raw.imgdata.sizes.flip); }

    // The facts LibRaw read from the header.
    DecoderProtocol::Facts facts() const
    {
        const auto& d = m_raw.imgdata;
        DecoderProtocol::Facts f;
        f.width = d.sizes.width;
        f.height = d.sizes.height;
        f.rawWidth = d.sizes.raw_width;
        f.rawHeight = d.sizes.raw_height;
        f.orientation = orientationOf(d.sizes.flip);
        f.exposureTime = std::isfinite(d.other.shutter) && d.other.shutter > 0 ? d.other.shutter : 0;
        f.fNumber = std::isfinite(d.other.aperture) && d.other.aperture > 0 ? d.other.aperture : 0;
        f.iso = std::isfinite(d.other.iso_speed) && d.other.iso_speed > 0 ? d.other.iso_speed : 0;
        f.timestamp = d.other.timestamp > 0 ? int64_t(d.other.timestamp) : 0;
        std::snprintf(f.make, sizeof f.make, "%s", d.idata.make);
        std::snprintf(f.model, sizeof f.model, "%s", d.idata.model);
        return f;
    }

    // The sensor data rendered; the reply's status says how far it got.
    void render(int maxPixelSize, bool withTransform, SharedBuffer& out, Reply& reply)
    {
        reply.status = decode(maxPixelSize, withTransform, out, reply);
    }

private:
    int32_t decode(int maxPixelSize, bool withTransform, SharedBuffer& out, Reply& reply)
    {
        auto& sizes = m_raw.imgdata.sizes;
        // A header that claims more pixels than the file can hold: nothing is allocated for them.
        if (!SensorSize::fits(sizes.raw_width, sizes.raw_height, m_stream.size()))
            return InvalidData;
        const qint64 pixels = qint64(sizes.raw_width) * sizes.raw_height;
        const MemoryAllowance allowance(kDecodeBase + kDecodeBytesPerPixel * std::max<qint64>(pixels, qint64(sizes.width) * sizes.height));
        try {
            auto& params = m_raw.imgdata.params;
            params.output_bps = 8;
            params.use_camera_wb = 1;
            params.user_flip = withTransform ? -1 : 0;
            const int native = std::max(int(sizes.width), int(sizes.height));
            params.half_size = (maxPixelSize > 0 && native / 2 >= maxPixelSize) ? 1 : 0;
            // Thumbnail-sized decodes are reduced afterwards: linear interpolation is enough
            // there and about twice as fast as AHD.
            params.user_qual = (maxPixelSize > 0 && maxPixelSize <= 2048) ? 0 : 3;
            m_dataError = 0;
            const int errorsBefore = m_raw.error_count();
            m_stream.watch();
            int rc = m_raw.unpack();
            m_stream.stopWatching();
            if (rc != LIBRAW_SUCCESS)
                return noteFailure(rc);
            // LibRaw goes on past sensor data it cannot read (damaged, or cut short) and leaves
            // zeros in its place: the picture would pass a broken file off as a black (or white)
            // photograph. The file counts as undecodable instead.
            if (m_dataError != 0 || m_raw.error_count() > errorsBefore)
                return m_dataError != 0 ? m_dataError : InvalidData;
            // Sensor data the file does not hold at all: LibRaw's buffers keep whatever the
            // memory held before, a different picture each time.
            if (m_stream.missedSensorData(pixels))
                return UnexpectedEOF;
            // Small targets: a block-averaged draft of the sensor data instead of a full render.
            if (maxPixelSize > 0 && maxPixelSize <= 2048 && draftRender(m_raw, native / maxPixelSize, out, reply)) {
                reply.orientation = withTransform ? orientation() : 1;
                return Complete;
            }
            rc = m_raw.dcraw_process();
            if (rc != LIBRAW_SUCCESS)
                return noteFailure(rc);
            int width = 0, height = 0, colors = 0, bps = 0;
            m_raw.get_mem_image_format(&width, &height, &colors, &bps);
            if (width < 1 || height < 1 || bps != 8 || (colors != 3 && colors != 1))
                return InvalidData;
            const int bpl = bytesPerLine(width, colors);
            if (!out.create(size_t(bpl) * size_t(height)))
                return noteFailure(LIBRAW_UNSUFFICIENT_MEMORY);
            rc = m_raw.copy_mem_image(out.data(), bpl, 0);
            if (rc != LIBRAW_SUCCESS)
                return noteFailure(rc);
            reply.payload = Payload::Pixels;
            reply.format = colors == 3 ? PixelFormat::Rgb888 : PixelFormat::Grayscale8;
            reply.width = width;
            reply.height = height;
            reply.bytesPerLine = bpl;
            reply.payloadBytes = out.size();
            reply.orientation = 1; // LibRaw has applied it (user_flip)
            return Complete;
        } catch (const std::bad_alloc&) {
            return noteFailure(LIBRAW_UNSUFFICIENT_MEMORY);
        } catch (...) {
            return InvalidData;
        }
    }

    int32_t noteFailure(int rc)
    {
        if (rc == LIBRAW_UNSUFFICIENT_MEMORY)
            m_exhausted = true;
        return statusOf(rc);
    }

    // LibRaw's report of unreadable sensor data: the offset, or -1 at the end of the file. (It
    // reports only the first of a run; error_count() counts them all.)
    static void noteDataError(void* data, const char*, const int offset)
    {
        auto* self = static_cast<Opened*>(data);
        if (self->m_dataError == 0)
            self->m_dataError = offset < 0 ? UnexpectedEOF : InvalidData;
    }

    WatchedFileStream m_stream; // before m_raw: LibRaw goes first
    LibRaw m_raw { LIBRAW_OPTIONS_NONE };
    int m_rc = LIBRAW_UNSPECIFIED_ERROR;
    int32_t m_dataError = 0;
    bool m_exhausted = false;
};

// The file opened for one request (LibRaw's objects are large: on the heap, so a decoder's stack
// stays small); null, with the reply's status saying why, when LibRaw refuses it.
std::unique_ptr<Opened> open(int fd, const char* path, Reply& reply)
{
    auto opened = std::make_unique<Opened>(fd, path);
    if (opened->ok())
        return opened;
    reply.status = opened->code() == LIBRAW_SUCCESS ? InvalidData : statusOf(opened->code());
    return nullptr;
}

Output finish(Output out, SharedBuffer& buffer, bool exhausted)
{
    if (out.reply.payload != Payload::None && out.reply.status == Complete)
        out.payload = buffer.release();
    else
        out.reply.payload = Payload::None;
    out.exhausted = exhausted;
    if (exhausted)
        out.reply.flags |= DecoderProtocol::Ending;
    return out;
}

} // namespace

Output facts(int fd, const char* path)
{
    DecoderProcess::requireDecoder();
    Output out;
    if (const auto opened = open(fd, path, out.reply)) {
        out.reply.hasFacts = 1;
        out.reply.facts = opened->facts();
    }
    return out;
}

Output thumbnail(int fd, const char* path, int maxPixelSize, bool withTransform)
{
    DecoderProcess::requireDecoder();
    Output out;
    SharedBuffer buffer;
    auto opened = open(fd, path, out.reply);
    if (!opened)
        return out;
    LibRaw& raw = opened->raw();
    try {
        const MemoryAllowance allowance(kOpenAllowance);
        if (raw.unpack_thumb() == LIBRAW_SUCCESS) {
            const auto& t = raw.imgdata.thumbnail;
            if (t.tformat == LIBRAW_THUMBNAIL_JPEG && t.thumb && t.tlength > 0 && buffer.create(t.tlength)) {
                std::memcpy(buffer.data(), t.thumb, t.tlength);
                out.reply.payload = Payload::Jpeg;
                out.reply.payloadBytes = t.tlength;
            } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.thumb && t.tcolors == 3 && t.twidth > 0 && t.theight > 0
                       && qint64(t.tlength) >= qint64(t.twidth) * t.theight * 3) {
                const int bpl = bytesPerLine(t.twidth, 3);
                if (buffer.create(size_t(bpl) * t.theight)) {
                    for (int y = 0; y < t.theight; ++y)
                        std::memcpy(buffer.data() + size_t(y) * bpl, t.thumb + size_t(y) * t.twidth * 3, size_t(t.twidth) * 3);
                    out.reply.payload = Payload::Pixels;
                    out.reply.format = PixelFormat::Rgb888;
                    out.reply.width = t.twidth;
                    out.reply.height = t.theight;
                    out.reply.bytesPerLine = bpl;
                    out.reply.payloadBytes = buffer.size();
                }
            }
        }
    } catch (...) {
    }
    if (out.reply.payload != Payload::None) {
        out.reply.status = Complete;
        out.reply.orientation = withTransform ? opened->orientation() : 1;
        return finish(std::move(out), buffer, false);
    }
    // No thumbnail of its own: a failed thumbnail read leaves LibRaw refusing further calls, so
    // the sensor data is read from a fresh opening.
    opened.reset();
    opened = open(fd, path, out.reply);
    if (!opened)
        return out;
    opened->render(maxPixelSize, withTransform, buffer, out.reply);
    if (out.reply.status == Complete)
        out.reply.flags |= DecoderProtocol::RenderedRaw;
    return finish(std::move(out), buffer, opened->exhausted());
}

Output exhaustMemoryForTests()
{
    DecoderProcess::requireDecoder();
    Output out;
    const MemoryAllowance allowance(kOpenAllowance);
    void* memory = std::malloc(size_t(2 * kOpenAllowance));
    out.reply.status = memory ? Complete : InvalidData;
    out.exhausted = memory == nullptr;
    if (out.exhausted)
        out.reply.flags |= DecoderProtocol::Ending;
    std::free(memory);
    return out;
}

Output render(int fd, const char* path, int maxPixelSize, bool withTransform)
{
    DecoderProcess::requireDecoder();
    Output out;
    SharedBuffer buffer;
    const auto opened = open(fd, path, out.reply);
    if (!opened)
        return out;
    opened->render(maxPixelSize, withTransform, buffer, out.reply);
    return finish(std::move(out), buffer, opened->exhausted());
}

} // namespace LibRawDecoding
