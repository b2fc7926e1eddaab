// kpk encode: a sound file (through libsndfile) or raw 8-bit sound into a
// .kpk file (kralopak_file.h) with the sound's rate and tags, a bare
// stream (--bare), or a C array of the bare stream (--c-array), through
// the library's stream encoders (runs.h).
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "kralopak.h"
#include "kralopak_file.h"
#include "library_io.h"
#include "progress.h"
#include "run_setup.h"
#include "runs.h"
#include "sound.h"
#include "source.h"
#include "summary.h"

namespace kpk {

namespace {

// The output's writer, counting what it writes.
struct counted_output {
    kralopak::output_file* out;
    std::uint64_t bytes = 0;

    static kralopak_status write(void* self, const std::uint8_t* data, std::size_t size)
    {
        auto& c = *static_cast<counted_output*>(self);
        c.bytes += size;
        return kralopak::library_write<kralopak::output_file::write_from>(c.out, data, size);
    }
};

// Gathers a bare stream in memory, for --c-array.
struct memory_output {
    std::vector<std::uint8_t> bytes;

    static kralopak_status write(void* self, const std::uint8_t* data, std::size_t size)
    {
        auto& m = *static_cast<memory_output*>(self);
        m.bytes.insert(m.bytes.end(), data, data + size);
        return KRALOPAK_OK;
    }
};

std::string upper(const std::string& name)
{
    std::string out = name;
    for (char& ch : out) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return out;
}

std::string leaf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The header of a C array NAME holding a bare stream, with its rate and
// sample count, and the array's source.
std::string c_header(const std::string& name, const std::string& from, std::size_t size, int rate,
                     std::uint64_t samples, std::uint64_t blocks)
{
    const std::string n = upper(name);
    std::string h;
    h += "/* " + name + ": a KRALOPAK bare stream, made by kpk encode --c-array from " + from + ". */\n";
    h += "#ifndef " + n + "_H\n#define " + n + "_H\n\n#include <stdint.h>\n\n";
    h += "/* Where the array is placed: program memory on AVR (read it with\n"
         " * pgm_read_byte), constant data elsewhere. Define KRALOPAK_SOUND_PLACE\n"
         " * before including this header to choose another place. */\n"
         "#ifndef KRALOPAK_SOUND_PLACE\n#ifdef __AVR__\n#include <avr/pgmspace.h>\n"
         "#define KRALOPAK_SOUND_PLACE PROGMEM\n#else\n#define KRALOPAK_SOUND_PLACE\n#endif\n#endif\n\n";
    h += "#define " + n + "_RATE " + std::to_string(rate) + "u /* Hz */\n";
    h += "#define " + n + "_SAMPLES " + std::to_string(samples) +
         "ul /* samples of the sound: the first of the blocks' */\n";
    h += "#define " + n + "_BLOCKS " + std::to_string(blocks) + "ul /* coded blocks, 256 samples each */\n";
    h += "#define " + n + "_SIZE " + std::to_string(size) + "u /* bytes of the stream */\n\n";
    h += "/* The stream, and one spare byte (never read) so that an empty one is C. */\n";
    h += "extern const uint8_t " + name + "[" + n + "_SIZE + 1] KRALOPAK_SOUND_PLACE;\n\n#endif\n";
    return h;
}

std::string c_source(const std::string& name, const std::string& header, const std::vector<std::uint8_t>& stream)
{
    std::string c = "/* " + name + ": made by kpk encode --c-array. */\n#include \"" + header + "\"\n\n";
    c += "const uint8_t " + name + "[" + upper(name) + "_SIZE + 1] KRALOPAK_SOUND_PLACE = {\n";
    char hex[8];
    for (std::size_t i = 0; i < stream.size(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%02x,", stream[i]);
        c += (i % 12 == 0 ? "    " : " ") + std::string(hex) + (i % 12 == 11 ? "\n" : "");
    }
    if (stream.size() % 12 != 0) {
        c += "\n";
    }
    c += "    0x00\n};\n";
    return c;
}

// Writes text to an output opened as the runs open theirs. Returns false
// after printing why (the output is then abandoned).
bool write_text(kralopak::output_file& out, const std::string& name, const std::string& text, const source& in,
                bool force)
{
    if (!open_output(out, name, in, force)) {
        return false;
    }
    if (!out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        out.abandon();
        print_failure(name, "cannot write: " + reason(out.error()));
        return false;
    }
    return true;
}

}  // namespace

int run_encode(const run_options& run, const encode_options& options)
{
    const std::string in_name = shown_input(run.input);
    const std::string out_name = shown_output(run.output);
    const bool raw = options.raw || names_raw_sound(run.input);
    const bool c_array = !options.c_array.empty();
    source in;
    if (!open_input(in, run.input, run.output)) {
        return STATUS_FILE;
    }
    sound_reader sound;
    if (!raw && !open_sound(sound, in, in_name)) {
        return STATUS_FILE;
    }
    const int rate = raw ? options.rate : sound.info().rate;
    kralopak::output_file out;
    if (!c_array && !open_output(out, run.output, in, run.force)) {
        return STATUS_FILE;
    }

    encode_summary summary;
    kralopak_params& p = summary.params;
    kralopak_params_default(&p);
    p.qlev = options.qlev;
    p.qbit = options.qbit;
    p.effort = options.effort;
    p.pad = options.pad ? 1 : 0;
    p.threads = threads_for(run, in);
    const bool as_file = !options.bare && !c_array;
    kralopak_file_encoder* file = nullptr;
    if (as_file) {
        file = kralopak_file_encoder_new(&p, static_cast<std::uint32_t>(rate));
        if (file == nullptr) {
            out.abandon();
            print_failure(
                in_name, "cannot write a .kpk file of it: out of memory, or a rate of " + std::to_string(rate) + " Hz");
            return STATUS_FILE;
        }
        // A tag the file cannot hold is left out, and said so.
        for (const auto& [key, value] : sound.info().tags) {
            if (kralopak_file_encoder_tag(file, key.c_str(), value.c_str()) != KRALOPAK_FILE_OK) {
                print_failure(in_name, std::string("tag left out: ") + kralopak_file_encoder_problem(file));
            }
        }
    }
    progress meter(!run.quiet && error_is_terminal(), in_name, in.size());
    in.report_to(&meter);
    // The summary's figures cost a decode of every block: not asked
    // for, not made.
    // A C array's constants come from them too.
    kralopak_stats* stats = run.quiet && !c_array ? nullptr : &summary.stats;
    kralopak_stats_init(&summary.stats);
    counted_output counted{&out};
    memory_output gathered;
    const kralopak_read_fn read =
        raw ? kralopak::library_read<source::read_into> : kralopak::library_read<sound_reader::read_into>;
    void* const reader = raw ? static_cast<void*>(&in) : static_cast<void*>(&sound);
    const auto start = std::chrono::steady_clock::now();
    kralopak_status end = KRALOPAK_OK;
    if (file != nullptr) {
        const kralopak_file_status s =
            kralopak_file_encoder_run(file, read, reader, counted_output::write, &counted, stats);
        kralopak_file_encoder_free(file);
        end = s == KRALOPAK_FILE_OK             ? KRALOPAK_OK
              : s == KRALOPAK_FILE_READ_FAILED  ? KRALOPAK_READ_FAILED
              : s == KRALOPAK_FILE_WRITE_FAILED ? KRALOPAK_WRITE_FAILED
                                                : KRALOPAK_NO_MEMORY;
    } else if (c_array) {
        end = kralopak_encode_stream(&p, read, reader, memory_output::write, &gathered, stats);
    } else {
        end = kralopak_encode_stream(&p, read, reader, counted_output::write, &counted, stats);
    }
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    in.report_to(nullptr);
    meter.clear();
    const kralopak::run_outcome outcome = kralopak::outcome_of(end);
    switch (outcome.end) {
    case kralopak::run_end::whole:
        break;
    case kralopak::run_end::read_failed:
        out.abandon();
        print_failure(in_name, "cannot read: " + (raw ? reason(in.error()) : sound.why()));
        return outcome.status;
    case kralopak::run_end::write_failed:
        out.abandon();
        print_failure(out_name, "cannot write: " + reason(out.error()));
        return outcome.status;
    case kralopak::run_end::damaged:  // not a status of encoding
    case kralopak::run_end::failed:
        out.abandon();
        print_failure(in_name, kralopak_status_text(end));
        return STATUS_FILE;
    }
    if (!input_unchanged(in, run.input, out)) {
        return STATUS_FILE;
    }
    if (c_array) {
        // Both files or neither.
        const std::string c_name = run.output;
        const std::string h_name = c_name.substr(0, c_name.size() - 2) + ".h";
        const std::uint64_t blocks = summary.stats.blocks;
        const std::uint64_t samples = p.pad ? summary.stats.bytes_in : blocks * KRALOPAK_BLOCK_SAMPLES;
        kralopak::output_file header_out;
        if (!write_text(header_out, h_name,
                        c_header(options.c_array, leaf(in_name), gathered.bytes.size(), rate, samples, blocks), in,
                        run.force) ||
            !write_text(out, c_name, c_source(options.c_array, leaf(h_name), gathered.bytes), in, run.force)) {
            header_out.abandon();
            return STATUS_FILE;
        }
        if (!header_out.commit() || !out.commit()) {
            header_out.abandon();
            out.abandon();
            print_failure(c_name, "cannot write: " + reason(out.error() != 0 ? out.error() : header_out.error()));
            return STATUS_FILE;
        }
        summary.stats.bytes_out = gathered.bytes.size();
    } else if (!out.commit()) {
        print_failure(out_name, "cannot write: " + reason(out.error()));
        return STATUS_FILE;
    } else {
        summary.stats.bytes_out = counted.bytes;
    }
    // The rest of a pipe behind the sound: counted, and its writer not cut off.
    in.drain();
    if (!run.quiet) {
        summary.in = in_name;
        summary.out = c_array ? run.output : out_name;
        summary.file_bytes = in.bytes_read();
        summary.raw = raw;
        summary.sound = sound.info();
        summary.sound.rate = rate;
        summary.threads = p.threads;
        summary.keeps_rate = as_file;
        summary.rate_constant = c_array ? upper(options.c_array) + "_RATE" : std::string();
        print_encode_summary(summary, run.verbose);
    }
    return STATUS_OK;
}

}  // namespace kpk
