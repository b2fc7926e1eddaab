// Entry point: the banner, the arguments and the chosen run. On Windows the
// arguments arrive as UTF-16 (wmain) and are handed on as UTF-8, which is
// how file names travel through the tool: any name works, also outside the
// ANSI code page, and files.cpp turns it back into UTF-16 to open it. The console gets those UTF-8 bytes as they are,
// so it is switched to UTF-8 output for the run and set back afterwards.
#include <exception>
#include <new>

#include "app.h"
#include "files.h"

namespace kralopak {
namespace {

// The whole tool: banner, arguments, the chosen run. Returns the exit status.
int run_command_line(int argc, const char* const* argv)
{
    keep_standard_streams_open();
    remove_outputs_on_signals();
    const command_line cl = parse_command_line(argc, argv, OPTION_BITS);
    // Not even the banner goes into the input.
    if (!cl.usage && cl.mode != run_mode::none && !console_apart_from(identify_name(cl.infile), cl.infile)) {
        return STATUS_FILE;
    }
    print_banner();
    if (cl.usage) {
        print_usage();
        return STATUS_USAGE;
    }
    // No exception leaves the run: one that ends it (memory for a name)
    // has removed the output on its way here.
    try {
        switch (cl.mode) {
        case run_mode::compress:
            return compress_file(cl.infile, cl.outfile, cl.qlev, cl.qbit - 1);
        case run_mode::decompress:
            return decompress_file(cl.infile, cl.outfile);
        case run_mode::none:
            break;
        }
    } catch (const std::exception& e) {
        print_failure("cannot run", cl.infile, dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what());
        return STATUS_FILE;
    }
    return STATUS_OK;
}

}  // namespace
}  // namespace kralopak

#ifdef _WIN32

#include "win32.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string to_utf8(const wchar_t* text)
{
    // Unpaired surrogates become U+FFFD; the result is always valid UTF-8.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return std::string();
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();  // the terminating NUL counted by the conversion
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** wargv)
{
    std::vector<std::string> args;
    std::vector<const char*> argv;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        args.push_back(to_utf8(wargv[i]));
    }
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);

    const UINT console_cp = GetConsoleOutputCP();  // 0 without a console
    if (console_cp != 0) {
        SetConsoleOutputCP(CP_UTF8);
    }
    const int status = kralopak::run_command_line(argc, argv.data());
    if (console_cp != 0) {
        std::fflush(stdout);
        SetConsoleOutputCP(console_cp);
    }
    return status;
}

#else

int main(int argc, char** argv)
{
    return kralopak::run_command_line(argc, argv);
}

#endif
