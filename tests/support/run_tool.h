// Runs a program as a child process and captures what it did: its exit
// status, everything it wrote to standard output and to standard error, byte
// for byte. The one place in the tests that knows how processes are started.
#ifndef KRALOPAK_TESTS_RUN_TOOL_H
#define KRALOPAK_TESTS_RUN_TOOL_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "support/scratch.h"

namespace kralopak::testing_support {

struct run_result {
    int status;       // exit status; 128 + signal number when killed by one;
                      // -1 when the process could not be started
    std::string out;  // standard output, as written
    std::string err;  // standard error, as written
};

namespace detail {

// One argument quoted for the command interpreter, so that it reaches the
// program as one unchanged string. Returns the quoted text; never throws
// beyond std::bad_alloc.
inline std::string quote(const std::string& arg)
{
#ifdef _WIN32
    std::string q = "\"";
    for (const char c : arg) {
        if (c == '"') {
            q += '\\';
        }
        q += c;
    }
    return q + "\"";
#else
    std::string q = "'";
    for (const char c : arg) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
#endif
}

#ifdef _WIN32
// UTF-8 text as the platform's wide text.
inline std::wstring widen(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}
#endif

inline std::string slurp(const std::filesystem::path& p)
{
    const std::vector<std::uint8_t> b = read_file(p);
    return std::string(b.begin(), b.end());
}

}  // namespace detail

// Longest a run may take before it is killed (where the system can): a run
// that hangs fails its test with status 137 rather than stopping the suite.
// Four times as long in a test built for the sanitizers (KRALOPAK_SANITIZED),
// which slow every run several times over.
#ifdef KRALOPAK_SANITIZED
inline constexpr int RUN_TIME_LIMIT_SECONDS = 240;
#else
inline constexpr int RUN_TIME_LIMIT_SECONDS = 60;
#endif

// Starts argv[0] with the arguments argv[1..] in the working directory cwd,
// standard input empty, and waits for it to end, or kills it after
// RUN_TIME_LIMIT_SECONDS (on POSIX systems, through timeout(1)). Standard output and error
// go to the files "run_tool.stdout" and "run_tool.stderr" in cwd, which are
// read back and removed, so a test must not use those two names itself.
// Requires: argv is not empty; cwd is an existing directory.
// Returns the status and the two captured streams. Never throws for a
// program that fails or cannot be started (status says so).
inline run_result run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd)
{
    const std::filesystem::path out_file = cwd / "run_tool.stdout";
    const std::filesystem::path err_file = cwd / "run_tool.stderr";
    std::string cmd;
#ifdef _WIN32
    // cmd.exe strips one pair of outer quotes from the whole line.
    cmd += "\"cd /d ";
    cmd += detail::quote(utf8_of(cwd));
    cmd += " &&";
    const char* const input = " <NUL";
#else
    cmd += "cd ";
    cmd += detail::quote(cwd.string());
    cmd += " && exec timeout -s KILL ";
    cmd += std::to_string(RUN_TIME_LIMIT_SECONDS);
    const char* const input = " </dev/null";
#endif
    for (const std::string& a : argv) {
        cmd += ' ';
        cmd += detail::quote(a);
    }
    cmd += input;
    cmd += " >";
    cmd += detail::quote(utf8_of(out_file));
    cmd += " 2>";
    cmd += detail::quote(utf8_of(err_file));
#ifdef _WIN32
    cmd += '"';
    // The line is UTF-8; cmd.exe gets it as UTF-16, so that names outside
    // the ANSI code page arrive unchanged.
    const int raw = _wsystem(detail::widen(cmd).c_str());
#else
    const int raw = std::system(cmd.c_str());
#endif

    run_result r{};
#ifdef _WIN32
    r.status = raw;
#else
    if (raw == -1) {
        r.status = -1;
    } else if (WIFEXITED(raw)) {
        r.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        r.status = 128 + WTERMSIG(raw);
    } else {
        r.status = -1;
    }
#endif
    r.out = detail::slurp(out_file);
    r.err = detail::slurp(err_file);
    std::error_code ec;
    std::filesystem::remove(out_file, ec);
    std::filesystem::remove(err_file, ec);
    return r;
}

// Runs the tool under test (the path compiled in as KRALOPAK_EXE) with args
// after its name, in the working directory cwd. As run_process.
#ifdef KRALOPAK_EXE
inline run_result run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd)
{
    std::vector<std::string> argv{KRALOPAK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, cwd);
}
#endif

// True when a program of this name can be found on PATH.
// Never throws.
inline bool on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
#ifdef _WIN32
    const char sep = ';';
    const std::vector<std::string> suffixes{"", ".exe"};
#else
    const char sep = ':';
    const std::vector<std::string> suffixes{""};
#endif
    const std::string all(path);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(sep, start);
        if (end == std::string::npos) {
            end = all.size();
        }
        const std::string dir = all.substr(start, end - start);
        for (const std::string& s : suffixes) {
            std::error_code ec;
            const std::filesystem::path p = std::filesystem::path(dir.empty() ? "." : dir) / (name + s);
            if (std::filesystem::is_regular_file(p, ec)) {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

}  // namespace kralopak::testing_support

#endif
