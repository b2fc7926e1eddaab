// The vector forms of the decoder's per-block work, each in a file of its
// own compiled for one instruction set (decode_ssse3.cpp, decode_avx2.cpp,
// decode_avx512.cpp).
// Outside those files they are reached through decoder_forms()
// (decoder_forms.h), which knows what each needs of the processor.
#ifndef KRALOPAK_STREAM_VECTOR_FORMS_H
#define KRALOPAK_STREAM_VECTOR_FORMS_H

#include <cstdint>

#include "cpu.h"

namespace kralopak::detail {

#if KRALOPAK_X86

// decode_planes' work (planes.h) with SSSE3, sixteen codes a vector, and
// with AVX2, thirty-two; every sample exact in vectors, clamped or not.
// Return the first sample (1..255) whose reconstruction, before its clamp,
// leaves 0..255, or BLOCK_SIZE when none does (no clamp acts, as in
// sound). Require what decode_planes requires and a processor with the
// form's instructions. Never fail or allocate.
std::int32_t decode_planes_ssse3(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                                 std::uint8_t* out);
std::int32_t decode_planes_avx2(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                                std::uint8_t* out);

#endif

// The AVX-512 form (F, BW, VL and VBMI), sixty-four codes a vector, in
// 64-bit builds other than Windows' (there GCC cannot keep the stack
// aligned for 64-byte registers).
#if KRALOPAK_X86 && defined(__x86_64__) && !defined(_WIN32)
#define KRALOPAK_X86_AVX512 1
std::int32_t decode_planes_avx512(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                                  std::uint8_t* out);
// The same form on plain code for each of its instructions, for the tests
// on processors without them: the contract above on any processor with
// SSSE3, slowly. Only in the tests' build (decode_avx512.cpp built with
// KRALOPAK_AVX512_EMULATED).
std::int32_t decode_planes_avx512_emulated(const std::uint8_t* planes, std::int32_t k, std::int32_t m,
                                           std::uint8_t first, std::uint8_t* out);
#else
#define KRALOPAK_X86_AVX512 0
#endif

}  // namespace kralopak::detail

#endif
