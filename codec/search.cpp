// encode_blocks with an effort, the search's entry point: the plain encoder first,
// then each block handed to the effort asked for; and set_block, which
// every effort ends with.
#include "search.h"

#include "codec_internal.h"
#include "search_internal.h"

namespace kralopak::detail {

void set_block(chosen_block& io, std::int32_t k, std::int32_t m, std::uint8_t first, const std::uint8_t* codes)
{
    io.depth = k;
    io.block.count = BLOCK_SIZE;
    io.block.levels = level_table[k];
    io.block.first = first;
    io.block.delta_min = -m;
    io.block.delta_max = m;
    io.block.samples[0] = first;
    for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
        io.block.samples[i] = codes[i];
    }
}

}  // namespace kralopak::detail

namespace kralopak {

void encode_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev, std::int32_t max_depth,
                   std::int32_t effort, chosen_block* out)
{
    encode_blocks(in, n, qlev, max_depth, out);
    if (effort <= SEARCH_PLAIN) {
        return;
    }
    detail::search_work work;
    for (std::size_t b = 0; b < n; ++b) {
        const std::uint8_t* x = in + b * BLOCK_SIZE;
        if (effort == SEARCH_FAST) {
            detail::search_fast_block(x, qlev, max_depth, out[b], work);
        } else {
            detail::search_best_block(x, qlev, max_depth, out[b], work);
        }
    }
}

}  // namespace kralopak
