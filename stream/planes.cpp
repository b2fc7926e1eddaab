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


#include <bit>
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

namespace {

// --- Codes for the vector chain ------------------------------------------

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

// Codes i..i+63 from planes 0..K (K >= 4) by bit transposition: the plane
// bytes of each eight codes are gathered into one 64-bit word, plane p in
// byte p, whose transpose holds in byte c the code of bit c, that is of
// sample 7 - c; a byte shuffle puts the samples in order.
template <std::int32_t K>
KRALOPAK_SSSE3 inline sixty_four_codes transposed_codes(const std::uint8_t* planes, std::int32_t i)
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
    const __m128i words[4] = {_mm_unpacklo_epi32(c0, d0), _mm_unpackhi_epi32(c0, d0),
                              _mm_unpacklo_epi32(c1, d1), _mm_unpackhi_epi32(c1, d1)};
    const __m128i order = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    sixty_four_codes c;
    for (std::int32_t v = 0; v < 4; ++v) {
        c.v[v] = _mm_shuffle_epi8(transpose_bits(words[v]), order);
    }
    return c;
}

// Codes i..i+63 of depth K: spread plane by plane up to four planes, where
// that is as fast, transposed from five on.
template <std::int32_t K>
KRALOPAK_SSSE3 inline sixty_four_codes codes_of(const std::uint8_t* planes, std::int32_t i)
{
    if constexpr (K <= 3) {
        return spread_codes(planes, K, i);
    } else {
        return transposed_codes<K>(planes, i);
    }
}

// --- Differences in bytes ---------------------------------------------------
// The chain works on samples as bytes: a difference d is told by its size
// |d| (0..255) and a sign mask (0xFF where d > 0), from which the byte
// d mod 256 follows.

// The differences of depths up to 3 as two 16-entry tables over the code.
struct direct_tables {
    __m128i size;
    __m128i sign;
};

KRALOPAK_SSSE3 inline direct_tables make_direct(const std::int16_t* diff, std::int32_t k)
{
    std::int16_t table[16] = {};
    for (std::int32_t c = 0; c <= level_table[k]; ++c) {
        table[c] = diff[c];
    }
    const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
    const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8));
    const __m128i zero = _mm_setzero_si128();
    return {_mm_packus_epi16(_mm_abs_epi16(t0), _mm_abs_epi16(t1)),
            _mm_packs_epi16(_mm_cmpgt_epi16(t0, zero), _mm_cmpgt_epi16(t1, zero))};
}

// From depth 4 on, the difference of code c is minus that of its mirror
// levels - c, except at M 0, where every code in the upper half stands for
// 1 and every other for 0. So the lower half (codes 0..2^K - 1, differences
// -M..0) is a table of sizes over the mirrored code, in slices of sixteen:
// slice 0 as it is, slice j as its difference from slice j - 1, so that
// adding the lookups of every slice up to the code's gives its entry.
template <std::int32_t K>
struct folded_tables {
    static constexpr std::size_t SLICES = std::size_t{1} << (K - 4);
    __m128i slice[SLICES];
    __m128i bias;  // 1 in every byte at M 0, else 0: added to upper sizes
};

template <std::int32_t K>
KRALOPAK_SSSE3 inline folded_tables<K> make_folded(const std::int16_t* diff, std::int32_t m)
{
    folded_tables<K> t;
    const __m128i zero = _mm_setzero_si128();
    __m128i last = zero;
    for (std::size_t j = 0; j < folded_tables<K>::SLICES; ++j) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + 16 * j));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + 16 * j + 8));
        const __m128i sizes = _mm_packus_epi16(_mm_sub_epi16(zero, lo), _mm_sub_epi16(zero, hi));
        t.slice[j] = _mm_sub_epi8(sizes, last);
        last = sizes;
    }
    t.bias = _mm_set1_epi8(m == 0 ? 1 : 0);
    return t;
}

// Sizes and sign masks of sixteen codes.
struct byte_diffs {
    __m128i size;
    __m128i sign;
};

KRALOPAK_SSSE3 inline byte_diffs lookup(const direct_tables& t, __m128i codes)
{
    return {_mm_shuffle_epi8(t.size, codes), _mm_shuffle_epi8(t.sign, codes)};
}

template <std::int32_t K>
KRALOPAK_SSSE3 inline byte_diffs lookup(const folded_tables<K>& t, __m128i codes)
{
    // The upper half (bit K set) is mirrored onto the lower: c ^ levels.
    __m128i sign;
    __m128i index;
    if constexpr (K == MAX_DEPTH) {
        sign = _mm_cmpgt_epi8(_mm_setzero_si128(), codes);
        index = _mm_xor_si128(codes, sign);
    } else {
        sign = _mm_cmpgt_epi8(codes, _mm_set1_epi8(static_cast<char>((1 << K) - 1)));
        index = _mm_xor_si128(codes, _mm_and_si128(sign, _mm_set1_epi8(static_cast<char>(level_table[K]))));
    }
    // Index below 128: slice 0 reads its low four bits. index - 16 j has
    // its top bit set (a lookup of 0) below slice j, and from slice j on
    // the same low four bits.
    __m128i size = _mm_shuffle_epi8(t.slice[0], index);
    for (std::size_t j = 1; j < folded_tables<K>::SLICES; ++j) {
        index = _mm_sub_epi8(index, _mm_set1_epi8(16));
        size = _mm_add_epi8(size, _mm_shuffle_epi8(t.slice[j], index));
    }
    size = _mm_add_epi8(size, _mm_and_si128(sign, t.bias));
    return {size, sign};
}

// --- The chain ----------------------------------------------------------------

// The decoder's chain in bytes: running sums mod 256 onto the last sample.
// While no sum has left 0..255 they are the samples. Sample i leaves the
// range exactly when its size exceeds the room on its side of the sample
// before it: 255 - prev upwards, prev downwards, that is prev ^ sign.
struct byte_chain {
    __m128i last;  // the sixteen sums before, the last sample in byte 15
};

// Sixteen samples into out; returns a vector that is nonzero exactly in the
// lanes whose sum leaves 0..255 (given that the sums before are samples).
KRALOPAK_SSSE3 inline __m128i sixteen_samples(byte_chain& c, byte_diffs d, std::uint8_t* out)
{
    // d mod 256: the size where the sign mask is set, else its negation.
    __m128i s = _mm_sub_epi8(d.sign, _mm_xor_si128(d.size, d.sign));
    s = _mm_add_epi8(s, _mm_slli_si128(s, 1));
    s = _mm_add_epi8(s, _mm_slli_si128(s, 2));
    s = _mm_add_epi8(s, _mm_slli_si128(s, 4));
    s = _mm_add_epi8(s, _mm_slli_si128(s, 8));
    s = _mm_add_epi8(s, _mm_shuffle_epi8(c.last, _mm_set1_epi8(15)));
    const __m128i prev = _mm_alignr_epi8(s, c.last, 15);
    c.last = s;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
    return _mm_subs_epu8(d.size, _mm_xor_si128(prev, d.sign));
}

// The tables of depth K.
template <std::int32_t K>
KRALOPAK_SSSE3 inline auto tables_of(std::int32_t m)
{
    if constexpr (K <= 3) {
        return make_direct(diff_table(m, K), K);
    } else {
        return make_folded<K>(diff_table(m, K), m);
    }
}

// One block of depth K: 64 codes at a time, in vectors until a group holds
// a sample that leaves 0..255; from that sample on the scalar chain.
template <std::int32_t K>
KRALOPAK_SSSE3 std::int32_t decode_depth_ssse3(const std::uint8_t* planes, std::int32_t m, std::uint8_t first,
                                               std::uint8_t* out)
{
    const auto tables = tables_of<K>(m);
    // Sample 0 is the first sample itself: its code stands for no step.
    const __m128i not_sample_0 = _mm_set_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    byte_chain chain{_mm_set1_epi8(static_cast<char>(first))};
    for (std::int32_t i = 0; i < BLOCK_SIZE; i += 64) {
        const sixty_four_codes c = codes_of<K>(planes, i);
        __m128i leaves[4];
        for (std::int32_t v = 0; v < 4; ++v) {
            byte_diffs d = lookup(tables, c.v[v]);
            if (i + v == 0) {
                d.size = _mm_and_si128(d.size, not_sample_0);
                d.sign = _mm_and_si128(d.sign, not_sample_0);
            }
            leaves[v] = sixteen_samples(chain, d, out + i + 16 * v);
        }
        const __m128i any = _mm_or_si128(_mm_or_si128(leaves[0], leaves[1]), _mm_or_si128(leaves[2], leaves[3]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) [[unlikely]] {
            std::uint64_t left = 0;
            for (std::int32_t v = 0; v < 4; ++v) {
                const auto inside = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(leaves[v], _mm_setzero_si128())));
                left |= static_cast<std::uint64_t>(~inside & 0xFFFFu) << (16 * v);
            }
            const std::int32_t at = i + std::countr_zero(left);
            std::uint8_t codes[BLOCK_SIZE];
            for (std::int32_t g = i; g < BLOCK_SIZE; g += 64) {
                const sixty_four_codes rest = codes_of<K>(planes, g);
                for (std::int32_t v = 0; v < 4; ++v) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + g + 16 * v), rest.v[v]);
                }
            }
            out[0] = first;
            decode_codes_from(codes, K, m, at, out[at - 1], out);
            return at;
        }
    }
    out[0] = first;
    return BLOCK_SIZE;
}

}  // namespace

KRALOPAK_SSSE3 std::int32_t decode_planes_ssse3(const std::uint8_t* planes, std::int32_t k, std::int32_t m,
                                                std::uint8_t first, std::uint8_t* out)
{
    std::int32_t at = BLOCK_SIZE;
    with_constant<DEPTH_COUNT>(k, [&](auto depth) {
        at = decode_depth_ssse3<decltype(depth)::value>(planes, m, first, out);
    });
    return at;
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
    if (has_ssse3()) {
        decode_planes_ssse3(planes, k, m, first, out);
        return;
    }
#endif
    decode_planes_portable(planes, k, m, first, out);
}

}  // namespace kralopak::detail
