// kpk's entry point: the file layer's process guarantees, the command line,
// the chosen run for each input. Only here does the process end.
#include <exception>
#include <new>
#include <string>

#include "args.h"
#include "console.h"
#include "files.h"
#include "library_io.h"
#include "runs.h"

namespace {

// One input's run. No exception leaves it: one that ends the run (memory,
// most likely) has removed its output on its way here, and is told as a
// file failure of that input.
int run_one(const kpk::command& c, const kpk::run_options& run)
{
    kralopak::callback_failure();  // none left over from the input before
    try {
        switch (c.kind) {
        case kpk::command_kind::encode:
            return kpk::run_encode(run, c.encode);
        case kpk::command_kind::decode:
            return kpk::run_decode(run, c.decode);
        case kpk::command_kind::info:
            return kpk::run_info(run, c.info);
        case kpk::command_kind::report:
            return kpk::run_report(run, c.report);
        case kpk::command_kind::test:
            return kpk::run_test(run);
        }
    } catch (const std::bad_alloc&) {
        kpk::print_failure(kpk::shown_input(run.input), "out of memory");
        return kpk::STATUS_FILE;
    } catch (const std::exception& e) {
        kpk::print_failure(kpk::shown_input(run.input), e.what());
        return kpk::STATUS_FILE;
    }
    return kpk::STATUS_USAGE;
}

}  // namespace

int main(int argc, char** argv)
{
    kralopak::keep_standard_streams_open();
    kralopak::remove_outputs_on_signals();
    try {
        const kpk::command c = kpk::parse_command_line(argc, argv);
        switch (c.what) {
        case kpk::command::outcome::print:
            kpk::print_text(c.text);
            return kpk::output_written() ? kpk::STATUS_OK : kpk::STATUS_FILE;
        case kpk::command::outcome::usage_error:
            kpk::print_usage_error(c.text, c.help);
            return kpk::STATUS_USAGE;
        case kpk::command::outcome::run:
            break;
        }
        // Each input in turn, whatever became of the one before; the worst
        // status is the program's.
        int worst = kpk::STATUS_OK;
        for (const std::string& input : c.run.inputs) {
            kpk::run_options run = c.run;
            run.input = input;
            run.output = kpk::output_for(c, input);
            const int status = run_one(c, run);
            worst = status > worst ? status : worst;
        }
        // What info, test and report printed must have reached standard output.
        if (!kpk::output_written() && worst < kpk::STATUS_FILE) {
            worst = kpk::STATUS_FILE;
        }
        return worst;
    } catch (const std::bad_alloc&) {
        kpk::print_failure("", "out of memory");
    } catch (const std::exception& e) {
        kpk::print_failure("", e.what());
    }
    return kpk::STATUS_FILE;
}
