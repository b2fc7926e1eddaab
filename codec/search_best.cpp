// The best search (SEARCH_BEST): the smallest block any encoder can write
// within the tolerance, then the lowest error.
//
// Depth by depth from 0 up, every M from lowest_m (search_internal.h: M0 -
// 2 (qlev - 1), or 0 when that is at most 1; no M below it can pass) to 255
// is tried by reachability with the first sample free within the
// tolerance, after the cheap may_pass test.
// The first depth at which any passes is the block's; the plain encoder's
// depth bounds the walk, since M0 passes there. Among the quantisers that
// pass, lowest_error_path finds the path of the lowest squared error, a
// Viterbi walk over the window values: each value keeps the cheapest path
// into it, a row of values worked a vector of keys at a time. The
// quantisers are taken in rising M with the best sum so far as a bound.
// The block's steps give a floor on any path's squared error
// (search_floor.cpp), so a quantiser whose floor reaches the bound is
// skipped, and a walk (search_walk.cpp) stops as soon as its cheapest path
// so far plus the floor over the samples still to come reaches it.
//
// A block that passes no depth below max_depth is coded at max_depth with
// the lowest largest error: starting from the plain encoder's error, each
// M in turn is tried one below the best tolerance found so far, down as
// long as it passes; then every M not yet ruled out at the final tolerance
// is tried there, and the lowest squared error among those that pass is
// taken, as below max_depth.
#include "codec_internal.h"
#include "search_internal.h"

namespace kralopak::detail {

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
    if (!may_pass(m, k, work.needs)) {
        return;
    }
    const diff_set& s = work.diffs;
    make_diff_set(m, k, work.diffs);
    if (best.m < 0) {
        if (!passes_with_hint(x, work.win, s, first_rule::any, work.sets, best.hint)) {
            return;
        }
    } else if (error_floor(s, work.counts, best.sum, work.path.rest) >= best.sum) {
        return;
    } else if (fails_before_hint(x, work.win, s, best.hint, work.sets)) {
        return;
    }
    std::uint8_t first = 0;
    const std::int64_t sum = lowest_error_path(x, work.win, s, best.sum, best.m < 0 ? nullptr : work.path.rest,
                                               work.path, first, work.codes);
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
    if (!may_pass(m, k, work.needs)) {
        return false;
    }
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
    for (std::int16_t& f : failed_at) {
        f = -1;
    }
    std::int32_t hint = -1;
    for (std::int32_t m = 0; m < 256 && tol > 0; ++m) {
        bool made = false;
        while (tol > 0 && m >= lowest_m(m0, tol - 1)) {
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
    for (std::int32_t m = lowest_m(m0, tol); m < 256; ++m) {
        if (failed_at[m] >= tol) {
            continue;
        }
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
    const std::int32_t m_lo = lowest_m(m0, tol);
    work.win.tol = -1;
    use_tolerance(x, tol, work);
    for (std::int32_t k = 0; k <= top; ++k) {
        lowest_error best;
        for (std::int32_t m = m_lo; m < 256; ++m) {
            offer(x, m, k, best, work);
        }
        if (best.m >= 0) {
            set_block(io, k, best.m, best.first, work.codes);
            return;
        }
    }
    best_at_top(x, max_depth, io, work);
}

}  // namespace kralopak::detail
