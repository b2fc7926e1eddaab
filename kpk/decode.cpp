// kpk decode: a .kpk file (kralopak_file.h) or a bare stream into 8-bit
// unsigned WAV (through libsndfile, or a header of kpk's own on a pipe) or
// raw samples, through the library's stream decoders (runs.h). A .kpk
// file gives its rate, length and tags, and a file that fails a check
// leaves no output; a bare stream keeps no rate and decodes up to its
// damage.
#include <chrono>
#include <cstdint>
#include <memory>

#include "console.h"
#include "file_read.h"
#include "kinds.h"
#include "kralopak.h"
#include "kralopak_file.h"
#include "library_io.h"
#include "progress.h"
#include "run_setup.h"
#include "runs.h"
#include "sound.h"
#include "source.h"
#include "summary.h"
#include "walk.h"

namespace kpk {

namespace {

// Walks the whole input (walk.h) and goes back to its start: the samples
// the stream decodes to, for a header that cannot be filled in later;
// samples is left as it is when the walk has no memory. Returns false
// with in.error() set when a read fails.
bool count_samples(source& in, std::uint64_t& samples)
{
    stream_facts facts;
    const kralopak_status walked = walk_stream(in, facts);
    if (walked == KRALOPAK_READ_FAILED) {
        return false;
    }
    if (walked == KRALOPAK_OK) {
        samples = samples_of(facts);
    }
    in.seek(0);
    return true;
}

// The sample count at the end of a .kpk file that can seek, or
// WAV_SIZE_UNKNOWN. Goes back to the start.
std::uint64_t samples_at_end(source& in)
{
    std::uint64_t samples = WAV_SIZE_UNKNOWN;
    const std::uint64_t size = in.size();
    std::uint8_t end[KRALOPAK_FILE_END_BYTES];
    if (in.seekable() && size != kralopak::SIZE_UNKNOWN && size >= sizeof end) {
        in.seek(size - sizeof end);
        std::uint64_t blocks = 0;
        std::uint64_t trailer = 0;
        if (in.read_full(end, sizeof end) != sizeof end ||
            kralopak_file_read_end(end, sizeof end, &samples, &blocks, &trailer) == 0) {
            samples = WAV_SIZE_UNKNOWN;
        }
    }
    in.seek(0);
    return samples;
}

}  // namespace

int run_decode(const run_options& run, const decode_options& options)
{
    const std::string in_name = shown_input(run.input);
    const std::string out_name = shown_output(run.output);
    const bool raw = options.raw || names_raw_sound(run.output);
    source in;
    if (!open_input(in, run.input, run.output)) {
        return STATUS_FILE;
    }
    input_look look;
    if (!look_at_input(in, in_name, look)) {
        return STATUS_FILE;
    }
    // A stream with no block before its damage decodes to nothing: no
    // output is made of it.
    if (look.no_block) {
        print_failure(in_name, damage_where(KRALOPAK_BAD_DEPTH, 0, 0) + "; no output written");
        return STATUS_BAD_DEPTH;
    }
    const bool as_file = look.kind == input_kind::kpk || look.kind == input_kind::damaged_kpk;
    kralopak_file_info info;
    tag_list tags;
    if (as_file) {
        std::string problem;
        kralopak_file_status s = KRALOPAK_FILE_OK;
        if (!read_file_header(in, info, tags, problem, s)) {
            print_failure(in_name, problem);
            return exit_status_of(s);
        }
    }
    kralopak::output_file out;
    if (!open_output(out, run.output, in, run.force)) {
        return STATUS_FILE;
    }
    // Declared after out: closed before it.
    wav_writer wav;
    decode_summary summary;
    summary.wav = !raw;
    summary.kpk_file = as_file;
    summary.rate = options.rate != 0 ? options.rate : (as_file ? static_cast<int>(info.rate) : 8000);
    if (summary.wav && !as_file && options.rate == 0) {
        print_failure(in_name, "a bare stream keeps no sample rate: writing 8000 Hz (--rate gives another)");
    }
    if (summary.wav) {
        std::uint64_t samples = WAV_SIZE_UNKNOWN;
        // An output that cannot go back gets its header first: with the
        // sizes when the input tells them ahead (a .kpk file's trailer, or a
        // walk over a bare stream). So does an input that may decode to
        // more than a WAV file's sizes count (at most 256 samples for each
        // smallest block), to be written as RF64 if it does.
        const bool pipe = !wav_writer::can_go_back(out);
        const bool may_be_long = in.size() / kralopak_block_size(0) > WAV_SAMPLES_MAX / KRALOPAK_BLOCK_SAMPLES;
        if (as_file) {
            if (pipe || may_be_long) {
                samples = samples_at_end(in);
            }
        } else if ((pipe || may_be_long) && in.seekable() && !count_samples(in, samples)) {
            out.abandon();
            print_failure(in_name, "cannot read: " + reason(in.error()));
            return STATUS_FILE;
        }
        if (!wav.open(out, summary.rate, samples, tags)) {
            out.abandon();
            print_failure(out_name, "cannot write: " + wav.why());
            return STATUS_FILE;
        }
        // A tag the output cannot hold is said, not lost without a word.
        if (!wav.tags_left_out().empty()) {
            std::string keys;
            for (const std::string& key : wav.tags_left_out()) {
                keys += (keys.empty() ? "" : ", ") + key;
            }
            print_failure(out_name, "tags left out: " + keys +
                                        (wav.streamed() ? " (the WAV header kpk writes to a pipe holds none)"
                                                        : " (no such field in a WAV file)"));
        }
        summary.streamed = wav.streamed();
        summary.rf64 = wav.rf64();
        summary.sizes_known = samples != WAV_SIZE_UNKNOWN;
    }

    kralopak_params p;
    kralopak_params_default(&p);
    p.threads = threads_for(run, in);
    const int threads = p.threads;
    kralopak_stats_init(&summary.stats);
    const kralopak_read_fn read = kralopak::library_read<source::read_into>;
    progress meter(!run.quiet && error_is_terminal(), in_name, in.size());
    in.report_to(&meter);
    const kralopak_write_fn write = summary.wav ? kralopak::library_write<wav_writer::write_from>
                                                : kralopak::library_write<kralopak::output_file::write_from>;
    void* const writer = summary.wav ? static_cast<void*>(&wav) : static_cast<void*>(&out);
    const auto start = std::chrono::steady_clock::now();
    kralopak_status end = KRALOPAK_OK;
    kralopak_file_status file_end = KRALOPAK_FILE_OK;
    std::string problem;
    if (as_file) {
        decoder_ptr d(kralopak_file_decoder_new());
        file_end = d ? kralopak_file_decoder_run(d.get(), &p, read, &in, write, writer, &summary.stats)
                     : KRALOPAK_FILE_NO_MEMORY;
        if (d) {
            kralopak_file_decoder_info(d.get(), &info);
            problem = kralopak_file_decoder_problem(d.get());
        }
        end = run_status_of(file_end);
        summary.stats.bytes_out = info.samples;
        summary.stats.bytes_in = in.bytes_read();
    } else {
        end = kralopak_decode_stream(&p, read, &in, write, writer, &summary.stats);
    }
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    in.report_to(nullptr);
    meter.clear();
    // A damaged stream keeps every block decoded before the damage.
    const kralopak::run_outcome outcome = kralopak::outcome_of(end);
    switch (outcome.end) {
    case kralopak::run_end::whole:
    case kralopak::run_end::damaged:
        break;
    case kralopak::run_end::read_failed:
        out.abandon();
        if (!callback_failed(in_name)) {
            print_failure(in_name, "cannot read: " + reason(in.error()));
        }
        return outcome.status;
    case kralopak::run_end::write_failed:
        out.abandon();
        if (!callback_failed(in_name)) {
            print_failure(out_name, "cannot write: " + (summary.wav ? wav.why() : reason(out.error())));
        }
        return outcome.status;
    case kralopak::run_end::failed:
        out.abandon();
        print_failure(in_name, kralopak_status_text(end));
        return outcome.status;
    }
    // A .kpk file that fails a check leaves nothing.
    if (file_end != KRALOPAK_FILE_OK) {
        out.abandon();
        print_failure(in_name, problem + (run.output == "-" ? "" : "; no output written"));
        return exit_status_of(file_end);
    }
    const int status = outcome.status;
    if (status != STATUS_OK && summary.stats.blocks == 0) {
        out.abandon();
        print_failure(in_name, damage_where(end, 0, 0) + (run.output == "-" ? "" : "; no output written"));
        return status;
    }
    if (summary.wav && !wav.finish()) {
        out.abandon();
        print_failure(out_name, "cannot write: " + wav.why());
        return STATUS_FILE;
    }
    if (!input_unchanged(in, run.input, out)) {
        return STATUS_FILE;
    }
    if (!out.commit()) {
        print_failure(out_name, "cannot write: " + reason(out.error()));
        return STATUS_FILE;
    }
    if (status != STATUS_OK) {
        print_failure(in_name, damage_text(end, summary.stats.blocks, summary.stats.damage_offset));
    }
    if (!run.quiet) {
        summary.in = in_name;
        summary.out = out_name;
        summary.out_bytes = summary.wav ? wav.bytes() : summary.stats.bytes_out;
        summary.threads = threads;
        print_decode_summary(summary, run.verbose);
    }
    return status;
}

}  // namespace kpk
