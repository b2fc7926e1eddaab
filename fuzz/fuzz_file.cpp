// .kpk file harness. Arbitrary bytes as a file, or as a sound written as a
// file and then changed in one byte: no crash or undefined behaviour,
// every reader (in memory, in pieces, from a reader on one and two
// threads) with the same status and reason, a whole file decoding to its
// blocks' samples, and no changed file taken for whole.
#include <cstddef>
#include <cstdint>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kralopak::checks::abort_on_failure("file", kralopak::checks::check_file(data, size));
    return 0;
}
