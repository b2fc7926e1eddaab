// Small-machine code fuzz harness. Arbitrary bytes as raw sound (byte 0
// chooses qlev, byte 1 qbit): the C encoder that the DOS program is built
// from (device/kralopak_encoder.c) codes every block as the library does,
// and its blocks decode as the library decodes them; its file runs
// (device/kralopak_runs.c) compress the sound to the library's stream and
// decompress the sound read as a stream as the library does; the first
// five bytes as a 16-bit numerator and a 24-bit denominator give the
// quotient single precision gives.
#include <cstddef>
#include <cstdint>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kralopak::checks::abort_on_failure("small", kralopak::checks::check_small(data, size));
    return 0;
}
