// The searching encoder's shared part: difference sets, windows, the
// necessary test on a block's steps, and reachability forward and back as
// bit sets (search_internal.h); and search_encode_blocks, which runs the
// plain encoder and hands each block to the effort asked for.
//
// One reachability step maps the set of sample i - 1 to that of sample i.
// Only differences from lo[i] - hi[i - 1] to hi[i] - lo[i - 1] can land in
// the new window, and the step takes whichever of two forms touches fewer
// of them: a shifted copy of the old set for every such difference, or for
// every value of the old set the run of difference bits that lands in the
// new window. A window of up to 63 values (tol up to 31) is one word, so
// at the usual tolerances a step is a handful of shifts and ors. Clamping
// adds 0 (255) when the lowest (highest) old value plus the lowest
// (highest) difference leaves the range, and only then.
#include "search.h"

#include <bit>

#include "codec_internal.h"
#include "search_internal.h"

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

inline bool test_bit(const word* a, std::int32_t j)
{
    return ((a[j >> 6] >> (j & 63)) & 1u) != 0;
}

// Estimated number of differences in a span of `span` values.
inline std::int32_t estimate_count(const diff_set& s, std::int32_t span)
{
    return ((span * s.per_value_q16) >> 16) + 1;
}

// One forward step: out = the values of window (lo, w) reached from prev,
// a set over window (lo_p, wp). Returns whether out has a value.
template <std::int32_t W>
bool step_forward(const word* prev, std::int32_t lo_p, std::int32_t wp, std::int32_t lo, std::int32_t w,
                  const diff_set& s, word* out)
{
    word r[static_cast<std::size_t>(W)] = {};
    const std::int32_t dlo = lo - (lo_p + wp - 1);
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

// One backward step: out = the values of prev (window lo_p, wp) from which
// some difference reaches next (window lo, w).
template <std::int32_t W>
void step_backward(word* prev, std::int32_t lo_p, std::int32_t wp, const word* next, std::int32_t lo,
                   std::int32_t w, const diff_set& s)
{
    word r[static_cast<std::size_t>(W)] = {};
    const std::int32_t dlo = lo - (lo_p + wp - 1);
    const std::int32_t dhi = lo + w - 1 - lo_p;
    if (estimate_count(s, dhi - dlo) <= count_bits<W>(next)) {
        for (std::int32_t i = first_at_least(s, dlo); i < s.count && s.value[i] <= dhi; ++i) {
            or_shifted<W>(r, next, lo - lo_p - s.value[i]);
        }
    } else {
        for (std::int32_t j = 0; j < W; ++j) {
            for (word v = next[j]; v != 0; v &= v - 1) {
                const std::int32_t b = 64 * j + std::countr_zero(v);
                or_extract<W>(r, s.back_bits, 255 - (lo + b) + lo_p);
            }
        }
    }
    if (lo == 0 && test_bit(next, 0)) {
        const std::int32_t a = -s.value[0] - lo_p;
        if (a >= 0) set_range<W>(r, 0, a < wp - 1 ? a : wp - 1);
    }
    if (lo + w - 1 == 255 && test_bit(next, w - 1)) {
        const std::int32_t a = 255 - s.value[s.count - 1] - lo_p;
        if (a <= wp - 1) set_range<W>(r, a > 0 ? a : 0, wp - 1);
    }
    keep_width<W>(r, wp);
    for (std::int32_t j = 0; j < W; ++j) prev[j] &= r[j];
}

template <std::int32_t W>
bool forward(const std::uint8_t* x, const search_windows& win, const diff_set& s, first_rule fr, reach_sets& sets)
{
    word* s0 = sets.set[0];
    for (std::int32_t j = 0; j < W; ++j) s0[j] = 0;
    if (fr == first_rule::input) {
        const std::int32_t b = x[0] - win.lo[0];
        s0[b >> 6] |= word{1} << (b & 63);
    } else {
        set_range<W>(s0, 0, win.width[0] - 1);
    }
    for (std::int32_t i = 1; i < win.count; ++i) {
        if (!step_forward<W>(sets.set[i - 1], win.lo[i - 1], win.width[i - 1], win.lo[i], win.width[i], s,
                             sets.set[i])) {
            return false;
        }
    }
    return true;
}

template <std::int32_t W>
void backward(const search_windows& win, const diff_set& s, reach_sets& sets)
{
    for (std::int32_t i = win.count - 1; i >= 1; --i) {
        step_backward<W>(sets.set[i - 1], win.lo[i - 1], win.width[i - 1], sets.set[i], win.lo[i], win.width[i], s);
    }
}

// Bits of a 512-bit set moved down by n (toward lower indexes).
void shift_down(const word* a, std::int32_t n, word* r)
{
    const std::int32_t q = n >> 6;
    const std::int32_t b = n & 63;
    for (std::int32_t j = 0; j < NEED_WORDS; ++j) {
        word v = 0;
        if (j + q < NEED_WORDS) {
            v = a[j + q] >> b;
            if (b != 0 && j + q + 1 < NEED_WORDS) v |= a[j + q + 1] << (64 - b);
        }
        r[j] = v;
    }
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
        ++s.count;
        const std::int32_t up = d + 255;
        const std::int32_t down = 255 - d;
        s.bits[up >> 6] |= word{1} << (up & 63);
        s.back_bits[down >> 6] |= word{1} << (down & 63);
    }
    const std::int32_t span = s.value[s.count - 1] - s.value[0];
    s.per_value_q16 = span == 0 ? 0 : ((s.count - 1) << 16) / span;
}

std::int32_t first_at_least(const diff_set& s, std::int32_t d)
{
    if (d <= s.value[0]) return 0;
    if (d > s.value[s.count - 1]) return s.count;
    std::int32_t i = ((d - s.value[0]) * s.per_value_q16) >> 16;
    i = i > s.count - 1 ? s.count - 1 : i;
    while (s.value[i] < d) ++i;
    while (i > 0 && s.value[i - 1] >= d) --i;
    return i;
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
    }
}

void make_step_needs(const std::uint8_t* x, std::int32_t count, std::int32_t tol, step_needs& needs)
{
    needs.tol = tol;
    for (word& w : needs.bits) w = 0;
    for (std::int32_t i = 1; i < count; ++i) {
        if (x[i] - tol <= 0 || x[i] + tol >= 255) continue;
        const std::int32_t b = x[i] - x[i - 1] + 255;
        needs.bits[b >> 6] |= word{1} << (b & 63);
    }
}

bool may_pass(const diff_set& s, const step_needs& needs)
{
    // near(e) = some difference bit in e - 2 tol .. e + 2 tol: the bits of
    // s moved down by every amount 0..4 tol, then up by 2 tol (built by
    // doubling runs), must cover every needed step.
    const std::int32_t reach = 4 * needs.tol + 1;
    if (reach > 1024) return true;
    word run[NEED_WORDS];   // OR of D moved down by 0..len - 1
    word acc[NEED_WORDS] = {};
    word tmp[NEED_WORDS];
    for (std::int32_t j = 0; j < NEED_WORDS; ++j) run[j] = s.bits[j];
    std::int32_t run_len = 1;
    std::int32_t acc_len = 0;
    for (std::int32_t left = reach;;) {
        if (left & 1) {
            shift_down(run, acc_len, tmp);
            for (std::int32_t j = 0; j < NEED_WORDS; ++j) acc[j] |= tmp[j];
            acc_len += run_len;
        }
        left >>= 1;
        if (left == 0) break;
        shift_down(run, run_len, tmp);
        for (std::int32_t j = 0; j < NEED_WORDS; ++j) run[j] |= tmp[j];
        run_len *= 2;
    }
    // acc(e) covers e .. e + 4 tol; near(e) = acc(e - 2 tol).
    const std::int32_t up = 2 * needs.tol;
    word near[NEED_WORDS] = {};
    or_shifted<NEED_WORDS>(near, acc, up);
    word missing = 0;
    for (std::int32_t j = 0; j < NEED_WORDS; ++j) missing |= needs.bits[j] & ~near[j];
    return missing == 0;
}

bool reach_forward(const std::uint8_t* x, const search_windows& win, const diff_set& s, first_rule fr,
                   reach_sets& sets)
{
    switch (win.words) {
    case 1:
        return forward<1>(x, win, s, fr, sets);
    case 2:
        return forward<2>(x, win, s, fr, sets);
    default:
        return forward<4>(x, win, s, fr, sets);
    }
}

void reach_backward(const search_windows& win, const diff_set& s, reach_sets& sets)
{
    switch (win.words) {
    case 1:
        backward<1>(win, s, sets);
        break;
    case 2:
        backward<2>(win, s, sets);
        break;
    default:
        backward<4>(win, s, sets);
        break;
    }
}

bool in_set(const reach_sets& sets, const search_windows& win, std::int32_t i, std::int32_t value)
{
    const std::int32_t j = value - win.lo[i];
    return j >= 0 && j < win.width[i] && test_bit(sets.set[i], j);
}

void nearest_path(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::uint8_t first,
                  const reach_sets& sets, std::uint8_t* codes)
{
    const std::int32_t m = s.m;
    const std::uint8_t* quantiser = code_table(m, s.depth);
    const std::int16_t* diff = diff_table(m, s.depth);
    const std::int32_t last = s.count - 1;
    std::int32_t p = first;
    for (std::int32_t i = 1; i < win.count; ++i) {
        const std::int32_t xi = x[i];
        std::int32_t d = xi - p;
        d = d < -m ? -m : (d > m ? m : d);
        const std::int32_t q = quantiser[d + m];
        const std::int32_t v = clamp_sample(p + diff[q]);
        if (in_set(sets, win, i, v)) {
            codes[i] = static_cast<std::uint8_t>(q);
            p = v;
            continue;
        }
        // Some value on a passing path is reached from p: the nearest one.
        const std::int32_t lo = win.lo[i];
        const std::int32_t hi = lo + win.width[i] - 1;
        std::int32_t best_v = -1;
        std::int32_t best_c = 0;
        auto consider = [&](std::int32_t value, std::int32_t c) {
            if (!in_set(sets, win, i, value)) return;
            if (best_v >= 0) {
                const std::int32_t e = value > xi ? value - xi : xi - value;
                const std::int32_t be = best_v > xi ? best_v - xi : xi - best_v;
                const std::int32_t dc = c > q ? c - q : q - c;
                const std::int32_t bdc = best_c > q ? best_c - q : q - best_c;
                if (e > be || (e == be && (dc > bdc || (dc == bdc && c >= best_c)))) return;
            }
            best_v = value;
            best_c = c;
        };
        for (std::int32_t j = first_at_least(s, lo - p); j <= last && s.value[j] <= hi - p; ++j) {
            consider(p + s.value[j], s.code[j]);
        }
        if (lo == 0 && p + s.value[0] < 0) consider(0, s.code[0]);
        if (hi == 255 && p + s.value[last] > 255) consider(255, s.code[last]);
        codes[i] = static_cast<std::uint8_t>(best_c);
        p = best_v;
    }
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
