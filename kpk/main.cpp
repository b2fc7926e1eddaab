// kpk's entry point: the file layer's process guarantees, the command line,
// the chosen run. Only here does the process end.
#include "args.h"
#include "console.h"
#include "files.h"
#include "runs.h"

int main(int argc, char** argv)
{
    kralopak::keep_standard_streams_open();
    kralopak::remove_outputs_on_signals();
    const kpk::command c = kpk::parse_command_line(argc, argv);
    switch (c.what) {
    case kpk::command::outcome::print:
        kpk::print_text(c.text);
        return kpk::STATUS_OK;
    case kpk::command::outcome::usage_error:
        kpk::print_usage_error(c.text, c.help);
        return kpk::STATUS_USAGE;
    case kpk::command::outcome::run:
        break;
    }
    switch (c.kind) {
    case kpk::command_kind::encode:
        return kpk::run_encode(c.run, c.encode);
    case kpk::command_kind::decode:
        return kpk::run_decode(c.run, c.decode);
    case kpk::command_kind::info:
        return kpk::run_info(c.run, c.info);
    case kpk::command_kind::report:
        return kpk::run_report(c.run, c.report);
    }
    return kpk::STATUS_USAGE;
}
