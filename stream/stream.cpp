#include "stream.h"

namespace kralopak {

std::size_t pack_planes(std::uint8_t* out, std::int32_t k, const sample_block& block)
{
    out[DEPTH_OFFSET] = static_cast<std::uint8_t>(k);
    out[M_OFFSET] = static_cast<std::uint8_t>(block.delta_max & 0xFF);
    out[FIRST_OFFSET] = block.first;
    std::uint8_t* plane = out + HEADER_SIZE;
    for (std::int32_t p = 0; p <= k; ++p, plane += PLANE_SIZE) {
        for (std::size_t j = 0; j < PLANE_SIZE; ++j) {
            std::uint32_t acc = 0;
            for (std::size_t b = 0; b < 8; ++b) {
                const std::size_t s = 8 * j + b;
                const std::uint32_t code = s == 0 ? 0u : block.samples[s];
                acc = (acc << 1) | ((code >> p) & 1u);
            }
            plane[j] = static_cast<std::uint8_t>(acc);
        }
    }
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
    const std::uint8_t* plane = in + HEADER_SIZE;
    for (std::int32_t p = 0; p <= k; ++p, plane += PLANE_SIZE) {
        for (std::size_t j = 0; j < PLANE_SIZE; ++j) {
            const std::uint32_t byte = plane[j];
            for (std::size_t b = 0; b < 8; ++b) {
                const std::uint32_t bit = (byte >> (7 - b)) & 1u;
                block.samples[8 * j + b] =
                    static_cast<std::uint8_t>(block.samples[8 * j + b] | (bit << p));
            }
        }
    }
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
