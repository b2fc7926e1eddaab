// The searching encoder's shared part: difference sets, windows, the
// necessary tests on a block's steps and slopes, reachability as bit sets
// and the nearest passing path (search_internal.h); and
// search_encode_blocks, which runs the plain encoder and hands each block
// to the effort asked for.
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
//
// Most quantisers that cannot pass never get that far: may_pass turns them
// away from the quantiser's difference table alone, by how fast a decoded
// path can rise and fall (a fine quantiser cannot follow a steep stretch)
// and by the steps that fall in a gap between its differences (a coarse
// one cannot follow them).
#include "search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec_internal.h"
#include "search_internal.h"

#if KRALOPAK_BITS_PATH
#include <cpuid.h>
#endif

namespace kralopak::detail {

namespace {

using word = std::uint64_t;

// r |= a moved up by s bits (down for s < 0), W words, bits past W dropped.
template <std::int32_t W>
inline void or_shifted(word* r, const word* a, std::int32_t s)
{
    if constexpr (W == 1) {
        if (s >= 0) {
            if (s < 64) r[0] |= a[0] << s;
        } else if (s > -64) {
            r[0] |= a[0] >> -s;
        }
    } else {
        if (s >= 0) {
            const std::int32_t q = s >> 6;
            const std::int32_t b = s & 63;
            for (std::int32_t j = W - 1; j >= q; --j) {
                word v = a[j - q] << b;
                if (b != 0 && j - q - 1 >= 0) v |= a[j - q - 1] >> (64 - b);
                r[j] |= v;
            }
        } else {
            const std::int32_t q = (-s) >> 6;
            const std::int32_t b = (-s) & 63;
            for (std::int32_t j = 0; j + q < W; ++j) {
                word v = a[j + q] >> b;
                if (b != 0 && j + q + 1 < W) v |= a[j + q + 1] << (64 - b);
                r[j] |= v;
            }
        }
    }
}

// r |= bits[o .. o + 64 W - 1]. Requires: o / 64 + W < DIFF_WORDS.
template <std::int32_t W>
inline void or_extract(word* r, const word* bits, std::int32_t o)
{
    const std::int32_t q = o >> 6;
    const std::int32_t b = o & 63;
    for (std::int32_t j = 0; j < W; ++j) {
        r[j] |= b == 0 ? bits[q + j] : (bits[q + j] >> b) | (bits[q + j + 1] << (64 - b));
    }
}

// Sets bits a..b (a <= b) of W words.
template <std::int32_t W>
inline void set_range(word* r, std::int32_t a, std::int32_t b)
{
    for (std::int32_t j = 0; j < W; ++j) {
        const std::int32_t lo = a - 64 * j;
        const std::int32_t hi = b - 64 * j;
        if (hi < 0 || lo > 63) continue;
        const word top = hi >= 63 ? ~word{0} : (word{2} << hi) - 1;
        const word bottom = lo <= 0 ? 0 : (word{1} << lo) - 1;
        r[j] |= top & ~bottom;
    }
}

template <std::int32_t W>
inline void keep_width(word* r, std::int32_t width)
{
    for (std::int32_t j = 0; j < W; ++j) {
        const std::int32_t n = width - 64 * j;
        r[j] &= n >= 64 ? ~word{0} : (n <= 0 ? 0 : (word{1} << n) - 1);
    }
}

template <std::int32_t W>
inline std::int32_t count_bits(const word* a)
{
    std::int32_t n = 0;
    for (std::int32_t j = 0; j < W; ++j) n += std::popcount(a[j]);
    return n;
}

// Lowest and highest set bit; require a set bit.
template <std::int32_t W>
inline std::int32_t lowest_bit(const word* a)
{
    std::int32_t j = 0;
    while (a[j] == 0) ++j;
    return 64 * j + std::countr_zero(a[j]);
}

template <std::int32_t W>
inline std::int32_t highest_bit(const word* a)
{
    std::int32_t j = W - 1;
    while (a[j] == 0) --j;
    return 64 * j + 63 - std::countl_zero(a[j]);
}

template <std::int32_t W>
inline bool any_bit(const word* a)
{
    word v = 0;
    for (std::int32_t j = 0; j < W; ++j) v |= a[j];
    return v != 0;
}

// Whether a set has a bit in j0..j1 (j0 <= j1).
inline bool any_in(const word* a, std::int32_t j0, std::int32_t j1)
{
    const std::int32_t q0 = j0 >> 6;
    const std::int32_t q1 = j1 >> 6;
    const word first = ~word{0} << (j0 & 63);
    const word last = ~word{0} >> (63 - (j1 & 63));
    if (q0 == q1) return (a[q0] & first & last) != 0;
    word v = (a[q0] & first) | (a[q1] & last);
    for (std::int32_t q = q0 + 1; q < q1; ++q) v |= a[q];
    return v != 0;
}

inline bool test_bit(const word* a, std::int32_t j)
{
    return ((a[j >> 6] >> (j & 63)) & 1u) != 0;
}

// --- One-word windows (tol up to 31) ---------------------------------------

// Estimated number of differences in a span of `span` values.
inline std::int32_t estimate_count(const diff_set& s, std::int32_t span)
{
    return ((span * s.per_value_q16) >> 16) + 1;
}

// Bits o .. o + 63 of a difference bit set. Requires: o / 64 + 1 < DIFF_WORDS.
inline word load64(const word* bits, std::int32_t o)
{
    const std::int32_t q = o >> 6;
    const std::int32_t b = o & 63;
    // bits[q + 1] moved up by 64 - b in two steps, so that b = 0 gives 0.
    return (bits[q] >> b) | ((bits[q + 1] << 1) << (63 - b));
}

// Bits j0..j1 (clipped to 0..width - 1) of one word; none when they do not
// meet. Requires: width <= 63.
inline word stretch(std::int32_t j0, std::int32_t j1, std::int32_t width)
{
    j0 = j0 < 0 ? 0 : j0;
    j1 = j1 > width - 1 ? width - 1 : j1;
    if (j1 < j0) return 0;
    return ((word{2} << j1) - 1) & ~((word{1} << j0) - 1);
}

// Bits o .. o + 56 (at least) of a bit set, from one unaligned load where
// the set's bytes lie in the order of its bits; bits above 56 may be any.
// Requires: o / 8 + 8 <= bytes of the set.
inline word load57(const word* bits, std::int32_t o)
{
    if constexpr (std::endian::native == std::endian::little) {
        word v;
        std::memcpy(&v, reinterpret_cast<const unsigned char*>(bits) + (o >> 3), sizeof v);
        return v >> (o & 7);
    } else {
        return load64(bits, o);
    }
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
[[gnu::always_inline]] inline std::int32_t forward_one(const search_windows& win, const diff_set& s,
                                                       std::int32_t from, std::int32_t to, reach_sets& sets)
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
                for (word v = p; v != 0; v &= v - 1) out |= load(s.bits, base - std::countr_zero(v) + 255);
            } else {
                const word below = (word{1} << (win.width[i - 1] - 1)) - 1;
                word up = load(s.bits, base + 255) & window;        // bit k: up by k
                word down = load(s.back_bits, 256 - base) & below;  // bit k: down by k + 1
                for (; up != 0; up &= up - 1) out |= p << std::countr_zero(up);
                for (; down != 0; down &= down - 1) out |= p >> (std::countr_zero(down) + 1);
            }
            out &= window;
        }
        if (win.edge[i] != 0) {
            if (lo == 0 && lo_p + a + d_lo < 0) out |= 1u;
            if (lo + w == 256 && lo_p + b + d_hi > 255) out |= word{1} << (w - 1);
        }
        sets.set[i][0] = out;
        if (out == 0) return i;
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

#if KRALOPAK_BITS_PATH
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
        for (std::int32_t j = 0; j < W; ++j) out[j] = r[j];
        return any_bit<W>(r);
    }
}

template <std::int32_t W>
std::int32_t forward(bool fast, const std::uint8_t* x, const search_windows& win, const diff_set& s,
                     std::int32_t from, std::int32_t to, first_rule fr, reach_sets& sets)
{
    word* s0 = sets.set[from];
    for (std::int32_t j = 0; j < W; ++j) s0[j] = 0;
    if (fr == first_rule::input) {
        const std::int32_t b = x[from] - win.lo[from];
        s0[b >> 6] |= word{1} << (b & 63);
    } else {
        set_range<W>(s0, 0, win.width[from] - 1);
    }
    if constexpr (W == 1) {
#if KRALOPAK_BITS_PATH
        if (fast && has_bit_instructions()) return forward_one_bits(win, s, from, to, sets);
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
        if (s.count != 0 && s.value[s.count - 1] == d) continue;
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
    for (std::int32_t s = 1; s <= SLEW_SPAN; ++s) t[static_cast<std::size_t>(s)] = (65536 + s - 1) / s;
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
    if (diff[levels] < needs.rise || -diff[0] < needs.fall) return false;
    if (needs.lowest > needs.highest) return true;
    const std::int32_t reach = 2 * needs.tol;
    if (needs.lowest < diff[0] - reach || needs.highest > diff[levels] + reach) return false;
    // The differences are the steps rounded to integers: no gap exceeds
    // step + 1, so with a step of at most 4 tol no gap has an inside.
    if (2 * m <= 4 * needs.tol * levels) return true;
    for (std::int32_t c = 0; c < levels; ++c) {
        const std::int32_t lo = diff[c] + reach + 1;
        const std::int32_t hi = diff[c + 1] - reach - 1;
        if (lo <= hi && any_in(needs.bits, lo + 255, hi + 255)) return false;
    }
    return true;
}

bool has_bit_instructions()
{
#if KRALOPAK_BITS_PATH
    // Asked once: BMI1 and BMI2 (leaf 7, EBX bits 3 and 8), LZCNT (leaf
    // 0x80000001, ECX bit 5).
    static const bool has = [] {
        unsigned a = 0;
        unsigned b = 0;
        unsigned c = 0;
        unsigned d = 0;
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
        const bool bmi = ((b >> 3) & 1u) != 0 && ((b >> 8) & 1u) != 0;
        if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0) return false;
        return bmi && ((c >> 5) & 1u) != 0;
    }();
    return has;
#else
    return false;
#endif
}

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

bool reach_forward(const std::uint8_t* x, const search_windows& win, const diff_set& s, first_rule fr,
                   reach_sets& sets)
{
    return reach_span(x, win, s, 0, win.count - 1, fr, sets) < 0;
}

bool passes_with_hint(const std::uint8_t* x, const search_windows& win, const diff_set& s, first_rule fr,
                      reach_sets& sets, std::int32_t& hint)
{
    if (hint > 0 && reach_span(x, win, s, hint > HINT_SPAN ? hint - HINT_SPAN : 0, hint, first_rule::any, sets) >= 0) {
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
[[gnu::always_inline]] inline std::uint8_t nearest_back(const std::uint8_t* x, const search_windows& win, const diff_set& s, const reach_sets& sets,
                          std::uint8_t* codes)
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
            for (std::int32_t j = t; j < win.width[i] && up < 0; ++j) up = test_bit(cand, j) ? j : -1;
            for (std::int32_t j = t; j >= 0 && down < 0; --j) down = test_bit(cand, j) ? j : -1;
            if (up < 0) return lo + down;
            if (down < 0) return lo + up;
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
            for (word& c : cand) c = 0;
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
        for (std::int32_t j = 0; j < W; ++j) cand[j] &= f[j];  // the set holds no bit beyond its window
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

#if KRALOPAK_BITS_PATH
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
#if KRALOPAK_BITS_PATH
        if (fast && has_bit_instructions()) return nearest_one_bits(x, win, s, sets, codes);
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

void set_block(chosen_block& io, std::int32_t k, std::int32_t m, std::uint8_t first, const std::uint8_t* codes)
{
    io.depth = k;
    io.block.count = BLOCK_SIZE;
    io.block.levels = level_table[k];
    io.block.first = first;
    io.block.delta_min = -m;
    io.block.delta_max = m;
    io.block.samples[0] = first;
    for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) io.block.samples[i] = codes[i];
}

}  // namespace kralopak::detail

namespace kralopak {

void search_encode_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev, std::int32_t max_depth,
                          std::int32_t effort, chosen_block* out)
{
    choose_and_encode_blocks(in, n, qlev, max_depth, out);
    if (effort <= SEARCH_PLAIN) return;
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
