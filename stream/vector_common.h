// The SSE2 pieces the vector forms of the decoder share with each other
// and with the SSE2 plane conversions (planes.cpp): the codes of 64
// samples taken from a block's bit planes, and one quantiser's difference
// table as vectors. Every function here needs SSE2 alone, so that it
// inlines into the forms compiled for wider instruction sets. Only stream/
// includes this header, and only where the compiler targets SSE2.
#ifndef KRALOPAK_STREAM_VECTOR_COMMON_H
#define KRALOPAK_STREAM_VECTOR_COMMON_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec_internal.h"
#include "stream.h"

namespace kralopak::detail::vector_common {

// Bytes of one plane, in the type of the sample and plane indexes.
constexpr std::int32_t PLANE = static_cast<std::int32_t>(PLANE_SIZE);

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

}  // namespace kralopak::detail::vector_common

#endif
