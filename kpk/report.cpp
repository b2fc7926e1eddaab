// kpk report: the settings a user chooses between, run over one sound, as
// a table on standard output (standard error when the chart goes to
// standard output) and, with --svg, a chart (tradeoff.h).
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "console.h"
#include "progress.h"
#include "run_setup.h"
#include "runs.h"
#include "sound.h"
#include "source.h"
#include "tradeoff.h"

namespace kpk {

int run_report(const run_options& run, const report_options& options)
{
    const std::string in_name = shown_input(run.input);
    source in;
    if (!open_input(in, run.input, options.svg)) {
        return STATUS_FILE;
    }
    // The chart's file is checked before any work: one that exists (without
    // -f), cannot be made or is the input stops the run here.
    kralopak::output_file out;
    if (!options.svg.empty() && !open_output(out, options.svg, in, run.force)) {
        return STATUS_FILE;
    }
    // The sound: raw bytes, or a sound file through libsndfile.
    sound_reader sound;
    if (!options.raw && !open_sound(sound, in, in_name)) {
        out.abandon();
        return STATUS_FILE;
    }
    int rate = options.rate;
    if (!options.raw && rate == 0) {
        rate = sound.info().rate;
    }
    if (rate <= 0) {
        rate = 8000;
    }
    const int threads = run.threads >= 0 ? run.threads : 0;
    // The work is the samples times the settings, when the samples are
    // known ahead.
    const std::uint64_t settings =
        options.efforts.size() * std::size(REPORT_QLEVS) * (REPORT_QBIT_MAX - REPORT_QBIT_MIN + 1);
    const std::uint64_t ahead = options.raw                ? in.size()
                                : sound.info().frames >= 0 ? static_cast<std::uint64_t>(sound.info().frames)
                                                           : kralopak::SIZE_UNKNOWN;
    progress meter(error_is_terminal(), in_name, ahead == kralopak::SIZE_UNKNOWN ? ahead : ahead * settings);
    // One pass: each piece read goes through every setting at once.
    report_maker maker(
        options.efforts, threads, [&meter](std::uint64_t done) { meter.update(done); }, options.shown_qlev,
        options.shown_qbit, options.shown_effort);
    std::uint8_t buf[65536];
    for (;;) {
        const std::size_t got = options.raw ? in.read(buf, sizeof buf) : sound.read(buf, sizeof buf);
        if (got == source::READ_FAILED) {
            meter.clear();
            out.abandon();
            print_failure(in_name, "cannot read: " + (options.raw ? reason(in.error()) : sound.why()));
            return STATUS_FILE;
        }
        if (got == 0) {
            break;
        }
        maker.add(buf, got);
    }
    if (maker.samples() == 0) {
        meter.clear();
        out.abandon();
        print_failure(in_name, "holds no sound: there is nothing to report on");
        return STATUS_FILE;
    }
    in.drain();
    report r = maker.finish(in.bytes_read());
    meter.clear();
    if (r.status != KRALOPAK_OK) {
        out.abandon();
        print_failure(in_name, std::string("cannot run the settings: ") + kralopak_status_text(r.status));
        return kralopak::outcome_of(r.status).status;
    }
    r.name = in_name;
    // With the chart on standard output, the table goes to standard error.
    const std::string table = report_table(r);
    if (options.svg == "-") {
        print_error_text(table);
    } else {
        print_text(table);
    }
    if (options.svg.empty()) {
        return STATUS_OK;
    }
    const std::string svg =
        report_svg(r, options.shown_qlev, options.shown_qbit, options.shown_effort, maker.depths(), rate);
    if (!out.write(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size())) {
        out.abandon();
        print_failure(shown_output(options.svg), "cannot write: " + reason(out.error()));
        return STATUS_FILE;
    }
    if (!input_unchanged(in, run.input, out)) {
        return STATUS_FILE;
    }
    if (!out.commit()) {
        out.abandon();
        print_failure(shown_output(options.svg), "cannot write: " + reason(out.error()));
        return STATUS_FILE;
    }
    return STATUS_OK;
}

}  // namespace kpk
