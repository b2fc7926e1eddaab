// kpk's command line, read with CLI11: the subcommands, their options, and
// the output name a run takes when -o is not given. Nothing here prints or
// exits: parse_command_line hands back what to run, or the text to print
// (help, version) or the usage error, and main does the rest.
//
// A subcommand is one function in args.cpp that declares its options into
// a `command`, one entry in command_kind, and one run (runs.h), as
// encode, decode, info, test and report are.
#ifndef KPK_ARGS_H
#define KPK_ARGS_H

#include <string>
#include <vector>

namespace kpk {

enum class command_kind { encode, decode, info, report, test };

// What every run shares.
struct run_options {
    std::vector<std::string> inputs;  // the inputs, in order (one for report)
    std::string input;                // the input of this run: a name, or "-" for standard input
    std::string output;               // -o (only with one input), or the name made from the input (output_for)
    bool force = false;               // -f: overwrite an existing output, write to a terminal
    bool quiet = false;               // -q: no summary, no progress line
    bool verbose = false;             // -v: more detail in the summary
    int threads = -1;                 // -T: 0 one per core, N; -1 chosen by the input's size
};

struct encode_options {
    int qlev = 1;         // -t: errors below qlev in blocks below the top word length
    int qbit = 4;         // -b: the largest word length in bits
    int effort = 1;       // --effort: 0 the plain encoder, 1 the fast search, 2 the best
    bool pad = true;      // --no-pad turns it off: a last partial block is dropped
    bool raw = false;     // --raw, or an input named .raw or .u8: raw 8-bit unsigned sound
    int rate = 8000;      // --rate: the rate of raw sound
    bool bare = false;    // --bare: a bare stream, as kralopak e writes, rather than a .kpk file
    std::string c_array;  // --c-array NAME: a C source and header holding the bare stream
};

struct decode_options {
    int rate = 0;      // --rate: written into the WAV header; 0 the file's (8000 for a bare stream)
    bool raw = false;  // --raw: raw 8-bit output (also for an output named .raw or .u8)
};

struct info_options {
    int rate = 0;       // --rate: for the duration; 0 the file's (none for a bare stream)
    bool json = false;  // --json: one JSON object
};

struct report_options {
    int rate = 0;                       // --rate: the time axis of the chart; 0 the sound file's rate (8000 for raw)
    bool raw = false;                   // --raw, or an input named .raw or .u8
    std::string svg;                    // --svg: the chart's file ("-" standard output), none when empty
    std::vector<int> efforts = {0, 1};  // --effort LIST: the efforts run, ascending
    int shown_qlev = 4;                 // --show QLEV/QBIT[/EFFORT]: the setting whose block depths the chart shows
    int shown_qbit = 8;
    int shown_effort = -1;  // -1 until chosen: 1 when run, else the highest effort run
};

struct command {
    enum class outcome { run, print, usage_error };
    outcome what = outcome::usage_error;
    command_kind kind = command_kind::encode;
    run_options run;
    encode_options encode;
    decode_options decode;
    info_options info;
    report_options report;
    std::string text;  // print: the help or version text; usage_error: what is wrong
    std::string help;  // usage_error: the help command that explains
};

// The output of one input of c when -o is not given (or c's -o): encode
// IN.kpk (NAME.c for --c-array), decode IN.wav (IN.raw with --raw).
std::string output_for(const command& c, const std::string& input);

// Interprets argv[1..argc-1]. Requires: argv[0..argc-1] NUL-terminated.
// Returns what to do; usage errors are outcome::usage_error with one line
// of text. Never prints or exits.
command parse_command_line(int argc, const char* const* argv);

// True when name ends in ext (".wav", ...), in any case.
bool has_extension(const std::string& name, const std::string& ext);

// True when name ends in .raw or .u8 (in any case): raw 8-bit sound by its
// name, as --raw says it.
bool names_raw_sound(const std::string& name);

// The output for input when -o is not given: "-" for "-"; otherwise input
// with its extension (after the last dot of its last part) replaced by
// ext, or ext appended when it has none or the result would be the input's
// own name ("a.kpk" encoded gives "a.kpk.kpk").
std::string default_output(const std::string& input, const std::string& ext);

}  // namespace kpk

#endif
