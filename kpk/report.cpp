// kpk report: the settings a user chooses between, run over one sound, as
// a table on standard output and, with --svg, a chart (tradeoff.h).
#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "runs.h"
#include "sound.h"
#include "source.h"
#include "tradeoff.h"

namespace kpk {

namespace {

// The whole sound as 8-bit samples: raw bytes, or a sound file through
// libsndfile. Returns false after printing why.
bool read_sound(source& in, const std::string& name, bool raw, std::vector<std::uint8_t>& samples, int& rate)
{
    sound_reader sound;
    if (!raw && !sound.open(in)) {
        print_failure(name, sound.read_error() != 0 ? "cannot read: " + sound.why()
                                                    : "not a sound file libsndfile reads (" + sound.why() +
                                                          "); raw 8-bit sound needs --raw");
        return false;
    }
    if (!raw && rate == 0) {
        rate = sound.info().rate;
    }
    std::uint8_t buf[65536];
    for (;;) {
        const std::size_t got = raw ? in.read(buf, sizeof buf) : sound.read(buf, sizeof buf);
        if (got == source::READ_FAILED) {
            print_failure(name, "cannot read: " + (raw ? reason(in.error()) : sound.why()));
            return false;
        }
        if (got == 0) {
            return true;
        }
        samples.insert(samples.end(), buf, buf + got);
    }
}

}  // namespace

int run_report(const run_options& run, const report_options& options)
{
    const std::string in_name = shown_input(run.input);
    source in;
    if (!open_input(in, run.input)) {
        return STATUS_FILE;
    }
    std::vector<std::uint8_t> samples;
    int rate = options.rate;
    if (!read_sound(in, in_name, options.raw, samples, rate)) {
        return STATUS_FILE;
    }
    if (rate <= 0) {
        rate = 8000;
    }
    const int threads = run.threads >= 0 ? run.threads : 0;
    const report r = make_report(samples.data(), samples.size(), threads);
    print_text(std::to_string(samples.size()) + " samples of " + in_name + ", each setting padded as kpk encode pads:\n" +
               report_table(r));
    if (options.svg.empty()) {
        return STATUS_OK;
    }
    const setting_result* shown = nullptr;
    for (const setting_result& s : r.results) {
        if (s.qlev == options.shown_qlev && s.qbit == options.shown_qbit && s.effort == options.shown_effort) {
            shown = &s;
        }
    }
    const std::vector<int> depths =
        block_depths(samples.data(), samples.size(), shown->qlev, shown->qbit, shown->effort, threads);
    const std::string svg = report_svg(r, *shown, depths, rate);
    kralopak::output_file out;
    if (!open_output(out, options.svg, in, run.force)) {
        return STATUS_FILE;
    }
    if (!out.write(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()) || !out.commit()) {
        out.abandon();
        print_failure(shown_output(options.svg), "cannot write: " + reason(out.error()));
        return STATUS_FILE;
    }
    return STATUS_OK;
}

}  // namespace kpk
