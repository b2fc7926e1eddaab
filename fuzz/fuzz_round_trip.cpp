// Round-trip fuzz harness. Arbitrary bytes as raw sound, the first two
// choosing qlev and qbit: the compressed size is the sum of the block sizes
// its headers give, decoding gives 256 samples per whole input block, blocks
// below the largest depth stay within qlev - 1 of the input, and compressing
// again gives the same bytes.
#include <cstddef>
#include <cstdint>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kralopak::checks::abort_on_failure("round_trip", kralopak::checks::check_round_trip(data, size));
    return 0;
}
