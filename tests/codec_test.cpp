// Block encoder and decoder: the quantiser's edge cases, its integer form,
// clamping, codes the encoder never makes, and value semantics.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"
#include "support/blocks.h"
#include "support/signals.h"

namespace kralopak {
namespace {

using namespace fixtures;

// `head`, then `cycle` repeated, cut to n entries.
bytes pattern(const bytes& head, const bytes& cycle, std::size_t n)
{
    bytes out(head.begin(), head.end());
    for (std::size_t i = 0; out.size() < n; ++i) {
        out.push_back(cycle[i % cycle.size()]);
    }
    out.resize(n);
    return out;
}

// A block of codes as a decoder gets it: codes[i] goes to samples[i + 1],
// the rest of the codes are 0.
sample_block make_coded(std::uint8_t first, std::int32_t m, std::int32_t levels, const bytes& codes)
{
    sample_block b{};
    for (std::size_t i = 0; i < codes.size() && i + 1 < BLOCK_SIZE; ++i) {
        b.samples[i + 1] = codes[i];
    }
    b.count = BLOCK_SIZE;
    b.levels = levels;
    b.first = first;
    b.delta_min = -m;
    b.delta_max = m;
    return b;
}

bytes samples_of(const sample_block& b, std::size_t from = 0)
{
    return bytes(b.samples + from, b.samples + b.count);
}

// --- Whole blocks through encode and decode ------------------------------

struct block_case {
    std::string name;
    bytes input;  // 256 samples
    std::int32_t levels;
    std::int32_t m;  // expected delta_max; delta_min is -m
    bytes codes;     // expected samples[1..255] after encoding
    bytes decoded;   // expected 256 samples after decoding
};

std::vector<block_case> block_cases()
{
    const bytes zero_then_full = concat({{0}, repeat(255, 255)});
    const bytes zero_then_half = concat({{0}, repeat(128, 255)});
    const bytes one_jump = concat({repeat(0, 128), repeat(255, 128)});
    return {
        // M = 0: range 1, every code 0, exact at any level count.
        {"equal_samples_one_bit", repeat(80, 256), 1, 0, repeat(0, 255), repeat(80, 256)},
        {"equal_samples_eight_bits", repeat(80, 256), 255, 0, repeat(0, 255), repeat(80, 256)},
        // One bit, M = 1, step 2: every +1 codes 1 and comes back as +1.
        {"ramp_one_bit", ramp(), 1, 1, repeat(1, 255), ramp()},
        // One bit, M = 255: +255 codes 1, -255 codes 0.
        {"alternating_one_bit", pattern({}, {0, 255}, 256), 1, 255, pattern({}, {1, 0}, 255),
         pattern({}, {0, 255}, 256)},
        // One jump 0 -> 255: M = 255, range 510, step 510 at one bit. A zero
        // difference gives q = 0.5 exactly, codes 0 and comes back as -255,
        // clamped to 0; the prediction goes on from the clamped 0, so the
        // jump itself is still coded 1 and reconstructed as 255.
        {"one_jump_one_bit_clamps_low", one_jump, 1, 255, concat({repeat(0, 127), pattern({}, {1, 0}, 128)}),
         concat({repeat(0, 128), pattern({}, {255, 0}, 128)})},
        // M = 19, 7 levels: the zero difference (u = 19) is a tie that the
        // roundings to single decide: code 4, +3. Then -3 codes 3 and comes
        // back as -3.
        {"tie_m19_seven_levels", concat({{0}, repeat(19, 255)}), 7, 19, pattern({7}, {4, 3}, 255),
         pattern({0, 19}, {22, 19}, 256)},
        // Range 510, 7 levels: every zero difference codes 4 (+36) and is
        // clamped back to 255, so the block comes back exactly.
        {"zero_then_full_seven_levels", zero_then_full, 7, 255, pattern({7}, {4}, 255), zero_then_full},
        // 255 levels, M = 128: step 256/255, a zero difference has no code of
        // its own and the reconstruction swings by 1.
        {"zero_then_half_eight_bits", zero_then_half, 255, 128, pattern({255}, {127, 128}, 255),
         pattern({0}, {128, 127}, 256)},
    };
}

// Test names and failure reports show the case by its name.
void PrintTo(const block_case& c, std::ostream* os)
{
    *os << c.name;
}

class BlockCase : public testing::TestWithParam<block_case> {};

TEST_P(BlockCase, EncodesAndDecodes)
{
    const block_case& c = GetParam();
    ASSERT_EQ(c.input.size(), 256u);
    ASSERT_EQ(c.codes.size(), 255u);
    ASSERT_EQ(c.decoded.size(), 256u);

    const sample_block encoded = encode_block(make_block(c.input, c.levels));
    EXPECT_EQ(encoded.count, BLOCK_SIZE);
    EXPECT_EQ(encoded.levels, c.levels);
    EXPECT_EQ(encoded.first, c.input[0]);
    EXPECT_EQ(encoded.samples[0], c.input[0]) << "samples[0] keeps the first sample";
    EXPECT_EQ(encoded.delta_max, c.m);
    EXPECT_EQ(encoded.delta_min, -c.m);
    EXPECT_EQ(samples_of(encoded, 1), c.codes);

    const sample_block decoded = decode_block(encoded);
    EXPECT_EQ(samples_of(decoded), c.decoded);
    EXPECT_EQ(decoded.count, BLOCK_SIZE);
    EXPECT_EQ(decoded.levels, c.levels);
    EXPECT_EQ(decoded.first, c.input[0]);
    EXPECT_EQ(decoded.delta_min, -c.m);
    EXPECT_EQ(decoded.delta_max, c.m);
}

INSTANTIATE_TEST_SUITE_P(Codec, BlockCase, testing::ValuesIn(block_cases()),
                         [](const testing::TestParamInfo<block_case>& p) { return p.param.name; });

TEST(Codec, TieAtM19IsDecidedBySingleRounding)
{
    // range 38, 7 levels: step rounded to single lies below 38/7, so
    // 19 / step rounded to single lies above 3.5.
    const float step = quant_step(-19, 19, 7);
    EXPECT_LT(static_cast<double>(step), 38.0 / 7.0);
    EXPECT_GT(19.0f / step, 3.5f);
    EXPECT_EQ(quantise(19, step), 4);
    EXPECT_EQ(reconstruct(4, step) - 19, 3);
    EXPECT_EQ(reconstruct(3, step) - 19, -3);
}

TEST(Codec, OneJumpHasRange510)
{
    const bytes one_jump = concat({repeat(0, 128), repeat(255, 128)});
    for (const std::int32_t levels : level_table) {
        const sample_block e = encode_block(make_block(one_jump, levels));
        EXPECT_EQ(e.delta_max, 255);
        EXPECT_EQ(e.delta_min, -255);
        EXPECT_EQ(quant_step(e.delta_min, e.delta_max, levels), 510.0f / static_cast<float>(levels));
        // The jump itself is the top code at every level count.
        EXPECT_EQ(e.samples[128], levels) << "levels " << levels;
    }
}

TEST(Codec, RangeIsSymmetricAroundTheLargerSide)
{
    // Largest rise 10, largest fall 3: M = 10. Largest rise 2, fall 40: M = 40.
    const bytes rise = pattern({100, 110, 107}, {107}, 256);
    const bytes fall = pattern({100, 102, 62}, {62}, 256);
    EXPECT_EQ(encode_block(make_block(rise, 7)).delta_max, 10);
    EXPECT_EQ(encode_block(make_block(rise, 7)).delta_min, -10);
    EXPECT_EQ(encode_block(make_block(fall, 7)).delta_max, 40);
    EXPECT_EQ(encode_block(make_block(fall, 7)).delta_min, -40);
}

// --- The decoder on codes given directly --------------------------------

struct decode_case {
    std::string name;
    std::uint8_t first;
    std::int32_t m;
    std::int32_t levels;
    bytes codes;     // samples[1..]; the rest are 0
    bytes expected;  // samples[0..expected.size()-1] after decoding
};

std::vector<decode_case> decode_cases()
{
    return {
        // Code 1 at one bit is +M: 250 + 10 is clamped to 255, and the next
        // code 0 (-10) starts from 255, not from 260.
        {"clamps_high_and_predicts_from_clamped", 250, 10, 1, {1, 1, 0, 0}, {250, 255, 255, 245, 235}},
        // Code 0 at one bit is -M: 5 - 10 is clamped to 0, and the next code
        // 1 (+10) starts from 0, not from -5.
        {"clamps_low_and_predicts_from_clamped", 5, 10, 1, {0, 0, 1, 1}, {5, 0, 0, 10, 20}},
        // M = 0, range 1: a code c stands for c / levels rounded with halves
        // down, so a code above levels / 2 adds 1.
        {"m0_seven_levels", 100, 0, 7, {4, 4, 3, 7, 0, 1}, {100, 101, 102, 102, 103, 103, 103}},
        {"m0_eight_bits_boundary", 100, 0, 255, {128, 127, 255, 200, 1}, {100, 101, 101, 102, 103, 103}},
        {"m0_one_bit", 7, 0, 1, {1, 1, 1, 0}, {7, 8, 9, 10, 10}},
        // Codes above levels (not made by the encoder) follow the same rule.
        {"m0_code_above_levels", 0, 0, 1, {2, 3}, {0, 2, 5}},
    };
}

// Test names and failure reports show the case by its name.
void PrintTo(const decode_case& c, std::ostream* os)
{
    *os << c.name;
}

class DecodeCase : public testing::TestWithParam<decode_case> {};

TEST_P(DecodeCase, Reconstructs)
{
    const decode_case& c = GetParam();
    const sample_block d = decode_block(make_coded(c.first, c.m, c.levels, c.codes));
    EXPECT_EQ(bytes(d.samples, d.samples + c.expected.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Codec, DecodeCase, testing::ValuesIn(decode_cases()),
                         [](const testing::TestParamInfo<decode_case>& p) { return p.param.name; });

TEST(Codec, DecodeIgnoresSamplesZeroAndUsesFirst)
{
    const sample_block encoded = encode_block(make_block(signals::sine(256), 31));
    sample_block altered = encoded;
    altered.samples[0] = static_cast<std::uint8_t>(encoded.samples[0] ^ 0xA5);
    EXPECT_TRUE(same_block(decode_block(altered), decode_block(encoded)));

    // A different `first` moves the start of the reconstruction.
    altered = encoded;
    altered.first = static_cast<std::uint8_t>(encoded.first + 1);
    const sample_block d = decode_block(altered);
    EXPECT_EQ(d.samples[0], altered.first);
    EXPECT_EQ(d.first, altered.first);
}

// v = (2 c range + levels) / (2 levels) rounded down, for every M, every
// level count and every code 0..levels; the fraction is never exactly 0.5.
TEST(Codec, ReconstructionHasAnExactIntegerForm)
{
    for (std::int32_t m = 0; m <= 255; ++m) {
        const std::int32_t range = m == 0 ? 1 : 2 * m;
        for (const std::int32_t levels : level_table) {
            const float step = quant_step(-m, m, levels);
            for (std::int32_t c = 0; c <= levels; ++c) {
                const std::int32_t expected = (2 * c * range + levels) / (2 * levels);
                const float r = static_cast<float>(c) * step;
                const float g = r - static_cast<float>(static_cast<std::int32_t>(r));
                ASSERT_EQ(reconstruct(c, step), expected) << "M " << m << " levels " << levels << " code " << c;
                ASSERT_NE(g, 0.5f) << "M " << m << " levels " << levels << " code " << c;
                ASSERT_LE(expected, range);
            }
        }
    }
}

// The decoder as a whole follows the integer form, clamping included, for
// random codes at every level count.
TEST(Codec, DecodeMatchesIntegerModelOnRandomCodes)
{
    signals::rng r = signals::make_rng(7);
    for (const std::int32_t levels : level_table) {
        for (int trial = 0; trial < 64; ++trial) {
            const std::int32_t m = static_cast<std::int32_t>(r.below(256));
            const std::int32_t range = m == 0 ? 1 : 2 * m;
            bytes codes(255);
            for (auto& c : codes) {
                c = static_cast<std::uint8_t>(r.below(static_cast<std::uint32_t>(levels) + 1));
            }
            const std::uint8_t first = static_cast<std::uint8_t>(r.below(256));
            const sample_block d = decode_block(make_coded(first, m, levels, codes));

            std::int32_t prev = first;
            ASSERT_EQ(d.samples[0], first);
            for (std::size_t i = 0; i < codes.size(); ++i) {
                const std::int32_t v = (2 * codes[i] * range + levels) / (2 * levels);
                std::int32_t next = prev + v - m;
                next = next < 0 ? 0 : (next > 255 ? 255 : next);
                ASSERT_EQ(d.samples[i + 1], next) << "levels " << levels << " M " << m << " sample " << i + 1;
                prev = next;
            }
        }
    }
}

// --- Properties over generated signals ----------------------------------

std::vector<bytes> test_blocks()
{
    std::vector<bytes> out;
    for (const char* name : {"silence", "square", "sine", "noise", "walk", "speech"}) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            out.push_back(signals::by_name(name, 256, seed));
        }
    }
    out.push_back(ramp());
    return out;
}

TEST(Codec, CodesStayWithinLevels)
{
    for (const bytes& input : test_blocks()) {
        for (const std::int32_t levels : level_table) {
            const sample_block e = encode_block(make_block(input, levels));
            for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
                ASSERT_LE(e.samples[i], levels);
            }
        }
    }
}

TEST(Codec, EightBitsAreExactUpToM127AndNeverOffByMoreThanOne)
{
    for (int max_step = 1; max_step <= 127; max_step += 9) {
        const bytes input = signals::walk(256, static_cast<std::uint64_t>(max_step), max_step);
        const sample_block e = encode_block(make_block(input, 255));
        ASSERT_LE(e.delta_max, 127);
        EXPECT_EQ(samples_of(decode_block(e)), input) << "max step " << max_step;
    }
    for (const bytes& input : test_blocks()) {
        const sample_block d = decode_block(encode_block(make_block(input, 255)));
        for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
            const int err = d.samples[i] - input[static_cast<std::size_t>(i)];
            ASSERT_LE(err < 0 ? -err : err, 1) << "sample " << i;
        }
    }
}

// --- Value semantics and short blocks -----------------------------------

TEST(Codec, CallersBlockIsUnchanged)
{
    const sample_block input = make_block(signals::speech(256), 15);
    sample_block copy = input;
    const sample_block encoded = encode_block(copy);
    EXPECT_TRUE(same_block(copy, input));
    sample_block coded_copy = encoded;
    static_cast<void>(decode_block(coded_copy));
    EXPECT_TRUE(same_block(coded_copy, encoded));
}

TEST(Codec, ShortBlockLeavesEntriesBeyondCountAlone)
{
    // Only samples[0..2] are in use: the jump at 3 is outside the block.
    sample_block b = make_block(pattern({10, 12, 11}, {250, 0}, 256), 7);
    b.count = 3;
    const sample_block e = encode_block(b);
    EXPECT_EQ(e.delta_max, 2);
    EXPECT_EQ(e.count, 3);
    for (std::int32_t i = 3; i < BLOCK_SIZE; ++i) {
        ASSERT_EQ(e.samples[i], b.samples[i]) << i;
    }
    const sample_block d = decode_block(e);
    EXPECT_EQ(bytes(d.samples, d.samples + 3), (bytes{10, 12, 11}));
    for (std::int32_t i = 3; i < BLOCK_SIZE; ++i) {
        ASSERT_EQ(d.samples[i], b.samples[i]) << i;
    }
}

}  // namespace
}  // namespace kralopak
