// The decoder form for processors with AVX2: thirty-two codes a vector,
// the chain of vector_decode.inc with each lookup in both 128-bit halves.
#include "vector_forms.h"

#if KRALOPAK_X86

#include <immintrin.h>

#include <bit>
#include <cstring>

#include "codec_internal.h"
#include "stream.h"
#include "vector_common.h"

namespace kralopak::detail {

namespace {

using namespace vector_common;

#define KRALOPAK_FORM_LOWER_HALF 0
#define KRALOPAK_VECTOR __attribute__((target("avx2")))

using vec = __m256i;
constexpr std::int32_t LANES = 32;

KRALOPAK_VECTOR inline vec splat(std::int32_t b)
{
    return _mm256_set1_epi8(static_cast<char>(b));
}
KRALOPAK_VECTOR inline vec widen(__m128i t)
{
    return _mm256_broadcastsi128_si256(t);
}
KRALOPAK_VECTOR inline vec and_(vec a, vec b)
{
    return _mm256_and_si256(a, b);
}
KRALOPAK_VECTOR inline vec or_(vec a, vec b)
{
    return _mm256_or_si256(a, b);
}
KRALOPAK_VECTOR inline vec xor_(vec a, vec b)
{
    return _mm256_xor_si256(a, b);
}
KRALOPAK_VECTOR inline vec add(vec a, vec b)
{
    return _mm256_add_epi8(a, b);
}
KRALOPAK_VECTOR inline vec sub(vec a, vec b)
{
    return _mm256_sub_epi8(a, b);
}
KRALOPAK_VECTOR inline vec sub_sat(vec a, vec b)
{
    return _mm256_subs_epu8(a, b);
}
KRALOPAK_VECTOR inline vec max_(vec a, vec b)
{
    return _mm256_max_epu8(a, b);
}
KRALOPAK_VECTOR inline vec min_(vec a, vec b)
{
    return _mm256_min_epu8(a, b);
}
KRALOPAK_VECTOR inline vec greater(vec a, vec b)
{
    return _mm256_cmpgt_epi8(a, b);
}
// A lookup in each 128-bit half (the table is in both).
KRALOPAK_VECTOR inline vec lookup16(vec table, vec index)
{
    return _mm256_shuffle_epi8(table, index);
}
KRALOPAK_VECTOR inline vec without_lane_0(vec a)
{
    return _mm256_and_si256(a, _mm256_set_epi64x(-1, -1, -1, ~0xFFLL));
}
KRALOPAK_VECTOR inline void store(std::uint8_t* p, vec a)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a);
}
template <std::int32_t K>
KRALOPAK_VECTOR inline vec lanes_up(vec v, vec fill)
{
    return _mm256_alignr_epi8(v, fill, 16 - K);
}

KRALOPAK_VECTOR inline std::uint64_t nonzero_lanes(vec a)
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
#undef KRALOPAK_FORM_LOWER_HALF

}  // namespace

std::int32_t decode_planes_avx2(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                                std::uint8_t* out)
{
    return decode(planes, k, m, first, out);
}

}  // namespace kralopak::detail

#endif
