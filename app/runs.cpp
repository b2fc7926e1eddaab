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

// The reader and writer the stream runs go through: the run's files, and
// the errno of a failure kept for the message.
struct file_io {
    run_files* files;
    int error;
};

std::size_t read_file(void* context, std::uint8_t* dst, std::size_t room)
{
    file_io& io = *static_cast<file_io*>(context);
    const std::size_t got = std::fread(dst, 1, room, io.files->in);
    // A read error is never taken for the end of the input.
    if (got == 0 && std::ferror(io.files->in)) {
        io.error = errno;
        return READ_FAILED;
    }
    return got;
}

bool write_file(void* context, const std::uint8_t* data, std::size_t size)
{
    file_io& io = *static_cast<file_io*>(context);
    if (std::fwrite(data, 1, size, io.files->out) != size) {
        io.error = errno;
        return false;
    }
    return true;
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

// The exit status of a stream run, after printing why it failed.
int status_of(run_status end, const run_files& f, const file_io& io)
{
    switch (end) {
    case run_status::done:
        break;
    case run_status::truncated:
        return STATUS_TRUNCATED;
    case run_status::bad_depth:
        return STATUS_BAD_DEPTH;
    case run_status::read_failed:
        print_failure("cannot read input", f.inname, reason(io.error));
        return STATUS_FILE;
    case run_status::write_failed:
        print_failure("cannot write output", f.outname, reason(io.error));
        return STATUS_FILE;
    }
    return STATUS_OK;
}

// Working memory of the runs; the tool runs one at a time.
run_buffers buffers;

}  // namespace

int compress_file(const char* infile, const char* outfile, std::int32_t qlev, std::int32_t max_depth)
{
    print_start(run_mode::compress, infile, outfile);
    run_files f{infile, outfile, nullptr, nullptr};
    if (open_files(f) != STATUS_OK) {
        return STATUS_FILE;
    }
    file_io io{&f, 0};
    read_window in(buffers.window, RUN_WINDOW, byte_reader{read_file, &io});
    const run_status end = compress_stream(in, byte_writer{write_file, &io}, qlev, max_depth, buffers.out);
    return finish(f, status_of(end, f, io));
}

int decompress_file(const char* infile, const char* outfile)
{
    print_start(run_mode::decompress, infile, outfile);
    run_files f{infile, outfile, nullptr, nullptr};
    if (open_files(f) != STATUS_OK) {
        return STATUS_FILE;
    }
    file_io io{&f, 0};
    read_window in(buffers.window, RUN_WINDOW, byte_reader{read_file, &io});
    const run_status end = decompress_stream(in, byte_writer{write_file, &io}, buffers.out);
    return finish(f, status_of(end, f, io));
}

}  // namespace kralopak
