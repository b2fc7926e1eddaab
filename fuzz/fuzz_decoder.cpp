// Decoder fuzz harness. Arbitrary bytes as a compressed stream: no crash or
// undefined behaviour, 256 decoded bytes per whole block before the end
// condition, the end condition the header bytes imply, and the same result
// however the stream is split into reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string failure = kralopak::checks::check_decoder(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "decoder property failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
