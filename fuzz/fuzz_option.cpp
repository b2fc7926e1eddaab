// Option-reader fuzz harness. Arbitrary text into the number reader at 32
// and 16 bits, against a model in wider arithmetic, and as qlev and qbit on
// a compress command line.
#include <cstddef>
#include <cstdint>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kralopak::checks::abort_on_failure("option", kralopak::checks::check_option(data, size));
    return 0;
}
