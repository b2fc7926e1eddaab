// Failure lines and where text goes (console.h).
#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kpk {

std::string shown_input(const std::string& name)
{
    return name == "-" ? "standard input" : name;
}

std::string shown_output(const std::string& name)
{
    return name == "-" ? "standard output" : name;
}

namespace {

// Overwritten by each print_failure and emptied by take_failure_reason, so of several failures in
// a row just the last one's reason is kept.
std::string last_reason;
int output_error = 0;  // the errno of standard output's first failed write

// Call right after the failed stdio call, before anything else can change errno. The first error
// stays; EIO stands in for an errno of 0, since 0 here means no failure.
void note_output_error()
{
    if (output_error == 0) {
        output_error = errno != 0 ? errno : EIO;
    }
}

}  // namespace

void flush_output()
{
    if (std::fflush(stdout) != 0) {
        note_output_error();
    }
}

bool output_written()
{
    // Buffered text may fail to be written only now, so the flush comes before the checks. ferror
    // also catches failed writes that went past note_output_error; those are reported as EIO.
    flush_output();
    if (std::ferror(stdout) == 0 && output_error == 0) {
        return true;
    }
    const int err = output_error != 0 ? output_error : EIO;
    if (err != EPIPE) {
        print_failure("standard output", std::string("cannot write: ") + std::strerror(err));
    }
    return false;
}

std::string take_failure_reason()
{
    std::string reason;
    reason.swap(last_reason);
    return reason;
}

void print_failure(const std::string& file, const std::string& reason)
{
    last_reason = reason;
    // Standard output is flushed first, so that on a shared terminal the failure appears after the
    // text printed before it.
    flush_output();
    if (file.empty()) {
        std::fprintf(stderr, "kpk: %s\n", reason.c_str());
    } else {
        std::fprintf(stderr, "kpk: %s: %s\n", file.c_str(), reason.c_str());
    }
}

void print_usage_error(const std::string& text, const std::string& help)
{
    flush_output();
    std::fprintf(stderr, "kpk: %s; see '%s'\n", text.c_str(), help.c_str());
}

void print_text(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) == EOF) {
        note_output_error();
    }
}

void print_error_text(const std::string& text)
{
    flush_output();
    std::fputs(text.c_str(), stderr);
}

bool error_is_terminal()
{
    return isatty(2) == 1;
}

bool output_is_terminal()
{
    return isatty(1) == 1;
}

}  // namespace kpk
