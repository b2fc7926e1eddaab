// Difference sets (a quantiser's distinct differences as a list and as
// bits, with the nearest difference to a step) and the windows of values
// each sample may decode to within a tolerance.
#include "codec_internal.h"
#include "search_internal.h"
#include "search_words.h"

namespace kralopak::detail {

using namespace words;

void make_diff_set(std::int32_t m, std::int32_t k, diff_set& s)
{
    const std::int16_t* diff = diff_table(m, k);
    s.m = m;
    s.depth = k;
    s.count = 0;
    for (std::int32_t j = 0; j < DIFF_WORDS; ++j) {
        s.bits[j] = 0;
        s.back_bits[j] = 0;
    }
    for (std::int32_t c = 0; c <= level_table[k]; ++c) {
        const std::int16_t d = diff[c];
        // diff_table is ascending in the code, so equal values are neighbours.
        if (s.count != 0 && s.value[s.count - 1] == d) {
            continue;
        }
        s.value[s.count] = d;
        s.code[s.count] = static_cast<std::uint8_t>(c);
        s.code_of[d + 255] = static_cast<std::uint8_t>(c);
        ++s.count;
        const std::int32_t up = d + 255;
        const std::int32_t down = 255 - d;
        s.bits[up >> 6] |= word{1} << (up & 63);
        s.back_bits[down >> 6] |= word{1} << (down & 63);
    }
    s.max_gap = 0;
    for (std::int32_t i = 1; i < s.count; ++i) {
        const std::int32_t g = s.value[i] - s.value[i - 1];
        s.max_gap = g > s.max_gap ? g : s.max_gap;
    }
    const std::int32_t span = s.value[s.count - 1] - s.value[0];
    s.per_value_q16 = span == 0 ? 0 : ((s.count - 1) << 16) / span;
}

std::int32_t distance_to_difference(const diff_set& s, std::int32_t d)
{
    // The nearest difference at or above d is bit d + 255 of the bits on,
    // the nearest at or below bit 255 - d of the back bits on.
    const word up = load64(s.bits, d + 255);
    const word down = load64(s.back_bits, 255 - d);
    if ((up | down) != 0) {
        const std::int32_t u = up != 0 ? std::countr_zero(up) : 64;
        const std::int32_t w = down != 0 ? std::countr_zero(down) : 64;
        return u < w ? u : w;
    }
    const std::int32_t i = first_at_least(s, d);
    const std::int32_t above = i < s.count ? s.value[i] - d : 511;
    const std::int32_t below = i > 0 ? d - s.value[i - 1] : 511;
    return above < below ? above : below;
}

void make_windows(const std::uint8_t* x, std::int32_t count, std::int32_t tol, search_windows& win)
{
    win.count = count;
    win.tol = tol;
    const std::int32_t full = 2 * tol + 1;
    win.words = full <= 64 ? 1 : (full <= 128 ? 2 : 4);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t lo = x[i] - tol < 0 ? 0 : x[i] - tol;
        const std::int32_t hi = x[i] + tol > 255 ? 255 : x[i] + tol;
        win.lo[i] = static_cast<std::int16_t>(lo);
        win.width[i] = static_cast<std::int16_t>(hi - lo + 1);
        win.edge[i] = static_cast<std::uint8_t>((lo == 0 ? 1 : 0) | (hi == 255 ? 2 : 0));
    }
}

}  // namespace kralopak::detail
