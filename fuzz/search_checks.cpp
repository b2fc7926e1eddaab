// The searching encoder against the plain one on any block: the check of
// fuzz_search, which search_test also runs.
#include "checks.h"

#include <cstring>
#include <utility>

#include "codec.h"
#include "search.h"
#include "stream.h"

namespace kralopak::checks {

namespace {

// One effort's result, filled by run_effort. max_err is the largest absolute difference from the
// input, and is meaningful only once the block has packed and decoded properly.
struct searched {
    chosen_block chosen;
    std::uint8_t decoded[BLOCK_SIZE];
    std::int32_t max_err;
};

// Runs one effort on the block, packs and decodes it; "" or what failed.
std::string run_effort(const std::uint8_t* block, std::int32_t qlev, std::int32_t qbit, std::int32_t effort,
                       searched& out)
{
    const std::string name = "effort " + std::to_string(effort) + ": ";
    encode_blocks(block, 1, qlev, qbit - 1, effort, &out.chosen);
    const chosen_block& c = out.chosen;
    const std::int32_t m = c.block.delta_max;
    // The depth range is tested first because level_table is indexed with the depth in the same
    // condition. samples[0] holds the first sample itself, not a code, which is why the loop below
    // starts at 1.
    if (c.depth < 0 || c.depth > qbit - 1 || c.block.count != BLOCK_SIZE || c.block.levels != level_table[c.depth] ||
        c.block.delta_min != -m || m < 0 || m > 255 || c.block.samples[0] != c.block.first) {
        return name + "malformed block record";
    }
    for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
        if (c.block.samples[i] > c.block.levels) {
            return name + "code above levels at sample " + std::to_string(i);
        }
    }
    std::uint8_t packed[CODED_BLOCK_MAX];
    const std::size_t size = pack_planes(packed, c.depth, c.block);
    const decode_progress p = decompress_blocks(packed, size, true, out.decoded, 2);
    // One block and nothing else: all packed bytes used, BLOCK_SIZE samples written, and a clean
    // end rather than a cut or a bad depth.
    if (p.status != unpack_status::end || p.used != size || p.written != BLOCK_SIZE) {
        return name + "the packed block does not decode as one whole block";
    }
    const sample_block direct = decode_block(c.block);
    if (std::memcmp(direct.samples, out.decoded, BLOCK_SIZE) != 0) {
        return name + "the packed block decodes otherwise than decode_block";
    }
    out.max_err = 0;
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        const std::int32_t e = out.decoded[i] > block[i] ? out.decoded[i] - block[i] : block[i] - out.decoded[i];
        out.max_err = e > out.max_err ? e : out.max_err;
    }
    // With qlev 4 an error of 3 passes and 4 fails. At the largest depth there is no deeper coding
    // to fall back on, so no bound applies; with qbit 1 that is the only depth.
    if (c.depth < qbit - 1 && out.max_err >= qlev) {
        return name + "depth " + std::to_string(c.depth) + " below the largest, error " + std::to_string(out.max_err);
    }
    return "";
}

}  // namespace

std::string check_search(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return "";
    }
    // The remainder keeps qlev in 1..255: byte 254 gives 255, and byte 255 wraps round to 1.
    const std::int32_t qlev = 1 + data[0] % 255;
    const std::int32_t qbit = 1 + data[1] % 8;
    std::uint8_t block[BLOCK_SIZE] = {};
    std::memcpy(block, data + 2, size - 2 < BLOCK_SIZE ? size - 2 : BLOCK_SIZE);
    const std::string opts = "qlev " + std::to_string(qlev) + " qbit " + std::to_string(qbit) + ", ";

    searched plain{};
    searched fast{};
    searched best{};
    // Each effort must pass on its own first, since the comparisons below rely on valid depths and
    // a computed max_err.
    for (const auto& [effort, out] :
         {std::pair<std::int32_t, searched*>{SEARCH_PLAIN, &plain}, {SEARCH_FAST, &fast}, {SEARCH_BEST, &best}}) {
        const std::string failure = run_effort(block, qlev, qbit, effort, *out);
        if (!failure.empty()) {
            return opts + failure;
        }
    }
    chosen_block again{};
    // The overload without an effort must match SEARCH_PLAIN field by field. The codes are
    // compared from index 1, as first is compared separately.
    encode_blocks(block, 1, qlev, qbit - 1, &again);
    const sample_block& a = again.block;
    const sample_block& p = plain.chosen.block;
    if (again.depth != plain.chosen.depth || a.first != p.first || a.delta_max != p.delta_max ||
        a.delta_min != p.delta_min || a.levels != p.levels ||
        std::memcmp(a.samples + 1, p.samples + 1, BLOCK_SIZE - 1) != 0) {
        return opts + "effort 0 differs from the plain encode_blocks";
    }
    // Depths stand in for sizes, because a coded block's size follows from its depth.
    if (fast.chosen.depth > plain.chosen.depth || best.chosen.depth > plain.chosen.depth) {
        return opts + "a searched block is larger than effort 0's";
    }
    if (best.chosen.depth > fast.chosen.depth) {
        return opts + "effort 2's block is larger than effort 1's";
    }
    // Errors are compared only where both blocks sit at the largest depth; below it run_effort has
    // already held the error under qlev.
    if (best.chosen.depth == qbit - 1 && plain.chosen.depth == qbit - 1 && best.max_err > plain.max_err) {
        return opts + "at the largest depth effort 2's error " + std::to_string(best.max_err) + " exceeds effort 0's " +
               std::to_string(plain.max_err);
    }
    return "";
}

}  // namespace kralopak::checks
