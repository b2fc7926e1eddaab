// The best search (SEARCH_BEST): the smallest block any encoder can write
// within the tolerance, then the lowest error.
//
// Depth by depth from 0 up, every M from M0 - 2 (qlev - 1) (no smaller one
// can pass, see search_fast.cpp) to 255 is tried by reachability with the
// first sample free within the tolerance, after the cheap may_pass test.
// The first depth at which any passes is the block's; the plain encoder's
// depth bounds the walk, since M0 passes there. Among the quantisers that
// pass, lowest_error_path finds the path of the lowest squared error, a
// Viterbi walk over the window values: each value keeps the cheapest path
// into it, a row of values worked a vector of keys at a time. The
// quantisers are taken in rising M with the best sum so far as a bound.
// The block's steps give a floor on any path's squared error (error_floor:
// where a step lies g from the nearest difference, the errors of its two
// samples differ by at least g), so a quantiser whose floor reaches the
// bound is skipped, and a walk stops as soon as its cheapest path so far
// plus the floor over the samples still to come reaches it.
//
// A block that passes no depth below max_depth is coded at max_depth with
// the lowest largest error: starting from the plain encoder's error, each
// M in turn is tried one below the best tolerance found so far, down as
// long as it passes; then every M not yet ruled out at the final tolerance
// is tried there, and the lowest squared error among those that pass is
// taken, as below max_depth.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    for (std::int16_t& v : slot) v = -1;
    counts.samples = win.count;
    counts.count = 0;
    counts.slot[0] = -1;
    for (std::int32_t i = 1; i < win.count; ++i) {
        counts.slot[i] = -1;
        if (win.edge[i] != 0) continue;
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
            if (j < n && counts.slot[j] >= 0) sums[j & 1] += pair[counts.slot[j]];
            rest[i] = sums[0] > sums[1] ? sums[0] : sums[1];
        }
    }
    return floor;
}

namespace {

// A row of keys is worked a vector of 16 bytes at a time (GCC's and
// Clang's vector extensions: SSE2 on x86, plain code where there is no
// vector unit).
template <typename Key>
struct key_lanes;

template <>
struct key_lanes<std::int32_t> {
    typedef std::int32_t keys __attribute__((vector_size(16)));
    typedef std::int32_t adds __attribute__((vector_size(16)));
};

template <>
struct key_lanes<std::int64_t> {
    typedef std::int64_t keys __attribute__((vector_size(16)));
    typedef std::int32_t adds __attribute__((vector_size(8)));
};

template <typename V, typename T>
[[gnu::always_inline]] inline V load_lanes(const T* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V, typename T>
[[gnu::always_inline]] inline void store_lanes(T* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

template <typename V>
[[gnu::always_inline]] inline V min_lanes(V a, V b)
{
    return a < b ? a : b;
}

// The low bytes of the keys of one vector into out[0..], lane by lane.
template <typename Keys>
[[gnu::always_inline]] inline void store_low_bytes(std::uint8_t* out, Keys k)
{
    for (std::size_t t = 0; t < sizeof k / sizeof k[0]; ++t) out[t] = static_cast<std::uint8_t>(k[t] & 0xFF);
}

#if defined(__SSE2__)
// The same for 32-bit keys by two packs (the bytes are 0..255, which both
// saturations keep).
[[gnu::always_inline]] inline void store_low_bytes(std::uint8_t* out, key_lanes<std::int32_t>::keys k)
{
    __m128i v;
    k &= 0xFF;
    std::memcpy(&v, &k, sizeof v);
    const __m128i halves = _mm_packs_epi32(v, v);
    const std::int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(halves, halves));
    std::memcpy(out, &four, sizeof four);
}
#endif

// The rows of lowest_error_path in Key (std::int32_t or std::int64_t).
template <typename Key>
Key* key_rows(path_work& work, std::int32_t r);

template <>
std::int32_t* key_rows<std::int32_t>(path_work& work, std::int32_t r)
{
    return work.narrow[r];
}

template <>
std::int64_t* key_rows<std::int64_t>(path_work& work, std::int32_t r)
{
    return work.wide[r];
}

// key = min(key, old[a]) for a = a0..a1.
template <typename Key>
void take_min_of(Key& key, const Key* old, std::int32_t a0, std::int32_t a1)
{
    for (std::int32_t a = a0; a <= a1; ++a) key = old[a] < key ? old[a] : key;
}

// lowest_error_path with keys cost * 256 + index in Key. Keys at or above
// UNREACHED mark values no path reaches: a row starts there and takes
// minima, and adding a row's squared errors keeps such keys below twice
// UNREACHED while the sums of reachable ones stay below it, so no entry
// needs a test of its own. A row's entries from its width up to that of
// the widest window (rounded up to a vector) stay unreached, as do
// PATH_PAD entries on either side, so rows are worked a vector at a time
// and a shifted read needs no check at the ends.
template <typename Key, bool FULL_ROWS>
[[gnu::always_inline]] inline std::int64_t lowest_path(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int64_t bound,
                         const std::int64_t* rest, path_work& work, std::uint8_t& first, std::uint8_t* codes)
{
    using keys = typename key_lanes<Key>::keys;
    using adds = typename key_lanes<Key>::adds;
    constexpr std::int32_t LANES = sizeof(keys) / sizeof(Key);
    static_assert(LANES <= PATH_PAD);
    constexpr Key UNREACHED = Key{1} << (sizeof(Key) == 4 ? 30 : 40);
    const keys unreached = keys{} + UNREACHED;
    const keys low_byte = keys{} + 0xFF;
    keys index{};
    for (std::int32_t t = 0; t < LANES; ++t) index[t] = t;

    const std::int32_t tol = win.tol;
    const std::int32_t span = 2 * tol + 1 < BLOCK_SIZE ? 2 * tol + 1 : BLOCK_SIZE;
    const std::int32_t widest = (span + LANES - 1) / LANES * LANES;
    const std::int32_t pad = span + LANES;  // at most PATH_PAD
    Key* old = key_rows<Key>(work, 0) + PATH_PAD;
    Key* cur = key_rows<Key>(work, 1) + PATH_PAD;
    for (std::int32_t j = -pad; j < widest + pad; ++j) {
        old[j] = UNREACHED;
        cur[j] = UNREACHED;
    }
    // square[t + tol]: (t^2) * 256 for an error t of -tol..tol, then zeros
    // for the entries beyond a window's width.
    std::int32_t* square = work.square;
    for (std::int32_t t = -tol; t <= tol; ++t) square[t + tol] = (t * t) << 8;
    for (std::int32_t t = tol + 1; t <= tol + LANES; ++t) square[t + tol] = 0;
    const std::int32_t last = s.count - 1;
    for (std::int32_t j = 0; j < win.width[0]; ++j) {
        old[j] = static_cast<Key>(square[win.lo[0] + j - x[0] + tol] | j);
    }
    for (std::int32_t i = 1; i < win.count; ++i) {
        const std::int32_t lo_p = win.lo[i - 1];
        const std::int32_t wp = win.width[i - 1];
        const std::int32_t lo = win.lo[i];
        const std::int32_t w = win.width[i];
        const std::int32_t wide = (w + LANES - 1) / LANES * LANES;
        for (std::int32_t j = 0; j < wide; j += LANES) store_lanes(cur + j, unreached);
        const std::int32_t dlo = lo - (lo_p + wp - 1);
        const std::int32_t dhi = lo + w - 1 - lo_p;
        for (std::int32_t v = first_at_least(s, dlo); v <= last && s.value[v] <= dhi; ++v) {
            const std::int32_t shift = lo_p + s.value[v] - lo;  // old index a lands on a + shift
            const Key* from = old - shift;
            // FULL_ROWS: the whole row (one loop length for the row, for rows of
            // a few vectors); else only where the old window lands.
            const std::int32_t j0 = FULL_ROWS || shift < 0 ? 0 : shift - shift % LANES;
            const std::int32_t j1 = FULL_ROWS || wp + shift > w ? wide : wp + shift;
            for (std::int32_t j = j0; j < j1; j += LANES) {
                store_lanes(cur + j, min_lanes(load_lanes<keys>(cur + j), load_lanes<keys>(from + j)));
            }
        }
        if (lo == 0) {
            const std::int32_t a1 = -s.value[0] - lo_p;
            if (a1 >= 0) take_min_of(cur[0], old, 0, a1 < wp - 1 ? a1 : wp - 1);
        }
        if (lo + w - 1 == 255) {
            const std::int32_t a0 = 255 - s.value[last] - lo_p;
            if (a0 <= wp - 1) take_min_of(cur[w - 1], old, a0 > 0 ? a0 : 0, wp - 1);
        }
        for (std::int32_t j = w; j < widest; ++j) cur[j] = UNREACHED;
        std::uint8_t* pred = work.pred[i];
        const std::int32_t* add = square + (lo - x[i] + tol);
        keys row_min = unreached;
        for (std::int32_t j = 0; j < wide; j += LANES) {
            const keys k = load_lanes<keys>(cur + j);
            store_low_bytes(pred + j, k);
            const keys e = __builtin_convertvector(load_lanes<adds>(add + j), keys);
            const keys next = (k & ~low_byte) + (e | (index + j));
            store_lanes(cur + j, next);
            row_min = min_lanes(row_min, next);
        }
        Key least = row_min[0];
        for (std::int32_t t = 1; t < LANES; ++t) least = row_min[t] < least ? row_min[t] : least;
        if (least >= UNREACHED) return -1;
        if (static_cast<std::int64_t>(least >> 8) + (rest != nullptr ? rest[i] : 0) >= bound) return -1;
        Key* t = old;
        old = cur;
        cur = t;
    }
    Key best = UNREACHED;
    take_min_of(best, old, 0, win.width[win.count - 1] - 1);
    const std::int64_t total = static_cast<std::int64_t>(best >> 8);
    if (total >= bound) return -1;
    std::int32_t j = static_cast<std::int32_t>(best & 0xFF);
    for (std::int32_t i = win.count - 1; i >= 1; --i) {
        const std::int32_t a = work.pred[i][j];
        codes[i] = step_code(s, win.lo[i - 1] + a, win.lo[i] + j);
        j = a;
    }
    first = static_cast<std::uint8_t>(win.lo[0] + j);
    return total;
}

// The walk for each kind of row, compiled for the processor the build
// targets (SSE2 on x86) and, on x86, once more for processors with SSE4.1,
// whose minimum of 32-bit lanes is one instruction.
std::int64_t walk_narrow_full(const std::uint8_t* x, const search_windows& win, const diff_set& s,
                              std::int64_t bound, const std::int64_t* rest, path_work& work, std::uint8_t& first,
                              std::uint8_t* codes)
{
    return lowest_path<std::int32_t, true>(x, win, s, bound, rest, work, first, codes);
}

std::int64_t walk_narrow(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int64_t bound,
                         const std::int64_t* rest, path_work& work, std::uint8_t& first, std::uint8_t* codes)
{
    return lowest_path<std::int32_t, false>(x, win, s, bound, rest, work, first, codes);
}

std::int64_t walk_wide(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int64_t bound,
                       const std::int64_t* rest, path_work& work, std::uint8_t& first, std::uint8_t* codes)
{
    return lowest_path<std::int64_t, false>(x, win, s, bound, rest, work, first, codes);
}

#if KRALOPAK_SSE41_PATH
[[gnu::target("sse4.1")]] std::int64_t walk_narrow_full_sse41(const std::uint8_t* x, const search_windows& win,
                                                              const diff_set& s, std::int64_t bound,
                                                              const std::int64_t* rest, path_work& work,
                                                              std::uint8_t& first, std::uint8_t* codes)
{
    return lowest_path<std::int32_t, true>(x, win, s, bound, rest, work, first, codes);
}

[[gnu::target("sse4.1")]] std::int64_t walk_narrow_sse41(const std::uint8_t* x, const search_windows& win,
                                                         const diff_set& s, std::int64_t bound,
                                                         const std::int64_t* rest, path_work& work,
                                                         std::uint8_t& first, std::uint8_t* codes)
{
    return lowest_path<std::int32_t, false>(x, win, s, bound, rest, work, first, codes);
}
#endif

}  // namespace

bool has_sse41()
{
#if KRALOPAK_SSE41_PATH
    return __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

std::int64_t lowest_error_path_on(bool sse41, const std::uint8_t* x, const search_windows& win, const diff_set& s,
                                  std::int64_t bound, const std::int64_t* rest, path_work& work, std::uint8_t& first,
                                  std::uint8_t* codes)
{
    // A path's squared error is at most 256 tol^2: below 2^22 up to tol 127,
    // where 32-bit keys do. Windows up to 31 wide (8 vectors of keys) take
    // whole rows.
#if KRALOPAK_SSE41_PATH
    if (sse41 && win.tol <= 127 && has_sse41()) {
        return win.tol <= 15 ? walk_narrow_full_sse41(x, win, s, bound, rest, work, first, codes)
                             : walk_narrow_sse41(x, win, s, bound, rest, work, first, codes);
    }
#else
    (void)sse41;
#endif
    if (win.tol <= 15) return walk_narrow_full(x, win, s, bound, rest, work, first, codes);
    if (win.tol <= 127) return walk_narrow(x, win, s, bound, rest, work, first, codes);
    return walk_wide(x, win, s, bound, rest, work, first, codes);
}

std::int64_t lowest_error_path(const std::uint8_t* x, const search_windows& win, const diff_set& s,
                               std::int64_t bound, const std::int64_t* rest, path_work& work, std::uint8_t& first,
                               std::uint8_t* codes)
{
    return lowest_error_path_on(true, x, win, s, bound, rest, work, first, codes);
}

namespace {

// The lowest squared error among the quantisers offered so far; the codes
// of the best one are in work.codes (only a better path rewrites them).
struct lowest_error {
    std::int64_t sum = INT64_MAX;
    std::int32_t m = -1;
    std::uint8_t first = 0;
    std::int32_t hint = -1;  // where the last quantiser that failed did
};

// Windows and step needs for tolerance tol, made again only when it changes.
void use_tolerance(const std::uint8_t* x, std::int32_t tol, search_work& work)
{
    if (work.win.tol != tol || work.needs.tol != tol) {
        make_windows(x, BLOCK_SIZE, tol, work.win);
        make_step_needs(x, BLOCK_SIZE, tol, first_rule::any, work.needs);
        make_step_counts(x, work.win, work.counts);
    }
}

// The quantiser with bounds -m..m at depth k offered within work.win (its
// differences left in work.diffs when it gets past may_pass). Until one
// passes, reachability decides, and a quantiser that passes sets the bound;
// after that, the bounded path search alone, which ends a quantiser that
// cannot pass where reachability would and one that cannot win sooner.
void offer(const std::uint8_t* x, std::int32_t m, std::int32_t k, lowest_error& best, search_work& work)
{
    if (!may_pass(m, k, work.needs)) return;
    const diff_set& s = work.diffs;
    make_diff_set(m, k, work.diffs);
    if (best.m < 0) {
        if (!passes_with_hint(x, work.win, s, first_rule::any, work.sets, best.hint)) return;
    } else if (error_floor(s, work.counts, best.sum, work.path.rest) >= best.sum) {
        return;
    } else if (best.hint > 0 &&
               reach_span(x, work.win, s, best.hint > HINT_SPAN ? best.hint - HINT_SPAN : 0, best.hint,
                          first_rule::any, work.sets) >= 0) {
        return;
    }
    std::uint8_t first = 0;
    const std::int64_t sum =
        lowest_error_path(x, work.win, s, best.sum, best.m < 0 ? nullptr : work.path.rest, work.path, first, work.codes);
    if (sum >= 0) {
        best.sum = sum;
        best.m = s.m;
        best.first = first;
    }
}

// Whether the quantiser with bounds -m..m at depth k passes the block
// within work.win; made tells whether work.diffs already holds its
// differences, and becomes true once they are made.
bool passes(const std::uint8_t* x, std::int32_t m, std::int32_t k, bool& made, search_work& work, std::int32_t& hint)
{
    if (!may_pass(m, k, work.needs)) return false;
    if (!made) {
        make_diff_set(m, k, work.diffs);
        made = true;
    }
    return passes_with_hint(x, work.win, work.diffs, first_rule::any, work.sets, hint);
}

// The block at the largest depth: the lowest largest error, then the
// lowest squared error.
void best_at_top(const std::uint8_t* x, std::int32_t k, chosen_block& io, search_work& work)
{
    const std::int32_t m0 = io.block.delta_max;
    std::uint8_t decoded[BLOCK_SIZE];
    decode_codes(io.block.samples, k, m0, io.block.first, decoded);
    std::int32_t tol = 0;
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        const std::int32_t e = decoded[i] > x[i] ? decoded[i] - x[i] : x[i] - decoded[i];
        tol = e > tol ? e : tol;
    }
    // failed_at[m]: the largest tolerance at which m is known to fail.
    std::int16_t failed_at[256];
    for (std::int16_t& f : failed_at) f = -1;
    std::int32_t hint = -1;
    for (std::int32_t m = 0; m < 256 && tol > 0; ++m) {
        bool made = false;
        while (tol > 0 && m >= m0 - 2 * (tol - 1)) {
            use_tolerance(x, tol - 1, work);
            if (!passes(x, m, k, made, work, hint)) {
                failed_at[m] = static_cast<std::int16_t>(tol - 1);
                break;
            }
            --tol;
        }
    }
    use_tolerance(x, tol, work);
    lowest_error best;
    for (std::int32_t m = m0 - 2 * tol < 0 ? 0 : m0 - 2 * tol; m < 256; ++m) {
        if (failed_at[m] >= tol) continue;
        offer(x, m, k, best, work);
    }
    // The plain block passes at its own largest error, so some M does.
    set_block(io, k, best.m, best.first, work.codes);
}

}  // namespace

void search_best_block(const std::uint8_t* x, std::int32_t qlev, std::int32_t max_depth, chosen_block& io,
                       search_work& work)
{
    const std::int32_t k0 = io.depth;
    const std::int32_t m0 = io.block.delta_max;
    const std::int32_t top = k0 < max_depth ? k0 : max_depth - 1;
    const std::int32_t tol = qlev - 1;
    const std::int32_t m_lo = m0 - 2 * tol < 0 ? 0 : m0 - 2 * tol;
    work.win.tol = -1;
    use_tolerance(x, tol, work);
    for (std::int32_t k = 0; k <= top; ++k) {
        lowest_error best;
        for (std::int32_t m = m_lo; m < 256; ++m) offer(x, m, k, best, work);
        if (best.m >= 0) {
            set_block(io, k, best.m, best.first, work.codes);
            return;
        }
    }
    best_at_top(x, max_depth, io, work);
}

}  // namespace kralopak::detail
