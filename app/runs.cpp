#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app.h"
#include "codec.h"
#include "files.h"
#include "stream.h"

namespace kralopak {

namespace {

// Bytes moved per read call; a whole number of blocks.
constexpr std::size_t IN_CHUNK = 256 * static_cast<std::size_t>(BLOCK_SIZE);
static_assert(IN_CHUNK % BLOCK_SIZE == 0);

// Blocks decoded between two writes.
constexpr std::size_t OUT_BLOCKS = 256;

// The two files of a run, open from start to end.
struct run_files {
    const char* inname;
    const char* outname;
    std::FILE* in;
    std::FILE* out;
};

const char* reason(int err)
{
    return std::strerror(err);
}

// Opens the input, then the output: a missing input leaves no output behind,
// and an output that is the input is refused before it is truncated.
int open_files(run_files& f)
{
    f.in = open_input(f.inname);
    if (f.in == nullptr) {
        print_failure("cannot open input", f.inname, reason(errno));
        return STATUS_FILE;
    }
    if (is_same_file(f.in, f.outname)) {
        print_failure("output is the input", f.outname, "refusing to overwrite the input file");
        std::fclose(f.in);
        return STATUS_FILE;
    }
    f.out = open_output(f.outname);
    if (f.out == nullptr) {
        print_failure("cannot create output", f.outname, reason(errno));
        std::fclose(f.in);
        return STATUS_FILE;
    }
    return STATUS_OK;
}

// Writes size bytes. Returns false after printing why.
bool write_all(const std::uint8_t* data, std::size_t size, const run_files& f)
{
    if (size != 0 && std::fwrite(data, 1, size, f.out) != size) {
        print_failure("cannot write output", f.outname, reason(errno));
        return false;
    }
    return true;
}

// Reads up to size bytes; fewer only at end of input or on an error.
// Returns the count, or sets failed after printing why. A read error is
// never taken for the end of the input.
std::size_t read_chunk(std::uint8_t* data, std::size_t size, const run_files& f, bool& failed)
{
    const std::size_t got = std::fread(data, 1, size, f.in);
    if (got < size && std::ferror(f.in)) {
        print_failure("cannot read input", f.inname, reason(errno));
        failed = true;
    }
    return got;
}

// Closes the output, then the input; a failed close of the output means
// that what was written may not be there. Prints "Done." when the run
// completed. Returns status, or STATUS_FILE when the output failed.
int finish(run_files& f, int status)
{
    if (std::fclose(f.out) != 0 && status != STATUS_FILE) {
        print_failure("cannot write output", f.outname, reason(errno));
        status = STATUS_FILE;
    }
    std::fclose(f.in);
    if (status == STATUS_OK) {
        print_done();
    }
    return status;
}

int status_of(unpack_status end)
{
    switch (end) {
    case unpack_status::bad_depth:
        return STATUS_BAD_DEPTH;
    case unpack_status::truncated:
        return STATUS_TRUNCATED;
    case unpack_status::block:
    case unpack_status::end:
        break;
    }
    return STATUS_OK;
}

}  // namespace

int compress_file(const char* infile, const char* outfile, std::int32_t qlev, std::int32_t max_depth)
{
    print_start(run_mode::compress, infile, outfile);
    run_files f{infile, outfile, nullptr, nullptr};
    if (open_files(f) != STATUS_OK) {
        return STATUS_FILE;
    }

    static std::uint8_t in[IN_CHUNK];
    static std::uint8_t out[compressed_bound(IN_CHUNK)];
    bool failed = false;
    for (;;) {
        const std::size_t got = read_chunk(in, IN_CHUNK, f, failed);
        if (failed) {
            break;
        }
        // Whole blocks only: the bytes of a last partial block give no output.
        const std::size_t size = compress_blocks(in, got, qlev, max_depth, out);
        if (!write_all(out, size, f)) {
            failed = true;
            break;
        }
        if (got < IN_CHUNK) {
            break;
        }
    }
    return finish(f, failed ? STATUS_FILE : STATUS_OK);
}

int decompress_file(const char* infile, const char* outfile)
{
    print_start(run_mode::decompress, infile, outfile);
    run_files f{infile, outfile, nullptr, nullptr};
    if (open_files(f) != STATUS_OK) {
        return STATUS_FILE;
    }

    // Room for a chunk behind the unread tail of the previous one.
    static std::uint8_t in[IN_CHUNK + CODED_BLOCK_MAX];
    static std::uint8_t out[OUT_BLOCKS * BLOCK_SIZE];
    std::size_t pos = 0;
    std::size_t have = 0;
    bool at_eof = false;
    bool failed = false;
    unpack_status end = unpack_status::block;
    while (end == unpack_status::block) {
        // Keep at least one whole block in view unless the input has ended,
        // so that a short view always means the stream ends there.
        if (!at_eof && have - pos < CODED_BLOCK_MAX) {
            std::memmove(in, in + pos, have - pos);
            have -= pos;
            pos = 0;
            const std::size_t got = read_chunk(in + have, IN_CHUNK, f, failed);
            if (failed) {
                break;
            }
            have += got;
            at_eof = got < IN_CHUNK;
        }
        const decode_progress p = decompress_blocks(in + pos, have - pos, at_eof, out, OUT_BLOCKS);
        pos += p.used;
        end = p.status;
        // Blocks decoded before damage in the stream stay in the output.
        if (!write_all(out, p.written, f)) {
            failed = true;
            break;
        }
    }
    return finish(f, failed ? STATUS_FILE : status_of(end));
}

int run_command_line(int argc, const char* const* argv)
{
    print_banner();
    const command_line cl = parse_command_line(argc, argv, OPTION_BITS);
    if (cl.usage) {
        print_usage();
        return STATUS_USAGE;
    }
    switch (cl.mode) {
    case run_mode::compress:
        return compress_file(cl.infile, cl.outfile, cl.qlev, cl.qbit - 1);
    case run_mode::decompress:
        return decompress_file(cl.infile, cl.outfile);
    case run_mode::none:
        break;
    }
    return STATUS_OK;
}

}  // namespace kralopak
