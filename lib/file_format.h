// Inside the library: the pieces of the .kpk file format (doc/kpk-format.md)
// that the C interface in kralopak_file.h is built from, exposed for tests
// and the fuzz harness. A .kpk file is
//
//   header (magic, version, settings, rate, tags, checksum)
//   the coded blocks, byte for byte a bare stream
//   trailer (a byte above 7 where a depth byte would come, the checksum of
//            every segment, block and sample counts, the checksum of the
//            decoded samples, its own size and checksum)
//
// Every multi-byte field is little-endian. Checksums are XXH64 with seed
// 0. Nothing here does I/O or keeps state between calls except the two
// books, which count what passes through them.
#ifndef KRALOPAK_LIB_FILE_FORMAT_H
#define KRALOPAK_LIB_FILE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "block_walk.h"
#include "stream.h"
#include "xxh64.h"

namespace kralopak::file_format {

using kralopak::block_walk;

// The first eight bytes of a file: a byte above 7 (never a depth byte),
// the name, and the bytes that a transfer in text mode or in 7 bits would
// change.
inline constexpr std::uint8_t MAGIC[8] = {0x8B, 'K', 'P', 'K', '\r', '\n', 0x1A, '\n'};
// The first four bytes of the trailer, where a depth byte would come, and
// its last four.
inline constexpr std::uint8_t TRAILER_MAGIC[4] = {0x8B, 'K', 'P', 'T'};
inline constexpr std::uint8_t END_MAGIC[4] = {'T', 'P', 'K', 0x8B};

inline constexpr std::uint8_t VERSION = 1;

// The header's fixed part (before the tags) and its checksum.
inline constexpr std::size_t HEADER_FIXED = 24;
inline constexpr std::size_t CHECKSUM_SIZE = 8;
inline constexpr std::size_t HEADER_MIN = HEADER_FIXED + CHECKSUM_SIZE;
// The trailer's fixed end: blocks, samples, samples checksum, trailer
// size, trailer checksum, end magic.
inline constexpr std::size_t TRAILER_END = 8 + 8 + 8 + 8 + CHECKSUM_SIZE + 4;
inline constexpr std::size_t TRAILER_MIN = 4 + TRAILER_END;

// Blocks of one checksummed segment, as written: 256 Ki samples, 35 to
// 259 KiB of stream. A reader takes any count in
// SEGMENT_BLOCKS_MIN..SEGMENT_BLOCKS_MAX: with at least 35 KiB of stream a
// segment, the 16 bytes a reader keeps for each are at most 0.05 % of
// the stream.
inline constexpr std::uint32_t SEGMENT_BLOCKS = 1024;
inline constexpr std::uint32_t SEGMENT_BLOCKS_MIN = 1024;
inline constexpr std::uint32_t SEGMENT_BLOCKS_MAX = 1u << 24;

// Rates a file may hold: what a WAV header and libsndfile can both take.
inline constexpr std::uint32_t RATE_MAX = 0x7FFFFFFF;

// Tags: a key of 1..KEY_MAX bytes of a-z, 0-9 and '_'; a value of at most
// VALUE_MAX bytes of UTF-8 without NUL; at most TAGS_MAX tags, each key
// once.
inline constexpr std::size_t KEY_MAX = 63;
inline constexpr std::size_t VALUE_MAX = 65535;
inline constexpr std::size_t TAGS_MAX = 64;
// The largest tag area a header can hold.
inline constexpr std::size_t TAG_AREA_MAX = TAGS_MAX * (1 + KEY_MAX + 2 + VALUE_MAX);

// v in decimal, for messages (std::to_string would make the shared
// library export the standard library's digit table).
std::string decimal(std::uint64_t v);
std::string decimal(std::int64_t v);
// Any other integer type (std::size_t is neither of the above where it
// is 32 bits wide, as in WebAssembly) through the one of its signedness.
template <class T>
requires std::is_integral_v<T> std::string decimal(T v)
{
    if constexpr (std::is_signed_v<T>) {
        return decimal(static_cast<std::int64_t>(v));
    } else {
        return decimal(static_cast<std::uint64_t>(v));
    }
}

// XXH64 of data[0..n-1].
std::uint64_t checksum(const void* data, std::size_t n);

struct tag {
    std::string key;
    std::string value;
};

struct header {
    std::uint32_t rate = 0;  // 1..RATE_MAX
    int qlev = 1;            // 1..255
    int qbit = 4;            // 1..8
    int effort = 0;          // 0..2
    std::uint32_t segment_blocks = SEGMENT_BLOCKS;
    std::vector<tag> tags;
};

// True when bytes[0..n-1] are valid UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF) and hold no NUL.
bool is_utf8_text(const char* bytes, std::size_t n);

// Why key or value cannot be a tag ("the key ... is not ...", "the value
// of tag ... is not valid UTF-8", ...), or empty when they can.
std::string tag_problem(const std::string& key, const std::string& value);

// Why h cannot be written or was read wrongly (a field out of range, a
// tag as tag_problem says, a key twice, too many tags), or empty.
std::string header_problem(const header& h);

// The size of h's header in bytes.
std::size_t header_size(const header& h);

// The header's bytes. Requires: header_problem(h) empty.
std::vector<std::uint8_t> write_header(const header& h);

// Reading a header from the first bytes of a file.
struct header_read {
    enum class state {
        need_more,  // fewer bytes than `size` (or than the fixed part): give more
        done,       // `size` bytes are the header, read into `h`
        not_kpk,    // the first bytes are not a .kpk file's
        damaged,    // the magic fits but the header does not: `why`
        newer,      // a version this reader does not know (`version`)
    };
    state is = state::need_more;
    std::size_t size = HEADER_MIN;  // bytes the header takes, once the fixed part is in
    int version = 0;
    std::string why;
    header h;
};

// Reads the header from in[0..n-1], the first n bytes of the file.
// Requires: in readable for n bytes (may be null when n is 0). Never
// reads beyond n or beyond the header.
header_read read_header(const std::uint8_t* in, std::size_t n);

// How many of the first min(n, 8) bytes in[0..n-1] differ from the magic:
// 0 a file so far, 1 (of 8) a file whose magic was damaged, more another
// kind of input.
int magic_differences(const std::uint8_t* in, std::size_t n);

// The counts and the samples' checksum of a trailer; the segments'
// checksums are the books' (segment_books).
struct trailer {
    std::uint64_t blocks = 0;
    std::uint64_t samples = 0;
    std::uint64_t samples_checksum = 0;
};

// Segments of a file of `blocks` blocks.
std::uint64_t segments_of(std::uint64_t blocks, std::uint32_t segment_blocks);

// The trailer's size for a file of `blocks` blocks, or 0 when it would not
// fit in memory.
std::size_t trailer_size(std::uint64_t blocks, std::uint32_t segment_blocks);

// The fixed end of a trailer, read from the last TRAILER_END bytes of a
// file: its counts and size, checked against nothing but the end magic
// and each other. `ok` false when the end magic is wrong or the counts
// cannot be (then nothing else is set).
struct trailer_end {
    bool ok = false;
    std::uint64_t blocks = 0;
    std::uint64_t samples = 0;
    std::uint64_t size = 0;  // the whole trailer's bytes
};
trailer_end read_trailer_end(const std::uint8_t* last, std::size_t n);

// One closed segment: where it begins, in bytes from the first block, and
// the checksum of its own bytes.
struct segment_sum {
    std::uint64_t start = 0;
    std::uint64_t checksum = 0;
};

// The closed segments in order, kept in chunks of a fixed count: the list
// grows by 16 bytes a segment (and a pointer every CHUNK segments), never
// by a copy of all of them. Its constructor does not allocate.
class segment_list {
public:
    static constexpr std::size_t CHUNK = 64;

    // Throws std::bad_alloc, with the list as it was.
    void push_back(const segment_sum& s);
    const segment_sum& operator[](std::size_t i) const
    {
        return chunks_[i / CHUNK][i % CHUNK];
    }
    std::size_t size() const
    {
        return size_;
    }

private:
    std::vector<std::unique_ptr<segment_sum[]>> chunks_;
    std::size_t size_ = 0;
};

// The books of the stream part: the segments' checksums and the blocks,
// kept as whole coded blocks pass through. Construction never allocates;
// each segment closed adds 16 bytes.
class segment_books {
public:
    // Requires: 1 <= segment_blocks <= SEGMENT_BLOCKS_MAX.
    explicit segment_books(std::uint32_t segment_blocks) : segment_blocks_(segment_blocks) {}

    // Bytes of the block under way, in order; end_block after its last.
    // end_block throws std::bad_alloc when a segment closes and there is
    // no memory for it.
    void add(const std::uint8_t* data, std::size_t n);
    void end_block();
    // add and end_block for a whole block.
    void block(const std::uint8_t* data, std::size_t n)
    {
        add(data, n);
        end_block();
    }

    std::uint64_t blocks() const
    {
        return blocks_;
    }
    // Bytes of the whole blocks.
    std::uint64_t bytes() const
    {
        return bytes_;
    }
    // The segment the next block belongs to.
    std::uint64_t segment() const
    {
        return blocks_ / segment_blocks_;
    }
    std::uint32_t segment_blocks() const
    {
        return segment_blocks_;
    }
    // The segments closed so far; every segment once finish was called.
    const segment_list& segments() const
    {
        return closed_;
    }

    // Closes the last segment if it is short. Call once, after the last
    // block. Throws std::bad_alloc as end_block.
    void finish();

private:
    void close_segment();

    xxh64_state hash_;  // the bytes of the open segment
    segment_list closed_;
    std::uint32_t segment_blocks_;
    std::uint64_t blocks_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t pending_ = 0;  // bytes of the block under way
    std::uint64_t start_ = 0;    // where the open segment begins
    bool open_ = false;          // a segment has bytes
};

// The trailer's bytes for the blocks in `books`, finished.
std::vector<std::uint8_t> write_trailer(const segment_books& books, const trailer& t);

// Reads the trailer of a file whose blocks `books` kept (finished) as its
// bytes arrive, comparing each segment's checksum with the books' as it
// comes. Holds a fixed number of bytes whatever the trailer's size.
class trailer_reader {
public:
    explicit trailer_reader(const segment_books& books);

    // Bytes the trailer must have, and bytes taken so far.
    std::uint64_t size() const
    {
        return size_;
    }
    std::uint64_t seen() const
    {
        return seen_;
    }
    // Takes in[0..n-1] up to one byte past the trailer's size (a byte
    // that follows it, which is damage); returns the bytes taken.
    std::size_t take(const std::uint8_t* in, std::size_t n);
    // False once a byte of the trailer magic differs.
    bool magic_so_far() const;
    // The first byte taken. Requires: seen() > 0.
    std::uint8_t first_byte() const
    {
        return magic_[0];
    }
    // Once size() bytes came and no more: an empty string with t filled,
    // or why the trailer cannot be this file's ("the trailer's checksum
    // does not match", ...).
    std::string check(trailer& t) const;
    // The first segment whose stored checksum differs from the books', or
    // -1 (meaningful once check passed).
    std::int64_t mismatch() const
    {
        return mismatch_;
    }

private:
    const segment_books& books_;
    std::uint64_t size_;
    std::uint64_t seen_ = 0;
    xxh64_state hash_;  // bytes 0 .. size - 13, which the trailer's checksum covers
    std::uint8_t magic_[sizeof TRAILER_MAGIC] = {};
    std::uint8_t sum_[CHECKSUM_SIZE] = {};  // the segment checksum under way
    std::uint8_t end_[TRAILER_END] = {};    // the fixed end
    std::int64_t mismatch_ = -1;
};

// The books of the decoded samples: each block's 256 samples in order, the
// last one held back until the true count is known, so that its padding
// is left out of the checksum.
class sample_books {
public:
    // The next block's 256 samples: the block before it goes into the
    // checksum whole.
    void block(const std::uint8_t* samples);
    // block() for each of count blocks at samples (256 each).
    void blocks(const std::uint8_t* samples, std::size_t count);
    // The samples of the last block that belong to the sound; keeps the
    // last block's samples for the caller to hand out. Requires: blocks >
    // 0 when real > 0; real <= 256.
    std::uint64_t finish(std::size_t real);
    // The last block's samples (256), valid once a block came.
    const std::uint8_t* last() const
    {
        return last_;
    }
    std::uint64_t blocks() const
    {
        return blocks_;
    }

private:
    xxh64_state hash_;
    std::uint8_t last_[256] = {};
    std::uint64_t blocks_ = 0;
};

// How many samples of the last of `blocks` blocks belong to a sound of
// `samples` samples, or -1 when the counts cannot go together (samples
// must lie in (blocks - 1) * 256 + 1 .. blocks * 256, or be 0 with 0
// blocks).
int last_block_samples(std::uint64_t blocks, std::uint64_t samples);

}  // namespace kralopak::file_format

#endif
