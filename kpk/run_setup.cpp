// What the runs share (run_setup.h).
#include <cerrno>
#include <cstring>

#include "console.h"
#include "kinds.h"
#include "library_io.h"
#include "run_setup.h"
#include "runs.h"
#include "sound.h"
#include "source.h"
#include "walk.h"

namespace kpk {

namespace {

// Inputs above this take one thread per core by default.
constexpr std::uint64_t ONE_THREAD_UP_TO = 4u << 20;

}  // namespace

std::string reason(int err)
{
    return std::strerror(err);
}

// Separates what was found in the file (cut, or failing a check) from a run that could not be
// carried out; statuses without a case of their own, such as a failed read or lack of memory, end
// as STATUS_FILE.
int exit_status_of(kralopak_file_status s)
{
    switch (s) {
    case KRALOPAK_FILE_OK:
        return STATUS_OK;
    case KRALOPAK_FILE_CUT:
        return STATUS_TRUNCATED;
    case KRALOPAK_FILE_BAD_HEADER:
    case KRALOPAK_FILE_DAMAGED:
    case KRALOPAK_FILE_CHECKSUM:
        return STATUS_DAMAGED;
    default:
        return STATUS_FILE;
    }
}

// The counterpart of exit_status_of: only failures of the run itself are passed on. A cut or
// damaged file gives KRALOPAK_OK here, so a caller needs both functions to tell the whole outcome.
kralopak_status run_status_of(kralopak_file_status s)
{
    switch (s) {
    case KRALOPAK_FILE_READ_FAILED:
        return KRALOPAK_READ_FAILED;
    case KRALOPAK_FILE_WRITE_FAILED:
        return KRALOPAK_WRITE_FAILED;
    case KRALOPAK_FILE_NO_MEMORY:
        return KRALOPAK_NO_MEMORY;
    case KRALOPAK_FILE_INVALID:
        return KRALOPAK_INVALID;
    default:
        return KRALOPAK_OK;
    }
}

bool callback_failed(const std::string& name)
{
    // The errno value noted when a callback caught an exception, or 0 when none did; it has a
    // meaning only after the library's run.
    const int caught = kralopak::callback_failure();
    if (caught == 0) {
        return false;
    }
    print_failure(name, caught == ENOMEM ? "out of memory" : reason(caught));
    return true;
}

std::string not_a_stream(const std::string& named)
{
    return named + ", not a stream (kpk encode makes one from it)";
}

bool open_input(source& in, const std::string& name, const std::string& output)
{
    // Compared by name before anything is opened, because opening a FIFO can wait for its other
    // end. "-" is left out on both sides, as it names a standard stream and not a path.
    if (name != "-" && !output.empty() && output != "-" && kralopak::names_same_pipe(name.c_str(), output.c_str())) {
        print_failure(output, "is the input file; refusing to overwrite it");
        return false;
    }
    if (!in.open(name)) {
        print_failure(shown_input(name), "cannot open: " + reason(in.error()));
        return false;
    }
    // Standard error is tested before standard output, since the message of the second test would
    // otherwise be written into the input.
    if (kralopak::standard_stream_is(2, in.file().identity())) {
        return false;  // nowhere to say so
    }
    if (kralopak::standard_stream_is(1, in.file().identity())) {
        print_failure("standard output", "is the input file; refusing to write into it");
        return false;
    }
    // Reading starts only after the refusals above, so a refused input has none of its bytes taken
    // by prime().
    if (!in.prime()) {
        print_failure(shown_input(name), "cannot read: " + reason(in.error()));
        return false;
    }
    return true;
}

bool open_sound(sound_reader& sound, source& in, const std::string& name)
{
    if (sound.open(in)) {
        return true;
    }
    // The order matters: libsndfile sees a failed read as the end of the file, so the read error
    // must be told first or the file would be blamed for it. A fault found in the WAV header comes
    // next, being more exact than libsndfile's own reason.
    print_failure(name, sound.read_error() != 0 ? "cannot read: " + sound.why()
                        : !sound.wav_problem().empty()
                            ? "a WAV file kpk cannot read: " + sound.wav_problem()
                            : "not a sound file libsndfile reads (" + sound.why() + "); raw 8-bit sound needs --raw");
    return false;
}

bool open_output(kralopak::output_file& out, const std::string& name, const source& in, bool force)
{
    using kralopak::output_file;
    if (name == "-") {
        out.open_standard_output();
        // This check comes before the terminal check and does not depend on force: -f permits a
        // terminal, never the input.
        if (kralopak::same_file(out.identity(), in.file().identity())) {
            print_failure(shown_output(name), "is the input file; refusing to write into it");
            return false;
        }
        if (!force && output_is_terminal()) {
            print_failure(shown_output(name),
                          "is a terminal; refusing to write binary data to it (use -o FILE, or -f)");
            return false;
        }
        return true;
    }
    switch (force ? out.open(name.c_str(), in.file()) : out.open_new(name.c_str(), in.file())) {
    case output_file::opened::ok:
        // A terminal by another name (/dev/tty, /dev/stdout) is a terminal.
        if (!force && out.is_terminal()) {
            // The output is already open at this point, so it is given up before the refusal is
            // printed.
            out.abandon();
            print_failure(name, "is a terminal; refusing to write binary data to it (use -o FILE, or -f)");
            return false;
        }
        return true;
    case output_file::opened::same_as_input:
        print_failure(name, "is the input file; refusing to overwrite it");
        return false;
    case output_file::opened::failed:
        break;
    }
    // EEXIST gets the hint about -f only from open_new; with force it is reported like any other
    // failure to create.
    if (!force && out.error() == EEXIST) {
        print_failure(name, "already exists; use -f to overwrite it");
    } else {
        print_failure(name, "cannot create: " + reason(out.error()));
    }
    return false;
}

bool input_unchanged(const source& in, const std::string& name, kralopak::output_file& out)
{
    // Call this after the last write and before commit(), while abandon() can still drop the
    // output. An input that changed during the run may have been changed by the run's own writes.
    if (!in.file().changed()) {
        return true;
    }
    out.abandon();
    print_failure(shown_input(name), "changed while it was read; the output may be the input file");
    return false;
}

int threads_for(const run_options& run, const source& in)
{
    // A negative count means that none was given; 0 is a valid choice and is passed on as it is.
    if (run.threads >= 0) {
        return run.threads;
    }
    const std::uint64_t size = in.size();
    return size == kralopak::SIZE_UNKNOWN || size > ONE_THREAD_UP_TO ? 0 : 1;
}

bool look_at_input(source& in, const std::string& name, input_look& look)
{
    if (!look_at(in, look)) {
        print_failure(name, "cannot read: " + reason(in.error()));
        return false;
    }
    // An unknown kind splits in two: one with a name is refused with that name, and one without is
    // passed on as a bare stream with no_block set, so that the caller reports it as a stream with
    // a bad depth byte.
    if (look.kind == input_kind::other) {
        if (!look.named.empty()) {
            print_failure(name, not_a_stream(look.named));
            return false;
        }
        look.kind = input_kind::bare;
        look.no_block = true;
    }
    return true;
}

bool walk_input(source& in, const std::string& name, stream_facts& f)
{
    // The library's status says only that a read failed; the cause is the errno kept by the
    // source, so that case takes its text from there.
    const kralopak_status walked = walk_stream(in, f);
    if (walked != KRALOPAK_OK) {
        print_failure(
            name, walked == KRALOPAK_READ_FAILED ? "cannot read: " + reason(in.error()) : kralopak_status_text(walked));
        return false;
    }
    return true;
}

}  // namespace kpk
