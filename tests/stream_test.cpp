// Coded blocks: header and bit planes byte for byte, the packer and the
// unpacker as inverses, and how reading a damaged stream ends.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"
#include "stream.h"
#include "support/blocks.h"
#include "support/golden.h"
#include "support/signals.h"

namespace kralopak {
namespace {

using namespace fixtures;

// make_block fills in level_table[0] by default, so the levels are replaced before encode_block
// runs and the codes come out for depth index k. k indexes the table unchecked and must lie in
// 0..MAX_DEPTH.
sample_block encode_at(const bytes& samples, std::int32_t k)
{
    sample_block b = make_block(samples);
    b.levels = level_table[k];
    return encode_block(b);
}

// Packs into a buffer larger than any block and checks that nothing past
// the block was written.
bytes pack(std::int32_t k, const sample_block& block)
{
    // The fill makes a stray write show at any depth, not just past the largest block: at k = 2 a
    // block is 3 header bytes and 3 planes of 32, so every byte from 99 on must still hold the
    // guard.
    constexpr std::uint8_t GUARD = 0xC5;
    std::array<std::uint8_t, CODED_BLOCK_MAX + 16> buf{};
    buf.fill(GUARD);
    const std::size_t n = pack_planes(buf.data(), k, block);
    EXPECT_EQ(n, coded_size(k));
    for (std::size_t i = n; i < buf.size(); ++i) {
        EXPECT_EQ(buf[i], GUARD) << "written past the block at " << i;
    }
    return bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
}

// Unpacks from a heap copy of exactly the given bytes, so that a read past
// them is caught by the address sanitizer.
unpack_result unpack(const bytes& in)
{
    // The caller's vector may have spare capacity after growing by inserts, which would hide an
    // overread; a fresh copy is allocated for its own size.
    const bytes copy = in;
    return unpack_planes(copy.empty() ? nullptr : copy.data(), copy.size());
}

// Copies the array into a vector so that gtest compares contents and prints them on a mismatch; a
// bare array would decay to a pointer.
bytes samples_of(const sample_block& b)
{
    return bytes(b.samples, b.samples + BLOCK_SIZE);
}

// True only for a block with every field zero. The tests for rejected input use it to check that a
// failed unpack hands back no partly filled block.
bool is_empty_block(const sample_block& b)
{
    for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
        if (b.samples[i] != 0) {
            return false;
        }
    }
    return b.count == 0 && b.levels == 0 && b.first == 0 && b.delta_min == 0 && b.delta_max == 0;
}

// --- Golden blocks --------------------------------------------------------

using golden_case = golden::block;

class GoldenBlock : public testing::TestWithParam<golden_case> {};

TEST_P(GoldenBlock, Packs)
{
    const golden_case& c = GetParam();
    ASSERT_EQ(c.coded.size(), coded_size(c.depth));
    // Stops here on a mismatch, because packing at another depth than the stored one would only
    // report differing bytes.
    ASSERT_EQ(choose_depth(make_block(c.samples), 1, c.max_depth), c.depth);
    EXPECT_EQ(pack(c.depth, encode_at(c.samples, c.depth)), c.coded);
}

TEST_P(GoldenBlock, UnpacksAndDecodes)
{
    const golden_case& c = GetParam();
    const unpack_result r = unpack(c.coded);
    ASSERT_EQ(r.status, unpack_status::block);
    EXPECT_EQ(r.depth, c.depth);
    EXPECT_EQ(r.size, c.coded.size());

    // Encoding the raw samples again gives the codes the unpacker should recover. Index 0 is left
    // out of the comparison below: the encoder keeps the raw first sample there, while the
    // unpacker leaves 0 and reports that sample in first.
    const sample_block encoded = encode_at(c.samples, c.depth);
    EXPECT_EQ(r.block.count, BLOCK_SIZE);
    EXPECT_EQ(r.block.levels, level_table[c.depth]);
    EXPECT_EQ(r.block.first, c.samples[0]);
    EXPECT_EQ(r.block.delta_max, encoded.delta_max);
    // The header has room for the depth, delta_max and the first sample only, so the unpacker
    // derives delta_min by negating delta_max.
    EXPECT_EQ(r.block.delta_min, -encoded.delta_max);
    EXPECT_EQ(r.block.samples[0], 0);
    for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
        ASSERT_EQ(r.block.samples[i], encoded.samples[i]) << i;
    }

    // Compared with the stored decoded bytes, not with c.samples, since coding at a low depth can
    // lose detail. It also shows that decoding works with samples[0] at 0.
    EXPECT_EQ(samples_of(decode_block(r.block)), c.decoded);
}

INSTANTIATE_TEST_SUITE_P(Stream, GoldenBlock, testing::ValuesIn(golden::all()),
                         [](const testing::TestParamInfo<golden_case>& p) { return p.param.name; });

// Blocks follow each other with no separator, so r.size is the only way to find the next one. It
// must be the block's own length, even though the unpacker is given everything that remains.
TEST(Stream, GoldenBlocksReadOneAfterAnother)
{
    bytes stream;
    for (const golden_case& c : golden::all()) {
        stream.insert(stream.end(), c.coded.begin(), c.coded.end());
    }
    std::size_t at = 0;
    for (const golden_case& c : golden::all()) {
        const unpack_result r = unpack_planes(stream.data() + at, stream.size() - at);
        // A failed read reports size 0, which would leave the position stuck on the same block, so
        // the test ends at once.
        ASSERT_EQ(r.status, unpack_status::block) << c.name;
        EXPECT_EQ(r.depth, c.depth) << c.name;
        at += r.size;
    }
    EXPECT_EQ(at, stream.size());
    EXPECT_EQ(unpack_planes(stream.data() + at, 0).status, unpack_status::end);
}

// --- The bit packer by hand -----------------------------------------------

// Codes 1..7 at samples 1..7 and 5 (binary 101) at sample 255; samples[0]
// holds 0xFF, as an encoded block holds its first sample there.
sample_block hand_block()
{
    sample_block b{};
    b.count = BLOCK_SIZE;
    b.levels = level_table[2];
    b.first = 0x42;
    b.delta_min = -9;
    b.delta_max = 9;
    // If the packer failed to skip sample 0, these bits would set the top bit of each plane,
    // turning the expected 0x55 into 0xD5.
    b.samples[0] = 0xFF;
    for (std::uint8_t i = 1; i <= 7; ++i) {
        b.samples[i] = i;
    }
    b.samples[255] = 5;
    return b;
}

TEST(Stream, PlaneBytesByHand)
{
    // Earliest sample in the top bit; plane p holds bit p of each code.
    //   codes 0 1 2 3 4 5 6 7: bit 0 -> 01010101, bit 1 -> 00110011,
    //   bit 2 -> 00001111. Code 5 last in the plane: bit 0 and bit 2 set.
    const bytes mid = repeat(0x00, 30);
    // Each plane is 1 + 30 + 1 = 32 bytes. The middle plane ends in 0x00 because code 5 has bit 1
    // clear.
    const bytes expected = concat({{0x02, 0x09, 0x42}, {0x55}, mid, {0x01}, {0x33}, mid, {0x00}, {0x0F}, mid, {0x01}});
    EXPECT_EQ(pack(2, hand_block()), expected);

    // At depth index 1 only planes 0 and 1 are written.
    EXPECT_EQ(pack(1, hand_block()), concat({{0x01, 0x09, 0x42}, {0x55}, mid, {0x01}, {0x33}, mid, {0x00}}));
}

TEST(Stream, UnpackDropsTheBitsOfSampleZero)
{
    // Every plane's first byte is FF: sample 0 gets 0, samples 1..7 get the
    // top code; the last byte 01 sets the bits of sample 255 only.
    const bytes coded = concat({{0x02, 0x09, 0x42},
                                {0xFF},
                                repeat(0x00, 30),
                                {0x01},
                                {0xFF},
                                repeat(0x00, 31),
                                {0xFF},
                                repeat(0x00, 30),
                                {0x01}});
    const unpack_result r = unpack(coded);
    ASSERT_EQ(r.status, unpack_status::block);
    EXPECT_EQ(r.block.samples[0], 0);
    for (std::int32_t i = 1; i <= 7; ++i) {
        EXPECT_EQ(r.block.samples[i], 7) << i;
    }
    for (std::int32_t i = 8; i < 255; ++i) {
        ASSERT_EQ(r.block.samples[i], 0) << i;
    }
    // Planes 0 and 2 end in 01 and plane 1 in 00, so the code is 1 + 4 = 5.
    EXPECT_EQ(r.block.samples[255], 5);
    EXPECT_EQ(r.block.first, 0x42);
    EXPECT_EQ(r.block.delta_max, 9);
    EXPECT_EQ(r.block.delta_min, -9);
}

// --- Packer and unpacker as inverses ---------------------------------------

TEST(Stream, PackThenUnpackGivesTheBlockBackAtEveryDepth)
{
    signals::rng rng = signals::make_rng(11);
    for (std::int32_t k = 0; k <= MAX_DEPTH; ++k) {
        for (int trial = 0; trial < 20; ++trial) {
            sample_block b{};
            b.count = BLOCK_SIZE;
            b.levels = level_table[k];
            b.first = static_cast<std::uint8_t>(rng.below(256));
            // The header keeps delta_max in one byte, so 0 to 255 is the whole range that can
            // survive the round trip.
            b.delta_max = static_cast<std::int32_t>(rng.below(256));
            b.delta_min = -b.delta_max;
            b.samples[0] = b.first;
            for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
                // The + 1 brings the top code, equal to levels, into the draw.
                b.samples[i] = static_cast<std::uint8_t>(rng.below(static_cast<std::uint32_t>(b.levels) + 1));
            }

            const bytes coded = pack(k, b);
            ASSERT_EQ(coded.size(), coded_size(k));
            const unpack_result r = unpack(coded);
            ASSERT_EQ(r.status, unpack_status::block);
            EXPECT_EQ(r.depth, k);
            EXPECT_EQ(r.size, coded_size(k));
            EXPECT_EQ(r.block.count, BLOCK_SIZE);
            EXPECT_EQ(r.block.levels, b.levels);
            EXPECT_EQ(r.block.first, b.first);
            EXPECT_EQ(r.block.delta_max, b.delta_max);
            EXPECT_EQ(r.block.delta_min, b.delta_min);
            EXPECT_EQ(r.block.samples[0], 0);
            for (std::int32_t i = 1; i < BLOCK_SIZE; ++i) {
                ASSERT_EQ(r.block.samples[i], b.samples[i]) << "depth " << k << " sample " << i;
            }
        }
    }
}

// Starts from random bytes instead of a valid block, so it also shows that no header or plane bit
// is lost apart from those of sample 0.
TEST(Stream, UnpackThenPackGivesTheBytesBackAtEveryDepth)
{
    signals::rng rng = signals::make_rng(12);
    for (std::int32_t k = 0; k <= MAX_DEPTH; ++k) {
        for (int trial = 0; trial < 20; ++trial) {
            bytes coded(coded_size(k));
            for (auto& byte : coded) {
                byte = static_cast<std::uint8_t>(rng.below(256));
            }
            // The depth byte fixes how many planes are read, so it has to agree with the length
            // chosen above.
            coded[DEPTH_OFFSET] = static_cast<std::uint8_t>(k);
            // Sample 0's bits are always 0 in a packed block.
            for (std::size_t p = 0; p <= static_cast<std::size_t>(k); ++p) {
                // Clears the top bit of each plane's first byte; at k = 2 these are bytes 3, 35
                // and 67. Left set, they would be dropped on unpacking and the repacked bytes
                // would differ.
                coded[HEADER_SIZE + p * PLANE_SIZE] &= 0x7F;
            }

            const unpack_result r = unpack(coded);
            ASSERT_EQ(r.status, unpack_status::block);
            EXPECT_EQ(pack(k, r.block), coded) << "depth " << k;
        }
    }
}

// --- How reading ends -------------------------------------------------------

TEST(Stream, EmptyInputIsTheEndOfTheStream)
{
    const unpack_result r = unpack_planes(nullptr, 0);
    EXPECT_EQ(r.status, unpack_status::end);
    EXPECT_EQ(r.size, 0u);
    // A complete block at depth index 0, passed with length 0: the length alone decides that the
    // stream has ended, not the pointer or what it points at.
    const bytes one_block = concat({{0x00, 0x00, 0x80}, repeat(0x00, 32)});
    EXPECT_EQ(unpack_planes(one_block.data(), 0).status, unpack_status::end);
}

TEST(Stream, DepthByteAboveSevenIsRejectedBeforeAnythingElse)
{
    // The counter is an int because a byte would wrap from 255 to 0 and the loop would not end.
    for (int d = 8; d <= 255; ++d) {
        // One byte is also too short for a header, so getting bad_depth and not truncated shows
        // that the depth is checked before the length.
        const unpack_result alone = unpack(bytes{static_cast<std::uint8_t>(d)});
        EXPECT_EQ(alone.status, unpack_status::bad_depth) << d;
        EXPECT_EQ(alone.size, 0u);
        EXPECT_TRUE(is_empty_block(alone.block)) << d;

        // Long enough for a block of any depth, which leaves the depth byte as the only reason to
        // reject it.
        bytes full = repeat(0x00, CODED_BLOCK_MAX);
        full[0] = static_cast<std::uint8_t>(d);
        EXPECT_EQ(unpack(full).status, unpack_status::bad_depth) << d;
    }
}

TEST(Stream, EveryCutInsideABlockIsTruncated)
{
    signals::rng rng = signals::make_rng(13);
    for (std::int32_t k = 0; k <= MAX_DEPTH; ++k) {
        bytes coded(coded_size(k));
        for (auto& byte : coded) {
            byte = static_cast<std::uint8_t>(rng.below(256));
        }
        coded[DEPTH_OFFSET] = static_cast<std::uint8_t>(k);
        // The whole block must be accepted first, so that the failures below come from the cut
        // alone.
        ASSERT_EQ(unpack(coded).status, unpack_status::block);
        // Starts at 1 because length 0 means the end of the stream, not a truncated block. Lengths
        // 1 and 2 cut inside the header, the rest at its end or within the planes.
        for (std::size_t n = 1; n < coded.size(); ++n) {
            const unpack_result r = unpack(bytes(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(n)));
            ASSERT_EQ(r.status, unpack_status::truncated) << "depth " << k << " length " << n;
            EXPECT_EQ(r.size, 0u);
            EXPECT_TRUE(is_empty_block(r.block)) << "depth " << k << " length " << n;
        }
    }
}

}  // namespace
}  // namespace kralopak
