// The library from many threads at once, in a process whose quantiser
// tables are all still empty: sixteen threads encode and decode different
// settings side by side, through the buffer functions, the incremental
// decoder and the threaded stream runs, so that tables are filled under
// concurrent first use. Run under ThreadSanitizer by the tsan preset; each
// thread's results are then checked against the same work done again on
// one thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kralopak.h"
#include "support/memory_io.h"
#include "support/signals.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using kralopak::testing_support::piece_reader;
using kralopak::testing_support::vector_writer;

struct work {
    kralopak_params params;
    bytes sound;
    bytes stream;       // kralopak_encode
    bytes streamed;     // kralopak_encode_stream on two threads
    bytes decoded;      // kralopak_decode
    bytes incremental;  // the incremental decoder, in pieces of 97 bytes
};

void run(work& w)
{
    w.stream.resize(kralopak_encode_bound(w.sound.size(), &w.params));
    std::size_t size = 0;
    EXPECT_EQ(kralopak_encode(&w.params, w.sound.data(), w.sound.size(), w.stream.data(), w.stream.size(), &size),
              KRALOPAK_OK);
    w.stream.resize(size);

    kralopak_params two = w.params;
    two.threads = 2;
    piece_reader r{w.sound.data(), w.sound.size(), {5000}};
    vector_writer out;
    EXPECT_EQ(kralopak_encode_stream(&two, piece_reader::read_c, &r, vector_writer::write_c, &out, nullptr),
              KRALOPAK_OK);
    w.streamed = out.bytes;

    w.decoded.resize(w.stream.size() / KRALOPAK_BLOCK_BYTES_MIN * KRALOPAK_BLOCK_SAMPLES);
    std::size_t used = 0;
    std::size_t written = 0;
    EXPECT_EQ(kralopak_decode(w.stream.data(), w.stream.size(), w.decoded.data(), w.decoded.size(), &used, &written),
              KRALOPAK_OK);
    w.decoded.resize(written);

    kralopak_decoder* d = kralopak_decoder_new();
    std::uint8_t block[KRALOPAK_BLOCK_SAMPLES];
    for (std::size_t at = 0; at < w.stream.size(); at += 97) {
        const std::uint8_t* in = w.stream.data() + at;
        std::size_t left = std::min<std::size_t>(97, w.stream.size() - at);
        std::size_t taken = 0;
        while (kralopak_decoder_next(d, in, left, &taken, block) == KRALOPAK_BLOCK) {
            w.incremental.insert(w.incremental.end(), block, block + KRALOPAK_BLOCK_SAMPLES);
            in += taken;
            left -= taken;
        }
    }
    EXPECT_EQ(kralopak_decoder_finish(d), KRALOPAK_OK);
    kralopak_decoder_free(d);
}

TEST(Threads, ManyThreadsEncodeAndDecodeDifferentSettingsAtOnce)
{
    constexpr int THREADS = 16;
    std::vector<work> jobs(THREADS);
    const char* kinds[] = {"speech", "noise", "sine", "walk"};
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const int n = static_cast<int>(i);
        kralopak_params_default(&jobs[i].params);
        jobs[i].params.qlev = 1 + 3 * (n % 6);
        jobs[i].params.qbit = 1 + n % 8;
        jobs[i].params.effort = n % 3 == 2 ? 1 : 0;
        jobs[i].params.pad = n % 2;
        jobs[i].sound = kralopak::signals::by_name(kinds[i % 4], 300 * 256 + 11 * i, i);
    }
    std::vector<std::thread> threads;
    for (work& w : jobs) {
        threads.emplace_back([&w] { run(w); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // The same work again, one job at a time, with every table filled.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE("job " + std::to_string(i));
        work again{jobs[i].params, jobs[i].sound, {}, {}, {}, {}};
        run(again);
        EXPECT_TRUE(jobs[i].stream == again.stream);
        EXPECT_TRUE(jobs[i].streamed == again.stream);
        EXPECT_TRUE(jobs[i].decoded == again.decoded);
        EXPECT_TRUE(jobs[i].incremental == again.decoded);
    }
}

// Sixteen threads held at a latch and released together on empty tables,
// every one asking for the same tables at the same moment: the fill of
// each must happen once, under its lock, checked again inside it (a
// second fill races with the first's readers, which ThreadSanitizer
// reports). Each case runs in a process of its own under ctest, so its
// tables are empty when it starts.
struct same_tables_case {
    const char* name;
    int qlev, qbit, effort;
    const char* kind;
};

void PrintTo(const same_tables_case& c, std::ostream* os)
{
    *os << c.name;
}

class SameTablesAtOnce : public ::testing::TestWithParam<same_tables_case> {};

TEST_P(SameTablesAtOnce, SixteenThreadsReleasedTogether)
{
    const same_tables_case& c = GetParam();
    kralopak_params p;
    kralopak_params_default(&p);
    p.qlev = c.qlev;
    p.qbit = c.qbit;
    p.effort = c.effort;
    const bytes sound = kralopak::signals::by_name(c.kind, 40 * 256, 3);
    constexpr int THREADS = 16;
    std::latch start(THREADS);
    std::vector<bytes> streams(THREADS);
    std::vector<bytes> sounds(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            bytes& out = streams[static_cast<std::size_t>(i)];
            out.resize(kralopak_encode_bound(sound.size(), &p));
            std::size_t size = 0;
            start.arrive_and_wait();
            EXPECT_EQ(kralopak_encode(&p, sound.data(), sound.size(), out.data(), out.size(), &size), KRALOPAK_OK);
            out.resize(size);
            bytes& back = sounds[static_cast<std::size_t>(i)];
            back.resize(sound.size());
            std::size_t used = 0;
            std::size_t written = 0;
            EXPECT_EQ(kralopak_decode(out.data(), out.size(), back.data(), back.size(), &used, &written), KRALOPAK_OK);
            back.resize(written);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 1; i < THREADS; ++i) {
        EXPECT_TRUE(streams[static_cast<std::size_t>(i)] == streams[0]) << "thread " << i;
        EXPECT_TRUE(sounds[static_cast<std::size_t>(i)] == sounds[0]) << "thread " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, SameTablesAtOnce,
                         ::testing::Values(same_tables_case{"plain_speech", 4, 8, 0, "speech"},
                                           same_tables_case{"plain_noise_exact", 1, 8, 0, "noise"},
                                           same_tables_case{"search_walk", 2, 6, 1, "walk"},
                                           same_tables_case{"smallest_speech", 3, 5, 2, "speech"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
