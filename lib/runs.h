// Inside the library: the pieces the stream runs are made of, shared by the
// one-thread loops (run.cpp) and the threaded pipeline (pipeline.cpp), and
// exposed for tests. Nothing outside lib/ (and the tests) should need this
// header.
#ifndef KRALOPAK_LIB_RUNS_H
#define KRALOPAK_LIB_RUNS_H

#include <cstddef>
#include <cstdint>

#include "kralopak.h"
#include "stream.h"
#include "window.h"

namespace kralopak::lib {

// Encoding parameters, checked and in the codec's terms.
struct encode_settings {
    std::int32_t qlev;       // 1..255
    std::int32_t max_depth;  // qbit - 1, 0..7
    std::int32_t effort;     // 0..2
    bool pad;                // a last partial block padded with its last sample
};

// The settings of p, or false when p is null or a field is out of range.
bool settings_of(const kralopak_params* p, encode_settings& s);

// Most bytes encode_chunk writes for n input bytes.
constexpr std::size_t chunk_bound(std::size_t n)
{
    return (n + BLOCK_SIZE - 1) / BLOCK_SIZE * CODED_BLOCK_MAX;
}

// Codes in[0..n-1]: its n / 256 whole blocks and, when last and s.pad, a
// last partial block padded with copies of its last sample (without pad,
// or when not last, the bytes of a partial block are not read). Adds what
// it did to stats when stats is not null (the error fields when errors is
// true too). Requires: out has room for chunk_bound(n) bytes. Returns the
// bytes written. Never allocates.
std::size_t encode_chunk(const encode_settings& s, const std::uint8_t* in, std::size_t n, bool last,
                         std::uint8_t* out, kralopak_stats* stats);

// Adds the blocks of the whole coded blocks coded[0..size-1] to stats
// (blocks, depths, M range). Requires: the bytes are whole blocks.
void tally_blocks(const std::uint8_t* coded, std::size_t size, kralopak_stats* stats);

// Adds one chunk's stats to the run's (counts summed, ranges merged).
void merge_stats(kralopak_stats& run, const kralopak_stats& chunk);

// The status of a stream's end condition.
kralopak_status status_of(unpack_status end);

// The threads a run uses: 1..256, 0 meaning one per processor.
int threads_of(int asked);

// --- The runs ------------------------------------------------------------------

// The one-thread loops: the input seen through a read window (which may
// have been filled already), coded a chunk at a time. Byte for byte what
// the tool's runs write. Requires: in is a window over a buffer of
// RUN_WINDOW bytes.
inline constexpr std::size_t RUN_CHUNK = 65536;
inline constexpr std::size_t RUN_WINDOW = RUN_CHUNK + CODED_BLOCK_MAX;
kralopak_status encode_loop(const encode_settings& s, read_window& in, byte_writer out, kralopak_stats* stats);
kralopak_status decode_loop(read_window& in, byte_writer out, kralopak_stats* stats);

// The threaded pipeline: a reader thread, `threads` coding threads and the
// caller's thread writing, chunks handed out in order and written in
// order. Same bytes as the loops for every thread count.
kralopak_status encode_pipeline(const encode_settings& s, int threads, byte_reader in, byte_writer out,
                                kralopak_stats* stats);
kralopak_status decode_pipeline(int threads, byte_reader in, byte_writer out, kralopak_stats* stats);

}  // namespace kralopak::lib

#endif
