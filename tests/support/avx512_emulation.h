// Plain code standing for each AVX-512 instruction the decoder's AVX-512
// form uses, so that a test build of stream/decode_avx512.cpp (with
// KRALOPAK_AVX512_EMULATED) runs on processors without them and is held
// against the reference like every other form. Each function does what
// Intel's description of the instruction says, byte by byte; none is
// fast. Included by decode_avx512.cpp alone; in its namespace these names
// hide the compiler's own.
#ifndef KRALOPAK_TESTS_AVX512_EMULATION_H
#define KRALOPAK_TESTS_AVX512_EMULATION_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

// Some compilers (and some without optimisation) define intrinsics as
// macros, which would take these names first.
#undef _mm256_storeu_si256
#undef _mm512_add_epi8
#undef _mm512_alignr_epi64
#undef _mm512_alignr_epi8
#undef _mm512_and_si512
#undef _mm512_broadcast_i32x4
#undef _mm512_bslli_epi128
#undef _mm512_cmpgt_epi8_mask
#undef _mm512_cvtepi16_epi8
#undef _mm512_load_si512
#undef _mm512_mask_add_epi8
#undef _mm512_maskz_loadu_epi16
#undef _mm512_maskz_mov_epi8
#undef _mm512_max_epu8
#undef _mm512_min_epu8
#undef _mm512_movm_epi8
#undef _mm512_or_si512
#undef _mm512_permutex2var_epi8
#undef _mm512_permutexvar_epi8
#undef _mm512_set1_epi8
#undef _mm512_set_epi64
#undef _mm512_setzero_si512
#undef _mm512_shuffle_epi8
#undef _mm512_storeu_si512
#undef _mm512_sub_epi16
#undef _mm512_sub_epi8
#undef _mm512_subs_epu8
#undef _mm512_test_epi8_mask
#undef _mm512_xor_si512

namespace kralopak::detail {

// 64 bytes, lane j in b[j].
struct m512 {
    std::uint8_t b[64];
};

// 32 bytes.
struct m256 {
    std::uint8_t b[32];
};

inline m512 _mm512_setzero_si512()
{
    return m512{};
}

inline m512 _mm512_set1_epi8(char v)
{
    m512 r;
    std::memset(r.b, static_cast<unsigned char>(v), 64);
    return r;
}

// Qword 0 is the last argument.
inline m512 _mm512_set_epi64(long long e7, long long e6, long long e5, long long e4, long long e3, long long e2,
                             long long e1, long long e0)
{
    const long long q[8] = {e0, e1, e2, e3, e4, e5, e6, e7};
    m512 r;
    std::memcpy(r.b, q, 64);
    return r;
}

inline m512 _mm512_broadcast_i32x4(__m128i t)
{
    m512 r;
    for (int p = 0; p < 4; ++p) {
        std::memcpy(r.b + 16 * p, &t, 16);
    }
    return r;
}

inline m512 _mm512_load_si512(const void* p)
{
    m512 r;
    std::memcpy(r.b, p, 64);
    return r;
}

inline void _mm512_storeu_si512(void* p, m512 a)
{
    std::memcpy(p, a.b, 64);
}

inline void _mm256_storeu_si256(void* p, m256 a)
{
    std::memcpy(p, a.b, 32);
}

// Sixteen-bit lanes whose mask bit is set are read, the others are 0 and
// not touched in memory.
inline m512 _mm512_maskz_loadu_epi16(__mmask32 k, const void* p)
{
    m512 r{};
    for (int j = 0; j < 32; ++j) {
        if ((k >> j) & 1u) {
            std::memcpy(r.b + 2 * j, static_cast<const std::uint8_t*>(p) + 2 * j, 2);
        }
    }
    return r;
}

template <typename F>
inline m512 each_byte(F f)
{
    m512 r;
    for (int j = 0; j < 64; ++j) {
        r.b[j] = static_cast<std::uint8_t>(f(j));
    }
    return r;
}

inline m512 _mm512_and_si512(m512 a, m512 b)
{
    return each_byte([&](int j) { return a.b[j] & b.b[j]; });
}

inline m512 _mm512_or_si512(m512 a, m512 b)
{
    return each_byte([&](int j) { return a.b[j] | b.b[j]; });
}

inline m512 _mm512_xor_si512(m512 a, m512 b)
{
    return each_byte([&](int j) { return a.b[j] ^ b.b[j]; });
}

inline m512 _mm512_add_epi8(m512 a, m512 b)
{
    return each_byte([&](int j) { return a.b[j] + b.b[j]; });
}

inline m512 _mm512_sub_epi8(m512 a, m512 b)
{
    return each_byte([&](int j) { return a.b[j] - b.b[j]; });
}

inline m512 _mm512_subs_epu8(m512 a, m512 b)
{
    return each_byte([&](int j) { return a.b[j] > b.b[j] ? a.b[j] - b.b[j] : 0; });
}

inline m512 _mm512_max_epu8(m512 a, m512 b)
{
    return each_byte([&](int j) { return a.b[j] > b.b[j] ? a.b[j] : b.b[j]; });
}

inline m512 _mm512_min_epu8(m512 a, m512 b)
{
    return each_byte([&](int j) { return a.b[j] < b.b[j] ? a.b[j] : b.b[j]; });
}

inline m512 _mm512_mask_add_epi8(m512 src, __mmask64 k, m512 a, m512 b)
{
    return each_byte([&](int j) { return (k >> j) & 1u ? a.b[j] + b.b[j] : src.b[j]; });
}

inline m512 _mm512_maskz_mov_epi8(__mmask64 k, m512 a)
{
    return each_byte([&](int j) { return (k >> j) & 1u ? a.b[j] : 0; });
}

inline m512 _mm512_movm_epi8(__mmask64 k)
{
    return each_byte([&](int j) { return (k >> j) & 1u ? 0xFF : 0; });
}

// Signed bytes.
inline __mmask64 _mm512_cmpgt_epi8_mask(m512 a, m512 b)
{
    __mmask64 k = 0;
    for (int j = 0; j < 64; ++j) {
        if (static_cast<std::int8_t>(a.b[j]) > static_cast<std::int8_t>(b.b[j])) {
            k |= __mmask64{1} << j;
        }
    }
    return k;
}

inline __mmask64 _mm512_test_epi8_mask(m512 a, m512 b)
{
    __mmask64 k = 0;
    for (int j = 0; j < 64; ++j) {
        if ((a.b[j] & b.b[j]) != 0) {
            k |= __mmask64{1} << j;
        }
    }
    return k;
}

// Within each 128-bit part: 0 where the index byte's top bit is set, else
// the part's byte at the index's low four bits.
inline m512 _mm512_shuffle_epi8(m512 a, m512 index)
{
    return each_byte([&](int j) { return index.b[j] & 0x80 ? 0 : a.b[(j & ~15) + (index.b[j] & 15)]; });
}

// Within each 128-bit part: the 32 bytes of a's part above b's, moved
// down n bytes.
inline m512 _mm512_alignr_epi8(m512 a, m512 b, int n)
{
    return each_byte([&](int j) {
        const int at = (j & 15) + n;
        const int part = j & ~15;
        return at < 16 ? b.b[part + at] : at < 32 ? a.b[part + at - 16] : 0;
    });
}

// Within each 128-bit part, bytes moved up n, 0 below.
inline m512 _mm512_bslli_epi128(m512 a, int n)
{
    return each_byte([&](int j) { return (j & 15) >= n ? a.b[j - n] : 0; });
}

// The sixteen qwords of a above b, moved down n qwords.
inline m512 _mm512_alignr_epi64(m512 a, m512 b, int n)
{
    return each_byte([&](int j) {
        const int at = j + 8 * n;
        return at < 64 ? b.b[at] : a.b[at - 64];
    });
}

// Byte j of a at index j's low six bits.
inline m512 _mm512_permutexvar_epi8(m512 index, m512 a)
{
    return each_byte([&](int j) { return a.b[index.b[j] & 63]; });
}

// Byte j of a, or of b where index j has bit 6 set, at its low six bits.
inline m512 _mm512_permutex2var_epi8(m512 a, m512 index, m512 b)
{
    return each_byte([&](int j) { return (index.b[j] & 64 ? b : a).b[index.b[j] & 63]; });
}

inline m512 _mm512_sub_epi16(m512 a, m512 b)
{
    m512 r;
    for (int j = 0; j < 32; ++j) {
        std::uint16_t x;
        std::uint16_t y;
        std::memcpy(&x, a.b + 2 * j, 2);
        std::memcpy(&y, b.b + 2 * j, 2);
        const auto d = static_cast<std::uint16_t>(x - y);
        std::memcpy(r.b + 2 * j, &d, 2);
    }
    return r;
}

// Each sixteen-bit lane's low byte.
inline m256 _mm512_cvtepi16_epi8(m512 a)
{
    m256 r;
    for (int j = 0; j < 32; ++j) {
        r.b[j] = a.b[2 * j];
    }
    return r;
}

}  // namespace kralopak::detail

#endif
