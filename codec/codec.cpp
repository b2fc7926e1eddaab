#include "codec.h"

namespace kralopak {

namespace {

// Next reconstructed sample from a code and the previous reconstruction.
std::int32_t next_sample(std::int32_t code, float step, std::int32_t delta_min, std::int32_t prev)
{
    return clamp_sample(reconstruct(code, step) + delta_min + prev);
}

}  // namespace

sample_block encode_block(sample_block block)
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

sample_block decode_block(sample_block block)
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

std::int32_t choose_depth(const sample_block& block, std::int32_t qlev, std::int32_t max_depth)
{
    for (std::int32_t i = 0; i < max_depth; ++i) {
        sample_block copy = block;
        copy.levels = level_table[i];
        const sample_block recon = decode_block(encode_block(copy));
        bool pass = true;
        for (std::int32_t k = 0; k < BLOCK_SIZE && pass; ++k) {
            const std::int32_t err = recon.samples[k] - block.samples[k];
            pass = (err < 0 ? -err : err) < qlev;
        }
        if (pass) {
            return i;
        }
    }
    return max_depth;
}

}  // namespace kralopak
