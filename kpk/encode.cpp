// kpk encode: a sound file (through libsndfile) or raw 8-bit sound into a
// .kpk file (kralopak_file.h) with the sound's rate and tags, a bare
// stream (--bare), or a C array of the bare stream (--c-array), through
// the library's stream encoders (runs.h).
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

#include "console.h"
#include "kralopak.h"
#include "kralopak_file.h"
#include "library_io.h"
#include "memory_runs.h"
#include "progress.h"
#include "run_setup.h"
#include "runs.h"
#include "sound.h"
#include "source.h"
#include "summary.h"

namespace kpk {

namespace {

std::string upper(const std::string& name)
{
    std::string out = name;
    for (char& ch : out) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return out;
}

// The output's writer, counting what it writes.
struct counted_output {
    kralopak::output_file* out;
    std::uint64_t bytes = 0;

    static int write(void* self, const std::uint8_t* data, std::size_t size)
    {
        auto& c = *static_cast<counted_output*>(self);
        c.bytes += size;
        return kralopak::output_file::write_from(c.out, data, size);
    }
};

// The C source's writer, for --c-array: the stream's bytes as they arrive,
// as the array's initialiser, twelve a line.
struct c_array_output {
    kralopak::output_file* out;
    std::uint64_t bytes = 0;

    static int write(void* self, const std::uint8_t* data, std::size_t size)
    {
        auto& c = *static_cast<c_array_output*>(self);
        std::string text;
        text.reserve(6 * size + 8);
        char hex[8];
        for (std::size_t i = 0; i < size; ++i, ++c.bytes) {
            std::snprintf(hex, sizeof hex, "0x%02x,", data[i]);
            text += c.bytes % 12 == 0 ? "    " : " ";
            text += hex;
            if (c.bytes % 12 == 11) {
                text += '\n';
            }
        }
        return c.out->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) ? 1 : 0;
    }

    // The text before the stream's bytes, and after them.
    static std::string head(const std::string& name, const std::string& header)
    {
        return "/* " + name + ": made by kpk encode --c-array. */\n#include \"" + header + "\"\n\n" + "const uint8_t " +
               name + "[" + upper(name) + "_SIZE + 1] KRALOPAK_SOUND_PLACE = {\n";
    }
    std::string tail() const
    {
        return std::string(bytes % 12 != 0 ? "\n" : "") + "    0x00\n};\n";
    }
};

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

// Writes text to an output. Returns false after printing why.
bool write_text(kralopak::output_file& out, const std::string& name, const std::string& text)
{
    if (!out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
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
    // Every output is opened before the work: --c-array's two, both or
    // neither, the header beside the C source.
    kralopak::output_file out;
    kralopak::output_file header_out;
    const std::string h_name = c_array ? run.output.substr(0, run.output.size() - 2) + ".h" : std::string();
    if (!open_output(out, run.output, in, run.force) || (c_array && !open_output(header_out, h_name, in, run.force))) {
        out.abandon();
        return STATUS_FILE;
    }
    c_array_output c_text{&out};
    if (c_array && !write_text(out, run.output, c_array_output::head(options.c_array, leaf(h_name)))) {
        out.abandon();
        header_out.abandon();
        return STATUS_FILE;
    }

    encode_summary summary;
    kralopak_params& p = summary.params;
    p = params_of(options.qlev, options.qbit, options.effort, threads_for(run, in), options.pad);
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
    const kralopak_read_fn read =
        raw ? kralopak::library_read<source::read_into> : kralopak::library_read<sound_reader::read_into>;
    void* const reader = raw ? static_cast<void*>(&in) : static_cast<void*>(&sound);
    const kralopak_write_fn write =
        c_array ? kralopak::library_write<c_array_output::write> : kralopak::library_write<counted_output::write>;
    void* const writer = c_array ? static_cast<void*>(&c_text) : static_cast<void*>(&counted);
    const auto start = std::chrono::steady_clock::now();
    kralopak_status end = KRALOPAK_OK;
    if (file != nullptr) {
        end = run_status_of(kralopak_file_encoder_run(file, read, reader, write, writer, stats));
        kralopak_file_encoder_free(file);
    } else {
        end = kralopak_encode_stream(&p, read, reader, write, writer, stats);
    }
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    in.report_to(nullptr);
    meter.clear();
    const kralopak::run_outcome outcome = kralopak::outcome_of(end);
    if (outcome.end != kralopak::run_end::whole) {
        out.abandon();
        header_out.abandon();
    }
    switch (outcome.end) {
    case kralopak::run_end::whole:
        break;
    case kralopak::run_end::read_failed:
        if (!callback_failed(in_name)) {
            print_failure(in_name, "cannot read: " + (raw ? reason(in.error()) : sound.why()));
        }
        return outcome.status;
    case kralopak::run_end::write_failed:
        if (!callback_failed(in_name)) {
            print_failure(out_name, "cannot write: " + reason(out.error()));
        }
        return outcome.status;
    case kralopak::run_end::damaged:  // not a status of encoding
    case kralopak::run_end::failed:
        print_failure(in_name, kralopak_status_text(end));
        return STATUS_FILE;
    }
    if (!input_unchanged(in, run.input, out)) {
        header_out.abandon();
        return STATUS_FILE;
    }
    if (c_array) {
        const std::uint64_t blocks = summary.stats.blocks;
        const std::uint64_t samples = p.pad ? summary.stats.bytes_in : blocks * KRALOPAK_BLOCK_SAMPLES;
        if (!write_text(out, run.output, c_text.tail()) ||
            !write_text(header_out, h_name,
                        c_header(options.c_array, leaf(in_name), c_text.bytes, rate, samples, blocks))) {
            out.abandon();
            header_out.abandon();
            return STATUS_FILE;
        }
        // Both files or neither: a header that cannot be committed takes
        // back the C source committed before it.
        if (!out.commit()) {
            header_out.abandon();
            print_failure(run.output, "cannot write: " + reason(out.error()));
            return STATUS_FILE;
        }
        if (!header_out.commit()) {
            std::remove(run.output.c_str());
            print_failure(h_name, "cannot write: " + reason(header_out.error()));
            return STATUS_FILE;
        }
        summary.stats.bytes_out = c_text.bytes;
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
