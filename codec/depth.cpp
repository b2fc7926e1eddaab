// Depth choice: for each block the smallest depth index below max_depth
// whose coding keeps every sample within the tolerance, else max_depth, and
// the block encoded at that depth. The depth choice and the encoding are one
// pass, and the trial that passes gives the block's codes.
//
// - The plain form tries each depth in turn with the plain encoder and
//   decoder, as the rule reads.
// - qlev 1 (the exact-blocks path): a trial passes only if it reproduces
//   every sample, so each sample is checked on its own against the previous
//   input sample, with no chain, and the check stops at the first miss.
//   Blocks that pass no trial are gathered and encoded at the largest depth
//   six at a time, side by side in one loop, so that their independent
//   chains overlap.
// - qlev 2 and up (the lanes): four blocks run side by side, each on the
//   trial of its current depth. The first sample whose error reaches qlev
//   moves a block on to the next depth, which is brought up to the same
//   sample at once (most trials fail within a few samples); the largest
//   depth is run without a check.
#include <cstring>
#include <type_traits>
#include <utility>

#include "chain.h"
#include "codec.h"
#include "codec_internal.h"

namespace kralopak {

namespace detail {

// --- The plain form ---------------------------------------------------------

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

namespace {

// --- The trial rule ---------------------------------------------------------

struct trial_rule {
    std::int32_t start;      // first depth to try
    std::int32_t max_depth;  // taken without a check when reached
    std::uint32_t bias;
    std::uint32_t lim;  // for depths below max_depth
    bool exact;         // qlev 1: a trial passes only by reproducing every sample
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
    return k == rule.max_depth ? NO_LIMIT : rule.lim;
}

// --- The lanes ---------------------------------------------------------------

// Where one block stands in its depth choice.
struct lane {
    wide prev;                // reconstruction of the last sample coded
    const chain_tables* tab;  // tables of the depth being tried
    std::uint32_t lim;        // tolerance of that depth
    std::int32_t depth;
};

// Moves a block whose trial failed on to the first depth from `from` on
// whose trial gets through samples 1..last; its codes are left in
// codes[1..last]. The largest depth always gets through.
lane advance(const std::uint8_t* x, std::uint8_t* codes, std::int32_t m, std::int32_t from, std::int32_t last,
             const trial_rule& rule, chain_tables* scratch)
{
    for (std::int32_t k = from;; ++k) {
        const std::uint32_t lim = lim_at(rule, k);
        const chain_tables* tab = chain_table(m, k, scratch);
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
    chain_tables scratch[N];
    std::int32_t m[N];
    wide prev[N];
    const chain_tables* tab[N];
    std::uint32_t lim[N];
    std::int32_t depth[N];
    const std::uint32_t bias = rule.bias;
    each_lane<G>([&](auto l) {
        m[l] = block_m(in + l * BLOCK_SIZE);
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
                out[l].block.samples[s] = chain_code(e);
                wide v = prev[l] + chain_diff(e);
                if (off_path(x, v, bias, lim[l])) [[unlikely]] {
                    v = clamp_wide(v);
                    if (misses(x, v, bias, lim[l])) {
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

// --- The exact-blocks path ----------------------------------------------------

// The trial of one depth when qlev is 1. It passes only if every sample is
// reproduced, and then every prediction is the previous input sample: so
// each sample can be checked on its own, with no chain. Leaves the codes in
// codes[1..255]; they are the block's codes when it passes.
bool exact_trial(const std::uint8_t* x, const chain_tables* t, std::uint8_t* codes)
{
    wide prev = x[0];
    for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
        const wide xi = x[i];
        const wide d = xi - prev;
        const wide e = entry_at(t, d);
        codes[i] = chain_code(e);
        const wide v = prev + chain_diff(e);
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
void encode_fallback(const std::uint8_t* in, const std::size_t* index, const std::int32_t* m, std::int32_t k,
                     chosen_block* out)
{
    constexpr std::size_t N = G;
    std::uint8_t stage[N][BLOCK_SIZE];
    chain_tables scratch[N];
    wide prev[N];
    const chain_tables* tab[N];
    each_lane<G>([&](auto l) {
        std::memcpy(stage[l], in + index[l] * BLOCK_SIZE, BLOCK_SIZE);
        tab[l] = chain_table(m[l], k, &scratch[l]);
        prev[l] = stage[l][0];
    });
    for (std::int32_t s = 1; s < BLOCK_SIZE; ++s) {
        each_lane<G>([&](auto l) {
            const wide d = stage[l][s] - prev[l];
            const wide e = entry_at(tab[l], d);
            stage[l][s] = chain_code(e);
            wide v = prev[l] + chain_diff(e);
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

// encode_blocks (the plain one) when qlev is at most 1: exact trials block by
// block, and the blocks that fail them gathered for the fallback lanes.
void encode_exact(const std::uint8_t* in, std::size_t n, const trial_rule& rule, chosen_block* out)
{
    std::size_t index[FALLBACK_LANES];
    std::int32_t m[FALLBACK_LANES];
    std::size_t waiting = 0;
    chain_tables scratch;
    // A trial loads samples ahead of the codes it stores. When a block's
    // codes lie less than a block after its samples modulo 4 KiB, a load
    // matches a pending store in its low 12 bits, which the processor takes
    // for the same address until the store is done: such a block is tried
    // in a stage that keeps the two a fixed 256 bytes apart. Any other
    // block is tried in place, with no copies.
    struct trial_stage {
        std::uint8_t x[BLOCK_SIZE];
        std::uint8_t codes[BLOCK_SIZE];
    };
    alignas(64) trial_stage stage;
    for (std::size_t b = 0; b < n; ++b) {
        const std::uint8_t* x = in + b * BLOCK_SIZE;
        std::uint8_t* codes = out[b].block.samples;
        const std::int32_t mb = block_m(x);
        const bool staged =
            ((reinterpret_cast<std::uintptr_t>(codes) - reinterpret_cast<std::uintptr_t>(x)) & 4095u) < BLOCK_SIZE;
        if (staged) {
            std::memcpy(stage.x, x, BLOCK_SIZE);
        }
        bool passed = false;
        for (std::int32_t k = rule.start; k < rule.max_depth && !passed; ++k) {
            passed = exact_trial(staged ? stage.x : x, chain_table(mb, k, &scratch), staged ? stage.codes : codes);
            if (passed) {
                if (staged) {
                    std::memcpy(codes + 1, stage.codes + 1, BLOCK_SIZE - 1);
                }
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
    // The last, fewer than FALLBACK_LANES blocks.
    with_constant<FALLBACK_LANES>(static_cast<std::int32_t>(waiting), [&](auto g) {
        if constexpr (decltype(g)::value > 0) {
            encode_fallback<decltype(g)::value>(in, index, m, rule.max_depth, out);
        }
    });
}

}  // namespace

}  // namespace detail

// --- The entry points ------------------------------------------------------------

using namespace detail;

chosen_block choose_and_encode(const sample_block& block, std::int32_t qlev, std::int32_t max_depth)
{
    chosen_block out{};
    encode_blocks(block.samples, 1, qlev, max_depth, &out);
    return out;
}

void encode_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev, std::int32_t max_depth, chosen_block* out)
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
    // The last, fewer than ENCODE_LANES blocks.
    with_constant<ENCODE_LANES>(static_cast<std::int32_t>(n - b), [&](auto g) {
        if constexpr (decltype(g)::value > 0) {
            encode_lanes<decltype(g)::value>(in + b * BLOCK_SIZE, rule, out + b);
        }
    });
}

std::int32_t choose_depth(const sample_block& block, std::int32_t qlev, std::int32_t max_depth)
{
    if (block.count != BLOCK_SIZE || max_depth < 0 || max_depth > MAX_DEPTH) {
        return choose_depth_plain(block, qlev, max_depth);
    }
    return choose_and_encode(block, qlev, max_depth).depth;
}

}  // namespace kralopak
