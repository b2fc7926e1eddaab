// The device decoder (device/kralopak_device.h) against the library's
// decoder on any bytes: the check of fuzz_device, which device_test also
// runs over generated streams.
#include <cstring>
#include <vector>

#include "checks.h"
#include "kralopak_device.h"
#include "stream.h"

namespace kralopak::checks {

namespace {

// The device's status as the library names it.
unpack_status library_status(std::uint8_t device_status)
{
    switch (device_status) {
    case KRALOPAK_DEV_BLOCK:
        return unpack_status::block;
    case KRALOPAK_DEV_END:
        return unpack_status::end;
    case KRALOPAK_DEV_BAD_DEPTH:
        return unpack_status::bad_depth;
    default:
        return unpack_status::truncated;
    }
}

// The library's decoder over the whole stream at once.
device_result library_decode(const std::uint8_t* in, std::size_t n)
{
    const std::size_t blocks = n / CODED_BLOCK_MIN + 1;
    device_result d{std::vector<std::uint8_t>(blocks * BLOCK_SIZE), unpack_status::block, {}};
    const decode_progress p = decompress_blocks(in, n, true, d.samples.data(), blocks);
    d.samples.resize(p.written);
    d.status = p.status;
    return d;
}

// A receiver that gets the stream in pieces of the given sizes (cycled),
// as from a UART: it gathers each coded block in a buffer of
// KRALOPAK_DEV_MAX_BLOCK_BYTES, sized by kralopak_dev_block_size from the
// block's first byte, and decodes it with kralopak_dev_decode_block.
device_result device_decode_pieces(const std::uint8_t* in, std::size_t n, const std::vector<std::size_t>& pieces)
{
    device_result d{{}, unpack_status::end, {}};
    std::uint8_t block[KRALOPAK_DEV_MAX_BLOCK_BYTES];
    std::uint8_t out[KRALOPAK_DEV_BLOCK_SAMPLES];
    std::size_t have = 0;  // bytes of the current block gathered
    std::size_t need = 0;  // its size, once its first byte is in
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < n; ++i) {
        const std::size_t piece = pieces[i % pieces.size()];
        const std::size_t end = n - pos < piece ? n : pos + piece;
        for (; pos < end; ++pos) {
            if (have == 0) {
                need = kralopak_dev_block_size(in[pos]);
                if (need == 0) {
                    d.status = unpack_status::bad_depth;
                    return d;
                }
            }
            block[have++] = in[pos];
            if (have == need) {
                kralopak_dev_decode_block(block, out);
                d.samples.insert(d.samples.end(), out, out + KRALOPAK_DEV_BLOCK_SAMPLES);
                have = 0;
            }
        }
    }
    d.status = have == 0 ? unpack_status::end : unpack_status::truncated;
    return d;
}

std::string compare_decodes(const char* what, const device_result& got, const device_result& want)
{
    if (!got.failure.empty()) {
        return std::string(what) + ": " + got.failure;
    }
    if (got.status != want.status) {
        return std::string(what) + ": end condition " + status_name(got.status) + ", the library says " +
               status_name(want.status);
    }
    if (got.samples.size() != want.samples.size()) {
        return std::string(what) + ": " + std::to_string(got.samples.size()) + " samples, the library " +
               std::to_string(want.samples.size());
    }
    for (std::size_t i = 0; i < got.samples.size(); ++i) {
        if (got.samples[i] != want.samples[i]) {
            return std::string(what) + ": sample " + std::to_string(i) + " (block " + std::to_string(i / BLOCK_SIZE) +
                   ") is " + std::to_string(got.samples[i]) + ", the library's " + std::to_string(want.samples[i]);
        }
    }
    return "";
}

}  // namespace

// kralopak_dev_next until it stops. Once it has stopped, another call must
// report the same and change neither the stream state nor the output.
device_result decode_on_device(const std::uint8_t* in, std::size_t n)
{
    device_result d{{}, unpack_status::block, {}};
    kralopak_dev_stream s;
    kralopak_dev_open(&s, in, n);
    std::uint8_t out[KRALOPAK_DEV_BLOCK_SAMPLES];
    for (;;) {
        const std::uint8_t status = kralopak_dev_next(&s, out);
        if (status != KRALOPAK_DEV_BLOCK) {
            d.status = library_status(status);
            std::memset(out, 0x5A, sizeof out);
            const kralopak_dev_stream before = s;
            if (kralopak_dev_next(&s, out) != status || s.at != before.at || s.left != before.left) {
                d.failure = "a second call after the end changed its status or the stream state";
            }
            for (const std::uint8_t b : out) {
                if (b != 0x5A) {
                    d.failure = "a call that decoded no block wrote the output";
                    break;
                }
            }
            return d;
        }
        d.samples.insert(d.samples.end(), out, out + KRALOPAK_DEV_BLOCK_SAMPLES);
    }
}

// Arbitrary bytes as a compressed stream: the device decoder, whole and fed
// in pieces of 1, 2, 35 and 259 bytes and of sizes the input's own first
// and last bytes choose, gives the library's samples and end condition.
std::string check_device(const std::uint8_t* data, std::size_t size)
{
    // A heap copy of exactly the input, so that a read past it is caught.
    const std::vector<std::uint8_t> copy(data, data + size);
    const std::uint8_t* in = copy.empty() ? nullptr : copy.data();
    const device_result want = library_decode(in, size);
    std::string failure = compare_decodes("whole stream", decode_on_device(in, size), want);
    if (!failure.empty()) {
        return failure;
    }
    const std::size_t chosen_a = size == 0 ? 1 : 1 + std::size_t{copy[0]} % 8 * 37 + std::size_t{copy[size - 1]} % 37;
    const std::size_t chosen_b = size == 0 ? 1 : 1 + std::size_t{copy[size / 2]} % 40;
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {2}, {CODED_BLOCK_MIN}, {CODED_BLOCK_MAX}, {chosen_a, chosen_b}};
    for (const std::vector<std::size_t>& pieces : splits) {
        const std::string what = "pieces of " + std::to_string(pieces[0]) + " bytes";
        failure = compare_decodes(what.c_str(), device_decode_pieces(in, size, pieces), want);
        if (!failure.empty()) {
            return failure;
        }
    }
    return "";
}

}  // namespace kralopak::checks
