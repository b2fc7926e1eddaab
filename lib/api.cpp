// The C interface of kralopak.h over the codec and the stream.
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "kralopak.h"
#include "planes.h"
#include "runs.h"
#include "stream.h"

using namespace kralopak;

namespace {

static_assert(KRALOPAK_READ_ERROR == READ_FAILED, "the C reader is the stream's reader");

// The C write callback as the stream's writer.
struct c_writer {
    kralopak_write_fn write;
    void* context;
};

bool write_through(void* w, const std::uint8_t* data, std::size_t size)
{
    const c_writer& c = *static_cast<const c_writer*>(w);
    return c.write(c.context, data, size) != 0;
}

}  // namespace

extern "C" {

const char* kralopak_version(void)
{
    return KRALOPAK_VERSION_STRING;
}

const char* kralopak_status_text(kralopak_status status)
{
    switch (status) {
    case KRALOPAK_OK:
        return "done";
    case KRALOPAK_TRUNCATED:
        return "the stream ends inside a block";
    case KRALOPAK_BAD_DEPTH:
        return "a depth byte above 7";
    case KRALOPAK_NO_ROOM:
        return "no room for the next block";
    case KRALOPAK_BLOCK:
        return "a block decoded";
    case KRALOPAK_NEED_INPUT:
        return "more input needed";
    case KRALOPAK_INVALID:
        return "invalid argument";
    case KRALOPAK_READ_FAILED:
        return "read failed";
    case KRALOPAK_WRITE_FAILED:
        return "write failed";
    case KRALOPAK_NO_MEMORY:
        return "out of memory";
    }
    return "unknown status";
}

void kralopak_params_default(kralopak_params* p)
{
    p->qlev = 1;
    p->qbit = 4;
    p->effort = 0;
    p->pad = 0;
    p->threads = 1;
}

size_t kralopak_encode_bound(size_t n, const kralopak_params* p)
{
    lib::encode_settings s{};
    if (!lib::settings_of(p, s)) {
        return 0;
    }
    const size_t blocks = s.pad ? n / BLOCK_SIZE + (n % BLOCK_SIZE != 0) : n / BLOCK_SIZE;
    if (blocks > std::numeric_limits<size_t>::max() / CODED_BLOCK_MAX) {
        return 0;
    }
    return blocks * CODED_BLOCK_MAX;
}

kralopak_status kralopak_encode(const kralopak_params* p, const uint8_t* samples, size_t n, uint8_t* out,
                                size_t room, size_t* written)
{
    lib::encode_settings s{};
    if (written == nullptr || !lib::settings_of(p, s) || (samples == nullptr && n != 0) ||
        (out == nullptr && room != 0)) {
        if (written != nullptr) {
            *written = 0;
        }
        return KRALOPAK_INVALID;
    }
    *written = 0;
    // A block at a time, so that a short buffer is filled with whole blocks.
    std::uint8_t block[CODED_BLOCK_MAX];
    for (size_t at = 0; at < n; at += BLOCK_SIZE) {
        const size_t take = n - at < BLOCK_SIZE ? n - at : BLOCK_SIZE;
        const size_t size = lib::encode_chunk(s, samples + at, take, true, block, nullptr);
        if (size > room - *written) {
            return KRALOPAK_NO_ROOM;
        }
        if (size != 0) {
            std::memcpy(out + *written, block, size);
        }
        *written += size;
    }
    return KRALOPAK_OK;
}

kralopak_status kralopak_decode(const uint8_t* in, size_t n, uint8_t* out, size_t room, size_t* used,
                                size_t* written)
{
    if (used == nullptr || written == nullptr || (in == nullptr && n != 0) || (out == nullptr && room != 0)) {
        return KRALOPAK_INVALID;
    }
    const decode_progress p = decompress_blocks(in, n, true, out, room / BLOCK_SIZE);
    *used = p.used;
    *written = p.written;
    // Out of room only when a whole block is left: the end or damage of
    // the stream right after the last block that fitted is said as such.
    const unpack_status end = p.status == unpack_status::block ? read_header(in + p.used, n - p.used).status : p.status;
    return end == unpack_status::block ? KRALOPAK_NO_ROOM : lib::status_of(end);
}

void kralopak_decoder_init(kralopak_decoder* d)
{
    d->count = 0;
    d->status = KRALOPAK_NEED_INPUT;
}

kralopak_status kralopak_decoder_next(kralopak_decoder* d, const uint8_t** in, size_t* left, uint8_t* out)
{
    if (d->status == KRALOPAK_BAD_DEPTH) {
        return KRALOPAK_BAD_DEPTH;
    }
    // The depth byte tells the block's size; a bad one stops the stream.
    if (d->count == 0) {
        if (*left == 0) {
            return KRALOPAK_NEED_INPUT;
        }
        if (**in > MAX_DEPTH) {
            d->status = KRALOPAK_BAD_DEPTH;
            return KRALOPAK_BAD_DEPTH;
        }
        // A whole block in the input is decoded where it lies.
        const size_t size = coded_size(**in);
        if (*left >= size) {
            const std::uint8_t* b = *in;
            detail::decode_planes(b + HEADER_SIZE, b[DEPTH_OFFSET], b[M_OFFSET], b[FIRST_OFFSET], out);
            *in += size;
            *left -= size;
            return KRALOPAK_BLOCK;
        }
    }
    // Gathered into held, from its depth byte on.
    const size_t size = coded_size(d->count == 0 ? **in : d->held[0]);
    const size_t take = size - d->count < *left ? size - d->count : *left;
    std::memcpy(d->held + d->count, *in, take);
    d->count = static_cast<uint16_t>(d->count + take);
    *in += take;
    *left -= take;
    if (d->count < size) {
        return KRALOPAK_NEED_INPUT;
    }
    d->count = 0;
    detail::decode_planes(d->held + HEADER_SIZE, d->held[DEPTH_OFFSET], d->held[M_OFFSET], d->held[FIRST_OFFSET],
                          out);
    return KRALOPAK_BLOCK;
}

kralopak_status kralopak_decoder_finish(const kralopak_decoder* d)
{
    if (d->status == KRALOPAK_BAD_DEPTH) {
        return KRALOPAK_BAD_DEPTH;
    }
    return d->count == 0 ? KRALOPAK_OK : KRALOPAK_TRUNCATED;
}

kralopak_status kralopak_encode_stream(const kralopak_params* p, kralopak_read_fn read, void* reader,
                                       kralopak_write_fn write, void* writer, kralopak_stats* stats)
{
    lib::encode_settings s{};
    if (!lib::settings_of(p, s) || read == nullptr || write == nullptr) {
        return KRALOPAK_INVALID;
    }
    if (stats != nullptr) {
        *stats = kralopak_stats{};
    }
    c_writer target{write, writer};
    const byte_reader in{read, reader};
    const byte_writer to{write_through, &target};
    const int threads = lib::threads_of(p->threads);
    if (threads > 1) {
        return lib::encode_pipeline(s, threads, in, to, stats);
    }
    std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[lib::RUN_WINDOW]);
    if (!window) {
        return KRALOPAK_NO_MEMORY;
    }
    read_window w(window.get(), lib::RUN_WINDOW, in);
    return lib::encode_loop(s, w, to, stats);
}

kralopak_status kralopak_decode_stream(int threads, kralopak_read_fn read, void* reader, kralopak_write_fn write,
                                       void* writer, kralopak_stats* stats)
{
    if (read == nullptr || write == nullptr || threads < 0 || threads > 256) {
        return KRALOPAK_INVALID;
    }
    if (stats != nullptr) {
        *stats = kralopak_stats{};
    }
    c_writer target{write, writer};
    const byte_reader in{read, reader};
    const byte_writer to{write_through, &target};
    const int n = lib::threads_of(threads);
    if (n > 1) {
        return lib::decode_pipeline(n, in, to, stats);
    }
    std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[lib::RUN_WINDOW]);
    if (!window) {
        return KRALOPAK_NO_MEMORY;
    }
    read_window w(window.get(), lib::RUN_WINDOW, in);
    return lib::decode_loop(w, to, stats);
}

}  // extern "C"
