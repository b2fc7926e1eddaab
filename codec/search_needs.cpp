// The necessary tests: what a block asks of any quantiser that passes it
// (make_step_needs) and may_pass, which turns a quantiser away from its
// difference table alone, by how fast a decoded path can rise and fall (a
// fine quantiser cannot follow a steep stretch) and by the steps that fall
// in a gap between its differences (a coarse one cannot follow them).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec_internal.h"
#include "search_internal.h"
#include "search_words.h"

namespace kralopak::detail {

using namespace words;

namespace {

// The largest rise and fall over s samples from the first n samples of x:
// the largest x[i + s] - x[i] and x[i] - x[i + s] for i < n (0 when none
// is above 0). One n for every s keeps the loop free of remainders.
void rise_and_fall(const std::uint8_t* x, std::int32_t n, std::int32_t s, std::int32_t& rise, std::int32_t& fall)
{
    std::uint8_t up = 0;
    std::uint8_t down = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint8_t a = x[i + s];
        const std::uint8_t b = x[i];
        const std::uint8_t hi = a > b ? a : b;
        up = std::max(up, static_cast<std::uint8_t>(hi - b));
        down = std::max(down, static_cast<std::uint8_t>(hi - a));
    }
    rise = up;
    fall = down;
}

// 2^16 / s rounded up, s = 1..SLEW_SPAN: (n * inverse[s]) >> 16 is n / s
// rounded down for 0 <= n < 2^12 (the error n (inverse[s] s - 2^16) / 2^16 s
// stays below 1 / s, the distance from n / s up to the next whole number).
constexpr auto inverse = [] {
    std::array<std::int32_t, SLEW_SPAN + 1> t{};
    for (std::int32_t s = 1; s <= SLEW_SPAN; ++s) {
        t[static_cast<std::size_t>(s)] = (65536 + s - 1) / s;
    }
    return t;
}();

// The least whole number at least (change - slack) / s, 0 when change <=
// slack. Requires: change <= 510, 1 <= s <= SLEW_SPAN.
std::int32_t least_speed(std::int32_t change, std::int32_t slack, std::int32_t s)
{
    return change <= slack ? 0 : ((change - slack + s - 1) * inverse[static_cast<std::size_t>(s)]) >> 16;
}

}  // namespace

void make_step_needs(const std::uint8_t* x, std::int32_t count, std::int32_t tol, first_rule fr, step_needs& needs)
{
    needs.tol = tol;
    // One byte per step first (stores that do not wait on each other), then
    // packed eight bytes at a time: (bytes of 0 or 1) * 0x0102040810204080
    // gathers byte j into bit 56 + j.
    std::uint8_t needed[512] = {};
    for (std::int32_t i = 1; i < count && 2 * tol <= 253; ++i) {
        // The window touches neither end: 1 <= x[i] - tol and x[i] + tol <= 254.
        if (static_cast<std::uint32_t>(x[i] - tol - 1) <= static_cast<std::uint32_t>(253 - 2 * tol)) {
            needed[x[i] - x[i - 1] + 255] = 1;
        }
    }
    needs.lowest = 256;
    needs.highest = -256;
    for (std::int32_t j = 0; j < NEED_WORDS; ++j) {
        word packed = 0;
        for (std::int32_t b = 0; b < 8; ++b) {
            word eight;
            std::memcpy(&eight, needed + 64 * j + 8 * b, sizeof eight);
            packed |= ((eight * 0x0102040810204080u) >> 56) << (8 * b);
        }
        needs.bits[j] = packed;
        if (packed != 0) {
            needs.lowest = std::min(needs.lowest, 64 * j + std::countr_zero(packed) - 255);
            needs.highest = 64 * j + 63 - std::countl_zero(packed) - 255;
        }
    }
    needs.rise = 0;
    needs.fall = 0;
    // Pairs starting in the last SLEW_SPAN samples are left out (a weaker
    // test, still one every passing quantiser passes).
    for (std::int32_t s = 1; s <= SLEW_SPAN && s < count; ++s) {
        std::int32_t rise = 0;
        std::int32_t fall = 0;
        rise_and_fall(x, count - SLEW_SPAN, s, rise, fall);
        needs.rise = std::max(needs.rise, least_speed(rise, 2 * tol, s));
        needs.fall = std::max(needs.fall, least_speed(fall, 2 * tol, s));
        if (fr == first_rule::input) {
            needs.rise = std::max(needs.rise, least_speed(x[s] - x[0], tol, s));
            needs.fall = std::max(needs.fall, least_speed(x[0] - x[s], tol, s));
        }
    }
}

bool may_pass(std::int32_t m, std::int32_t k, const step_needs& needs)
{
    // A needed step e fails when it lies more than 2 tol below the lowest
    // difference, above the highest, or inside a gap between neighbouring
    // differences a < b more than 2 tol from both: a + 2 tol < e < b - 2 tol.
    const std::int16_t* diff = diff_table(m, k);
    const std::int32_t levels = level_table[k];
    if (diff[levels] < needs.rise || -diff[0] < needs.fall) {
        return false;
    }
    if (needs.lowest > needs.highest) {
        return true;
    }
    const std::int32_t reach = 2 * needs.tol;
    if (needs.lowest < diff[0] - reach || needs.highest > diff[levels] + reach) {
        return false;
    }
    // The differences are the steps rounded to integers: no gap exceeds
    // step + 1, so with a step of at most 4 tol no gap has an inside.
    if (2 * m <= 4 * needs.tol * levels) {
        return true;
    }
    for (std::int32_t c = 0; c < levels; ++c) {
        const std::int32_t lo = diff[c] + reach + 1;
        const std::int32_t hi = diff[c + 1] - reach - 1;
        if (lo <= hi && any_in(needs.bits, lo + 255, hi + 255)) {
            return false;
        }
    }
    return true;
}

}  // namespace kralopak::detail
