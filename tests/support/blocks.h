// Small byte and block fixtures shared by the unit and whole-tool tests.
#ifndef KRALOPAK_TESTS_BLOCKS_H
#define KRALOPAK_TESTS_BLOCKS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "codec.h"

namespace kralopak::fixtures {

using bytes = std::vector<std::uint8_t>;

inline bytes repeat(std::uint8_t value, std::size_t n)
{
    return bytes(n, value);
}

// Joins pieces: concat({{0x00, 0x01}, repeat(0xFF, 31)}).
inline bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The block 0, 1, 2, ..., 255.
inline bytes ramp()
{
    bytes out(BLOCK_SIZE);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(i);
    }
    return out;
}

// A full block of 256 samples ready for encode_block or choose_depth; the
// samples beyond the given ones are 0.
inline sample_block make_block(const bytes& samples, std::int32_t levels = level_table[0])
{
    sample_block b{};
    for (std::size_t i = 0; i < samples.size() && i < BLOCK_SIZE; ++i) {
        b.samples[i] = samples[i];
    }
    b.count = BLOCK_SIZE;
    b.levels = levels;
    return b;
}

// Two blocks compared field by field (the record has padding that a byte
// compare would read), naming what differs.
inline ::testing::AssertionResult same_block(const sample_block& a, const sample_block& b)
{
    if (std::memcmp(a.samples, b.samples, BLOCK_SIZE) != 0) {
        return ::testing::AssertionFailure() << "samples differ";
    }
    if (a.count != b.count || a.levels != b.levels || a.first != b.first || a.delta_min != b.delta_min ||
        a.delta_max != b.delta_max) {
        return ::testing::AssertionFailure() << "fields differ";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace kralopak::fixtures

#endif
