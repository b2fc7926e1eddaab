// Depth choice: the smallest depth index below the maximum whose coding
// keeps every sample strictly within the tolerance, else the maximum.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec.h"
#include "support/blocks.h"
#include "support/signals.h"

namespace kralopak {
namespace {

using namespace fixtures;

bytes alternating()
{
    bytes out(BLOCK_SIZE);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = i % 2 ? 255 : 0;
    }
    return out;
}

// `first`, then 255 samples of `rest`.
bytes step_block(std::uint8_t first, std::uint8_t rest)
{
    bytes out(BLOCK_SIZE, rest);
    out[0] = first;
    return out;
}

// Largest sample error of the block coded at depth index k.
int max_error(const bytes& input, std::int32_t k)
{
    sample_block b = make_block(input);
    b.levels = level_table[k];
    const sample_block d = decode_block(encode_block(b));
    int worst = 0;
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        const int err = d.samples[i] - input[static_cast<std::size_t>(i)];
        worst = std::max(worst, err < 0 ? -err : err);
    }
    return worst;
}

constexpr std::int32_t DEFAULT_QLEV = 1;
constexpr std::int32_t DEFAULT_MAX_DEPTH = 3;  // four bits per code

TEST(ChooseDepth, ExactAtOneBitWhateverTheOptions)
{
    const std::vector<std::pair<std::string, bytes>> blocks = {
        {"equal", bytes(BLOCK_SIZE, 80)},
        {"ramp", ramp()},
        {"alternating", alternating()},
    };
    for (const auto& [name, input] : blocks) {
        for (const std::int32_t qlev : {1, 2, 100, 255}) {
            for (std::int32_t max_depth = 0; max_depth <= MAX_DEPTH; ++max_depth) {
                EXPECT_EQ(choose_depth(make_block(input), qlev, max_depth), 0)
                    << name << " qlev " << qlev << " max_depth " << max_depth;
            }
        }
    }
}

TEST(ChooseDepth, ZeroThenFullNeedsThreeBitsThroughTheTie)
{
    const bytes input = step_block(0, 255);
    // Depth indexes 0 and 1 miss; 2 is exact because every zero difference
    // codes +36 and is clamped back to 255.
    EXPECT_GT(max_error(input, 0), 0);
    EXPECT_GT(max_error(input, 1), 0);
    EXPECT_EQ(max_error(input, 2), 0);
    EXPECT_EQ(choose_depth(make_block(input), DEFAULT_QLEV, DEFAULT_MAX_DEPTH), 2);
    EXPECT_EQ(choose_depth(make_block(input), DEFAULT_QLEV, MAX_DEPTH), 2);
}

TEST(ChooseDepth, ZeroThenHalfReachesEightBits)
{
    const bytes input = step_block(0, 128);
    EXPECT_EQ(choose_depth(make_block(input), 1, MAX_DEPTH), MAX_DEPTH);
    // At depth index 7 every other sample is off by 1.
    sample_block b = make_block(input);
    b.levels = level_table[MAX_DEPTH];
    const sample_block d = decode_block(encode_block(b));
    for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
        ASSERT_EQ(d.samples[i], i % 2 ? 128 : 127) << i;
    }
}

// The comparison is strict: a depth whose largest error is e passes with
// qlev e + 1 and fails with qlev e.
TEST(ChooseDepth, ToleranceIsStrictlyLess)
{
    // For this block the largest error falls with every depth index up to 6.
    const bytes input = step_block(0, 128);
    ASSERT_EQ(max_error(input, 6), 1);
    for (std::int32_t k = 0; k < 6; ++k) {
        ASSERT_GT(max_error(input, k), max_error(input, k + 1)) << k;
    }
    EXPECT_EQ(choose_depth(make_block(input), 1, MAX_DEPTH), MAX_DEPTH);
    EXPECT_EQ(choose_depth(make_block(input), 2, MAX_DEPTH), 6);

    for (std::int32_t k = 0; k < MAX_DEPTH; ++k) {
        const int e = max_error(input, k);
        if (e == 0 || e >= 255) {
            continue;
        }
        EXPECT_GT(choose_depth(make_block(input), e, k + 1), k) << "qlev " << e << " depth " << k;
        EXPECT_LE(choose_depth(make_block(input), e + 1, k + 1), k) << "qlev " << e + 1 << " depth " << k;
    }
}

TEST(ChooseDepth, TheLastSampleCounts)
{
    // 0, 255, 0, 255, ... is exact at one bit except for its last sample,
    // 128 instead of 255, which comes back as 255.
    bytes input = alternating();
    input[255] = 128;
    ASSERT_EQ(max_error(input, 0), 127);
    ASSERT_LT(max_error(input, 1), 127);
    EXPECT_EQ(choose_depth(make_block(input), 1, DEFAULT_MAX_DEPTH), DEFAULT_MAX_DEPTH);
    EXPECT_EQ(choose_depth(make_block(input), 127, DEFAULT_MAX_DEPTH), 1);
    EXPECT_EQ(choose_depth(make_block(input), 128, DEFAULT_MAX_DEPTH), 0);
}

TEST(ChooseDepth, FallsBackToMaxDepthWhenNothingPasses)
{
    const bytes input = signals::noise(BLOCK_SIZE, 3);
    for (std::int32_t max_depth = 1; max_depth <= MAX_DEPTH; ++max_depth) {
        EXPECT_EQ(choose_depth(make_block(input), 1, max_depth), max_depth);
    }
    // The maximum is used even though it misses the tolerance too.
    EXPECT_GE(max_error(input, DEFAULT_MAX_DEPTH), 1);
    EXPECT_EQ(choose_depth(make_block(input), 1, DEFAULT_MAX_DEPTH), DEFAULT_MAX_DEPTH);
}

TEST(ChooseDepth, MaxDepthZeroIsAlwaysOneBit)
{
    for (const char* name : {"noise", "speech", "square", "walk"}) {
        const bytes input = signals::by_name(name, BLOCK_SIZE);
        for (const std::int32_t qlev : {1, 3, 255}) {
            EXPECT_EQ(choose_depth(make_block(input), qlev, 0), 0) << name << " qlev " << qlev;
        }
    }
}

// Over generated blocks, every tolerance and every maximum: the result is
// the first depth index below the maximum whose largest error is below
// qlev, and the maximum when there is none.
TEST(ChooseDepth, SmallestPassingDepthOverSignals)
{
    for (const char* name : {"sine", "noise", "walk", "speech", "square"}) {
        for (std::uint64_t seed = 1; seed <= 2; ++seed) {
            const bytes input = signals::by_name(name, BLOCK_SIZE, seed);
            std::array<int, DEPTH_COUNT> err{};
            for (std::int32_t k = 0; k < DEPTH_COUNT; ++k) {
                err[static_cast<std::size_t>(k)] = max_error(input, k);
            }
            for (const std::int32_t qlev : {1, 2, 3, 5, 9, 17, 40, 255}) {
                for (std::int32_t max_depth = 0; max_depth <= MAX_DEPTH; ++max_depth) {
                    std::int32_t expected = max_depth;
                    for (std::int32_t k = max_depth - 1; k >= 0; --k) {
                        if (err[static_cast<std::size_t>(k)] < qlev) {
                            expected = k;
                        }
                    }
                    EXPECT_EQ(choose_depth(make_block(input), qlev, max_depth), expected)
                        << name << " seed " << seed << " qlev " << qlev << " max_depth " << max_depth;
                }
            }
        }
    }
}

TEST(ChooseDepth, CallersBlockIsUnchanged)
{
    const sample_block input = make_block(signals::speech(BLOCK_SIZE, 5));
    const sample_block copy = input;
    static_cast<void>(choose_depth(copy, 2, MAX_DEPTH));
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        ASSERT_EQ(copy.samples[i], input.samples[i]);
    }
    EXPECT_EQ(copy.levels, input.levels);
    EXPECT_EQ(copy.count, input.count);
    EXPECT_EQ(copy.first, input.first);
    EXPECT_EQ(copy.delta_min, input.delta_min);
    EXPECT_EQ(copy.delta_max, input.delta_max);
}

}  // namespace
}  // namespace kralopak
