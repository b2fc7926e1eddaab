// How a run of the library ends a program, the same for kralopak and kpk:
// the exit statuses both programs give, and the one classification of the
// library's statuses into them. Each program keeps its own texts; this says
// only what happened and with which status the process ends.
#ifndef KRALOPAK_FILES_RUN_STATUS_H
#define KRALOPAK_FILES_RUN_STATUS_H

#include "kralopak.h"

namespace kralopak {

// Exit statuses of both programs; each failure has exactly one.
enum exit_status : int {
    STATUS_OK = 0,         // a run completed (kralopak: or the mode was not a mode letter)
    STATUS_TRUNCATED = 1,  // the stream ends inside a block
    STATUS_USAGE = 2,      // the command line is wrong
    STATUS_BAD_DEPTH = 2,  // a depth byte above 7 in the stream
    STATUS_FILE = 3,       // a file could not be opened, read, written or closed, or is refused
};

// What a run's end means for the program.
enum class run_end {
    whole,         // the whole input coded: keep the output
    damaged,       // a damaged stream decoded up to its damage: keep the output
    read_failed,   // the input could not be read: remove the output, say why
    write_failed,  // the output could not be written: remove it, say why
    failed,        // anything else the library refused: remove the output, say its status text
};

struct run_outcome {
    run_end end;
    int status;  // the exit status
};

// The outcome of a stream run that returned `status`. Never fails.
constexpr run_outcome outcome_of(kralopak_status status)
{
    switch (status) {
    case KRALOPAK_OK:
        return {run_end::whole, STATUS_OK};
    case KRALOPAK_TRUNCATED:
        return {run_end::damaged, STATUS_TRUNCATED};
    case KRALOPAK_BAD_DEPTH:
        return {run_end::damaged, STATUS_BAD_DEPTH};
    case KRALOPAK_READ_FAILED:
        return {run_end::read_failed, STATUS_FILE};
    case KRALOPAK_WRITE_FAILED:
        return {run_end::write_failed, STATUS_FILE};
    default:
        return {run_end::failed, STATUS_FILE};
    }
}

// The exit status of a stream's end condition as a walk or decode finds
// it: 0 whole, 1 truncated, 2 bad depth.
constexpr int stream_status(kralopak_status end)
{
    return end == KRALOPAK_TRUNCATED ? STATUS_TRUNCATED : end == KRALOPAK_BAD_DEPTH ? STATUS_BAD_DEPTH : STATUS_OK;
}

}  // namespace kralopak

#endif
