// The guarantees of files.h, built once on the system operations of
// platform.h.
#include "files.h"

#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace kralopak {

namespace testing_seam {
// Both open and open_new call this, when it is not null, before their first look at the name, so
// whatever it does to the name is seen by the identity check on the descriptor opened afterwards.
void (*before_output_open)(const char* name) = nullptr;
}  // namespace testing_seam

void keep_standard_streams_open()
{
    platform::keep_standard_streams_open();
}

void remove_outputs_on_signals()
{
    // Kept for the life of the process, so a second call leaves the installed handlers as they
    // are.
    static bool installed = false;
    if (!installed) {
        platform::install_signal_handling();
        installed = true;
    }
}

namespace {

using kind = file_identity::kind;

// The regular file x stands for: itself, or the file behind a loop device.
// False when it stands for none.
bool file_behind(const file_identity& x, std::uint64_t& device, std::uint64_t& index)
{
    // The outputs are set only when the result is true. A regular file at device 8, index 42 and a
    // loop device whose backing pair is 8, 42 both give (8, 42), which lets same_file compare them
    // directly.
    if (x.what == kind::regular) {
        device = x.device;
        index = x.index;
        return true;
    }
    if (x.what == kind::block_device && x.backed) {
        device = x.backing_device;
        index = x.backing_index;
        return true;
    }
    return false;
}

}  // namespace

bool same_file(const file_identity& a, const file_identity& b)
{
    // Kinds none and other are turned away first: two identities that could not be told are both
    // all zeros and would otherwise compare equal below.
    const auto comparable = [](kind k) { return k == kind::regular || k == kind::pipe || k == kind::block_device; };
    if (!comparable(a.what) || !comparable(b.what)) {
        return false;
    }
    if (a.what == b.what && a.device == b.device && a.index == b.index) {
        return true;
    }
    std::uint64_t a_device = 0;
    std::uint64_t a_index = 0;
    std::uint64_t b_device = 0;
    std::uint64_t b_index = 0;
    // At least one side must be a loop device here, as two plain regular files were already
    // settled by the comparison above. file_behind fails for a pipe or an unbacked block device,
    // so neither can match.
    if ((a.backed || b.backed) && file_behind(a, a_device, a_index) && file_behind(b, b_device, b_index) &&
        a_device == b_device && a_index == b_index) {
        return true;
    }
    // An overlay mount reports its own device number, so device is left out and size and
    // modification time stand in for it. Index 42, size 100 and equal times match across devices 8
    // and 50 if either side is an overlay.
    return a.what == kind::regular && b.what == kind::regular && (a.overlay || b.overlay) && a.index == b.index &&
           a.size == b.size && a.modified_ns == b.modified_ns;
}

file_identity identify_name(const char* name)
{
    return platform::identify_name(name);
}

bool names_same_pipe(const char* in, const char* out)
{
    const file_identity a = platform::identify_name(in);
    // The second name is looked up only when the first is a pipe.
    return a.what == kind::pipe && same_file(a, platform::identify_name(out));
}

bool standard_stream_is(int fd, const file_identity& in)
{
    // Writing into a pipe or a terminal changes no stored bytes.
    const file_identity s = platform::identify(fd);
    return (s.what == kind::regular || s.what == kind::block_device) && same_file(s, in);
}

// --- Input ------------------------------------------------------------------

input_file::~input_file()
{
    // Standard input is not owned, so it stays open. A failed close loses no data on a descriptor
    // that was only read.
    if (owned_) {
        int ignored = 0;
        platform::close_file(fd_, ignored);
    }
}

bool input_file::open(const char* name)
{
    fd_ = platform::open_read(name, error_);
    if (fd_ < 0) {
        return false;
    }
    owned_ = true;
    id_ = platform::identify(fd_);
    // The baseline for changed(): emptying or writing the same file later, through a name that
    // same_file did not match, moves the stamp away from this value.
    stamp_ = platform::change_stamp(fd_);
    return true;
}

void input_file::open_standard_input()
{
    fd_ = platform::STDIN;
    owned_ = false;
    id_ = platform::identify(fd_);
    stamp_ = platform::change_stamp(fd_);
}

bool input_file::changed() const
{
    return fd_ >= 0 && id_.what == file_identity::kind::regular && platform::change_stamp(fd_) != stamp_;
}

std::size_t input_file::read(std::uint8_t* dst, std::size_t room)
{
    const long got = platform::read_some(fd_, dst, room, error_);
    return got < 0 ? READ_FAILED : static_cast<std::size_t>(got);
}

std::size_t input_file::read_into(void* self, std::uint8_t* dst, std::size_t room)
{
    return static_cast<input_file*>(self)->read(dst, room);
}

namespace {

int whence_of(seek_from from)
{
    // These are the numbers platform::seek_file expects; it takes 2 as the end.
    return from == seek_from::start ? 0 : (from == seek_from::current ? 1 : 2);
}

}  // namespace

std::uint64_t input_file::seek(std::int64_t offset, seek_from from)
{
    const long long at = platform::seek_file(fd_, offset, whence_of(from), error_);
    return at < 0 ? SEEK_FAILED : static_cast<std::uint64_t>(at);
}

std::uint64_t input_file::size() const
{
    std::uint64_t n = 0;
    return fd_ >= 0 && platform::regular_size(fd_, n) ? n : SIZE_UNKNOWN;
}

// --- Output -----------------------------------------------------------------

output_file::~output_file()
{
    abandon();
}

output_file::opened output_file::open(const char* name, const input_file& in)
{
    if (testing_seam::before_output_open != nullptr) {
        testing_seam::before_output_open(name);
    }
    int fd = platform::open_write_existing(name, error_);
    // The descriptor is tested before error_, because a successful call leaves error_ untouched
    // and it may still hold an older ENOENT. ENOENT covers both a missing name and a dangling
    // link, which is_link then separates.
    if (fd < 0 && error_ == ENOENT) {
        if (!platform::is_link(name)) {
            return create(name, true);
        }
        // A dangling link: the file it names is created, in place.
        fd = platform::open_write(name, error_);
    }
    if (fd < 0) {
        return opened::failed;
    }
    return take(fd, name, in);
}

output_file::opened output_file::open_new(const char* name, const input_file& in)
{
    if (testing_seam::before_output_open != nullptr) {
        testing_seam::before_output_open(name);
    }
    const int fd = platform::open_write_existing(name, error_);
    if (fd < 0) {
        // A dangling link fails (ENOENT) and creates nothing.
        return error_ == ENOENT && !platform::is_link(name) ? create(name, false) : opened::failed;
    }
    const file_identity id = platform::identify(fd);
    // The input itself is let through to take, which closes it and reports same_as_input; only
    // some other regular file becomes EEXIST. Nothing has been truncated at this point.
    if (id.what == file_identity::kind::regular && !same_file(id, in.identity())) {
        int ignored = 0;
        platform::close_file(fd, ignored);
        error_ = EEXIST;
        return opened::failed;
    }
    return take(fd, name, in);
}

namespace {

// Creates a new, empty file for writing in the folder of name, under a
// name of its own made from name's (".name.1a2b3c.part"), which it
// returns in temporary. Returns a descriptor, or -1.
int create_temporary(const char* name, std::string& temporary, int& error)
{
    const std::string path(name);
    const std::size_t end = path.find_last_of(platform::FOLDER_SEPARATORS);
    // The separator stays with the folder: "out/data.bin" gives "out/" and "data.bin". A name
    // without one gives an empty folder, so the temporary file lands in the current directory,
    // where the rename stays within one folder.
    const std::string folder = end == std::string::npos ? std::string() : path.substr(0, end + 1);
    // Short enough for any file system's longest name.
    const std::string base = path.substr(end == std::string::npos ? 0 : end + 1).substr(0, 200);
    static unsigned counter = 0;
    unsigned seed = platform::name_seed();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The counter grows across calls, so two outputs created in one process with an equal seed
        // still get different tags. Unsigned arithmetic wraps, which is harmless here.
        seed = seed * 1103515245u + 12345u + ++counter;
        char tag[16];
        std::snprintf(tag, sizeof tag, "%06x", (seed >> 8) & 0xffffffu);
        // At most 213 bytes: two dots, 200 of base, six hex digits and five for ".part". A seed of
        // 0x12345678 gives the tag "123456".
        temporary = folder + "." + base + "." + tag + ".part";
        const int fd = platform::open_exclusive(temporary.c_str(), error);
        // Only a taken name is worth another try; a missing folder or denied permission would fail
        // the same way each time. After 100 taken names error is left at EEXIST.
        if (fd >= 0 || error != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

output_file::opened output_file::create(const char* name, bool replace)
{
    // A signal between the create and the arming would leave the file.
    platform::hold_signals();
    std::string temporary;
    const int fd = create_temporary(name, temporary, error_);
    if (fd < 0) {
        // Each way out must release, or the ending signals would stay blocked for the rest of the
        // run.
        platform::release_signals();
        return opened::failed;
    }
    fd_ = fd;
    owned_ = true;
    id_ = platform::identify(fd);
    // The resolved path is what gets removed, so a later change of the current directory does not
    // matter where it could be resolved. final_ keeps the name as the caller gave it.
    name_ = platform::resolved_path(temporary.c_str());
    final_ = name;
    replace_ = replace;
    armed_ = true;
    // Arming comes before the release: a signal that was pending is delivered there and finds the
    // new file registered.
    platform::arm_output(name_.c_str(), id_);
    platform::release_signals();
    return opened::ok;
}

output_file::opened output_file::take(int fd, const char* name, const input_file& in)
{
    const file_identity id = platform::identify(fd);
    // This must stay ahead of the truncation below, since emptying the output would destroy the
    // input if they were one file.
    if (same_file(id, in.identity())) {
        int ignored = 0;
        platform::close_file(fd, ignored);
        return opened::same_as_input;
    }
    fd_ = fd;
    owned_ = true;
    id_ = id;
    // Devices and pipes are neither armed nor emptied, so abandon only closes them.
    if (id.what == file_identity::kind::regular) {
        // From here on a failed or killed run removes it: it is created or
        // about to be emptied.
        name_ = platform::resolved_path(name);
        armed_ = true;
        platform::hold_signals();
        platform::arm_output(name_.c_str(), id_);
        platform::release_signals();
        // Armed before it is emptied, so a signal right after the truncation still removes the
        // file. On failure abandon discards its own close error, and error_ keeps the reason for
        // the caller.
        if (!platform::truncate_file(fd_, error_)) {
            abandon();
            return opened::failed;
        }
    }
    return opened::ok;
}

void output_file::open_standard_output()
{
    fd_ = platform::STDOUT;
    owned_ = false;
    id_ = platform::identify(fd_);
}

bool output_file::is_terminal() const
{
    return fd_ >= 0 && platform::is_terminal(fd_);
}

bool output_file::write(const std::uint8_t* data, std::size_t size)
{
    // A short write moves on by what was taken: 4 of 10 bytes leaves 6 for the next call. Size 0
    // succeeds without a call.
    while (size != 0) {
        const long n = platform::write_some(fd_, data, size, error_);
        if (n < 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int output_file::write_from(void* self, const std::uint8_t* data, std::size_t size)
{
    return static_cast<output_file*>(self)->write(data, size) ? 1 : 0;
}

std::uint64_t output_file::seek(std::int64_t offset, seek_from from)
{
    const long long at = platform::seek_file(fd_, offset, whence_of(from), error_);
    return at < 0 ? SEEK_FAILED : static_cast<std::uint64_t>(at);
}

bool output_file::commit()
{
    bool ok = true;
    if (owned_) {
        // Closed before the rename, because a write error may only surface at close and the file
        // must then not get its final name. owned_ is cleared even on failure, so abandon does not
        // close the same descriptor number twice.
        ok = platform::close_file(fd_, error_);
        owned_ = false;
    }
    fd_ = -1;
    if (ok && !final_.empty()) {
        ok = platform::rename_file(name_.c_str(), final_.c_str(), replace_, error_);
    }
    if (!ok) {
        abandon();
        return false;
    }
    final_.clear();
    // Disarmed only after the rename. A signal in between looks for the temporary name, which is
    // gone, and leaves the finished file alone.
    if (armed_) {
        platform::disarm_output();
        armed_ = false;
    }
    return true;
}

void output_file::abandon()
{
    if (owned_) {
        int ignored = 0;
        platform::close_file(fd_, ignored);
        owned_ = false;
    }
    fd_ = -1;
    if (armed_) {
        // Disarmed first, so the signal handler no longer acts on this name. The removal compares
        // id_, so another file that has since taken the name is kept.
        platform::disarm_output();
        platform::remove_if_same(name_.c_str(), id_);
        armed_ = false;
    }
}

}  // namespace kralopak
