// The public C interface (kralopak.h): buffers to buffers with the tool's
// statuses and out-of-room, the incremental decoder fed in pieces of any
// size, the stream runs on any number of threads (the same bytes every
// time) with their statistics and failures, and the arguments it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kralopak.h"
#include "stream.h"
#include "support/golden.h"
#include "support/memory_io.h"
#include "support/signals.h"

namespace kralopak {
namespace {

using bytes = std::vector<std::uint8_t>;
using fixtures::concat;
using testing_support::piece_reader;
using testing_support::vector_writer;

kralopak_params params(int qlev, int qbit, int effort = 0, int pad = 0, int threads = 1)
{
    kralopak_params p;
    kralopak_params_default(&p);
    p.qlev = qlev;
    p.qbit = qbit;
    p.effort = effort;
    p.pad = pad;
    p.threads = threads;
    return p;
}

bytes encode(const kralopak_params& p, const bytes& sound)
{
    bytes out(kralopak_encode_bound(sound.size(), &p));
    std::size_t written = 0;
    EXPECT_EQ(kralopak_encode(&p, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_OK);
    out.resize(written);
    return out;
}

struct decoded {
    kralopak_status status;
    std::size_t used;
    bytes samples;
};

decoded decode(const bytes& stream)
{
    decoded d{KRALOPAK_OK, 0, bytes(stream.size() / KRALOPAK_BLOCK_BYTES_MIN * KRALOPAK_BLOCK_SAMPLES)};
    std::size_t written = 0;
    d.status = kralopak_decode(stream.data(), stream.size(), d.samples.data(), d.samples.size(), &d.used, &written);
    d.samples.resize(written);
    return d;
}

bytes memory_stream(const bytes& sound, int qlev, int qbit)
{
    bytes out(compressed_bound(sound.size()));
    out.resize(compress_blocks(sound.data(), sound.size(), qlev, qbit - 1, out.data()));
    return out;
}

TEST(Api, VersionMacrosAndFunctionAgree)
{
    EXPECT_EQ(std::string(kralopak_version()), KRALOPAK_VERSION_STRING);
    EXPECT_EQ(KRALOPAK_VERSION_NUMBER, KRALOPAK_VERSION_MAJOR * 10000 + KRALOPAK_VERSION_MINOR * 100 +
                                           KRALOPAK_VERSION_PATCH);
    EXPECT_EQ(std::string(KRALOPAK_VERSION_STRING), std::to_string(KRALOPAK_VERSION_MAJOR) + "." +
                                                        std::to_string(KRALOPAK_VERSION_MINOR) + "." +
                                                        std::to_string(KRALOPAK_VERSION_PATCH));
}

// --- Buffers ------------------------------------------------------------------

TEST(Api, BuffersGiveTheToolsStreamsAndSound)
{
    for (const char* kind : {"silence", "sine", "noise", "speech"}) {
        const bytes sound = signals::by_name(kind, 40 * BLOCK_SIZE + 77, 5);
        for (const auto& [qlev, qbit] : {std::pair{1, 4}, {4, 8}, {16, 2}}) {
            SCOPED_TRACE(std::string(kind) + " qlev " + std::to_string(qlev) + " qbit " + std::to_string(qbit));
            const bytes stream = encode(params(qlev, qbit), sound);
            EXPECT_EQ(stream, memory_stream(sound, qlev, qbit));
            const decoded d = decode(stream);
            EXPECT_EQ(d.status, KRALOPAK_OK);
            EXPECT_EQ(d.used, stream.size());
            bytes want(40 * BLOCK_SIZE);
            decompress_blocks(stream.data(), stream.size(), true, want.data(), 40);
            EXPECT_EQ(d.samples, want);
        }
    }
}

// A last partial block is dropped, or with pad completed with copies of
// its last sample: one block more, the whole blocks before it unchanged.
TEST(Api, PadKeepsTheLastPartialBlock)
{
    const bytes sound = signals::speech(3 * BLOCK_SIZE + 100, 2);
    const bytes plain = encode(params(2, 8), sound);
    const bytes padded = encode(params(2, 8, 0, 1), sound);
    ASSERT_GT(padded.size(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), padded.begin()));
    bytes last_block(sound.end() - 100, sound.end());
    last_block.resize(BLOCK_SIZE, sound.back());
    EXPECT_EQ(bytes(padded.begin() + static_cast<std::ptrdiff_t>(plain.size()), padded.end()),
              memory_stream(last_block, 2, 8));
    EXPECT_EQ(decode(padded).samples.size(), 4u * BLOCK_SIZE);
    const kralopak_params with_pad = params(1, 4, 0, 1);
    EXPECT_EQ(kralopak_encode_bound(3 * BLOCK_SIZE + 100, &with_pad), 4u * KRALOPAK_BLOCK_BYTES_MAX);
}

TEST(Api, OutOfRoomStopsOnAWholeBlockAndGoesOnFromThere)
{
    const bytes sound = signals::noise(10 * BLOCK_SIZE, 9);
    const kralopak_params p = params(1, 8);
    const bytes stream = encode(p, sound);
    // Encoding into too little room: the whole blocks that fit.
    bytes out(stream.size() - 1);
    std::size_t written = 0;
    EXPECT_EQ(kralopak_encode(&p, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_NO_ROOM);
    EXPECT_EQ(written, stream.size() - KRALOPAK_BLOCK_BYTES_MAX);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written), stream.begin()));

    // Decoding into room for three and a half blocks, then on.
    bytes samples(3 * BLOCK_SIZE + 128);
    std::size_t used = 0;
    EXPECT_EQ(kralopak_decode(stream.data(), stream.size(), samples.data(), samples.size(), &used, &written),
              KRALOPAK_NO_ROOM);
    EXPECT_EQ(written, 3u * BLOCK_SIZE);
    EXPECT_EQ(used, 3u * KRALOPAK_BLOCK_BYTES_MAX);
    const decoded rest = decode(bytes(stream.begin() + static_cast<std::ptrdiff_t>(used), stream.end()));
    EXPECT_EQ(rest.status, KRALOPAK_OK);
    EXPECT_EQ(concat({bytes(samples.begin(), samples.begin() + 3 * BLOCK_SIZE), rest.samples}), decode(stream).samples);
}

// Damaged streams end as the tool's decompression ends, every block before
// the damage decoded.
struct damage_case {
    const char* name;
    bytes stream;
    kralopak_status status;
    std::size_t blocks;
};

std::vector<damage_case> damage_cases()
{
    const bytes one = golden::pattern().coded;
    return {
        {"empty", {}, KRALOPAK_OK, 0},
        {"whole", concat({one, one}), KRALOPAK_OK, 2},
        {"depth_byte_only", {0}, KRALOPAK_TRUNCATED, 0},
        {"cut_in_planes", concat({one, bytes(one.begin(), one.end() - 1)}), KRALOPAK_TRUNCATED, 1},
        {"bad_depth_first", {8, 0, 0}, KRALOPAK_BAD_DEPTH, 0},
        {"bad_depth_after_a_block", concat({one, {0xFF}, one}), KRALOPAK_BAD_DEPTH, 1},
    };
}

TEST(Api, DamagedStreamsEndAsTheToolSays)
{
    for (const damage_case& c : damage_cases()) {
        SCOPED_TRACE(c.name);
        const decoded d = decode(c.stream);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.samples.size(), c.blocks * BLOCK_SIZE);
    }
}

// --- The incremental decoder -----------------------------------------------------

// The stream handed over in pieces of the given sizes (cycled): every block
// the decoder gives, and how the stream ended.
decoded decode_in_pieces(const bytes& stream, const std::vector<std::size_t>& pieces)
{
    decoded d{KRALOPAK_OK, 0, {}};
    kralopak_decoder dec;
    kralopak_decoder_init(&dec);
    std::uint8_t out[KRALOPAK_BLOCK_SAMPLES];
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        std::size_t left = std::min(pieces[i % pieces.size()], stream.size() - at);
        const std::uint8_t* in = stream.data() + at;
        const std::size_t given = left;
        for (;;) {
            const kralopak_status s = kralopak_decoder_next(&dec, &in, &left, out);
            if (s == KRALOPAK_BLOCK) {
                d.samples.insert(d.samples.end(), out, out + KRALOPAK_BLOCK_SAMPLES);
                continue;
            }
            EXPECT_TRUE(s == KRALOPAK_NEED_INPUT || s == KRALOPAK_BAD_DEPTH) << s;
            if (s == KRALOPAK_NEED_INPUT) {
                EXPECT_EQ(left, 0u);
            }
            break;
        }
        at += given - left;
        if (left != 0) break;  // a bad depth byte: nothing more is taken
    }
    d.used = at;
    d.status = kralopak_decoder_finish(&dec);
    return d;
}

TEST(Api, DecoderInPiecesOfAnySizeGivesTheWholeStreamsBlocks)
{
    const bytes sound = signals::speech(30 * BLOCK_SIZE, 4);
    std::vector<damage_case> cases = damage_cases();
    const bytes stream = encode(params(3, 8), sound);
    cases.push_back({"speech", stream, KRALOPAK_OK, 30});
    cases.push_back({"speech_cut", bytes(stream.begin(), stream.end() - 40), KRALOPAK_TRUNCATED, 29});
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {7}, {KRALOPAK_BLOCK_BYTES_MIN}, {KRALOPAK_BLOCK_BYTES_MAX}, {258, 1, 260}, {100000}};
    for (const damage_case& c : cases) {
        const decoded whole = decode(c.stream);
        for (const std::vector<std::size_t>& pieces : splits) {
            SCOPED_TRACE(std::string(c.name) + " pieces of " + std::to_string(pieces[0]));
            const decoded d = decode_in_pieces(c.stream, pieces);
            EXPECT_EQ(d.status, c.status);
            EXPECT_EQ(d.samples, whole.samples);
        }
    }
    // After a bad depth byte it takes nothing and says so again.
    kralopak_decoder dec;
    kralopak_decoder_init(&dec);
    const std::uint8_t bad[] = {9, 0, 0};
    const std::uint8_t* in = bad;
    std::size_t left = sizeof bad;
    std::uint8_t out[KRALOPAK_BLOCK_SAMPLES];
    EXPECT_EQ(kralopak_decoder_next(&dec, &in, &left, out), KRALOPAK_BAD_DEPTH);
    EXPECT_EQ(kralopak_decoder_next(&dec, &in, &left, out), KRALOPAK_BAD_DEPTH);
    EXPECT_EQ(left, sizeof bad);
}

// --- Stream runs -------------------------------------------------------------------

struct run_result {
    kralopak_status status;
    bytes out;
    kralopak_stats stats;
};

run_result encode_stream(const kralopak_params& p, const bytes& sound, std::vector<std::size_t> pieces = {4093})
{
    piece_reader r{sound.data(), sound.size(), std::move(pieces)};
    vector_writer w;
    run_result res{};
    res.status = kralopak_encode_stream(&p, piece_reader::read, &r, vector_writer::write_c, &w, &res.stats);
    res.out = w.bytes;
    return res;
}

run_result decode_stream(int threads, const bytes& stream, std::vector<std::size_t> pieces = {4093})
{
    piece_reader r{stream.data(), stream.size(), std::move(pieces)};
    vector_writer w;
    run_result res{};
    res.status = kralopak_decode_stream(threads, piece_reader::read, &r, vector_writer::write_c, &w, &res.stats);
    res.out = w.bytes;
    return res;
}

// Long enough for many chunks of the threaded runs.
const bytes& long_sound()
{
    static const bytes s = concat({signals::speech(3000 * BLOCK_SIZE, 8), signals::noise(700 * BLOCK_SIZE + 99, 8)});
    return s;
}

TEST(Api, StreamRunsGiveTheSameBytesOnEveryNumberOfThreads)
{
    const bytes& sound = long_sound();
    for (const int effort : {0, 1}) {
        const kralopak_params one = params(4, 8, effort, 1);
        const bytes want = encode(one, sound);
        for (const int threads : {1, 2, 7, 0}) {
            SCOPED_TRACE("effort " + std::to_string(effort) + ", " + std::to_string(threads) + " threads");
            kralopak_params p = one;
            p.threads = threads;
            const run_result e = encode_stream(p, sound, {1, 70000, 4096});
            EXPECT_EQ(e.status, KRALOPAK_OK);
            EXPECT_TRUE(e.out == want) << "the stream differs";
            const run_result d = decode_stream(threads, want, {333, 65536});
            EXPECT_EQ(d.status, KRALOPAK_OK);
            EXPECT_TRUE(d.out == decode(want).samples) << "the sound differs";
        }
    }
}

TEST(Api, StreamStatisticsTellWhatTheRunDid)
{
    const bytes sound = signals::speech(200 * BLOCK_SIZE + 50, 6);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const run_result e = encode_stream(params(4, 8, 0, 1, threads), sound);
        ASSERT_EQ(e.status, KRALOPAK_OK);
        EXPECT_EQ(e.stats.bytes_in, sound.size());
        EXPECT_EQ(e.stats.bytes_out, e.out.size());
        EXPECT_EQ(e.stats.blocks, 201u);
        EXPECT_EQ(e.stats.padded, 206u);
        std::uint64_t counted = 0;
        for (const std::uint64_t n : e.stats.depths) counted += n;
        EXPECT_EQ(counted, 201u);
        // The errors against the input, over the real samples only.
        const bytes back = decode(e.out).samples;
        int worst = 0;
        double error = 0;
        for (std::size_t i = 0; i < sound.size(); ++i) {
            const int d = back[i] - sound[i];
            worst = std::max(worst, std::abs(d));
            error += d * d;
        }
        EXPECT_EQ(e.stats.max_error, worst);
        EXPECT_DOUBLE_EQ(e.stats.error_energy, error);
        EXPECT_LE(e.stats.max_error, 7);  // qbit 8 blocks at qlev 4 stay within 1

        const run_result d = decode_stream(threads, e.out);
        EXPECT_EQ(d.stats.blocks, 201u);
        EXPECT_EQ(d.stats.bytes_in, e.out.size());
        EXPECT_EQ(d.stats.bytes_out, 201u * BLOCK_SIZE);
        EXPECT_EQ(d.stats.m_min, e.stats.m_min);
        EXPECT_EQ(d.stats.m_max, e.stats.m_max);
        EXPECT_EQ(std::vector<std::uint64_t>(d.stats.depths, d.stats.depths + 8),
                  std::vector<std::uint64_t>(e.stats.depths, e.stats.depths + 8));
    }
}

TEST(Api, DamagedStreamsRunToTheirDamageOnEveryNumberOfThreads)
{
    const bytes stream = encode(params(1, 4), long_sound());
    const bytes cut(stream.begin(), stream.end() - 100);
    // A bad depth byte at the start of block 1800, in the middle.
    bytes bad = stream;
    std::size_t at = 0;
    for (int b = 0; b < 1800; ++b) at += 3 + 32 * (static_cast<std::size_t>(bad[at]) + 1);
    bad[at] = 0xC0;
    const decoded whole_bad = decode(bad);
    ASSERT_EQ(whole_bad.status, KRALOPAK_BAD_DEPTH);
    const decoded whole_cut = decode(cut);
    ASSERT_EQ(whole_cut.status, KRALOPAK_TRUNCATED);
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const run_result c = decode_stream(threads, cut);
        EXPECT_EQ(c.status, KRALOPAK_TRUNCATED);
        EXPECT_TRUE(c.out == whole_cut.samples);
        const run_result b = decode_stream(threads, bad);
        EXPECT_EQ(b.status, KRALOPAK_BAD_DEPTH);
        EXPECT_TRUE(b.out == whole_bad.samples);
    }
}

// A failing reader or writer stops the run with its status; a decoding
// run has written every block before the failure.
TEST(Api, FailuresOfTheCallbacksStopTheRun)
{
    const bytes& sound = long_sound();
    const bytes stream = encode(params(1, 4), sound);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        kralopak_params p = params(1, 4);
        p.threads = threads;
        {
            piece_reader r{sound.data(), sound.size(), {65536}};
            r.fail_at = 300000;
            vector_writer w;
            EXPECT_EQ(kralopak_encode_stream(&p, piece_reader::read, &r, vector_writer::write_c, &w, nullptr),
                      KRALOPAK_READ_FAILED);
        }
        {
            piece_reader r{sound.data(), sound.size(), {65536}};
            vector_writer w;
            w.fail_after = 100000;
            EXPECT_EQ(kralopak_encode_stream(&p, piece_reader::read, &r, vector_writer::write_c, &w, nullptr),
                      KRALOPAK_WRITE_FAILED);
            EXPECT_LE(w.bytes.size(), 100000u);
        }
        {
            piece_reader r{stream.data(), stream.size(), {65536}};
            r.fail_at = 400000;
            vector_writer w;
            EXPECT_EQ(kralopak_decode_stream(threads, piece_reader::read, &r, vector_writer::write_c, &w, nullptr),
                      KRALOPAK_READ_FAILED);
            const bytes all = decode(stream).samples;
            EXPECT_TRUE(std::equal(w.bytes.begin(), w.bytes.end(), all.begin()));
        }
    }
}

TEST(Api, ArgumentsOutOfRangeAreRefused)
{
    const bytes sound(BLOCK_SIZE, 7);
    bytes out(KRALOPAK_BLOCK_BYTES_MAX);
    std::size_t written = 99;
    struct bad {
        const char* name;
        kralopak_params p;
    };
    for (const bad& b : {bad{"qlev_0", params(0, 4)}, bad{"qlev_256", params(256, 4)}, bad{"qbit_0", params(1, 0)},
                         bad{"qbit_9", params(1, 9)}, bad{"effort_3", params(1, 4, 3)},
                         bad{"threads_minus_1", params(1, 4, 0, 0, -1)}, bad{"threads_257", params(1, 4, 0, 0, 257)}}) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(kralopak_encode(&b.p, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_INVALID);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(kralopak_encode_bound(sound.size(), &b.p), 0u);
    }
    const kralopak_params ok = params(1, 4);
    EXPECT_EQ(kralopak_encode(nullptr, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_INVALID);
    EXPECT_EQ(kralopak_encode(&ok, nullptr, 5, out.data(), out.size(), &written), KRALOPAK_INVALID);
    std::size_t used = 0;
    EXPECT_EQ(kralopak_decode(nullptr, 5, out.data(), out.size(), &used, &written), KRALOPAK_INVALID);
    EXPECT_EQ(kralopak_encode_stream(&ok, nullptr, nullptr, vector_writer::write_c, nullptr, nullptr), KRALOPAK_INVALID);
    EXPECT_EQ(kralopak_decode_stream(-1, piece_reader::read, nullptr, vector_writer::write_c, nullptr, nullptr),
              KRALOPAK_INVALID);
    // Empty input is no fault.
    EXPECT_EQ(kralopak_encode(&ok, nullptr, 0, nullptr, 0, &written), KRALOPAK_OK);
    EXPECT_EQ(written, 0u);
}

}  // namespace
}  // namespace kralopak
