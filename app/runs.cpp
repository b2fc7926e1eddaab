// The compression and decompression runs: the codec library's stream runs
// (kralopak.h) between an input file and an output file, with the file
// layer's guarantees (files.h): the input's first read happens before the
// output is opened, the output is refused when it is the input, and a
// failed run removes the output it created or emptied. Every failure is
// one line naming the file and the reason, and status 3.
#include <cstdint>
#include <cstring>

#include "app.h"
#include "files.h"
#include "kralopak.h"
#include "library_io.h"
#include "run_status.h"

namespace kralopak {

namespace {

const char* reason(int err)
{
    return std::strerror(err);
}

// The input as the library reads it: the bytes of the first read, taken
// before the output was opened, then the rest of the file.
struct first_read_then_file {
    input_file* file;
    std::uint8_t first[FIRST_READ];
    std::size_t size = 0;  // bytes of `first` not yet handed out
    std::size_t at = 0;
    bool ended = false;  // the first read met the end of the input

    static std::size_t read(void* self, std::uint8_t* dst, std::size_t room)
    {
        first_read_then_file& r = *static_cast<first_read_then_file*>(self);
        if (r.at < r.size) {
            const std::size_t n = r.size - r.at < room ? r.size - r.at : room;
            std::memcpy(dst, r.first + r.at, n);
            r.at += n;
            return n;
        }
        return r.ended ? 0 : input_file::read_into(r.file, dst, room);
    }
};

// One run from infile to outfile on one thread: encode_stream with
// params when encode is set, else decode_stream. Returns the exit status after
// printing "Done." or why it failed.
int run_between_files(const char* infile, const char* outfile, const kralopak_params& params, bool encode)
{
    // Opening a FIFO waits for its other end: one named twice would wait
    // for ever.
    if (names_same_pipe(infile, outfile)) {
        print_failure("output is the input", outfile, "refusing to overwrite the input file");
        return STATUS_FILE;
    }
    input_file in;
    if (!in.open(infile)) {
        print_failure("cannot open input", infile, reason(in.error()));
        return STATUS_FILE;
    }
    if (!console_apart_from(in.identity(), infile)) {
        return STATUS_FILE;
    }
    // An input that cannot be read (a directory, a failing device) is
    // reported before the output is created or emptied.
    first_read_then_file source{&in, {}};
    const std::size_t got = in.read(source.first, sizeof source.first);
    if (got == input_file::READ_FAILED) {
        print_failure("cannot read input", infile, reason(in.error()));
        return STATUS_FILE;
    }
    source.size = got;
    source.ended = got == 0;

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

    const auto read = library_read<first_read_then_file::read>;
    const auto write = library_write<output_file::write_from>;
    const kralopak_status end = encode ? kralopak_encode_stream(&params, read, &source, write, &out, nullptr)
                                       : kralopak_decode_stream(&params, read, &source, write, &out, nullptr);
    // A damaged stream keeps every block decoded before the damage.
    const run_outcome outcome = outcome_of(end);
    switch (outcome.end) {
    case run_end::whole:
    case run_end::damaged:
        break;
    case run_end::read_failed:
        out.abandon();
        print_failure("cannot read input", infile, reason(in.error()));
        return outcome.status;
    case run_end::write_failed:
        out.abandon();
        print_failure("cannot write output", outfile, reason(out.error()));
        return outcome.status;
    case run_end::failed:
        out.abandon();
        print_failure("cannot run", infile, kralopak_status_text(end));
        return outcome.status;
    }
    // The last guard: an output that was the input under a name no check
    // could tell has changed it.
    if (in.changed()) {
        out.abandon();
        print_failure("input changed while it was read", infile, "the output may be the input file");
        return STATUS_FILE;
    }
    if (!out.commit()) {
        print_failure("cannot write output", outfile, reason(out.error()));
        return STATUS_FILE;
    }
    if (outcome.end == run_end::whole) {
        print_done();
    }
    return outcome.status;
}

}  // namespace

bool console_apart_from(const file_identity& in, const char* infile)
{
    if (standard_stream_is(2, in)) {
        return false;  // nowhere to say so
    }
    if (standard_stream_is(1, in)) {
        print_failure("standard output is the input", infile, "refusing to write into the input file");
        return false;
    }
    return true;
}

int compress_file(const char* infile, const char* outfile, std::int32_t qlev, std::int32_t max_depth)
{
    print_start(run_mode::compress, infile, outfile);
    kralopak_params params;
    kralopak_params_default(&params);
    params.qlev = qlev;
    params.qbit = max_depth + 1;
    return run_between_files(infile, outfile, params, true);
}

int decompress_file(const char* infile, const char* outfile)
{
    print_start(run_mode::decompress, infile, outfile);
    kralopak_params params;
    kralopak_params_default(&params);
    return run_between_files(infile, outfile, params, false);
}

}  // namespace kralopak
