// Inside the stream: the bit-plane conversions and the decoder's per-block
// work on them, exposed so that tests can hold every form against plain bit
// loops and against each other. Nothing outside stream/ (and the tests)
// should need this header. The plane layout is drawn in stream.h.
#ifndef KRALOPAK_STREAM_PLANES_H
#define KRALOPAK_STREAM_PLANES_H

#include <cstdint>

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

// --- Planes to samples ---------------------------------------------------------

// The decoder's whole work on one coded block: out[0..255] gets what
// decode_block gives for the block whose bit planes 0..k are at planes,
// with bounds -m..m, depth k and first sample first.
// Requires: 0 <= m <= 255, 0 <= k <= MAX_DEPTH; planes readable for
// PLANE_SIZE * (k + 1) bytes; out has room for BLOCK_SIZE bytes. Never fails.
// The portable form unpacks the codes and runs the codec's decode_codes;
// decode_planes is the AVX2 form where the processor has AVX2, else the
// SSSE3 form where it has SSSE3, else the portable form.
void decode_planes(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                   std::uint8_t* out);
void decode_planes_portable(const std::uint8_t* planes, std::int32_t k, std::int32_t m,
                            std::uint8_t first, std::uint8_t* out);

// Vector forms for x86 processors, chosen at run time: with SSSE3 sixteen
// codes a vector, with AVX2 thirty-two. out gets what decode_planes gives,
// for every block. The chain runs in vectors up to the first sample whose
// reconstruction, before its clamp, leaves 0..255 (every sample before it
// is then exact), and from that sample on as decode_codes' scalar chain.
// Return that sample's index, 1..255, or BLOCK_SIZE when no reconstruction
// leaves the range (no clamp acts, as in sound). Same requirements as
// decode_planes, and a processor with the form's instructions, which
// has_ssse3 and has_avx2 report. Never fail or allocate.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && defined(__GNUC__)
#define KRALOPAK_SSSE3_PATH 1
bool has_ssse3();
bool has_avx2();
std::int32_t decode_planes_ssse3(const std::uint8_t* planes, std::int32_t k, std::int32_t m,
                                 std::uint8_t first, std::uint8_t* out);
std::int32_t decode_planes_avx2(const std::uint8_t* planes, std::int32_t k, std::int32_t m,
                                std::uint8_t first, std::uint8_t* out);
#else
#define KRALOPAK_SSSE3_PATH 0
#endif

}  // namespace kralopak::detail

#endif
