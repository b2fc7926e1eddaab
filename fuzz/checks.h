// The properties the fuzz harnesses check, one function per harness, over
// the same code the tool's runs use: the stream loops with their read
// window (fed through readers that hand the input out in pieces), the
// memory-level block runs and the option reader. Each takes arbitrary bytes
// and returns "" when every property holds, or a description of the first
// one that fails. The harnesses abort on a failure; the regression test
// replays kept inputs through the very same functions.
//
// The models are deliberately plain (tests/support/reference.h): they walk
// the header bytes, read digits with their own arithmetic, and code one
// sample at a time.
#ifndef KRALOPAK_FUZZ_CHECKS_H
#define KRALOPAK_FUZZ_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream.h"

namespace kralopak::checks {

// Arbitrary bytes as a compressed stream: decoded with the whole stream in
// view, 256 samples per whole block before the end condition, the end
// condition and the bytes used that the headers give, every block as the
// reference decoder decodes it, also through every form of the block
// decoder in decoder_forms() that the processor runs (each vector form
// reporting the first sample that leaves 0..255); and through the decompression loop, fed
// in pieces of many sizes (some chosen by the input's own bytes) through
// windows of several sizes, the same samples and end condition.
std::string check_decoder(const std::uint8_t* data, std::size_t size);

// Arbitrary bytes as raw sound: byte 0 chooses qlev (1 + b mod 255), byte 1
// qbit (1 + b mod 8), the rest is the sound. Checked: the layout of the
// stream, the reference encoder's bytes, the same bytes again (whole, block
// by block, and through the compression loop fed in pieces), and every
// block below the largest depth within qlev - 1 of the input.
std::string check_round_trip(const std::uint8_t* data, std::size_t size);

// Arbitrary bytes as option text (up to the first NUL): read_number at 32
// and 16 bits against a model in 64-bit arithmetic, and qlev and qbit on a
// compress command line clamped from it.
std::string check_option(const std::uint8_t* data, std::size_t size);

// Arbitrary bytes as a compressed stream: the device decoder for
// microcontrollers (device/kralopak_device.h), walking the stream in memory
// and fed in pieces as from a UART (of 1, 2, 35 and 259 bytes and of sizes
// the input's own bytes choose), gives the library decoder's samples and
// end condition.
std::string check_device(const std::uint8_t* data, std::size_t size);

// Arbitrary bytes as raw sound, byte 0 choosing qlev (1 + b mod 255) and
// byte 1 qbit (1 + b mod 8): the small-machine encoder
// (device/kralopak_encoder.h) gives every whole block the library's depth
// and bytes, and each decodes with kralopak_dev_decode_block to the
// library's samples; the compression run through files (kralopak_runs.h)
// writes the library's stream, and the decompression run of the sound read
// as a stream (cut or with bad depth bytes as it comes) the library's
// samples and end. The first five bytes, as a 16-bit numerator and a 24-bit
// denominator (0 read as 1), give the quotient that single precision gives.
std::string check_small(const std::uint8_t* data, std::size_t size);

// What the device decoder makes of a stream with kralopak_dev_next: the
// samples of every block before the end, the end condition, and a broken
// contract if any (a call after the end that changes the state or writes
// the output).
struct device_result {
    std::vector<std::uint8_t> samples;
    unpack_status status;
    std::string failure;
};
device_result decode_on_device(const std::uint8_t* data, std::size_t size);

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

// Byte 0 even: bytes 4.. as a .kpk file. Byte 0 odd: bytes 4.. as a sound
// (byte 3 chooses qlev, qbit and padding, bytes 1..2 the rate) written as
// a file, which must read back whole at its rate and length, and then
// with one bit changed at a place bytes 1..3 choose, which must not.
// Checked on every file: the readers of kralopak_file.h (in memory, in
// pieces of several sizes into outputs of several sizes, from a reader on
// one and two threads) give the same status, reason and place; a whole
// file's samples are its blocks' (a bare stream) cut to its length.
std::string check_file(const std::uint8_t* data, std::size_t size);

// The name of an end condition, for messages.
const char* status_name(unpack_status s);

// Ends a harness run when a property failed, naming it on standard error,
// so that libFuzzer keeps the input. Returns normally when failure is "".
void abort_on_failure(const char* harness, const std::string& failure);

}  // namespace kralopak::checks

#endif
