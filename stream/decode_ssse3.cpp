// The decoder form for processors with SSSE3: sixteen codes a vector,
// the chain of vector_decode.inc over pshufb lookups.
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
#define KRALOPAK_VECTOR __attribute__((target("ssse3")))

using vec = __m128i;
constexpr std::int32_t LANES = 16;

KRALOPAK_VECTOR inline vec splat(std::int32_t b)
{
    return _mm_set1_epi8(static_cast<char>(b));
}
KRALOPAK_VECTOR inline vec widen(__m128i t)
{
    return t;
}
KRALOPAK_VECTOR inline vec and_(vec a, vec b)
{
    return _mm_and_si128(a, b);
}
KRALOPAK_VECTOR inline vec or_(vec a, vec b)
{
    return _mm_or_si128(a, b);
}
KRALOPAK_VECTOR inline vec xor_(vec a, vec b)
{
    return _mm_xor_si128(a, b);
}
KRALOPAK_VECTOR inline vec add(vec a, vec b)
{
    return _mm_add_epi8(a, b);
}
KRALOPAK_VECTOR inline vec sub(vec a, vec b)
{
    return _mm_sub_epi8(a, b);
}
KRALOPAK_VECTOR inline vec sub_sat(vec a, vec b)
{
    return _mm_subs_epu8(a, b);
}
KRALOPAK_VECTOR inline vec max_(vec a, vec b)
{
    return _mm_max_epu8(a, b);
}
KRALOPAK_VECTOR inline vec min_(vec a, vec b)
{
    return _mm_min_epu8(a, b);
}
KRALOPAK_VECTOR inline vec greater(vec a, vec b)
{
    return _mm_cmpgt_epi8(a, b);
}
KRALOPAK_VECTOR inline vec lookup16(vec table, vec index)
{
    return _mm_shuffle_epi8(table, index);
}
KRALOPAK_VECTOR inline vec without_lane_0(vec a)
{
    return _mm_and_si128(a, _mm_set_epi64x(-1, ~0xFFLL));
}
KRALOPAK_VECTOR inline void store(std::uint8_t* p, vec a)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
}
template <std::int32_t K>
KRALOPAK_VECTOR inline vec lanes_up(vec v, vec fill)
{
    return _mm_alignr_epi8(v, fill, 16 - K);
}

// Bit j set where lane j is not 0.
KRALOPAK_VECTOR inline std::uint64_t nonzero_lanes(vec a)
{
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128()))) & 0xFFFFu;
}

struct code_group {
    vec v[64 / LANES];
};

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
#undef KRALOPAK_FORM_LOWER_HALF

}  // namespace

std::int32_t decode_planes_ssse3(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                                 std::uint8_t* out)
{
    return decode(planes, k, m, first, out);
}

}  // namespace kralopak::detail

#endif
