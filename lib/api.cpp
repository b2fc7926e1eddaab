// The C interface of kralopak.h over the codec and the stream.
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "block_walk.h"
#include "kralopak.h"
#include "pipeline.h"
#include "planes.h"
#include "stream.h"

using namespace kralopak;

namespace {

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
    lib::c_reader source{read, reader};
    lib::c_writer target{write, writer};
    kralopak_stats books = lib::empty_books();
    const kralopak_status end =
        run(s, byte_reader{lib::c_reader::read_through, &source}, byte_writer{lib::c_writer::write_through, &target},
            stats != nullptr ? &books : nullptr);
    lib::hand_out(books, stats);
    return end;
}

}  // namespace

// The incremental decoder: the walk over the blocks, which gathers a
// block that spans calls, and whether a bad depth byte stopped it.
struct kralopak_decoder {
    block_walk walk;
    bool bad_depth = false;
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
    *d = kralopak_decoder{};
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
    *used = 0;
    if (d->bad_depth) {
        return KRALOPAK_BAD_DEPTH;
    }
    // One block at most, decoded where it lies when whole in the input.
    const block_walk::step s = d->walk.feed(in, size, 1, [out](const std::uint8_t* block, std::size_t) {
        detail::decode_planes(block + HEADER_SIZE, block[DEPTH_OFFSET], block[M_OFFSET], block[FIRST_OFFSET], out);
    });
    *used = s.taken;
    if (s.at_end) {
        d->bad_depth = true;
        return KRALOPAK_BAD_DEPTH;
    }
    return s.blocks != 0 ? KRALOPAK_BLOCK : KRALOPAK_NEED_INPUT;
}

kralopak_status kralopak_decoder_finish(const kralopak_decoder* d)
{
    if (d == nullptr) {
        return KRALOPAK_INVALID;
    }
    if (d->bad_depth) {
        return KRALOPAK_BAD_DEPTH;
    }
    return d->walk.held() == 0 ? KRALOPAK_OK : KRALOPAK_TRUNCATED;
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
    lib::c_reader source{read, reader};
    kralopak_stats books = lib::empty_books();
    const kralopak_status end =
        lib::walk_run(byte_reader{lib::c_reader::read_through, &source}, stats != nullptr ? &books : nullptr);
    lib::hand_out(books, stats);
    return end;
}

}  // extern "C"
