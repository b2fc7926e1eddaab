// kpk's runs: encode (sound or raw in, a stream out), decode (a stream in,
// WAV or raw out) and info (a stream in, a report out), each from the
// options of its command, on the file layer's guarantees: the input's
// first bytes are read before the output is opened, an existing output is
// kept unless -f is given, the output is never the input, a run that fails
// on a file (status 3) leaves no output, and a decode that meets a damaged
// stream keeps every block before the damage. Each returns the exit status
// after printing what went wrong, if anything.
#ifndef KPK_RUNS_H
#define KPK_RUNS_H

#include <string>

#include "args.h"
#include "files.h"

namespace kpk {

// Exit statuses, those of kralopak where they meet.
enum exit_status : int {
    STATUS_OK = 0,
    STATUS_TRUNCATED = 1,  // the stream ends inside a block
    STATUS_USAGE = 2,      // the command line is wrong
    STATUS_BAD_DEPTH = 2,  // a depth byte above 7
    STATUS_FILE = 3,       // a file cannot be opened, read, written or closed, or is refused
};

int run_encode(const run_options& run, const encode_options& options);
int run_decode(const run_options& run, const decode_options& options);
int run_info(const run_options& run, const info_options& options);
int run_report(const run_options& run, const report_options& options);

// --- Shared by the runs (run_files.cpp) --------------------------------------

class source;

// Opens the input and reads its first bytes. Returns false after printing
// why ("cannot open", "cannot read").
bool open_input(source& in, const std::string& name);

// Opens the output: "-" is standard output, refused when it is the input
// or (without force) a terminal; a name is opened with open_new, or with
// open when force is set. Returns false after printing why.
bool open_output(kralopak::output_file& out, const std::string& name, const source& in, bool force);

// The threads for the library: -T when given, else one per core (0) for an
// input above 4 MiB or of unknown size, else 1.
int threads_for(const run_options& run, const source& in);

// The reason an errno value gives, for failure lines.
std::string reason(int err);

}  // namespace kpk

#endif
