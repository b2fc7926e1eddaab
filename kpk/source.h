// The input of a kpk run: a file or standard input, read through the file
// layer (files.h), with what the runs need on top of it:
//
// - the first bytes are read before any output is opened (prime), so that
//   an input that cannot be read leaves an existing output as it was;
// - positions, for libsndfile: a regular file seeks; a pipe cannot, so
//   while a sound file's header is read (keep_all) every byte read from
//   it is kept and any position among them can be read again, and a read
//   ahead of what has arrived finds nothing (and is noted: ahead()), so
//   that a reader that jumps over the sound data to look for chunks
//   behind it does not make kpk read the whole pipe; read_all() takes the
//   rest of a pipe into memory, up to a bound, for a format that cannot
//   do without;
// - the position of each read of the file, handed to the progress line,
//   and the furthest one, for the count of bytes read.
//
// Failures are errno values (error()) for the caller's message; nothing
// here prints.
#ifndef KPK_SOURCE_H
#define KPK_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

namespace kpk {

class progress;

class source {
public:
    // What read() returns on failure, as input_file does.
    static constexpr std::size_t READ_FAILED = kralopak::input_file::READ_FAILED;

    // Opens name for reading, or standard input for "-". Returns false with
    // error() set.
    bool open(const std::string& name);

    // Reads the first bytes of the input (one read: some bytes, or the
    // end). Requires: open, nothing read yet. Returns false with error()
    // set when the input cannot be read.
    bool prime();

    // Copies up to room > 0 bytes from the current position to dst and
    // moves on: bytes held in memory first, then one read of the file.
    // Returns the count, 0 at the end (or, while keep_all is on, at a
    // position a pipe has not reached), or READ_FAILED with error() set
    // (ESPIPE: a position of a pipe no longer held).
    std::size_t read(std::uint8_t* dst, std::size_t room);

    // read() as the codec library's read callback; `self` is the source.
    static std::size_t read_into(void* self, std::uint8_t* dst, std::size_t room);

    // As read(), but reads until room bytes are there or the input ends.
    std::size_t read_full(std::uint8_t* dst, std::size_t room);

    // Moves the position to pos (bytes from the start of the input). Never
    // fails itself: a position that cannot be read fails the next read.
    void seek(std::uint64_t pos)
    {
        pos_ = pos;
    }
    std::uint64_t position() const
    {
        return pos_;
    }

    // The input's size in bytes: a regular file's, or the bytes held after
    // read_all(); SIZE_UNKNOWN for a pipe.
    std::uint64_t size() const;

    // True when any position can be read again: a regular file, or a pipe
    // read whole.
    bool seekable() const
    {
        return seekable_ || whole_;
    }

    // On a pipe, keep every byte read from now on (from the start, when on
    // from the beginning), or stop keeping (bytes before the position are
    // then let go as it passes them). A read that would keep more than
    // HELD_MAX bytes fails with EFBIG.
    void keep_all(bool on)
    {
        keep_ = on;
    }

    // True when, with keep_all on, a read was asked at a position of a
    // pipe that had not arrived yet.
    bool ahead() const
    {
        return ahead_;
    }

    // The most bytes of a pipe held in memory (keep_all, read_all).
    static constexpr std::uint64_t HELD_MAX = std::uint64_t{256} << 20;

    // Reads all that is left of a pipe into memory (kept from the start).
    // Requires: keep_all has been on since prime. Returns false with
    // error() set when a read fails, or EFBIG when the pipe holds more than
    // HELD_MAX bytes (then none are kept). Does nothing for a regular file.
    bool read_all();

    // Bytes of the input read so far: the furthest position reached, so a
    // format whose reader goes back over a file (Ogg reads its end first)
    // counts each byte once.
    std::uint64_t bytes_read() const
    {
        return furthest_;
    }

    // Reads what is left of a pipe and lets it go, so that bytes_read() is
    // the pipe's whole length and its writer is not cut off (chunks behind
    // the sound data are not looked for, but they are still sent). Stops
    // at the first failed read: the sound itself was read by then. Does
    // nothing for a regular file or a pipe read whole.
    void drain();

    // Told, when not null, the position each read of the file reaches.
    void report_to(progress* p)
    {
        progress_ = p;
    }

    const kralopak::input_file& file() const
    {
        return file_;
    }
    int error() const
    {
        return error_;
    }

private:
    // One read of the file at its own position into dst.
    std::size_t pull(std::uint8_t* dst, std::size_t room);

    kralopak::input_file file_;
    bool seekable_ = false;
    std::uint64_t origin_ = 0;        // a regular file: where the input starts in it
    std::uint64_t at_ = 0;            // a regular file: the descriptor's position, from origin_
    std::vector<std::uint8_t> held_;  // bytes of the input from held_at_ on
    std::uint64_t held_at_ = 0;
    std::uint64_t pos_ = 0;
    std::uint64_t pulled_ = 0;    // bytes read from the file (a pipe: its position)
    std::uint64_t furthest_ = 0;  // the furthest position of the input read
    bool keep_ = false;
    bool ahead_ = false;
    bool whole_ = false;
    bool ended_ = false;  // a pipe reported its end
    int error_ = 0;
    progress* progress_ = nullptr;
};

}  // namespace kpk

#endif
