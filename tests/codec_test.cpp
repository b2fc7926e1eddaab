#include <gtest/gtest.h>

#include "codec.h"

namespace kralopak {
namespace {

TEST(Codec, SmokeEqualSamples)
{
    sample_block b{};
    for (auto& s : b.samples) s = 80;
    b.count = BLOCK_SIZE;
    b.levels = 1;
    const sample_block e = encode_block(b);
    EXPECT_EQ(e.delta_max, 0);
    const sample_block d = decode_block(e);
    for (int i = 0; i < BLOCK_SIZE; ++i) EXPECT_EQ(d.samples[i], 80);
}

}  // namespace
}  // namespace kralopak
