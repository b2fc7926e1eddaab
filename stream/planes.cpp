// Bit planes: the codes of a block moved into and out of the planes of its
// coded form (stream.h draws the layout), and the decoder's whole work on
// one coded block, planes to samples. Each conversion exists as portable
// integer code and, where the compiler targets SSE2 (always on x86-64, and
// on 32-bit x86 as the build sets it up), as SSE2 code; both give the same
// bytes. On processors with SSSE3 or AVX2, checked at run time, a block of
// any depth is decoded in vectors (vector_decode.inc, included here once per
// instruction set) up to the first sample where a clamp acts, and from there
// by the codec's scalar chain.
#include "planes.h"

#include "codec_internal.h"
#include "stream.h"


#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KRALOPAK_SSSE3_PATH
#include <immintrin.h>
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

bool has_avx2()
{
    return __builtin_cpu_supports("avx2");
}

namespace {

// --- The tables both vector decoders share, in SSE2 ------------------------------

// The vector chain works on samples as bytes: a difference d is told by its
// size |d| (0..255) and a sign mask (0xFF where d > 0).

// Depths up to 3: the size and sign of each code 0..15 (zero above levels).
struct direct_table {
    __m128i size;
    __m128i sign;
};

template <std::int32_t K>
inline direct_table direct_of(const std::int16_t* diff)
{
    // The 2^(K+1) entries of the difference table, in 16-bit lanes.
    __m128i t0;
    __m128i t1 = _mm_setzero_si128();
    if constexpr (K == 0) {
        std::int32_t two;
        std::memcpy(&two, diff, sizeof two);
        t0 = _mm_cvtsi32_si128(two);
    } else if constexpr (K == 1) {
        t0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(diff));
    } else {
        t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff));
        if constexpr (K == 3) {
            t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + 8));
        }
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i size0 = _mm_max_epi16(t0, _mm_sub_epi16(zero, t0));
    const __m128i size1 = _mm_max_epi16(t1, _mm_sub_epi16(zero, t1));
    return {_mm_packus_epi16(size0, size1), _mm_packs_epi16(_mm_cmpgt_epi16(t0, zero), _mm_cmpgt_epi16(t1, zero))};
}

// From depth 4 on, with M above 0, the difference of code c is minus that
// of its mirror levels - c (at M 0 every code of the upper half stands for
// 1 and every other for 0). So the lower half, codes 0..2^K - 1 with
// differences -M..0, is a table of sizes over the mirrored code, in slices
// of sixteen: slice 0 as it is, slice j as its difference from slice j - 1
// (mod 256), so that the lookups of every slice up to the code's add up to
// its entry.
template <std::int32_t K>
struct folded_table {
    static constexpr std::size_t SLICES = std::size_t{1} << (K - 4);
    __m128i slice[SLICES];
};

template <std::int32_t K>
inline folded_table<K> folded_of(const std::int16_t* diff)
{
    folded_table<K> t;
    const __m128i zero = _mm_setzero_si128();
    __m128i before = zero;
    for (std::size_t j = 0; j < folded_table<K>::SLICES; ++j) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + 16 * j));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + 16 * j + 8));
        const __m128i sizes = _mm_packus_epi16(_mm_sub_epi16(zero, lo), _mm_sub_epi16(zero, hi));
        t.slice[j] = _mm_sub_epi8(sizes, before);
        before = sizes;
    }
    return t;
}

// --- SSSE3: sixteen codes a vector -------------------------------------------

namespace ssse3 {

#define KRALOPAK_VECTOR __attribute__((target("ssse3")))

using vec = __m128i;
constexpr std::int32_t LANES = 16;

KRALOPAK_VECTOR inline vec splat(std::int32_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
KRALOPAK_VECTOR inline vec widen(__m128i t) { return t; }
KRALOPAK_VECTOR inline vec and_(vec a, vec b) { return _mm_and_si128(a, b); }
KRALOPAK_VECTOR inline vec or_(vec a, vec b) { return _mm_or_si128(a, b); }
KRALOPAK_VECTOR inline vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }
KRALOPAK_VECTOR inline vec add(vec a, vec b) { return _mm_add_epi8(a, b); }
KRALOPAK_VECTOR inline vec sub(vec a, vec b) { return _mm_sub_epi8(a, b); }
KRALOPAK_VECTOR inline vec sub_sat(vec a, vec b) { return _mm_subs_epu8(a, b); }
KRALOPAK_VECTOR inline vec greater(vec a, vec b) { return _mm_cmpgt_epi8(a, b); }
KRALOPAK_VECTOR inline vec lookup16(vec table, vec index) { return _mm_shuffle_epi8(table, index); }
KRALOPAK_VECTOR inline vec without_lane_0(vec a) { return _mm_and_si128(a, _mm_set_epi64x(-1, ~0xFFLL)); }
KRALOPAK_VECTOR inline void store(std::uint8_t* p, vec a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a); }

// Bit j set where lane j is not 0.
KRALOPAK_VECTOR inline std::uint32_t nonzero_lanes(vec a)
{
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128()))) & 0xFFFFu;
}

struct code_group {
    vec v[64 / LANES];
};

// Bits 0..63 of each 64-bit half transposed as an 8 x 8 bit matrix (byte r,
// bit c goes to byte c, bit r): three exchanges of bit blocks.
inline __m128i transpose_bits(__m128i x)
{
    const __m128i m1 = _mm_set1_epi64x(0x00AA00AA00AA00AALL);
    const __m128i m2 = _mm_set1_epi64x(0x0000CCCC0000CCCCLL);
    const __m128i m3 = _mm_set1_epi64x(0x00000000F0F0F0F0LL);
    __m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), m1);
    x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 7)));
    t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), m2);
    x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 14)));
    t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), m3);
    return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 28)));
}

// The plane bytes of codes i..i+63 (planes 0..K, the others 0), gathered so
// that each 64-bit word holds the bytes of one group of eight codes, plane
// p in byte p: words[v] holds the groups of codes i + 16v .. i + 16v + 15.
// Transposed (transpose_bits), byte c of a word is the code whose bit lies
// at bit c of the plane bytes, that is of the group's sample 7 - c.
template <std::int32_t K>
inline sixty_four_codes plane_words(const std::uint8_t* planes, std::int32_t i)
{
    __m128i a[8];
    for (std::int32_t p = 0; p < 8; ++p) {
        a[p] = p <= K ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(planes + p * PLANE + i / 8))
                      : _mm_setzero_si128();
    }
    const __m128i b0 = _mm_unpacklo_epi8(a[0], a[1]);
    const __m128i b1 = _mm_unpacklo_epi8(a[2], a[3]);
    const __m128i b2 = _mm_unpacklo_epi8(a[4], a[5]);
    const __m128i b3 = _mm_unpacklo_epi8(a[6], a[7]);
    const __m128i c0 = _mm_unpacklo_epi16(b0, b1);  // planes 0..3 of bytes 0..3
    const __m128i c1 = _mm_unpackhi_epi16(b0, b1);  // and of bytes 4..7
    const __m128i d0 = _mm_unpacklo_epi16(b2, b3);  // planes 4..7
    const __m128i d1 = _mm_unpackhi_epi16(b2, b3);
    return {{_mm_unpacklo_epi32(c0, d0), _mm_unpackhi_epi32(c0, d0), _mm_unpacklo_epi32(c1, d1),
             _mm_unpackhi_epi32(c1, d1)}};
}

// Codes i..i+63 of depth K: spread plane by plane up to four planes,
// transposed from five on, where that is faster.
template <std::int32_t K>
KRALOPAK_VECTOR inline code_group codes_of(const std::uint8_t* planes, std::int32_t i)
{
    if constexpr (K <= 3) {
        const sixty_four_codes c = spread_codes(planes, K, i);
        return {{c.v[0], c.v[1], c.v[2], c.v[3]}};
    } else {
        const sixty_four_codes w = plane_words<K>(planes, i);
        const __m128i order = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
        code_group c;
        for (std::int32_t v = 0; v < 4; ++v) {
            c.v[v] = _mm_shuffle_epi8(transpose_bits(w.v[v]), order);
        }
        return c;
    }
}

// Running sums of sixteen bytes onto the last byte of `last`, which they
// then replace; prev gets each lane's sum before it (lane 0: that last
// byte).
KRALOPAK_VECTOR inline vec running_sums(vec& last, vec d, vec& prev)
{
    d = _mm_add_epi8(d, _mm_slli_si128(d, 1));
    d = _mm_add_epi8(d, _mm_slli_si128(d, 2));
    d = _mm_add_epi8(d, _mm_slli_si128(d, 4));
    d = _mm_add_epi8(d, _mm_slli_si128(d, 8));
    d = _mm_add_epi8(d, _mm_shuffle_epi8(last, _mm_set1_epi8(15)));
    prev = _mm_alignr_epi8(d, last, 15);
    last = d;
    return d;
}

#include "vector_decode.inc"

#undef KRALOPAK_VECTOR

}  // namespace ssse3

// --- AVX2: thirty-two codes a vector ---------------------------------------------

namespace avx2 {

#define KRALOPAK_VECTOR __attribute__((target("avx2")))

using vec = __m256i;
constexpr std::int32_t LANES = 32;

KRALOPAK_VECTOR inline vec splat(std::int32_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
KRALOPAK_VECTOR inline vec widen(__m128i t) { return _mm256_broadcastsi128_si256(t); }
KRALOPAK_VECTOR inline vec and_(vec a, vec b) { return _mm256_and_si256(a, b); }
KRALOPAK_VECTOR inline vec or_(vec a, vec b) { return _mm256_or_si256(a, b); }
KRALOPAK_VECTOR inline vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }
KRALOPAK_VECTOR inline vec add(vec a, vec b) { return _mm256_add_epi8(a, b); }
KRALOPAK_VECTOR inline vec sub(vec a, vec b) { return _mm256_sub_epi8(a, b); }
KRALOPAK_VECTOR inline vec sub_sat(vec a, vec b) { return _mm256_subs_epu8(a, b); }
KRALOPAK_VECTOR inline vec greater(vec a, vec b) { return _mm256_cmpgt_epi8(a, b); }
// A lookup in each 128-bit half (the table is in both).
KRALOPAK_VECTOR inline vec lookup16(vec table, vec index) { return _mm256_shuffle_epi8(table, index); }
KRALOPAK_VECTOR inline vec without_lane_0(vec a)
{
    return _mm256_and_si256(a, _mm256_set_epi64x(-1, -1, -1, ~0xFFLL));
}
KRALOPAK_VECTOR inline void store(std::uint8_t* p, vec a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }

KRALOPAK_VECTOR inline std::uint32_t nonzero_lanes(vec a)
{
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_setzero_si256())));
}

struct code_group {
    vec v[64 / LANES];
};

// Codes i..i+63 of depth K, spread plane by plane (here faster than the
// transposition at every depth): each plane's four bytes for 32 codes are
// put in every byte of the eight codes they cover, and the codes doubled and
// 1 added where the byte's bit is set, as in spread_codes.
template <std::int32_t K>
KRALOPAK_VECTOR inline code_group codes_of(const std::uint8_t* planes, std::int32_t i)
{
    const __m256i select = _mm256_set1_epi64x(0x0102040810204080LL);
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    code_group c{{_mm256_setzero_si256(), _mm256_setzero_si256()}};
    for (std::int32_t p = K; p >= 0; --p) {
        for (std::int32_t v = 0; v < 2; ++v) {
            std::int32_t four;
            std::memcpy(&four, planes + p * PLANE + i / 8 + 4 * v, sizeof four);
            const __m256i copies = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
            const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(copies, select), select);
            c.v[v] = _mm256_sub_epi8(_mm256_add_epi8(c.v[v], c.v[v]), set);
        }
    }
    return c;
}

// Running sums of thirty-two bytes onto the last byte of `last`: within
// each half, then the low half's total onto the high half.
KRALOPAK_VECTOR inline vec running_sums(vec& last, vec d, vec& prev)
{
    d = _mm256_add_epi8(d, _mm256_slli_si256(d, 1));
    d = _mm256_add_epi8(d, _mm256_slli_si256(d, 2));
    d = _mm256_add_epi8(d, _mm256_slli_si256(d, 4));
    d = _mm256_add_epi8(d, _mm256_slli_si256(d, 8));
    const __m256i fifteen = _mm256_set1_epi8(15);
    const __m256i totals = _mm256_shuffle_epi8(d, fifteen);
    d = _mm256_add_epi8(d, _mm256_permute2x128_si256(totals, totals, 0x08));
    const __m256i ends = _mm256_shuffle_epi8(last, fifteen);
    d = _mm256_add_epi8(d, _mm256_permute2x128_si256(ends, ends, 0x11));
    // Each half after the byte before it: the last sum of `last` before the
    // low half, the low half's last before the high half.
    prev = _mm256_alignr_epi8(d, _mm256_permute2x128_si256(d, last, 0x03), 15);
    last = d;
    return d;
}

#include "vector_decode.inc"

#undef KRALOPAK_VECTOR

}  // namespace avx2

}  // namespace

std::int32_t decode_planes_ssse3(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                                 std::uint8_t* out)
{
    return ssse3::decode(planes, k, m, first, out);
}

std::int32_t decode_planes_avx2(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                                std::uint8_t* out)
{
    return avx2::decode(planes, k, m, first, out);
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
    if (has_avx2()) {
        decode_planes_avx2(planes, k, m, first, out);
        return;
    }
    if (has_ssse3()) {
        decode_planes_ssse3(planes, k, m, first, out);
        return;
    }
#endif
    decode_planes_portable(planes, k, m, first, out);
}

}  // namespace kralopak::detail
