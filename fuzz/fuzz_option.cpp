// Option-reader fuzz harness. Arbitrary text into the number reader at 32
// and 16 bits, against a model in wider arithmetic, and as qlev and qbit on
// a compress command line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string failure = kralopak::checks::check_option(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "option property failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
