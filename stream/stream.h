// Compressed stream: the coded block and its bit planes.
//
// A compressed file is a plain sequence of coded blocks, one for every 256
// input samples, with no file header, magic number, trailer or length.
//
// One coded block, CODED_BLOCK_MIN..CODED_BLOCK_MAX (35..259) bytes:
//
//   offset  0         1         2         3          35         67
//         +---------+---------+---------+----------+----------+- ... -+----------+
//         | depth k |    M    |  first  | plane 0  | plane 1  |       | plane k  |
//         +---------+---------+---------+----------+----------+- ... -+----------+
//           0..7      0..255    0..255    32 bytes   32 bytes           32 bytes
//
//   depth k  codes have k + 1 bits; levels = level_table[k]. A byte 8..255
//            makes the stream unusable.
//   M        largest absolute neighbour difference of the block:
//            delta_min = -M, delta_max = M.
//   first    the block's first sample.
//
// Plane p holds bit p of the codes of samples 0..255 in sample order; plane 0
// (least significant bits) comes first. Each plane byte holds eight
// consecutive samples, the earliest in the most significant bit:
//
//   plane p, byte j:   bit 7         bit 6           ...   bit 0
//                      code[8j]      code[8j+1]      ...   code[8j+7]
//                      (bit p)       (bit p)               (bit p)
//
// The code of sample 0 is always written as 0: sample 0 travels in `first`.
// Every block ends on a byte boundary; nothing carries between blocks.
// Multi-byte quantities do not occur: the layout has no byte order.
//
// Nothing here does I/O, allocates or keeps state: the caller hands bytes in
// and out through memory.
#ifndef KRALOPAK_STREAM_STREAM_H
#define KRALOPAK_STREAM_STREAM_H

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace kralopak {

// Bytes of the block header: depth, M, first.
inline constexpr std::size_t HEADER_SIZE = 3;

// Offsets of the header fields.
inline constexpr std::size_t DEPTH_OFFSET = 0;
inline constexpr std::size_t M_OFFSET = 1;
inline constexpr std::size_t FIRST_OFFSET = 2;

// Bytes of one bit plane: one bit per sample.
inline constexpr std::size_t PLANE_SIZE = BLOCK_SIZE / 8;

// Size of a coded block of depth index k: header and k + 1 planes.
// Requires: 0 <= k <= MAX_DEPTH.
constexpr std::size_t coded_size(std::int32_t k)
{
    return HEADER_SIZE + PLANE_SIZE * static_cast<std::size_t>(k + 1);
}

// Smallest and largest coded block.
inline constexpr std::size_t CODED_BLOCK_MIN = coded_size(0);
inline constexpr std::size_t CODED_BLOCK_MAX = coded_size(MAX_DEPTH);
static_assert(CODED_BLOCK_MIN == 35 && CODED_BLOCK_MAX == 259);

// Writes one coded block for an encoded block.
// Requires: 0 <= k <= MAX_DEPTH; block.count == BLOCK_SIZE; block encoded
// with levels == level_table[k] (only bits 0..k of each code are written);
// out has room for coded_size(k) bytes and does not overlap block.
// Returns coded_size(k), the number of bytes written. Never fails.
std::size_t pack_planes(std::uint8_t* out, std::int32_t k, const sample_block& block);

// How reading one coded block ended.
enum class unpack_status {
    block,      // a whole block was read
    end,        // no byte at all: the regular end of the stream
    bad_depth,  // the depth byte is above MAX_DEPTH
    truncated,  // the bytes end after the depth byte, inside the block
};

struct unpack_result {
    unpack_status status;
    std::int32_t depth;  // depth index k; valid only for status block
    std::size_t size;    // bytes the block took, coded_size(depth); 0 unless status block
    sample_block block;  // ready for decode_block; valid only for status block
};

// The header of one coded block, checked but with its planes unread.
struct block_header {
    unpack_status status;  // as unpack_planes would report for the same bytes
    std::int32_t depth;    // depth index k; valid only for status block
    std::int32_t m;        // M; valid only for status block
    std::uint8_t first;    // first sample; valid only for status block
    std::size_t size;      // coded_size(depth); 0 unless status block
};

// Checks the coded block at in[0..avail-1] as unpack_planes does (same
// requirements, same status) without reading its planes, which for status
// block lie at in + HEADER_SIZE. Never allocates.
block_header read_header(const std::uint8_t* in, std::size_t avail);

// Reads one coded block from in[0..avail-1], which must hold every byte of
// the stream that is left (or at least CODED_BLOCK_MAX of them): fewer bytes
// than the block needs means the stream ends inside it.
// Requires: in is readable for avail bytes (in may be null when avail is 0).
// Returns status block with the filled block (count BLOCK_SIZE, levels
// level_table[k], first, delta_min -M, delta_max M, codes in samples[1..255],
// samples[0] = 0), or end, bad_depth or truncated with nothing of the block.
// The depth byte is checked before anything else is read. Never allocates.
unpack_result unpack_planes(const std::uint8_t* in, std::size_t avail);

// --- Runs of blocks over memory -------------------------------------------
// What the library's stream runs do with each piece of their input.

// Largest output of compress_blocks for n input bytes.
constexpr std::size_t compressed_bound(std::size_t n)
{
    return n / BLOCK_SIZE * CODED_BLOCK_MAX;
}

// Compresses the n / BLOCK_SIZE whole blocks of in[0..n-1], in order: each
// block gets its depth from choose_depth(block, qlev, max_depth), is encoded
// at that depth and packed. Bytes of a last partial block are not read.
// Requires: 1 <= qlev <= 255; 0 <= max_depth <= MAX_DEPTH; out has room for
// compressed_bound(n) bytes and does not overlap in.
// Returns the number of bytes written. Never fails or allocates.
std::size_t compress_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev, std::int32_t max_depth,
                            std::uint8_t* out);

// compress_blocks with the blocks coded by encode_blocks (search.h) at the
// given effort (codec/search.h): effort 0 writes the same bytes as above.
// Requires and returns as above.
std::size_t compress_blocks(const std::uint8_t* in, std::size_t n, std::int32_t qlev, std::int32_t max_depth,
                            std::int32_t effort, std::uint8_t* out);

struct decode_progress {
    // block: stopped to wait for more input or more room; otherwise the end
    // condition that stopped it (end, bad_depth, truncated).
    unpack_status status;
    std::size_t used;     // input bytes taken, whole coded blocks only
    std::size_t written;  // output bytes, BLOCK_SIZE per decoded block
};

// Decodes successive coded blocks of in[0..avail-1] into out, at most
// max_blocks of them. With at_end false, more of the stream may follow
// avail: decoding stops (status block) before a block once fewer than
// CODED_BLOCK_MAX bytes remain. With at_end true, in holds all that is left
// of the stream and decoding runs to its end condition (unless max_blocks
// is reached first). Every block before the end condition is delivered;
// nothing of a failed block is.
// Requires: in readable for avail bytes; out has room for
// max_blocks * BLOCK_SIZE bytes and does not overlap in.
// Never allocates.
decode_progress decompress_blocks(const std::uint8_t* in, std::size_t avail, bool at_end, std::uint8_t* out,
                                  std::size_t max_blocks);

}  // namespace kralopak

#endif
