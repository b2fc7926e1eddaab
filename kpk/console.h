// Where kpk's text goes. Failures, usage errors, summaries and the progress
// line go to standard error: one line per failure, "kpk: <file>: <reason>".
// Help, version and `info`'s report go to standard output.
#ifndef KPK_CONSOLE_H
#define KPK_CONSOLE_H

#include <string>

namespace kpk {

// A file as messages name it: "standard input" or "standard output" for
// "-", else the name as given.
std::string shown_input(const std::string& name);
std::string shown_output(const std::string& name);

// "kpk: <file>: <reason>" on standard error ("kpk: <reason>" when file
// is empty).
void print_failure(const std::string& file, const std::string& reason);

// The reason of the last failure line printed since the last call, or
// empty when none was: for a report that carries it as well (info --json).
std::string take_failure_reason();

// A usage error: "kpk: <text>; see '<help>'" on standard error.
void print_usage_error(const std::string& text, const std::string& help);

// Text as it stands (help, version) on standard output.
void print_text(const std::string& text);

// Text as it stands on standard error (a report's table when its chart
// takes standard output).
void print_error_text(const std::string& text);

// Flushes standard output, noting the errno of the first failure.
void flush_output();

// At the end: true when everything kpk printed on standard output (help,
// info, test, a report's table and chart) was written; else prints
// "standard output: cannot write: REASON" (nothing for EPIPE: the reader
// left) and returns false, for status 3.
bool output_written();

// True when standard error is a terminal.
bool error_is_terminal();

// True when standard output is a terminal.
bool output_is_terminal();

}  // namespace kpk

#endif
