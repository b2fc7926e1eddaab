// The public library's calls as the tests make them (kralopak.h): settings
// in one call, buffers to vectors, and the stream runs over memory in
// pieces of chosen sizes with their figures. Each EXPECTs what it needs
// to go on; the tests check the rest.
#ifndef KRALOPAK_TESTS_LIBRARY_CALLS_H
#define KRALOPAK_TESTS_LIBRARY_CALLS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kralopak.h"
#include "support/memory_io.h"

namespace kralopak::testing_support {

inline kralopak_params params(int qlev, int qbit, int effort = 0, int pad = 0, int threads = 1)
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

// kralopak_encode into a buffer of the bound's size.
inline std::vector<std::uint8_t> encode(const kralopak_params& p, const std::vector<std::uint8_t>& sound)
{
    std::vector<std::uint8_t> out(kralopak_encode_bound(sound.size(), &p));
    std::size_t written = 0;
    EXPECT_EQ(kralopak_encode(&p, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_OK);
    out.resize(written);
    return out;
}

struct decoded {
    kralopak_status status;
    std::size_t used;
    std::vector<std::uint8_t> samples;
};

// kralopak_decode with room for every block the stream could hold.
inline decoded decode(const std::vector<std::uint8_t>& stream)
{
    decoded d{KRALOPAK_OK, 0,
              std::vector<std::uint8_t>(stream.size() / KRALOPAK_BLOCK_BYTES_MIN * KRALOPAK_BLOCK_SAMPLES)};
    std::size_t written = 0;
    d.status = kralopak_decode(stream.data(), stream.size(), d.samples.data(), d.samples.size(), &d.used, &written);
    d.samples.resize(written);
    return d;
}

struct stream_result {
    kralopak_status status;
    std::vector<std::uint8_t> out;
    kralopak_stats stats;
};

// A stream run (kralopak_encode_stream or kralopak_decode_stream) over
// input handed out in pieces (piece_reader: a read from fail_at on
// fails), its output gathered.
using stream_function = kralopak_status (*)(const kralopak_params*, kralopak_read_fn, void*, kralopak_write_fn, void*,
                                            kralopak_stats*);

inline stream_result run_stream(stream_function run, const kralopak_params& p, const std::vector<std::uint8_t>& in,
                                std::vector<std::size_t> pieces, std::size_t fail_at)
{
    piece_reader r{in.data(), in.size(), std::move(pieces)};
    r.fail_at = fail_at;
    vector_writer w;
    stream_result res{};
    kralopak_stats_init(&res.stats);
    res.status = run(&p, piece_reader::read_c, &r, vector_writer::write_c, &w, &res.stats);
    res.out = w.bytes;
    return res;
}

inline stream_result encode_stream(const kralopak_params& p, const std::vector<std::uint8_t>& sound,
                                   std::vector<std::size_t> pieces = {4093},
                                   std::size_t fail_at = static_cast<std::size_t>(-1))
{
    return run_stream(kralopak_encode_stream, p, sound, std::move(pieces), fail_at);
}

inline stream_result decode_stream(int threads, const std::vector<std::uint8_t>& stream,
                                   std::vector<std::size_t> pieces = {4093},
                                   std::size_t fail_at = static_cast<std::size_t>(-1))
{
    return run_stream(kralopak_decode_stream, params(1, 4, 0, 0, threads), stream, std::move(pieces), fail_at);
}

}  // namespace kralopak::testing_support

#endif
