// Searching-encoder fuzz harness. Arbitrary bytes as one block with its
// qlev and qbit (checks.h): the searched blocks decode within the
// bound, are never larger than the plain encoder's, effort 2's never
// larger than effort 1's, and effort 2's error at the largest depth never
// above the plain encoder's.
#include <cstddef>
#include <cstdint>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kralopak::checks::abort_on_failure("search", kralopak::checks::check_search(data, size));
    return 0;
}
