// The small-machine encoder and runs (device/kralopak_encoder.h,
// device/kralopak_runs.h) against the host's single precision and the
// library.
//
// 1. The integer forms of the quantiser over their whole domain: the step
//    of every range and level count, the quotient and the code of every
//    difference at every step, the code table of every bound and depth,
//    and the quotient of any 16-bit numerator and 24-bit denominator.
// 2. Blocks: the edge blocks at every tolerance and maximum depth, the same
//    depth and coded bytes as the library.
// 3. Runs through files: generated and spoken sound at a grid of settings,
//    the library's streams and decoded samples; cut streams and bad depth
//    bytes end as the library says, with the blocks before them written;
//    read and write failures are told.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec.h"
#include "kralopak_device.h"
#include "kralopak_encoder.h"
#include "kralopak_runs.h"
#include "stream.h"
#include "support/run_tool.h"
#include "support/scratch.h"
#include "support/signals.h"

namespace kralopak {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing_support::scratch;

// --- Single precision in integers ---------------------------------------------

// The significand and exponent of a positive float, as kralopak_dev_single
// holds them (mant * 2^exp, mant 2^23..2^24 - 1), or 0, 0 for zero.
kralopak_dev_single single_of(float f)
{
    if (f == 0.0f) {
        return {0, 0};
    }
    int e = 0;
    const float m = std::frexp(f, &e);  // f = m 2^e, m in [0.5, 1)
    return {static_cast<std::uint32_t>(std::ldexp(m, 24)), e - 24};
}

std::string text_of(const kralopak_dev_single& s)
{
    return std::to_string(s.mant) + " * 2^" + std::to_string(s.exp);
}

bool same(const kralopak_dev_single& a, const kralopak_dev_single& b)
{
    return a.mant == b.mant && a.exp == b.exp;
}

TEST(SmallSingle, StepOfEveryRangeAndLevelCountIsTheSingleQuotient)
{
    for (std::int32_t range = 1; range <= 510; ++range) {
        for (const std::int32_t levels : level_table) {
            kralopak_dev_single got;
            kralopak_dev_step(static_cast<std::uint16_t>(range), static_cast<std::uint8_t>(levels), &got);
            const kralopak_dev_single want = single_of(quant_step(0, range, levels));
            ASSERT_TRUE(same(got, want)) << "range " << range << " levels " << levels << ": " << text_of(got)
                                         << ", single precision " << text_of(want);
        }
    }
}

// Every u of 0..range at the step of every range 1..510 and level count:
// the quotient u / step and the code, as single precision gives them.
TEST(SmallSingle, QuotientAndCodeOfEveryDifferenceAtEveryStep)
{
    for (std::int32_t range = 1; range <= 510; ++range) {
        for (const std::int32_t levels : level_table) {
            const float step = quant_step(0, range, levels);
            kralopak_dev_single s;
            kralopak_dev_step(static_cast<std::uint16_t>(range), static_cast<std::uint8_t>(levels), &s);
            for (std::int32_t u = 0; u <= range; ++u) {
                kralopak_dev_single q;
                kralopak_dev_quotient(static_cast<std::uint16_t>(u), s.mant, &q);
                // u / (mant 2^exp) = (u / mant) 2^-exp.
                if (q.mant != 0) {
                    q.exp -= s.exp;
                }
                const kralopak_dev_single want = single_of(static_cast<float>(u) / step);
                ASSERT_TRUE(same(q, want)) << "range " << range << " levels " << levels << " u " << u << ": "
                                           << text_of(q) << ", single precision " << text_of(want);
                ASSERT_EQ(kralopak_dev_quantise(static_cast<std::uint16_t>(u), &s), quantise(u, step))
                    << "range " << range << " levels " << levels << " u " << u;
            }
        }
    }
}

// The table of every bound M and depth, entry by entry, against the single
// precision quantiser; entries past the range are left alone. The halves
// that the roundings decide are met both ways (M = 19, levels 7, u = 19 is
// one that goes up: 3.5 in exact arithmetic, code 4 in single precision).
TEST(SmallSingle, CodeTableOfEveryBoundAndDepthIsTheQuantiser)
{
    std::int32_t halves_up = 0;
    std::int32_t halves_down = 0;
    for (std::int32_t m = 0; m <= 255; ++m) {
        for (std::int32_t k = 0; k <= MAX_DEPTH; ++k) {
            const std::int32_t levels = level_table[k];
            const std::int32_t range = m == 0 ? 1 : 2 * m;
            const float step = quant_step(-m, m, levels);
            std::uint8_t table[KRALOPAK_DEV_CODE_TABLE_SIZE + 1];
            std::fill(std::begin(table), std::end(table), std::uint8_t{0xA5});
            kralopak_dev_code_table(table, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(k));
            for (std::int32_t u = 0; u <= range; ++u) {
                ASSERT_EQ(table[u], quantise(u, step)) << "m " << m << " k " << k << " u " << u;
                if (2 * u * levels % range == 0 && 2 * u * levels / range % 2 == 1) {
                    const std::int32_t below = 2 * u * levels / range / 2;
                    (table[u] == below ? halves_down : halves_up) += 1;
                }
            }
            for (std::size_t i = static_cast<std::size_t>(range) + 1; i < sizeof table; ++i) {
                ASSERT_EQ(table[i], 0xA5) << "m " << m << " k " << k << ": entry " << i << " written";
            }
        }
    }
    std::uint8_t example[39];
    kralopak_dev_code_table(example, 19, 2);
    EXPECT_EQ(example[19], 4);
    EXPECT_GT(halves_up, 0);
    EXPECT_GT(halves_down, 0);
}

// Any 16-bit numerator over any 24-bit denominator, rounded to single: the
// edges of both ranges and a spread of pairs between them.
TEST(SmallSingle, QuotientOfAnyOperandsIsRoundedAsSinglePrecisionRounds)
{
    std::vector<std::uint32_t> nums = {0, 1, 2, 3, 255, 256, 510, 32767, 32768, 65534, 65535};
    std::vector<std::uint32_t> dens = {1, 2, 3, 7, 255, 65535, 65536, 1u << 23, (1u << 23) + 1, (1u << 24) - 1};
    signals::rng r = signals::make_rng(24);
    for (int i = 0; i < 600; ++i) {
        nums.push_back(r.below(65536));
        dens.push_back(1 + r.below((1u << 24) - 1));
    }
    for (const std::uint32_t num : nums) {
        for (const std::uint32_t den : dens) {
            kralopak_dev_single got;
            kralopak_dev_quotient(static_cast<std::uint16_t>(num), den, &got);
            // Both operands are exact in single, so the division is rounded once.
            const kralopak_dev_single want = single_of(static_cast<float>(num) / static_cast<float>(den));
            ASSERT_TRUE(same(got, want)) << num << " / " << den << ": " << text_of(got) << ", single precision "
                                         << text_of(want);
        }
    }
}

// --- Blocks -----------------------------------------------------------------------

bytes library_compress(const bytes& raw, std::int32_t qlev, std::int32_t qbit)
{
    bytes out(compressed_bound(raw.size()));
    out.resize(compress_blocks(raw.data(), raw.size(), qlev, qbit - 1, out.data()));
    return out;
}

struct edge_block {
    const char* name;
    bytes samples;
};

std::vector<edge_block> edge_blocks()
{
    std::vector<edge_block> out;
    auto make = [&](const char* name, auto sample_at) {
        bytes b(BLOCK_SIZE);
        for (std::int32_t i = 0; i < BLOCK_SIZE; ++i) {
            b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sample_at(i));
        }
        out.push_back({name, b});
    };
    make("equal", [](std::int32_t) { return 80; });
    make("ramp", [](std::int32_t i) { return i; });
    make("alternating 0 255", [](std::int32_t i) { return i % 2 ? 255 : 0; });
    make("0 then 255", [](std::int32_t i) { return i == 0 ? 0 : 255; });
    make("0 then 128", [](std::int32_t i) { return i == 0 ? 0 : 128; });
    make("steps of 19", [](std::int32_t i) { return (i / 8 % 2) * 19 + 100; });
    make("pattern of M 3", [](std::int32_t i) {
        const std::int32_t p[] = {0x64, 0x65, 0x67, 0x6A, 0x6A, 0x69, 0x67, 0x64};
        return p[i % 8];
    });
    make("clipping saw", [](std::int32_t i) { return i * 37 % 256; });
    return out;
}

TEST(SmallBlock, EdgeBlocksAtEveryToleranceAndDepthAsTheLibrary)
{
    for (const edge_block& b : edge_blocks()) {
        for (const std::int32_t qlev : {1, 2, 3, 4, 8, 37, 255}) {
            for (std::int32_t qbit = 1; qbit <= 8; ++qbit) {
                std::uint8_t coded[KRALOPAK_DEV_MAX_BLOCK_BYTES];
                const std::uint8_t k = kralopak_dev_compress_block(b.samples.data(), static_cast<std::uint8_t>(qlev),
                                                                   static_cast<std::uint8_t>(qbit - 1), coded);
                const bytes want = library_compress(b.samples, qlev, qbit);
                ASSERT_EQ(k, want[0]) << b.name << " qlev " << qlev << " qbit " << qbit;
                EXPECT_EQ(bytes(coded, coded + kralopak_dev_block_size(k)), want)
                    << b.name << " qlev " << qlev << " qbit " << qbit;
            }
        }
    }
}

// --- Runs through files -------------------------------------------------------

// One run between two files of dir: in.bin to out.bin. Returns its end.
int run(const scratch& dir, const bytes& input, std::int32_t qlev, std::int32_t qbit)
{
    dir.put("in.bin", input);
    std::FILE* in = std::fopen(testing_support::utf8_of(dir.at("in.bin")).c_str(), "rb");
    std::FILE* out = std::fopen(testing_support::utf8_of(dir.at("out.bin")).c_str(), "wb");
    if (in == nullptr || out == nullptr) {
        ADD_FAILURE() << "cannot open the run's files";
        return -1;
    }
    const int end =
        qlev != 0 ? kralopak_dev_compress(in, out, static_cast<std::uint8_t>(qlev), static_cast<std::uint8_t>(qbit - 1))
                  : kralopak_dev_decompress(in, out);
    std::fclose(out);
    std::fclose(in);
    return end;
}

// What the library decodes from a stream: the samples and the run status
// the same damage gives.
struct decoded {
    bytes samples;
    int end;
};

decoded library_decompress(const bytes& stream)
{
    bytes out((stream.size() / CODED_BLOCK_MIN + 1) * BLOCK_SIZE);
    const decode_progress p =
        decompress_blocks(stream.data(), stream.size(), true, out.data(), out.size() / BLOCK_SIZE);
    out.resize(p.written);
    const int end = p.status == unpack_status::truncated   ? KRALOPAK_DEV_RUN_TRUNCATED
                    : p.status == unpack_status::bad_depth ? KRALOPAK_DEV_RUN_BAD_DEPTH
                                                           : KRALOPAK_DEV_RUN_OK;
    return {out, end};
}

// The generated signals, nine blocks and a partial one each; and speech
// spoken by espeak-ng at 8 kHz when it and SoX are installed.
std::vector<std::pair<std::string, bytes>> sounds(const scratch& dir)
{
    std::vector<std::pair<std::string, bytes>> out;
    for (const char* kind : {"silence", "square", "sine", "noise", "walk", "speech"}) {
        out.emplace_back(kind, signals::by_name(kind, 9 * BLOCK_SIZE + 77, 11));
    }
    if (testing_support::on_path("espeak-ng") && testing_support::on_path("sox")) {
        const auto speak = testing_support::run_process(
            {"espeak-ng", "-w", "spoken.wav", "Sixteen bits were plenty for a sound packer."}, dir.path());
        const auto convert = testing_support::run_process(
            {"sox", "spoken.wav", "-t", "raw", "-r", "8000", "-e", "unsigned", "-b", "8", "-c", "1", "spoken.raw"},
            dir.path());
        if (speak.status == 0 && convert.status == 0) {
            out.emplace_back("spoken", dir.get("spoken.raw"));
        }
    }
    return out;
}

TEST(SmallRun, GeneratedAndSpokenSoundAtAGridOfSettingsAsTheLibrary)
{
    scratch dir;
    for (const auto& [name, raw] : sounds(dir)) {
        for (const std::int32_t qlev : {1, 2, 5, 17, 255}) {
            for (std::int32_t qbit = 1; qbit <= 8; ++qbit) {
                SCOPED_TRACE(name + " qlev " + std::to_string(qlev) + " qbit " + std::to_string(qbit));
                ASSERT_EQ(run(dir, raw, qlev, qbit), KRALOPAK_DEV_RUN_OK);
                const bytes stream = dir.get("out.bin");
                ASSERT_EQ(stream, library_compress(raw, qlev, qbit));
                ASSERT_EQ(run(dir, stream, 0, 0), KRALOPAK_DEV_RUN_OK);
                ASSERT_EQ(dir.get("out.bin"), library_decompress(stream).samples);
            }
        }
    }
}

TEST(SmallRun, ShortInputsGiveWholeBlocksOnly)
{
    scratch dir;
    struct size_case {
        std::size_t raw;
        std::size_t stream;
    };
    for (const size_case c : {size_case{0, 0}, size_case{255, 0}, size_case{300, 35}}) {
        ASSERT_EQ(run(dir, bytes(c.raw, 7), 1, 4), KRALOPAK_DEV_RUN_OK) << c.raw;
        EXPECT_EQ(dir.get("out.bin").size(), c.stream) << c.raw << " bytes";
    }
    ASSERT_EQ(run(dir, {}, 0, 0), KRALOPAK_DEV_RUN_OK);
    EXPECT_TRUE(dir.get("out.bin").empty());
}

// Cut nowhere, inside the first header, right after a depth byte, inside
// the planes, on a block boundary, one byte short; and bad depth bytes at
// the start and after two blocks.
TEST(SmallRun, CutStreamsAndBadDepthBytesEndAsTheLibrarySays)
{
    scratch dir;
    for (const std::int32_t qbit : {1, 4, 8}) {
        const bytes stream = library_compress(signals::speech(9 * BLOCK_SIZE, 5), 1, qbit);
        const std::size_t one = coded_size(stream[0]);
        const std::size_t two = one + coded_size(stream[one]);
        std::vector<bytes> damaged;
        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, HEADER_SIZE, one - 1, one,
                                      one + 1, two - PLANE_SIZE, two, stream.size() - 1}) {
            damaged.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        }
        for (const std::uint8_t bad : {std::uint8_t{8}, std::uint8_t{9}, std::uint8_t{128}, std::uint8_t{255}}) {
            for (const std::size_t at : {std::size_t{0}, two}) {
                damaged.push_back(stream);
                damaged.back()[at] = bad;
            }
        }
        for (const bytes& d : damaged) {
            SCOPED_TRACE("qbit " + std::to_string(qbit) + ", " + std::to_string(d.size()) + " bytes, first " +
                         (d.empty() ? std::string("none") : std::to_string(d[0])));
            const decoded want = library_decompress(d);
            EXPECT_EQ(run(dir, d, 0, 0), want.end);
            EXPECT_EQ(dir.get("out.bin"), want.samples);
        }
    }
}

// A stream open only for writing fails every read, one open only for
// reading every write. Windows' C library reads a stream open only for
// appending as one at its end, with no error, so there only the write
// failures can be made this way.
TEST(SmallRun, ReadAndWriteFailuresAreTold)
{
    scratch dir;
    const bytes raw = signals::walk(4 * BLOCK_SIZE);
    dir.put("raw.bin", raw);
    dir.put("stream.bin", library_compress(raw, 1, 4));
    struct failure_case {
        bool compress;
        const char* in_mode;
        const char* out_mode;
        int end;
    };
    const failure_case cases[] = {
#ifndef _WIN32
        {true, "ab", "wb", KRALOPAK_DEV_RUN_READ_FAILED},
        {false, "ab", "wb", KRALOPAK_DEV_RUN_READ_FAILED},
#endif
        {true, "rb", "rb", KRALOPAK_DEV_RUN_WRITE_FAILED},
        {false, "rb", "rb", KRALOPAK_DEV_RUN_WRITE_FAILED},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(std::string(c.compress ? "compress" : "decompress") + " from " + c.in_mode + " to " + c.out_mode);
        dir.put("out.bin", {});
        std::FILE* in =
            std::fopen(testing_support::utf8_of(dir.at(c.compress ? "raw.bin" : "stream.bin")).c_str(), c.in_mode);
        std::FILE* out = std::fopen(testing_support::utf8_of(dir.at("out.bin")).c_str(), c.out_mode);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(c.compress ? kralopak_dev_compress(in, out, 1, 3) : kralopak_dev_decompress(in, out), c.end);
        std::fclose(out);
        std::fclose(in);
    }
}

}  // namespace
}  // namespace kralopak
