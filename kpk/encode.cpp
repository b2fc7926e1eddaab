// kpk encode: a sound file (through libsndfile) or raw 8-bit sound into a
// stream, through the library's stream encoder (runs.h).
#include <chrono>

#include "console.h"
#include "kralopak.h"
#include "runs.h"
#include "sound.h"
#include "source.h"

namespace kpk {

int run_encode(const run_options& run, const encode_options& options)
{
    const std::string in_name = shown_input(run.input);
    const std::string out_name = shown_output(run.output);
    source in;
    if (!open_input(in, run.input)) {
        return STATUS_FILE;
    }
    sound_reader sound;
    if (!options.raw && !sound.open(in)) {
        print_failure(in_name, sound.read_error() != 0
                                   ? "cannot read: " + sound.why()
                                   : "not a sound file libsndfile reads (" + sound.why() +
                                         "); raw 8-bit sound needs --raw");
        return STATUS_FILE;
    }
    kralopak::output_file out;
    if (!open_output(out, run.output, in, run.force)) {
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
    progress meter(!run.quiet && error_is_terminal(), in_name, in.size());
    in.report_to(&meter);
    // The summary's figures cost a decode of every block: not asked
    // for, not made.
    kralopak_stats* stats = run.quiet ? nullptr : &summary.stats;
    const auto start = std::chrono::steady_clock::now();
    const kralopak_status end =
        options.raw ? kralopak_encode_stream(&p, source::read_into, &in, kralopak::output_file::write_from, &out,
                                             stats)
                    : kralopak_encode_stream(&p, sound_reader::read_into, &sound,
                                             kralopak::output_file::write_from, &out, stats);
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    in.report_to(nullptr);
    meter.clear();
    switch (end) {
    case KRALOPAK_OK:
        break;
    case KRALOPAK_READ_FAILED:
        out.abandon();
        print_failure(in_name, "cannot read: " + (options.raw ? reason(in.error()) : sound.why()));
        return STATUS_FILE;
    case KRALOPAK_WRITE_FAILED:
        out.abandon();
        print_failure(out_name, "cannot write: " + reason(out.error()));
        return STATUS_FILE;
    default:
        out.abandon();
        print_failure(in_name, kralopak_status_text(end));
        return STATUS_FILE;
    }
    if (!out.commit()) {
        print_failure(out_name, "cannot write: " + reason(out.error()));
        return STATUS_FILE;
    }
    if (!run.quiet) {
        summary.in = in_name;
        summary.out = out_name;
        summary.file_bytes = in.bytes_read();
        summary.raw = options.raw;
        summary.sound = sound.info();
        summary.threads = p.threads;
        print_encode_summary(summary, run.verbose);
    }
    return STATUS_OK;
}

}  // namespace kpk
