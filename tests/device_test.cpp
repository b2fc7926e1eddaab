// The device decoder (device/kralopak_device.c) against the library.
//
// 1. Its difference table, for every M, depth and code, against
//    detail::diff_table, the integer formula of the stream layout and the
//    single-precision reconstruction.
// 2. Every code of every quantiser through whole blocks, beside its mirror
//    code and from the sample range's ends and middle, against
//    decompress_blocks.
// 3. Generated signals compressed by the library at many settings, whole,
//    cut and with bad depth bytes, walked in memory and fed in pieces:
//    the same samples and the same end condition as decompress_blocks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "checks.h"
#include "codec_internal.h"
#include "kralopak_device.h"
#include "stream.h"
#include "support/signals.h"

namespace kralopak {
namespace {

using bytes = std::vector<std::uint8_t>;

// --- The table -------------------------------------------------------------

// The difference of code c as kralopak_device.h says to read the table:
// codes with the top bit clear subtract their entry, the others add their
// mirror's entry and range - 2M.
std::int32_t table_difference(const std::uint8_t* table, std::int32_t m, std::int32_t k, std::int32_t c)
{
    const std::int32_t levels = level_table[k];
    const std::int32_t shift = 7 - k;
    if (c < (1 << k)) {
        return -table[c << shift];
    }
    return (m == 0 ? 1 : 0) + table[(levels - c) << shift];
}

TEST(DeviceTable, EveryCodeOfEveryQuantiserAsTheLibraryAndTheFormula)
{
    std::string first_failure;
    std::int32_t failures = 0;
    for (std::int32_t m = 0; m <= detail::MAX_M; ++m) {
        for (std::int32_t k = 0; k <= MAX_DEPTH; ++k) {
            // Built twice over different fillings: entries the table does
            // not own must keep the filling.
            std::uint8_t a[KRALOPAK_DEV_TABLE_SIZE];
            std::uint8_t b[KRALOPAK_DEV_TABLE_SIZE];
            for (std::int32_t i = 0; i < KRALOPAK_DEV_TABLE_SIZE; ++i) {
                a[i] = static_cast<std::uint8_t>(i);
                b[i] = static_cast<std::uint8_t>(255 - i);
            }
            kralopak_dev_build_table(a, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(k));
            kralopak_dev_build_table(b, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(k));
            const std::int32_t stride = 1 << (7 - k);
            for (std::int32_t i = 0; i < KRALOPAK_DEV_TABLE_SIZE; ++i) {
                const bool owned = i % stride == 0 && i / stride < (1 << k);
                const bool ok = owned ? a[i] == b[i] : (a[i] == i && b[i] == 255 - i);
                if (!ok) {
                    ++failures;
                    if (first_failure.empty()) {
                        first_failure = "m " + std::to_string(m) + " k " + std::to_string(k) + ": entry " +
                                        std::to_string(i) + (owned ? " depends on the filling" : " was written");
                    }
                }
            }
            const std::int32_t levels = level_table[k];
            const std::int32_t range = m == 0 ? 1 : 2 * m;
            const std::int16_t* library = detail::diff_table(m, k);
            const float step = quant_step(-m, m, levels);
            for (std::int32_t c = 0; c <= levels; ++c) {
                const std::int32_t formula = (2 * c * range + levels) / (2 * levels) - m;
                const std::int32_t device = table_difference(a, m, k, c);
                // The single-precision reconstruction itself, which the
                // small-machine encoder rebuilds its samples by too.
                const std::int32_t single = reconstruct(c, step) - m;
                if (device != formula || library[c] != formula || single != formula) {
                    ++failures;
                    if (first_failure.empty()) {
                        first_failure = "m " + std::to_string(m) + " k " + std::to_string(k) + " code " +
                                        std::to_string(c) + ": device " + std::to_string(device) + ", library " +
                                        std::to_string(library[c]) + ", single precision " + std::to_string(single) +
                                        ", formula " + std::to_string(formula);
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0) << "first: " << first_failure;
}

// --- Every code through whole blocks ----------------------------------------

// One coded block of depth k and bound m whose samples 1..255 carry code c
// and its mirror levels - c in turn, from `first`.
bytes mirrored_block(std::int32_t k, std::int32_t m, std::uint8_t first, std::int32_t c)
{
    const std::int32_t levels = level_table[k];
    bytes block(coded_size(k), 0);
    block[DEPTH_OFFSET] = static_cast<std::uint8_t>(k);
    block[M_OFFSET] = static_cast<std::uint8_t>(m);
    block[FIRST_OFFSET] = first;
    for (std::int32_t s = 1; s < BLOCK_SIZE; ++s) {
        const std::int32_t code = s % 2 == 1 ? c : levels - c;
        for (std::int32_t p = 0; p <= k; ++p) {
            if ((code >> p) & 1) {
                block[HEADER_SIZE + PLANE_SIZE * static_cast<std::size_t>(p) + static_cast<std::size_t>(s / 8)] |=
                    static_cast<std::uint8_t>(0x80 >> (s % 8));
            }
        }
    }
    return block;
}

TEST(DeviceBlock, EveryCodeOfEveryQuantiserDecodesAsTheLibraryDecodes)
{
    // Per m and first sample one stream of every code at every depth.
    for (const std::uint8_t first : {std::uint8_t{0}, std::uint8_t{128}, std::uint8_t{255}}) {
        for (std::int32_t m = 0; m <= detail::MAX_M; ++m) {
            bytes stream;
            for (std::int32_t k = 0; k <= MAX_DEPTH; ++k) {
                for (std::int32_t c = 0; c <= level_table[k]; ++c) {
                    const bytes block = mirrored_block(k, m, first, c);
                    stream.insert(stream.end(), block.begin(), block.end());
                }
            }
            const checks::device_result got = checks::decode_on_device(stream.data(), stream.size());
            bytes want(stream.size() / CODED_BLOCK_MIN * BLOCK_SIZE);
            const decode_progress p =
                decompress_blocks(stream.data(), stream.size(), true, want.data(), want.size() / BLOCK_SIZE);
            want.resize(p.written);
            ASSERT_EQ(got.failure, "") << "m " << m << ", first " << int{first};
            ASSERT_EQ(got.status, unpack_status::end) << "m " << m << ", first " << int{first};
            ASSERT_TRUE(got.samples == want) << "m " << m << ", first " << int{first};
        }
    }
}

// --- Whole streams ------------------------------------------------------------

// The signals of tests/support/signals.h, nine blocks and a partial one.
std::vector<std::pair<std::string, bytes>> signals_to_code()
{
    std::vector<std::pair<std::string, bytes>> out;
    for (const char* kind : {"silence", "square", "sine", "noise", "walk", "speech"}) {
        out.emplace_back(kind, signals::by_name(kind, 9 * BLOCK_SIZE + 77, 3));
    }
    return out;
}

bytes compress(const bytes& raw, std::int32_t qlev, std::int32_t qbit)
{
    bytes out(compressed_bound(raw.size()));
    out.resize(compress_blocks(raw.data(), raw.size(), qlev, qbit - 1, out.data()));
    return out;
}

TEST(DeviceStream, GeneratedSignalsAtManySettingsDecodeAsTheLibraryDecodes)
{
    for (const auto& [name, raw] : signals_to_code()) {
        for (const std::int32_t qlev : {1, 2, 5, 17, 255}) {
            for (std::int32_t qbit = 1; qbit <= 8; ++qbit) {
                const bytes stream = compress(raw, qlev, qbit);
                EXPECT_EQ(checks::check_device(stream.data(), stream.size()), "")
                    << name << " qlev " << qlev << " qbit " << qbit;
            }
        }
    }
}

// Where a stream can end: nowhere, inside the first header, right after a
// depth byte, inside the planes, on a block boundary, one byte short.
TEST(DeviceStream, CutStreamsEndAsTheLibrarySays)
{
    for (const auto& [name, raw] : signals_to_code()) {
        for (const std::int32_t qbit : {1, 4, 8}) {
            const bytes stream = compress(raw, 1, qbit);
            const std::size_t one = coded_size(stream[0]);
            const std::size_t two = one + coded_size(stream[one]);
            struct cut_case {
                std::size_t size;
                unpack_status status;
                std::size_t blocks;
            };
            const cut_case cuts[] = {
                {0, unpack_status::end, 0},
                {1, unpack_status::truncated, 0},
                {2, unpack_status::truncated, 0},
                {HEADER_SIZE, unpack_status::truncated, 0},
                {one - 1, unpack_status::truncated, 0},
                {one, unpack_status::end, 1},
                {one + 1, unpack_status::truncated, 1},
                {two - PLANE_SIZE, unpack_status::truncated, 1},
                {two, unpack_status::end, 2},
                {stream.size() - 1, unpack_status::truncated, 8},
            };
            for (const cut_case& cut : cuts) {
                const checks::device_result d = checks::decode_on_device(stream.data(), cut.size);
                EXPECT_EQ(d.status, cut.status) << name << " qbit " << qbit << " cut at " << cut.size;
                EXPECT_EQ(d.samples.size(), cut.blocks * BLOCK_SIZE) << name << " cut at " << cut.size;
                EXPECT_EQ(checks::check_device(stream.data(), cut.size), "")
                    << name << " qbit " << qbit << " cut at " << cut.size;
            }
        }
    }
}

TEST(DeviceStream, BadDepthBytesEndTheStreamAfterTheBlocksBeforeThem)
{
    const bytes raw = signals::speech(9 * BLOCK_SIZE, 5);
    for (const std::int32_t qbit : {1, 8}) {
        const bytes stream = compress(raw, 1, qbit);
        const std::size_t two = coded_size(stream[0]) + coded_size(stream[coded_size(stream[0])]);
        for (const std::uint8_t bad : {std::uint8_t{8}, std::uint8_t{9}, std::uint8_t{128}, std::uint8_t{255}}) {
            for (const std::size_t at : {std::size_t{0}, two}) {
                bytes damaged = stream;
                damaged[at] = bad;
                const checks::device_result d = checks::decode_on_device(damaged.data(), damaged.size());
                EXPECT_EQ(d.status, unpack_status::bad_depth) << "byte " << int{bad} << " at " << at;
                EXPECT_EQ(d.samples.size(), at == 0 ? 0 : 2 * BLOCK_SIZE);
                EXPECT_EQ(checks::check_device(damaged.data(), damaged.size()), "")
                    << "byte " << int{bad} << " at " << at;
            }
        }
    }
}

TEST(DeviceStream, BlockSizeOfEveryFirstByte)
{
    for (std::int32_t b = 0; b <= 255; ++b) {
        const std::size_t want = b <= MAX_DEPTH ? coded_size(b) : 0;
        EXPECT_EQ(kralopak_dev_block_size(static_cast<std::uint8_t>(b)), want) << "byte " << b;
    }
}

}  // namespace
}  // namespace kralopak
