// Inside the searching encoder: the reachability core both efforts share,
// exposed so that tests can drive it on short blocks and hold it against a
// brute force. Nothing outside codec/ should need this header.
//
// A block passes a quantiser (M, depth) within a tolerance tol when some
// first sample and some codes decode every sample i to a value within tol
// of the input x[i]. The values sample i may take form its window,
// max(0, x[i] - tol) .. min(255, x[i] + tol), at most 256 values; a set of
// values of a window is kept as bits over it, bit j for the value
// lo + j, in one to four 64-bit words. The values reachable at sample i
// are those a reachable value of sample i - 1 reaches with one of the
// quantiser's differences (clamped to 0..255, as the decoder clamps) that
// land in window i; the block passes when the last sample has one.
//
// Everything works on the caller's records: nothing here allocates, keeps
// state or fails. The differences come from diff_table (codec_internal.h),
// so they are those the decoder adds.
#ifndef KRALOPAK_CODEC_SEARCH_INTERNAL_H
#define KRALOPAK_CODEC_SEARCH_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "codec.h"
#include "cpu.h"

namespace kralopak::detail {

// Words of a difference bit set: bit d + 255 for a difference d
// (-255..255), with room to read a 256-bit window at any bit up to 510.
inline constexpr std::int32_t DIFF_WORDS = 12;

// Words of a set of window values: windows hold at most 256 values.
inline constexpr std::int32_t SET_WORDS = 4;

// Words of a set of steps -255..255 (bit d + 255), as step_needs keeps them.
inline constexpr std::int32_t NEED_WORDS = 8;

// The distinct differences one quantiser (bounds -m..m, depth k) adds to a
// sample, ascending, as diff_table(m, k) gives them for codes 0..levels.
struct diff_set {
    std::int32_t m;
    std::int32_t depth;
    std::int32_t count;                   // distinct differences, 2..256
    std::int16_t value[BLOCK_SIZE];       // ascending; value[0] = -m
    std::uint8_t code[BLOCK_SIZE];        // the lowest code giving value[i]
    std::uint8_t code_of[511];            // code_of[value[i] + 255] = code[i]; other entries unset
    std::uint64_t bits[DIFF_WORDS];       // bit value[i] + 255 set
    std::uint64_t back_bits[DIFF_WORDS];  // bit 255 - value[i] set
    std::int32_t per_value_q16;           // (count - 1) / (value span), 16.16, to estimate indexes
    std::int32_t max_gap;                 // largest value[i + 1] - value[i]
};

// Fills s for bounds -m..m and depth k.
// Requires: 0 <= m <= 255, 0 <= k <= MAX_DEPTH. Never fails or allocates.
void make_diff_set(std::int32_t m, std::int32_t k, diff_set& s);

// Index of the first difference >= d, or s.count when there is none.
inline std::int32_t first_at_least(const diff_set& s, std::int32_t d)
{
    if (d <= s.value[0]) {
        return 0;
    }
    if (d > s.value[s.count - 1]) {
        return s.count;
    }
    std::int32_t i = ((d - s.value[0]) * s.per_value_q16) >> 16;  // an estimate, then a few steps
    i = i > s.count - 1 ? s.count - 1 : i;
    while (s.value[i] < d) {
        ++i;
    }
    while (i > 0 && s.value[i - 1] >= d) {
        --i;
    }
    return i;
}

// The distance from d to the nearest difference of s.
// Requires: -255 <= d <= 255. Never fails.
std::int32_t distance_to_difference(const diff_set& s, std::int32_t d);

// The windows of a block of count samples for a tolerance: sample i may
// decode to lo[i] .. lo[i] + width[i] - 1.
struct search_windows {
    std::int32_t count;  // samples, 1..BLOCK_SIZE
    std::int32_t tol;    // 0..255
    std::int32_t words;  // words a window's set needs: 1, 2 or 4
    std::int16_t lo[BLOCK_SIZE];
    std::int16_t width[BLOCK_SIZE];
    std::uint8_t edge[BLOCK_SIZE];  // bit 0: the window starts at 0; bit 1: it ends at 255
};

// Requires: x readable for count bytes, 1 <= count <= BLOCK_SIZE,
// 0 <= tol <= 255. Never fails or allocates.
void make_windows(const std::uint8_t* x, std::int32_t count, std::int32_t tol, search_windows& win);

// Where the first sample may be: the input's first sample, or any value of
// its window.
enum class first_rule { input, any };

// Spans over which make_step_needs bounds how fast a path must rise and fall.
inline constexpr std::int32_t SLEW_SPAN = 8;

// The lowest M that can pass a block within tol, m0 the block's largest
// neighbour difference. A decoded sample moves by at most M a step when
// M >= 1 (the differences lie in -M..M and the clamp only shortens a
// move), and by at most 1 when M is 0 (differences 0 and +1), while the
// two neighbours m0 apart need a move of at least m0 - 2 tol: so M 0 can
// pass only when m0 - 2 tol <= 1, and no other M below m0 - 2 tol can.
inline std::int32_t lowest_m(std::int32_t m0, std::int32_t tol)
{
    const std::int32_t m = m0 - 2 * tol;
    return m <= 1 ? 0 : m;
}

// What a block needs from any quantiser that passes it within tol.
// - Every sample i >= 1 whose window touches neither 0 nor 255 (so that no
//   clamp can land in it) needs the step x[i] - x[i - 1] within 2 tol of a
//   difference. Bits d + 255.
// - A decoded sample moves by at most the highest difference up and the
//   lowest down (clamped or not), so over s samples (s up to SLEW_SPAN)
//   the highest difference must be at least (x[i + s] - x[i] - 2 tol) / s
//   and minus the lowest at least (x[i] - x[i + s] - 2 tol) / s, taken for
//   i below count - SLEW_SPAN; with the first sample the input's, also
//   (x[s] - x[0] - tol) / s and (x[0] - x[s] - tol) / s.
struct step_needs {
    std::int32_t tol;
    std::int32_t lowest;   // the smallest needed step; above highest when there is none
    std::int32_t highest;  // the largest needed step
    std::uint64_t bits[NEED_WORDS];
    std::int32_t rise;  // the least highest difference that can pass
    std::int32_t fall;  // the least minus lowest difference that can pass
};

// Requires: as make_windows. Never fails or allocates.
void make_step_needs(const std::uint8_t* x, std::int32_t count, std::int32_t tol, first_rule fr, step_needs& needs);

// A test every quantiser that passes the block must pass: the quantiser
// with bounds -m..m at depth k (diff_table(m, k)) rises and falls as fast
// as needs asks, and each needed step has a difference within
// needs.tol * 2 of it. Returns false only when that quantiser cannot pass
// the block within needs.tol with the first sample as needs was made for.
// Requires: 0 <= m <= 255, 0 <= k <= MAX_DEPTH. Works on diff_table alone,
// so a quantiser it turns away needs no diff_set. Never fails.
bool may_pass(std::int32_t m, std::int32_t k, const step_needs& needs);

// Reachable values of each sample, bits over its window.
struct reach_sets {
    std::uint64_t set[BLOCK_SIZE][SET_WORDS];
};

// Forward reachability of the block x within win through the differences
// of s, the first sample as fr says. sets.set[i] gets the reachable values
// of sample i, for i up to the first sample that has none (the rest is left
// as it was). Returns true when the last sample has a reachable value: the
// quantiser passes the block.
// Requires: win made for x; words of win.set beyond win.words are not
// read. Never fails or allocates.
bool reach_forward(const std::uint8_t* x, const search_windows& win, const diff_set& s, first_rule fr,
                   reach_sets& sets);

// Reachability over samples from..to alone (0 <= from <= to < count), the
// values of sample from those fr gives (input: x[from] alone); sets.set as
// reach_forward fills them. Returns the first sample after from with no
// reachable value, or -1 when sample to has one. A failure from any
// sample with fr any means s cannot pass the block: a cheap test around
// the place where a similar quantiser failed.
std::int32_t reach_span(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int32_t from,
                        std::int32_t to, first_rule fr, reach_sets& sets);

// True when value is in the set of sample i. Requires: i < win.count.
bool in_set(const reach_sets& sets, const search_windows& win, std::int32_t i, std::int32_t value);

// The code of a step of a path through s from value `from` to value `to`:
// the code of the difference to - from, or when no difference is that, of
// the lowest (to == 0) or highest difference, which the clamp brings there.
// Requires: some code of s makes that step.
inline std::uint8_t step_code(const diff_set& s, std::int32_t from, std::int32_t to)
{
    const std::int32_t d = to - from + 255;
    if (((s.bits[d >> 6] >> (d & 63)) & 1u) != 0) {
        return s.code_of[d];
    }
    return to == 0 ? s.code[0] : s.code[s.count - 1];
}

// One-word reachability and nearest paths run, on x86 processors with
// BMI1, BMI2 and LZCNT (cpu_has(cpu_feature::bit_instructions)), a form
// compiled for those instructions, and otherwise the form for the
// processor the build targets. reach_span_on and nearest_path_back_on run
// the first when fast is true and the processor has them, the second
// otherwise: the same results, which tests hold against each other.
std::int32_t reach_span_on(bool fast, const std::uint8_t* x, const search_windows& win, const diff_set& s,
                           std::int32_t from, std::int32_t to, first_rule fr, reach_sets& sets);

// After a reach_forward that returned true: a passing path chosen from the
// last sample back, each sample's value the one nearest the input (the
// lower on a tie) among those of its set that reach the value chosen for
// the next sample. Writes codes[1..count-1] and returns the first sample.
// Never fails or allocates.
std::uint8_t nearest_path_back(const std::uint8_t* x, const search_windows& win, const diff_set& s,
                               const reach_sets& sets, std::uint8_t* codes);
std::uint8_t nearest_path_back_on(bool fast, const std::uint8_t* x, const search_windows& win, const diff_set& s,
                                  const reach_sets& sets, std::uint8_t* codes);

// The steps of a block that bound the squared error of any path from
// below. At a sample i whose window touches neither 0 nor 255 no clamp
// acts, so the errors e = decoded - x of samples i - 1 and i differ by a
// difference minus the step x[i] - x[i - 1]: by at least the distance g
// from that step to the nearest difference, which costs the two samples
// at least ceil(g / 2)^2 + floor(g / 2)^2. Pairs (i - 1, i) with i odd do
// not share a sample, nor do those with i even.
struct step_counts {
    std::int32_t samples;           // samples of the block
    std::int32_t count;             // distinct steps
    std::int16_t step[BLOCK_SIZE];  // the steps
    std::int16_t odd[BLOCK_SIZE];   // samples i, i odd, with that step (and no clamp)
    std::int16_t even[BLOCK_SIZE];  // samples i, i even
    std::int16_t slot[BLOCK_SIZE];  // slot[i]: the step of sample i, -1 at sample 0 and where a clamp may act
};

// Requires: win made for x. Never fails or allocates.
void make_step_counts(const std::uint8_t* x, const search_windows& win, step_counts& counts);

// The larger of the sums over odd and over even samples of those pairs'
// least squared errors with the differences of s: no path through s has a
// smaller sum of squared errors. The sums stop once one reaches stop (the
// result is then at least stop). Below stop, and when rest is not null,
// also fills rest[0..samples-1]: rest[i] the same bound over the pairs
// after sample i alone, which no path's squared error over samples i + 1
// .. on is below. Never fails.
std::int64_t error_floor(const diff_set& s, const step_counts& counts, std::int64_t stop, std::int64_t* rest);

// Unreached entries a row of path keys keeps on either side, as far as a
// difference can move a value (the widest window) and a vector more, so
// that rows are worked a few values at a time without a check at their
// ends.
inline constexpr std::int32_t PATH_PAD = BLOCK_SIZE + 8;

// Workspace of lowest_error_path: each sample's best predecessor per
// value, two rows of path keys (cost * 256 + value index) in 32 bits for
// tolerances up to 127 (a path's squared error below 2^22) and in 64 bits
// above, and the squared errors a row adds.
struct path_work {
    std::uint8_t pred[BLOCK_SIZE][BLOCK_SIZE];
    std::int32_t narrow[2][BLOCK_SIZE + 2 * PATH_PAD];
    std::int64_t wide[2][BLOCK_SIZE + 2 * PATH_PAD];
    std::int32_t square[2 * BLOCK_SIZE + PATH_PAD];
    std::int64_t rest[BLOCK_SIZE];  // for error_floor
};

// The path through win with the lowest sum of squared errors (x[i] minus
// the decoded value) over the differences of s, the first sample any value
// of its window. Returns that sum and writes the first sample and
// codes[1..count-1]; returns -1 and writes nothing when no path passes or
// every passing path's sum reaches bound: the search stops as soon as the
// cheapest path to a sample i plus rest[i] (when rest is not null, a bound
// from below on the squared error of samples i + 1 .. on, as error_floor
// gives) reaches bound. Ties go to the lowest last value, then at each
// sample back to the lowest predecessor.
// Requires: win.count >= 1. Never fails or allocates.
std::int64_t lowest_error_path(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int64_t bound,
                               const std::int64_t* rest, path_work& work, std::uint8_t& first, std::uint8_t* codes);

// On x86 lowest_error_path runs a form compiled for SSE4.1 when the
// processor has it (cpu_has(cpu_feature::sse41)) and otherwise the form
// for the processor the build targets. lowest_error_path_on runs the
// SSE4.1 form when sse41 is true and the processor has it, the other
// otherwise: the same results, which tests hold against each other.
std::int64_t lowest_error_path_on(bool sse41, const std::uint8_t* x, const search_windows& win, const diff_set& s,
                                  std::int64_t bound, const std::int64_t* rest, path_work& work, std::uint8_t& first,
                                  std::uint8_t* codes);

// Samples before the place a quantiser failed that a similar one is first
// tried over (reach_span) before its whole run.
inline constexpr std::int32_t HINT_SPAN = 16;

// True when s fails over the HINT_SPAN samples before hint (from any
// value of the first one's window), so that it cannot pass the block;
// false when hint is not above 0 or s gets through them.
bool fails_before_hint(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int32_t hint,
                       reach_sets& sets);

// A quantiser's reachability, first tried over the HINT_SPAN samples
// before *hint (fails_before_hint), then whole; a failure of the whole run
// moves *hint to its place. Returns whether s passes the block.
bool passes_with_hint(const std::uint8_t* x, const search_windows& win, const diff_set& s, first_rule fr,
                      reach_sets& sets, std::int32_t& hint);

// What one block's search needs, kept by encode_blocks (search.h) on its stack.
struct search_work {
    search_windows win;
    step_needs needs;
    step_counts counts;
    diff_set diffs;
    reach_sets sets;
    path_work path;
    std::uint8_t codes[BLOCK_SIZE];
};

// The efforts on one block x (BLOCK_SIZE samples), starting from io, the
// block the plain encode_blocks gave for it with the same qlev and
// max_depth, and replacing it with the search's result (search.h).
// Requires: as encode_blocks (search.h). Never fails or allocates.
void search_fast_block(const std::uint8_t* x, std::int32_t qlev, std::int32_t max_depth, chosen_block& io,
                       search_work& work);
void search_best_block(const std::uint8_t* x, std::int32_t qlev, std::int32_t max_depth, chosen_block& io,
                       search_work& work);

// Replaces io with the block coded at depth k with bounds -m..m, first
// sample first and codes[1..BLOCK_SIZE-1].
void set_block(chosen_block& io, std::int32_t k, std::int32_t m, std::uint8_t first, const std::uint8_t* codes);

}  // namespace kralopak::detail

#endif
