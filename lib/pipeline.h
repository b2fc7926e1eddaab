// Inside the library: the stream runs (pipeline.cpp) and what they are
// made of (chunk.cpp): the checked settings, how a chunk of sound is
// coded, and the run's books. One run for every number of threads: on one
// thread the pipeline's steps are taken in turn on the caller's thread.
// Nothing outside lib/ (and the tests and fuzz checks) includes this.
#ifndef KRALOPAK_LIB_PIPELINE_H
#define KRALOPAK_LIB_PIPELINE_H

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
    int threads;             // 0..256 as asked
};

// The settings of p, or false when p is null, p->size is below the 2.0
// record's, a field is out of range, or a field this library does not
// know (beyond its own record) is not 0. Never writes through p.
bool settings_of(const kralopak_params* p, encode_settings& s);

// True when s may take a run's figures: null (none wanted), or its size
// at least the 2.0 record's.
bool stats_wanted_ok(const kralopak_stats* s);

// Copies the run's figures into the caller's record, as many bytes of it
// as its size says; the size field is left as it is. Requires: to is null
// or passed stats_wanted_ok.
void hand_out(const kralopak_stats& run, kralopak_stats* to);

// A run's books, empty: every figure 0 and the record's own size.
kralopak_stats empty_books();

// Input bytes a chunk of the stream runs holds: 256 blocks of sound when
// encoding (64 KiB), 256 of the largest coded blocks when decoding. Half
// that costs a one-thread run about a fifth more time in the system's
// reads and writes and in the coding between them.
inline constexpr std::size_t CHUNK_BLOCKS = 256;
inline constexpr std::size_t ENCODE_CHUNK = CHUNK_BLOCKS * BLOCK_SIZE;
inline constexpr std::size_t DECODE_CHUNK = CHUNK_BLOCKS * CODED_BLOCK_MAX;

// Most bytes compress_chunk writes for n input bytes.
constexpr std::size_t chunk_bound(std::size_t n)
{
    return (n + BLOCK_SIZE - 1) / BLOCK_SIZE * CODED_BLOCK_MAX;
}

// compress_blocks (stream.h) for one chunk of a run: codes in[0..n-1], its
// n / 256 whole blocks and, when last and s.pad, a last partial block
// padded with copies of its last sample (without pad, or when not last,
// the bytes of a partial block are not read). Adds what it did to books
// when books is not null. Requires: out has room for
// chunk_bound(n) bytes. Returns the bytes written. Never allocates.
std::size_t compress_chunk(const encode_settings& s, const std::uint8_t* in, std::size_t n, bool last,
                           std::uint8_t* out, kralopak_stats* books);

// Adds one coded block's depth and M to books.
void tally_block(const std::uint8_t* coded, kralopak_stats& books);

// Adds one chunk's books to the run's: counts summed, ranges merged, the
// damage fields taken from the chunk that has them.
void merge_books(kralopak_stats& run, const kralopak_stats& chunk);

// The status of a stream's end condition.
kralopak_status end_status(unpack_status end);

// The threads a run uses: 1..256, 0 meaning one per processor.
int threads_of(int asked);

// The C callbacks as the stream's reader and writer. A reader that
// reports more bytes than it was given room for, or a status of its own,
// has failed: nothing it says is taken.
struct c_reader {
    kralopak_read_fn read;
    void* context;

    static std::size_t read_through(void* self, std::uint8_t* dst, std::size_t room)
    {
        const c_reader& c = *static_cast<const c_reader*>(self);
        std::size_t got = 0;
        if (c.read(c.context, dst, room, &got) != KRALOPAK_OK || got > room) {
            return READ_FAILED;
        }
        return got;
    }
};

struct c_writer {
    kralopak_write_fn write;
    void* context;

    static bool write_through(void* self, const std::uint8_t* data, std::size_t size)
    {
        const c_writer& c = *static_cast<const c_writer*>(self);
        return c.write(c.context, data, size) == KRALOPAK_OK;
    }
};

// --- The runs ------------------------------------------------------------------
// Each reads chunks in order, codes them (side by side on `threads`
// threads, or in turn on the caller's when threads is 1) and writes them
// in order on the caller's thread: the same bytes, statuses and books for
// every number of threads. A failed read or write stops the run after the
// chunks before it are written. books, when not null, starts empty.

kralopak_status encode_run(const encode_settings& s, int threads, byte_reader in, byte_writer out,
                           kralopak_stats* books);
kralopak_status decode_run(int threads, byte_reader in, byte_writer out, kralopak_stats* books);

// The decode run's reading and books without its decoding.
kralopak_status walk_run(byte_reader in, kralopak_stats* books);

}  // namespace kralopak::lib

#endif
