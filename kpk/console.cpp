// Failure lines and where text goes (console.h).
#include "console.h"

#include <unistd.h>

#include <cstdio>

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

std::string last_reason;

}  // namespace

std::string take_failure_reason()
{
    std::string reason;
    reason.swap(last_reason);
    return reason;
}

void print_failure(const std::string& file, const std::string& reason)
{
    last_reason = reason;
    std::fflush(stdout);
    if (file.empty()) {
        std::fprintf(stderr, "kpk: %s\n", reason.c_str());
    } else {
        std::fprintf(stderr, "kpk: %s: %s\n", file.c_str(), reason.c_str());
    }
}

void print_usage_error(const std::string& text, const std::string& help)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kpk: %s; see '%s'\n", text.c_str(), help.c_str());
}

void print_text(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
}

void print_error_text(const std::string& text)
{
    std::fflush(stdout);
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
