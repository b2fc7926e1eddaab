// The fast codec against the quantiser arithmetic it is derived from.
//
// 1. Every lookup table against quant_step, quantise and reconstruct, for
//    every M, depth, difference and code.
// 2. The word-level kernels (range scan, bit-plane packing and unpacking),
//    portable and vector forms, against plain bit loops; and every form of
//    the decoder's per-block work (each entry of decoder_forms() that the
//    processor runs) against the reference, with the first sample each
//    vector form reports leaving 0..255, at every depth, and the dispatch's
//    choice among them.
// 3. A differential test over generated blocks (random, ramps, near-ties,
//    every M, speech-like, clipping): the encoder, the decoder, the depth
//    choice, the fused choice and encoding, and compress_blocks /
//    decompress_blocks against the per-sample reference codec
//    (support/reference.h) built on the three exact functions.
//
// The differential test covers at least a million blocks; a build that
// defines KRALOPAK_EXACT_DIVISOR (the sanitizer build) runs that many times
// fewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"
#include "codec_internal.h"
#include "cpu.h"
#include "decoder_forms.h"
#include "planes.h"
#include "stream.h"
#include "support/blocks.h"
#include "support/reference.h"
#include "support/signals.h"
#include "vector_forms.h"

#ifndef KRALOPAK_EXACT_DIVISOR
#define KRALOPAK_EXACT_DIVISOR 1
#endif

namespace kralopak {
namespace {

using bytes = std::vector<std::uint8_t>;

// The reference: the codec sample by sample, nothing precomputed.
using reference::coded_block;

sample_block block_of(const std::uint8_t* x, std::int32_t levels)
{
    sample_block b{};
    std::memcpy(b.samples, x, BLOCK_SIZE);
    b.count = BLOCK_SIZE;
    b.levels = levels;
    return b;
}

// --- 1. Tables ---------------------------------------------------------------

TEST(ExactTables, CodeAndDifferenceTablesMatchTheQuantiser)
{
    for (std::int32_t m = 0; m <= detail::MAX_M; ++m) {
        for (std::int32_t k = 0; k < DEPTH_COUNT; ++k) {
            const std::int32_t levels = level_table[k];
            const float step = quant_step(-m, m, levels);
            const std::uint8_t* code = detail::code_table(m, k);
            for (std::int32_t u = 0; u <= 2 * m; ++u) {
                ASSERT_EQ(code[u], quantise(u, step)) << "m " << m << " k " << k << " u " << u;
            }
            const std::int16_t* diff = detail::diff_table(m, k);
            for (std::int32_t c = 0; c <= levels; ++c) {
                ASSERT_EQ(diff[c], reconstruct(c, step) - m) << "m " << m << " k " << k << " c " << c;
            }
        }
    }
}

// Every quantiser's chain tables, more of them than there are slots, so
// both the kept tables and the scratch-built ones are checked (and asked
// for twice, so a kept table is read back after later ones were filled).
TEST(ExactTables, ChainTablesFoldClampQuantiseAndReconstruct)
{
    for (std::int32_t pass = 0; pass < 2; ++pass) {
        for (std::int32_t m = 0; m <= detail::MAX_M; ++m) {
            for (std::int32_t k = 0; k < DEPTH_COUNT; ++k) {
                const float step = quant_step(-m, m, level_table[k]);
                detail::chain_tables scratch;
                std::memset(&scratch, 0xA5, sizeof scratch);
                const detail::chain_tables* t = detail::chain_table(m, k, &scratch);
                for (std::int32_t d = -255; d <= 255; ++d) {
                    const std::int32_t dc = d < -m ? -m : (d > m ? m : d);
                    const std::int32_t code = quantise(dc + m, step);
                    ASSERT_EQ(detail::chain_code(t->entry[d + 255]), code) << "m " << m << " k " << k << " d " << d;
                    ASSERT_EQ(detail::chain_diff(t->entry[d + 255]), reconstruct(code, step) - m)
                        << "m " << m << " k " << k << " d " << d;
                }
            }
        }
    }
}

// --- 2. Kernels --------------------------------------------------------------

struct kernel_set {
    const char* name;
    detail::cpu_feature needs;  // run only where the processor has it
    std::int32_t (*scan)(const std::uint8_t*);
    void (*pack)(const std::uint8_t*, std::int32_t, std::uint8_t*);
    void (*unpack)(const std::uint8_t*, std::int32_t, std::uint8_t*);
};

const kernel_set KERNELS[] = {
    {"portable", detail::cpu_feature::none, detail::block_m_portable, detail::pack_codes_portable,
     detail::unpack_codes_portable},
#if defined(__SSE2__)
    {"sse2", detail::cpu_feature::none, detail::block_m_sse2, detail::pack_codes_sse2, detail::unpack_codes_sse2},
#endif
#if KRALOPAK_X86
    {"avx2", detail::cpu_feature::avx2, detail::block_m, detail::pack_codes_avx2, detail::unpack_codes},
#endif
    {"chosen", detail::cpu_feature::none, detail::block_m, detail::pack_codes, detail::unpack_codes},
};

// Random bytes, bytes with one extreme step at each end, all equal.
bytes kernel_input(std::uint64_t seed)
{
    signals::rng r = signals::make_rng(seed);
    bytes x(BLOCK_SIZE);
    const std::uint32_t kind = static_cast<std::uint32_t>(seed % 4);
    const std::uint32_t span = 1u + r.below(256);
    for (auto& v : x) {
        v = static_cast<std::uint8_t>(kind == 3 ? 77 : r.below(span));
    }
    if (kind == 1) {
        x[1] = static_cast<std::uint8_t>(x[0] ^ 0xFF);
    }
    if (kind == 2) {
        x[255] = static_cast<std::uint8_t>(x[254] ^ 0xFF);
    }
    return x;
}

TEST(ExactKernels, RangeScanPackAndUnpackAgreeWithBitLoops)
{
    for (const kernel_set& ks : KERNELS) {
        SCOPED_TRACE(ks.name);
        if (!detail::cpu_has(ks.needs)) {
            std::printf("kernels: %s skipped, this processor lacks its instructions\n", ks.name);
            continue;
        }
        for (std::uint64_t seed = 0; seed < 4000; ++seed) {
            const bytes x = kernel_input(seed);
            ASSERT_EQ(ks.scan(x.data()), reference::block_m(x.data())) << seed;
            const std::int32_t k = static_cast<std::int32_t>(seed % DEPTH_COUNT);

            // Packing writes bits 0..k only, and code 0 as 0.
            std::uint8_t want[CODED_BLOCK_MAX];
            std::uint8_t got[CODED_BLOCK_MAX];
            std::memset(got, 0xEE, sizeof got);
            reference::pack(x.data(), k, want);
            ks.pack(x.data(), k, got);
            ASSERT_EQ(0, std::memcmp(want, got, PLANE_SIZE * static_cast<std::size_t>(k + 1))) << seed;
            ASSERT_EQ(got[PLANE_SIZE * static_cast<std::size_t>(k + 1)], 0xEE) << "wrote past plane " << k;

            // Any bytes are planes; unpacking gives k + 1 bits per code.
            std::uint8_t codes_want[BLOCK_SIZE];
            std::uint8_t codes_got[BLOCK_SIZE];
            reference::unpack(x.data(), k, codes_want);
            ks.unpack(x.data(), k, codes_got);
            ASSERT_EQ(0, std::memcmp(codes_want, codes_got, BLOCK_SIZE)) << seed;
        }
    }
}

// --- The decoder's per-block work, planes to samples ----------------------------

// Every form of it in the build's table (decoder_forms.h) that this
// processor runs; the "chosen" entry is decode_planes, which runs one of
// them.
struct planes_form {
    std::string name;
    detail::decoder_form form;
};

std::vector<planes_form> planes_forms()
{
    std::vector<planes_form> forms;
    for (const detail::decoder_form& f : detail::decoder_forms()) {
        if (f.runs()) {
            forms.push_back({f.name, f});
        }
    }
#if KRALOPAK_X86_AVX512
    // The AVX-512 form's code on an emulation of its instructions, on any
    // processor (the emulation needs SSSE3).
    if (detail::cpu_has(detail::cpu_feature::ssse3)) {
        forms.push_back(
            {"avx512vbmi emulated",
             {"avx512vbmi emulated", detail::cpu_feature::ssse3, true, detail::decode_planes_avx512_emulated}});
    }
#endif
    forms.push_back({"chosen",
                     {"chosen", detail::cpu_feature::none, false,
                      [](const std::uint8_t* p, std::int32_t k, std::int32_t m, std::uint8_t first, std::uint8_t* out) {
                          detail::decode_planes(p, k, m, first, out);
                          return BLOCK_SIZE;
                      }}});
    return forms;
}

// The form the processor should get, as the compiler's own processor
// checks see it: the widest whose instructions it has.
std::string expected_form()
{
#if KRALOPAK_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi")) {
        for (const detail::decoder_form& f : detail::decoder_forms()) {
            if (f.needs == detail::cpu_feature::avx512_vbmi) {
                return f.name;
            }
        }
    }
    if (__builtin_cpu_supports("avx2")) {
        return "avx2";
    }
    if (__builtin_cpu_supports("ssse3")) {
        return "ssse3";
    }
#endif
    return "portable";
}

// The dispatch takes the widest form the processor runs, as the compiler's
// checks (and, where the test runs under an emulated processor, the
// KRALOPAK_EXPECT_FORM its run names) say it should.
TEST(ExactPlanes, DispatchChoosesTheWidestFormTheProcessorRuns)
{
    const std::string chosen = detail::chosen_decoder_form().name;
    EXPECT_EQ(chosen, expected_form());
    if (const char* want = std::getenv("KRALOPAK_EXPECT_FORM"); want != nullptr) {
        EXPECT_EQ(chosen, want) << "under the processor this run emulates";
    }
}

// Forms of the table that this processor cannot run, which no test here
// then holds against the reference, are named as skipped.
TEST(ExactPlanes, FormsThisProcessorCannotRunAreNamed)
{
    std::string skipped;
    for (const detail::decoder_form& f : detail::decoder_forms()) {
        if (!f.runs()) {
            skipped += std::string(skipped.empty() ? "" : ", ") + f.name;
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "this processor cannot run the forms " << skipped
                     << ": not tested here (avx512vbmi's code is held against the reference on an emulation of its "
                        "instructions, as \"avx512vbmi emulated\")";
    }
}

// The reconstructed difference of every code of a quantiser, from the
// quantiser's own arithmetic.
std::vector<std::int32_t> differences(std::int32_t m, std::int32_t k)
{
    const float step = quant_step(-m, m, level_table[k]);
    std::vector<std::int32_t> d(static_cast<std::size_t>(level_table[k]) + 1);
    for (std::int32_t c = 0; c <= level_table[k]; ++c) {
        d[static_cast<std::size_t>(c)] = reconstruct(c, step) - m;
    }
    return d;
}

// Where a clamp first acts, as the reference decodes the codes.
std::int32_t first_leaving(const std::uint8_t* codes, std::int32_t k, std::int32_t m, std::uint8_t first)
{
    return reference::first_leaving(m, level_table[k], first, codes);
}

// One block through every form: the reference's samples, and from each
// vector form the first sample that leaves 0..255 as where it stopped.
void expect_every_form(const std::vector<planes_form>& forms, const std::uint8_t* codes, std::int32_t k, std::int32_t m,
                       std::uint8_t first, const std::string& where)
{
    std::uint8_t planes[CODED_BLOCK_MAX];
    reference::pack(codes, k, planes);
    std::uint8_t want[BLOCK_SIZE];
    reference::decode_codes(m, level_table[k], first, codes, want);
    const std::int32_t leaves = first_leaving(codes, k, m, first);
    for (const planes_form& f : forms) {
        std::uint8_t got[BLOCK_SIZE];
        std::memset(got, 0xA5, sizeof got);
        const std::int32_t at = f.form.decode(planes, k, m, first, got);
        ASSERT_EQ(0, std::memcmp(got, want, BLOCK_SIZE)) << f.name << " " << where;
        if (f.form.reports_leaving) {
            ASSERT_EQ(at, leaves) << f.name << " " << where;
        }
    }
}

// Random planes at every depth and M, so that leaving the range is common
// (noise-like, large M) and rare (slow drifts near the middle code, small M).
TEST(ExactPlanes, RandomBlocksDecodeAsTheReferenceInEveryForm)
{
    const std::vector<planes_form> forms = planes_forms();
    signals::rng r = signals::make_rng(5);
    // Per depth: blocks no clamp acts in, and blocks clamped somewhere.
    std::int32_t whole[DEPTH_COUNT] = {};
    std::int32_t clamped[DEPTH_COUNT] = {};
    for (std::int32_t n = 0; n < 60000 / KRALOPAK_EXACT_DIVISOR; ++n) {
        const std::int32_t k = n % DEPTH_COUNT;
        // Small M and a first sample in the middle keep many blocks in range.
        const std::int32_t m =
            n % 3 == 0 ? static_cast<std::int32_t>(r.below(256)) : static_cast<std::int32_t>(r.below(8));
        const auto first = static_cast<std::uint8_t>(n % 3 == 0 ? r.below(256) : 100 + r.below(56));
        std::uint8_t planes[CODED_BLOCK_MAX];
        for (auto& p : planes) {
            p = static_cast<std::uint8_t>(r.next() >> 56);
        }
        if (n % 4 == 1) {
            // Codes that stay near the middle code, so that sums drift slowly.
            for (std::int32_t p = 0; p < k; ++p) {
                std::memset(planes + 32 * p, 0x00, 32);
            }
            for (std::int32_t j = 0; j < 32; ++j) {
                planes[32 * k + j] = static_cast<std::uint8_t>(0x55 ^ r.below(2));
            }
        }
        std::uint8_t codes[BLOCK_SIZE];
        reference::unpack(planes, k, codes);
        expect_every_form(forms, codes, k, m, first,
                          "k " + std::to_string(k) + " m " + std::to_string(m) + " case " + std::to_string(n));
        if (HasFatalFailure()) {
            return;
        }
        ++(first_leaving(codes, k, m, first) == BLOCK_SIZE ? whole : clamped)[k];
    }
    for (std::int32_t k = 0; k < DEPTH_COUNT; ++k) {
        EXPECT_GT(whole[k], 50 / KRALOPAK_EXACT_DIVISOR) << "k " << k;
        EXPECT_GT(clamped[k], 50 / KRALOPAK_EXACT_DIVISOR) << "k " << k;
    }
}

// Codes that keep the chain from `first` at one edge of the range up to
// sample at - 1 and leave it at sample at: upwards from 255 or downwards
// from 0. Before it, pairs of a code and its mirror levels - c (which stand
// for opposite differences), each pair stepping inwards and back; at M 0
// (differences 0 and 1) codes of the lower half, which stand for 0. After
// it, random codes, so that more clamps act.
struct leaving_case {
    std::uint8_t codes[BLOCK_SIZE];
    std::uint8_t first;
};

leaving_case leaving_at(std::int32_t k, std::int32_t m, std::int32_t at, bool up, signals::rng& r)
{
    const std::int32_t levels = level_table[k];
    const std::int32_t half = (levels + 1) / 2;
    const std::vector<std::int32_t> d = differences(m, k);
    leaving_case c{};
    c.first = up ? 255 : 0;
    std::int32_t s = 1;
    if (m > 0 && (at - 1) % 2 == 1) {
        // One step onto the edge first.
        c.first = static_cast<std::uint8_t>(up ? 255 - d[static_cast<std::size_t>(levels)] : -d[0]);
        c.codes[s++] = static_cast<std::uint8_t>(up ? levels : 0);
    }
    const auto below = [&](std::int32_t n) {
        return static_cast<std::int32_t>(r.below(static_cast<std::uint32_t>(n)));
    };
    while (s < at) {
        // Down from 255 with the lower half, up from 0 with the upper.
        const std::int32_t inwards = up ? below(half) : half + below(half);
        c.codes[s++] = static_cast<std::uint8_t>(inwards);
        if (m > 0) {
            c.codes[s++] = static_cast<std::uint8_t>(levels - inwards);
        }
    }
    if (at < BLOCK_SIZE) {
        c.codes[at] = static_cast<std::uint8_t>(up ? levels : 0);
        for (s = at + 1; s < BLOCK_SIZE; ++s) {
            c.codes[s] = static_cast<std::uint8_t>(below(levels + 1));
        }
    }
    return c;
}

// The first sample that leaves 0..255 as the vector forms report it, and
// the clamped samples after it, at every depth: blocks that leave the
// range at the first and the last sample, at the first and last lane of a
// vector of 16, 32 or 64 codes and of a group of 64, in the middle of a
// vector, and never; upwards and downwards, at M from 0 (where only
// upwards is possible) to 255.
TEST(ExactPlanes, VectorFormsReportTheFirstSampleThatLeavesTheRange)
{
    const std::vector<planes_form> forms = planes_forms();
    const std::int32_t points[] = {1,  2,   7,   8,   15,  16,  17,  31,  32,  33,  47,  63,  64,
                                   65, 100, 127, 128, 129, 191, 192, 200, 223, 224, 254, 255, BLOCK_SIZE};
    const std::int32_t bounds[] = {0, 1, 3, 64, 127, 128, 200, 255};
    signals::rng r = signals::make_rng(11);
    for (std::int32_t k = 0; k < DEPTH_COUNT; ++k) {
        for (const std::int32_t m : bounds) {
            for (const bool up : {true, false}) {
                if (m == 0 && !up) {
                    continue;
                }
                for (const std::int32_t at : points) {
                    const leaving_case c = leaving_at(k, m, at, up, r);
                    const std::string where = "k " + std::to_string(k) + " m " + std::to_string(m) +
                                              (up ? " up" : " down") + " at " + std::to_string(at);
                    ASSERT_EQ(first_leaving(c.codes, k, m, c.first), at) << "fixture " << where;
                    expect_every_form(forms, c.codes, k, m, c.first, where);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

// Every code of every quantiser (every M, every depth) through the vector
// lookups, in blocks that never leave the range: each code in turn, after
// steps that make room for its difference where the sample before lacks it.
TEST(ExactPlanes, EveryCodeOfEveryQuantiserDecodesInVectors)
{
    const std::vector<planes_form> forms = planes_forms();
    for (std::int32_t k = 0; k < DEPTH_COUNT; ++k) {
        const std::int32_t levels = level_table[k];
        for (std::int32_t m = 0; m <= detail::MAX_M; ++m) {
            const std::vector<std::int32_t> d = differences(m, k);
            auto after = [&](std::int32_t prev, std::int32_t code) { return prev + d[static_cast<std::size_t>(code)]; };
            auto inside = [](std::int32_t v) { return v >= 0 && v <= 255; };
            std::int32_t next = 0;  // the next code to place
            while (next <= levels) {
                leaving_case c{};
                // Room for code 0 (-M) from the first sample.
                c.first = static_cast<std::uint8_t>(m <= 128 ? 128 : 255);
                std::int32_t prev = c.first;
                for (std::int32_t s = 1; s < BLOCK_SIZE; ++s) {
                    std::int32_t code = next <= levels ? next : 0;
                    if (!inside(after(prev, code))) {
                        // The step in range that moves furthest the other way.
                        const bool down = d[static_cast<std::size_t>(code)] > 0;
                        std::int32_t best = -1;
                        for (std::int32_t e = 0; e <= levels; ++e) {
                            const bool further = best < 0 || (down ? after(prev, e) < after(prev, best)
                                                                   : after(prev, e) > after(prev, best));
                            if (inside(after(prev, e)) && further) {
                                best = e;
                            }
                        }
                        ASSERT_GE(best, 0) << "no step in range from " << prev << " k " << k << " m " << m;
                        code = best;
                    } else if (next <= levels) {
                        ++next;
                    }
                    c.codes[s] = static_cast<std::uint8_t>(code);
                    prev = after(prev, code);
                }
                const std::string where =
                    "k " + std::to_string(k) + " m " + std::to_string(m) + " codes up to " + std::to_string(next - 1);
                ASSERT_EQ(first_leaving(c.codes, k, m, c.first), BLOCK_SIZE) << "fixture " << where;
                expect_every_form(forms, c.codes, k, m, c.first, where);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// --- 3. Differential test ------------------------------------------------------

// Block generators, each a family of 256-sample blocks from a seed.
using generator = void (*)(std::uint64_t, std::uint8_t*);

void gen_random(std::uint64_t seed, std::uint8_t* x)
{
    signals::rng r = signals::make_rng(seed);
    // Uniform bytes, or a random walk whose step bound is itself random.
    if (seed % 2 == 0) {
        for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
            x[i] = static_cast<std::uint8_t>(r.next() >> 56);
        }
        return;
    }
    const std::int32_t bound = static_cast<std::int32_t>(r.below(256));
    std::int32_t v = static_cast<std::int32_t>(r.below(256));
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        v += static_cast<std::int32_t>(r.below(static_cast<std::uint32_t>(2 * bound + 1))) - bound;
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        x[i] = static_cast<std::uint8_t>(v);
    }
}

// Straight lines of random slope and start, clipped or wrapped at the rails,
// with an occasional break.
void gen_ramp(std::uint64_t seed, std::uint8_t* x)
{
    signals::rng r = signals::make_rng(seed);
    double v = r.below(256);
    double slope = (static_cast<double>(r.below(4001)) - 2000.0) / 1000.0 * (1 + r.below(8));
    const bool wrap = r.below(2) == 0;
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        if (r.below(64) == 0) {
            slope = -slope;
        }
        v += slope;
        std::int32_t s = static_cast<std::int32_t>(v);
        if (wrap) {
            s &= 255;
        } else {
            s = s < 0 ? 0 : (s > 255 ? 255 : s);
        }
        x[i] = static_cast<std::uint8_t>(s);
    }
}

// Blocks steered onto the quantiser's ties: one step of exactly M fixes the
// range, then each sample is chosen, where it can be, so that its difference
// from the reference encoder's prediction at some depth sits where u / step
// has a fraction closest to one half.
void gen_near_tie(std::uint64_t seed, std::uint8_t* x)
{
    signals::rng r = signals::make_rng(seed);
    const std::int32_t m = 1 + static_cast<std::int32_t>(r.below(255));
    const std::int32_t k = static_cast<std::int32_t>(r.below(DEPTH_COUNT));
    const float step = quant_step(-m, m, level_table[k]);
    // Offset differences nearest a tie, best first.
    std::vector<std::int32_t> ties;
    for (std::int32_t u = 0; u <= 2 * m; ++u) {
        const float q = static_cast<float>(u) / step;
        const float f = q - static_cast<float>(static_cast<std::int32_t>(q));
        if (f > 0.45f && f < 0.55f) {
            ties.push_back(u);
        }
    }
    x[0] = static_cast<std::uint8_t>(r.below(256 - static_cast<std::uint32_t>(m)));
    x[1] = static_cast<std::uint8_t>(x[0] + m);
    std::int32_t prev = x[0];
    {
        const std::int32_t code = quantise(m + m, step);
        prev = clamp_sample(reconstruct(code, step) - m + prev);
    }
    for (std::int32_t i = 2; i < BLOCK_SIZE; ++i) {
        std::int32_t want = -1;
        for (std::int32_t tries = 0; tries < 8 && !ties.empty() && want < 0; ++tries) {
            const std::int32_t u = ties[r.below(static_cast<std::uint32_t>(ties.size()))];
            const std::int32_t cand = prev + u - m;
            const std::int32_t step_in = cand - x[i - 1];
            if (cand >= 0 && cand <= 255 && step_in >= -m && step_in <= m) {
                want = cand;
            }
        }
        if (want < 0) {
            const std::int32_t lo = std::max(0, x[i - 1] - m);
            const std::int32_t hi = std::min(255, x[i - 1] + m);
            want = lo + static_cast<std::int32_t>(r.below(static_cast<std::uint32_t>(hi - lo + 1)));
        }
        x[i] = static_cast<std::uint8_t>(want);
        std::int32_t d = want - prev;
        d = d < -m ? -m : (d > m ? m : d);
        const std::int32_t code = quantise(d + m, step);
        prev = clamp_sample(reconstruct(code, step) - m + prev);
    }
}

// Every M in turn: a walk with steps bounded by M and one step of exactly M.
void gen_every_m(std::uint64_t seed, std::uint8_t* x)
{
    signals::rng r = signals::make_rng(seed);
    const std::int32_t m = static_cast<std::int32_t>(seed % 256);
    std::int32_t v = static_cast<std::int32_t>(r.below(256));
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        const std::int32_t lo = std::max(0, v - m);
        const std::int32_t hi = std::min(255, v + m);
        v = lo + static_cast<std::int32_t>(r.below(static_cast<std::uint32_t>(hi - lo + 1)));
        x[i] = static_cast<std::uint8_t>(v);
    }
    const std::int32_t at = 1 + static_cast<std::int32_t>(r.below(BLOCK_SIZE - 1));
    const std::int32_t base = static_cast<std::int32_t>(r.below(static_cast<std::uint32_t>(256 - m)));
    const bool up = r.below(2) == 0;
    x[at - 1] = static_cast<std::uint8_t>(up ? base : base + m);
    x[at] = static_cast<std::uint8_t>(up ? base + m : base);
    // Keep the neighbours of the forced step within M.
    for (std::int32_t i = at + 1; i < BLOCK_SIZE; ++i) {
        const std::int32_t d = x[i] - x[i - 1];
        if (d > m) {
            x[i] = static_cast<std::uint8_t>(x[i - 1] + m);
        }
        if (d < -m) {
            x[i] = static_cast<std::uint8_t>(x[i - 1] - m);
        }
    }
    for (std::int32_t i = at - 2; i >= 0; --i) {
        const std::int32_t d = x[i] - x[i + 1];
        if (d > m) {
            x[i] = static_cast<std::uint8_t>(x[i + 1] + m);
        }
        if (d < -m) {
            x[i] = static_cast<std::uint8_t>(x[i + 1] - m);
        }
    }
}

// Slices of generated speech at random gains and offsets.
void gen_speech(std::uint64_t seed, std::uint8_t* x)
{
    static const bytes speech = signals::speech(1 << 20, 11);
    signals::rng r = signals::make_rng(seed);
    const std::size_t at = r.below(static_cast<std::uint32_t>(speech.size() - BLOCK_SIZE));
    const std::int32_t gain = 1 + static_cast<std::int32_t>(r.below(3));
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        const std::int32_t v = 128 + (speech[at + static_cast<std::size_t>(i)] - 128) * gain;
        x[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// Sound against the rails: full-scale squares, and noise that sits at 0 or
// 255 much of the time, so that reconstructions clamp.
void gen_clipping(std::uint64_t seed, std::uint8_t* x)
{
    signals::rng r = signals::make_rng(seed);
    const std::uint32_t half = 1 + r.below(24);
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        const std::uint32_t pick = r.below(8);
        std::int32_t v = (static_cast<std::uint32_t>(i) / half) % 2 ? 255 : 0;
        if (seed % 2 == 1) {
            v = pick < 3 ? 0 : (pick < 6 ? 255 : static_cast<std::int32_t>(r.below(256)));
        }
        x[i] = static_cast<std::uint8_t>(v);
    }
}

struct family {
    const char* name;
    generator gen;
    std::int64_t blocks;  // in the full run, over all shards
};

// Each family runs as SHARDS tests over disjoint seeds, so that the test
// runner can spread them over its jobs.
constexpr std::int64_t SHARDS = 4;

struct shard {
    family fam;
    std::int64_t index;
};

constexpr std::int32_t QLEVS[] = {1, 2, 3, 4, 6, 8, 16, 40, 100, 255};
constexpr std::int32_t QLEV_COUNT = sizeof QLEVS / sizeof QLEVS[0];

// Blocks of one setting handed to the batch operations at once: not a
// multiple of the encoder's lane count, so its shorter groups run too.
constexpr std::int32_t RUN = 37;

void PrintTo(const shard& s, std::ostream* os)
{
    *os << s.fam.name << " shard " << s.index;
}

class ExactCodec : public ::testing::TestWithParam<shard> {};

TEST_P(ExactCodec, FastPathsGiveTheReferenceBytes)
{
    const family& fam = GetParam().fam;
    const std::int64_t runs = fam.blocks / KRALOPAK_EXACT_DIVISOR / SHARDS / RUN + 1;
    const std::int64_t first_run = GetParam().index * runs;
    std::vector<std::uint8_t> in(RUN * BLOCK_SIZE);
    std::vector<std::uint8_t> want_stream(compressed_bound(in.size()));
    std::vector<std::uint8_t> got_stream(compressed_bound(in.size()));
    std::vector<std::uint8_t> want_out(in.size());
    std::vector<std::uint8_t> got_out(in.size());
    std::vector<chosen_block> chosen(RUN);
    std::int64_t checked = 0;

    for (std::int64_t run = first_run; run < first_run + runs; ++run) {
        // One setting per run, every qbit with every qlev in turn.
        const std::int32_t qlev = QLEVS[run % QLEV_COUNT];
        const std::int32_t max_depth = static_cast<std::int32_t>((run / QLEV_COUNT) % DEPTH_COUNT);
        std::size_t want_size = 0;
        for (std::int32_t b = 0; b < RUN; ++b) {
            std::uint8_t* x = in.data() + b * BLOCK_SIZE;
            const std::uint64_t seed = static_cast<std::uint64_t>(run * RUN + b);
            fam.gen(seed, x);
            const std::string where = std::string(fam.name) + " seed " + std::to_string(seed) + " qlev " +
                                      std::to_string(qlev) + " max_depth " + std::to_string(max_depth);

            // Depth choice, and the fused choice and encoding.
            coded_block trials[DEPTH_COUNT];
            const std::int32_t depth = reference::choose(x, qlev, max_depth, trials);
            const coded_block& want = trials[depth];
            const sample_block input = block_of(x, level_table[depth]);
            ASSERT_EQ(choose_depth(input, qlev, max_depth), depth) << where;
            const chosen_block c = choose_and_encode(input, qlev, max_depth);
            ASSERT_EQ(c.depth, depth) << where;
            ASSERT_EQ(c.block.delta_max, want.m) << where;
            ASSERT_EQ(c.block.delta_min, -want.m) << where;
            ASSERT_EQ(c.block.first, x[0]) << where;
            ASSERT_EQ(c.block.samples[0], x[0]) << where;
            ASSERT_EQ(0, std::memcmp(c.block.samples + 1, want.codes + 1, BLOCK_SIZE - 1)) << where;

            // encode_block and decode_block at a depth of their own.
            const std::int32_t k = static_cast<std::int32_t>(seed % DEPTH_COUNT);
            if (k > depth) {
                trials[k] = reference::encode(x, level_table[k]);
            }
            const coded_block& at_k = trials[k];
            const sample_block e = encode_block(block_of(x, level_table[k]));
            ASSERT_EQ(e.delta_max, at_k.m) << where << " k " << k;
            ASSERT_EQ(0, std::memcmp(e.samples + 1, at_k.codes + 1, BLOCK_SIZE - 1)) << where << " k " << k;
            const sample_block d = decode_block(e);
            ASSERT_EQ(0, std::memcmp(d.samples, at_k.recon, BLOCK_SIZE)) << where << " k " << k;

            // The reference stream and decoded sound of this run.
            reference::write_coded(want, depth, x[0], want_stream.data() + want_size);
            want_size += coded_size(depth);
            std::memcpy(want_out.data() + b * BLOCK_SIZE, want.recon, BLOCK_SIZE);
            ++checked;
        }

        // The batch operations over the whole run.
        const std::string where = std::string(fam.name) + " run " + std::to_string(run);
        encode_blocks(in.data(), RUN, qlev, max_depth, chosen.data());
        for (std::int32_t b = 0; b < RUN; ++b) {
            const chosen_block one = choose_and_encode(block_of(in.data() + b * BLOCK_SIZE, 1), qlev, max_depth);
            ASSERT_EQ(chosen[static_cast<std::size_t>(b)].depth, one.depth) << where << " block " << b;
            ASSERT_TRUE(fixtures::same_block(chosen[static_cast<std::size_t>(b)].block, one.block))
                << where << " block " << b;
        }
        const std::size_t got_size = compress_blocks(in.data(), in.size(), qlev, max_depth, got_stream.data());
        ASSERT_EQ(got_size, want_size) << where;
        ASSERT_EQ(0, std::memcmp(got_stream.data(), want_stream.data(), want_size)) << where;
        const decode_progress p = decompress_blocks(want_stream.data(), want_size, true, got_out.data(), RUN + 1);
        ASSERT_EQ(p.status, unpack_status::end) << where;
        ASSERT_EQ(p.written, in.size()) << where;
        ASSERT_EQ(0, std::memcmp(got_out.data(), want_out.data(), in.size())) << where;
    }
    RecordProperty("blocks", static_cast<int>(checked));
}

// About a million blocks in all, and every one of them also at a depth of
// its own through encode_block and decode_block.
constexpr family FAMILIES[] = {
    {"random", gen_random, 200000},   {"ramp", gen_ramp, 150000},     {"near_tie", gen_near_tie, 200000},
    {"every_m", gen_every_m, 200000}, {"speech", gen_speech, 200000}, {"clipping", gen_clipping, 100000},
};

std::vector<shard> all_shards()
{
    std::vector<shard> out;
    for (const family& f : FAMILIES) {
        for (std::int64_t i = 0; i < SHARDS; ++i) {
            out.push_back({f, i});
        }
    }
    return out;
}

std::string shard_name(const ::testing::TestParamInfo<shard>& p)
{
    return std::string(p.param.fam.name) + "_" + std::to_string(p.param.index);
}

INSTANTIATE_TEST_SUITE_P(Families, ExactCodec, ::testing::ValuesIn(all_shards()), shard_name);

// The exact-blocks path tries a block in place or, when its codes would lie
// just after its samples modulo 4 KiB, in a stage of its own: the codes must
// not depend on where the caller's input and output lie. Blocks exact at 1,
// 2 and 3 bits and two that take the largest depth (one against the
// rails), each at every output offset from the input, modulo 4 KiB, that
// the output's alignment allows.
TEST(ExactCodec, ExactBlocksCodeAlikeWhereverTheOutputLies)
{
    constexpr std::int32_t QLEV = 1;
    constexpr std::int32_t MAX_DEPTH_INDEX = 3;
    constexpr std::size_t PAGE = 4096;
    bytes kinds(5 * BLOCK_SIZE);
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        kinds[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(100 + i % 2);
        kinds[static_cast<std::size_t>(BLOCK_SIZE + i)] = static_cast<std::uint8_t>(100 + i % 3);
        kinds[static_cast<std::size_t>(2 * BLOCK_SIZE + i)] = static_cast<std::uint8_t>(100 + (i % 8) * 3);
    }
    gen_clipping(1, kinds.data() + 3 * BLOCK_SIZE);
    gen_random(7, kinds.data() + 4 * BLOCK_SIZE);
    std::vector<chosen_block> want(5);
    for (std::size_t b = 0; b < want.size(); ++b) {
        want[b] = choose_and_encode(block_of(kinds.data() + b * BLOCK_SIZE, 1), QLEV, MAX_DEPTH_INDEX);
    }
    for (std::size_t b = 0; b < want.size(); ++b) {
        ASSERT_EQ(want[b].depth, std::min<std::int32_t>(static_cast<std::int32_t>(b), MAX_DEPTH_INDEX))
            << "block " << b;
    }

    // The input at the start of a page, the output anywhere on the next two.
    std::vector<std::uint8_t> arena(4 * PAGE + sizeof(chosen_block));
    std::uint8_t* page = arena.data() + (PAGE - reinterpret_cast<std::uintptr_t>(arena.data()) % PAGE);
    for (std::size_t b = 0; b < want.size(); ++b) {
        std::memcpy(page, kinds.data() + b * BLOCK_SIZE, BLOCK_SIZE);
        for (std::size_t at = PAGE; at < 2 * PAGE; at += alignof(chosen_block)) {
            chosen_block* placed = new (page + at) chosen_block{};
            encode_blocks(page, 1, QLEV, MAX_DEPTH_INDEX, placed);
            ASSERT_EQ(placed->depth, want[b].depth) << "block " << b << " output at +" << at;
            ASSERT_TRUE(fixtures::same_block(placed->block, want[b].block)) << "block " << b << " output at +" << at;
        }
    }
}

// decode_block over codes the encoder never makes: any code 0..255 at any
// level count, bounds that are not -M..M, counts below a whole block. The
// reference is the decoder's rule applied sample by sample.
TEST(ExactDecoder, AcceptsEveryBlockTheReferenceDecodes)
{
    signals::rng r = signals::make_rng(99);
    const std::int32_t cases = 200000 / KRALOPAK_EXACT_DIVISOR;
    for (std::int32_t n = 0; n < cases; ++n) {
        sample_block b{};
        const std::int32_t k = static_cast<std::int32_t>(r.below(DEPTH_COUNT));
        b.levels = level_table[k];
        b.count = n % 7 == 0 ? 1 + static_cast<std::int32_t>(r.below(BLOCK_SIZE)) : BLOCK_SIZE;
        b.first = static_cast<std::uint8_t>(r.below(256));
        b.delta_max = static_cast<std::int32_t>(r.below(256));
        b.delta_min = n % 5 == 0 ? -static_cast<std::int32_t>(r.below(256)) : -b.delta_max;
        if (b.delta_min > b.delta_max) {
            b.delta_min = b.delta_max;
        }
        const std::uint32_t top = n % 3 == 0 ? 256u : static_cast<std::uint32_t>(b.levels) + 1u;
        for (auto& c : b.samples) {
            c = static_cast<std::uint8_t>(r.below(top));
        }

        const float step = quant_step(b.delta_min, b.delta_max, b.levels);
        sample_block want = b;
        want.samples[0] = b.first;
        std::int32_t prev = b.first;
        for (std::int32_t i = 1; i < b.count; ++i) {
            prev = clamp_sample(reconstruct(b.samples[i], step) + b.delta_min + prev);
            want.samples[i] = static_cast<std::uint8_t>(prev);
        }
        const sample_block got = decode_block(b);
        ASSERT_TRUE(fixtures::same_block(got, want)) << "case " << n;
    }
}

}  // namespace
}  // namespace kralopak
