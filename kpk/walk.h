// What a stream holds, told by its block headers alone: the library's walk
// (kralopak_walk_stream) over the input, with no decoding, in the terms
// kpk info reports. kpk decode uses the same walk to know a WAV file's
// size before writing to a pipe.
#ifndef KPK_WALK_H
#define KPK_WALK_H

#include <cstdint>

#include "kralopak.h"

namespace kpk {

class source;

struct stream_facts {
    std::uint64_t bytes = 0;        // every byte of the stream
    std::uint64_t whole_bytes = 0;  // the bytes of its whole blocks
    std::uint64_t blocks = 0;       // whole blocks before the end or the damage
    std::uint64_t depths[8] = {};   // whole blocks at each depth index (k + 1 bits)
    int m_min = 0;                  // the range of M over the whole blocks (0 without blocks)
    int m_max = 0;
    // KRALOPAK_OK (ends between blocks), KRALOPAK_TRUNCATED (ends inside
    // the block at whole_bytes) or KRALOPAK_BAD_DEPTH (the byte at
    // whole_bytes is above 7).
    kralopak_status end = KRALOPAK_OK;
    int bad_depth = 0;           // KRALOPAK_BAD_DEPTH: that byte
    std::uint64_t cut_size = 0;  // KRALOPAK_TRUNCATED: the size of the cut block
};

// Samples the whole blocks decode to: 256 a block.
inline std::uint64_t samples_of(const stream_facts& f)
{
    return f.blocks * KRALOPAK_BLOCK_SAMPLES;
}

// The bytes of the whole blocks a histogram of depths counts
// (kralopak_block_size(k) for each block at depth index k).
std::uint64_t block_bytes(const std::uint64_t depths[8]);

// Walks in from its position to its end. Past a bad depth byte a file is
// read to its end, so that `bytes` counts the whole input; a pipe or a
// device is read no further, and `bytes` ends at that byte. Returns KRALOPAK_OK with f filled,
// KRALOPAK_READ_FAILED with in.error() set, or KRALOPAK_NO_MEMORY.
kralopak_status walk_stream(source& in, stream_facts& f);

}  // namespace kpk

#endif
