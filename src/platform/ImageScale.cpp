#include "platform/ImageScale.h"

#include <QColorSpace>

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace ImageScale {

namespace {

constexpr int kBits = 14;
constexpr int kOne = 1 << kBits;

// For each output position along one axis: the first input position and `count` weights
// (zero-padded), summing to kOne. start + count never passes the input's end. count is even
// whenever the input allows, so that the weights also go as 16-bit pairs, one 32-bit word
// per two taps, as the SIMD multiply-add takes them.
struct Taps {
    int count = 0;
    std::vector<int> start;
    std::vector<int16_t> weights; // out x count
    std::vector<int32_t> pairs;   // out x count / 2
    // For two neighbouring outputs at once: per tap pair, the first output's pair four times,
    // then the second's four times (one 256-bit multiply-add operand).
    std::vector<int32_t> wide; // out / 2 x count / 2 x 8
    // With two taps weighing (kOne - w, w), w below kOne: 2w per output, the rounding 16-bit
    // multiplier of the linear paths; empty otherwise.
    std::vector<int16_t> linear;
    // For one byte per pixel with linear weights: per eight outputs, the byte shuffle that picks
    // their first inputs (eight bytes) and second inputs (eight bytes) out of the 16 bytes from
    // the first output's start; empty when some eight outputs span more than 16 bytes.
    std::vector<uint8_t> shuffle;
};

Taps makeTaps(int in, int out)
{
    const double scale = double(in) / double(out); // >= 1
    // The tent's half width in input pixels: the reduction itself, so that every input pixel
    // counts and nothing aliases; for slight reductions (up to 1.5) plain linear interpolation,
    // which is as close to a windowed-sinc result there and touches half the pixels.
    const double support = scale <= 1.5 ? 1.0 : scale;
    // Input pixels whose centres lie strictly inside the tent.
    auto firstOf = [&](double centre) { return std::max(0, int(std::floor(centre - support - 0.5)) + 1); };
    auto lastOf = [&](double centre) { return std::min(in - 1, int(std::ceil(centre + support - 0.5)) - 1); };
    Taps t;
    for (int x = 0; x < out; ++x) {
        const double centre = (x + 0.5) * scale;
        t.count = std::max(t.count, lastOf(centre) - firstOf(centre) + 1);
    }
    t.count = std::min(in, std::max(1, (t.count + 1) & ~1));
    t.start.resize(size_t(out));
    t.weights.assign(size_t(out) * size_t(t.count), 0);
    std::vector<double> w(size_t(t.count));
    for (int x = 0; x < out; ++x) {
        const double centre = (x + 0.5) * scale;
        const int lo = firstOf(centre), hi = lastOf(centre);
        const int start = std::max(0, std::min(lo, in - t.count));
        double sum = 0;
        for (int i = 0; i < t.count; ++i) {
            const int p = start + i;
            const double d = std::abs((p + 0.5 - centre) / support);
            w[size_t(i)] = (p >= lo && p <= hi && d < 1.0) ? 1.0 - d : 0.0;
            sum += w[size_t(i)];
        }
        int16_t* q = &t.weights[size_t(x) * size_t(t.count)];
        if (sum <= 0) { // a centre exactly between two pixels of a tent one pixel wide
            q[std::clamp(int(centre) - start, 0, t.count - 1)] = kOne;
        } else {
            int total = 0, largest = 0;
            for (int i = 0; i < t.count; ++i) {
                q[i] = int16_t(std::lround(w[size_t(i)] / sum * kOne));
                total += q[i];
                if (q[i] > q[largest])
                    largest = i;
            }
            q[largest] = int16_t(q[largest] + (kOne - total));
        }
        t.start[size_t(x)] = start;
    }
    if (t.count % 2 == 0) {
        t.pairs.resize(t.weights.size() / 2);
        for (size_t i = 0; i < t.pairs.size(); ++i)
            t.pairs[i] = int32_t(uint32_t(uint16_t(t.weights[2 * i])) | (uint32_t(uint16_t(t.weights[2 * i + 1])) << 16));
        const size_t m = size_t(t.count / 2);
        t.wide.resize(size_t(out / 2) * m * 8);
        for (size_t q = 0; q < size_t(out / 2); ++q)
            for (size_t i = 0; i < m; ++i)
                for (size_t lane = 0; lane < 8; ++lane)
                    t.wide[(q * m + i) * 8 + lane] = t.pairs[(2 * q + lane / 4) * m + i];
    }
    if (t.count == 2) {
        t.linear.resize(size_t(out));
        for (int x = 0; x < out; ++x) {
            const int16_t* q = &t.weights[size_t(x) * 2];
            if (q[0] < 0 || q[1] < 0 || q[1] >= kOne || q[0] + q[1] != kOne) {
                t.linear.clear();
                break;
            }
            t.linear[size_t(x)] = int16_t(q[1] * 2);
        }
    }
    if (!t.linear.empty()) {
        t.shuffle.resize(size_t(out / 8) * 16);
        for (int g = 0; g + 8 <= out; g += 8) {
            const int from = t.start[size_t(g)];
            if (t.start[size_t(g + 7)] + 1 - from > 15) {
                t.shuffle.clear();
                break;
            }
            for (int k = 0; k < 8; ++k) {
                t.shuffle[size_t(g) * 2 + size_t(k)] = uint8_t(t.start[size_t(g + k)] - from);
                t.shuffle[size_t(g) * 2 + 8 + size_t(k)] = uint8_t(t.start[size_t(g + k)] + 1 - from);
            }
        }
    }
    return t;
}

// The taps of the last few reductions made on this thread: a plane's chroma pair, or a run of
// images of one size, needs them computed once.
std::shared_ptr<const Taps> tapsFor(int in, int out)
{
    struct Entry {
        int in = 0, out = 0;
        std::shared_ptr<const Taps> taps;
    };
    thread_local std::array<Entry, 6> cache;
    thread_local size_t next = 0;
    for (const Entry& e : cache)
        if (e.taps && e.in == in && e.out == out)
            return e.taps;
    Entry& e = cache[next];
    next = (next + 1) % cache.size();
    e = Entry { in, out, std::make_shared<const Taps>(makeTaps(in, out)) };
    return e.taps;
}

inline uchar clampByte(int v) { return uchar(std::clamp(v, 0, 255)); }

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define VANTELLE_SCALE_AVX2 1
bool hasAvx2()
{
    static const bool value = __builtin_cpu_supports("avx2");
    return value;
}
#endif

// One row along x: src holds the input row, dst receives the output pixels of C bytes.
template <int C>
void filterRow(const uchar* src, uchar* dst, const Taps& t)
{
    const int n = t.count;
    const size_t out = t.start.size();
    for (size_t x = 0; x < out; ++x) {
        const uchar* p = src + size_t(t.start[x]) * C;
        const int16_t* w = &t.weights[x * size_t(n)];
        int acc[C];
        for (int c = 0; c < C; ++c)
            acc[c] = kOne / 2;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < C; ++c)
                acc[c] += w[i] * p[i * C + c];
        for (int c = 0; c < C; ++c)
            dst[x * C + c] = clampByte(acc[c] >> kBits);
    }
}

#if defined(__SSE2__)
// Four bytes per pixel, an even tap count: two taps per multiply-add, channels paired.
void filterRow4Sse2(const uchar* src, uchar* dst, const Taps& t, size_t from)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(kOne / 2);
    const int m = t.count / 2;
    for (size_t x = from; x < t.start.size(); ++x) {
        const uchar* p = src + size_t(t.start[x]) * 4;
        const int32_t* w = &t.pairs[x * size_t(m)];
        __m128i acc = half;
        for (int i = 0; i < m; ++i, p += 8) {
            // Two pixels as 16-bit lanes, paired channel by channel: r0 r1 g0 g1 b0 b1 x0 x1.
            const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            const __m128i channels = _mm_unpacklo_epi16(a, _mm_srli_si128(a, 8));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(channels, _mm_set1_epi32(w[i])));
        }
        acc = _mm_srai_epi32(acc, kBits);
        const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(acc, acc), zero));
        std::memcpy(dst + x * 4, &v, 4);
    }
}
#endif

#if defined(VANTELLE_SCALE_AVX2)
// The same, two output pixels at a time.
__attribute__((target("avx2"))) void filterRow4Avx2(const uchar* src, uchar* dst, const Taps& t)
{
    const int m = t.count / 2;
    const size_t out = t.start.size();
    const __m256i half = _mm256_set1_epi32(kOne / 2);
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, //
                                           0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    size_t x = 0;
    for (; x + 2 <= out; x += 2) {
        const uchar* a = src + size_t(t.start[x]) * 4;
        const uchar* b = src + size_t(t.start[x + 1]) * 4;
        const auto* w = reinterpret_cast<const __m256i*>(&t.wide[x / 2 * size_t(m) * 8]);
        __m256i acc = half;
        for (int i = 0; i < m; ++i) {
            __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 8 * i));
            two = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(two), reinterpret_cast<const double*>(b + 8 * i)));
            const __m256i channels = _mm256_shuffle_epi8(_mm256_cvtepu8_epi16(two), order);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(channels, _mm256_loadu_si256(w + i)));
        }
        acc = _mm256_srai_epi32(acc, kBits);
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(acc, acc), acc);
        const __m128i both = _mm_unpacklo_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 4), both);
    }
    filterRow4Sse2(src, dst, t, x);
}
#endif

#if defined(VANTELLE_SCALE_AVX2)
// Four bytes per pixel, two taps weighing (kOne - w, w): a + (w (b - a) + kOne / 2) >> kBits
// per channel, the same bytes as the general filter, four output pixels at a time.
__attribute__((target("avx2"))) void filterRow4LinearAvx2(const uchar* src, uchar* dst, const Taps& t)
{
    const size_t out = t.start.size();
    const __m256i zero = _mm256_setzero_si256();
    size_t x = 0;
    for (; x + 4 <= out; x += 4) {
        auto pair = [&](size_t k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + size_t(t.start[k]) * 4)); };
        const __m128i p01 = _mm_unpacklo_epi64(pair(x), pair(x + 1));
        const __m128i p23 = _mm_unpacklo_epi64(pair(x + 2), pair(x + 3));
        const __m256i v = _mm256_setr_m128i(p01, p23); // a0 b0 a1 b1 | a2 b2 a3 b3
        const __m256i even = _mm256_unpacklo_epi8(v, zero); // a0 b0 | a2 b2, 16 bits a channel
        const __m256i odd = _mm256_unpackhi_epi8(v, zero);  // a1 b1 | a3 b3
        const int16_t* w = &t.linear[x];
        const __m256i we = _mm256_setr_epi16(w[0], w[0], w[0], w[0], 0, 0, 0, 0, w[2], w[2], w[2], w[2], 0, 0, 0, 0);
        const __m256i wo = _mm256_setr_epi16(w[1], w[1], w[1], w[1], 0, 0, 0, 0, w[3], w[3], w[3], w[3], 0, 0, 0, 0);
        const __m256i re = _mm256_add_epi16(even, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_srli_si256(even, 8), even), we));
        const __m256i ro = _mm256_add_epi16(odd, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_srli_si256(odd, 8), odd), wo));
        const __m256i both = _mm256_unpacklo_epi64(re, ro); // out0 out1 | out2 out3
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(both, both), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm256_castsi256_si128(packed));
    }
    for (; x < out; ++x) {
        const uchar* p = src + size_t(t.start[x]) * 4;
        const int w = t.linear[x] / 2;
        for (int c = 0; c < 4; ++c)
            dst[x * 4 + c] = uchar(p[c] + ((w * (int(p[4 + c]) - int(p[c])) + kOne / 2) >> kBits));
    }
}
#endif

#if defined(VANTELLE_SCALE_AVX2)
// One byte per pixel, two taps weighing (kOne - w, w): sixteen outputs at a time, each eight
// shuffled out of the 16 bytes from their first start (reaching up to 16 bytes past the input
// row, which has room), a + (w (b - a) + kOne / 2) >> kBits as the general filter gives.
__attribute__((target("avx2"))) void filterRow1LinearAvx2(const uchar* src, uchar* dst, const Taps& t)
{
    const size_t out = t.start.size();
    const __m256i zero = _mm256_setzero_si256();
    size_t x = 0;
    for (; x + 16 <= out; x += 16) {
        const __m256i window = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t.start[x])),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t.start[x + 8])));
        const __m256i picked = _mm256_shuffle_epi8(window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&t.shuffle[x * 2])));
        const __m256i a = _mm256_unpacklo_epi8(picked, zero), b = _mm256_unpackhi_epi8(picked, zero);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&t.linear[x]));
        const __m256i v = _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), w));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(packed));
    }
    for (; x < out; ++x) {
        const uchar* p = src + t.start[x];
        dst[x] = uchar(p[0] + (((t.linear[x] / 2) * (int(p[1]) - int(p[0])) + kOne / 2) >> kBits));
    }
}

// One byte per pixel, an even tap count: eight outputs at a time, each tap pair gathered as
// one 32-bit load. The loads reach up to two bytes past the input row (the row buffer has room).
__attribute__((target("avx2"))) void filterRow1Avx2(const uchar* src, uchar* dst, const Taps& t)
{
    const int m = t.count / 2;
    const size_t out = t.start.size();
    const __m256i half = _mm256_set1_epi32(kOne / 2);
    const __m256i low = _mm256_set1_epi32(0xFF), second = _mm256_set1_epi32(0xFF00);
    const __m256i lanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(m));
    const int* base = reinterpret_cast<const int*>(src);
    size_t x = 0;
    for (; x + 8 <= out; x += 8) {
        const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&t.start[x]));
        const int32_t* w = &t.pairs[x * size_t(m)];
        __m256i acc = half;
        for (int i = 0; i < m; ++i) {
            const __m256i v = _mm256_i32gather_epi32(base, _mm256_add_epi32(starts, _mm256_set1_epi32(2 * i)), 1);
            // The two bytes of the pair as 16-bit lanes, against the pair's two weights.
            const __m256i pair = _mm256_or_si256(_mm256_and_si256(v, low), _mm256_slli_epi32(_mm256_and_si256(v, second), 8));
            const __m256i weights = m == 1 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))
                                           : _mm256_i32gather_epi32(w + i, lanes, 4);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(pair, weights));
        }
        acc = _mm256_srai_epi32(acc, kBits);
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(acc, acc), acc);
        const uint32_t first = uint32_t(_mm256_extract_epi32(packed, 0)), last = uint32_t(_mm256_extract_epi32(packed, 4));
        std::memcpy(dst + x, &first, 4);
        std::memcpy(dst + x + 4, &last, 4);
    }
    for (; x < out; ++x) {
        const uchar* p = src + t.start[x];
        const int16_t* wx = &t.weights[x * size_t(t.count)];
        int acc = kOne / 2;
        for (int i = 0; i < t.count; ++i)
            acc += wx[i] * p[i];
        dst[x] = clampByte(acc >> kBits);
    }
}
#endif

// One output row along y: rows[i] are the count input rows of bytes bytes.
void filterColumnFrom(const uchar* const* rows, const int16_t* w, int n, uchar* dst, size_t bytes, size_t i)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(kOne / 2);
    for (; i + 16 <= bytes; i += 16) {
        __m128i acc0 = half, acc1 = half, acc2 = half, acc3 = half;
        for (int j = 0; j < n; j += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + i));
            const __m128i b = j + 1 < n ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j + 1] + i)) : zero;
            const int16_t w1 = j + 1 < n ? w[j + 1] : 0;
            const __m128i weights = _mm_set1_epi32(int(uint32_t(uint16_t(w[j])) | (uint32_t(uint16_t(w1)) << 16)));
            const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
            const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), weights));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), weights));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), weights));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), weights));
        }
        const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(acc0, kBits), _mm_srai_epi32(acc1, kBits));
        const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(acc2, kBits), _mm_srai_epi32(acc3, kBits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < bytes; ++i) {
        int acc = kOne / 2;
        for (int j = 0; j < n; ++j)
            acc += w[j] * rows[j][i];
        dst[i] = clampByte(acc >> kBits);
    }
}

#if defined(VANTELLE_SCALE_AVX2)
// The same, 32 bytes at a time (unpacking and packing within 128-bit lanes keeps the order).
__attribute__((target("avx2"))) void filterColumnAvx2(const uchar* const* rows, const int16_t* w, int n, uchar* dst,
                                                       size_t bytes)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(kOne / 2);
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i acc0 = half, acc1 = half, acc2 = half, acc3 = half;
        for (int j = 0; j < n; j += 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + i));
            const __m256i b = j + 1 < n ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j + 1] + i)) : zero;
            const int16_t w1 = j + 1 < n ? w[j + 1] : 0;
            const __m256i weights = _mm256_set1_epi32(int(uint32_t(uint16_t(w[j])) | (uint32_t(uint16_t(w1)) << 16)));
            const __m256i alo = _mm256_unpacklo_epi8(a, zero), ahi = _mm256_unpackhi_epi8(a, zero);
            const __m256i blo = _mm256_unpacklo_epi8(b, zero), bhi = _mm256_unpackhi_epi8(b, zero);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi16(alo, blo), weights));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi16(alo, blo), weights));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi16(ahi, bhi), weights));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi16(ahi, bhi), weights));
        }
        const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(acc0, kBits), _mm256_srai_epi32(acc1, kBits));
        const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(acc2, kBits), _mm256_srai_epi32(acc3, kBits));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
    }
    filterColumnFrom(rows, w, n, dst, bytes, i);
}
#endif

#if defined(VANTELLE_SCALE_AVX2)
// Two rows, weights (kOne - wb, wb): a + (wb * (b - a) + kOne / 2) >> kBits, the same bytes as
// the general filter gives, with one rounding multiply per 16 bytes instead of a widening
// multiply-add per 8.
__attribute__((target("avx2"))) void filterColumnLinearAvx2(const uchar* a, const uchar* b, int wb, uchar* dst,
                                                             size_t bytes)
{
    size_t i = 0;
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i w = _mm256_set1_epi16(int16_t(wb * 2)); // (x * 2wb + 2^14) >> 15 == (x * wb + 2^13) >> 14
        for (; i + 32 <= bytes; i += 32) { // wb < kOne: 2wb fits 16 bits
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
            const __m256i alo = _mm256_unpacklo_epi8(va, zero), ahi = _mm256_unpackhi_epi8(va, zero);
            const __m256i blo = _mm256_unpacklo_epi8(vb, zero), bhi = _mm256_unpackhi_epi8(vb, zero);
            const __m256i lo = _mm256_add_epi16(alo, _mm256_mulhrs_epi16(_mm256_sub_epi16(blo, alo), w));
            const __m256i hi = _mm256_add_epi16(ahi, _mm256_mulhrs_epi16(_mm256_sub_epi16(bhi, ahi), w));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
        }
    }
    for (; i < bytes; ++i)
        dst[i] = uchar(a[i] + ((wb * (int(b[i]) - int(a[i])) + kOne / 2) >> kBits));
}
#endif

void filterColumn(const uchar* const* rows, const int16_t* w, int n, uchar* dst, size_t bytes)
{
#if defined(VANTELLE_SCALE_AVX2)
    if (hasAvx2()) {
        if (n == 2 && w[0] >= 0 && w[1] >= 0 && w[1] < kOne && w[0] + w[1] == kOne)
            return filterColumnLinearAvx2(rows[0], rows[1], w[1], dst, bytes);
        return filterColumnAvx2(rows, w, n, dst, bytes);
    }
#endif
    filterColumnFrom(rows, w, n, dst, bytes, 0);
}

template <int C>
void filterRowAny(const uchar* src, uchar* dst, const Taps& t)
{
#if defined(__SSE2__)
    if constexpr (C == 4) {
        if (!t.pairs.empty()) {
#if defined(VANTELLE_SCALE_AVX2)
            if (hasAvx2())
                return t.linear.empty() ? filterRow4Avx2(src, dst, t) : filterRow4LinearAvx2(src, dst, t);
#endif
            return filterRow4Sse2(src, dst, t, 0);
        }
    }
#endif
#if defined(VANTELLE_SCALE_AVX2)
    if constexpr (C == 1) {
        if (!t.shuffle.empty() && hasAvx2())
            return filterRow1LinearAvx2(src, dst, t);
        if (!t.pairs.empty() && hasAvx2())
            return filterRow1Avx2(src, dst, t);
    }
#endif
    filterRow<C>(src, dst, t);
}

// Columns first, into one row of the source's width, then that row along x: the source is
// read once, and only one intermediate row exists.
template <int C>
void resample(const QImage& src, QImage& dst)
{
    const auto xTaps = tapsFor(src.width(), dst.width());
    const auto yTaps = tapsFor(src.height(), dst.height());
    const Taps& tx = *xTaps;
    const Taps& ty = *yTaps;
    const size_t rowBytes = size_t(src.width()) * C;
    std::vector<uchar> column(rowBytes + 32);
    std::vector<const uchar*> rows(static_cast<size_t>(ty.count));
    const uchar* bits = src.constBits();
    const qsizetype stride = src.bytesPerLine();
    for (int y = 0; y < dst.height(); ++y) {
        const int first = ty.start[size_t(y)];
        for (int j = 0; j < ty.count; ++j)
            rows[size_t(j)] = bits + stride * (first + j);
        filterColumn(rows.data(), &ty.weights[size_t(y) * size_t(ty.count)], ty.count, column.data(), rowBytes);
        filterRowAny<C>(column.data(), dst.scanLine(y), tx);
    }
}

int bytesPerPixel(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return 4;
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        return 3;
    case QImage::Format_Grayscale8:
        return 1;
    default:
        return 0;
    }
}

} // namespace

QImage reduced(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    size = size.boundedTo(image.size());
    if (size == image.size())
        return image;
    const int c = bytesPerPixel(image.format());
    if (c == 0)
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(size, image.format());
    if (out.isNull())
        return {};
    out.setColorSpace(image.colorSpace());
    switch (c) {
    case 4: resample<4>(image, out); break;
    case 3: resample<3>(image, out); break;
    default: resample<1>(image, out); break;
    }
    return out;
}

} // namespace ImageScale
