// The block codec: encode_block and decode_block. Two forms of each live
// here:
//
// - the plain form, sample by sample from quant_step, quantise and
//   reconstruct, exactly as the codec describes itself;
// - the fast form, on tables filled from those same functions
//   (codec_internal.h), which gives the same bytes for every block it
//   accepts and hands every other block to the plain form. The encoder
//   runs the predictor's chain of chain.h with no tolerance; the decoder
//   is one table load and one add per sample.
//
// The depth choice, which runs the same chain as trials, is in depth.cpp.
#include "codec.h"

#include "chain.h"
#include "codec_internal.h"

namespace kralopak {

namespace detail {

namespace {

// The plain reconstruction of one sample from its code and the previous
// reconstruction, the same in the encoder and the decoder.
std::int32_t next_sample(std::int32_t code, float step, std::int32_t delta_min, std::int32_t prev)
{
    return clamp_sample(reconstruct(code, step) + delta_min + prev);
}

}  // namespace

sample_block encode_block_plain(sample_block block)
{
    // Range scan over the input samples, then made symmetric: -M..M.
    std::int32_t hi = -255;
    std::int32_t lo = 255;
    for (std::int32_t i = 1; i < block.count; ++i) {
        const std::int32_t d = block.samples[i] - block.samples[i - 1];
        hi = d > hi ? d : hi;
        lo = d < lo ? d : lo;
    }
    if (hi < -lo) {
        hi = -lo;
    }
    if (-lo < hi) {
        lo = -hi;
    }
    block.delta_max = hi;
    block.delta_min = lo;

    const float step = quant_step(block.delta_min, block.delta_max, block.levels);
    block.first = block.samples[0];
    std::int32_t prev = block.samples[0];
    for (std::int32_t i = 1; i < block.count; ++i) {
        std::int32_t d = block.samples[i] - prev;
        d = d < block.delta_min ? block.delta_min : (d > block.delta_max ? block.delta_max : d);
        const std::int32_t code = quantise(d - block.delta_min, step);
        block.samples[i] = static_cast<std::uint8_t>(code);
        prev = next_sample(code, step, block.delta_min, prev);
    }
    return block;
}

sample_block decode_block_plain(sample_block block)
{
    const float step = quant_step(block.delta_min, block.delta_max, block.levels);
    block.samples[0] = block.first;
    std::int32_t prev = block.first;
    for (std::int32_t i = 1; i < block.count; ++i) {
        prev = next_sample(block.samples[i], step, block.delta_min, prev);
        block.samples[i] = static_cast<std::uint8_t>(prev);
    }
    return block;
}

void decode_codes_from(const std::uint8_t* codes, std::int32_t k, std::int32_t m, std::int32_t start,
                       std::uint8_t prev_sample, std::uint8_t* out)
{
    // The chain is one add per sample; a reconstruction outside 0..255 is
    // rare in sound, so the clamp is a branch rather than part of the chain.
    const std::int16_t* diff = diff_table(m, k);
    std::ptrdiff_t prev = prev_sample;
    auto one = [&](std::int32_t s) {
        std::ptrdiff_t v = prev + diff[codes[s]];
        if (static_cast<std::size_t>(v) > 255) [[unlikely]] {
            v = v < 0 ? 0 : 255;
        }
        out[s] = static_cast<std::uint8_t>(v);
        prev = v;
    };
    // Single steps up to a multiple of five samples before the end, then
    // five at a time (a whole block from sample 1 has 255).
    std::int32_t s = start;
    for (; (BLOCK_SIZE - s) % 5 != 0; ++s) {
        one(s);
    }
    for (; s < BLOCK_SIZE; s += 5) {
        one(s);
        one(s + 1);
        one(s + 2);
        one(s + 3);
        one(s + 4);
    }
}

void decode_codes(const std::uint8_t* codes, std::int32_t k, std::int32_t m, std::uint8_t first, std::uint8_t* out)
{
    out[0] = first;
    decode_codes_from(codes, k, m, 1, first, out);
}

}  // namespace detail

namespace {

// Depth index whose level count is `levels`, or -1 for any other count.
std::int32_t depth_of(std::int32_t levels)
{
    for (std::int32_t k = 0; k < DEPTH_COUNT; ++k) {
        if (level_table[k] == levels) {
            return k;
        }
    }
    return -1;
}

// Depth index of a block the decoder's tables cover: count BLOCK_SIZE,
// levels an entry of level_table, bounds -M..M and no code above levels.
// Returns -1 for any other block.
std::int32_t table_depth(const sample_block& block)
{
    const std::int32_t k = depth_of(block.levels);
    const std::int32_t m = block.delta_max;
    std::uint8_t top = 0;
    for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
        top = block.samples[i] > top ? block.samples[i] : top;
    }
    if (block.count != BLOCK_SIZE || k < 0 || block.delta_min != -m || m < 0 || m > detail::MAX_M ||
        top > static_cast<std::uint32_t>(block.levels)) {
        return -1;
    }
    return k;
}

}  // namespace

sample_block encode_block(sample_block block)
{
    const std::int32_t k = depth_of(block.levels);
    if (block.count != BLOCK_SIZE || k < 0) {
        return detail::encode_block_plain(block);
    }
    detail::chain_tables scratch;
    const std::int32_t m = detail::block_m(block.samples);
    sample_block out = block;
    detail::run_trial(block.samples, out.samples, detail::chain_table(m, k, &scratch), BLOCK_SIZE - 1, 0,
                      detail::NO_LIMIT);
    out.first = block.samples[0];
    out.delta_min = -m;
    out.delta_max = m;
    return out;
}

sample_block decode_block(sample_block block)
{
    const std::int32_t k = table_depth(block);
    if (k < 0) {
        return detail::decode_block_plain(block);
    }
    std::uint8_t out[BLOCK_SIZE];
    detail::decode_codes(block.samples, k, block.delta_max, block.first, out);
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        block.samples[i] = out[i];
    }
    return block;
}

}  // namespace kralopak
