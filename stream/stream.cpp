#include "stream.h"

#include "codec_internal.h"

namespace kralopak {

std::size_t pack_planes(std::uint8_t* out, std::int32_t k, const sample_block& block)
{
    out[DEPTH_OFFSET] = static_cast<std::uint8_t>(k);
    out[M_OFFSET] = static_cast<std::uint8_t>(block.delta_max & 0xFF);
    out[FIRST_OFFSET] = block.first;
    detail::pack_codes(block.samples, k, out + HEADER_SIZE);
    return coded_size(k);
}

unpack_result unpack_planes(const std::uint8_t* in, std::size_t avail)
{
    unpack_result result{};
    if (avail == 0) {
        result.status = unpack_status::end;
        return result;
    }
    const std::int32_t k = in[DEPTH_OFFSET];
    if (k > MAX_DEPTH) {
        result.status = unpack_status::bad_depth;
        return result;
    }
    const std::size_t size = coded_size(k);
    if (avail < size) {
        result.status = unpack_status::truncated;
        return result;
    }

    sample_block& block = result.block;
    detail::unpack_codes(in + HEADER_SIZE, k, block.samples);
    block.samples[0] = 0;
    block.count = BLOCK_SIZE;
    block.levels = level_table[k];
    block.first = in[FIRST_OFFSET];
    block.delta_max = in[M_OFFSET];
    block.delta_min = -block.delta_max;

    result.status = unpack_status::block;
    result.depth = k;
    result.size = size;
    return result;
}

}  // namespace kralopak
