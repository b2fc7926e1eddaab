// The properties the fuzz harnesses check, one function per harness, over
// the same memory-level code the tool's file runs use. Each takes arbitrary
// bytes and returns "" when every property holds, or a description of the
// first one that fails. The harnesses abort on a failure; the regression
// test replays kept inputs through the very same functions.
//
// The models here are deliberately plain: they walk the header bytes, read
// digits with their own arithmetic, and code one sample at a time. They use
// nothing of the code under test but the quantiser's three defining
// functions (quant_step, quantise, reconstruct), which the reference encoder
// needs because the encoder's ties depend on single-precision rounding; the
// reference decoder works in integers alone.
#ifndef KRALOPAK_FUZZ_CHECKS_H
#define KRALOPAK_FUZZ_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "codec.h"
#include "stream.h"

namespace kralopak::checks {

// --- Plain models ---------------------------------------------------------

// What a walk over the header bytes alone says about a stream.
struct header_walk {
    unpack_status status;              // end, bad_depth or truncated
    std::vector<std::size_t> offsets;  // where each whole block starts
    std::vector<int> depths;           // the depth byte of each whole block
    std::size_t used;                  // bytes of the whole blocks
};

// A block is 3 header bytes and 32 bytes per bit plane, k + 1 planes.
inline header_walk walk_headers(const std::uint8_t* in, std::size_t n)
{
    header_walk w{unpack_status::end, {}, {}, 0};
    std::size_t pos = 0;
    for (;;) {
        if (pos == n) {
            w.status = unpack_status::end;
            break;
        }
        const int k = in[pos];
        if (k > 7) {
            w.status = unpack_status::bad_depth;
            break;
        }
        const std::size_t size = 3 + 32 * static_cast<std::size_t>(k + 1);
        if (n - pos < size) {
            w.status = unpack_status::truncated;
            break;
        }
        w.offsets.push_back(pos);
        w.depths.push_back(k);
        pos += size;
    }
    w.used = pos;
    return w;
}

inline const char* status_name(unpack_status s)
{
    switch (s) {
    case unpack_status::block:
        return "block";
    case unpack_status::end:
        return "end";
    case unpack_status::bad_depth:
        return "bad_depth";
    case unpack_status::truncated:
        return "truncated";
    }
    return "?";
}

// A small deterministic generator for split sizes, seeded from the input.
struct split_rng {
    std::uint64_t state;
    std::uint32_t next()
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

inline std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t h = 14695981039346656037u;
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ data[i]) * 1099511628211u;
    }
    return h;
}

// A plain reference codec, one sample at a time from the stream layout and
// the quantiser's definition, sharing nothing with the codec's fast paths.

// Largest code of depth index k: 2^(k+1) - 1.
inline int reference_levels(int k)
{
    return (1 << (k + 1)) - 1;
}

inline int reference_clamp(int x)
{
    return x < 0 ? 0 : (x > 255 ? 255 : x);
}

// Decodes one whole coded block into 256 samples. Every code a stream can
// carry is at most levels, and for those the reconstructed offset c * step,
// with halves going down, is (2 c range + levels) / (2 levels) in integers.
inline void reference_decode(const std::uint8_t* coded, std::uint8_t* out)
{
    const int k = coded[0];
    const int m = coded[1];
    const int levels = reference_levels(k);
    const int range = m == 0 ? 1 : 2 * m;
    int prev = coded[2];
    out[0] = coded[2];
    for (int s = 1; s < 256; ++s) {
        int code = 0;
        for (int p = 0; p <= k; ++p) {
            const int byte = coded[3 + 32 * p + s / 8];
            code |= ((byte >> (7 - s % 8)) & 1) << p;
        }
        const int v = (2 * code * range + levels) / (2 * levels);
        prev = reference_clamp(prev + v - m);
        out[s] = static_cast<std::uint8_t>(prev);
    }
}

// Encodes 256 samples at depth index k into one coded block (3 + 32 (k + 1)
// bytes), with the quantiser's three defining functions and nothing else of
// the codec; recon gets the samples as the decoder will see them.
inline void reference_encode(const std::uint8_t* in, int k, std::uint8_t* coded, std::uint8_t* recon)
{
    int m = 0;
    for (int s = 1; s < 256; ++s) {
        const int d = in[s] - in[s - 1];
        m = (d < 0 ? -d : d) > m ? (d < 0 ? -d : d) : m;
    }
    const int levels = reference_levels(k);
    const float step = quant_step(-m, m, levels);
    int codes[256] = {};
    int prev = in[0];
    recon[0] = in[0];
    for (int s = 1; s < 256; ++s) {
        int d = in[s] - prev;
        d = d < -m ? -m : (d > m ? m : d);
        codes[s] = quantise(d + m, step);
        prev = reference_clamp(prev + reconstruct(codes[s], step) - m);
        recon[s] = static_cast<std::uint8_t>(prev);
    }
    coded[0] = static_cast<std::uint8_t>(k);
    coded[1] = static_cast<std::uint8_t>(m);
    coded[2] = in[0];
    for (int p = 0; p <= k; ++p) {
        for (int j = 0; j < 32; ++j) {
            int byte = 0;
            for (int b = 0; b < 8; ++b) {
                byte = (byte << 1) | ((codes[8 * j + b] >> p) & 1);
            }
            coded[3 + 32 * p + j] = static_cast<std::uint8_t>(byte);
        }
    }
}

// Compresses the whole blocks of in[0..n-1]: each at the smallest depth
// index below max_depth whose every sample is within qlev - 1, else at
// max_depth.
inline std::vector<std::uint8_t> reference_compress(const std::uint8_t* in, std::size_t n, int qlev,
                                                    int max_depth)
{
    std::vector<std::uint8_t> out;
    std::uint8_t coded[259];
    std::uint8_t recon[256];
    for (std::size_t at = 0; at + 256 <= n; at += 256) {
        int k = 0;
        for (; k < max_depth; ++k) {
            reference_encode(in + at, k, coded, recon);
            bool pass = true;
            for (int s = 0; s < 256 && pass; ++s) {
                const int err = in[at + static_cast<std::size_t>(s)] - recon[s];
                pass = (err < 0 ? -err : err) < qlev;
            }
            if (pass) {
                break;
            }
        }
        reference_encode(in + at, k, coded, recon);
        out.insert(out.end(), coded, coded + 3 + 32 * (k + 1));
    }
    return out;
}

// --- Decoder --------------------------------------------------------------

struct decoded_stream {
    std::vector<std::uint8_t> samples;
    unpack_status status;
    std::size_t used;
    std::string failure;  // a broken contract of decompress_blocks, if any
};

// The whole stream in view (at_end true), output through a bounded buffer
// of out_blocks blocks, called again and again as the decompression run
// does until an end condition.
inline decoded_stream decode_whole(const std::uint8_t* in, std::size_t n, std::size_t out_blocks)
{
    decoded_stream d{{}, unpack_status::block, 0, {}};
    std::vector<std::uint8_t> out(out_blocks * BLOCK_SIZE);
    while (d.status == unpack_status::block) {
        const decode_progress p = decompress_blocks(in + d.used, n - d.used, true, out.data(), out_blocks);
        if (p.written % BLOCK_SIZE != 0 || p.written > out.size() || p.used > n - d.used) {
            d.failure = "decompress_blocks reported impossible counts";
            return d;
        }
        if (p.status == unpack_status::block && p.written != out.size()) {
            d.failure = "decompress_blocks stopped early with the whole stream in view";
            return d;
        }
        d.samples.insert(d.samples.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.written));
        d.used += p.used;
        d.status = p.status;
    }
    return d;
}

// The decompression run's refill logic over a stream that arrives in reads
// of `chunk` bytes (a short read means the input has ended), with an output
// buffer of out_blocks blocks.
inline decoded_stream decode_chunked(const std::uint8_t* in, std::size_t n, std::size_t chunk,
                                     std::size_t out_blocks)
{
    decoded_stream d{{}, unpack_status::block, 0, {}};
    std::vector<std::uint8_t> buf(chunk + CODED_BLOCK_MAX);
    std::vector<std::uint8_t> out(out_blocks * BLOCK_SIZE);
    std::size_t read_pos = 0;  // bytes of the stream read so far
    std::size_t pos = 0;
    std::size_t have = 0;
    bool at_eof = false;
    // Every read or every decode call makes progress, so this bounds the loop.
    std::size_t guard = 4 * (n + 2) + 16;
    while (d.status == unpack_status::block) {
        if (guard-- == 0) {
            d.failure = "the chunked decode makes no progress";
            return d;
        }
        if (!at_eof && have - pos < CODED_BLOCK_MAX) {
            std::memmove(buf.data(), buf.data() + pos, have - pos);
            have -= pos;
            pos = 0;
            const std::size_t got = n - read_pos < chunk ? n - read_pos : chunk;
            if (got != 0) {
                std::memcpy(buf.data() + have, in + read_pos, got);
            }
            read_pos += got;
            have += got;
            at_eof = got < chunk;
        }
        const decode_progress p = decompress_blocks(buf.data() + pos, have - pos, at_eof, out.data(), out_blocks);
        if (p.written % BLOCK_SIZE != 0 || p.written > out.size() || p.used > have - pos) {
            d.failure = "decompress_blocks reported impossible counts";
            return d;
        }
        d.samples.insert(d.samples.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.written));
        pos += p.used;
        d.used += p.used;
        d.status = p.status;
    }
    return d;
}

// Arbitrary bytes as a compressed stream.
inline std::string check_decoder(const std::uint8_t* data, std::size_t size)
{
    const header_walk w = walk_headers(data, size);
    split_rng rng{fnv1a(data, size)};

    const decoded_stream whole = decode_whole(data, size, 1 + rng.next() % 4);
    if (!whole.failure.empty()) {
        return "whole stream: " + whole.failure;
    }
    if (whole.status != w.status) {
        return std::string("end condition ") + status_name(whole.status) + ", the headers say " +
               status_name(w.status);
    }
    if (whole.samples.size() != BLOCK_SIZE * w.offsets.size()) {
        return "decoded " + std::to_string(whole.samples.size()) + " bytes for " +
               std::to_string(w.offsets.size()) + " whole blocks";
    }
    if (whole.used != w.used) {
        return "took " + std::to_string(whole.used) + " bytes, the whole blocks are " +
               std::to_string(w.used);
    }
    std::uint8_t want[256];
    for (std::size_t b = 0; b < w.offsets.size(); ++b) {
        reference_decode(data + w.offsets[b], want);
        if (std::memcmp(whole.samples.data() + b * BLOCK_SIZE, want, 256) != 0) {
            return "block " + std::to_string(b) + " decodes otherwise than the reference decoder";
        }
    }

    // The same stream fed as the run reads a file: the split must not matter.
    const std::size_t chunks[] = {1, CODED_BLOCK_MAX - 1, CODED_BLOCK_MAX, 1 + rng.next() % 1024};
    for (const std::size_t chunk : chunks) {
        const decoded_stream part = decode_chunked(data, size, chunk, 1 + rng.next() % 4);
        const std::string where = "reads of " + std::to_string(chunk) + " bytes: ";
        if (!part.failure.empty()) {
            return where + part.failure;
        }
        if (part.status != whole.status) {
            return where + "end condition " + status_name(part.status) + ", whole stream " +
                   status_name(whole.status);
        }
        if (part.samples != whole.samples) {
            return where + "output differs from the whole-stream decode";
        }
    }
    return "";
}

// --- Round trip -----------------------------------------------------------

// Arbitrary bytes as raw sound: byte 0 chooses qlev (1..255), byte 1 qbit
// (1..8), the rest is the sound.
inline std::string check_round_trip(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return "";
    }
    const std::int32_t qlev = 1 + data[0] % 255;
    const std::int32_t qbit = 1 + data[1] % 8;
    const std::int32_t max_depth = qbit - 1;
    const std::uint8_t* raw = data + 2;
    const std::size_t n = size - 2;
    const std::size_t blocks = n / 256;
    const std::string opts = "qlev " + std::to_string(qlev) + " qbit " + std::to_string(qbit) + ": ";

    std::vector<std::uint8_t> packed(compressed_bound(n));
    const std::size_t packed_size = compress_blocks(raw, n, qlev, max_depth, packed.data());
    if (packed_size > packed.size()) {
        return opts + "compressed size beyond the bound";
    }

    // The headers: one block per 256 input bytes, sizes from the depth byte.
    const header_walk w = walk_headers(packed.data(), packed_size);
    if (w.status != unpack_status::end || w.used != packed_size) {
        return opts + "the compressed bytes are not a sequence of whole blocks";
    }
    if (w.offsets.size() != blocks) {
        return opts + std::to_string(w.offsets.size()) + " coded blocks for " + std::to_string(blocks) +
               " input blocks";
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* in = raw + 256 * b;
        const std::uint8_t* head = packed.data() + w.offsets[b];
        int m = 0;
        for (std::size_t s = 1; s < 256; ++s) {
            const int diff = in[s] > in[s - 1] ? in[s] - in[s - 1] : in[s - 1] - in[s];
            m = diff > m ? diff : m;
        }
        if (w.depths[b] > max_depth || head[1] != m || head[2] != in[0]) {
            return opts + "block " + std::to_string(b) + " header " + std::to_string(head[0]) + " " +
                   std::to_string(head[1]) + " " + std::to_string(head[2]) + ", expected depth <= " +
                   std::to_string(max_depth) + ", M " + std::to_string(m) + ", first " +
                   std::to_string(in[0]);
        }
    }

    const std::vector<std::uint8_t> want = reference_compress(raw, n, qlev, max_depth);
    if (want.size() != packed_size ||
        (packed_size != 0 && std::memcmp(want.data(), packed.data(), packed_size) != 0)) {
        return opts + "the compressed bytes differ from the reference encoder's";
    }

    // The same input again gives the same bytes, whole or block by block.
    std::vector<std::uint8_t> again(packed.size());
    if (compress_blocks(raw, n, qlev, max_depth, again.data()) != packed_size || again != packed) {
        return opts + "compressing twice gave different bytes";
    }
    std::vector<std::uint8_t> one(CODED_BLOCK_MAX);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t got = compress_blocks(raw + 256 * b, 256, qlev, max_depth, one.data());
        const std::size_t at = w.offsets[b];
        if (got != (b + 1 < blocks ? w.offsets[b + 1] : packed_size) - at ||
            std::memcmp(one.data(), packed.data() + at, got) != 0) {
            return opts + "block " + std::to_string(b) + " coded alone differs";
        }
    }

    // Decoding gives 256 samples per block; a block below the largest depth
    // is within qlev - 1 of the input everywhere.
    const decoded_stream d = decode_whole(packed.data(), packed_size, blocks + 1);
    if (!d.failure.empty() || d.status != unpack_status::end || d.samples.size() != 256 * blocks) {
        return opts + "decoding gave " + std::to_string(d.samples.size()) + " bytes, end condition " +
               status_name(d.status) + " " + d.failure;
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* in = raw + 256 * b;
        const std::uint8_t* out = d.samples.data() + 256 * b;
        if (out[0] != in[0]) {
            return opts + "block " + std::to_string(b) + " first sample changed";
        }
        if (w.depths[b] == max_depth) {
            continue;
        }
        for (std::size_t s = 0; s < 256; ++s) {
            const int err = in[s] > out[s] ? in[s] - out[s] : out[s] - in[s];
            if (err >= qlev) {
                return opts + "block " + std::to_string(b) + " at depth " + std::to_string(w.depths[b]) +
                       " sample " + std::to_string(s) + " off by " + std::to_string(err);
            }
        }
    }
    return "";
}

// --- Option reader --------------------------------------------------------

// The number as a user would work it out: the digits' value modulo 2^32 in
// 64-bit arithmetic, negated modulo 2^32 for '-', read as a signed value of
// `bits` bits.
inline std::int64_t model_number(const char* text, int bits)
{
    const std::uint64_t mod = 4294967296u;
    std::size_t i = 0;
    while (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\v' || text[i] == '\f' ||
           text[i] == '\r') {
        ++i;
    }
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    std::uint64_t v = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        v = (v * 10 + static_cast<std::uint64_t>(text[i] - '0')) % mod;
    }
    if (negative) {
        v = (mod - v) % mod;
    }
    const std::uint64_t width = bits == 16 ? 65536u : mod;
    v %= width;
    return v >= width / 2 ? static_cast<std::int64_t>(v) - static_cast<std::int64_t>(width)
                          : static_cast<std::int64_t>(v);
}

inline std::int64_t clamp_model(std::int64_t v, std::int64_t lo, std::int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Arbitrary bytes as option text (up to the first NUL), read at 32 and at
// 16 bits, alone and as qlev and qbit on a compress command line.
inline std::string check_option(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();
    for (const int bits : {32, 16}) {
        const std::int64_t want = model_number(s, bits);
        const std::int32_t got = read_number(s, bits);
        if (got != want) {
            return "read_number at " + std::to_string(bits) + " bits gave " + std::to_string(got) +
                   ", expected " + std::to_string(want);
        }
        const char* const argv[] = {"kralopak", "e", "in", "out", s, s};
        const command_line cl = parse_command_line(6, argv, bits);
        if (cl.usage || cl.mode != run_mode::compress || cl.qlev != clamp_model(want, 1, 255) ||
            cl.qbit != clamp_model(want, 1, 8)) {
            return "command line at " + std::to_string(bits) + " bits gave qlev " + std::to_string(cl.qlev) +
                   " qbit " + std::to_string(cl.qbit) + " for " + std::to_string(want);
        }
    }
    return "";
}

// Ends a harness run when a property failed, naming it on standard error,
// so that libFuzzer keeps the input. Returns normally when failure is "".
inline void abort_on_failure(const char* harness, const std::string& failure)
{
    if (!failure.empty()) {
        std::fprintf(stderr, "%s property failed: %s\n", harness, failure.c_str());
        std::abort();
    }
}

}  // namespace kralopak::checks

#endif
