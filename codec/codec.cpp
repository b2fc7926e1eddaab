// The block codec. Two forms of every operation live here:
//
// - the plain form, sample by sample from quant_step, quantise and
//   reconstruct, exactly as the codec describes itself;
// - the fast form, on tables filled from those same functions
//   (codec_internal.h), which gives the same bytes for every block it
//   accepts and hands every other block to the plain form.
//
// In the fast encoder one step of the predictor's chain is: subtract the
// prediction from the sample, load the chain-table entry for that raw
// difference (code and reconstructed difference in one word), add. A
// reconstruction outside 0..255 is rare in sound, so the clamp is a branch
// beside the tolerance check rather than a step of the chain.
//
// The depth choice and the encoding are one pass, and the trial that
// passes gives the block's codes:
//
// - qlev 1: a trial passes only if it reproduces every sample, so each
//   sample is checked on its own against the previous input sample, with
//   no chain, and the check stops at the first miss. Blocks that pass no
//   trial are gathered and encoded at the largest depth six at a time,
//   side by side in one loop, so that their independent chains overlap.
// - qlev 2 and up: four blocks run side by side, each on the trial of its
//   current depth. The first sample whose error reaches qlev moves a block
//   on to the next depth, which is brought up to the same sample at once
//   (most trials fail within a few samples); the largest depth is run
//   without a check.
#include "codec.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "codec_internal.h"

namespace kralopak {

namespace detail {

namespace {

// The plain reconstruction of one sample from its code and the previous
// reconstruction, the same in the encoder and the decoder.
std::int32_t next_sample(std::int32_t code, float step, std::int32_t delta_min, std::int32_t prev)
{
    return clamp_sample(reconstruct(code, step) + delta_min + prev);
}

}  // namespace

sample_block encode_block_plain(sample_block block)
{
    // Range scan over the input samples, then made symmetric: -M..M.
    std::int32_t hi = -255;
    std::int32_t lo = 255;
    for (std::int32_t i = 1; i < block.count; ++i) {
        const std::int32_t d = block.samples[i] - block.samples[i - 1];
        hi = d > hi ? d : hi;
        lo = d < lo ? d : lo;
    }
    if (hi < -lo) {
        hi = -lo;
    }
    if (-lo < hi) {
        lo = -hi;
    }
    block.delta_max = hi;
    block.delta_min = lo;

    const float step = quant_step(block.delta_min, block.delta_max, block.levels);
    block.first = block.samples[0];
    std::int32_t prev = block.samples[0];
    for (std::int32_t i = 1; i < block.count; ++i) {
        std::int32_t d = block.samples[i] - prev;
        d = d < block.delta_min ? block.delta_min : (d > block.delta_max ? block.delta_max : d);
        const std::int32_t code = quantise(d - block.delta_min, step);
        block.samples[i] = static_cast<std::uint8_t>(code);
        prev = next_sample(code, step, block.delta_min, prev);
    }
    return block;
}

sample_block decode_block_plain(sample_block block)
{
    const float step = quant_step(block.delta_min, block.delta_max, block.levels);
    block.samples[0] = block.first;
    std::int32_t prev = block.first;
    for (std::int32_t i = 1; i < block.count; ++i) {
        prev = next_sample(block.samples[i], step, block.delta_min, prev);
        block.samples[i] = static_cast<std::uint8_t>(prev);
    }
    return block;
}

std::int32_t choose_depth_plain(const sample_block& block, std::int32_t qlev, std::int32_t max_depth)
{
    for (std::int32_t i = 0; i < max_depth; ++i) {
        sample_block copy = block;
        copy.levels = level_table[i];
        const sample_block recon = decode_block_plain(encode_block_plain(copy));
        bool pass = true;
        for (std::int32_t k = 0; k < BLOCK_SIZE && pass; ++k) {
            const std::int32_t err = recon.samples[k] - block.samples[k];
            pass = (err < 0 ? -err : err) < qlev;
        }
        if (pass) {
            return i;
        }
    }
    return max_depth;
}

void decode_codes(const std::uint8_t* codes, std::int32_t k, std::int32_t m, std::uint8_t first,
                  std::uint8_t* out)
{
    // The chain is one add per sample; a reconstruction outside 0..255 is
    // rare in sound, so the clamp is a branch rather than part of the chain.
    const std::int16_t* diff = diff_table(m, k);
    std::ptrdiff_t prev = first;
    out[0] = first;
    auto one = [&](std::int32_t s) {
        std::ptrdiff_t v = prev + diff[codes[s]];
        if (static_cast<std::size_t>(v) > 255) [[unlikely]] {
            v = v < 0 ? 0 : 255;
        }
        out[s] = static_cast<std::uint8_t>(v);
        prev = v;
    };
    static_assert((BLOCK_SIZE - 1) % 5 == 0);
    for (std::int32_t s = 1; s < BLOCK_SIZE; s += 5) {
        one(s);
        one(s + 1);
        one(s + 2);
        one(s + 3);
        one(s + 4);
    }
}

}  // namespace detail

namespace {

using detail::chain_table;
using detail::CHAIN_SPAN;

// Depth index whose level count is `levels`, or -1 for any other count.
std::int32_t depth_of(std::int32_t levels)
{
    for (std::int32_t k = 0; k < DEPTH_COUNT; ++k) {
        if (level_table[k] == levels) {
            return k;
        }
    }
    return -1;
}

// A reconstruction r of sample x fails the tolerance when
// (x - r + bias) as unsigned exceeds lim: bias = qlev - 1 and lim =
// 2 (qlev - 1) reject exactly |x - r| >= qlev; lim NEVER rejects nothing.
constexpr std::uint32_t NEVER = 0xFFFFFFFFu;

struct trial_rule {
    std::int32_t start;      // first depth to try
    std::int32_t max_depth;  // taken without a check when reached
    std::uint32_t bias;
    std::uint32_t lim;       // for depths below max_depth
    bool exact;              // qlev 1: a trial passes only by reproducing every sample
};

trial_rule rule_of(std::int32_t qlev, std::int32_t max_depth)
{
    if (qlev < 1) {
        // No error is below qlev: no trial can pass.
        return {max_depth, max_depth, 0, 0, true};
    }
    // Errors never exceed 255, so any larger qlev passes everything.
    const std::uint32_t tol = static_cast<std::uint32_t>(qlev > 256 ? 256 : qlev) - 1;
    return {0, max_depth, tol, 2 * tol, tol == 0};
}

std::uint32_t lim_at(const trial_rule& rule, std::int32_t k)
{
    return k == rule.max_depth ? NEVER : rule.lim;
}

// Sample arithmetic of the fast paths is done at pointer width, so that a
// difference indexes a table without being widened first.
using wide = std::ptrdiff_t;

// Clamps a reconstruction outside 0..255 (rare in sound) to the range.
inline wide clamp_wide(wide v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The chain-table entry of a raw difference d, -255..255 (the offset is
// written into the address so that it folds into the load).
inline wide entry_at(const detail::chain_tables* t, wide d)
{
    return (t->entry + 255)[d];
}

// True when a reconstruction v must be clamped or fails the tolerance
// (bias, lim) at sample x; the common case is a single pair of compares.
inline bool off_path(wide x, wide v, std::uint32_t bias, std::uint32_t lim)
{
    return static_cast<std::size_t>(v) > 255 || static_cast<std::uint32_t>(x - v) + bias > lim;
}

// Codes samples 1..last of x into codes[1..last] on one quantiser's chain
// tables, stopping at the first sample whose reconstruction fails (bias,
// lim). Returns the reconstruction of sample last, or -1 if a sample failed.
wide run_trial(const std::uint8_t* x, std::uint8_t* codes, const detail::chain_tables* t,
               std::int32_t last, std::uint32_t bias, std::uint32_t lim)
{
    wide prev = x[0];
    for (std::int32_t i = 1; i <= last; ++i) {
        const wide xi = x[i];
        const wide d = xi - prev;
        const wide e = entry_at(t, d);
        codes[i] = detail::chain_code(e);
        wide v = prev + detail::chain_diff(e);
        if (off_path(xi, v, bias, lim)) {
            v = clamp_wide(v);
            if (static_cast<std::uint32_t>(xi - v) + bias > lim) {
                return -1;
            }
        }
        prev = v;
    }
    return prev;
}

// Where one block stands in its depth choice.
struct lane {
    wide prev;                        // reconstruction of the last sample coded
    const detail::chain_tables* tab;  // tables of the depth being tried
    std::uint32_t lim;                // tolerance of that depth
    std::int32_t depth;
};

// Moves a block whose trial failed on to the first depth from `from` on
// whose trial gets through samples 1..last; its codes are left in
// codes[1..last]. The largest depth always gets through.
lane advance(const std::uint8_t* x, std::uint8_t* codes, std::int32_t m, std::int32_t from,
             std::int32_t last, const trial_rule& rule, detail::chain_tables* scratch)
{
    for (std::int32_t k = from;; ++k) {
        const std::uint32_t lim = lim_at(rule, k);
        const detail::chain_tables* tab = chain_table(m, k, scratch);
        const wide prev = run_trial(x, codes, tab, last, rule.bias, lim);
        if (prev >= 0) {
            return {prev, tab, lim, k};
        }
    }
}

void finish_block(const std::uint8_t* x, std::int32_t m, std::int32_t depth, chosen_block& out)
{
    out.depth = depth;
    out.block.samples[0] = x[0];
    out.block.count = BLOCK_SIZE;
    out.block.levels = level_table[depth];
    out.block.first = x[0];
    out.block.delta_min = -m;
    out.block.delta_max = m;
}

// Calls f(lane) for lane = 0..G-1, each lane index a compile-time constant,
// so that per-lane arrays indexed by it stay in registers.
template <typename F, std::int32_t... L>
inline void each_lane_of(F& f, std::integer_sequence<std::int32_t, L...>)
{
    (f(std::integral_constant<std::int32_t, L>{}), ...);
}

template <std::int32_t G, typename F>
inline void each_lane(F f)
{
    each_lane_of(f, std::make_integer_sequence<std::int32_t, G>{});
}

// Chooses the depth of G consecutive blocks in[0 .. 256 G - 1] and encodes
// them, side by side: the lanes of one loop are independent chains.
template <std::int32_t G>
void encode_lanes(const std::uint8_t* in, const trial_rule& rule, chosen_block* out)
{
    constexpr std::size_t N = G;
    detail::chain_tables scratch[N];
    std::int32_t m[N];
    wide prev[N];
    const detail::chain_tables* tab[N];
    std::uint32_t lim[N];
    std::int32_t depth[N];
    const std::uint32_t bias = rule.bias;
    each_lane<G>([&](auto l) {
        m[l] = detail::block_m(in + l * BLOCK_SIZE);
        depth[l] = rule.start;
        lim[l] = lim_at(rule, rule.start);
        tab[l] = chain_table(m[l], rule.start, &scratch[l]);
        prev[l] = in[l * BLOCK_SIZE];
    });
    // The inner loop runs until a lane's trial fails; the failed lanes are
    // then moved on (out of the loop, so that its state stays in registers)
    // and the loop resumes at the next sample.
    std::int32_t s = 1;
    while (s < BLOCK_SIZE) {
        std::uint32_t failed = 0;
        for (; s < BLOCK_SIZE; ++s) {
            each_lane<G>([&](auto l) {
                const wide x = in[l * BLOCK_SIZE + s];
                const wide e = entry_at(tab[l], x - prev[l]);
                out[l].block.samples[s] = detail::chain_code(e);
                wide v = prev[l] + detail::chain_diff(e);
                if (off_path(x, v, bias, lim[l])) [[unlikely]] {
                    v = clamp_wide(v);
                    if (static_cast<std::uint32_t>(x - v) + bias > lim[l]) {
                        failed |= 1u << l;
                    }
                }
                prev[l] = v;
            });
            if (failed != 0) [[unlikely]] {
                break;
            }
        }
        if (failed == 0) {
            break;
        }
        each_lane<G>([&](auto l) {
            if ((failed >> l) & 1u) {
                const lane next =
                    advance(in + l * BLOCK_SIZE, out[l].block.samples, m[l], depth[l] + 1, s, rule, &scratch[l]);
                prev[l] = next.prev;
                tab[l] = next.tab;
                lim[l] = next.lim;
                depth[l] = next.depth;
            }
        });
        ++s;
    }
    each_lane<G>([&](auto l) { finish_block(in + l * BLOCK_SIZE, m[l], depth[l], out[l]); });
}

// Blocks side by side in the encoder's loop.
constexpr std::size_t ENCODE_LANES = 4;

// The trial of one depth when qlev is 1. It passes only if every sample is
// reproduced, and then every prediction is the previous input sample: so
// each sample can be checked on its own, with no chain. Leaves the codes in
// codes[1..255]; they are the block's codes when it passes.
bool exact_trial(const std::uint8_t* x, const detail::chain_tables* t, std::uint8_t* codes)
{
    wide prev = x[0];
    for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
        const wide xi = x[i];
        const wide d = xi - prev;
        const wide e = entry_at(t, d);
        codes[i] = detail::chain_code(e);
        const wide v = prev + detail::chain_diff(e);
        // Reproduced also when the clamp brings v back to the sample.
        if (v != xi && !((v > 255 && xi == 255) || (v < 0 && xi == 0))) {
            return false;
        }
        prev = xi;
    }
    return true;
}

// Encodes G blocks at the depth k with no check, side by side. Their
// samples are copied into a stage first, so that the lanes share one index,
// and the codes replace the staged samples as they are made.
template <std::int32_t G>
void encode_fallback(const std::uint8_t* in, const std::size_t* index, const std::int32_t* m,
                     std::int32_t k, chosen_block* out)
{
    constexpr std::size_t N = G;
    std::uint8_t stage[N][BLOCK_SIZE];
    detail::chain_tables scratch[N];
    wide prev[N];
    const detail::chain_tables* tab[N];
    each_lane<G>([&](auto l) {
        std::memcpy(stage[l], in + index[l] * BLOCK_SIZE, BLOCK_SIZE);
        tab[l] = chain_table(m[l], k, &scratch[l]);
        prev[l] = stage[l][0];
    });
    for (std::int32_t s = 1; s < BLOCK_SIZE; ++s) {
        each_lane<G>([&](auto l) {
            const wide d = stage[l][s] - prev[l];
            const wide e = entry_at(tab[l], d);
            stage[l][s] = detail::chain_code(e);
            wide v = prev[l] + detail::chain_diff(e);
            if (static_cast<std::size_t>(v) > 255) [[unlikely]] {
                v = clamp_wide(v);
            }
            prev[l] = v;
        });
    }
    each_lane<G>([&](auto l) {
        std::memcpy(out[index[l]].block.samples, stage[l], BLOCK_SIZE);
        finish_block(in + index[l] * BLOCK_SIZE, m[l], k, out[index[l]]);
    });
}

constexpr std::size_t FALLBACK_LANES = 6;

// encode_fallback for the last, fewer than FALLBACK_LANES blocks.
void flush_fallback(std::size_t count, const std::uint8_t* in, const std::size_t* index, const std::int32_t* m,
                    std::int32_t k, chosen_block* out)
{
    static_assert(FALLBACK_LANES == 6);
    switch (count) {
    case 5:
        encode_fallback<5>(in, index, m, k, out);
        break;
    case 4:
        encode_fallback<4>(in, index, m, k, out);
        break;
    case 3:
        encode_fallback<3>(in, index, m, k, out);
        break;
    case 2:
        encode_fallback<2>(in, index, m, k, out);
        break;
    case 1:
        encode_fallback<1>(in, index, m, k, out);
        break;
    default:
        break;
    }
}

// choose_and_encode_blocks when qlev is at most 1: exact trials block by
// block, and the blocks that fail them gathered for the fallback lanes.
void encode_exact(const std::uint8_t* in, std::size_t n, const trial_rule& rule, chosen_block* out)
{
    std::size_t index[FALLBACK_LANES];
    std::int32_t m[FALLBACK_LANES];
    std::size_t waiting = 0;
    detail::chain_tables scratch;
    for (std::size_t b = 0; b < n; ++b) {
        const std::uint8_t* x = in + b * BLOCK_SIZE;
        const std::int32_t mb = detail::block_m(x);
        bool passed = false;
        for (std::int32_t k = rule.start; k < rule.max_depth && !passed; ++k) {
            passed = exact_trial(x, chain_table(mb, k, &scratch), out[b].block.samples);
            if (passed) {
                finish_block(x, mb, k, out[b]);
            }
        }
        if (!passed) {
            index[waiting] = b;
            m[waiting] = mb;
            ++waiting;
            if (waiting == FALLBACK_LANES) {
                encode_fallback<FALLBACK_LANES>(in, index, m, rule.max_depth, out);
                waiting = 0;
            }
        }
    }
    flush_fallback(waiting, in, index, m, rule.max_depth, out);
}

// Depth index of a block the decoder's tables cover: count BLOCK_SIZE,
// levels an entry of level_table, bounds -M..M and no code above levels.
// Returns -1 for any other block.
std::int32_t table_depth(const sample_block& block)
{
    const std::int32_t k = depth_of(block.levels);
    const std::int32_t m = block.delta_max;
    std::uint8_t top = 0;
    for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
        top = block.samples[i] > top ? block.samples[i] : top;
    }
    if (block.count != BLOCK_SIZE || k < 0 || block.delta_min != -m || m < 0 || m > detail::MAX_M ||
        top > static_cast<std::uint32_t>(block.levels)) {
        return -1;
    }
    return k;
}

}  // namespace

sample_block encode_block(sample_block block)
{
    const std::int32_t k = depth_of(block.levels);
    if (block.count != BLOCK_SIZE || k < 0) {
        return detail::encode_block_plain(block);
    }
    detail::chain_tables scratch;
    const std::int32_t m = detail::block_m(block.samples);
    sample_block out = block;
    run_trial(block.samples, out.samples, chain_table(m, k, &scratch), BLOCK_SIZE - 1, 0, NEVER);
    out.first = block.samples[0];
    out.delta_min = -m;
    out.delta_max = m;
    return out;
}

sample_block decode_block(sample_block block)
{
    const std::int32_t k = table_depth(block);
    if (k < 0) {
        return detail::decode_block_plain(block);
    }
    std::uint8_t out[BLOCK_SIZE];
    detail::decode_codes(block.samples, k, block.delta_max, block.first, out);
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        block.samples[i] = out[i];
    }
    return block;
}

chosen_block choose_and_encode(const sample_block& block, std::int32_t qlev, std::int32_t max_depth)
{
    chosen_block out{};
    choose_and_encode_blocks(block.samples, 1, qlev, max_depth, &out);
    return out;
}

void choose_and_encode_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev,
                              std::int32_t max_depth, chosen_block* out)
{
    const trial_rule rule = rule_of(qlev, max_depth);
    if (rule.exact) {
        encode_exact(in, n, rule, out);
        return;
    }
    std::size_t b = 0;
    for (; b + ENCODE_LANES <= n; b += ENCODE_LANES) {
        encode_lanes<ENCODE_LANES>(in + b * BLOCK_SIZE, rule, out + b);
    }
    switch (n - b) {
    case 3:
        encode_lanes<3>(in + b * BLOCK_SIZE, rule, out + b);
        break;
    case 2:
        encode_lanes<2>(in + b * BLOCK_SIZE, rule, out + b);
        break;
    case 1:
        encode_lanes<1>(in + b * BLOCK_SIZE, rule, out + b);
        break;
    default:
        break;
    }
}

std::int32_t choose_depth(const sample_block& block, std::int32_t qlev, std::int32_t max_depth)
{
    if (block.count != BLOCK_SIZE || max_depth < 0 || max_depth > MAX_DEPTH) {
        return detail::choose_depth_plain(block, qlev, max_depth);
    }
    return choose_and_encode(block, qlev, max_depth).depth;
}

}  // namespace kralopak
