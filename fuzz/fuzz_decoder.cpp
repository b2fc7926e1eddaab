// Decoder fuzz harness. Arbitrary bytes as a compressed stream: no crash or
// undefined behaviour, 256 decoded bytes per whole block before the end
// condition, the end condition the header bytes imply, and the same result
// however the stream is split into reads.
#include <cstddef>
#include <cstdint>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kralopak::checks::abort_on_failure("decoder", kralopak::checks::check_decoder(data, size));
    return 0;
}
