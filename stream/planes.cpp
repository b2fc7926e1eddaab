// Bit planes: the codes of a block moved into and out of the planes of its
// coded form (stream.h draws the layout), and the portable form of the
// decoder's whole work on one coded block, planes to samples. Each
// conversion exists as portable integer code and, where the compiler
// targets SSE2 (always on x86-64, and on 32-bit x86 as the build sets it
// up), as SSE2 code; both give the same bytes. The vector forms of the
// decoder are in files of their own (decoder_forms.h lists them).
#include "planes.h"

#include "codec_internal.h"
#include "stream.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

#include "vector_common.h"
#endif
#if KRALOPAK_X86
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

using vector_common::sixty_four_codes;
using vector_common::spread_codes;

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
                word |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v[j]))) << (16 * j);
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

#endif

#if KRALOPAK_X86

// As pack_depth_sse2, 32 codes a vector: one byte shuffle reverses the
// bytes of each 8-byte group, and each plane of 64 codes is two movemasks.
template <std::int32_t K>
[[gnu::target("avx2")]] void pack_depth_avx2(const std::uint8_t* codes, std::uint8_t* planes)
{
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                             0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i first_zero = _mm256_setr_epi32(-256, -1, -1, -1, -1, -1, -1, -1);
    for (std::int32_t i = 0; i < BLOCK_SIZE; i += 64) {
        __m256i v[2];
        for (std::int32_t j = 0; j < 2; ++j) {
            v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + i + 32 * j));
        }
        if (i == 0) {
            v[0] = _mm256_and_si256(v[0], first_zero);
        }
        for (std::int32_t j = 0; j < 2; ++j) {
            v[j] = _mm256_slli_epi16(_mm256_shuffle_epi8(v[j], reverse), 7 - K);
        }
        for (std::int32_t p = K; p >= 0; --p) {
            const std::uint64_t word =
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(v[0]))) |
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(v[1]))) << 32;
            v[0] = _mm256_add_epi8(v[0], v[0]);
            v[1] = _mm256_add_epi8(v[1], v[1]);
            std::memcpy(planes + p * PLANE + i / 8, &word, 8);
        }
    }
}

void pack_codes_avx2(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes)
{
    with_constant<DEPTH_COUNT>(k, [&](auto depth) { pack_depth_avx2<decltype(depth)::value>(codes, planes); });
}

#endif

#if defined(__SSE2__)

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
// x86-64 and the 32-bit x86 builds), portable elsewhere; packing on AVX2
// where the processor has it.

void pack_codes(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes)
{
#if KRALOPAK_X86
    if (cpu_has(cpu_feature::avx2)) {
        pack_codes_avx2(codes, k, planes);
        return;
    }
#endif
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

void decode_planes_portable(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                            std::uint8_t* out)
{
    std::uint8_t codes[BLOCK_SIZE];
    unpack_codes(planes, k, codes);
    decode_codes(codes, k, m, first, out);
}

}  // namespace kralopak::detail
