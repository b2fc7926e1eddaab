// The searching encoder: the same coded blocks the standard decoder reads,
// with the block's M, first sample and codes chosen by a search instead of
// being fixed by the input.
//
// The decoder reads only a block's depth, M, first sample and codes, so an
// encoder may pick any M (0..255), any first sample and any code at each
// sample. The plain encode_blocks (codec.h) fixes M to the block's largest neighbour
// difference, the first sample to the input's and takes the quantiser's
// code at each sample; the search looks for a smaller depth, or a smaller
// error, among the other choices.
//
// Nothing here allocates or fails; the search works in its own stack
// workspace (about 100 KiB on the stack of the thread that calls it, so
// on each worker thread's stack when several encode: tight against musl's
// default thread stack of 128 KiB) and calls the codec's lookup tables
// (codec_internal.h), as the encoder does.
#ifndef KRALOPAK_CODEC_SEARCH_H
#define KRALOPAK_CODEC_SEARCH_H

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace kralopak {

// Effort levels of encode_blocks with an effort.
// PLAIN: the plain encode_blocks (codec.h) itself.
// FAST: at qlev 1, PLAIN itself. Above it, per block the smallest depth
//   index below max_depth at which some M from max(0, M0 - 2 (qlev - 1))
//   to M0 (M0 the block's largest neighbour difference) and some codes keep
//   every sample within qlev - 1, the first sample kept; the smallest such
//   M, and along a passing path the nearest code at each sample. Blocks
//   that pass no depth below max_depth as PLAIN. No M from 1 up below that
//   range can pass, but M 0 (differences 0 and +1) can when M0 - 2 (qlev -
//   1) is 1, and at qlev 1 a clamp at 0 or 255 can let codes other than the
//   plain ones pass a smaller depth: FAST tries neither, BEST does.
// BEST: the smallest depth index below max_depth that any M (0..255), first
//   sample and codes can pass, and among those that pass there the ones with
//   the lowest squared error; a block that passes none is coded at
//   max_depth with the M, first sample and codes of the lowest largest
//   error, then the lowest squared error.
inline constexpr std::int32_t SEARCH_PLAIN = 0;
inline constexpr std::int32_t SEARCH_FAST = 1;
inline constexpr std::int32_t SEARCH_BEST = 2;

// Encodes n consecutive blocks of raw samples, in[256 i .. 256 i + 255]
// into out[i], at the given effort (below 0 read as SEARCH_PLAIN, above 2
// as SEARCH_BEST). Every result is a chosen_block pack_planes writes as it
// is: depth 0..max_depth; block.count BLOCK_SIZE, levels
// level_table[depth], first and samples[0] the first sample, delta_min =
// -M and delta_max = M with 0 <= M <= 255, codes 0..levels in
// samples[1..255].
// Guarantees, block by block, against SEARCH_PLAIN's result for the same
// block: the depth is never larger; below max_depth every sample decodes
// within qlev - 1 of the input; at max_depth (BEST) the largest error is
// never larger. SEARCH_BEST's depth is never larger than SEARCH_FAST's.
// Requires: in readable for n * BLOCK_SIZE bytes; out has room for n
// records; 1 <= qlev <= 255; 0 <= max_depth <= MAX_DEPTH. Never allocates.
void encode_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev, std::int32_t max_depth,
                   std::int32_t effort, chosen_block* out);

}  // namespace kralopak

#endif
