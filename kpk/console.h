// What kpk tells its user. Everything but `info`'s report goes to standard
// error: one line per failure, "kpk: <file>: <reason>"; the summary after a
// run (unless -q); the progress line while a long run works, drawn only
// when standard error is a terminal. `info` writes its report, text or
// JSON, to standard output.
#ifndef KPK_CONSOLE_H
#define KPK_CONSOLE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kralopak.h"
#include "sound.h"
#include "walk.h"

namespace kpk {

// A file as messages name it: "standard input" or "standard output" for
// "-", else the name as given.
std::string shown_input(const std::string& name);
std::string shown_output(const std::string& name);

// "kpk: <file>: <reason>" on standard error.
void print_failure(const std::string& file, const std::string& reason);

// A usage error: "kpk: <text>; see '<help>'" on standard error.
void print_usage_error(const std::string& text, const std::string& help);

// Text as it stands (help, version) on standard output.
void print_text(const std::string& text);

// True when standard error is a terminal.
bool error_is_terminal();

// True when standard output is a terminal.
bool output_is_terminal();

// The self-updating progress line: percent done when the input's size is
// known, MiB/s, and the time left. It stays away for the first second of a
// run and is redrawn at most five times a second; a disabled one does
// nothing at all. Cheap: update() reads a clock and compares.
class progress {
public:
    // name: the input as shown; size: its bytes, or SIZE_UNKNOWN.
    progress(bool enabled, std::string name, std::uint64_t size);

    // Told the bytes read so far. May be called from any one thread at a
    // time (the library's reading thread).
    void update(std::uint64_t done);

    // Takes the line away, if it was drawn. Call before other text.
    void clear();

private:
    bool enabled_;
    std::string name_;
    std::uint64_t size_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_;
    std::size_t drawn_ = 0;  // characters of the line on screen
};

// --- Summaries -----------------------------------------------------------------

struct encode_summary {
    std::string in;               // as shown
    std::string out;
    std::uint64_t file_bytes = 0; // bytes read from the input file
    bool raw = false;             // raw 8-bit input: no sound_info
    sound_info sound;
    kralopak_params params{};
    int threads = 1;              // as asked of the library (0: every core)
    double seconds = 0.0;
    kralopak_stats stats{};
};

// Bytes in and out, bits per sample, the depth histogram, the source's
// rate and channels (mixed to mono), padding, the largest error and the
// SNR; verbose adds the format, the settings, the range of M and the speed.
void print_encode_summary(const encode_summary& s, bool verbose);

struct decode_summary {
    std::string in;
    std::string out;
    bool wav = true;
    bool streamed = false;        // a pipe got a header written by kpk
    bool sizes_known = true;      // ... with the sizes in it
    int rate = 8000;
    std::uint64_t out_bytes = 0;  // header included
    int threads = 1;
    double seconds = 0.0;
    kralopak_stats stats{};
};

void print_decode_summary(const decode_summary& s, bool verbose);

// --- info ------------------------------------------------------------------------

// What kralopak d gives for a stream's end: 0 whole, 1 truncated, 2 bad depth.
int status_of(const stream_facts& f);

// The report of `kpk info`: as text, or as one JSON object, on standard
// output.
void print_info(const std::string& name, const stream_facts& f, int rate, bool json);

// The bytes of the whole blocks a histogram of depths counts.
std::uint64_t block_bytes(const std::uint64_t depths[8]);

// Where a stream breaks and why, for a decode that met the damage `end`
// after `blocks` whole blocks of `offset` bytes (all of them decoded).
std::string damage_text(kralopak_status end, std::uint64_t blocks, std::uint64_t offset);

}  // namespace kpk

#endif
