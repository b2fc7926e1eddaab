/*
 * Converts an encoded block to its stored bytes and back. pack_planes writes the three header
 * bytes and lets detail::pack_codes lay the planes behind them. In the other direction read_header
 * settles the status, and unpack_planes touches the planes only once that status is block, so both
 * give the same answer for the same bytes.
 */
#include "stream.h"

#include "planes.h"

namespace kralopak {

std::size_t pack_planes(std::uint8_t* out, std::int32_t k, const sample_block& block)
{
    out[DEPTH_OFFSET] = static_cast<std::uint8_t>(k);
    out[M_OFFSET] = static_cast<std::uint8_t>(block.delta_max & 0xFF);
    out[FIRST_OFFSET] = block.first;
    detail::pack_codes(block.samples, k, out + HEADER_SIZE);
    return coded_size(k);
}

block_header read_header(const std::uint8_t* in, std::size_t avail)
{
    block_header h{};
    if (avail == 0) {
        h.status = unpack_status::end;
        return h;
    }
    const std::int32_t k = in[DEPTH_OFFSET];
    // Tested before coded_size and level_table see k, and before the length: a lone byte 9 gives
    // bad_depth, not truncated.
    if (k > MAX_DEPTH) {
        h.status = unpack_status::bad_depth;
        return h;
    }
    const std::size_t size = coded_size(k);
    if (avail < size) {
        h.status = unpack_status::truncated;
        return h;
    }
    h.status = unpack_status::block;
    h.depth = k;
    h.m = in[M_OFFSET];
    h.first = in[FIRST_OFFSET];
    h.size = size;
    return h;
}

unpack_result unpack_planes(const std::uint8_t* in, std::size_t avail)
{
    const block_header h = read_header(in, avail);
    if (h.status != unpack_status::block) {
        unpack_result none{};
        none.status = h.status;
        return none;
    }
    // Every field is set below and unpack_codes writes all 256 codes, so the
    // record is not cleared first.
    unpack_result result;
    sample_block& block = result.block;
    detail::unpack_codes(in + HEADER_SIZE, h.depth, block.samples);
    block.samples[0] = 0;
    block.count = BLOCK_SIZE;
    block.levels = level_table[h.depth];
    block.first = h.first;
    block.delta_max = h.m;
    // Only the magnitude is stored, so the lower bound is rebuilt by symmetry.
    block.delta_min = -h.m;

    result.status = unpack_status::block;
    result.depth = h.depth;
    result.size = h.size;
    return result;
}

}  // namespace kralopak
