// Word-level kernels of the codec: the range scan of a block and the
// conversion between 256 codes and their bit planes. Each exists as portable
// integer code and, where the compiler targets SSE2 (always on x86-64, and on
// 32-bit x86 as the build sets it up), as SSE2 code; both give the same bytes.
#include "codec_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kralopak::detail {

namespace {

constexpr std::uint64_t LOW_BITS = 0x0101010101010101ull;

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

std::int32_t block_m_portable(const std::uint8_t* samples)
{
    std::int32_t m = 0;
    for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
        const std::int32_t d = samples[i] - samples[i - 1];
        const std::int32_t a = d < 0 ? -d : d;
        m = a > m ? a : m;
    }
    return m;
}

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
            planes[p * 32 + g] = static_cast<std::uint8_t>((bits * 0x8040201008040201ull) >> 56);
        }
    }
}

void unpack_codes_portable(const std::uint8_t* planes, std::int32_t k, std::uint8_t* codes)
{
    constexpr std::int32_t GROUPS = BLOCK_SIZE / 8;
    for (std::int32_t g = 0; g < GROUPS; ++g) {
        std::uint64_t w = 0;
        for (std::int32_t p = 0; p <= k; ++p) {
            w |= spread.word[planes[p * 32 + g]] << p;
        }
        store8(codes + 8 * g, w);
    }
}

#if defined(__SSE2__)

std::int32_t block_m_sse2(const std::uint8_t* samples)
{
    // |a - b| of bytes is the larger of the two saturated differences. The
    // last vector overlaps the one before so that no byte past the block
    // is read.
    __m128i top = _mm_setzero_si128();
    for (std::int32_t i = 1; i + 16 <= BLOCK_SIZE; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i - 1));
        top = _mm_max_epu8(top, _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
    }
    {
        const std::int32_t i = BLOCK_SIZE - 16;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i - 1));
        top = _mm_max_epu8(top, _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
    }
    top = _mm_max_epu8(top, _mm_srli_si128(top, 8));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 4));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 2));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 1));
    return _mm_cvtsi128_si32(top) & 0xFF;
}

void pack_codes_sse2(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes)
{
    // Reverse the bytes of each 8-byte half, so that movemask, which takes
    // byte j's top bit into bit j, puts the earliest code in bit 7. Then,
    // from plane k down to plane 0, the wanted bit is moved to the top of
    // each byte: first by 7 - k, then by one more per plane (a 16-bit
    // shift by at most 7 never carries a low byte's bit into bit 15).
    const __m128i first_zero = _mm_set_epi32(-1, -1, -1, -256);
    const __m128i shift = _mm_cvtsi32_si128(7 - k);
    for (std::int32_t i = 0; i < BLOCK_SIZE; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i));
        if (i == 0) {
            v = _mm_and_si128(v, first_zero);
        }
        v = _mm_shufflelo_epi16(v, 0x1B);
        v = _mm_shufflehi_epi16(v, 0x1B);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_sll_epi16(v, shift);
        for (std::int32_t p = k;; --p) {
            const std::uint32_t bits = static_cast<std::uint32_t>(_mm_movemask_epi8(v));
            planes[p * 32 + i / 8] = static_cast<std::uint8_t>(bits);
            planes[p * 32 + i / 8 + 1] = static_cast<std::uint8_t>(bits >> 8);
            if (p == 0) {
                break;
            }
            v = _mm_add_epi8(v, v);
        }
    }
}

void unpack_codes_sse2(const std::uint8_t* planes, std::int32_t k, std::uint8_t* codes)
{
    // Two plane bytes cover 16 codes: each is copied into eight bytes, and
    // byte j keeps bit 7 - j, turned into 0 or 1 << p.
    const __m128i select = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    for (std::int32_t i = 0; i < BLOCK_SIZE; i += 16) {
        __m128i acc = _mm_setzero_si128();
        __m128i bit = _mm_set1_epi8(1);
        for (std::int32_t p = 0; p <= k; ++p) {
            const std::int32_t two = planes[p * 32 + i / 8] | (planes[p * 32 + i / 8 + 1] << 8);
            __m128i v = _mm_cvtsi32_si128(two);
            v = _mm_unpacklo_epi8(v, v);
            v = _mm_unpacklo_epi16(v, v);
            v = _mm_unpacklo_epi32(v, v);
            v = _mm_cmpeq_epi8(_mm_and_si128(v, select), select);
            acc = _mm_or_si128(acc, _mm_and_si128(v, bit));
            bit = _mm_add_epi8(bit, bit);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), acc);
    }
}

std::int32_t block_m(const std::uint8_t* samples)
{
    return block_m_sse2(samples);
}

void pack_codes(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes)
{
    pack_codes_sse2(codes, k, planes);
}

void unpack_codes(const std::uint8_t* planes, std::int32_t k, std::uint8_t* codes)
{
    unpack_codes_sse2(planes, k, codes);
}

#else

std::int32_t block_m(const std::uint8_t* samples)
{
    return block_m_portable(samples);
}

void pack_codes(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes)
{
    pack_codes_portable(codes, k, planes);
}

void unpack_codes(const std::uint8_t* planes, std::int32_t k, std::uint8_t* codes)
{
    unpack_codes_portable(planes, k, codes);
}

#endif

}  // namespace kralopak::detail
