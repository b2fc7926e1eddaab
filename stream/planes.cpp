// Bit planes: the codes of a block moved into and out of the planes of its
// coded form (stream.h draws the layout), and the decoder's whole work on
// one coded block, planes to samples. Each conversion exists as portable
// integer code and, where the compiler targets SSE2 (always on x86-64, and
// on 32-bit x86 as the build sets it up), as SSE2 code; both give the same
// bytes. On processors with SSSE3, checked at run time, a whole block of up
// to sixteen codes is decoded in vectors.
#include "planes.h"

#include "codec_internal.h"
#include "stream.h"


#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KRALOPAK_SSSE3_PATH
#include <tmmintrin.h>
#endif

namespace kralopak::detail {

namespace {

constexpr std::uint64_t LOW_BITS = 0x0101010101010101ull;

// Bytes of one plane, in the type of the sample and plane indexes.
constexpr std::int32_t PLANE = static_cast<std::int32_t>(PLANE_SIZE);

// Eight bytes as a word, byte j in bits 8j..8j+7 whatever the host order.
std::uint64_t load8(const std::uint8_t* p)
{
    std::uint64_t w = 0;
    for (std::int32_t j = 7; j >= 0; --j) {
        w = (w << 8) | p[j];
    }
    return w;
}

void store8(std::uint8_t* p, std::uint64_t w)
{
    for (std::int32_t j = 0; j < 8; ++j) {
        p[j] = static_cast<std::uint8_t>(w >> (8 * j));
    }
}

// spread[b] has in byte j the bit 7 - j of b: one plane byte laid out as the
// eight codes it covers, earliest code first.
struct spread_table {
    std::uint64_t word[256];
};

constexpr spread_table make_spread()
{
    spread_table t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint64_t w = 0;
        for (std::uint32_t j = 0; j < 8; ++j) {
            w |= static_cast<std::uint64_t>((b >> (7 - j)) & 1u) << (8 * j);
        }
        t.word[b] = w;
    }
    return t;
}

constexpr spread_table spread = make_spread();

}  // namespace

void pack_codes_portable(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes)
{
    constexpr std::int32_t GROUPS = BLOCK_SIZE / 8;
    for (std::int32_t g = 0; g < GROUPS; ++g) {
        std::uint64_t w = load8(codes + 8 * g);
        if (g == 0) {
            w &= ~static_cast<std::uint64_t>(0xFF);
        }
        // Bit p of byte j moves to bit 63 - j: byte j's bit lands at
        // 8j + (63 - 9j); products of other pairs fall below bit 56 at
        // distinct places or beyond bit 63, so nothing carries in.
        for (std::int32_t p = 0; p <= k; ++p) {
            const std::uint64_t bits = (w >> p) & LOW_BITS;
            planes[p * PLANE + g] = static_cast<std::uint8_t>((bits * 0x8040201008040201ull) >> 56);
        }
    }
}

void unpack_codes_portable(const std::uint8_t* planes, std::int32_t k, std::uint8_t* codes)
{
    constexpr std::int32_t GROUPS = BLOCK_SIZE / 8;
    for (std::int32_t g = 0; g < GROUPS; ++g) {
        std::uint64_t w = 0;
        for (std::int32_t p = 0; p <= k; ++p) {
            w |= spread.word[planes[p * PLANE + g]] << p;
        }
        store8(codes + 8 * g, w);
    }
}

#if defined(__SSE2__)

// The bytes of each 8-byte half reversed, so that movemask, which takes
// byte j's top bit into bit j, puts the earliest code in bit 7.
inline __m128i reversed_halves(__m128i v)
{
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// From plane K down to plane 0, the wanted bit is moved to the top of each
// byte: first by 7 - K, then by one more per plane (a 16-bit shift by at
// most 7 never carries a low byte's bit into bit 15). 64 codes at a time
// give one 8-byte store per plane; K is a constant so that the planes
// unroll.
template <std::int32_t K>
void pack_depth_sse2(const std::uint8_t* codes, std::uint8_t* planes)
{
    const __m128i first_zero = _mm_set_epi32(-1, -1, -1, -256);
    for (std::int32_t i = 0; i < BLOCK_SIZE; i += 64) {
        __m128i v[4];
        for (std::int32_t j = 0; j < 4; ++j) {
            v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i + 16 * j));
        }
        if (i == 0) {
            v[0] = _mm_and_si128(v[0], first_zero);
        }
        for (std::int32_t j = 0; j < 4; ++j) {
            v[j] = _mm_slli_epi16(reversed_halves(v[j]), 7 - K);
        }
        for (std::int32_t p = K; p >= 0; --p) {
            // Byte n of the word is the plane byte of codes i + 8n ..
            // i + 8n + 7; x86 stores the low byte first.
            std::uint64_t word = 0;
            for (std::int32_t j = 0; j < 4; ++j) {
                word |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v[j])))
                        << (16 * j);
                v[j] = _mm_add_epi8(v[j], v[j]);
            }
            std::memcpy(planes + p * PLANE + i / 8, &word, 8);
        }
    }
}

void pack_codes_sse2(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes)
{
    with_constant<DEPTH_COUNT>(k, [&](auto depth) { pack_depth_sse2<decltype(depth)::value>(codes, planes); });
}

// Sixty-four consecutive codes, as four vectors of sixteen.
struct sixty_four_codes {
    __m128i v[4];
};

// Codes i..i+63 from planes 0..k. Each plane's 8 bytes for them are spread
// so that vector v holds plane byte 2v in its low eight bytes and byte
// 2v + 1 in its high eight; byte j of each half keeps bit 7 - j. Planes are
// taken from k down to 0, the codes doubled before each (a byte-wise shift
// left by one) and 1 added where the plane's bit is set (comparing gives -1
// there).
inline sixty_four_codes spread_codes(const std::uint8_t* planes, std::int32_t k, std::int32_t i)
{
    const __m128i select = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    sixty_four_codes c{{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()}};
    for (std::int32_t p = k; p >= 0; --p) {
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(planes + p * PLANE + i / 8));
        const __m128i doubled = _mm_unpacklo_epi8(eight, eight);
        const __m128i lo = _mm_unpacklo_epi16(doubled, doubled);
        const __m128i hi = _mm_unpackhi_epi16(doubled, doubled);
        const __m128i copies[4] = {_mm_shuffle_epi32(lo, 0x50), _mm_shuffle_epi32(lo, 0xFA),
                                   _mm_shuffle_epi32(hi, 0x50), _mm_shuffle_epi32(hi, 0xFA)};
        for (std::int32_t v = 0; v < 4; ++v) {
            const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(copies[v], select), select);
            c.v[v] = _mm_sub_epi8(_mm_add_epi8(c.v[v], c.v[v]), set);
        }
    }
    return c;
}

void unpack_codes_sse2(const std::uint8_t* planes, std::int32_t k, std::uint8_t* codes)
{
    for (std::int32_t i = 0; i < BLOCK_SIZE; i += 64) {
        const sixty_four_codes c = spread_codes(planes, k, i);
        for (std::int32_t v = 0; v < 4; ++v) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i + 16 * v), c.v[v]);
        }
    }
}

#endif

// The forms the stream uses: SSE2 where the compiler targets it (every
// x86-64 and the 32-bit x86 builds), portable elsewhere.

void pack_codes(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes)
{
#if defined(__SSE2__)
    pack_codes_sse2(codes, k, planes);
#else
    pack_codes_portable(codes, k, planes);
#endif
}

void unpack_codes(const std::uint8_t* planes, std::int32_t k, std::uint8_t* codes)
{
#if defined(__SSE2__)
    unpack_codes_sse2(planes, k, codes);
#else
    unpack_codes_portable(planes, k, codes);
#endif
}

#if KRALOPAK_SSSE3_PATH

bool has_ssse3()
{
    return __builtin_cpu_supports("ssse3");
}

#define KRALOPAK_SSSE3 __attribute__((target("ssse3")))

// The decoder's chain over vectors of differences.
struct vector_chain {
    __m128i lo_table;  // low and high bytes of the reconstructed
    __m128i hi_table;  // difference of each code 0..15
    __m128i carry;     // the last sample so far, in every lane
    __m128i seen;      // every running sum or-ed together
};

// Running sums of eight 16-bit differences onto the carry, which becomes
// the last of them.
KRALOPAK_SSSE3 inline __m128i running_sums(vector_chain& c, __m128i d)
{
    d = _mm_add_epi16(d, _mm_slli_si128(d, 2));
    d = _mm_add_epi16(d, _mm_slli_si128(d, 4));
    d = _mm_add_epi16(d, _mm_slli_si128(d, 8));
    d = _mm_add_epi16(d, c.carry);
    const __m128i top = _mm_shufflehi_epi16(d, 0xFF);
    c.carry = _mm_unpackhi_epi64(top, top);
    c.seen = _mm_or_si128(c.seen, d);
    return d;
}

// Sixteen samples from sixteen codes. The code of sample 0 stands for no
// step (sample 0 is the first sample itself), so it adds nothing.
KRALOPAK_SSSE3 inline void sixteen_samples(vector_chain& c, __m128i codes, bool first_vector,
                                           std::uint8_t* out)
{
    const __m128i lo = _mm_shuffle_epi8(c.lo_table, codes);
    const __m128i hi = _mm_shuffle_epi8(c.hi_table, codes);
    __m128i d0 = _mm_unpacklo_epi8(lo, hi);
    if (first_vector) {
        d0 = _mm_and_si128(d0, _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    }
    const __m128i s0 = running_sums(c, d0);
    const __m128i s1 = running_sums(c, _mm_unpackhi_epi8(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(s0, s1));
}

// Planes to codes, lookup and the predictor's chain, all in vectors:
// sixteen codes at a time are spread from their planes (spread_codes), their reconstructed differences looked up as low and
// high bytes with pshufb, widened, and summed by a prefix sum onto the last
// sample before them. While every running sum stays in 0..255 no clamp has
// acted, so the sums are the samples. The first sum outside the range is
// exact (every step is within -255..255, so 16-bit lanes hold it) and sets
// a high byte in `seen`, which then reports the block as not decoded.
KRALOPAK_SSSE3 bool decode_planes_ssse3(const std::uint8_t* planes, std::int32_t k, std::int32_t m,
                                        std::uint8_t first, std::uint8_t* out)
{
    const std::int16_t* diff = diff_table(m, k);
    std::int16_t table[16] = {};
    for (std::int32_t c = 0; c <= level_table[k]; ++c) {
        table[c] = diff[c];
    }
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
    const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8));
    const __m128i lo_table = _mm_packus_epi16(_mm_and_si128(t0, low_byte), _mm_and_si128(t1, low_byte));
    const __m128i hi_table = _mm_packus_epi16(_mm_srli_epi16(t0, 8), _mm_srli_epi16(t1, 8));

    vector_chain chain{lo_table, hi_table, _mm_set1_epi16(first), _mm_setzero_si128()};
    for (std::int32_t i = 0; i < BLOCK_SIZE; i += 64) {
        const sixty_four_codes c = spread_codes(planes, k, i);
        for (std::int32_t v = 0; v < 4; ++v) {
            sixteen_samples(chain, c.v[v], i + v == 0, out + i + 16 * v);
        }
    }
    out[0] = first;
    const __m128i high_bytes = _mm_and_si128(chain.seen, _mm_set1_epi16(static_cast<std::int16_t>(0xFF00)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(high_bytes, _mm_setzero_si128())) == 0xFFFF;
}

#endif

void decode_planes_portable(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                            std::uint8_t* out)
{
    std::uint8_t codes[BLOCK_SIZE];
    unpack_codes(planes, k, codes);
    decode_codes(codes, k, m, first, out);
}

void decode_planes(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                   std::uint8_t* out)
{
#if KRALOPAK_SSSE3_PATH
    if (k <= SSSE3_MAX_DEPTH && has_ssse3() && decode_planes_ssse3(planes, k, m, first, out)) {
        return;
    }
#endif
    decode_planes_portable(planes, k, m, first, out);
}

}  // namespace kralopak::detail
