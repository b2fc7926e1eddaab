// The nearest passing path: after reachability, the path chosen from the
// last sample back, each sample the reachable value nearest the input
// among those that lead on.
#include <bit>

#include "codec_internal.h"
#include "search_internal.h"
#include "search_words.h"

namespace kralopak::detail {

using namespace words;

namespace {

// The bit of one word nearest t: the lowest at or above it, or the highest
// below it, whichever is nearer (the lower on a tie). Requires: c has a
// bit; t <= 62.
inline std::int32_t nearest_bit(word c, std::int32_t t)
{
    // Without branches (which way they go follows the data): a side with no
    // bit lies too far to be taken, above at t + 63, below at -256.
    // (c has no bit 63: windows are at most 63 wide.)
    const word up = c >> t;
    const word down = c & ((word{2} << t) - 1);
    const std::int32_t above = t + std::countr_zero(up | word{1} << 63);
    const std::int32_t highest = 63 - std::countl_zero(down | 1u);
    const std::int32_t below = down != 0 ? highest : -256;
    return above - t < t - below ? above : below;
}

// nearest_path_back for windows of W words.
template <std::int32_t W>
[[gnu::always_inline]] inline std::uint8_t nearest_back(const std::uint8_t* x, const search_windows& win,
                                                        const diff_set& s, const reach_sets& sets, std::uint8_t* codes)
{
    const std::int32_t last = s.count - 1;
    // The value of a set of sample i nearest target (in the window): as
    // nearest_bit, over W words.
    auto nearest = [&](std::int32_t i, const word* cand, std::int32_t target) {
        const std::int32_t lo = win.lo[i];
        const std::int32_t t = target - lo;
        if constexpr (W == 1) {
            return lo + nearest_bit(cand[0], t);
        } else {
            std::int32_t up = -1;
            std::int32_t down = -1;
            for (std::int32_t j = t; j < win.width[i] && up < 0; ++j) {
                up = test_bit(cand, j) ? j : -1;
            }
            for (std::int32_t j = t; j >= 0 && down < 0; --j) {
                down = test_bit(cand, j) ? j : -1;
            }
            if (up < 0) {
                return lo + down;
            }
            if (down < 0) {
                return lo + up;
            }
            return up - t < t - down ? lo + up : lo + down;
        }
    };
    const std::int32_t n = win.count;
    std::int32_t v = nearest(n - 1, sets.set[n - 1], x[n - 1]);
    for (std::int32_t i = n - 1; i >= 1; --i) {
        const std::int32_t lo_p = win.lo[i - 1];
        const std::int32_t wp = win.width[i - 1];
        const word* f = sets.set[i - 1];
        // Values u of set i - 1 with u + d = v: bit u - lo_p of the back bits
        // from 255 - v + lo_p; and when v is 0 or 255, those a clamp brings there.
        word cand[static_cast<std::size_t>(W)];
        if constexpr (W == 1) {
            // (bits beyond the window go with the set's below)
            cand[0] = win.tol <= 28 ? load57(s.back_bits, 255 - v + lo_p) : load64(s.back_bits, 255 - v + lo_p);
        } else {
            for (word& c : cand) {
                c = 0;
            }
            or_extract<W>(cand, s.back_bits, 255 - v + lo_p);
        }
        const bool clamped = v == 0 || v == 255;
        if (clamped) {
            if (v == 0 && -s.value[0] - lo_p >= 0) {
                const std::int32_t a = -s.value[0] - lo_p;
                set_range<W>(cand, 0, a < wp - 1 ? a : wp - 1);
            }
            if (v == 255 && 255 - s.value[last] - lo_p <= wp - 1) {
                const std::int32_t a = 255 - s.value[last] - lo_p;
                set_range<W>(cand, a > 0 ? a : 0, wp - 1);
            }
        }
        for (std::int32_t j = 0; j < W; ++j) {
            cand[j] &= f[j];  // the set holds no bit beyond its window
        }
        const std::int32_t u = nearest(i - 1, cand, x[i - 1]);
        // Away from 0 and 255 the step is a difference of s.
        codes[i] = clamped ? step_code(s, u, v) : s.code_of[v - u + 255];
        v = u;
    }
    return static_cast<std::uint8_t>(v);
}

// The one-word form for the processor the build targets and for BMI1,
// BMI2 and LZCNT, as forward_one's.
std::uint8_t nearest_one_plain(const std::uint8_t* x, const search_windows& win, const diff_set& s,
                               const reach_sets& sets, std::uint8_t* codes)
{
    return nearest_back<1>(x, win, s, sets, codes);
}

#if KRALOPAK_X86
[[gnu::target("bmi,bmi2,lzcnt")]] std::uint8_t nearest_one_bits(const std::uint8_t* x, const search_windows& win,
                                                                const diff_set& s, const reach_sets& sets,
                                                                std::uint8_t* codes)
{
    return nearest_back<1>(x, win, s, sets, codes);
}
#endif

}  // namespace

std::uint8_t nearest_path_back_on(bool fast, const std::uint8_t* x, const search_windows& win, const diff_set& s,
                                  const reach_sets& sets, std::uint8_t* codes)
{
    switch (win.words) {
    case 1:
#if KRALOPAK_X86
        if (fast && cpu_has(cpu_feature::bit_instructions)) {
            return nearest_one_bits(x, win, s, sets, codes);
        }
#endif
        (void)fast;
        return nearest_one_plain(x, win, s, sets, codes);
    case 2:
        return nearest_back<2>(x, win, s, sets, codes);
    default:
        return nearest_back<4>(x, win, s, sets, codes);
    }
}

std::uint8_t nearest_path_back(const std::uint8_t* x, const search_windows& win, const diff_set& s,
                               const reach_sets& sets, std::uint8_t* codes)
{
    return nearest_path_back_on(true, x, win, s, sets, codes);
}

}  // namespace kralopak::detail
