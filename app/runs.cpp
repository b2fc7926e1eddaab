// The compression and decompression runs: the stream loops between an
// input file and an output file, with the file layer's guarantees
// (files.h): the input's first read happens before the output is opened,
// the output is refused when it is the input, and a failed run removes
// the output it created or emptied. Every failure is one line naming the
// file and the reason, and status 3.
#include <cstdint>
#include <cstring>

#include "app.h"
#include "files.h"
#include "stream.h"

namespace kralopak {

namespace {

const char* reason(int err)
{
    return std::strerror(err);
}

// Working memory of the runs; the tool runs one at a time.
run_buffers buffers;

// The stream loop of one run, between the input seen through its window
// and the output.
using stream_loop = run_status (*)(read_window& in, byte_writer out, std::int32_t qlev, std::int32_t max_depth);

run_status compress_loop(read_window& in, byte_writer out, std::int32_t qlev, std::int32_t max_depth)
{
    return compress_stream(in, out, qlev, max_depth, buffers.out);
}

run_status decompress_loop(read_window& in, byte_writer out, std::int32_t, std::int32_t)
{
    return decompress_stream(in, out, buffers.out);
}

// One run from infile to outfile. Returns the exit status after printing
// "Done." or why it failed.
int run_files(const char* infile, const char* outfile, stream_loop loop, std::int32_t qlev, std::int32_t max_depth)
{
    input_file in;
    if (!in.open(infile)) {
        print_failure("cannot open input", infile, reason(in.error()));
        return STATUS_FILE;
    }
    // An input that cannot be read (a directory, a failing device) is
    // reported before the output is created or emptied.
    read_window window(buffers.window, RUN_WINDOW, in.reader());
    if (!window.fill(1)) {
        print_failure("cannot read input", infile, reason(in.error()));
        return STATUS_FILE;
    }
    output_file out;
    switch (out.open(outfile, in)) {
    case output_file::opened::ok:
        break;
    case output_file::opened::same_as_input:
        print_failure("output is the input", outfile, "refusing to overwrite the input file");
        return STATUS_FILE;
    case output_file::opened::failed:
        print_failure("cannot create output", outfile, reason(out.error()));
        return STATUS_FILE;
    }

    int status = STATUS_OK;
    switch (loop(window, out.writer(), qlev, max_depth)) {
    case run_status::done:
        break;
    // A damaged stream keeps every block decoded before the damage.
    case run_status::truncated:
        status = STATUS_TRUNCATED;
        break;
    case run_status::bad_depth:
        status = STATUS_BAD_DEPTH;
        break;
    case run_status::read_failed:
        out.abandon();
        print_failure("cannot read input", infile, reason(in.error()));
        return STATUS_FILE;
    case run_status::write_failed:
        out.abandon();
        print_failure("cannot write output", outfile, reason(out.error()));
        return STATUS_FILE;
    }
    if (!out.commit()) {
        print_failure("cannot write output", outfile, reason(out.error()));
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
    return run_files(infile, outfile, compress_loop, qlev, max_depth);
}

int decompress_file(const char* infile, const char* outfile)
{
    print_start(run_mode::decompress, infile, outfile);
    return run_files(infile, outfile, decompress_loop, 0, 0);
}

}  // namespace kralopak
