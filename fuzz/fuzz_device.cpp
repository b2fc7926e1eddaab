// Device decoder fuzz harness. Arbitrary bytes as a compressed stream: the
// C decoder for microcontrollers (device/kralopak_device.c), walking the
// stream in memory and fed in pieces as from a UART, gives the library
// decoder's samples and end condition, with no crash, no undefined
// behaviour and no read beyond the input.
#include <cstddef>
#include <cstdint>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kralopak::checks::abort_on_failure("device", kralopak::checks::check_device(data, size));
    return 0;
}
