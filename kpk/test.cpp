// kpk test: each file decoded without output and its checksums compared,
// one line a file: "NAME: ok ..." on standard output, or the failure line
// on standard error (file_read.h). A bare stream has no checksums: it is
// walked and reported whole or where it breaks.
#include "console.h"
#include "file_read.h"
#include "info_report.h"
#include "kinds.h"
#include "run_setup.h"
#include "runs.h"
#include "source.h"
#include "summary.h"
#include "text.h"
#include "walk.h"

#include <cstdio>

namespace kpk {

int run_test(const run_options& run)
{
    const std::string name = shown_input(run.input);
    source in;
    if (!open_input(in, run.input)) {
        return STATUS_FILE;
    }
    input_look look;
    if (!look_at_input(in, name, look)) {
        return STATUS_FILE;
    }
    if (look.kind == input_kind::kpk || look.kind == input_kind::damaged_kpk) {
        const file_check c = check_file(in, threads_for(run, in));
        if (c.status != KRALOPAK_FILE_OK) {
            print_failure(name, c.problem);
            return exit_status_of(c.status);
        }
        if (!run.quiet) {
            std::printf("%s: ok, %llu samples at %u Hz, every checksum matches\n", printable(name).c_str(),
                        static_cast<unsigned long long>(c.info.samples), c.info.rate);
            flush_output();
        }
        return STATUS_OK;
    }
    stream_facts f;
    if (!walk_input(in, name, f)) {
        return STATUS_FILE;
    }
    if (f.end != KRALOPAK_OK) {
        print_failure(name, "a bare stream, " + damage_where(f.end, f.blocks, f.whole_bytes));
        return status_of(f);
    }
    if (!run.quiet) {
        std::printf("%s: ok, a bare stream of %llu blocks (it carries no checksums to compare)\n",
                    printable(name).c_str(), static_cast<unsigned long long>(f.blocks));
        flush_output();
    }
    return STATUS_OK;
}

}  // namespace kpk
