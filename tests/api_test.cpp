// The public C interface (kralopak.h): buffers to buffers with the tool's
// statuses and out-of-room, the incremental decoder fed in pieces of any
// size, the stream runs on any number of threads (the same bytes every
// time) with their statistics and failures, and the arguments it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kralopak.h"
#include "stream.h"
#include "support/golden.h"
#include "support/library_calls.h"
#include "support/memory_io.h"
#include "support/signals.h"

namespace kralopak {
namespace {

using bytes = std::vector<std::uint8_t>;
using fixtures::concat;
using testing_support::decode;
using testing_support::decode_stream;
using testing_support::decoded;
using testing_support::encode;
using testing_support::encode_stream;
using testing_support::params;
using testing_support::piece_reader;
using testing_support::stream_result;
using testing_support::vector_writer;

bytes memory_stream(const bytes& sound, int qlev, int qbit)
{
    bytes out(compressed_bound(sound.size()));
    out.resize(compress_blocks(sound.data(), sound.size(), qlev, qbit - 1, out.data()));
    return out;
}

TEST(Api, VersionMacrosAndFunctionAgree)
{
    EXPECT_EQ(std::string(kralopak_version()), KRALOPAK_VERSION_STRING);
    EXPECT_EQ(KRALOPAK_VERSION_NUMBER,
              KRALOPAK_VERSION_MAJOR * 10000 + KRALOPAK_VERSION_MINOR * 100 + KRALOPAK_VERSION_PATCH);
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

// The bound for every length over a few blocks, with and without pad: the
// size of a stream whose whole blocks all take 8 bits (noise, exact) and
// which has one block for each the bound counts, so that a bound one block
// too large or too small shows; and at the top
// of size_t, the largest n whose bound fits and the first that does not.
TEST(Api, EncodeBoundForEveryLengthAndPadding)
{
    const bytes noise = signals::noise(4 * BLOCK_SIZE + 1, 12);
    for (const int pad : {0, 1}) {
        const kralopak_params p = params(1, 8, 0, pad);
        for (std::size_t n = 0; n <= noise.size(); ++n) {
            const std::size_t blocks = pad ? (n + BLOCK_SIZE - 1) / BLOCK_SIZE : n / BLOCK_SIZE;
            ASSERT_EQ(kralopak_encode_bound(n, &p), blocks * KRALOPAK_BLOCK_BYTES_MAX) << "n " << n << " pad " << pad;
            bytes out(kralopak_encode_bound(n, &p));
            std::size_t written = 0;
            ASSERT_EQ(kralopak_encode(&p, noise.data(), n, out.data(), out.size(), &written), KRALOPAK_OK);
            // Every whole block takes 259 bytes; a padded last block (its
            // tail copies of one sample) may take fewer, but it is there.
            ASSERT_EQ(decode(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written))).samples.size(),
                      blocks * BLOCK_SIZE);
            ASSERT_GE(written, n / BLOCK_SIZE * KRALOPAK_BLOCK_BYTES_MAX) << "n " << n << " pad " << pad;
        }
        const std::size_t top = std::numeric_limits<std::size_t>::max();
        const std::size_t fits = top / KRALOPAK_BLOCK_BYTES_MAX;  // blocks whose bytes fit in size_t
        const std::size_t largest = pad ? fits * BLOCK_SIZE : fits * BLOCK_SIZE + BLOCK_SIZE - 1;
        EXPECT_EQ(kralopak_encode_bound(largest, &p), fits * KRALOPAK_BLOCK_BYTES_MAX);
        EXPECT_EQ(kralopak_encode_bound(largest + 1, &p), 0u);
        EXPECT_EQ(kralopak_encode_bound(top, &p), 0u);
    }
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
    kralopak_decoder* dec = kralopak_decoder_new();
    std::uint8_t out[KRALOPAK_BLOCK_SAMPLES];
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        std::size_t left = std::min(pieces[i % pieces.size()], stream.size() - at);
        const std::uint8_t* in = stream.data() + at;
        const std::size_t given = left;
        for (;;) {
            std::size_t used = 0;
            const kralopak_status s = kralopak_decoder_next(dec, in, left, &used, out);
            EXPECT_LE(used, left);
            in += used;
            left -= used;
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
        if (left != 0) {
            break;  // a bad depth byte: nothing more is taken
        }
    }
    d.used = at;
    d.status = kralopak_decoder_finish(dec);
    kralopak_decoder_free(dec);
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
    // After a bad depth byte it takes nothing and says so again, until it
    // is reset.
    kralopak_decoder* dec = kralopak_decoder_new();
    const std::uint8_t bad[] = {9, 0, 0};
    std::size_t used = 99;
    std::uint8_t out[KRALOPAK_BLOCK_SAMPLES];
    EXPECT_EQ(kralopak_decoder_next(dec, bad, sizeof bad, &used, out), KRALOPAK_BAD_DEPTH);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(kralopak_decoder_next(dec, bad, sizeof bad, &used, out), KRALOPAK_BAD_DEPTH);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(kralopak_decoder_reset(dec), KRALOPAK_OK);
    const bytes flat = golden::pattern().coded;
    EXPECT_EQ(kralopak_decoder_next(dec, flat.data(), flat.size(), &used, out), KRALOPAK_BLOCK);
    EXPECT_EQ(used, flat.size());
    // An empty call (null, 0) while a block is half gathered takes nothing
    // and leaves the block to be finished by the next bytes.
    EXPECT_EQ(kralopak_decoder_next(dec, flat.data(), 10, &used, out), KRALOPAK_NEED_INPUT);
    EXPECT_EQ(kralopak_decoder_next(dec, nullptr, 0, &used, out), KRALOPAK_NEED_INPUT);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(kralopak_decoder_finish(dec), KRALOPAK_TRUNCATED);
    EXPECT_EQ(kralopak_decoder_next(dec, flat.data() + 10, flat.size() - 10, &used, out), KRALOPAK_BLOCK);
    EXPECT_EQ(used, flat.size() - 10);
    EXPECT_TRUE(bytes(out, out + KRALOPAK_BLOCK_SAMPLES) == golden::pattern().decoded);
    EXPECT_EQ(kralopak_decoder_finish(dec), KRALOPAK_OK);
    kralopak_decoder_free(dec);
}

// --- Stream runs -------------------------------------------------------------------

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
            const stream_result e = encode_stream(p, sound, {1, 70000, 4096});
            EXPECT_EQ(e.status, KRALOPAK_OK);
            EXPECT_TRUE(e.out == want) << "the stream differs";
            const stream_result d = decode_stream(threads, want, {333, 65536});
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
        const stream_result e = encode_stream(params(4, 8, 0, 1, threads), sound);
        ASSERT_EQ(e.status, KRALOPAK_OK);
        EXPECT_EQ(e.stats.bytes_in, sound.size());
        EXPECT_EQ(e.stats.bytes_out, e.out.size());
        EXPECT_EQ(e.stats.blocks, 201u);
        EXPECT_EQ(e.stats.padded, 206u);
        std::uint64_t counted = 0;
        for (const std::uint64_t n : e.stats.depths) {
            counted += n;
        }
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

        const stream_result d = decode_stream(threads, e.out);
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
    for (int b = 0; b < 1800; ++b) {
        at += kralopak_block_size(bad[at]);
    }
    bad[at] = 0xC0;
    const decoded whole_bad = decode(bad);
    ASSERT_EQ(whole_bad.status, KRALOPAK_BAD_DEPTH);
    const decoded whole_cut = decode(cut);
    ASSERT_EQ(whole_cut.status, KRALOPAK_TRUNCATED);
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const stream_result c = decode_stream(threads, cut);
        EXPECT_EQ(c.status, KRALOPAK_TRUNCATED);
        EXPECT_TRUE(c.out == whole_cut.samples);
        const stream_result b = decode_stream(threads, bad);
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
            EXPECT_EQ(kralopak_encode_stream(&p, piece_reader::read_c, &r, vector_writer::write_c, &w, nullptr),
                      KRALOPAK_READ_FAILED);
        }
        {
            piece_reader r{sound.data(), sound.size(), {65536}};
            vector_writer w;
            w.fail_after = 100000;
            EXPECT_EQ(kralopak_encode_stream(&p, piece_reader::read_c, &r, vector_writer::write_c, &w, nullptr),
                      KRALOPAK_WRITE_FAILED);
            EXPECT_LE(w.bytes.size(), 100000u);
        }
        {
            piece_reader r{stream.data(), stream.size(), {65536}};
            r.fail_at = 400000;
            vector_writer w;
            EXPECT_EQ(kralopak_decode_stream(&p, piece_reader::read_c, &r, vector_writer::write_c, &w, nullptr),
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
        EXPECT_EQ(kralopak_encode(&b.p, sound.data(), sound.size(), out.data(), out.size(), &written),
                  KRALOPAK_INVALID);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(kralopak_encode_bound(sound.size(), &b.p), 0u);
    }
    const kralopak_params ok = params(1, 4);
    EXPECT_EQ(kralopak_encode(nullptr, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_INVALID);
    EXPECT_EQ(kralopak_encode(&ok, nullptr, 5, out.data(), out.size(), &written), KRALOPAK_INVALID);
    std::size_t used = 99;
    written = 99;
    EXPECT_EQ(kralopak_decode(nullptr, 5, out.data(), out.size(), &used, &written), KRALOPAK_INVALID);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(written, 0u);
    written = 99;
    EXPECT_EQ(kralopak_decode(sound.data(), sound.size(), out.data(), out.size(), nullptr, &written), KRALOPAK_INVALID);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(kralopak_encode_stream(&ok, nullptr, nullptr, vector_writer::write_c, nullptr, nullptr),
              KRALOPAK_INVALID);
    const kralopak_params minus_one = params(1, 4, 0, 0, -1);
    EXPECT_EQ(
        kralopak_decode_stream(&minus_one, piece_reader::read_c, nullptr, vector_writer::write_c, nullptr, nullptr),
        KRALOPAK_INVALID);
    // Empty input is no fault.
    EXPECT_EQ(kralopak_encode(&ok, nullptr, 0, nullptr, 0, &written), KRALOPAK_OK);
    EXPECT_EQ(written, 0u);
}

// Null pointers where the interface takes a record or a decoder: refused
// with KRALOPAK_INVALID, nothing written through them.
TEST(Api, NullPointersAreRefused)
{
    EXPECT_EQ(kralopak_params_default(nullptr), KRALOPAK_INVALID);
    EXPECT_EQ(kralopak_stats_init(nullptr), KRALOPAK_INVALID);
    EXPECT_EQ(kralopak_decoder_finish(nullptr), KRALOPAK_INVALID);
    EXPECT_EQ(kralopak_decoder_reset(nullptr), KRALOPAK_INVALID);
    kralopak_decoder_free(nullptr);
    kralopak_decoder* d = kralopak_decoder_new();
    ASSERT_NE(d, nullptr);
    const bytes block = golden::pattern().coded;
    std::uint8_t out[KRALOPAK_BLOCK_SAMPLES];
    std::size_t used = 99;
    EXPECT_EQ(kralopak_decoder_next(nullptr, block.data(), block.size(), &used, out), KRALOPAK_INVALID);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(kralopak_decoder_next(d, nullptr, 5, &used, out), KRALOPAK_INVALID);
    EXPECT_EQ(kralopak_decoder_next(d, block.data(), block.size(), nullptr, out), KRALOPAK_INVALID);
    EXPECT_EQ(kralopak_decoder_next(d, block.data(), block.size(), &used, nullptr), KRALOPAK_INVALID);
    // None of them took a byte: the block is still the first.
    EXPECT_EQ(kralopak_decoder_next(d, nullptr, 0, &used, out), KRALOPAK_NEED_INPUT);
    EXPECT_EQ(kralopak_decoder_next(d, block.data(), block.size(), &used, out), KRALOPAK_BLOCK);
    EXPECT_TRUE(bytes(out, out + KRALOPAK_BLOCK_SAMPLES) == golden::pattern().decoded);
    EXPECT_EQ(kralopak_decoder_finish(d), KRALOPAK_OK);
    kralopak_decoder_free(d);
    EXPECT_EQ(kralopak_walk_stream(nullptr, nullptr, nullptr), KRALOPAK_INVALID);
}

TEST(Api, BlockSizeFromTheDepthByte)
{
    const std::pair<int, std::size_t> cases[] = {{-1, 0}, {0, 35},  {1, 67},  {3, 131}, {7, 259},
                                                 {8, 0},  {255, 0}, {256, 0}, {-256, 0}};
    for (const auto& [depth, size] : cases) {
        EXPECT_EQ(kralopak_block_size(depth), size) << "depth " << depth;
    }
    EXPECT_EQ(kralopak_block_size(0), static_cast<std::size_t>(KRALOPAK_BLOCK_BYTES_MIN));
    EXPECT_EQ(kralopak_block_size(7), static_cast<std::size_t>(KRALOPAK_BLOCK_BYTES_MAX));
}

// A reader that breaks its contract (more bytes than the room it was
// given, or a status of its own) fails the run, on every route and number
// of threads; nothing past the room is written.
struct lying_reader {
    const bytes* data;
    std::size_t pos = 0;
    std::size_t lie_at;  // the read that reaches this offset, and every later one, lies
    bool over_room;      // the lie: room + 1 bytes (else a status of its own)

    static kralopak_status read(void* self, std::uint8_t* dst, std::size_t room, std::size_t* got)
    {
        lying_reader& r = *static_cast<lying_reader*>(self);
        const std::size_t n = std::min(room, r.data->size() - r.pos);
        std::memcpy(dst, r.data->data() + r.pos, n);
        r.pos += n;
        *got = n;
        if (r.pos >= r.lie_at) {
            if (!r.over_room) {
                return KRALOPAK_BLOCK;
            }
            *got = room + 1;
        }
        return KRALOPAK_OK;
    }
};

TEST(Api, AReaderThatBreaksItsContractFailsTheRun)
{
    const bytes sound = signals::speech(500 * BLOCK_SIZE, 3);
    const bytes stream = encode(params(2, 6), sound);
    for (const bool over_room : {true, false}) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(over_room ? "more than room" : "a status of its own") + ", " +
                         std::to_string(threads) + " threads");
            const kralopak_params p = params(2, 6, 0, 0, threads);
            // At the first read, and in the middle of many chunks.
            for (const std::size_t tenths : {std::size_t{0}, std::size_t{6}}) {
                lying_reader r{&sound, 0, sound.size() * tenths / 10, over_room};
                vector_writer w;
                EXPECT_EQ(kralopak_encode_stream(&p, lying_reader::read, &r, vector_writer::write_c, &w, nullptr),
                          KRALOPAK_READ_FAILED);
                const std::size_t lie_at = stream.size() * tenths / 10;
                lying_reader d{&stream, 0, lie_at, over_room};
                vector_writer dw;
                EXPECT_EQ(kralopak_decode_stream(&p, lying_reader::read, &d, vector_writer::write_c, &dw, nullptr),
                          KRALOPAK_READ_FAILED);
                lying_reader walked{&stream, 0, lie_at, over_room};
                EXPECT_EQ(kralopak_walk_stream(lying_reader::read, &walked, nullptr), KRALOPAK_READ_FAILED);
            }
        }
    }
}

// The records carry their size: one below 2.0's is refused; a larger one
// (a later header) is taken when its unknown fields are at their default
// 0, and a stats record's unknown fields come back 0 with its size kept.
TEST(Api, RecordsOfOtherSizes)
{
    const bytes sound = signals::speech(10 * BLOCK_SIZE, 1);
    struct later_params {
        kralopak_params p;
        std::int32_t added[2];
    };
    struct later_stats {
        kralopak_stats s;
        std::uint64_t added[3];
    };
    later_params lp{};
    kralopak_params_default(&lp.p);
    lp.p.size = sizeof lp;
    later_stats ls{};
    kralopak_stats_init(&ls.s);
    ls.s.size = sizeof ls;
    ls.added[0] = ls.added[1] = ls.added[2] = 0xDEADBEEF;
    piece_reader r{sound.data(), sound.size(), {1000}};
    vector_writer w;
    EXPECT_EQ(kralopak_encode_stream(&lp.p, piece_reader::read_c, &r, vector_writer::write_c, &w, &ls.s), KRALOPAK_OK);
    EXPECT_EQ(ls.s.size, sizeof ls);
    EXPECT_EQ(ls.s.blocks, 10u);
    EXPECT_EQ(ls.added[0] | ls.added[1] | ls.added[2], 0u);
    EXPECT_EQ(w.bytes, encode(params(1, 4), sound));
    std::size_t written = 0;
    bytes out(10 * KRALOPAK_BLOCK_BYTES_MAX);
    EXPECT_EQ(kralopak_encode(&lp.p, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_OK);
    lp.added[1] = 1;  // a setting this library does not know
    EXPECT_EQ(kralopak_encode(&lp.p, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_INVALID);
    EXPECT_EQ(kralopak_encode_bound(sound.size(), &lp.p), 0u);

    kralopak_params small = params(1, 4);
    small.size = sizeof small - 4;
    EXPECT_EQ(kralopak_encode(&small, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_INVALID);
    kralopak_stats too_small;
    kralopak_stats_init(&too_small);
    too_small.size = 8;
    const kralopak_params ok = params(1, 4);
    piece_reader r2{sound.data(), sound.size(), {1000}};
    EXPECT_EQ(kralopak_encode_stream(&ok, piece_reader::read_c, &r2, vector_writer::write_c, &w, &too_small),
              KRALOPAK_INVALID);
    kralopak_stats uninitialised{};
    EXPECT_EQ(kralopak_walk_stream(piece_reader::read_c, &r2, &uninitialised), KRALOPAK_INVALID);
}

// The walk tells from the headers what the decode run finds, figure for
// figure, on whole, cut and damaged streams, with the damage's place.
TEST(Api, WalkGivesTheDecodeRunsFigures)
{
    const bytes stream = encode(params(3, 8), signals::speech(300 * BLOCK_SIZE, 2));
    std::vector<damage_case> cases = damage_cases();
    cases.push_back({"speech", stream, KRALOPAK_OK, 300});
    cases.push_back({"speech_cut", bytes(stream.begin(), stream.end() - 40), KRALOPAK_TRUNCATED, 299});
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        piece_reader r{c.stream.data(), c.stream.size(), {777}};
        kralopak_stats walked;
        kralopak_stats_init(&walked);
        EXPECT_EQ(kralopak_walk_stream(piece_reader::read_c, &r, &walked), c.status);
        const stream_result d = decode_stream(1, c.stream);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(std::memcmp(&walked, &d.stats, sizeof walked), 0) << "the figures differ";
        EXPECT_EQ(walked.blocks, c.blocks);
        EXPECT_EQ(walked.bytes_out, c.blocks * BLOCK_SIZE);
        std::size_t whole = 0;
        for (std::size_t b = 0; b < c.blocks; ++b) {
            whole += kralopak_block_size(c.stream[whole]);
        }
        EXPECT_EQ(walked.damage_offset, c.status == KRALOPAK_OK ? 0 : whole);
        EXPECT_EQ(walked.bytes_in, c.status == KRALOPAK_TRUNCATED   ? c.stream.size()
                                   : c.status == KRALOPAK_BAD_DEPTH ? whole + 1
                                                                    : whole);
        EXPECT_EQ(walked.bad_depth, c.status == KRALOPAK_BAD_DEPTH ? c.stream[whole] : 0);
        EXPECT_EQ(walked.cut_size, c.status == KRALOPAK_TRUNCATED ? kralopak_block_size(c.stream[whole]) : 0u);
    }
}

}  // namespace
}  // namespace kralopak
