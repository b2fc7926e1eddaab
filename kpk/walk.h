// What a stream holds, told by its block headers alone: a walk over the
// layout kralopak.h documents (a depth byte k of 0..7, M, the first sample,
// then k + 1 bit planes of 32 bytes), with no decoding. kpk info shows it,
// and kpk decode uses it to know a WAV file's size before writing to a
// pipe. The end condition is the one the decoder meets on the same bytes.
#ifndef KPK_WALK_H
#define KPK_WALK_H

#include <cstddef>
#include <cstdint>

#include "kralopak.h"

namespace kpk {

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
    int bad_depth = 0;               // KRALOPAK_BAD_DEPTH: that byte
    std::uint64_t cut_size = 0;      // KRALOPAK_TRUNCATED: the size of the cut block
};

// Samples the whole blocks decode to: 256 a block.
inline std::uint64_t samples_of(const stream_facts& f)
{
    return f.blocks * KRALOPAK_BLOCK_SAMPLES;
}

class stream_walk {
public:
    // Takes the next size bytes of the stream. Requires: data readable for
    // size bytes (may be null when size is 0). Never fails or allocates.
    void feed(const std::uint8_t* data, std::size_t size);

    // The facts, with the stream ended after the bytes fed so far.
    stream_facts finish() const;

private:
    // The header bytes of the block at facts_.whole_bytes seen so far, and
    // the bytes of it still to skip once its header is whole.
    std::uint8_t header_[2] = {};
    std::size_t seen_ = 0;
    std::uint64_t size_ = 0;
    stream_facts facts_;
};

}  // namespace kpk

#endif
