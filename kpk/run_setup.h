// What kpk's runs share (run_setup.cpp): opening the input, the sound
// file and the output, the checks before an output is committed, the
// number of threads, the exit status of a .kpk reader's status, and the
// failure lines these print.
#ifndef KPK_RUN_SETUP_H
#define KPK_RUN_SETUP_H

#include <string>

#include "args.h"
#include "files.h"
#include "kralopak_file.h"

namespace kpk {

class source;

// Opens the input and reads its first bytes. Refuses, before opening it,
// an output (when one is named) that is the same FIFO, and, once open, an
// input that standard output or error is (a message would land in it).
// Returns false after printing why ("cannot open", "cannot read", "is the
// input file"; nothing when standard error is the input).
bool open_input(source& in, const std::string& name, const std::string& output = std::string());

class sound_reader;

// Opens the sound file in `in` (open_input done) with `sound`. Returns
// false after printing why: the read failure, or that it is no sound file
// libsndfile reads (and that raw sound needs --raw).
bool open_sound(sound_reader& sound, source& in, const std::string& name);

// Opens the output: "-" is standard output, refused when it is the input
// or (without force) a terminal; a name is opened with open_new, or with
// open when force is set. Returns false after printing why.
bool open_output(kralopak::output_file& out, const std::string& name, const source& in, bool force);

// Before a run commits its output: true when the input has not changed
// since it was opened; else gives the output up and returns false after
// printing why (the output may have been the input under a name no check
// could tell).
bool input_unchanged(const source& in, const std::string& name, kralopak::output_file& out);

// The threads for the library: -T when given, else one per core (0) for an
// input above 4 MiB or of unknown size, else 1.
int threads_for(const run_options& run, const source& in);

// The reason an errno value gives, for failure lines.
std::string reason(int err);

// The exit status of a .kpk reader's status.
int exit_status_of(kralopak_file_status s);

// How a .kpk file run ended as a stream run ends, apart from what it found
// of the file (a cut, a damage, a checksum: KRALOPAK_OK here, told by
// exit_status_of): KRALOPAK_READ_FAILED, KRALOPAK_WRITE_FAILED,
// KRALOPAK_NO_MEMORY, KRALOPAK_INVALID, or KRALOPAK_OK.
kralopak_status run_status_of(kralopak_file_status s);

// True, after printing "NAME: out of memory" (or the reason of another
// exception), when a callback of the library's run caught an exception
// that failed its read or write (library_io.h); else false.
bool callback_failed(const std::string& name);

// "a WAV file, not a stream (kpk encode makes one from it)" and the like,
// for an input that is no stream.
std::string not_a_stream(const std::string& named);

struct input_look;
struct stream_facts;

// Peeks at the first bytes of in (kinds.h) and refuses an input of a kind
// it names ("a WAV file, not a stream"). Any other input that is no .kpk
// file is a bare stream, as kralopak d takes it: one whose first byte is
// above 7 is a stream with a bad depth byte before any block (status 2;
// look.no_block), the same for decode, info and test. Requires: in open,
// nothing read. Returns true with look set, or false after printing why
// (status 3).
bool look_at_input(source& in, const std::string& name, input_look& look);

// Walks the bare stream in (walk.h). Returns true with f set, or false
// after printing why (a read or the library failed; status 3).
bool walk_input(source& in, const std::string& name, stream_facts& f);

}  // namespace kpk

#endif
