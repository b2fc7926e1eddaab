// The whole tool run as a process: exit status, standard output byte for
// byte, standard error and the bytes of the output file, for the command
// line, the decompression run, the compression run, file failures and the
// refusal to write over the input. Every test works in a fresh directory of
// its own, so tests can run in parallel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app.h"
#include "pipeline.h"
#include "stream.h"
#include "support/blocks.h"
#include "support/child.h"
#include "support/golden.h"
#include "support/reference.h"
#include "support/run_tool.h"
#include "support/signals.h"

namespace kralopak {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing_support::run_result;

constexpr std::size_t BLOCK = 256;
constexpr std::size_t PLANE = 32;

using reference::size_of;
using testing_support::scratch;

// The tool runs in the test's directory, so file names are given, and
// echoed, as typed.
run_result run(const scratch& dir, const std::vector<std::string>& args)
{
    return testing_support::run_tool(args, dir.path());
}

// --- Stream and sound helpers ------------------------------------------------

bytes head(const bytes& b, std::size_t n)
{
    return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

using golden::flat_coded;

std::size_t stream_size(const std::vector<int>& depths)
{
    std::size_t n = 0;
    for (const int k : depths) {
        n += size_of(k);
    }
    return n;
}

// --- Console text --------------------------------------------------------------

// The console keeps the platform's line ends: on Windows standard output and
// standard error are in text mode, and every "\n" comes out as "\r\n".
#ifdef _WIN32
const std::string NL = "\r\n";
#else
const std::string NL = "\n";
#endif

const std::string BANNER = NL + NL;
const std::string USAGE = NL + "Usage: KRALO e|d infile outfile qlev qbit" + NL;
const std::string DONE = "Done." + NL;

// What a run prints before it starts its work.
std::string start_text(char mode, const std::string& in, const std::string& out)
{
    const std::string what = mode == 'e' ? "Compressing" : "Decompressing";
    return BANNER + NL + what + " 8bit mono unsigned raw sound data..." + NL + NL + in + " -=> " + out + " ... ";
}

std::string failure_line(const std::string& what, const std::string& file, int err)
{
    return "kralopak: " + what + ": '" + file + "': " + std::strerror(err) + NL;
}

// Runs a mode that must succeed and checks everything it printed.
void expect_success(const scratch& dir, const std::vector<std::string>& args)
{
    const run_result r = run(dir, args);
    const char mode = static_cast<char>(std::tolower(static_cast<unsigned char>(args.at(0)[0])));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, start_text(mode, args.at(1), args.at(2)) + DONE);
    EXPECT_EQ(r.err, "");
}

bytes compress(const scratch& dir, const bytes& sound, const std::vector<std::string>& options = {})
{
    dir.put("c.raw", sound);
    std::vector<std::string> args{"e", "c.raw", "c.kpk"};
    args.insert(args.end(), options.begin(), options.end());
    expect_success(dir, args);
    return dir.get("c.kpk");
}

bytes decompress(const scratch& dir, const bytes& stream)
{
    dir.put("d.kpk", stream);
    expect_success(dir, {"d", "d.kpk", "d.raw"});
    return dir.get("d.raw");
}

// --- Command line ----------------------------------------------------------------

struct usage_case {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const usage_case& c, std::ostream* os)
{
    *os << c.name;
}

class Usage : public ::testing::TestWithParam<usage_case> {};

TEST_P(Usage, PrintsUsageAndTouchesNoFile)
{
    scratch dir;
    const run_result r = run(dir, GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, BANNER + USAGE);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Usage,
                         ::testing::Values(usage_case{"no_arguments", {}}, usage_case{"mode_only", {"e"}},
                                           usage_case{"two_arguments", {"e", "in.raw"}},
                                           usage_case{"two_arguments_decompress", {"d", "in.kpk"}},
                                           usage_case{"two_arguments_bad_mode", {"x", "in.raw"}}),
                         [](const auto& p) { return std::string(p.param.name); });

class NotAMode : public ::testing::TestWithParam<usage_case> {};

// Anything but e, E, d, D prints the banner only; the files named are not
// opened, so a missing input gives no error and no output appears.
TEST_P(NotAMode, PrintsBannerOnly)
{
    scratch dir;
    const run_result r = run(dir, GetParam().args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLine, NotAMode,
                         ::testing::Values(usage_case{"x", {"x", "missing.raw", "out.kpk"}},
                                           usage_case{"ee", {"ee", "missing.raw", "out.kpk"}},
                                           usage_case{"enc", {"enc", "missing.raw", "out.kpk", "3", "3"}},
                                           usage_case{"dd", {"dd", "missing.kpk", "out.raw"}},
                                           usage_case{"empty", {"", "missing.raw", "out.kpk"}},
                                           usage_case{"e_space", {"e ", "missing.raw", "out.kpk"}}),
                         [](const auto& p) { return std::string(p.param.name); });

// The options as the compression run sees them, told by the depth bytes of
// three blocks followed by a partial block: how qbit becomes the largest
// depth index and qlev reaches the depth choice. (How each option text
// reads and clamps is args_test's table.) At qlev 1 the first two take the
// largest allowed depth (no depth below 7 reproduces the first); the third
// passes at depth index 2. At qlev 255 the third still fails one bit by
// exactly 255 at its third sample and passes at depth index 1; any larger
// tolerance would pass it at depth index 0.
struct option_case {
    const char* name;
    std::vector<std::string> options;  // after "e in.raw out.kpk"
    std::vector<int> depths;
};

void PrintTo(const option_case& c, std::ostream* os)
{
    *os << c.name;
}

class Options : public ::testing::TestWithParam<option_case> {};

TEST_P(Options, SetTheDepth)
{
    const option_case& c = GetParam();
    scratch dir;
    const bytes sound = concat(
        {golden::zero_then_half().samples, signals::noise(BLOCK, 5), golden::zero_then_full().samples, repeat(9, 10)});
    dir.put("in.raw", sound);
    std::vector<std::string> args{"e", "in.raw", "out.kpk"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    expect_success(dir, args);

    const bytes out = dir.get("out.kpk");
    const reference::header_walk w = reference::walk_headers(out);
    EXPECT_EQ(w.status, unpack_status::end);
    EXPECT_EQ(w.depths, c.depths);
    EXPECT_EQ(out.size(), stream_size(c.depths));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Options,
                         ::testing::Values(option_case{"defaults", {}, {3, 3, 2}},
                                           option_case{"qbit_8", {"1", "8"}, {7, 7, 2}},
                                           option_case{"qbit_6", {"1", "6"}, {5, 5, 2}},
                                           option_case{"qbit_1", {"1", "1"}, {0, 0, 0}},
                                           option_case{"qlev_255", {"255", "8"}, {0, 0, 1}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Numbers beyond 16 bits: read in 32 bits they clamp high; a build that
// reads them in 16 bits, as the DOS build does, first cuts them to their low
// 16 bits read as signed (32768 is -32768, 65536 is 0, 65540 is 4).
std::vector<option_case> width_cases()
{
    if (OPTION_BITS == 16) {
        return {
            option_case{"bits16_32768_and_65540_read_as_1_and_4", {"32768", "65540"}, {3, 3, 2}},
            option_case{"bits16_qbit_65536_is_1", {"1", "65536"}, {0, 0, 0}},
            option_case{"bits16_qlev_65791_is_255", {"65791", "8"}, {0, 0, 1}},
        };
    }
    return {
        option_case{"bits32_32768_and_65540_clamp_high", {"32768", "65540"}, {0, 0, 1}},
        option_case{"bits32_qbit_65536_is_8", {"1", "65536"}, {7, 7, 2}},
        option_case{"bits32_qbit_65540_is_8", {"1", "65540"}, {7, 7, 2}},
    };
}

INSTANTIATE_TEST_SUITE_P(OptionWidth, Options, ::testing::ValuesIn(width_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CommandLine, UpperCaseModesWork)
{
    scratch dir;
    dir.put("in.raw", golden::pattern().samples);
    expect_success(dir, {"E", "in.raw", "out.kpk"});
    EXPECT_EQ(dir.get("out.kpk"), golden::pattern().coded);
    expect_success(dir, {"D", "out.kpk", "back.raw"});
    EXPECT_EQ(dir.get("back.raw"), golden::pattern().samples);
}

TEST(CommandLine, DecompressIgnoresOptions)
{
    scratch dir;
    const bytes stream = concat({golden::pattern().coded, flat_coded(0x33), golden::zero_then_full().coded});
    dir.put("in.kpk", stream);
    expect_success(dir, {"d", "in.kpk", "plain.raw"});
    expect_success(dir, {"d", "in.kpk", "opts.raw", "7", "7"});
    expect_success(dir, {"d", "in.kpk", "more.raw", "1", "1", "x"});
    const bytes expected = concat({golden::pattern().samples, repeat(0x33, BLOCK), golden::zero_then_full().samples});
    EXPECT_EQ(dir.get("plain.raw"), expected);
    EXPECT_EQ(dir.get("opts.raw"), expected);
    EXPECT_EQ(dir.get("more.raw"), expected);
}

#ifndef _WIN32
// The file line is on standard output before the run starts its work: a
// user waiting on a slow input sees what the tool is doing. The input is a
// FIFO nobody writes to until the line has been read.
TEST(Console, FileLineShowsBeforeTheRunReads)
{
    for (const char mode : {'e', 'd'}) {
        SCOPED_TRACE(std::string(1, mode));
        scratch dir;
        ASSERT_EQ(mkfifo(dir.at("slow").c_str(), 0600), 0);
        testing_support::child run({KRALOPAK_EXE, std::string(1, mode), "slow", "out"}, dir.path());
        ASSERT_TRUE(run.started());
        const std::string line = start_text(mode, "slow", "out");
        EXPECT_EQ(run.read_until(1, line, std::chrono::seconds(10)), line);

        // Now the input: one block, and the run completes.
        const bytes data = mode == 'e' ? repeat(7, BLOCK) : flat_coded(7);
        {
            std::ofstream fifo(dir.at("slow"), std::ios::binary);
            fifo.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
        EXPECT_EQ(run.read_all(1), line + DONE);
        EXPECT_EQ(run.wait(), 0);
        EXPECT_EQ(dir.get("out"), mode == 'e' ? flat_coded(7) : repeat(7, BLOCK));
    }
}
#endif

// --- Decompression ---------------------------------------------------------------

struct decode_case {
    const char* name;
    bytes stream;
    int status;
    bytes output;
};

void PrintTo(const decode_case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<decode_case> decode_cases()
{
    const bytes cut_planes = concat({{0, 0, 128}, repeat(0, 10)});
    // Many blocks, so that blocks straddle the places where the run reads
    // more input and writes out what it has decoded.
    bytes long_stream;
    bytes long_sound;
    for (int i = 0; i < 1500; ++i) {
        const bool wave = i % 3 != 0;
        const bytes b = wave ? golden::pattern().coded : flat_coded(static_cast<std::uint8_t>(i));
        long_stream.insert(long_stream.end(), b.begin(), b.end());
        const bytes s = wave ? golden::pattern().samples : repeat(static_cast<std::uint8_t>(i), BLOCK);
        long_sound.insert(long_sound.end(), s.begin(), s.end());
    }
    const bytes long_head = head(long_sound, 1499 * BLOCK);
    // Blocks that end CODED_BLOCK_MAX - 1 bytes before the end of a read,
    // then more: the run must read on rather than wait for a block it
    // already lacks bytes of. The tool's first read takes FIRST_READ bytes;
    // then its window reads what it lacks of a decoding chunk. Every block
    // before the edges is flat (M = 0, zero planes) at some depth, so it
    // decodes to 256 samples of its first sample whatever its depth.
    const std::size_t short_of = CODED_BLOCK_MAX - 1;
    const std::size_t edge1 = FIRST_READ - short_of;
    const std::size_t edge2 = lib::DECODE_CHUNK - short_of;
    std::size_t flat_blocks = 0;
    const auto flat_run = [&](std::size_t size) {
        bytes out;
        std::size_t count = 1;  // blocks: 3 count = size mod 32, and room enough
        while ((3 * count) % PLANE != size % PLANE || size_of(7) * count < size) {
            ++count;
        }
        std::size_t planes = (size - 3 * count) / PLANE;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t here = std::min<std::size_t>(8, planes - (count - 1 - i));
            planes -= here;
            const bytes b = concat({{static_cast<std::uint8_t>(here - 1), 0, 0x40}, repeat(0, PLANE * here)});
            out.insert(out.end(), b.begin(), b.end());
        }
        flat_blocks += count;
        return out;
    };
    const bytes edge_stream =
        concat({flat_run(edge1), flat_run(edge2 - edge1), golden::zero_then_half().coded, golden::pattern().coded});
    EXPECT_EQ(edge_stream.size(), edge2 + CODED_BLOCK_MAX + golden::pattern().coded.size());
    const bytes edge_sound =
        concat({repeat(0x40, flat_blocks * BLOCK), golden::zero_then_half().decoded, golden::pattern().decoded});
    return {
        {"empty", {}, 0, {}},
        {"flat_block", flat_coded(0x5A), 0, repeat(0x5A, BLOCK)},
        {"wave_block", golden::pattern().coded, 0, golden::pattern().samples},
        {"ramp_block", golden::ramp().coded, 0, ramp()},
        {"step_block", golden::zero_then_full().coded, 0, golden::zero_then_full().samples},
        {"three_blocks", concat({golden::zero_then_full().coded, golden::ramp().coded, flat_coded(1)}), 0,
         concat({golden::zero_then_full().samples, ramp(), repeat(1, BLOCK)})},
        {"first_byte_8", {8}, 2, {}},
        {"first_byte_FF_before_a_block", concat({{0xFF}, flat_coded(1)}), 2, {}},
        {"block_then_8", concat({flat_coded(0x5A), {8}}), 2, repeat(0x5A, BLOCK)},
        {"block_then_8_and_more", concat({golden::pattern().coded, {8, 0, 0}, repeat(0, 40)}), 2,
         golden::pattern().samples},
        {"single_byte_0", {0}, 1, {}},
        {"header_only", {0, 0, 128}, 1, {}},
        {"cut_in_planes", cut_planes, 1, {}},
        {"block_then_cut_block", concat({flat_coded(0x5A), {0, 0, 128}, repeat(0, 31)}), 1, repeat(0x5A, BLOCK)},
        {"depth_7_cut_in_last_plane", concat({{7, 200, 17}, repeat(0x55, 8 * PLANE - 1)}), 1, {}},
        {"long_stream", long_stream, 0, long_sound},
        {"long_stream_cut", head(long_stream, long_stream.size() - 1), 1, long_head},
        {"long_stream_then_8", concat({long_stream, {9}}), 2, long_sound},
        {"block_ends_258_bytes_before_a_read_ends", edge_stream, 0, edge_sound},
    };
}

class Decompress : public ::testing::TestWithParam<decode_case> {};

TEST_P(Decompress, StatusOutputAndMessages)
{
    const decode_case& c = GetParam();
    scratch dir;
    dir.put("in.kpk", c.stream);
    const run_result r = run(dir, {"d", "in.kpk", "out.raw"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, start_text('d', "in.kpk", "out.raw") + (c.status == 0 ? DONE : ""));
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(dir.has("out.raw"));
    const bytes out = dir.get("out.raw");
    EXPECT_EQ(out.size(), c.output.size());
    EXPECT_TRUE(out == c.output) << "output bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Decompression, Decompress, ::testing::ValuesIn(decode_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// A two-block stream cut after every byte: only a cut between blocks is a
// regular end; every other cut is a truncated block, and the output keeps
// the blocks before it.
TEST(Decompression, StreamCutAtEveryByte)
{
    scratch dir;
    const bytes first = flat_coded(0x21);
    const bytes stream = concat({first, golden::pattern().coded});
    const bytes whole = concat({repeat(0x21, BLOCK), golden::pattern().samples});
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        dir.put("in.kpk", head(stream, cut));
        const run_result r = run(dir, {"d", "in.kpk", "out.raw"});
        const bool regular = cut == 0 || cut == first.size() || cut == stream.size();
        const std::size_t blocks = cut < first.size() ? 0 : (cut < stream.size() ? 1 : 2);
        EXPECT_EQ(r.status, regular ? 0 : 1);
        EXPECT_EQ(r.out, start_text('d', "in.kpk", "out.raw") + (regular ? DONE : ""));
        EXPECT_EQ(dir.get("out.raw"), head(whole, blocks * BLOCK));
    }
}

// --- Compression -----------------------------------------------------------------

struct encode_case {
    const char* name;
    bytes sound;
    std::vector<std::string> options;
    bytes stream;
};

void PrintTo(const encode_case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<encode_case> encode_cases()
{
    return {
        {"empty", {}, {}, {}},
        {"one_byte", {7}, {}, {}},
        {"255_bytes", signals::noise(255), {}, {}},
        {"255_bytes_at_8_bits", signals::noise(255), {"1", "8"}, {}},
        {"256_equal_bytes", repeat(0xC4, 256), {}, flat_coded(0xC4)},
        {"300_bytes_of_7", repeat(7, 300), {}, flat_coded(7)},
        {"wave", golden::pattern().samples, {}, golden::pattern().coded},
        {"ramp", ramp(), {}, golden::ramp().coded},
        {"step", golden::zero_then_full().samples, {}, golden::zero_then_full().coded},
        {"ramp_then_partial", concat({ramp(), repeat(3, 255)}), {}, golden::ramp().coded},
    };
}

class Compress : public ::testing::TestWithParam<encode_case> {};

TEST_P(Compress, OutputBytes)
{
    const encode_case& c = GetParam();
    scratch dir;
    // An older, longer output is replaced, not written over in place.
    dir.put("out.kpk", repeat(0xEE, 1000));
    dir.put("in.raw", c.sound);
    std::vector<std::string> args{"e", "in.raw", "out.kpk"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    expect_success(dir, args);
    EXPECT_EQ(dir.get("out.kpk"), c.stream);
}

INSTANTIATE_TEST_SUITE_P(Compression, Compress, ::testing::ValuesIn(encode_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Compression, ThreeHundredSevensGiveBackOneBlock)
{
    scratch dir;
    const bytes stream = compress(dir, repeat(7, 300));
    EXPECT_EQ(stream, concat({{0x00, 0x00, 0x07}, repeat(0x00, 32)}));
    EXPECT_EQ(decompress(dir, stream), repeat(7, BLOCK));
}

// A block that no depth of one to three bits reproduces takes four bits at
// the defaults: 131 bytes.
TEST(Compression, BlockNeedingFourBitsAtDefaults)
{
    scratch dir;
    const bytes stream = compress(dir, golden::zero_then_half().samples);
    ASSERT_EQ(stream.size(), 131u);
    EXPECT_EQ(int{stream[0]}, 3);
    EXPECT_EQ(int{stream[1]}, 128);
    EXPECT_EQ(int{stream[2]}, 0);
}

// Blocks are coded on their own: a block codes the same at every place in
// a file, including both sides of the places where the run reads more input.
TEST(Compression, BlockCodesTheSameWherever)
{
    scratch dir;
    const bytes x = signals::walk(BLOCK, 11, 20);
    const bytes x_coded = compress(dir, x);
    ASSERT_EQ(reference::walk_headers(x_coded).depths.size(), 1u);

    // Filler blocks of every kind around copies of x, x at block 0, 1, 255,
    // 256, 257 and last.
    const std::vector<std::size_t> at{0, 1, 255, 256, 257, 599};
    bytes sound;
    for (std::size_t b = 0; b < 600; ++b) {
        const bool is_x = std::find(at.begin(), at.end(), b) != at.end();
        const bytes block = is_x    ? x
                            : b % 2 ? signals::noise(BLOCK, b)
                                    : signals::sine(BLOCK, 7.0 + static_cast<double>(b));
        sound.insert(sound.end(), block.begin(), block.end());
    }
    sound.push_back(1);  // a partial block at the end changes nothing
    const bytes stream = compress(dir, sound);
    const reference::header_walk w = reference::walk_headers(stream);
    ASSERT_EQ(w.status, unpack_status::end);
    ASSERT_EQ(w.depths.size(), 600u);

    // Each block of the stream is what the block alone codes to.
    std::size_t pos = 0;
    for (std::size_t b = 0; b < 600; ++b) {
        const std::size_t size = size_of(w.depths[b]);
        const bytes coded(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                          stream.begin() + static_cast<std::ptrdiff_t>(pos + size));
        const bytes alone(sound.begin() + static_cast<std::ptrdiff_t>(b * BLOCK),
                          sound.begin() + static_cast<std::ptrdiff_t>((b + 1) * BLOCK));
        if (std::find(at.begin(), at.end(), b) != at.end()) {
            EXPECT_EQ(coded, x_coded) << "block " << b;
        } else if (b % 97 == 0) {
            EXPECT_EQ(coded, compress(dir, alone)) << "block " << b;
        }
        pos += size;
    }
}

// --- Properties over generated sound --------------------------------------------

struct property_case {
    const char* signal;
    std::vector<std::string> options;  // none: the defaults
    int qlev;
    int qbit;
};

void PrintTo(const property_case& c, std::ostream* os)
{
    *os << c.signal << " qlev " << c.qlev << " qbit " << c.qbit;
}

class Properties : public ::testing::TestWithParam<property_case> {};

// For every length: one coded block per whole input block, each of a size
// its depth byte gives and no deeper than qbit allows, carrying the block's
// largest neighbour difference and first sample; the decoded length is the
// whole blocks; every block coded below the largest depth is within qlev - 1
// of the input at every sample.
TEST_P(Properties, HoldForEveryLength)
{
    const property_case& c = GetParam();
    scratch dir;
    for (const std::size_t n : {0u, 1u, 255u, 256u, 257u, 300u, 4000u, 140000u}) {
        SCOPED_TRACE("length " + std::to_string(n));
        const bytes sound = signals::by_name(c.signal, n, n + 3);
        ASSERT_EQ(sound.size(), n);
        const bytes stream = compress(dir, sound, c.options);
        const reference::header_walk w = reference::walk_headers(stream);
        const std::size_t blocks = n / BLOCK;
        EXPECT_EQ(w.status, unpack_status::end);
        ASSERT_EQ(w.depths.size(), blocks);
        EXPECT_EQ(stream.size(), stream_size(w.depths));

        const bytes back = decompress(dir, stream);
        ASSERT_EQ(back.size(), blocks * BLOCK);

        std::size_t pos = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            const int k = w.depths[b];
            const std::uint8_t* in = sound.data() + b * BLOCK;
            const std::uint8_t* out = back.data() + b * BLOCK;
            int m = 0;
            for (std::size_t i = 1; i < BLOCK; ++i) {
                m = std::max(m, std::abs(in[i] - in[i - 1]));
            }
            EXPECT_LE(k, c.qbit - 1) << "block " << b;
            EXPECT_EQ(int{stream[pos + 1]}, m) << "block " << b;
            EXPECT_EQ(int{stream[pos + 2]}, int{in[0]}) << "block " << b;
            EXPECT_EQ(int{out[0]}, int{in[0]}) << "block " << b;
            if (k < c.qbit - 1) {
                for (std::size_t i = 0; i < BLOCK; ++i) {
                    if (std::abs(out[i] - in[i]) > c.qlev - 1) {
                        ADD_FAILURE() << "block " << b << " at depth " << k << ", sample " << i << ": " << int{in[i]}
                                      << " decodes as " << int{out[i]};
                        break;
                    }
                }
            }
            pos += size_of(k);
        }
    }
}

std::vector<property_case> property_cases()
{
    std::vector<property_case> cases;
    for (const char* s : {"silence", "square", "sine", "noise", "walk", "speech"}) {
        cases.push_back({s, {}, 1, 4});
        cases.push_back({s, {"1", "8"}, 1, 8});
        cases.push_back({s, {"4", "8"}, 4, 8});
        cases.push_back({s, {"2", "3"}, 2, 3});
        cases.push_back({s, {"16", "6"}, 16, 6});
        cases.push_back({s, {"3", "1"}, 3, 1});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Compression, Properties, ::testing::ValuesIn(property_cases()), [](const auto& p) {
    return std::string(p.param.signal) + "_qlev" + std::to_string(p.param.qlev) + "_qbit" +
           std::to_string(p.param.qbit);
});

// Real speech, made with espeak-ng and brought to 8 kHz 8-bit unsigned mono
// with SoX, through both runs at the defaults and at qlev 4 qbit 8.
TEST(Compression, RealSpeechRoundTrip)
{
    if (!testing_support::on_path("espeak-ng") || !testing_support::on_path("sox")) {
        GTEST_SKIP() << "espeak-ng or sox is not installed";
    }
    scratch dir;
    const run_result speak = testing_support::run_process(
        {"espeak-ng", "-w", "speech.wav", "Seven silver swans swam silently past the old mill at dawn."}, dir.path());
    ASSERT_EQ(speak.status, 0) << speak.err;
    const run_result convert = testing_support::run_process(
        {"sox", "speech.wav", "-t", "raw", "-r", "8000", "-e", "unsigned", "-b", "8", "-c", "1", "speech.raw"},
        dir.path());
    ASSERT_EQ(convert.status, 0) << convert.err;
    const bytes sound = dir.get("speech.raw");
    ASSERT_GT(sound.size(), 8000u) << "less than a second of speech";
    const std::size_t blocks = sound.size() / BLOCK;

    struct setting {
        std::vector<std::string> options;
        int qlev;
        int qbit;
    };
    for (const setting& s : {setting{{}, 1, 4}, setting{{"4", "8"}, 4, 8}}) {
        SCOPED_TRACE("qlev " + std::to_string(s.qlev) + " qbit " + std::to_string(s.qbit));
        const bytes stream = compress(dir, sound, s.options);
        const reference::header_walk w = reference::walk_headers(stream);
        EXPECT_EQ(w.status, unpack_status::end);
        ASSERT_EQ(w.depths.size(), blocks);
        EXPECT_EQ(stream.size(), stream_size(w.depths));
        EXPECT_LT(stream.size(), sound.size());
        const bytes back = decompress(dir, stream);
        ASSERT_EQ(back.size(), blocks * BLOCK);
        std::size_t checked = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            if (w.depths[b] >= s.qbit - 1) {
                continue;
            }
            ++checked;
            for (std::size_t i = b * BLOCK; i < (b + 1) * BLOCK; ++i) {
                ASSERT_LE(std::abs(back[i] - sound[i]), s.qlev - 1) << "block " << b << " sample " << i;
            }
        }
        EXPECT_GT(checked, 0u) << "no block coded below the largest depth";
    }
}

// --- File failures -----------------------------------------------------------------

struct failure_case {
    const char* name;
    char mode;
    const char* in;
    const char* out;
    const char* what;
    const char* file;  // named in the message
    int err;
    bool needs_dev_full;
};

void PrintTo(const failure_case& c, std::ostream* os)
{
    *os << c.name;
}

// In each directory: "in.raw" holds one whole block and more of sound,
// "in.kpk" a valid stream, "adir" is a directory.
const failure_case failure_cases[] = {
    {"e_missing_input", 'e', "missing.raw", "out.kpk", "cannot open input", "missing.raw", ENOENT, false},
    {"d_missing_input", 'd', "missing.kpk", "out.raw", "cannot open input", "missing.kpk", ENOENT, false},
    {"e_output_in_missing_dir", 'e', "in.raw", "nodir/out.kpk", "cannot create output", "nodir/out.kpk", ENOENT, false},
    {"d_output_in_missing_dir", 'd', "in.kpk", "nodir/out.raw", "cannot create output", "nodir/out.raw", ENOENT, false},
    {"e_output_is_directory", 'e', "in.raw", "adir", "cannot create output", "adir", EISDIR, false},
    {"d_output_is_directory", 'd', "in.kpk", "adir", "cannot create output", "adir", EISDIR, false},
    {"e_input_is_directory", 'e', "adir", "out.kpk", "cannot read input", "adir", EISDIR, false},
    {"d_input_is_directory", 'd', "adir", "out.raw", "cannot read input", "adir", EISDIR, false},
    {"e_output_full", 'e', "in.raw", "/dev/full", "cannot write output", "/dev/full", ENOSPC, true},
    {"d_output_full", 'd', "in.kpk", "/dev/full", "cannot write output", "/dev/full", ENOSPC, true},
};

class FileFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(FileFailure, Status3AndOneLine)
{
    const failure_case& c = GetParam();
    if (c.needs_dev_full && !fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    scratch dir;
    dir.put("in.raw", signals::sine(300));
    dir.put("in.kpk", concat({golden::pattern().coded, flat_coded(4)}));
    fs::create_directory(dir.at("adir"));

    std::string what = c.what;
    int err = c.err;
#ifdef _WIN32
    // Windows does not open a directory as a file at all: the open fails
    // with EACCES, so an input directory fails at the open, not the read.
    if (err == EISDIR) {
        what = std::string(c.in) == "adir" ? "cannot open input" : "cannot create output";
        err = EACCES;
    }
#endif

    const run_result r = run(dir, {std::string(1, c.mode), c.in, c.out});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, start_text(c.mode, c.in, c.out));
    EXPECT_EQ(r.err, failure_line(what, c.file, err));
    // A missing input leaves no output behind.
    if (c.err == ENOENT && std::string(c.what) == "cannot open input") {
        EXPECT_FALSE(dir.has(c.out));
    }
    EXPECT_TRUE(fs::is_directory(dir.at("adir")));
}

INSTANTIATE_TEST_SUITE_P(Files, FileFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Output safety -----------------------------------------------------------
// The input is never written, a run never hangs on an output that is its
// input, a failed or killed run leaves no partial output, an existing
// output keeps its bytes when the input cannot be read, and the console
// neither kills a run nor lands in its output.

// How a case is set up and run.
enum class setup {
    plain,                // the names as given
    link_in_open,         // (strace) the output becomes a symbolic link to the input while the tool opens it
    stdin_pipe,           // standard input is a pipe carrying the input
    fifo,                 // "in" is a FIFO the test writes the input into
    loop_device,          // "in" and "out" stand for one loop device over "img", which holds the input
    two_loop_devices,     // "in" and "out" are two loop devices over "img", which holds the input
    loop_and_its_file,    // "in" is a loop device over "img" (the input), "out" is "img"
    file_and_its_loop,    // "in" is "img" (the input), "out" a loop device over it
    overlay,              // "in" is the input seen through an overlay mount, "out" the same file in its layer
    fifo_alone,           // "in" is a FIFO no one writes into
    signal,               // the input arrives through standard input; `sig` is sent once output is written
    signal_ignored,       // as signal, with `sig` ignored when the tool starts (a shell's trap '')
    signal_in_create,     // (strace) each open returns 0.5 s late; `sig` is sent once the output file exists
    file_size_limit,      // the run may write files of at most 64 KiB
    stdout_closed,        // standard output is a pipe whose reader is gone before the run writes to it
    stdout_full,          // standard output is /dev/full
    stdin_stderr_closed,  // standard input and error are closed
};

// What a case leaves at the output path.
enum class left {
    nothing,     // no file
    old_bytes,   // the bytes it held before the run
    complete,    // the whole output of the run
    input_link,  // the symbolic link to the input
    input,       // the input itself, unchanged
    not_named,   // no file under the output's name (a temporary file may be left)
};

enum class link_kind { none, symbolic, hard };

struct safety_case {
    const char* name;
    char mode;
    setup how;
    const char* in;
    const char* out;
    link_kind link;   // "link" made to "in" before the run
    bool old_output;  // the output holds "keep\n" before the run
    int status;
    const char* what;    // the failure line: null for none
    const char* reason;  // its reason, or null for strerror(err)
    int err;
    left after;
    int sig;
};

void PrintTo(const safety_case& c, std::ostream* os)
{
    *os << c.name;
}

const char* const SAME = "refusing to overwrite the input file";
const char* const OUT_IS_IN = "output is the input";

// Each case in both modes: compression ('e') of raw sound, decompression
// ('d') of its stream.
std::vector<safety_case> safety_cases()
{
    using S = setup;
    using L = left;
    using K = link_kind;
    const std::vector<safety_case> base = {
        // 1. The output is checked by the file actually opened.
        {"same_name", 0, S::plain, "in", "in", K::none, false, 3, OUT_IS_IN, SAME, 0, L::input, 0},
        {"other_path", 0, S::plain, "in", "./in", K::none, false, 3, OUT_IS_IN, SAME, 0, L::input, 0},
        {"output_symlink", 0, S::plain, "in", "link", K::symbolic, false, 3, OUT_IS_IN, SAME, 0, L::input_link, 0},
        {"input_symlink", 0, S::plain, "link", "in", K::symbolic, false, 3, OUT_IS_IN, SAME, 0, L::input, 0},
        {"hard_link", 0, S::plain, "in", "link", K::hard, false, 3, OUT_IS_IN, SAME, 0, L::input, 0},
        {"link_made_while_output_opens", 0, S::link_in_open, "in", "out", K::none, false, 3, OUT_IS_IN, SAME, 0,
         L::input_link, 0},
        // 2. The same pipe, FIFO or block device; character devices pass.
        {"stdin_twice", 0, S::stdin_pipe, "/dev/stdin", "/dev/stdin", K::none, false, 3, OUT_IS_IN, SAME, 0, L::nothing,
         0},
        {"proc_fd_0_twice", 0, S::stdin_pipe, "/proc/self/fd/0", "/proc/self/fd/0", K::none, false, 3, OUT_IS_IN, SAME,
         0, L::nothing, 0},
        {"fifo_twice", 0, S::fifo, "in", "in", K::none, false, 3, OUT_IS_IN, SAME, 0, L::nothing, 0},
        {"loop_device_twice", 0, S::loop_device, "LOOP", "LOOP", K::none, false, 3, OUT_IS_IN, SAME, 0, L::nothing, 0},
        {"null_device_twice", 0, S::plain, "/dev/null", "/dev/null", K::none, false, 0, nullptr, nullptr, 0, L::nothing,
         0},
        {"pipe_input_alone", 0, S::stdin_pipe, "/dev/stdin", "out", K::none, false, 0, nullptr, nullptr, 0, L::complete,
         0},
    // 3. A failed or killed run leaves no partial output.
#ifndef _WIN32
        {"sigterm", 0, S::signal, "/dev/stdin", "out", K::none, false, 128 + SIGTERM, nullptr, nullptr, 0, L::nothing,
         SIGTERM},
        {"sigint", 0, S::signal, "/dev/stdin", "out", K::none, false, 128 + SIGINT, nullptr, nullptr, 0, L::nothing,
         SIGINT},
        {"sighup_old_output", 0, S::signal, "/dev/stdin", "out", K::none, true, 128 + SIGHUP, nullptr, nullptr, 0,
         L::nothing, SIGHUP},
        {"sigpipe_from_another_process", 0, S::signal, "/dev/stdin", "out", K::none, false, 128 + SIGPIPE, nullptr,
         nullptr, 0, L::nothing, SIGPIPE},
        {"sigpipe_from_another_process_when_started_ignored", 0, S::signal_ignored, "/dev/stdin", "out", K::none, false,
         128 + SIGPIPE, nullptr, nullptr, 0, L::nothing, SIGPIPE},
        // Signals that cannot be caught, or are not: a new output is only
        // given its name when the run commits.
        {"sigkill", 0, S::signal, "/dev/stdin", "out", K::none, false, 128 + SIGKILL, nullptr, nullptr, 0, L::not_named,
         SIGKILL},
        {"sigusr1", 0, S::signal, "/dev/stdin", "out", K::none, false, 128 + SIGUSR1, nullptr, nullptr, 0, L::not_named,
         SIGUSR1},
        {"sigalrm", 0, S::signal, "/dev/stdin", "out", K::none, false, 128 + SIGALRM, nullptr, nullptr, 0, L::not_named,
         SIGALRM},
        {"sigsegv", 0, S::signal, "/dev/stdin", "out", K::none, false, 128 + SIGSEGV, nullptr, nullptr, 0, L::not_named,
         SIGSEGV},
        {"sigxcpu", 0, S::signal, "/dev/stdin", "out", K::none, false, 128 + SIGXCPU, nullptr, nullptr, 0, L::not_named,
         SIGXCPU},
        {"sigterm_between_create_and_arming", 0, S::signal_in_create, "in", "out", K::none, false, 128 + SIGTERM,
         nullptr, nullptr, 0, L::nothing, SIGTERM},
        // A FIFO named twice is refused before it is opened: no wait for a
        // writer.
        {"fifo_twice_no_writer", 0, S::fifo_alone, "in", "in", K::none, false, 3, OUT_IS_IN, SAME, 0, L::nothing, 0},
        // One file seen through other devices and mounts.
        {"two_loop_devices", 0, S::two_loop_devices, "LOOP", "LOOP", K::none, false, 3, OUT_IS_IN, SAME, 0, L::nothing,
         0},
        {"loop_device_then_its_file", 0, S::loop_and_its_file, "LOOP", "img", K::none, false, 3, OUT_IS_IN, SAME, 0,
         L::input, 0},
        {"file_then_its_loop_device", 0, S::file_and_its_loop, "img", "LOOP", K::none, false, 3, OUT_IS_IN, SAME, 0,
         L::nothing, 0},
        {"overlay_view_and_its_layer", 0, S::overlay, "merged/in", "lower/in", K::none, false, 3, OUT_IS_IN, SAME, 0,
         L::nothing, 0},
#endif
        {"file_size_limit", 0, S::file_size_limit, "in", "out", K::none, true, 3, "cannot write output", nullptr, EFBIG,
         L::nothing, 0},
        // 4. An input that cannot be read leaves an existing output as it was.
        {"input_is_a_directory", 0, S::plain, "adir", "out", K::none, true, 3, "cannot read input", nullptr, EISDIR,
         L::old_bytes, 0},
        {"input_missing", 0, S::plain, "missing", "out", K::none, true, 3, "cannot open input", nullptr, ENOENT,
         L::old_bytes, 0},
        // 5. The console does not decide the status.
        {"stdout_closed", 0, S::stdout_closed, "in", "out", K::none, false, 0, nullptr, nullptr, 0, L::complete, 0},
        {"stdout_full", 0, S::stdout_full, "in", "out", K::none, false, 0, nullptr, nullptr, 0, L::complete, 0},
        // 6. Messages never land in the output.
        {"stdin_stderr_closed", 0, S::stdin_stderr_closed, "in", "out", K::none, false, 0, nullptr, nullptr, 0,
         L::complete, 0},
        {"stdin_stderr_closed_failing", 0, S::stdin_stderr_closed, "adir", "out", K::none, false, 3, nullptr, nullptr,
         0, L::nothing, 0},
    };
    std::vector<safety_case> out;
    for (const char mode : {'e', 'd'}) {
        for (safety_case c : base) {
            c.mode = mode;
            out.push_back(c);
        }
    }
    return out;
}

// The sound of the safety cases (more than one chunk of the runs each way,
// and more than 64 KiB of output both ways), its stream, and the output a
// whole run gives.
struct safety_data {
    bytes sound = signals::noise(1200 * BLOCK + 17, 3);
    bytes stream = reference::compress(sound.data(), sound.size(), 1, 3);
    bytes decoded = decode_all(stream);

    static bytes decode_all(const bytes& s)
    {
        bytes out(s.size() / CODED_BLOCK_MIN * BLOCK);
        const decode_progress p = decompress_blocks(s.data(), s.size(), true, out.data(), out.size() / BLOCK);
        out.resize(p.written);
        return out;
    }
};

const safety_data& data_of_safety()
{
    static const safety_data d;
    return d;
}

class OutputSafety : public ::testing::TestWithParam<safety_case> {};

#ifndef _WIN32
// Whether strace can trace here (it cannot in some containers).
bool strace_works()
{
    return testing_support::on_path("strace") && std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

#endif

TEST_P(OutputSafety, InputKeptAndNoPartialOutput)
{
    const safety_case& c = GetParam();
    const safety_data& data = data_of_safety();
    const bytes& input = c.mode == 'e' ? data.sound : data.stream;
    const bytes& complete = c.mode == 'e' ? data.stream : data.decoded;
    const bytes keep{'k', 'e', 'e', 'p', '\n'};
    scratch dir;
    dir.put("in", input);
    fs::create_directory(dir.at("adir"));
    if (c.old_output) {
        dir.put("out", keep);
    }
    std::error_code ec;
    if (c.link == link_kind::symbolic) {
        fs::create_symlink("in", dir.at("link"), ec);
    }
    if (c.link == link_kind::hard) {
        fs::create_hard_link(dir.at("in"), dir.at("link"), ec);
    }
    if (ec) {
        GTEST_SKIP() << "cannot make the link here: " << ec.message();
    }

    std::string in = c.in;
    std::string out = c.out;
    std::string what = c.what == nullptr ? "" : c.what;
    int err = c.err;
    int status = -1;
    std::string err_text;
#ifdef _WIN32
    if (c.how != setup::plain || in.rfind("/dev/", 0) == 0) {
        GTEST_SKIP() << "no such case on Windows";
    }
    // Windows does not open a directory as a file: the open fails.
    if (err == EISDIR) {
        what = "cannot open input";
        err = EACCES;
    }
    const run_result r = run(dir, {std::string(1, c.mode), in, out});
    status = r.status;
    err_text = r.err;
#else
    using testing_support::child;
    using testing_support::stdio;
    std::vector<std::string> loops;
    if (c.how == setup::loop_device || c.how == setup::two_loop_devices || c.how == setup::loop_and_its_file ||
        c.how == setup::file_and_its_loop) {
        if (geteuid() != 0 || !testing_support::on_path("losetup")) {
            GTEST_SKIP() << "no loop devices here";
        }
        dir.put("img", input);
        for (int i = 0; i < (c.how == setup::two_loop_devices ? 2 : 1); ++i) {
            const std::string cmd =
                "losetup -f --show " + dir.at("img").string() + " > " + dir.at("loop").string() + " 2>/dev/null";
            if (std::system(cmd.c_str()) != 0) {
                for (const std::string& l : loops) {
                    std::system(("losetup -d " + l).c_str());
                }
                GTEST_SKIP() << "cannot set up a loop device here";
            }
            const bytes name = dir.get("loop");
            loops.emplace_back(name.begin(), name.end() - 1);
        }
        if (in == "LOOP") {
            in = loops.front();
        }
        if (out == "LOOP") {
            out = loops.back();
        }
    }
    bool mounted = false;
    if (c.how == setup::overlay) {
        for (const char* d : {"lower", "upper", "work", "merged"}) {
            fs::create_directory(dir.at(d));
        }
        dir.put("lower/in", input);
        const std::string cmd = "mount -t overlay overlay -o lowerdir=" + dir.at("lower").string() +
                                ",upperdir=" + dir.at("upper").string() + ",workdir=" + dir.at("work").string() + " " +
                                dir.at("merged").string() + " 2>/dev/null";
        if (geteuid() != 0 || std::system(cmd.c_str()) != 0) {
            GTEST_SKIP() << "cannot mount an overlay here";
        }
        mounted = true;
    }
    if ((c.how == setup::link_in_open || c.how == setup::signal_in_create) && !strace_works()) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    if (c.how == setup::fifo || c.how == setup::fifo_alone) {
        fs::remove(dir.at("in"));
        ASSERT_EQ(mkfifo(dir.at("in").c_str(), 0600), 0);
    }
    std::vector<std::string> argv{KRALOPAK_EXE, std::string(1, c.mode), in, out};
    if (c.how == setup::link_in_open) {
        // The open of the output waits three seconds, and the link is made
        // in that time.
        // (LeakSanitizer cannot work under ptrace.)
        argv.insert(argv.begin(), {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o",
                                   "/dev/null", "-e", "inject=openat:delay_enter=3000000", "-P", out});
    }
    if (c.sig == SIGSEGV) {
        // The sanitizers' own handler would turn it into an exit.
        argv.insert(argv.begin(), {"/usr/bin/env", "ASAN_OPTIONS=handle_segv=0", "UBSAN_OPTIONS=handle_segv=0"});
    }
    if (c.how == setup::signal_ignored) {
        argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' " + std::to_string(c.sig) + "; exec \"$0\" \"$@\""});
    }
    if (c.how == setup::signal_in_create) {
        // Every open returns half a second late: the signal, sent as soon
        // as the output file exists, lands before the run can have
        // registered it for removal, unless the run holds signals back.
        argv.insert(argv.begin(), {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o",
                                   "/dev/null", "-e", "inject=openat:delay_exit=500000"});
    }
    const stdio std_in = c.how == setup::stdin_pipe || c.how == setup::signal || c.how == setup::signal_ignored
                             ? stdio::pipe
                         : c.how == setup::stdin_stderr_closed ? stdio::closed
                                                               : stdio::null;
    const stdio std_out = c.how == setup::stdout_full ? stdio::full : stdio::pipe;
    const stdio std_err = c.how == setup::stdin_stderr_closed ? stdio::closed : stdio::pipe;
    child run(argv, dir.path(), std_in, std_out, std_err, c.how == setup::file_size_limit ? 65536 : -1);
    ASSERT_TRUE(run.started());
    std::thread feeder;
    std::atomic<bool> fed{false};
    switch (c.how) {
    case setup::link_in_open:
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        fs::create_symlink("in", dir.at(out));
        break;
    case setup::stdin_pipe:
        feeder = std::thread([&] {
            run.feed(input);
            run.close_input();
        });
        break;
    case setup::fifo:
        feeder = std::thread([&] {
            {
                std::ofstream fifo(dir.at("in"), std::ios::binary);
                fifo.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
            }
            fed = true;
        });
        break;
    case setup::signal:
    case setup::signal_ignored:
        // Half the input, so that the run has written output and waits
        // for more; then the signal.
        ASSERT_TRUE(run.feed(bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(input.size() / 2))));
        ASSERT_TRUE(testing_support::wait_for_bytes(dir.at(out), keep.size())) << "no output written";
        run.signal(c.sig);
        break;
    case setup::signal_in_create: {
        const auto made = [&] { return dir.has(out) || !testing_support::temporaries_of(dir.at(out)).empty(); };
        for (int i = 0; i < 60000 && !made(); ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_TRUE(made()) << "no output file made";
        // To the tool, which strace started (strace passes on how it ended).
        std::ifstream children("/proc/" + std::to_string(run.pid()) + "/task/" + std::to_string(run.pid()) +
                               "/children");
        pid_t tool = 0;
        ASSERT_TRUE(children >> tool) << "the tool's process is not found";
        kill(tool, c.sig);
        break;
    }
    case setup::stdout_closed:
        run.close_reading(1);
        break;
    default:
        break;
    }
    if (std_err == stdio::pipe) {
        err_text = run.read_all(2, std::chrono::seconds(30));
    }
    status = run.wait(std::chrono::seconds(30));
    if (c.how == setup::fifo) {
        // A run that refused the FIFO never opened it: the feeder's open
        // waits for a reader. Readers that come and go let it fail, until
        // it has (one alone may come before the feeder's open does).
        while (!fed) {
            close(open(dir.at("in").c_str(), O_RDONLY | O_NONBLOCK));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (feeder.joinable()) {
        feeder.join();
    }
    for (const std::string& l : loops) {
        std::system(("losetup -d " + l).c_str());
    }
    if (!loops.empty()) {
        EXPECT_EQ(dir.get("img"), input) << "the loop device's bytes changed";
    }
    if (mounted) {
        std::system(("umount " + dir.at("merged").string()).c_str());
        EXPECT_EQ(dir.get("lower/in"), input) << "the layer's file changed";
    }
    if (c.how == setup::link_in_open) {
        EXPECT_TRUE(fs::is_symlink(dir.at(out)));
    }
#endif

    EXPECT_EQ(status, c.status);
    if (c.how != setup::stdin_stderr_closed) {
        const std::string file = what.rfind("cannot", 0) == 0 && what.find("input") != std::string::npos ? in : out;
        EXPECT_EQ(err_text, what.empty() ? std::string()
                                         : "kralopak: " + what + ": '" + file +
                                               "': " + (c.reason != nullptr ? c.reason : std::strerror(err)) + NL);
    }
    if (c.how != setup::fifo && c.how != setup::fifo_alone) {
        EXPECT_EQ(dir.get("in"), input) << "the input's bytes changed";
    }
    const bool is_path = out.find('/') == std::string::npos || out.rfind("./", 0) == 0;
    switch (c.after) {
    case left::nothing:
        if (is_path && c.how != setup::fifo && c.how != setup::fifo_alone) {
            EXPECT_FALSE(dir.has(out));
#ifndef _WIN32
            EXPECT_TRUE(testing_support::temporaries_of(dir.at(out)).empty()) << "a temporary file is left";
#endif
        }
        break;
    case left::old_bytes:
        EXPECT_EQ(dir.get(out), keep);
        break;
    case left::complete:
        EXPECT_TRUE(dir.get(out) == complete) << "the output is not the whole output";
        break;
    case left::input_link:
        EXPECT_TRUE(fs::is_symlink(dir.at(out)));
        EXPECT_EQ(dir.get(out), input);
        break;
    case left::input:
        EXPECT_EQ(dir.get(out), input);
        break;
    case left::not_named:
        EXPECT_FALSE(dir.has(out));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OutputSafety, ::testing::ValuesIn(safety_cases()),
                         [](const auto& p) { return std::string(1, p.param.mode) + "_" + p.param.name; });

// An output that is a symbolic link to some other file is written through.
TEST(Files, OutputLinkToAnotherFileIsWritten)
{
    scratch dir;
    dir.put("in.raw", golden::pattern().samples);
    dir.put("target", repeat(1, 5));
    std::error_code ec;
    fs::create_symlink("target", dir.at("link"), ec);
    if (ec) {
        GTEST_SKIP() << "cannot make the link here: " << ec.message();
    }
    expect_success(dir, {"e", "in.raw", "link"});
    EXPECT_EQ(dir.get("target"), golden::pattern().coded);
    EXPECT_TRUE(fs::is_symlink(dir.at("link")));
}

}  // namespace
}  // namespace kralopak
