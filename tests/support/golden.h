// Golden blocks: small sound blocks with the coded block each gives at
// qlev 1, byte for byte, and what that coded block decodes to. Shared by
// the stream tests (packer and unpacker) and the whole-tool tests.
#ifndef KRALOPAK_TESTS_GOLDEN_H
#define KRALOPAK_TESTS_GOLDEN_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/blocks.h"

namespace kralopak::golden {

using fixtures::bytes;
using fixtures::concat;
using fixtures::repeat;

struct block {
    std::string name;
    bytes samples;           // 256 input samples
    std::int32_t max_depth;  // qbit - 1 for the depth choice at qlev 1
    std::int32_t depth;      // the depth index it gets
    bytes coded;             // the coded block
    bytes decoded;           // the 256 samples it decodes to
};

// Failure reports show a block by its name.
inline void PrintTo(const block& b, std::ostream* os)
{
    *os << b.name;
}

// One bit plane: its first byte, then 31 bytes of `rest`.
inline bytes plane(std::uint8_t head, std::uint8_t rest)
{
    return concat({{head}, repeat(rest, 31)});
}

// `cycle` repeated, cut to n entries.
inline bytes repeated(const bytes& cycle, std::size_t n)
{
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = cycle[i % cycle.size()];
    }
    return out;
}

// A coded block at depth index 0 with M = 0: 256 samples of `value`.
inline bytes flat_coded(std::uint8_t value)
{
    return concat({{0x00, 0x00, value}, repeat(0x00, 32)});
}

// 256 equal samples: one bit, M = 0, all codes 0.
inline block constant()
{
    return {"constant", repeat(0x80, 256), 3, 0, flat_coded(0x80), repeat(0x80, 256)};
}

// The ramp 0, 1, ..., 255: one bit reproduces it; sample 0's code is
// written as 0 although the other codes are 1.
inline block ramp()
{
    return {"ramp", fixtures::ramp(), 3, 0, concat({{0x00, 0x01, 0x00}, plane(0x7F, 0xFF)}), fixtures::ramp()};
}

// 64 65 67 6A 6A 69 67 64 repeated: M = 3, codes 5 6 7 3 2 1 0 3 ... at
// depth index 2, which reproduces it; sample 0 holds 0x64, whose bit 2
// must not reach plane 2.
inline block pattern()
{
    const bytes samples = repeated({0x64, 0x65, 0x67, 0x6A, 0x6A, 0x69, 0x67, 0x64}, 256);
    return {
        "pattern", samples, 3, 2, concat({{0x02, 0x03, 0x64}, plane(0x5A, 0xDA), plane(0x3C, 0xBC), repeat(0x70, 32)}),
        samples};
}

// 0 then 255 samples of FF: the single-precision tie puts it at depth
// index 2, reproduced exactly.
inline block zero_then_full()
{
    const bytes samples = concat({{0x00}, repeat(0xFF, 255)});
    return {"zero_then_full",
            samples,
            3,
            2,
            concat({{0x02, 0xFF, 0x00}, plane(0x40, 0x00), plane(0x40, 0x00), plane(0x7F, 0xFF)}),
            samples};
}

// 0 then 255 samples of 128 (M = 128): no depth index below 7 reproduces
// it, so at qlev 1 it takes the largest allowed depth; at depth index 7 it
// is 259 bytes, off by one at every other sample.
inline block zero_then_half()
{
    const bytes half_plane = plane(0x6A, 0xAA);  // codes 0, 255, 127, 128, 127, ... bits 0..6
    return {"zero_then_half",
            concat({{0x00}, repeat(0x80, 255)}),
            7,
            7,
            concat({{0x07, 0x80, 0x00},
                    half_plane,
                    half_plane,
                    half_plane,
                    half_plane,
                    half_plane,
                    half_plane,
                    half_plane,
                    repeat(0x55, 32)}),
            concat({{0x00}, repeated({0x80, 0x7F}, 255)})};
}

inline std::vector<block> all()
{
    return {constant(), ramp(), pattern(), zero_then_full(), zero_then_half()};
}

}  // namespace kralopak::golden

#endif
