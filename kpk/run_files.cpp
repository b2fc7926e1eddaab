// What the runs share: opening the input and the output, and the number of
// threads (runs.h).
#include <cerrno>
#include <cstring>

#include "console.h"
#include "runs.h"
#include "source.h"

namespace kpk {

namespace {

// Inputs above this take one thread per core by default.
constexpr std::uint64_t ONE_THREAD_UP_TO = 4u << 20;

}  // namespace

std::string reason(int err)
{
    return std::strerror(err);
}

bool open_input(source& in, const std::string& name)
{
    if (!in.open(name)) {
        print_failure(shown_input(name), "cannot open: " + reason(in.error()));
        return false;
    }
    // The first bytes are read here, before the caller opens its output, so an unreadable input
    // stops the run while an existing output is still untouched.
    if (!in.prime()) {
        print_failure(shown_input(name), "cannot read: " + reason(in.error()));
        return false;
    }
    return true;
}

bool open_output(kralopak::output_file& out, const std::string& name, const source& in, bool force)
{
    using kralopak::output_file;
    if (name == "-") {
        out.open_standard_output();
        // Compared by identity once open, because a redirection can make standard output the input
        // file without any name showing it.
        if (kralopak::same_file(out.identity(), in.file().identity())) {
            print_failure(shown_output(name), "is the input file; refusing to write into it");
            return false;
        }
        if (!force && output_is_terminal()) {
            print_failure(shown_output(name), "is a terminal; refusing to write binary data to it (use -o FILE, or -f)");
            return false;
        }
        return true;
    }
    // Only force may open an existing file; open_new reports one as EEXIST. Both are given the
    // input, to detect that the name leads back to it.
    switch (force ? out.open(name.c_str(), in.file()) : out.open_new(name.c_str(), in.file())) {
    case output_file::opened::ok:
        return true;
    case output_file::opened::same_as_input:
        print_failure(name, "is the input file; refusing to overwrite it");
        return false;
    case output_file::opened::failed:
        break;
    }
    // The hint to use -f is printed only when -f was not given.
    if (!force && out.error() == EEXIST) {
        print_failure(name, "already exists; use -f to overwrite it");
    } else {
        print_failure(name, "cannot create: " + reason(out.error()));
    }
    return false;
}

int threads_for(const run_options& run, const source& in)
{
    if (run.threads >= 0) {
        return run.threads;
    }
    const std::uint64_t size = in.size();
    // Exactly 4194304 bytes still gives 1 thread; one byte more, or an unknown size, gives 0,
    // which stands for one thread per core.
    return size == kralopak::SIZE_UNKNOWN || size > ONE_THREAD_UP_TO ? 0 : 1;
}

}  // namespace kpk
