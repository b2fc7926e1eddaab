// The file layer: how the tools open, read, write and give up their files,
// and the guarantees they give about them.
//
// - The input is never written. An existing output is opened without
//   truncating it and compared, by the open handles, with the open input:
//   the same regular file (through any name, link or path, or seen through
//   an overlay mount and one of its layers), the same pipe, FIFO or
//   socket, the same block device, or a loop device and the file behind it
//   (or two loop devices over one file) is refused before a byte of it
//   changes. Character devices such as /dev/null are never the same file.
//   Because the check is made on the file actually opened, a name that
//   turns into a link to the input at any moment cannot slip through. A
//   FIFO named as both input and output is refused by name before either
//   is opened, since opening it would wait for a writer.
// - An output that does not exist yet is written under a temporary name in
//   its folder (".NAME.XXXXXX.part") and renamed to its name when the run
//   commits, so no partial file ever stands under the output's name, not
//   even after SIGKILL or a crash (which may leave the temporary file). An
//   existing output (kept with its inode, owner, permissions and links), a
//   dangling link, a device or a FIFO is written in place.
// - An output is only truncated after that check, and a run opens it only
//   after the input has given its first bytes (or its end), so an input
//   that cannot be read leaves an existing output as it was.
// - A regular output that a run created or truncated (or its temporary
//   file) is removed when the run gives it up (abandon) or is ended by
//   SIGINT, SIGTERM, SIGHUP or a SIGPIPE sent by another process (also
//   when the process started with SIGPIPE ignored); those signals are held
//   back while the file is created and registered, so none falls between.
//   An output that is not a regular file is never removed. A file-size
//   limit makes writes fail with "File too large" instead of killing the
//   process; a SIGPIPE raised by the tool's own write to a closed pipe
//   makes that write fail with "Broken pipe".
//
// File names are UTF-8 on every platform; on Windows they are opened
// through their UTF-16 form, so that names outside the ANSI code page work.
// Files are always binary: no byte is ever translated. Failures are told by
// an errno value (error()), for the caller's message; nothing here prints.
#ifndef KRALOPAK_FILES_FILES_H
#define KRALOPAK_FILES_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kralopak {

// --- The process ------------------------------------------------------------

// Makes sure descriptors 0, 1 and 2 are open, opening /dev/null on any
// that is closed, so that a file the tool opens never lands on standard
// input, output or error (where a message would be written into it).
// Call first in main. Does nothing on Windows.
void keep_standard_streams_open();

// Installs the signal handling described above, once, for the whole
// process. Call in main before any output is opened.
void remove_outputs_on_signals();

// --- Files ------------------------------------------------------------------

// What an open file is, as far as "the same file" goes.
struct file_identity {
    enum class kind { none, regular, pipe, block_device, other };
    kind what = kind::none;
    std::uint64_t device = 0;  // the file system, or the device number of a block device
    std::uint64_t index = 0;   // the file within it
    // A loop device: the regular file behind it.
    bool backed = false;
    std::uint64_t backing_device = 0;
    std::uint64_t backing_index = 0;
    // A regular file on an overlay mount, which shows the file of a layer
    // under its own device number but the layer's inode number: its size
    // and modification time, to tell it from another file of that number.
    bool overlay = false;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
};

// True when a and b are one regular file, one pipe (FIFO or socket) or one
// block device; a loop device is also the same as the file behind it, and
// as any loop device over that file; a file on an overlay mount is the
// same as a file of another file system with its inode number, size and
// modification time. Character devices and unknown kinds are never the same.
bool same_file(const file_identity& a, const file_identity& b);

// What name leads to (links followed), without opening it; kind none when
// it cannot be told. For checks before an open would wait (a FIFO).
file_identity identify_name(const char* name);

// True when in and out name one FIFO (or other pipe): opening it as the
// input would wait for a writer that is never coming. Never opens either.
bool names_same_pipe(const char* in, const char* out);

// True when standard output (fd 1) or standard error (fd 2) is the file
// open as in, or, before any open, the file name leads to: writing a
// message would write into the input.
bool standard_stream_is(int fd, const file_identity& in);

// Where a seek counts from: the file's start, the current position, its end.
enum class seek_from { start, current, end };

// What seek() returns when it fails, and size() for a file of no known size.
inline constexpr std::uint64_t SEEK_FAILED = static_cast<std::uint64_t>(-1);
inline constexpr std::uint64_t SIZE_UNKNOWN = static_cast<std::uint64_t>(-1);

class input_file {
public:
    input_file() = default;
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    // Opens name for reading. Returns false with error() set.
    bool open(const char* name);

    // Takes the process's standard input (left open at the end).
    void open_standard_input();

    // One read of up to room > 0 bytes, retried when a signal interrupts
    // it. Returns the count (0 only at the end of the input), or
    // READ_FAILED with error() set.
    std::size_t read(std::uint8_t* dst, std::size_t room);
    static constexpr std::size_t READ_FAILED = static_cast<std::size_t>(-1);

    // read() as a callback: the input_file is `self`. The shape of the
    // codec library's read callback.
    static std::size_t read_into(void* self, std::uint8_t* dst, std::size_t room);

    // Moves the read position offset bytes from `from`, as lseek does.
    // Requires: the file open. Returns the new position, counted from the
    // file's start, or SEEK_FAILED with error() set (ESPIPE for a pipe,
    // FIFO, socket or terminal; EINVAL before the start). Never reads.
    std::uint64_t seek(std::int64_t offset, seek_from from);

    // The file's size in bytes when it is a regular file, else
    // SIZE_UNKNOWN. Never moves the read position or sets error().
    std::uint64_t size() const;

    // True when a regular input has been changed (written, truncated) since
    // it was opened: then an output may have been the input under a name
    // no check could tell, and the run must fail. False for other kinds.
    bool changed() const;

    const file_identity& identity() const
    {
        return id_;
    }
    int error() const
    {
        return error_;
    }

private:
    int fd_ = -1;
    bool owned_ = false;
    int error_ = 0;
    file_identity id_;
    std::int64_t stamp_ = 0;  // the change time at the open, in ns
};

class output_file {
public:
    enum class opened { ok, failed, same_as_input };

    output_file() = default;
    // Gives the output up (abandon) unless it was committed.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Opens name for writing, creating it when it does not exist, without
    // truncating it; refuses it (same_as_input, nothing changed) when it is
    // the file open as in; then empties it if it is a regular file.
    // Returns ok, failed with error() set, or same_as_input.
    opened open(const char* name, const input_file& in);

    // As open(name, in), but an existing regular file (through any name or
    // link) is left as it is and refused, unless it is the input
    // (same_as_input). A new file is made by an exclusive create, so a file
    // that appears in between is never emptied. Existing outputs that are
    // not regular files (devices, FIFOs) are opened as by open().
    // Returns ok, failed with error() set (EEXIST: an existing regular
    // file, unchanged), or same_as_input.
    opened open_new(const char* name, const input_file& in);

    // Takes the process's standard output (never removed, left open).
    void open_standard_output();

    // True when the output is a terminal.
    bool is_terminal() const;

    // Writes all size bytes, retrying short writes. Returns false with
    // error() set.
    bool write(const std::uint8_t* data, std::size_t size);

    // write() as a callback: the output_file is `self`; nonzero when all
    // was written. The shape of the codec library's write callback.
    static int write_from(void* self, const std::uint8_t* data, std::size_t size);

    // Moves the write position as input_file::seek does (for a writer that
    // goes back to fill in a header). Requires: the file open. Returns the
    // new position from the file's start, or SEEK_FAILED with error() set.
    std::uint64_t seek(std::int64_t offset, seek_from from);

    // The run is over and the output stays: closes it, and gives a new
    // output its name. Returns false with error() set when closing or the
    // rename failed (EEXIST: open_new's name was taken meanwhile, and that
    // file is kept); the output is then given up as by abandon().
    bool commit();

    // The run failed: closes the output and removes it if it is a regular
    // file that this open created or emptied (and the name still leads to
    // it). Does nothing once committed or abandoned.
    void abandon();

    const file_identity& identity() const
    {
        return id_;
    }
    int error() const
    {
        return error_;
    }

private:
    // The part of both opens after the descriptor is open: the check
    // against the input, then arming and emptying a regular file.
    opened take(int fd, const char* name, const input_file& in);

    // A name that does not exist: a temporary file beside it, renamed to
    // it by commit (over a file that appeared meanwhile only if replace).
    opened create(const char* name, bool replace);

    int fd_ = -1;
    bool owned_ = false;
    bool armed_ = false;  // removed when given up
    int error_ = 0;
    std::string name_;   // what abandon removes: the file, or the temporary file
    std::string final_;  // a temporary file's name to be, else empty
    bool replace_ = false;
    file_identity id_;
};

// --- For tests --------------------------------------------------------------

namespace testing_seam {

// Called, when set, with the output's name right before output_file::open
// opens it: a test makes the name turn into a link to the input there, to
// show that the check is made on the file actually opened.
extern void (*before_output_open)(const char* name);

}  // namespace testing_seam

}  // namespace kralopak

#endif
