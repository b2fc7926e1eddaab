// Readers and writers over memory for the stream runs (stream/window.h):
// the input handed out in pieces of chosen sizes, the output gathered in a
// vector. Shared by the stream tests and the fuzz checks.
#ifndef KRALOPAK_TESTS_MEMORY_IO_H
#define KRALOPAK_TESTS_MEMORY_IO_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kralopak.h"
#include "window.h"

namespace kralopak::testing_support {

// Hands out data[0..size-1] in pieces: piece i is at most pieces[i mod
// pieces.size()] bytes (and at most the room asked for); a piece size of 0
// counts as 1. After the data, the end; with fail_at set, a read that would
// start at or beyond that offset fails instead.
struct piece_reader {
    const std::uint8_t* data;
    std::size_t size;
    std::vector<std::size_t> pieces;
    std::size_t fail_at = static_cast<std::size_t>(-1);
    std::size_t pos = 0;
    std::size_t calls = 0;

    static std::size_t read(void* context, std::uint8_t* dst, std::size_t room)
    {
        piece_reader& r = *static_cast<piece_reader*>(context);
        const std::size_t piece = r.pieces.empty() ? room : r.pieces[r.calls % r.pieces.size()];
        ++r.calls;
        if (r.pos >= r.fail_at) {
            return READ_FAILED;
        }
        std::size_t n = r.size - r.pos;
        n = n < room ? n : room;
        n = n < (piece == 0 ? 1 : piece) ? n : (piece == 0 ? 1 : piece);
        if (n != 0) {
            std::memcpy(dst, r.data + r.pos, n);
        }
        r.pos += n;
        return n;
    }

    byte_reader reader()
    {
        return byte_reader{read, this};
    }

    // read() in the shape of the library's C read callback.
    static kralopak_status read_c(void* context, std::uint8_t* dst, std::size_t room, std::size_t* got)
    {
        const std::size_t n = read(context, dst, room);
        if (n == READ_FAILED) {
            return KRALOPAK_READ_FAILED;
        }
        *got = n;
        return KRALOPAK_OK;
    }
};

// Gathers everything written; with fail_after set, a write that would pass
// that many bytes in all fails (and writes nothing).
struct vector_writer {
    std::vector<std::uint8_t> bytes;
    std::size_t fail_after = static_cast<std::size_t>(-1);

    static bool write(void* context, const std::uint8_t* data, std::size_t size)
    {
        vector_writer& w = *static_cast<vector_writer*>(context);
        if (w.bytes.size() + size > w.fail_after) {
            return false;
        }
        w.bytes.insert(w.bytes.end(), data, data + size);
        return true;
    }

    byte_writer writer()
    {
        return byte_writer{write, this};
    }

    // write() in the shape of the library's C write callback.
    static kralopak_status write_c(void* context, const std::uint8_t* data, std::size_t size)
    {
        return write(context, data, size) ? KRALOPAK_OK : KRALOPAK_WRITE_FAILED;
    }
};

}  // namespace kralopak::testing_support

#endif
