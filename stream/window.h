// The read window: how a run sees its input. A buffer, the position of the
// first unread byte in it, the bytes it holds and whether the input has
// ended, filled through a read callback. The file runs pass a reader over
// a file; tests and fuzzers pass readers over memory that hand the bytes
// out in pieces of any size, so that they drive the very same loop.
#ifndef KRALOPAK_STREAM_WINDOW_H
#define KRALOPAK_STREAM_WINDOW_H

#include <cstddef>
#include <cstdint>

namespace kralopak {

// Returned by a reader whose read failed.
inline constexpr std::size_t READ_FAILED = static_cast<std::size_t>(-1);

// A source of input bytes. read(context, dst, room) copies up to room > 0
// of the next bytes of the input to dst and returns how many: any count
// from 1 to room, 0 only once the input has ended, or READ_FAILED (the
// reader keeps what it needs to say why).
struct byte_reader {
    std::size_t (*read)(void* context, std::uint8_t* dst, std::size_t room);
    void* context;
};

// A sink for output bytes. write(context, data, size) writes all size
// bytes and returns true, or returns false when it could not (the writer
// keeps what it needs to say why). Never called with size 0.
struct byte_writer {
    bool (*write)(void* context, const std::uint8_t* data, std::size_t size);
    void* context;
};

class read_window {
public:
    // A window over the caller's buffer[0..capacity-1], empty, the input
    // not yet read. Requires: capacity >= 1; buffer outlives the window.
    read_window(std::uint8_t* buffer, std::size_t capacity, byte_reader reader)
        : buffer_(buffer), capacity_(capacity), reader_(reader)
    {}

    // Makes at least min(want, capacity) bytes visible, unless the input
    // ends first: moves the unread bytes to the front of the buffer and
    // reads behind them, as much as the buffer takes, until enough are
    // held or the reader reports the end. Does nothing when enough are
    // held already or the input has ended. Returns false when a read
    // failed (the window keeps what it held). data() may move.
    bool fill(std::size_t want);

    // The unread bytes: held() of them at data().
    const std::uint8_t* data() const
    {
        return buffer_ + pos_;
    }
    std::size_t held() const
    {
        return end_ - pos_;
    }

    // True once the reader has reported the end of the input: held() is
    // then all that is left of it.
    bool at_end() const
    {
        return at_end_;
    }

    // Marks the first n unread bytes as used. Requires: n <= held().
    void take(std::size_t n)
    {
        pos_ += n;
    }

private:
    std::uint8_t* buffer_;
    std::size_t capacity_;
    byte_reader reader_;
    std::size_t pos_ = 0;  // first unread byte
    std::size_t end_ = 0;  // one past the last byte held
    bool at_end_ = false;
};

}  // namespace kralopak

#endif
