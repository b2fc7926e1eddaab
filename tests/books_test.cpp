// One run for every number of threads: the stream runs give the same
// bytes, statuses and statistics on 1, 2, 7 and every core, on whole,
// cut and damaged streams, over inputs of more chunks than the threaded
// ring holds and with chunks whose M ranges differ; and a failed read
// leaves the same output written whatever the number of threads. The
// figures are held against what the test works out from the stream
// itself, not only against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kralopak.h"
#include "support/library_calls.h"
#include "support/memory_io.h"
#include "support/reference.h"
#include "support/signals.h"

namespace kralopak {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing_support::encode;
using testing_support::piece_reader;
using testing_support::stream_result;
using testing_support::vector_writer;

kralopak_params params(int qlev, int qbit, int pad, int threads)
{
    return testing_support::params(qlev, qbit, 0, pad, threads);
}

constexpr int THREAD_COUNTS[] = {1, 2, 7, 0};
constexpr std::size_t BLOCK = KRALOPAK_BLOCK_SAMPLES;
// The runs' chunks: 256 blocks (of sound, or of coded blocks), 64 KiB of sound.
constexpr std::size_t CHUNK_BLOCKS = 256;

kralopak_stats walk_run(const bytes& stream, kralopak_status& status)
{
    piece_reader r{stream.data(), stream.size(), {1000}};
    kralopak_stats s;
    kralopak_stats_init(&s);
    status = kralopak_walk_stream(piece_reader::read_c, &r, &s);
    return s;
}

bytes decode(const bytes& stream, kralopak_status& status)
{
    const testing_support::decoded d = testing_support::decode(stream);
    status = d.status;
    return d.samples;
}

// Field by field, so that a failure names the figure.
void expect_same_figures(const kralopak_stats& got, const kralopak_stats& want)
{
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.bytes_in, want.bytes_in);
    EXPECT_EQ(got.bytes_out, want.bytes_out);
    EXPECT_EQ(got.blocks, want.blocks);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(got.depths[k], want.depths[k]) << "depth " << k;
    }
    EXPECT_EQ(got.padded, want.padded);
    EXPECT_EQ(got.dropped, want.dropped);
    EXPECT_EQ(got.m_min, want.m_min);
    EXPECT_EQ(got.m_max, want.m_max);
    EXPECT_EQ(got.max_error, want.max_error);
    EXPECT_EQ(got.error_energy, want.error_energy);
    EXPECT_EQ(got.signal_energy, want.signal_energy);
    EXPECT_EQ(got.damage_offset, want.damage_offset);
    EXPECT_EQ(got.bad_depth, want.bad_depth);
    EXPECT_EQ(got.cut_size, want.cut_size);
}

// The figures a decoding run must give for a stream, worked out from its
// headers by the test's own walk.
kralopak_stats decode_figures(const bytes& stream, kralopak_status& status)
{
    const reference::header_walk w = reference::walk_headers(stream);
    kralopak_stats s;
    kralopak_stats_init(&s);
    s.blocks = w.depths.size();
    s.bytes_out = s.blocks * BLOCK;
    s.m_min = s.blocks == 0 ? 0 : 255;
    for (std::size_t b = 0; b < w.depths.size(); ++b) {
        ++s.depths[w.depths[b]];
        s.m_min = std::min<int>(s.m_min, stream[w.offsets[b] + 1]);
        s.m_max = std::max<int>(s.m_max, stream[w.offsets[b] + 1]);
    }
    s.bytes_in = w.used;
    status = KRALOPAK_OK;
    if (w.status == unpack_status::truncated) {
        status = KRALOPAK_TRUNCATED;
        s.bytes_in = stream.size();
        s.damage_offset = w.used;
        s.cut_size = static_cast<std::uint32_t>(kralopak_block_size(stream[w.used]));
    } else if (w.status == unpack_status::bad_depth) {
        status = KRALOPAK_BAD_DEPTH;
        s.bytes_in = w.used + 1;
        s.damage_offset = w.used;
        s.bad_depth = stream[w.used];
    }
    return s;
}

// Checks the decoding run at every thread count, and the walk, against
// the figures and the samples the stream must give.
void expect_decode_runs_agree(const bytes& stream, const std::vector<std::size_t>& pieces)
{
    kralopak_status want_status = KRALOPAK_OK;
    const kralopak_stats want = decode_figures(stream, want_status);
    kralopak_status memory_status = KRALOPAK_OK;
    const bytes samples = decode(stream, memory_status);
    EXPECT_EQ(memory_status, want_status);
    for (const int threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const stream_result r = testing_support::decode_stream(threads, stream, pieces);
        EXPECT_EQ(r.status, want_status);
        EXPECT_TRUE(r.out == samples) << "the samples differ";
        expect_same_figures(r.stats, want);
    }
    kralopak_status walked_status = KRALOPAK_OK;
    const kralopak_stats walked = walk_run(stream, walked_status);
    EXPECT_EQ(walked_status, want_status);
    expect_same_figures(walked, want);
}

// A small stream of blocks at several depths, cut after every byte.
TEST(Books, EveryCutOfASmallStreamOnEveryNumberOfThreads)
{
    bytes sound = signals::silence(BLOCK, 90);
    for (const char* kind : {"sine", "noise", "walk", "speech"}) {
        const bytes s = signals::by_name(kind, BLOCK, 3);
        sound.insert(sound.end(), s.begin(), s.end());
    }
    const bytes stream = encode(params(3, 8, 0, 1), sound);
    ASSERT_EQ(reference::walk_headers(stream).depths.size(), 5u);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        expect_decode_runs_agree(bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), {97});
        if (::testing::Test::HasFailure()) {
            return;  // one cut's failures tell all
        }
    }
}

// A stream of more chunks than the ring of every core holds, damaged in
// the places where chunks meet, in their middle, first and last.
TEST(Books, DamagesOnEveryNumberOfThreads)
{
    bytes sound;
    for (std::uint64_t part = 0; part < 6; ++part) {
        const bytes s = signals::by_name(part % 2 == 0 ? "speech" : "walk", 1100 * BLOCK, 20 + part);
        sound.insert(sound.end(), s.begin(), s.end());
    }
    const bytes stream = encode(params(2, 6, 0, 1), sound);
    const reference::header_walk w = reference::walk_headers(stream);
    ASSERT_EQ(w.depths.size(), 6600u);
    const auto at_block = [&](std::size_t b) { return w.offsets[b]; };
    const auto with_byte = [&](std::size_t at, std::uint8_t value) {
        bytes s = stream;
        s[at] = value;
        return s;
    };
    const auto cut_at = [&](std::size_t at) {
        return bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
    };
    struct damage {
        const char* name;
        bytes stream;
    };
    const damage cases[] = {
        {"whole", stream},
        {"cut_in_the_last_block", cut_at(stream.size() - 1)},
        {"cut_after_a_depth_byte_at_a_chunk_edge", cut_at(at_block(CHUNK_BLOCKS) + 1)},
        {"cut_between_blocks_at_a_chunk_edge", cut_at(at_block(2 * CHUNK_BLOCKS))},
        {"cut_in_the_middle", cut_at(at_block(3333) + 40)},
        {"bad_depth_first", with_byte(0, 8)},
        {"bad_depth_at_a_chunk_edge", with_byte(at_block(CHUNK_BLOCKS), 0xFF)},
        {"bad_depth_one_block_into_a_chunk", with_byte(at_block(5 * CHUNK_BLOCKS + 1), 0x80)},
        {"bad_depth_in_the_middle", with_byte(at_block(4000), 9)},
        {"bad_depth_last", with_byte(at_block(6599), 200)},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.name);
        expect_decode_runs_agree(c.stream, {4093, 65536, 1});
    }
}

// Encoding over more chunks than the ring holds, the chunks' M ranges
// all different (silence, gentle and wild parts): every figure is the
// same on every number of threads and the one the test works out from
// the stream and the input.
TEST(Books, EncodeFiguresOnEveryNumberOfThreads)
{
    bytes sound;
    const std::size_t parts[][2] = {{1, 300}, {2, 500}, {3, 900}, {1, 200}, {4, 700}, {2, 1300}, {3, 999}};
    for (const auto& [kind, blocks] : parts) {
        const bytes s = kind == 1   ? signals::silence(blocks * BLOCK, static_cast<std::uint8_t>(40 + blocks % 100))
                        : kind == 2 ? signals::walk(blocks * BLOCK, blocks, 3)
                        : kind == 3 ? signals::speech(blocks * BLOCK, blocks)
                                    : signals::noise(blocks * BLOCK, blocks);
        sound.insert(sound.end(), s.begin(), s.end());
    }
    sound.resize(sound.size() - 77);  // a last partial block
    for (const int pad : {0, 1}) {
        const kralopak_params one = params(4, 7, pad, 1);
        const bytes stream = encode(one, sound);
        // The figures from the stream and the input.
        kralopak_status status = KRALOPAK_OK;
        kralopak_stats want = decode_figures(stream, status);
        ASSERT_EQ(status, KRALOPAK_OK);
        want.bytes_in = sound.size();
        want.bytes_out = stream.size();
        want.padded = pad ? 77 : 0;
        want.dropped = pad ? 0 : BLOCK - 77;
        const bytes back = decode(stream, status);
        std::uint64_t error = 0;
        std::uint64_t signal = 0;
        for (std::size_t i = 0; i < std::min(back.size(), sound.size()); ++i) {
            const int e = back[i] - sound[i];
            want.max_error = std::max(want.max_error, std::abs(e));
            error += static_cast<std::uint64_t>(e * e);
            signal += static_cast<std::uint64_t>((sound[i] - 128) * (sound[i] - 128));
        }
        want.error_energy = static_cast<double>(error);
        want.signal_energy = static_cast<double>(signal);
        ASSERT_GT(want.m_max - want.m_min, 100);
        for (const int threads : THREAD_COUNTS) {
            SCOPED_TRACE("pad " + std::to_string(pad) + ", " + std::to_string(threads) + " threads");
            kralopak_params p = one;
            p.threads = threads;
            const stream_result r = testing_support::encode_stream(p, sound, {1, 70000, 4096});
            EXPECT_EQ(r.status, KRALOPAK_OK);
            EXPECT_TRUE(r.out == stream) << "the stream differs";
            expect_same_figures(r.stats, want);
        }
    }
}

// A read that fails leaves written what one thread writes: every chunk
// before the one the failure falls in, and nothing after.
TEST(Books, WhatIsWrittenBeforeAFailedReadIsTheSameOnEveryNumberOfThreads)
{
    const std::size_t chunk = CHUNK_BLOCKS * BLOCK;
    const bytes sound = signals::speech(40 * chunk + 500, 4);
    const kralopak_params one = params(2, 8, 1, 1);
    const bytes stream = encode(one, sound);
    const reference::header_walk w = reference::walk_headers(stream);
    // Failures where the readers' pieces of one whole chunk end, and
    // inside a chunk: in pieces of one chunk, a failure at offset F leaves
    // the chunks before F / chunk.
    const std::size_t fails[] = {0, 1, 2 * chunk, 2 * chunk + 1, 17 * chunk + 999, 40 * chunk};
    for (const std::size_t fail_at : fails) {
        const std::size_t whole_chunks = (fail_at + chunk - 1) / chunk;
        const bytes want =
            encode(one, bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(whole_chunks * chunk)));
        for (const int threads : THREAD_COUNTS) {
            SCOPED_TRACE("encoding, failing at " + std::to_string(fail_at) + ", " + std::to_string(threads) +
                         " threads");
            kralopak_params p = one;
            p.threads = threads;
            const stream_result r = testing_support::encode_stream(p, sound, {chunk}, fail_at);
            EXPECT_EQ(r.status, KRALOPAK_READ_FAILED);
            EXPECT_TRUE(r.out == want) << r.out.size() << " bytes written, " << want.size() << " expected";
        }
    }
    // Decoding: the reads are pieces of a given size, and the failure
    // leaves the same samples on every number of threads, a whole number
    // of blocks that the stream decodes to first.
    kralopak_status status = KRALOPAK_OK;
    const bytes all = decode(stream, status);
    for (const std::size_t fail_at :
         {std::size_t{0}, std::size_t{3000}, w.offsets[CHUNK_BLOCKS * 3] + 7, stream.size() - 5}) {
        const stream_result first = testing_support::decode_stream(1, stream, {4096}, fail_at);
        EXPECT_EQ(first.status, KRALOPAK_READ_FAILED);
        EXPECT_EQ(first.out.size() % (CHUNK_BLOCKS * BLOCK), 0u);
        EXPECT_TRUE(std::equal(first.out.begin(), first.out.end(), all.begin()));
        for (const int threads : {2, 7, 0}) {
            SCOPED_TRACE("decoding, failing at " + std::to_string(fail_at) + ", " + std::to_string(threads) +
                         " threads");
            const stream_result r = testing_support::decode_stream(threads, stream, {4096}, fail_at);
            EXPECT_EQ(r.status, KRALOPAK_READ_FAILED);
            EXPECT_TRUE(r.out == first.out)
                << r.out.size() << " bytes written, " << first.out.size() << " on one thread";
        }
    }
}

}  // namespace
}  // namespace kralopak
