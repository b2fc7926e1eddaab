// The range scan of a block: M, its largest absolute difference between
// neighbouring samples. A portable form and, where the compiler targets SSE2
// (every x86-64 and the 32-bit x86 builds), an SSE2 form; both give the
// same value.
#include "codec_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kralopak::detail {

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

#endif

std::int32_t block_m(const std::uint8_t* samples)
{
#if defined(__SSE2__)
    return block_m_sse2(samples);
#else
    return block_m_portable(samples);
#endif
}

}  // namespace kralopak::detail
