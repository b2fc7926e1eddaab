// The file layer's readers and writers in the shape of the library's
// callbacks (kralopak.h): a reader that returns a count or READ_FAILED
// becomes one that returns KRALOPAK_OK with the count or
// KRALOPAK_READ_FAILED; a writer that returns nonzero on success becomes
// one that returns KRALOPAK_OK or KRALOPAK_WRITE_FAILED. Shared by both
// programs, so that neither writes the shapes again.
//
// No exception leaves a callback: the library may call it on a thread of
// its own, where one would end the process past the threads still running.
// An exception (memory, most likely) fails the read or the write instead,
// and is told by callback_failure() once the run is over.
#ifndef KRALOPAK_FILES_LIBRARY_IO_H
#define KRALOPAK_FILES_LIBRARY_IO_H

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>

#include "kralopak.h"

namespace kralopak {

namespace detail {

inline std::atomic<int> caught_in_callback{0};

}  // namespace detail

// Notes the exception being handled, for callback_failure(): ENOMEM for
// std::bad_alloc, EIO for another; the first one noted stays until it is
// taken. Call inside a catch (...) block of a callback, before it returns
// its failure (the adapters below do; so do libsndfile's virtual I/O
// callbacks).
inline void note_callback_exception() noexcept
{
    int noted = 0;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        noted = ENOMEM;
    } catch (...) {
        noted = EIO;
    }
    int none = 0;
    detail::caught_in_callback.compare_exchange_strong(none, noted);
}

// The errno noted since the last call (ENOMEM, EIO), or 0 when no
// callback caught an exception. Clears it.
inline int callback_failure() noexcept
{
    return detail::caught_in_callback.exchange(0);
}

// Read(self, dst, room) returns 0..room, or (size_t)-1 on failure.
template <std::size_t (*Read)(void*, std::uint8_t*, std::size_t)>
kralopak_status library_read(void* self, std::uint8_t* dst, std::size_t room, std::size_t* got) noexcept
{
    try {
        const std::size_t n = Read(self, dst, room);
        if (n == static_cast<std::size_t>(-1)) {
            return KRALOPAK_READ_FAILED;
        }
        *got = n;
        return KRALOPAK_OK;
    } catch (...) {
        note_callback_exception();
        return KRALOPAK_READ_FAILED;
    }
}

// Write(self, data, size) returns nonzero once all size bytes are written.
template <int (*Write)(void*, const std::uint8_t*, std::size_t)>
kralopak_status library_write(void* self, const std::uint8_t* data, std::size_t size) noexcept
{
    try {
        return Write(self, data, size) != 0 ? KRALOPAK_OK : KRALOPAK_WRITE_FAILED;
    } catch (...) {
        note_callback_exception();
        return KRALOPAK_WRITE_FAILED;
    }
}

}  // namespace kralopak

#endif
