// Writing .kpk files (kralopak_file.h): the header, the blocks of the
// stream encoder with their books kept as they pass, and the trailer.
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "file_format.h"
#include "kralopak_file.h"

using namespace kralopak::file_format;

struct kralopak_file_encoder {
    kralopak_params params{};
    header h;
    std::string problem;
    bool started = false;   // the header is out
    bool finished = false;  // the trailer is out
    std::uint8_t partial[256] = {};
    std::size_t partial_n = 0;
    std::uint64_t samples_in = 0;
    segment_books segments{SEGMENT_BLOCKS};
    sample_books sampled;
    block_walk walk;  // encoder_run: the blocks as they pass to the writer

    // Books one whole coded block: its segment and its decoded samples.
    // Throws std::bad_alloc when a segment closes and there is no memory
    // for its checksum.
    void book(const std::uint8_t* coded, std::size_t size)
    {
        segments.block(coded, size);
        std::uint8_t decoded[256];
        std::size_t used = 0;
        std::size_t got = 0;
        kralopak_decode(coded, size, decoded, sizeof decoded, &used, &got);
        sampled.block(decoded);
    }

    // Blocks in pieces of any cut.
    void walk_blocks(const std::uint8_t* data, std::size_t n)
    {
        walk.feed(data, n, std::numeric_limits<std::size_t>::max(),
                  [this](const std::uint8_t* b, std::size_t size) { book(b, size); });
    }

    // The sound's samples: all those taken, or only the whole blocks'
    // when a last partial block is dropped.
    std::uint64_t samples() const
    {
        return params.pad ? samples_in : samples_in / 256 * 256;
    }

    std::vector<std::uint8_t> trailer_bytes()
    {
        segments.finish();
        trailer t;
        t.blocks = segments.blocks();
        t.samples = samples();
        t.samples_checksum = sampled.finish(static_cast<std::size_t>(last_block_samples(t.blocks, t.samples)));
        return write_trailer(segments, t);
    }
};

namespace {

constexpr std::size_t SIZE_LIMIT = std::numeric_limits<std::size_t>::max();

// a + b, or SIZE_MAX when it does not fit (no buffer is that large).
std::size_t add(std::size_t a, std::size_t b)
{
    return a > SIZE_LIMIT - b ? SIZE_LIMIT : a + b;
}

// Bytes of `blocks` coded blocks at most, or SIZE_MAX.
std::size_t blocks_bound(std::size_t blocks)
{
    return blocks > SIZE_LIMIT / KRALOPAK_BLOCK_BYTES_MAX ? SIZE_LIMIT : blocks * KRALOPAK_BLOCK_BYTES_MAX;
}

// The trailer of a file of `blocks` blocks, or SIZE_MAX.
std::size_t trailer_bound(std::uint64_t blocks)
{
    const std::size_t size = trailer_size(blocks, SEGMENT_BLOCKS);
    return size == 0 ? SIZE_LIMIT : size;
}

// Codes the whole blocks of src[0..n-1] into out and books them. Throws
// std::bad_alloc as book.
std::size_t code_whole(kralopak_file_encoder* e, const std::uint8_t* src, std::size_t n, std::uint8_t* out,
                       std::size_t room)
{
    kralopak_params whole = e->params;
    whole.pad = 0;
    std::size_t size = 0;
    kralopak_encode(&whole, src, n / 256 * 256, out, room, &size);
    e->walk_blocks(out, size);
    return size;
}

void put_bytes(const std::vector<std::uint8_t>& bytes, std::uint8_t* out, std::size_t& at)
{
    std::memcpy(out + at, bytes.data(), bytes.size());
    at += bytes.size();
}

// Puts e's header at out + at, and moves at past it, unless the header is
// out already. Requires: room for header_size(e->h) bytes there. Throws only
// std::bad_alloc.
void start(kralopak_file_encoder* e, std::uint8_t* out, std::size_t& at)
{
    if (!e->started) {
        put_bytes(write_header(e->h), out, at);
        e->started = true;
    }
}

}  // namespace

extern "C" {

kralopak_file_encoder* kralopak_file_encoder_new(const kralopak_params* p, uint32_t rate)
{
    std::size_t unused = 0;
    if (p == nullptr || kralopak_encode(p, nullptr, 0, nullptr, 0, &unused) != KRALOPAK_OK || rate == 0 ||
        rate > RATE_MAX) {
        return nullptr;
    }
    auto* e = new (std::nothrow) kralopak_file_encoder;
    if (e == nullptr) {
        return nullptr;
    }
    // p->size is at least this record's (kralopak_encode checked it).
    e->params = *p;
    e->params.size = sizeof e->params;
    e->h.rate = rate;
    e->h.qlev = p->qlev;
    e->h.qbit = p->qbit;
    e->h.effort = p->effort;
    return e;
}

void kralopak_file_encoder_free(kralopak_file_encoder* e)
{
    delete e;
}

kralopak_file_status kralopak_file_encoder_tag(kralopak_file_encoder* e, const char* key, const char* value)
{
    if (e == nullptr || key == nullptr || value == nullptr || e->started) {
        return KRALOPAK_FILE_INVALID;
    }
    try {
        header with = e->h;
        with.tags.push_back(tag{key, value});
        e->problem = header_problem(with);
        if (!e->problem.empty()) {
            return KRALOPAK_FILE_BAD_TAG;
        }
        e->h = std::move(with);
    } catch (const std::bad_alloc&) {
        return KRALOPAK_FILE_NO_MEMORY;
    }
    return KRALOPAK_FILE_OK;
}

const char* kralopak_file_encoder_problem(const kralopak_file_encoder* e)
{
    return e == nullptr ? "" : e->problem.c_str();
}

size_t kralopak_file_encoder_put_bound(const kralopak_file_encoder* e, size_t n)
{
    if (e == nullptr) {
        return SIZE_LIMIT;
    }
    const std::size_t blocks = add(e->partial_n, n) / 256;
    return add(e->started ? 0 : header_size(e->h), blocks_bound(blocks));
}

size_t kralopak_file_encoder_finish_bound(const kralopak_file_encoder* e)
{
    if (e == nullptr) {
        return SIZE_LIMIT;
    }
    const std::size_t end = add(KRALOPAK_BLOCK_BYTES_MAX, trailer_bound(e->segments.blocks() + 1));
    return add(e->started ? 0 : header_size(e->h), end);
}

size_t kralopak_file_encode_bound(const kralopak_file_encoder* e, size_t n)
{
    if (e == nullptr) {
        return SIZE_LIMIT;
    }
    const std::size_t blocks = n / 256;
    const std::size_t end = add(KRALOPAK_BLOCK_BYTES_MAX, trailer_bound(static_cast<std::uint64_t>(blocks) + 1));
    return add(add(header_size(e->h), blocks_bound(blocks)), end);
}

kralopak_file_status kralopak_file_encoder_put(kralopak_file_encoder* e, const uint8_t* samples, size_t n, uint8_t* out,
                                               size_t room, size_t* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    if (e == nullptr || written == nullptr || (samples == nullptr && n != 0) || (out == nullptr && room != 0) ||
        e->finished) {
        return KRALOPAK_FILE_INVALID;
    }
    if (room < kralopak_file_encoder_put_bound(e, n)) {
        return KRALOPAK_FILE_NO_ROOM;
    }
    std::size_t at = 0;
    try {
        start(e, out, at);
        e->samples_in += n;
        // The block begun by earlier pieces first, then the whole blocks
        // in place, and what is left for the next piece.
        if (e->partial_n != 0) {
            const std::size_t take = 256 - e->partial_n < n ? 256 - e->partial_n : n;
            std::memcpy(e->partial + e->partial_n, samples, take);
            e->partial_n += take;
            samples += take;
            n -= take;
            if (e->partial_n == 256) {
                at += code_whole(e, e->partial, 256, out + at, room - at);
                e->partial_n = 0;
            }
        }
        at += code_whole(e, samples, n, out + at, room - at);
        const std::size_t rest = n % 256;
        if (rest != 0) {
            std::memcpy(e->partial + e->partial_n, samples + n - rest, rest);
            e->partial_n += rest;
        }
    } catch (const std::bad_alloc&) {
        // The books miss what was coded: no trailer could be right.
        e->finished = true;
        return KRALOPAK_FILE_NO_MEMORY;
    }
    *written = at;
    return KRALOPAK_FILE_OK;
}

kralopak_file_status kralopak_file_encoder_finish(kralopak_file_encoder* e, uint8_t* out, size_t room, size_t* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    if (e == nullptr || written == nullptr || (out == nullptr && room != 0) || e->finished) {
        return KRALOPAK_FILE_INVALID;
    }
    if (room < kralopak_file_encoder_finish_bound(e)) {
        return KRALOPAK_FILE_NO_ROOM;
    }
    std::size_t at = 0;
    try {
        start(e, out, at);
        if (e->partial_n != 0 && e->params.pad) {
            std::size_t size = 0;
            kralopak_encode(&e->params, e->partial, e->partial_n, out + at, room - at, &size);
            e->walk_blocks(out + at, size);
            at += size;
        }
        put_bytes(e->trailer_bytes(), out, at);
    } catch (const std::bad_alloc&) {
        e->finished = true;
        return KRALOPAK_FILE_NO_MEMORY;
    }
    e->finished = true;
    *written = at;
    return KRALOPAK_FILE_OK;
}

kralopak_file_status kralopak_file_encode(kralopak_file_encoder* e, const uint8_t* samples, size_t n, uint8_t* out,
                                          size_t room, size_t* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    if (e == nullptr || written == nullptr || e->started || e->finished) {
        return KRALOPAK_FILE_INVALID;
    }
    if ((samples == nullptr && n != 0) || (out == nullptr && room != 0)) {
        return KRALOPAK_FILE_INVALID;
    }
    if (room < kralopak_file_encode_bound(e, n)) {
        return KRALOPAK_FILE_NO_ROOM;
    }
    std::size_t body = 0;
    const kralopak_file_status put = kralopak_file_encoder_put(e, samples, n, out, room, &body);
    if (put != KRALOPAK_FILE_OK) {
        return put;
    }
    std::size_t tail = 0;
    const kralopak_file_status end = kralopak_file_encoder_finish(e, out + body, room - body, &tail);
    *written = end == KRALOPAK_FILE_OK ? body + tail : 0;
    return end;
}

}  // extern "C"

namespace {

// encoder_run's callbacks around the caller's: the samples counted as they
// are read; the header before the first block, the blocks booked as they
// are written.
struct run_reader {
    kralopak_file_encoder* e;
    kralopak_read_fn read;
    void* context;
};

kralopak_status count_read(void* self, std::uint8_t* dst, std::size_t room, std::size_t* got)
{
    auto& r = *static_cast<run_reader*>(self);
    const kralopak_status s = r.read(r.context, dst, room, got);
    if (s == KRALOPAK_OK && *got <= room) {
        r.e->samples_in += *got;
    }
    return s;
}

struct run_writer {
    kralopak_file_encoder* e;
    kralopak_write_fn write;
    void* context;
    bool no_memory = false;

    // Writes the header unless it is out. Returns false on failure.
    bool start()
    {
        if (e->started) {
            return true;
        }
        e->started = true;
        try {
            const std::vector<std::uint8_t> head = write_header(e->h);
            return write(context, head.data(), head.size()) == KRALOPAK_OK;
        } catch (const std::bad_alloc&) {
            no_memory = true;
            return false;
        }
    }
};

kralopak_status book_write(void* self, const std::uint8_t* data, std::size_t size)
{
    auto& w = *static_cast<run_writer*>(self);
    if (!w.start()) {
        return KRALOPAK_WRITE_FAILED;
    }
    try {
        w.e->walk_blocks(data, size);
    } catch (const std::bad_alloc&) {
        // Stops the run as a failed write does, with the cause kept.
        w.no_memory = true;
        return KRALOPAK_WRITE_FAILED;
    }
    return w.write(w.context, data, size) == KRALOPAK_OK ? KRALOPAK_OK : KRALOPAK_WRITE_FAILED;
}

}  // namespace

extern "C" kralopak_file_status kralopak_file_encoder_run(kralopak_file_encoder* e, kralopak_read_fn read, void* reader,
                                                          kralopak_write_fn write, void* writer, kralopak_stats* stats)
{
    if (e == nullptr || read == nullptr || write == nullptr || e->started || e->finished) {
        return KRALOPAK_FILE_INVALID;
    }
    run_reader r{e, read, reader};
    run_writer w{e, write, writer};
    const kralopak_status end = kralopak_encode_stream(&e->params, count_read, &r, book_write, &w, stats);
    e->finished = true;
    switch (end) {
    case KRALOPAK_OK:
        break;
    case KRALOPAK_READ_FAILED:
        return KRALOPAK_FILE_READ_FAILED;
    case KRALOPAK_WRITE_FAILED:
        return w.no_memory ? KRALOPAK_FILE_NO_MEMORY : KRALOPAK_FILE_WRITE_FAILED;
    case KRALOPAK_NO_MEMORY:
        return KRALOPAK_FILE_NO_MEMORY;
    default:
        return KRALOPAK_FILE_INVALID;
    }
    try {
        if (!w.start()) {
            return w.no_memory ? KRALOPAK_FILE_NO_MEMORY : KRALOPAK_FILE_WRITE_FAILED;
        }
        const std::vector<std::uint8_t> tail = e->trailer_bytes();
        if (write(writer, tail.data(), tail.size()) != KRALOPAK_OK) {
            return KRALOPAK_FILE_WRITE_FAILED;
        }
    } catch (const std::bad_alloc&) {
        return KRALOPAK_FILE_NO_MEMORY;
    }
    return KRALOPAK_FILE_OK;
}
