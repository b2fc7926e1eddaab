// The searching encoder.
//
// 1. The reachability core against a brute force that walks every code
//    sequence of short blocks with small level counts, at every qlev:
//    which values each sample can reach, whether the block passes, that
//    may_pass never turns a passing quantiser away, the lowest squared
//    error and its path, the floor on it from the block's steps, and the
//    nearest passing path; and the forms compiled for BMI1, BMI2 and LZCNT
//    and for SSE4.1 against those for the build's processor.
// 2. Whole blocks of generated signals and of real speech through
//    encode_blocks, packed and decoded by the standard decoder:
//    within the bound below the largest depth, never larger than effort 0,
//    effort 2 never larger than effort 1 nor worse at the largest depth;
//    and the fuzz harness's check over the same blocks.
// 3. The efforts against searches that try every quantiser without the
//    shortcuts that rule quantisers out early, also on blocks that only
//    M 0 or a clamp lets pass.
// 4. Effort 0 is the plain encoder byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "codec.h"
#include "search.h"
#include "search_internal.h"
#include "stream.h"
#include "support/run_tool.h"
#include "support/scratch.h"
#include "support/signals.h"

#ifndef KRALOPAK_SEARCH_DIVISOR
#define KRALOPAK_SEARCH_DIVISOR 1
#endif

namespace kralopak {
namespace {

using bytes = std::vector<std::uint8_t>;

// --- 1. The core against every code sequence ------------------------------

// What walking every first sample and code sequence finds.
struct walked {
    bool passes = false;
    std::vector<std::array<bool, 256>> reach;  // values reached at each sample on paths within the bound so far
    std::int64_t lowest_sum = -1;              // lowest squared error of a passing path
};

// The difference code c adds, from the quantiser's definition alone.
std::int32_t plain_diff(std::int32_t m, std::int32_t k, std::int32_t c)
{
    return reconstruct(c, quant_step(-m, m, level_table[k])) - m;
}

std::int32_t distance(std::int32_t a, std::int32_t b)
{
    return a > b ? a - b : b - a;
}

void walk(const bytes& x, std::int32_t tol, std::int32_t m, std::int32_t k, std::size_t i, std::int32_t v,
          std::int64_t sum, walked& w)
{
    w.reach[i - 1][static_cast<std::size_t>(v)] = true;
    if (i == x.size()) {
        w.passes = true;
        w.lowest_sum = w.lowest_sum < 0 || sum < w.lowest_sum ? sum : w.lowest_sum;
        return;
    }
    for (std::int32_t c = 0; c <= level_table[k]; ++c) {
        const std::int32_t u = clamp_sample(v + plain_diff(m, k, c));
        const std::int32_t e = distance(u, x[i]);
        if (e <= tol) {
            walk(x, tol, m, k, i + 1, u, sum + e * e, w);
        }
    }
}

walked walk_all(const bytes& x, std::int32_t tol, std::int32_t m, std::int32_t k, bool any_first)
{
    walked w;
    w.reach.assign(x.size(), {});
    for (std::int32_t f = 0; f < 256; ++f) {
        const std::int32_t e = distance(f, x[0]);
        if ((any_first && e <= tol) || f == x[0]) {
            walk(x, tol, m, k, 1, f, e * e, w);
        }
    }
    return w;
}

// Decodes codes[1..] from first with the quantiser's definition and
// returns the squared error, or -1 when a sample leaves the bound.
std::int64_t path_sum(const bytes& x, std::int32_t tol, std::int32_t m, std::int32_t k, std::uint8_t first,
                      const std::uint8_t* codes)
{
    std::int32_t v = first;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i > 0) {
            if (codes[i] > level_table[k]) {
                return -1;
            }
            v = clamp_sample(v + plain_diff(m, k, codes[i]));
        }
        const std::int32_t e = distance(v, x[i]);
        if (e > tol) {
            return -1;
        }
        sum += e * e;
    }
    return sum;
}

// Short blocks: steps of every size, and blocks against either end of the
// range, where the clamp takes part.
std::vector<bytes> short_blocks(std::uint64_t seed)
{
    signals::rng r = signals::make_rng(seed);
    std::vector<bytes> out = {{0, 3, 1}, {255, 250, 254}, {128, 131, 126}};
    for (int i = 0; i < 2; ++i) {
        const std::uint8_t a = static_cast<std::uint8_t>(r.below(256));
        const std::uint8_t b = static_cast<std::uint8_t>(r.below(256));
        const std::uint8_t c = static_cast<std::uint8_t>(
            std::clamp<std::int32_t>(b + static_cast<std::int32_t>(r.below(41)) - 20, 0, 255));
        out.push_back({a, b, c});
    }
    return out;
}

// Checks the core on one block and quantiser against the walk; "" or what
// differs.
std::string check_core(const bytes& x, std::int32_t tol, std::int32_t m, std::int32_t k, bool any_first)
{
    detail::search_windows win;
    detail::diff_set s;
    detail::step_needs needs;
    static detail::reach_sets sets;
    static detail::path_work work;
    detail::make_windows(x.data(), static_cast<std::int32_t>(x.size()), tol, win);
    detail::make_diff_set(m, k, s);
    const walked w = walk_all(x, tol, m, k, any_first);
    const detail::first_rule fr = any_first ? detail::first_rule::any : detail::first_rule::input;
    detail::make_step_needs(x.data(), static_cast<std::int32_t>(x.size()), tol, fr, needs);

    const std::int32_t last = static_cast<std::int32_t>(x.size()) - 1;
    const std::int32_t failed = detail::reach_span(x.data(), win, s, 0, last, fr, sets);
    if ((failed < 0) != w.passes) {
        return w.passes ? "reachability fails a passing block" : "reachability passes a failing block";
    }
    if (w.passes && !detail::may_pass(m, k, needs)) {
        return "may_pass turns a passing quantiser away";
    }
    const std::int32_t filled = failed < 0 ? last : failed - 1;
    for (std::int32_t i = 0; i <= last; ++i) {
        for (std::int32_t v = 0; v < 256; ++v) {
            const bool want = w.reach[static_cast<std::size_t>(i)][static_cast<std::size_t>(v)];
            if (i <= filled && detail::in_set(sets, win, i, v) != want) {
                return "sample " + std::to_string(i) + " value " + std::to_string(v) + (want ? " missing" : " extra");
            }
            if (i == failed && want) {
                return "a value reached where reachability found none";
            }
        }
    }

    std::uint8_t codes[BLOCK_SIZE] = {};
    std::uint8_t first = 0;
    if (w.passes) {
        first = detail::nearest_path_back(x.data(), win, s, sets, codes);
        if (path_sum(x, tol, m, k, first, codes) < 0 || (!any_first && first != x[0])) {
            return "the nearest path leaves the bound";
        }
    }
    // The forms for the build's processor reach the same sets and path.
    static detail::reach_sets plain_sets;
    if (detail::reach_span_on(false, x.data(), win, s, 0, last, fr, plain_sets) != failed) {
        return "reachability without the bit instructions fails elsewhere";
    }
    for (std::int32_t i = 0; i <= filled; ++i) {
        if (std::memcmp(plain_sets.set[i], sets.set[i], sizeof(std::uint64_t) * static_cast<std::size_t>(win.words)) !=
            0) {
            return "reachability without the bit instructions differs at sample " + std::to_string(i);
        }
    }
    if (w.passes) {
        std::uint8_t plain_codes[BLOCK_SIZE] = {};
        if (detail::nearest_path_back_on(false, x.data(), win, s, sets, plain_codes) != first ||
            std::memcmp(plain_codes + 1, codes + 1, x.size() - 1) != 0) {
            return "the nearest path without the bit instructions differs";
        }
    }
    if (!any_first) {
        return "";
    }
    const std::int64_t sum = detail::lowest_error_path(x.data(), win, s, INT64_MAX, nullptr, work, first, codes);
    if (sum != w.lowest_sum) {
        return "lowest squared error " + std::to_string(sum) + ", the walk finds " + std::to_string(w.lowest_sum);
    }
    if (w.passes && path_sum(x, tol, m, k, first, codes) != sum) {
        return "the lowest-error path is not the one reported";
    }
    std::uint8_t plain_codes[BLOCK_SIZE] = {};
    std::uint8_t plain_first = 0;
    if (detail::lowest_error_path_on(false, x.data(), win, s, INT64_MAX, nullptr, work, plain_first, plain_codes) !=
            sum ||
        (w.passes && (plain_first != first || std::memcmp(plain_codes + 1, codes + 1, x.size() - 1) != 0))) {
        return "the walk without SSE4.1 finds another path";
    }
    if (w.passes && detail::lowest_error_path(x.data(), win, s, sum, nullptr, work, first, codes) != -1) {
        return "a bound equal to the lowest sum does not end the search";
    }
    if (!w.passes) {
        return "";
    }
    // The floor from the steps lies at or below the lowest sum, its part
    // after each sample at or below what the lowest path spends there, and
    // a walk bounded just above the lowest sum still finds it with it.
    detail::step_counts counts;
    static std::int64_t rest[BLOCK_SIZE];
    detail::make_step_counts(x.data(), win, counts);
    const std::int64_t floor = detail::error_floor(s, counts, INT64_MAX, rest);
    if (floor > sum) {
        return "error floor " + std::to_string(floor) + " above the lowest sum " + std::to_string(sum);
    }
    std::int64_t after = 0;
    std::int32_t v = first;
    std::vector<std::int64_t> spent(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i > 0) {
            v = clamp_sample(v + plain_diff(m, k, codes[i]));
        }
        spent[i] = static_cast<std::int64_t>(distance(v, x[i])) * distance(v, x[i]);
    }
    for (std::int32_t i = last; i >= 0; --i) {
        if (rest[i] > after) {
            return "the floor after sample " + std::to_string(i) + " is above the lowest path's errors there";
        }
        after += spent[static_cast<std::size_t>(i)];
    }
    std::uint8_t again[BLOCK_SIZE] = {};
    std::uint8_t first_again = 0;
    if (detail::lowest_error_path(x.data(), win, s, sum + 1, rest, work, first_again, again) != sum) {
        return "a walk with the floor misses the lowest sum";
    }
    return "";
}

TEST(SearchCore, EveryQlevMatchesTheWalkOverEveryCodeSequence)
{
    for (std::int32_t qlev = 1; qlev <= 255; ++qlev) {
        const std::int32_t tol = qlev - 1;
        signals::rng r = signals::make_rng(static_cast<std::uint64_t>(qlev));
        for (const bytes& x : short_blocks(static_cast<std::uint64_t>(qlev))) {
            const std::int32_t steps = std::max(distance(x[1], x[0]), distance(x[2], x[1]));
            const std::int32_t ms[] = {0, std::max(0, steps - 2 * tol), steps, static_cast<std::int32_t>(r.below(256)),
                                       255};
            for (const std::int32_t m : ms) {
                for (std::int32_t k = 0; k <= 1; ++k) {
                    for (const bool any_first : {false, true}) {
                        const std::string failure = check_core(x, tol, m, k, any_first);
                        ASSERT_EQ(failure, "") << "qlev " << qlev << " m " << m << " depth " << k
                                               << (any_first ? " any first" : " input first") << " block " << int{x[0]}
                                               << " " << int{x[1]} << " " << int{x[2]};
                    }
                }
            }
        }
    }
}

// Longer blocks and more levels, at the tolerances where the sets are
// sparse and every code matters.
// Over two samples away from 0 and 255 the floor from the steps is the
// lowest squared error itself: the two errors differ by a difference minus
// the step, and the nearest difference split evenly between them is the
// cheapest path.
TEST(SearchCore, TheErrorFloorOfOneStepIsItsLowestSum)
{
    for (const std::int32_t tol : {0, 1, 5, 40}) {
        for (std::int32_t step = -86 + tol; step <= 86 - tol; step += 3) {
            const bytes x = {128, static_cast<std::uint8_t>(128 + step)};
            for (const std::int32_t m : {0, 3, 17, 60, 255}) {
                for (std::int32_t k = 0; k <= 2; ++k) {
                    const walked w = walk_all(x, tol, m, k, true);
                    if (!w.passes) {
                        continue;
                    }
                    detail::search_windows win;
                    detail::diff_set s;
                    detail::step_counts counts;
                    detail::make_windows(x.data(), 2, tol, win);
                    detail::make_diff_set(m, k, s);
                    detail::make_step_counts(x.data(), win, counts);
                    EXPECT_EQ(detail::error_floor(s, counts, INT64_MAX, nullptr), w.lowest_sum)
                        << "tol " << tol << " step " << step << " m " << m << " depth " << k;
                }
            }
        }
    }
}

TEST(SearchCore, LongerBlocksAndDeeperLevelsMatchTheWalk)
{
    signals::rng r = signals::make_rng(99);
    for (std::int32_t trial = 0; trial < 400 / KRALOPAK_SEARCH_DIVISOR; ++trial) {
        const std::int32_t tol = static_cast<std::int32_t>(r.below(6));
        const std::int32_t k = static_cast<std::int32_t>(r.below(3));
        const std::size_t n = k == 2 ? 4 : 6;
        bytes x(n);
        std::int32_t v = static_cast<std::int32_t>(r.below(256));
        for (auto& s : x) {
            v = std::clamp<std::int32_t>(v + static_cast<std::int32_t>(r.below(61)) - 30, 0, 255);
            s = static_cast<std::uint8_t>(v);
        }
        const std::int32_t m = static_cast<std::int32_t>(r.below(50));
        for (const bool any_first : {false, true}) {
            ASSERT_EQ(check_core(x, tol, m, k, any_first), "") << "trial " << trial;
        }
    }
}

// --- 2. Whole blocks through the standard decoder -------------------------

struct effort_run {
    std::vector<chosen_block> blocks;
    bytes decoded;
};

effort_run run_effort(const bytes& sound, std::int32_t qlev, std::int32_t qbit, std::int32_t effort)
{
    const std::size_t n = sound.size() / BLOCK_SIZE;
    effort_run r;
    r.blocks.resize(n);
    encode_blocks(sound.data(), n, qlev, qbit - 1, effort, r.blocks.data());
    bytes stream(compressed_bound(sound.size()));
    std::size_t size = 0;
    for (const chosen_block& c : r.blocks) {
        size += pack_planes(stream.data() + size, c.depth, c.block);
    }
    r.decoded.resize(n * BLOCK_SIZE);
    const decode_progress p = decompress_blocks(stream.data(), size, true, r.decoded.data(), n + 1);
    EXPECT_EQ(p.status, unpack_status::end);
    EXPECT_EQ(p.written, r.decoded.size());
    return r;
}

std::int32_t block_error(const bytes& a, const bytes& b, std::size_t block)
{
    std::int32_t e = 0;
    for (std::size_t i = block * BLOCK_SIZE; i < (block + 1) * BLOCK_SIZE; ++i) {
        e = std::max(e, distance(a[i], b[i]));
    }
    return e;
}

// The guarantees of encode_blocks over one sound at one setting.
// Returns the blocks effort 1 and 2 saved against effort 0.
std::array<std::size_t, 2> expect_guarantees(const bytes& sound, std::int32_t qlev, std::int32_t qbit)
{
    SCOPED_TRACE("qlev " + std::to_string(qlev) + " qbit " + std::to_string(qbit));
    const std::int32_t top = qbit - 1;
    const effort_run plain = run_effort(sound, qlev, qbit, SEARCH_PLAIN);
    const effort_run fast = run_effort(sound, qlev, qbit, SEARCH_FAST);
    const effort_run best = run_effort(sound, qlev, qbit, SEARCH_BEST);
    std::array<std::size_t, 2> saved = {0, 0};
    for (std::size_t b = 0; b < plain.blocks.size(); ++b) {
        const std::int32_t d0 = plain.blocks[b].depth;
        const std::int32_t d1 = fast.blocks[b].depth;
        const std::int32_t d2 = best.blocks[b].depth;
        EXPECT_LE(d1, d0) << "block " << b;
        EXPECT_LE(d2, d1) << "block " << b;
        if (d1 < top) {
            EXPECT_LT(block_error(fast.decoded, sound, b), qlev) << "block " << b;
        }
        if (d2 < top) {
            EXPECT_LT(block_error(best.decoded, sound, b), qlev) << "block " << b;
        }
        if (d2 == top) {
            EXPECT_LE(block_error(best.decoded, sound, b), block_error(plain.decoded, sound, b)) << "block " << b;
        }
        saved[0] += static_cast<std::size_t>(d0 - d1);
        saved[1] += static_cast<std::size_t>(d0 - d2);
    }
    return saved;
}

struct setting {
    std::int32_t qlev;
    std::int32_t qbit;
};

const setting SETTINGS[] = {{1, 4}, {2, 4}, {4, 8}, {16, 8}, {40, 5}};

// Windows of several words and blocks that only the largest depth takes,
// where the best effort's search is slowest: a few blocks.
const setting EXTREMES[] = {{3, 1}, {255, 8}, {90, 3}};

TEST(SearchBlocks, GeneratedSignalsKeepEveryGuarantee)
{
    const std::size_t size = 48 * BLOCK_SIZE / KRALOPAK_SEARCH_DIVISOR;
    std::size_t saved = 0;
    for (const char* name : {"silence", "square", "sine", "noise", "walk", "speech"}) {
        SCOPED_TRACE(name);
        const bytes sound = signals::by_name(name, size, 7);
        for (const setting& s : SETTINGS) {
            saved += expect_guarantees(sound, s.qlev, s.qbit)[0];
        }
        const bytes few(sound.begin(), sound.begin() + 3 * BLOCK_SIZE);
        for (const setting& s : EXTREMES) {
            expect_guarantees(few, s.qlev, s.qbit);
        }
    }
    // The search exists to save something.
    EXPECT_GT(saved, 0u);
}

// The harness's check over whole blocks of the signals: the same
// properties from one block alone, through the function the regression
// test replays.
TEST(SearchBlocks, FuzzCheckHoldsOnSignalBlocks)
{
    for (const char* name : {"sine", "noise", "walk", "speech", "square"}) {
        const bytes sound = signals::by_name(name, 4 * BLOCK_SIZE, 3);
        for (const std::uint8_t b0 : bytes{0, 3, 15, 254}) {
            for (const std::uint8_t b1 : bytes{0, 3, 7}) {
                for (std::size_t b = 0; b < (b0 == 254 || b1 == 0 ? 1u : 4u); ++b) {
                    bytes input = {b0, b1};
                    input.insert(input.end(), sound.begin() + static_cast<std::ptrdiff_t>(b * BLOCK_SIZE),
                                 sound.begin() + static_cast<std::ptrdiff_t>((b + 1) * BLOCK_SIZE));
                    EXPECT_EQ(checks::check_search(input.data(), input.size()), "") << name << " block " << b;
                }
            }
        }
    }
    // Short inputs read the missing bytes as 0.
    const std::uint8_t few[] = {7, 3, 200, 10, 250};
    EXPECT_EQ(checks::check_search(few, sizeof few), "");
    EXPECT_EQ(checks::check_search(few, 1), "");
}

TEST(SearchBlocks, RealSpeechKeepsEveryGuaranteeAndGains)
{
    if (!testing_support::on_path("espeak-ng") || !testing_support::on_path("sox")) {
        GTEST_SKIP() << "espeak-ng or sox is not installed";
    }
    const testing_support::scratch dir("kralopak-search");
    const auto speak = testing_support::run_process(
        {"espeak-ng", "-w", "speech.wav", "Seven silver swans swam silently past the old mill at dawn."}, dir.path());
    ASSERT_EQ(speak.status, 0) << speak.err;
    const auto convert = testing_support::run_process(
        {"sox", "speech.wav", "-t", "raw", "-r", "8000", "-e", "unsigned", "-b", "8", "-c", "1", "speech.raw"},
        dir.path());
    ASSERT_EQ(convert.status, 0) << convert.err;
    bytes sound = testing_support::read_file(dir.at("speech.raw"));
    ASSERT_GT(sound.size(), 8000u) << "less than a second of speech";
    sound.resize(sound.size() / KRALOPAK_SEARCH_DIVISOR / BLOCK_SIZE * BLOCK_SIZE);
    for (const setting& s : {setting{1, 4}, setting{4, 8}, setting{16, 8}}) {
        const std::array<std::size_t, 2> saved = expect_guarantees(sound, s.qlev, s.qbit);
        if (s.qlev > 1) {
            EXPECT_GT(saved[0], 0u) << "effort 1 saved nothing at qlev " << s.qlev;
            EXPECT_GT(saved[1], saved[0]) << "effort 2 saved no more than effort 1 at qlev " << s.qlev;
        }
    }
}

// --- 3. The efforts against searches without shortcuts ---------------------
// What rules quantisers out early (may_pass with its slew speeds and step
// gaps, the hints, the error floor and the bounds of the lowest-error
// walk) only saves time: trying every quantiser by reachability alone,
// and for effort 2 an unbounded lowest-error walk through each, gives the
// same blocks.

bool same_block(const chosen_block& a, const chosen_block& b)
{
    return a.depth == b.depth && a.block.count == b.block.count && a.block.levels == b.block.levels &&
           a.block.first == b.block.first && a.block.delta_min == b.block.delta_min &&
           a.block.delta_max == b.block.delta_max &&
           std::memcmp(a.block.samples, b.block.samples, sizeof a.block.samples) == 0;
}

// Effort 1 by its definition (search.h): at qlev 1 the plain block; above
// it, depth by depth below the top, M from max(0, M0 - 2 tol) up to M0 (M0
// alone at the plain block's depth), the first quantiser the block passes
// from its own first sample, coded along the nearest passing path; else
// the plain block.
chosen_block fast_by_definition(const std::uint8_t* x, std::int32_t qlev, std::int32_t qbit, const chosen_block& plain)
{
    static detail::search_work work;
    const std::int32_t k0 = plain.depth;
    const std::int32_t m0 = plain.block.delta_max;
    const std::int32_t tol = qlev - 1;
    chosen_block out = plain;
    if (qlev == 1) {
        return out;
    }
    detail::make_windows(x, BLOCK_SIZE, tol, work.win);
    for (std::int32_t k = 0; k <= std::min(k0, qbit - 2); ++k) {
        for (std::int32_t m = std::max(0, m0 - 2 * tol); m <= (k == k0 ? m0 - 1 : m0); ++m) {
            detail::make_diff_set(m, k, work.diffs);
            if (!detail::reach_forward(x, work.win, work.diffs, detail::first_rule::input, work.sets)) {
                continue;
            }
            const std::uint8_t first = detail::nearest_path_back(x, work.win, work.diffs, work.sets, work.codes);
            detail::set_block(out, k, m, first, work.codes);
            // Whole blocks through the forms for the build's processor.
            static detail::reach_sets plain_sets;
            static std::uint8_t plain_codes[BLOCK_SIZE];
            EXPECT_LT(detail::reach_span_on(false, x, work.win, work.diffs, 0, BLOCK_SIZE - 1,
                                            detail::first_rule::input, plain_sets),
                      0);
            EXPECT_EQ(detail::nearest_path_back_on(false, x, work.win, work.diffs, plain_sets, plain_codes), first);
            EXPECT_EQ(std::memcmp(plain_codes + 1, work.codes + 1, BLOCK_SIZE - 1), 0);
            return out;
        }
    }
    return out;
}

// The lowest squared error within tol at depth k over every M (the lowest
// M on a tie) coded into out; false when no M passes.
bool lowest_over_every_m(const std::uint8_t* x, std::int32_t tol, std::int32_t k, chosen_block& out)
{
    static detail::search_work work;
    static std::uint8_t codes[BLOCK_SIZE];
    detail::make_windows(x, BLOCK_SIZE, tol, work.win);
    std::int64_t best = -1;
    for (std::int32_t m = 0; m < 256; ++m) {
        detail::make_diff_set(m, k, work.diffs);
        if (!detail::reach_forward(x, work.win, work.diffs, detail::first_rule::any, work.sets)) {
            continue;
        }
        std::uint8_t first = 0;
        const std::int64_t sum =
            detail::lowest_error_path(x, work.win, work.diffs, INT64_MAX, nullptr, work.path, first, codes);
        // Whole rows of every width: the walk without SSE4.1 agrees.
        std::uint8_t plain_codes[BLOCK_SIZE];
        std::uint8_t plain_first = 0;
        EXPECT_EQ(detail::lowest_error_path_on(false, x, work.win, work.diffs, INT64_MAX, nullptr, work.path,
                                               plain_first, plain_codes),
                  sum);
        EXPECT_TRUE(plain_first == first && std::memcmp(plain_codes + 1, codes + 1, BLOCK_SIZE - 1) == 0);
        if (best < 0 || sum < best) {
            best = sum;
            detail::set_block(out, k, m, first, codes);
        }
    }
    return best >= 0;
}

// Effort 2 by its definition: the smallest depth below the top that any M
// passes; else at the top the smallest tolerance, up from 0, that any M
// passes (the plain block's own largest error always does).
chosen_block best_by_definition(const std::uint8_t* x, std::int32_t qlev, std::int32_t qbit, const chosen_block& plain)
{
    chosen_block out = plain;
    for (std::int32_t k = 0; k <= std::min(plain.depth, qbit - 2); ++k) {
        if (lowest_over_every_m(x, qlev - 1, k, out)) {
            return out;
        }
    }
    for (std::int32_t tol = 0; !lowest_over_every_m(x, tol, qbit - 1, out); ++tol) {}
    return out;
}

TEST(SearchShortcuts, EffortsPickWhatTryingEveryQuantiserPicks)
{
    // Settings of one-, two- and four-word windows, and blocks that only
    // the largest depth takes (qbit 1 and 2).
    const setting settings[] = {{2, 4}, {4, 8}, {16, 8}, {40, 5}, {128, 8}, {3, 1}, {6, 2}, {120, 6}};
    for (const char* name : {"speech", "walk", "sine", "noise", "square"}) {
        const bytes sound = signals::by_name(name, 3 * BLOCK_SIZE, 11);
        const std::size_t n = sound.size() / BLOCK_SIZE;
        for (const setting& s : settings) {
            std::vector<chosen_block> plain(n);
            std::vector<chosen_block> fast(n);
            std::vector<chosen_block> best(n);
            encode_blocks(sound.data(), n, s.qlev, s.qbit - 1, plain.data());
            encode_blocks(sound.data(), n, s.qlev, s.qbit - 1, SEARCH_FAST, fast.data());
            encode_blocks(sound.data(), n, s.qlev, s.qbit - 1, SEARCH_BEST, best.data());
            for (std::size_t b = 0; b<n; b += KRALOPAK_SEARCH_DIVISOR> 1 ? 2 : 1) {
                const std::uint8_t* x = sound.data() + b * BLOCK_SIZE;
                EXPECT_TRUE(same_block(fast[b], fast_by_definition(x, s.qlev, s.qbit, plain[b])))
                    << name << " block " << b << " qlev " << s.qlev << " qbit " << s.qbit;
                EXPECT_TRUE(same_block(best[b], best_by_definition(x, s.qlev, s.qbit, plain[b])))
                    << name << " block " << b << " qlev " << s.qlev << " qbit " << s.qbit;
            }
        }
    }
}

// Blocks where M 0 is the only M that passes, below the range of M0 -
// 2 tol up. M 0's differences are 0 and +1, so it follows a block that
// never falls and rises by at most one a step even when M0 - 2 tol is 1:
// - stair: up by one every other sample; at qlev 1 a step of 0 needs a
//   difference of 0, which no M from 1 up has at depth 0 (M0 1);
// - zigzag: one up and down on a slow stair, with two rises of 3 at
//   samples 101 and 151 (M0 3 = 2 tol + 1 at qlev 2). Each rise pins any
//   path that moves by at most one a step to the stair on both its
//   samples, and the stair climbs one from sample 100 to 150, an odd rise
//   in an even count of steps, which steps of -1 and +1 (M 1 at depth 0)
//   cannot make; no M from 2 up has a step of 1 at depth 0.
//   At qbit 1 only M 0 reaches a largest error of 1; other Ms reach 2
//   with a lower squared error.
// - clamped: 255 but for one 254, at qlev 1: codes other than the plain
//   encoder's pass depth 0, the clamp at 255 absorbing +1; effort 1 is the
//   plain encoder at qlev 1 and keeps the plain block.
// Effort 2 picks what trying every M picks, and effort 1 keeps to its
// own range.
TEST(SearchShortcuts, EffortTwoFindsWhatOnlyMZeroOrAClampPasses)
{
    bytes stair(BLOCK_SIZE);
    bytes zigzag(BLOCK_SIZE);
    bytes clamped(BLOCK_SIZE, 255);
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
        stair[i] = static_cast<std::uint8_t>(20 + i / 2);
        zigzag[i] = static_cast<std::uint8_t>((i <= 100 ? 40 : i <= 150 ? 41 : 42) + i % 2);
    }
    zigzag[100] = 39;  // 40 - 1, then 41 + 1: a rise of 3
    zigzag[101] = 42;
    zigzag[150] = 40;
    zigzag[151] = 43;
    clamped[100] = 254;
    struct fixture {
        const char* name;
        const bytes& x;
        std::int32_t qlev;
        std::int32_t qbit;
        std::int32_t depth;  // effort 2's
        std::int32_t m;
        std::int32_t error;  // its largest error
    };
    const fixture cases[] = {
        {"stair", stair, 1, 8, 0, 0, 0},
        {"zigzag", zigzag, 2, 8, 0, 0, 1},
        {"zigzag at the largest depth", zigzag, 2, 1, 0, 0, 1},
        {"clamped", clamped, 1, 8, 0, 1, 0},
    };
    for (const fixture& c : cases) {
        SCOPED_TRACE(c.name);
        chosen_block plain{};
        chosen_block fast{};
        chosen_block best{};
        encode_blocks(c.x.data(), 1, c.qlev, c.qbit - 1, SEARCH_PLAIN, &plain);
        encode_blocks(c.x.data(), 1, c.qlev, c.qbit - 1, SEARCH_FAST, &fast);
        encode_blocks(c.x.data(), 1, c.qlev, c.qbit - 1, SEARCH_BEST, &best);
        EXPECT_TRUE(same_block(best, best_by_definition(c.x.data(), c.qlev, c.qbit, plain)));
        EXPECT_TRUE(same_block(fast, fast_by_definition(c.x.data(), c.qlev, c.qbit, plain)));
        EXPECT_EQ(best.depth, c.depth);
        EXPECT_EQ(best.block.delta_max, c.m);
        const sample_block decoded = decode_block(best.block);
        EXPECT_EQ(block_error(bytes(decoded.samples, decoded.samples + BLOCK_SIZE), c.x, 0), c.error);
        if (c.qbit > 1) {
            EXPECT_GT(fast.depth, best.depth) << "the fixture no longer needs what effort 1 leaves out";
        }
    }
}

// --- 4. Effort 0 ------------------------------------------------------------

TEST(SearchBlocks, EffortZeroAndBelowIsThePlainEncoderAndAboveTwoIsTwo)
{
    const bytes sound = signals::speech(12 * BLOCK_SIZE, 5);
    const std::size_t n = sound.size() / BLOCK_SIZE;
    for (const setting& s : SETTINGS) {
        std::vector<chosen_block> want(n);
        std::vector<chosen_block> got(n);
        encode_blocks(sound.data(), n, s.qlev, s.qbit - 1, want.data());
        for (const std::int32_t effort : {0, -3}) {
            encode_blocks(sound.data(), n, s.qlev, s.qbit - 1, effort, got.data());
            for (std::size_t b = 0; b < n; ++b) {
                EXPECT_TRUE(same_block(got[b], want[b])) << "block " << b;
            }
        }
        encode_blocks(sound.data(), n, s.qlev, s.qbit - 1, SEARCH_BEST, want.data());
        encode_blocks(sound.data(), n, s.qlev, s.qbit - 1, 9, got.data());
        for (std::size_t b = 0; b < n; ++b) {
            EXPECT_TRUE(same_block(got[b], want[b])) << "block " << b;
        }
    }
}

}  // namespace
}  // namespace kralopak
