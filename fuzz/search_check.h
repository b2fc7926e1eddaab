// The properties the search fuzz harness checks (fuzz_search.cpp), kept
// apart from checks.h so that the regression test can replay kept inputs
// through the same function.
#ifndef KRALOPAK_FUZZ_SEARCH_CHECK_H
#define KRALOPAK_FUZZ_SEARCH_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kralopak::checks {

// Arbitrary bytes as one block for the searching encoder: byte 0 chooses
// qlev (1 + b mod 255), byte 1 qbit (1 + b mod 8), the next 256 bytes are
// the block (missing bytes read as 0). Efforts 1 and 2 are run beside
// effort 0 and each result packed with pack_planes and decoded with
// decompress_blocks. Checked: the header and codes are well formed (depth
// at most qbit - 1, codes at most levels); below the largest depth every
// sample is within qlev - 1 of the input; neither block is larger than
// effort 0's and effort 2's is no larger than effort 1's; at the largest
// depth effort 2's largest error is no larger than effort 0's; the packed
// bytes decode to what decode_block gives for the block. Returns "" when
// every property holds, else a description of the first that fails.
// Never throws beyond std::bad_alloc.
std::string check_search(const std::uint8_t* data, std::size_t size);

}  // namespace kralopak::checks

#endif
