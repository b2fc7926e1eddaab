// The command-line tool: arguments, console text, and the two runs that move
// blocks between files. Only `main` ends the process; everything here hands
// an exit status back up to it.
#ifndef KRALOPAK_APP_APP_H
#define KRALOPAK_APP_APP_H

#include <cstddef>
#include <cstdint>

#include "run_status.h"

namespace kralopak {

// The exit statuses (STATUS_OK, STATUS_USAGE for fewer than three
// arguments, ...) are those of files/run_status.h, shared with kpk.

// --- Arguments ------------------------------------------------------------

// Reads a decimal number as the tool's options are read: leading
// " \t\n\v\f\r" skipped, one optional '+' or '-' directly followed by the
// digits, digits up to the first non-digit; no digits gives 0. The value
// wraps modulo 2^32 into a signed 32-bit integer. With bits == 16 it is then
// cut to its low 16 bits, read as signed (so 32768 gives -32768 and 65540
// gives 4).
// Requires: text is a NUL-terminated string; bits is 16 or 32.
// Never fails, allocates or overflows.
std::int32_t read_number(const char* text, int bits);

enum class run_mode { none, compress, decompress };

struct command_line {
    bool usage;           // fewer than three arguments: print usage, status 2
    run_mode mode;        // none for anything but "e", "E", "d", "D"
    const char* infile;   // argv[2]
    const char* outfile;  // argv[3]
    std::int32_t qlev;    // tolerance, clamped to 1..255 (default 1)
    std::int32_t qbit;    // maximum bits per code, clamped to 1..8 (default 4)
};

// Width in bits in which the options are read: 32, or 16 as on DOS.
#ifndef KRALOPAK_OPTION_BITS
#define KRALOPAK_OPTION_BITS 32
#endif
inline constexpr int OPTION_BITS = KRALOPAK_OPTION_BITS;

// Interprets argv[1..argc-1]. qlev and qbit are read only in compress mode
// and only when both are given; read with read_number(text, option_bits).
// Requires: argv[0..argc-1] are NUL-terminated strings. The result's file
// names point into argv. Never fails or allocates.
command_line parse_command_line(int argc, const char* const* argv, int option_bits);

// --- Console --------------------------------------------------------------
// Everything but file failures goes to standard output, as these texts
// stand. A failure is one line on standard error, after standard output is
// flushed: "kralopak: <what>: '<file>': <reason>".

void print_banner();
void print_usage();
void print_start(run_mode mode, const char* infile, const char* outfile);
void print_done();
void print_failure(const char* what, const char* file, const char* reason);

// --- Runs -----------------------------------------------------------------

struct file_identity;

// True when neither standard output nor standard error is the input (`in`,
// named infile): the console is an output like any other. Returns false
// after printing why, on standard error unless that is the input.
bool console_apart_from(const file_identity& in, const char* infile);

// Bytes of the input a run reads before it opens the output, so that an
// input that cannot be read leaves an existing output as it was.
inline constexpr std::size_t FIRST_READ = 4096;

// Compresses the raw sound in infile into outfile: one coded block per whole
// block of 256 input bytes, in order; a last partial block is dropped.
// Requires: 1 <= qlev <= 255, 0 <= max_depth <= 7.
// Returns STATUS_OK, or STATUS_FILE after printing why.
int compress_file(const char* infile, const char* outfile, std::int32_t qlev, std::int32_t max_depth);

// Decompresses the stream in infile into outfile, 256 samples per block.
// Returns STATUS_OK; STATUS_TRUNCATED or STATUS_BAD_DEPTH when the stream is
// damaged, keeping every block decoded before the damage in outfile; or
// STATUS_FILE after printing why.
int decompress_file(const char* infile, const char* outfile);

}  // namespace kralopak

#endif
