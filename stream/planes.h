// Inside the stream: the bit-plane conversions and the decoder's per-block
// work on them, exposed so that tests can hold every form against plain bit
// loops and against each other. Nothing outside stream/ (and the tests)
// should need this header. The plane layout is drawn in stream.h.
#ifndef KRALOPAK_STREAM_PLANES_H
#define KRALOPAK_STREAM_PLANES_H

#include <cstdint>

#include "cpu.h"

namespace kralopak::detail {

// --- Codes and planes --------------------------------------------------------
// Each has a portable form and, where the compiler targets SSE2, a vector
// form; the unsuffixed name is the one the stream uses.

// Writes bit planes 0..k of codes[0..BLOCK_SIZE-1] as PLANE_SIZE bytes each,
// plane 0 first, eight codes a byte with the earliest code in the most
// significant bit; the code of sample 0 is written as 0 whatever codes[0]
// holds. Only bits 0..k of each code are read.
// Requires: 0 <= k <= MAX_DEPTH; planes has room for PLANE_SIZE * (k + 1)
// bytes. Never fails.
void pack_codes_portable(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes);
void pack_codes(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes);

// The inverse: reads bit planes 0..k and sets codes[0..BLOCK_SIZE-1] to
// the codes they carry (k + 1 bits each, higher bits 0).
// Requires: 0 <= k <= MAX_DEPTH; planes readable for PLANE_SIZE * (k + 1)
// bytes. Never fails.
void unpack_codes_portable(const std::uint8_t* planes, std::int32_t k, std::uint8_t* codes);
void unpack_codes(const std::uint8_t* planes, std::int32_t k, std::uint8_t* codes);

#if defined(__SSE2__)
void pack_codes_sse2(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes);
void unpack_codes_sse2(const std::uint8_t* planes, std::int32_t k, std::uint8_t* codes);
#endif
#if KRALOPAK_X86
// Requires besides: a processor with AVX2 (cpu_has(cpu_feature::avx2)).
void pack_codes_avx2(const std::uint8_t* codes, std::int32_t k, std::uint8_t* planes);
#endif

// --- Planes to samples ---------------------------------------------------------

// The decoder's whole work on one coded block: out[0..255] gets what
// decode_block gives for the block whose bit planes 0..k are at planes,
// with bounds -m..m, depth k and first sample first.
// Requires: 0 <= m <= 255, 0 <= k <= MAX_DEPTH; planes readable for
// PLANE_SIZE * (k + 1) bytes; out has room for BLOCK_SIZE bytes. Never fails.
// The portable form unpacks the codes and runs the codec's decode_codes;
// decode_planes runs the fastest form the processor can run, as
// decoder_forms.h lists them.
void decode_planes(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first, std::uint8_t* out);
void decode_planes_portable(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                            std::uint8_t* out);

}  // namespace kralopak::detail

#endif
