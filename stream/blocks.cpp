#include <cstring>

#include "stream.h"

namespace kralopak {

std::size_t compress_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev,
                            std::int32_t max_depth, std::uint8_t* out)
{
    std::size_t written = 0;
    for (std::size_t at = 0; at + BLOCK_SIZE <= n; at += BLOCK_SIZE) {
        sample_block block{};
        std::memcpy(block.samples, in + at, BLOCK_SIZE);
        block.count = BLOCK_SIZE;
        const std::int32_t k = choose_depth(block, qlev, max_depth);
        block.levels = level_table[k];
        written += pack_planes(out + written, k, encode_block(block));
    }
    return written;
}

decode_progress decompress_blocks(const std::uint8_t* in, std::size_t avail, bool at_end,
                                  std::uint8_t* out, std::size_t max_blocks)
{
    decode_progress progress{unpack_status::block, 0, 0};
    for (std::size_t b = 0; b < max_blocks; ++b) {
        const std::size_t left = avail - progress.used;
        if (!at_end && left < CODED_BLOCK_MAX) {
            break;
        }
        const unpack_result r = unpack_planes(in + progress.used, left);
        if (r.status != unpack_status::block) {
            progress.status = r.status;
            break;
        }
        const sample_block decoded = decode_block(r.block);
        std::memcpy(out + progress.written, decoded.samples, BLOCK_SIZE);
        progress.used += r.size;
        progress.written += BLOCK_SIZE;
    }
    return progress;
}

}  // namespace kralopak
