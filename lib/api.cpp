// The C interface of kralopak.h over the codec and the stream.
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "kralopak.h"
#include "pipeline.h"
#include "planes.h"
#include "stream.h"

using namespace kralopak;

namespace {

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

// A stream run between the caller's callbacks: checks what both stream
// functions take (p valid, read and write not null, stats null or
// initialised), runs run(settings, reader, writer, books) with the
// callbacks as the stream's reader and writer, the books wanted only when
// stats is not null, and hands the books out. Returns KRALOPAK_INVALID for
// a bad argument (nothing read or written), else the run's status.
template <typename Run>
kralopak_status between_callbacks(const kralopak_params* p, kralopak_read_fn read, void* reader,
                                  kralopak_write_fn write, void* writer, kralopak_stats* stats, Run run)
{
    lib::encode_settings s{};
    if (!lib::settings_of(p, s) || read == nullptr || write == nullptr || !lib::stats_wanted_ok(stats)) {
        return KRALOPAK_INVALID;
    }
    c_reader source{read, reader};
    c_writer target{write, writer};
    kralopak_stats books = lib::empty_books();
    const kralopak_status end = run(s, byte_reader{c_reader::read_through, &source},
                                    byte_writer{c_writer::write_through, &target}, stats != nullptr ? &books : nullptr);
    lib::hand_out(books, stats);
    return end;
}

// The incremental decoder's state: the bytes of the block being gathered,
// from its depth byte on.
struct decoder_state {
    std::uint8_t held[CODED_BLOCK_MAX];
    std::size_t count = 0;
    bool bad_depth = false;
};

}  // namespace

struct kralopak_decoder {
    decoder_state state;
};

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

kralopak_status kralopak_params_default(kralopak_params* p)
{
    if (p == nullptr) {
        return KRALOPAK_INVALID;
    }
    *p = kralopak_params{};
    p->size = sizeof *p;
    p->qlev = 1;
    p->qbit = 4;
    p->effort = 0;
    p->pad = 0;
    p->threads = 1;
    return KRALOPAK_OK;
}

kralopak_status kralopak_stats_init(kralopak_stats* s)
{
    if (s == nullptr) {
        return KRALOPAK_INVALID;
    }
    *s = lib::empty_books();
    return KRALOPAK_OK;
}

size_t kralopak_block_size(int depth)
{
    return depth >= 0 && depth <= MAX_DEPTH ? coded_size(depth) : 0;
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

kralopak_status kralopak_encode(const kralopak_params* p, const uint8_t* samples, size_t n, uint8_t* out, size_t room,
                                size_t* written)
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
        const size_t size = lib::compress_chunk(s, samples + at, take, true, block, nullptr);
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

kralopak_status kralopak_decode(const uint8_t* in, size_t n, uint8_t* out, size_t room, size_t* used, size_t* written)
{
    if (used == nullptr || written == nullptr || (in == nullptr && n != 0) || (out == nullptr && room != 0)) {
        if (used != nullptr) {
            *used = 0;
        }
        if (written != nullptr) {
            *written = 0;
        }
        return KRALOPAK_INVALID;
    }
    const decode_progress p = decompress_blocks(in, n, true, out, room / BLOCK_SIZE);
    *used = p.used;
    *written = p.written;
    // Out of room only when a whole block is left: the end or damage of
    // the stream right after the last block that fitted is said as such.
    const unpack_status end = p.status == unpack_status::block ? read_header(in + p.used, n - p.used).status : p.status;
    return end == unpack_status::block ? KRALOPAK_NO_ROOM : lib::end_status(end);
}

kralopak_decoder* kralopak_decoder_new(void)
{
    return new (std::nothrow) kralopak_decoder{};
}

void kralopak_decoder_free(kralopak_decoder* d)
{
    delete d;
}

kralopak_status kralopak_decoder_reset(kralopak_decoder* d)
{
    if (d == nullptr) {
        return KRALOPAK_INVALID;
    }
    d->state = decoder_state{};
    return KRALOPAK_OK;
}

kralopak_status kralopak_decoder_next(kralopak_decoder* d, const uint8_t* in, size_t size, size_t* used, uint8_t* out)
{
    if (d == nullptr || used == nullptr || out == nullptr || (in == nullptr && size != 0)) {
        if (used != nullptr) {
            *used = 0;
        }
        return KRALOPAK_INVALID;
    }
    decoder_state& st = d->state;
    *used = 0;
    if (st.bad_depth) {
        return KRALOPAK_BAD_DEPTH;
    }
    // The depth byte tells the block's size; a bad one stops the stream.
    if (st.count == 0) {
        if (size == 0) {
            return KRALOPAK_NEED_INPUT;
        }
        if (in[0] > MAX_DEPTH) {
            st.bad_depth = true;
            return KRALOPAK_BAD_DEPTH;
        }
        // A whole block in the input is decoded where it lies.
        const size_t whole = coded_size(in[0]);
        if (size >= whole) {
            detail::decode_planes(in + HEADER_SIZE, in[DEPTH_OFFSET], in[M_OFFSET], in[FIRST_OFFSET], out);
            *used = whole;
            return KRALOPAK_BLOCK;
        }
    }
    // Gathered into held, from its depth byte on.
    const size_t need = coded_size(st.count == 0 ? in[0] : st.held[0]);
    const size_t take = need - st.count < size ? need - st.count : size;
    std::memcpy(st.held + st.count, in, take);
    st.count += take;
    *used = take;
    if (st.count < need) {
        return KRALOPAK_NEED_INPUT;
    }
    st.count = 0;
    detail::decode_planes(st.held + HEADER_SIZE, st.held[DEPTH_OFFSET], st.held[M_OFFSET], st.held[FIRST_OFFSET], out);
    return KRALOPAK_BLOCK;
}

kralopak_status kralopak_decoder_finish(const kralopak_decoder* d)
{
    if (d == nullptr) {
        return KRALOPAK_INVALID;
    }
    if (d->state.bad_depth) {
        return KRALOPAK_BAD_DEPTH;
    }
    return d->state.count == 0 ? KRALOPAK_OK : KRALOPAK_TRUNCATED;
}

kralopak_status kralopak_encode_stream(const kralopak_params* p, kralopak_read_fn read, void* reader,
                                       kralopak_write_fn write, void* writer, kralopak_stats* stats)
{
    return between_callbacks(p, read, reader, write, writer, stats,
                             [](const lib::encode_settings& s, byte_reader in, byte_writer out, kralopak_stats* books) {
                                 return lib::encode_run(s, lib::threads_of(s.threads), in, out, books);
                             });
}

kralopak_status kralopak_decode_stream(const kralopak_params* p, kralopak_read_fn read, void* reader,
                                       kralopak_write_fn write, void* writer, kralopak_stats* stats)
{
    return between_callbacks(p, read, reader, write, writer, stats,
                             [](const lib::encode_settings& s, byte_reader in, byte_writer out, kralopak_stats* books) {
                                 return lib::decode_run(lib::threads_of(s.threads), in, out, books);
                             });
}

kralopak_status kralopak_walk_stream(kralopak_read_fn read, void* reader, kralopak_stats* stats)
{
    if (read == nullptr || !lib::stats_wanted_ok(stats)) {
        return KRALOPAK_INVALID;
    }
    c_reader source{read, reader};
    kralopak_stats books = lib::empty_books();
    const kralopak_status end =
        lib::walk_run(byte_reader{c_reader::read_through, &source}, stats != nullptr ? &books : nullptr);
    lib::hand_out(books, stats);
    return end;
}

}  // extern "C"
