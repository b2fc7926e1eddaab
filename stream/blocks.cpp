/*
 * Takes whole blocks through the codec both ways. Compressing, encode_blocks fills a batch of
 * chosen depths and blocks, and pack_planes writes them end to end. Decompressing, each header
 * gives the depth and parameters for decode_planes and the size that leads to the next header.
 */
#include "stream.h"

#include "planes.h"
#include "search.h"

namespace kralopak {

namespace {

// Blocks handed to the codec at once, each way.
constexpr std::size_t BATCH = 16;

}  // namespace

std::size_t compress_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev, std::int32_t max_depth,
                            std::uint8_t* out)
{
    return compress_blocks(in, n, qlev, max_depth, SEARCH_PLAIN, out);
}

std::size_t compress_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev, std::int32_t max_depth,
                            std::int32_t effort, std::uint8_t* out)
{
    chosen_block batch[BATCH];
    std::size_t written = 0;
    // A tail shorter than BLOCK_SIZE is left out of the coded output.
    const std::size_t blocks = n / BLOCK_SIZE;
    for (std::size_t at = 0; at < blocks; at += BATCH) {
        // 35 blocks go as 16, 16 and 3.
        const std::size_t count = blocks - at < BATCH ? blocks - at : BATCH;
        encode_blocks(in + at * BLOCK_SIZE, count, qlev, max_depth, effort, batch);
        for (std::size_t i = 0; i < count; ++i) {
            written += pack_planes(out + written, batch[i].depth, batch[i].block);
        }
    }
    return written;
}

decode_progress decompress_blocks(const std::uint8_t* in, std::size_t avail, bool at_end, std::uint8_t* out,
                                  std::size_t max_blocks)
{
    decode_progress progress{unpack_status::block, 0, 0};
    for (std::size_t b = 0; b < max_blocks; ++b) {
        const std::size_t left = avail - progress.used;
        // What is left might hold only part of a block, so unless the input ends here the loop
        // stops before reading the header, with status still block and used at that block's start.
        if (!at_end && left < CODED_BLOCK_MAX) {
            break;
        }
        const block_header h = read_header(in + progress.used, left);
        if (h.status != unpack_status::block) {
            progress.status = h.status;
            break;
        }
        // What decode_block gives for the block unpack_planes reads here.
        detail::decode_planes(in + progress.used + HEADER_SIZE, h.depth, h.m, h.first, out + progress.written);
        progress.used += h.size;
        progress.written += BLOCK_SIZE;
    }
    return progress;
}

}  // namespace kralopak
