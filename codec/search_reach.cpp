// Reachability: the values each sample of a block can decode to within
// the windows through one quantiser's differences, as bit sets.
//
// One reachability step maps the set of sample i - 1 to that of sample i.
// Only differences from lo[i] - hi[i - 1] to hi[i] - lo[i - 1] can land in
// the new window. A window of up to 63 values (tol up to 31) is one word,
// and its steps run in one loop (forward_one): a set that is one run at
// least as long as the largest gap between differences gives one unbroken
// stretch; any other takes, for each of its values, the difference bits
// that land in the new window, or for each such difference a shifted copy
// of the set, whichever is fewer. Up to tol 28 a window's difference bits
// come from one unaligned load. Wider windows take the same two ways over
// several words. Clamping adds 0 (255) when the lowest (highest) old value
// plus the lowest (highest) difference leaves the range, and only then.
#include <bit>

#include "codec_internal.h"
#include "search_internal.h"
#include "search_words.h"

namespace kralopak::detail {

using namespace words;

namespace {

// --- One-word windows (tol up to 31) ---------------------------------------

// Estimated number of differences in a span of `span` values.
inline std::int32_t estimate_count(const diff_set& s, std::int32_t span)
{
    return ((span * s.per_value_q16) >> 16) + 1;
}

// One-word reachability steps over samples from + 1 .. to, the set of
// sample from already in sets.set[from]. Returns the first sample with no
// reachable value, or -1. NARROW: every window is at most 57 wide (tol up
// to 28), so that one load57 reads all of a window's differences.
//
// Sample i's set: bit j is set when some bit a of the set p of sample
// i - 1 and some difference d have lo[i - 1] + a + d = lo[i] + j, or a
// clamp brings one there. A set that is one run at least as long as the
// largest gap between differences reaches one unbroken stretch, from its
// lowest value plus the lowest difference to its highest plus the highest.
// Any other set takes each of its values with the differences that land in
// the window, or each such difference with the whole set, whichever is
// fewer: with base = lo[i] - lo[i - 1], the differences base + k move the
// set up by k, those base - k down by k.
template <bool NARROW>
[[gnu::always_inline]] inline std::int32_t forward_one(const search_windows& win, const diff_set& s, std::int32_t from,
                                                       std::int32_t to, reach_sets& sets)
{
    const auto load = [](const word* bits, std::int32_t o) { return NARROW ? load57(bits, o) : load64(bits, o); };
    const std::int32_t d_lo = s.value[0];
    const std::int32_t d_hi = s.value[s.count - 1];
    const std::int32_t gap = s.max_gap;
    const std::int32_t few = estimate_count(s, 4 * win.tol + 1);  // differences that can land in a full window
    word p = sets.set[from][0];
    for (std::int32_t i = from + 1; i <= to; ++i) {
        const std::int32_t lo_p = win.lo[i - 1];
        const std::int32_t lo = win.lo[i];
        const std::int32_t w = win.width[i];
        const std::int32_t base = lo - lo_p;
        const std::int32_t a = std::countr_zero(p);
        const std::int32_t b = 63 - std::countl_zero(p);
        const word run = p >> a;
        word out = 0;
        if ((run & (run + 1)) == 0 && b - a + 1 >= gap) {
            out = stretch(a + d_lo - base, b + d_hi - base, w);
        } else {
            const word window = (word{2} << (w - 1)) - 1;  // w <= 63
            if (b - a + 1 <= few) {
                for (word v = p; v != 0; v &= v - 1) {
                    out |= load(s.bits, base - std::countr_zero(v) + 255);
                }
            } else {
                const word below = (word{1} << (win.width[i - 1] - 1)) - 1;
                word up = load(s.bits, base + 255) & window;        // bit k: up by k
                word down = load(s.back_bits, 256 - base) & below;  // bit k: down by k + 1
                for (; up != 0; up &= up - 1) {
                    out |= p << std::countr_zero(up);
                }
                for (; down != 0; down &= down - 1) {
                    out |= p >> (std::countr_zero(down) + 1);
                }
            }
            out &= window;
        }
        if (win.edge[i] != 0) {
            if (lo == 0 && lo_p + a + d_lo < 0) {
                out |= 1u;
            }
            if (lo + w == 256 && lo_p + b + d_hi > 255) {
                out |= word{1} << (w - 1);
            }
        }
        sets.set[i][0] = out;
        if (out == 0) {
            return i;
        }
        p = out;
    }
    return -1;
}

// forward_one compiled for the processor the build targets and, on x86,
// once more for processors with BMI1, BMI2 and LZCNT, whose bit counts and
// shifts are shorter.
std::int32_t forward_one_plain(const search_windows& win, const diff_set& s, std::int32_t from, std::int32_t to,
                               reach_sets& sets)
{
    return win.tol <= 28 ? forward_one<true>(win, s, from, to, sets) : forward_one<false>(win, s, from, to, sets);
}

#if KRALOPAK_X86
[[gnu::target("bmi,bmi2,lzcnt")]] std::int32_t forward_one_bits(const search_windows& win, const diff_set& s,
                                                                std::int32_t from, std::int32_t to, reach_sets& sets)
{
    return win.tol <= 28 ? forward_one<true>(win, s, from, to, sets) : forward_one<false>(win, s, from, to, sets);
}
#endif

// One forward step of windows of W words (2 or 4): out = the values of
// window (lo, w) reached from prev, a set over window (lo_p, wp). Returns
// whether out has a value.
template <std::int32_t W>
bool step_forward(const word* prev, std::int32_t lo_p, std::int32_t wp, std::int32_t lo, std::int32_t w,
                  const diff_set& s, word* out)
{
    const std::int32_t dlo = lo - (lo_p + wp - 1);
    {
        word r[static_cast<std::size_t>(W)] = {};
        const std::int32_t dhi = lo + w - 1 - lo_p;
        if (estimate_count(s, dhi - dlo) <= count_bits<W>(prev)) {
            for (std::int32_t i = first_at_least(s, dlo); i < s.count && s.value[i] <= dhi; ++i) {
                or_shifted<W>(r, prev, lo_p + s.value[i] - lo);
            }
        } else {
            for (std::int32_t j = 0; j < W; ++j) {
                for (word v = prev[j]; v != 0; v &= v - 1) {
                    const std::int32_t a = 64 * j + std::countr_zero(v);
                    or_extract<W>(r, s.bits, lo - (lo_p + a) + 255);
                }
            }
        }
        keep_width<W>(r, w);
        if (lo == 0 && lo_p + lowest_bit<W>(prev) + s.value[0] < 0) {
            r[0] |= 1u;
        }
        if (lo + w - 1 == 255 && lo_p + highest_bit<W>(prev) + s.value[s.count - 1] > 255) {
            r[(w - 1) >> 6] |= word{1} << ((w - 1) & 63);
        }
        for (std::int32_t j = 0; j < W; ++j) {
            out[j] = r[j];
        }
        return any_bit<W>(r);
    }
}

template <std::int32_t W>
std::int32_t forward(bool fast, const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int32_t from,
                     std::int32_t to, first_rule fr, reach_sets& sets)
{
    word* s0 = sets.set[from];
    for (std::int32_t j = 0; j < W; ++j) {
        s0[j] = 0;
    }
    if (fr == first_rule::input) {
        const std::int32_t b = x[from] - win.lo[from];
        s0[b >> 6] |= word{1} << (b & 63);
    } else {
        set_range<W>(s0, 0, win.width[from] - 1);
    }
    if constexpr (W == 1) {
#if KRALOPAK_X86
        if (fast && cpu_has(cpu_feature::bit_instructions)) {
            return forward_one_bits(win, s, from, to, sets);
        }
#endif
        return forward_one_plain(win, s, from, to, sets);
    }
    (void)fast;
    for (std::int32_t i = from + 1; i <= to; ++i) {
        if (!step_forward<W>(sets.set[i - 1], win.lo[i - 1], win.width[i - 1], win.lo[i], win.width[i], s,
                             sets.set[i])) {
            return i;
        }
    }
    return -1;
}

}  // namespace

std::int32_t reach_span_on(bool fast, const std::uint8_t* x, const search_windows& win, const diff_set& s,
                           std::int32_t from, std::int32_t to, first_rule fr, reach_sets& sets)
{
    switch (win.words) {
    case 1:
        return forward<1>(fast, x, win, s, from, to, fr, sets);
    case 2:
        return forward<2>(fast, x, win, s, from, to, fr, sets);
    default:
        return forward<4>(fast, x, win, s, from, to, fr, sets);
    }
}

std::int32_t reach_span(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int32_t from,
                        std::int32_t to, first_rule fr, reach_sets& sets)
{
    return reach_span_on(true, x, win, s, from, to, fr, sets);
}

bool reach_forward(const std::uint8_t* x, const search_windows& win, const diff_set& s, first_rule fr, reach_sets& sets)
{
    return reach_span(x, win, s, 0, win.count - 1, fr, sets) < 0;
}

bool fails_before_hint(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int32_t hint,
                       reach_sets& sets)
{
    return hint > 0 && reach_span(x, win, s, hint > HINT_SPAN ? hint - HINT_SPAN : 0, hint, first_rule::any, sets) >= 0;
}

bool passes_with_hint(const std::uint8_t* x, const search_windows& win, const diff_set& s, first_rule fr,
                      reach_sets& sets, std::int32_t& hint)
{
    if (fails_before_hint(x, win, s, hint, sets)) {
        return false;
    }
    const std::int32_t failed = reach_span(x, win, s, 0, win.count - 1, fr, sets);
    if (failed >= 0) {
        hint = failed;
        return false;
    }
    return true;
}

bool in_set(const reach_sets& sets, const search_windows& win, std::int32_t i, std::int32_t value)
{
    const std::int32_t j = value - win.lo[i];
    return j >= 0 && j < win.width[i] && test_bit(sets.set[i], j);
}

}  // namespace kralopak::detail
