// The file layer's readers and writers in the shape of the library's
// callbacks (kralopak.h): a reader that returns a count or READ_FAILED
// becomes one that returns KRALOPAK_OK with the count or
// KRALOPAK_READ_FAILED; a writer that returns nonzero on success becomes
// one that returns KRALOPAK_OK or KRALOPAK_WRITE_FAILED. Shared by both
// programs, so that neither writes the shapes again.
#ifndef KRALOPAK_FILES_LIBRARY_IO_H
#define KRALOPAK_FILES_LIBRARY_IO_H

#include <cstddef>
#include <cstdint>

#include "kralopak.h"

namespace kralopak {

// Read(self, dst, room) returns 0..room, or (size_t)-1 on failure.
template <std::size_t (*Read)(void*, std::uint8_t*, std::size_t)>
kralopak_status library_read(void* self, std::uint8_t* dst, std::size_t room, std::size_t* got)
{
    const std::size_t n = Read(self, dst, room);
    if (n == static_cast<std::size_t>(-1)) {
        return KRALOPAK_READ_FAILED;
    }
    *got = n;
    return KRALOPAK_OK;
}

// Write(self, data, size) returns nonzero once all size bytes are written.
template <int (*Write)(void*, const std::uint8_t*, std::size_t)>
kralopak_status library_write(void* self, const std::uint8_t* data, std::size_t size)
{
    return Write(self, data, size) != 0 ? KRALOPAK_OK : KRALOPAK_WRITE_FAILED;
}

}  // namespace kralopak

#endif
