// The error floor: the steps of a block that no quantiser's differences
// come near bound the squared error of any path from below (where a step
// lies g from the nearest difference, the errors of its two samples differ
// by at least g), over the whole block and over the samples after each.
#include "codec_internal.h"
#include "search_internal.h"

namespace kralopak::detail {

namespace {

// The least squared error of two neighbouring samples whose errors differ
// by at least g.
std::int64_t pair_floor(std::int32_t g)
{
    const std::int64_t lo = g / 2;
    const std::int64_t hi = g - lo;
    return lo * lo + hi * hi;
}

}  // namespace

void make_step_counts(const std::uint8_t* x, const search_windows& win, step_counts& counts)
{
    std::int16_t slot[511];
    for (std::int16_t& v : slot) {
        v = -1;
    }
    counts.samples = win.count;
    counts.count = 0;
    counts.slot[0] = -1;
    for (std::int32_t i = 1; i < win.count; ++i) {
        counts.slot[i] = -1;
        if (win.edge[i] != 0) {
            continue;
        }
        const std::int32_t d = x[i] - x[i - 1];
        std::int16_t& t = slot[d + 255];
        if (t < 0) {
            t = static_cast<std::int16_t>(counts.count++);
            counts.step[t] = static_cast<std::int16_t>(d);
            counts.odd[t] = 0;
            counts.even[t] = 0;
        }
        ++((i & 1) != 0 ? counts.odd : counts.even)[t];
        counts.slot[i] = t;
    }
}

std::int64_t error_floor(const diff_set& s, const step_counts& counts, std::int64_t stop, std::int64_t* rest)
{
    std::int64_t pair[BLOCK_SIZE];
    std::int64_t odd = 0;
    std::int64_t even = 0;
    for (std::int32_t t = 0; t < counts.count && odd < stop && even < stop; ++t) {
        pair[t] = pair_floor(distance_to_difference(s, counts.step[t]));
        odd += counts.odd[t] * pair[t];
        even += counts.even[t] * pair[t];
    }
    const std::int64_t floor = odd > even ? odd : even;
    if (rest != nullptr && floor < stop) {
        // sums[p]: the pairs (j - 1, j) with j of parity p and j - 1 > i.
        std::int64_t sums[2] = {0, 0};
        const std::int32_t n = counts.samples;
        rest[n - 1] = 0;
        for (std::int32_t i = n - 2; i >= 0; --i) {
            const std::int32_t j = i + 2;
            if (j < n && counts.slot[j] >= 0) {
                sums[j & 1] += pair[counts.slot[j]];
            }
            rest[i] = sums[0] > sums[1] ? sums[0] : sums[1];
        }
    }
    return floor;
}

}  // namespace kralopak::detail
