// kpk info: what a stream holds, by a walk over its block headers
// (runs.h, walk.h).
#include <cstdint>

#include "console.h"
#include "runs.h"
#include "source.h"
#include "walk.h"

namespace kpk {

int run_info(const run_options& run, const info_options& options)
{
    source in;
    if (!open_input(in, run.input)) {
        return STATUS_FILE;
    }
    stream_walk walk;
    std::uint8_t piece[65536];
    for (;;) {
        const std::size_t n = in.read(piece, sizeof piece);
        if (n == source::READ_FAILED) {
            print_failure(shown_input(run.input), "cannot read: " + reason(in.error()));
            return STATUS_FILE;
        }
        if (n == 0) {
            break;
        }
        walk.feed(piece, n);
    }
    const stream_facts facts = walk.finish();
    print_info(options.json ? run.input : shown_input(run.input), facts, options.rate, options.json);
    return status_of(facts);
}

}  // namespace kpk
