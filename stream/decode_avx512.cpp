// The decoder form for processors with AVX-512 (F, BW, VL) and VBMI: 64
// codes a vector, the chain of vector_decode.inc. A plane's eight bytes
// for 64 codes go into a mask register and are added into the codes one
// plane at a time. From depth 4 on the lower half's sizes are looked up
// whole, with no slices: vpermb looks up 64 bytes, vpermi2b 128 (depth
// 7). Clamped groups compose their maps in all 64 lanes.
//
// Built with KRALOPAK_AVX512_EMULATED (by the tests alone), the same code
// runs on plain code standing for each instruction
// (tests/support/avx512_emulation.h) on any processor with SSSE3, as
// decode_planes_avx512_emulated, so that the form is held against the
// reference where the processor lacks AVX-512.
#include "vector_forms.h"

#if KRALOPAK_X86_AVX512

#include <immintrin.h>

#include <bit>
#include <cstring>

#include "codec_internal.h"
#include "stream.h"
#include "vector_common.h"

#if KRALOPAK_AVX512_EMULATED
#include "avx512_emulation.h"
#endif

// GCC 12's AVX-512 headers start some results from an undefined register,
// which its uninitialized-use warning then flags in every function here
// that inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace kralopak::detail {

namespace {

using namespace vector_common;

#define KRALOPAK_FORM_LOWER_HALF 1
#if KRALOPAK_AVX512_EMULATED
#define KRALOPAK_VECTOR __attribute__((target("ssse3")))
using vec = m512;
#else
#define KRALOPAK_VECTOR __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
using vec = __m512i;
#endif
constexpr std::int32_t LANES = 64;

KRALOPAK_VECTOR inline vec splat(std::int32_t b)
{
    return _mm512_set1_epi8(static_cast<char>(b));
}
KRALOPAK_VECTOR inline vec widen(__m128i t)
{
    return _mm512_broadcast_i32x4(t);
}
KRALOPAK_VECTOR inline vec and_(vec a, vec b)
{
    return _mm512_and_si512(a, b);
}
KRALOPAK_VECTOR inline vec or_(vec a, vec b)
{
    return _mm512_or_si512(a, b);
}
KRALOPAK_VECTOR inline vec xor_(vec a, vec b)
{
    return _mm512_xor_si512(a, b);
}
KRALOPAK_VECTOR inline vec add(vec a, vec b)
{
    return _mm512_add_epi8(a, b);
}
KRALOPAK_VECTOR inline vec sub(vec a, vec b)
{
    return _mm512_sub_epi8(a, b);
}
KRALOPAK_VECTOR inline vec sub_sat(vec a, vec b)
{
    return _mm512_subs_epu8(a, b);
}
KRALOPAK_VECTOR inline vec max_(vec a, vec b)
{
    return _mm512_max_epu8(a, b);
}
KRALOPAK_VECTOR inline vec min_(vec a, vec b)
{
    return _mm512_min_epu8(a, b);
}
KRALOPAK_VECTOR inline vec greater(vec a, vec b)
{
    return _mm512_movm_epi8(_mm512_cmpgt_epi8_mask(a, b));
}
// A lookup in each 128-bit quarter (the table is in all four).
KRALOPAK_VECTOR inline vec lookup16(vec table, vec index)
{
    return _mm512_shuffle_epi8(table, index);
}
KRALOPAK_VECTOR inline vec without_lane_0(vec a)
{
    return _mm512_maskz_mov_epi8(~__mmask64{1}, a);
}
KRALOPAK_VECTOR inline void store(std::uint8_t* p, vec a)
{
    _mm512_storeu_si512(p, a);
}
template <std::int32_t K>
KRALOPAK_VECTOR inline vec lanes_up(vec v, vec fill)
{
    return _mm512_alignr_epi8(v, fill, 16 - K);
}

KRALOPAK_VECTOR inline std::uint64_t nonzero_lanes(vec a)
{
    return _mm512_test_epi8_mask(a, a);
}

struct code_group {
    vec v[1];
};

// Codes i..i+63 of depth K. Plane p's eight bytes, read as a 64-bit word,
// have the bit of code 8g + 7 - b at bit 8g + b; as a mask they add 1 to
// those lanes of the codes, doubled before each plane, from plane K down.
// One byte permutation then puts each group of eight in order.
template <std::int32_t K>
KRALOPAK_VECTOR inline code_group codes_of(const std::uint8_t* planes, std::int32_t i)
{
    const vec one = splat(1);
    vec c = _mm512_setzero_si512();
    for (std::int32_t p = K; p >= 0; --p) {
        __mmask64 bits;
        std::memcpy(&bits, planes + p * PLANE + i / 8, sizeof bits);
        c = _mm512_add_epi8(c, c);
        c = _mm512_mask_add_epi8(c, bits, c, one);
    }
    const vec order =
        _mm512_set_epi64(0x38393A3B3C3D3E3FLL, 0x3031323334353637LL, 0x28292A2B2C2D2E2FLL, 0x2021222324252627LL,
                         0x18191A1B1C1D1E1FLL, 0x1011121314151617LL, 0x08090A0B0C0D0E0FLL, 0x0001020304050607LL);
    return {{_mm512_permutexvar_epi8(order, c)}};
}

// Running sums of 64 bytes onto the last byte of `last`: within each
// 128-bit quarter, then each quarter's total onto the quarters after it.
KRALOPAK_VECTOR inline vec running_sums(vec& last, vec d, vec& prev)
{
    d = _mm512_add_epi8(d, _mm512_bslli_epi128(d, 1));
    d = _mm512_add_epi8(d, _mm512_bslli_epi128(d, 2));
    d = _mm512_add_epi8(d, _mm512_bslli_epi128(d, 4));
    d = _mm512_add_epi8(d, _mm512_bslli_epi128(d, 8));
    const vec zero = _mm512_setzero_si512();
    // Each quarter's total in all its bytes, then summed over the quarter
    // before it and over the two before those: quarter q then holds the
    // total up to q, which moved up one quarter is what q's sums lack.
    vec totals = _mm512_shuffle_epi8(d, splat(15));
    totals = _mm512_add_epi8(totals, _mm512_alignr_epi64(totals, zero, 6));
    totals = _mm512_add_epi8(totals, _mm512_alignr_epi64(totals, zero, 4));
    d = _mm512_add_epi8(d, _mm512_alignr_epi64(totals, zero, 6));
    d = _mm512_add_epi8(d, _mm512_permutexvar_epi8(splat(63), last));
    // prev[j] = d[j - 1], prev[0] the last byte of `last` (index 64 + 63).
    const vec before =
        _mm512_set_epi64(0x3E3D3C3B3A393837LL, 0x363534333231302FLL, 0x2E2D2C2B2A292827LL, 0x262524232221201FLL,
                         0x1E1D1C1B1A191817LL, 0x161514131211100FLL, 0x0E0D0C0B0A090807LL, 0x060504030201007FLL);
    prev = _mm512_permutex2var_epi8(d, before, last);
    last = d;
    return d;
}

// The sizes of the lower half (codes 0..2^K - 1, differences -M..0), whole:
// 64 bytes in one vector up to depth 6, 128 in two at depth 7.
template <std::int32_t K>
struct lower_half {
    vec low;
    vec high;
};

template <std::int32_t K>
KRALOPAK_VECTOR inline lower_half<K> lower_half_tables(const std::int16_t* diff)
{
    constexpr std::int32_t CODES = 1 << K;
    alignas(64) std::uint8_t sizes[128] = {};
    for (std::int32_t j = 0; j < CODES; j += 32) {
        const __mmask32 take = CODES - j >= 32 ? ~__mmask32{0} : (__mmask32{1} << (CODES - j)) - 1;
        const vec d = _mm512_maskz_loadu_epi16(take, diff + j);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sizes + j),
                            _mm512_cvtepi16_epi8(_mm512_sub_epi16(_mm512_setzero_si512(), d)));
    }
    return {_mm512_load_si512(sizes), _mm512_load_si512(sizes + 64)};
}

#include "vector_decode.inc"

// The whole lower half looked up (the chain finds it by the table's type).
template <std::int32_t K>
KRALOPAK_VECTOR inline byte_diffs lookup(const lower_half<K>& t, vec codes)
{
    const vec sign = upper_half<K>(codes);
    const vec index = xor_(codes, and_(sign, splat(level_table[K])));
    if constexpr (K <= 6) {
        return {_mm512_permutexvar_epi8(index, t.low), sign};
    } else {
        return {_mm512_permutex2var_epi8(t.low, index, t.high), sign};
    }
}

#undef KRALOPAK_VECTOR
#undef KRALOPAK_FORM_LOWER_HALF

}  // namespace

#if KRALOPAK_AVX512_EMULATED
std::int32_t decode_planes_avx512_emulated(const std::uint8_t* planes, std::int32_t k, std::int32_t m,
                                           std::uint8_t first, std::uint8_t* out)
#else
std::int32_t decode_planes_avx512(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                                  std::uint8_t* out)
#endif
{
    return decode(planes, k, m, first, out);
}

}  // namespace kralopak::detail

#endif
