// kpk info: what a .kpk file holds, with every check made (file_read.h),
// or what a bare stream holds, by a walk over its block headers by the
// library (walk.h).
#include <cstdint>

#include "console.h"
#include "file_read.h"
#include "info_report.h"
#include "kinds.h"
#include "run_setup.h"
#include "runs.h"
#include "source.h"
#include "walk.h"

namespace kpk {

int run_info(const run_options& run, const info_options& options)
{
    // A failure is a line on standard error, and with --json the object
    // on standard output too; but nothing goes to a standard output that
    // is the input, and a run refused without a line (standard error is
    // the input) has no reason to give.
    source in;
    take_failure_reason();
    const auto unreadable = [&] {
        const std::string reason = take_failure_reason();
        if (options.json && !reason.empty() && !kralopak::standard_stream_is(1, in.file().identity())) {
            print_unreadable_json(run.input, reason);
        }
        return STATUS_FILE;
    };
    if (!open_input(in, run.input)) {
        return unreadable();
    }
    const std::string name = shown_input(run.input);
    input_look look;
    if (!look_at_input(in, name, look)) {
        return unreadable();
    }
    if (look.kind == input_kind::kpk || look.kind == input_kind::damaged_kpk) {
        const file_check c = check_file(in, threads_for(run, in));
        if (c.status == KRALOPAK_FILE_READ_FAILED || c.status == KRALOPAK_FILE_NO_MEMORY) {
            print_failure(name, c.problem);
            return unreadable();
        }
        if (options.json) {
            print_file_info_json(run.input, c, options.rate);
        } else {
            print_file_info_text(name, c, options.rate);
        }
        return exit_status_of(c.status);
    }
    stream_facts facts;
    if (!walk_input(in, name, facts)) {
        return unreadable();
    }
    if (options.json) {
        print_info_json(run.input, facts, options.rate);
    } else {
        print_info_text(name, facts, options.rate);
    }
    return status_of(facts);
}

}  // namespace kpk
