// The small-machine encoder (device/kralopak_encoder.h) and its file runs
// (device/kralopak_runs.h) against the library on any bytes: the check of
// fuzz_small.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "checks.h"
#include "kralopak_device.h"
#include "kralopak_encoder.h"
#include "kralopak_runs.h"
#include "stream.h"

namespace kralopak::checks {

namespace {

// The quotient a / b of the input's bytes (a 16-bit numerator, a 24-bit
// denominator) as single precision rounds it.
std::string check_quotient(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t num = 0;
    std::uint32_t den = 0;
    for (std::size_t i = 0; i < 5 && i < size; ++i) {
        (i < 2 ? num : den) = (i < 2 ? num : den) << 8 | data[i];
    }
    den = den == 0 ? 1 : den;
    kralopak_dev_single got;
    kralopak_dev_quotient(static_cast<std::uint16_t>(num), den, &got);
    const float want = static_cast<float>(num) / static_cast<float>(den);
    if (std::ldexp(static_cast<float>(got.mant), got.exp) != want ||
        (got.mant != 0 && (got.mant < (1u << 23) || got.mant >= (1u << 24)))) {
        return "quotient " + std::to_string(num) + " / " + std::to_string(den) + " is " + std::to_string(got.mant) +
               " * 2^" + std::to_string(got.exp);
    }
    return "";
}

// What one small-machine run leaves: its end and the bytes of its output.
struct run_result {
    int end;
    std::vector<std::uint8_t> out;
    std::string failure;  // why the run could not be set up, or ""
};

// in[0..n) through a run between two temporary files: compression with qlev
// and qbit, or decompression when qlev is 0.
run_result run_files(const std::uint8_t* in, std::size_t n, std::int32_t qlev, std::int32_t qbit)
{
    using file = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    const file input(std::tmpfile(), &std::fclose);
    const file output(std::tmpfile(), &std::fclose);
    if (!input || !output || std::fwrite(in, 1, n, input.get()) != n || std::fseek(input.get(), 0, SEEK_SET) != 0) {
        return {0, {}, "cannot set up the temporary files of a run"};
    }
    run_result r{qlev != 0 ? kralopak_dev_compress(input.get(), output.get(), static_cast<std::uint8_t>(qlev),
                                                   static_cast<std::uint8_t>(qbit - 1))
                           : kralopak_dev_decompress(input.get(), output.get()),
                 {},
                 ""};
    if (std::fseek(output.get(), 0, SEEK_SET) != 0) {
        return {0, {}, "cannot read back the output of a run"};
    }
    for (int c = std::getc(output.get()); c != EOF; c = std::getc(output.get())) {
        r.out.push_back(static_cast<std::uint8_t>(c));
    }
    return r;
}

// The runs: raw compressed to the library's stream `want`, and raw itself
// read as a stream (whole, cut or with bad depth bytes) decompressed to the
// library's samples with the end the library's status gives.
std::string check_runs(const std::uint8_t* raw, std::size_t n, std::int32_t qlev, std::int32_t qbit,
                       const std::vector<std::uint8_t>& want)
{
    const run_result packed = run_files(raw, n, qlev, qbit);
    if (!packed.failure.empty()) {
        return packed.failure;
    }
    if (packed.end != KRALOPAK_DEV_RUN_OK || packed.out != want) {
        return "the compression run ends with " + std::to_string(packed.end) + " after " +
               std::to_string(packed.out.size()) + " bytes, not with the library's " + std::to_string(want.size());
    }
    std::vector<std::uint8_t> samples((n / CODED_BLOCK_MIN + 1) * BLOCK_SIZE);
    const decode_progress p = decompress_blocks(raw, n, true, samples.data(), samples.size() / BLOCK_SIZE);
    samples.resize(p.written);
    const int end = p.status == unpack_status::truncated   ? KRALOPAK_DEV_RUN_TRUNCATED
                    : p.status == unpack_status::bad_depth ? KRALOPAK_DEV_RUN_BAD_DEPTH
                                                           : KRALOPAK_DEV_RUN_OK;
    const run_result unpacked = run_files(raw, n, 0, 0);
    if (!unpacked.failure.empty()) {
        return unpacked.failure;
    }
    if (unpacked.end != end || unpacked.out != samples) {
        return "the input as a stream: the decompression run ends with " + std::to_string(unpacked.end) + " after " +
               std::to_string(unpacked.out.size()) + " samples, the library with " + std::to_string(end) + " after " +
               std::to_string(samples.size());
    }
    return "";
}

}  // namespace

std::string check_small(const std::uint8_t* data, std::size_t size)
{
    std::string failure = check_quotient(data, size);
    if (!failure.empty() || size < 2) {
        return failure;
    }
    const std::int32_t qlev = 1 + data[0] % 255;
    const std::int32_t qbit = 1 + data[1] % 8;
    const std::uint8_t* raw = data + 2;
    const std::size_t n = size - 2;
    std::vector<std::uint8_t> want(compressed_bound(n));
    want.resize(compress_blocks(raw, n, qlev, qbit - 1, want.data()));
    std::vector<std::uint8_t> samples(n / BLOCK_SIZE * BLOCK_SIZE);
    decompress_blocks(want.data(), want.size(), true, samples.data(), n / BLOCK_SIZE);
    std::size_t at = 0;
    for (std::size_t b = 0; b < n / BLOCK_SIZE; ++b) {
        const std::string where =
            "qlev " + std::to_string(qlev) + " qbit " + std::to_string(qbit) + " block " + std::to_string(b);
        std::uint8_t coded[KRALOPAK_DEV_MAX_BLOCK_BYTES];
        const std::uint8_t k = kralopak_dev_compress_block(raw + b * BLOCK_SIZE, static_cast<std::uint8_t>(qlev),
                                                           static_cast<std::uint8_t>(qbit - 1), coded);
        const std::size_t bytes = kralopak_dev_block_size(k);
        if (at + bytes > want.size() ||
            !std::equal(coded, coded + bytes, want.begin() + static_cast<std::ptrdiff_t>(at))) {
            return where + ": coded at depth " + std::to_string(k) + ", not as the library codes it";
        }
        at += bytes;
        std::uint8_t out[KRALOPAK_DEV_BLOCK_SAMPLES];
        kralopak_dev_decode_block(coded, out);
        if (!std::equal(out, out + BLOCK_SIZE, samples.begin() + static_cast<std::ptrdiff_t>(b * BLOCK_SIZE))) {
            return where + ": decodes otherwise than the library decodes it";
        }
    }
    if (at != want.size()) {
        return "the library wrote more blocks";
    }
    return check_runs(raw, n, qlev, qbit, want);
}

}  // namespace kralopak::checks
