// Block codec: one block of 8-bit unsigned mono sound coded by closed-loop
// DPCM with a uniform quantiser fitted to the block.
//
// Every sample after the first is predicted by the previously reconstructed
// sample. The prediction error is clamped to -M..+M, where M is the largest
// absolute difference between neighbouring input samples, and quantised
// uniformly into levels + 1 codes (0..levels). The encoder reconstructs each
// sample exactly as the decoder does, so errors do not accumulate.
//
// The quantiser works in IEEE single precision and rounds to single after
// each operation named below; an encoder and a decoder built on these
// functions agree bit for bit on every platform that does single-precision
// arithmetic (no x87 excess precision, no fused multiply-add).
//
// Nothing here allocates or fails. Besides its arguments the codec touches
// only lookup tables of its own in static storage, filled from the three
// functions below the first time a quantiser is used; every function may be
// called from many threads at once.
#ifndef KRALOPAK_CODEC_CODEC_H
#define KRALOPAK_CODEC_CODEC_H

#include <cstddef>
#include <cstdint>

namespace kralopak {

// Samples in every coded block.
inline constexpr std::int32_t BLOCK_SIZE = 256;

// Highest depth index; codes of depth index k have k + 1 bits.
inline constexpr std::int32_t MAX_DEPTH = 7;

// Number of depth indexes, 0..MAX_DEPTH.
inline constexpr std::int32_t DEPTH_COUNT = MAX_DEPTH + 1;

// Quantiser level count per depth index: 2^(k+1) - 1, the largest code that
// fits in k + 1 bits.
inline constexpr std::int32_t level_table[DEPTH_COUNT] = {1, 3, 7, 15, 31, 63, 127, 255};

// One block of sound with the parameters of its quantiser. A plain value:
// the codec takes it by value and returns a new one.
//
// Before encoding and after decoding, samples[0..count-1] are sound samples.
// After encoding, samples[0] still holds the first sample and
// samples[1..count-1] hold codes 0..levels.
struct sample_block {
    std::uint8_t samples[BLOCK_SIZE];
    std::int32_t count;      // entries of samples in use, 1..BLOCK_SIZE
    std::int32_t levels;     // one entry of level_table
    std::uint8_t first;      // the block's first sample
    std::int32_t delta_min;  // lower bound of the coded difference, -M after encoding
    std::int32_t delta_max;  // upper bound of the coded difference, M after encoding
};

// --- The quantiser arithmetic, defined once -------------------------------
// Every faster path of the codec is derived from these three functions.

// Quantiser step for a difference range delta_min..delta_max split into
// `levels` steps: range / levels rounded to single, where range is 1 when
// the bounds are equal.
// Requires: delta_min <= delta_max, both within -255..255; levels >= 1.
inline float quant_step(std::int32_t delta_min, std::int32_t delta_max, std::int32_t levels)
{
    const std::int32_t range = delta_max == delta_min ? 1 : delta_max - delta_min;
    return static_cast<float>(range) / static_cast<float>(levels);
}

// Code for an offset difference u (the difference minus delta_min):
// q = u / step rounded to single, truncated, plus one when the fraction
// (rounded to single) exceeds one half. Exact halves round down.
// Requires: u >= 0; step as returned by quant_step.
inline std::int32_t quantise(std::int32_t u, float step)
{
    const float q = static_cast<float>(u) / step;
    std::int32_t t = static_cast<std::int32_t>(q);
    const float f = q - static_cast<float>(t);
    if (f > 0.5f) {
        ++t;
    }
    return t;
}

// Offset difference (0..range) that a code stands for: r = code * step
// rounded to single, truncated, plus one when the fraction (rounded to
// single) exceeds one half. The reconstructed difference is the result plus
// delta_min.
// Requires: 0 <= code <= 255; step as returned by quant_step.
inline std::int32_t reconstruct(std::int32_t code, float step)
{
    const float r = static_cast<float>(code) * step;
    std::int32_t v = static_cast<std::int32_t>(r);
    const float g = r - static_cast<float>(v);
    if (g > 0.5f) {
        ++v;
    }
    return v;
}

// Clamps a reconstructed or input value to the sample range 0..255.
inline std::int32_t clamp_sample(std::int32_t value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// --- Block operations -----------------------------------------------------

// Encodes a block. Requires: samples[0..count-1] hold sound, 1 <= count <=
// BLOCK_SIZE, levels is an entry of level_table. Returns a copy with first,
// delta_min = -M and delta_max = M set and samples[1..count-1] replaced by
// codes 0..levels; samples[0], count and levels unchanged.
sample_block encode_block(sample_block block);

// Decodes a block. Requires: count, levels (>= 1), first, delta_min <=
// delta_max within -255..255, and codes 0..255 in samples[1..count-1].
// samples[0] is ignored. Returns a copy with samples[0] = first and
// samples[1..count-1] the reconstructed samples; other fields unchanged.
// Codes above levels are accepted and reconstructed by the same rule.
sample_block decode_block(sample_block block);

// Chooses the depth index of a block: the smallest depth index below
// max_depth whose encoding reproduces every sample with an error below qlev,
// or max_depth when none does (max_depth itself is never tried).
// Requires: count == BLOCK_SIZE, 1 <= qlev <= 255, 0 <= max_depth <= MAX_DEPTH.
// Returns 0..max_depth. The caller's block is not changed.
std::int32_t choose_depth(const sample_block& block, std::int32_t qlev, std::int32_t max_depth);

// A block with its depth index chosen, encoded at that depth.
struct chosen_block {
    std::int32_t depth;  // choose_depth of the input block
    sample_block block;  // encode_block of the input with levels = level_table[depth]
};

// Chooses the depth and encodes in one pass: the trial that passes gives the
// codes, and trials stop at the first sample whose error reaches qlev.
// Requires: as choose_depth. Returns depth = choose_depth(block, qlev,
// max_depth) and the block encode_block gives for block with levels =
// level_table[depth]. The caller's block is not changed.
chosen_block choose_and_encode(const sample_block& block, std::int32_t qlev, std::int32_t max_depth);

// choose_and_encode for n consecutive blocks of raw samples: out[i] is the
// result for the block in[256 i .. 256 i + 255] (count BLOCK_SIZE), several
// blocks worked side by side. The names of coding many blocks:
// encode_blocks gives coded block records, this plain one or, with an
// effort, the search's (search.h); compress_blocks gives them as stream
// bytes (stream.h); the library's compress_chunk is compress_blocks for
// one chunk of a stream run.
// Requires: in readable for n * BLOCK_SIZE bytes; out has room for n
// records; 1 <= qlev <= 255; 0 <= max_depth <= MAX_DEPTH. Never allocates.
void encode_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev, std::int32_t max_depth, chosen_block* out);

}  // namespace kralopak

#endif
