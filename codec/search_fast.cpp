// The fast search (SEARCH_FAST): a smaller depth by a smaller M.
//
// The plain encoder fixes M to the block's largest neighbour difference M0.
// A smaller M has finer steps, and with the codes free to wander within the
// tolerance a block often passes a depth the plain encoder's own codes miss.
// The range FAST tries is its definition (search.h): M from M0 - 2 tol
// (tol = qlev - 1; 0 when that is below 0) up to M0. No M from 1 up below
// M0 - 2 tol can pass (lowest_m, search_internal.h); M 0, whose
// differences are 0 and +1, can also pass when M0 - 2 tol is 1, and only
// SEARCH_BEST tries it there.
//
// At qlev 1 FAST is the plain encoder and searches nothing. Every window is
// then the input sample alone and the range holds M0 alone, so another
// path could differ from the plain codes only where a clamp at 0 or 255
// lets a second code land on a sample (or by M 0 when M0 is 1), which
// FAST leaves to SEARCH_BEST.
//
// Per block, depth by depth from 0 up to the plain encoder's depth (or the
// one below max_depth), M by M over that range: a quantiser that fails
// may_pass is skipped, the others are tried by reachability from the
// block's own first sample (first over the samples before the place the
// last one failed), and the first that passes is taken. Its codes are
// those of the path chosen back from the last sample, at each sample the
// reachable value nearest the input among those that lead on
// (nearest_path_back). At the plain encoder's depth M0 itself passes with
// the plain codes, so the plain block is kept; a block that passes no
// depth below max_depth keeps the plain block too.
#include "search_internal.h"

namespace kralopak::detail {

void search_fast_block(const std::uint8_t* x, std::int32_t qlev, std::int32_t max_depth, chosen_block& io,
                       search_work& work)
{
    const std::int32_t k0 = io.depth;
    const std::int32_t m0 = io.block.delta_max;
    const std::int32_t top = k0 < max_depth ? k0 : max_depth - 1;
    if (top < 0) {
        return;
    }
    const std::int32_t tol = qlev - 1;
    if (tol == 0) {
        return;  // at qlev 1 the plain encoder itself (search.h)
    }
    // FAST's range (search.h), not lowest_m: M 0 is left out when M0 - 2 tol is 1.
    const std::int32_t m_lo = m0 - 2 * tol < 0 ? 0 : m0 - 2 * tol;

    make_windows(x, BLOCK_SIZE, tol, work.win);
    make_step_needs(x, BLOCK_SIZE, tol, first_rule::input, work.needs);
    diff_set& s = work.diffs;
    std::int32_t hint = -1;
    for (std::int32_t k = 0; k <= top; ++k) {
        const std::int32_t m_hi = k == k0 ? m0 - 1 : m0;
        for (std::int32_t m = m_lo; m <= m_hi; ++m) {
            if (!may_pass(m, k, work.needs)) {
                continue;
            }
            make_diff_set(m, k, s);
            if (!passes_with_hint(x, work.win, s, first_rule::input, work.sets, hint)) {
                continue;
            }
            const std::uint8_t first = nearest_path_back(x, work.win, s, work.sets, work.codes);
            set_block(io, k, m, first, work.codes);
            return;
        }
    }
}

}  // namespace kralopak::detail
