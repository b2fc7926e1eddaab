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

// Output is gathered and written once this many bytes are waiting.
constexpr std::size_t OUT_CHUNK = 64 * 1024;

// The two files of a run, open from start to end.
struct run_files {
    const char* inname;
    const char* outname;
    std::FILE* in;
    std::FILE* out;
};

struct out_buffer {
    std::uint8_t data[OUT_CHUNK + CODED_BLOCK_MAX];
    std::size_t used;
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

// Writes what the buffer holds. Returns false after printing why.
bool flush(out_buffer& buf, const run_files& f)
{
    if (buf.used != 0 && std::fwrite(buf.data, 1, buf.used, f.out) != buf.used) {
        print_failure("cannot write output", f.outname, reason(errno));
        return false;
    }
    buf.used = 0;
    return true;
}

// Reads up to size bytes; fewer only at end of input or on an error.
// Returns the count, or sets failed after printing why.
std::size_t read_chunk(std::uint8_t* data, std::size_t size, const run_files& f, bool& failed)
{
    const std::size_t got = std::fread(data, 1, size, f.in);
    if (got < size && std::ferror(f.in)) {
        print_failure("cannot read input", f.inname, reason(errno));
        failed = true;
    }
    return got;
}

// Writes out what is pending and closes the output, then the input.
// Returns status, or STATUS_FILE when the output could not be completed.
int finish(out_buffer& buf, run_files& f, int status)
{
    bool ok = flush(buf, f);
    if (std::fclose(f.out) != 0 && ok) {
        print_failure("cannot write output", f.outname, reason(errno));
        ok = false;
    }
    std::fclose(f.in);
    if (!ok) {
        return STATUS_FILE;
    }
    if (status == STATUS_OK) {
        print_done();
    }
    return status;
}

}  // namespace

int compress_file(const char* infile, const char* outfile, std::int32_t qlev, std::int32_t max_depth)
{
    print_start(run_mode::compress, infile, outfile);
    run_files f{infile, outfile, nullptr, nullptr};
    if (open_files(f) != STATUS_OK) {
        return STATUS_FILE;
    }

    static out_buffer buf;
    static std::uint8_t in[IN_CHUNK];
    buf.used = 0;
    bool failed = false;
    for (;;) {
        const std::size_t got = read_chunk(in, IN_CHUNK, f, failed);
        if (failed) {
            break;
        }
        // Whole blocks only: the bytes of a last partial block give no output.
        for (std::size_t at = 0; at + BLOCK_SIZE <= got; at += BLOCK_SIZE) {
            sample_block block{};
            std::memcpy(block.samples, in + at, BLOCK_SIZE);
            block.count = BLOCK_SIZE;
            const std::int32_t k = choose_depth(block, qlev, max_depth);
            block.levels = level_table[k];
            const sample_block coded = encode_block(block);
            buf.used += pack_planes(buf.data + buf.used, k, coded);
            if (buf.used >= OUT_CHUNK && !flush(buf, f)) {
                failed = true;
                break;
            }
        }
        if (failed || got < IN_CHUNK) {
            break;
        }
    }
    if (failed) {
        buf.used = 0;
    }
    return finish(buf, f, failed ? STATUS_FILE : STATUS_OK);
}

int decompress_file(const char* infile, const char* outfile)
{
    print_start(run_mode::decompress, infile, outfile);
    run_files f{infile, outfile, nullptr, nullptr};
    if (open_files(f) != STATUS_OK) {
        return STATUS_FILE;
    }

    static out_buffer buf;
    // Room for a chunk behind the unread tail of the previous one.
    static std::uint8_t in[IN_CHUNK + CODED_BLOCK_MAX];
    buf.used = 0;
    std::size_t pos = 0;
    std::size_t have = 0;
    bool at_eof = false;
    bool failed = false;
    int status = STATUS_OK;
    for (;;) {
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
        const unpack_result r = unpack_planes(in + pos, have - pos);
        if (r.status == unpack_status::end) {
            break;
        }
        if (r.status == unpack_status::bad_depth) {
            status = STATUS_BAD_DEPTH;
            break;
        }
        if (r.status == unpack_status::truncated) {
            status = STATUS_TRUNCATED;
            break;
        }
        pos += r.size;
        const sample_block decoded = decode_block(r.block);
        std::memcpy(buf.data + buf.used, decoded.samples, BLOCK_SIZE);
        buf.used += BLOCK_SIZE;
        if (buf.used >= OUT_CHUNK && !flush(buf, f)) {
            failed = true;
            break;
        }
    }
    if (failed) {
        buf.used = 0;
    }
    return finish(buf, f, failed ? STATUS_FILE : status);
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
