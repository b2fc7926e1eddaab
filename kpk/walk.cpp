// The walk over block headers (walk.h), by the library.
#include "walk.h"

#include "library_io.h"
#include "source.h"

namespace kpk {

std::uint64_t block_bytes(const std::uint64_t depths[8])
{
    std::uint64_t n = 0;
    for (int k = 0; k < 8; ++k) {
        n += depths[k] * kralopak_block_size(k);
    }
    return n;
}

kralopak_status walk_stream(source& in, stream_facts& f)
{
    const std::uint64_t start = in.position();
    kralopak_stats walked;
    kralopak_stats_init(&walked);
    const kralopak_status end = kralopak_walk_stream(kralopak::library_read<source::read_into>, &in, &walked);
    if (end == KRALOPAK_READ_FAILED || end == KRALOPAK_NO_MEMORY) {
        return end;
    }
    f = stream_facts{};
    f.whole_bytes = block_bytes(walked.depths);
    // The walk stops at a bad depth byte. The bytes after it are a file's
    // too, counted to its end; a pipe or a device may never end (random
    // bytes, a writer that goes on), so it is counted up to that byte, as
    // kralopak d stops there.
    if (end == KRALOPAK_BAD_DEPTH && !in.seekable()) {
        f.bytes = f.whole_bytes + 1;
    } else {
        std::uint8_t rest[16384];
        for (std::size_t n = 0; (n = in.read(rest, sizeof rest)) != 0;) {
            if (n == source::READ_FAILED) {
                return KRALOPAK_READ_FAILED;
            }
        }
        f.bytes = in.position() - start;
    }
    f.blocks = walked.blocks;
    for (int k = 0; k < 8; ++k) {
        f.depths[k] = walked.depths[k];
    }
    f.m_min = walked.m_min;
    f.m_max = walked.m_max;
    f.end = end;
    f.bad_depth = walked.bad_depth;
    f.cut_size = walked.cut_size;
    return KRALOPAK_OK;
}

}  // namespace kpk
