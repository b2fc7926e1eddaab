// A plain reference codec, one sample at a time from the stream layout and
// the quantiser's definition, sharing nothing with the codec's fast paths
// but the three defining functions of the quantiser (quant_step, quantise,
// reconstruct), which the encoder needs because its ties depend on
// single-precision rounding; the decoder of whole coded blocks works in
// integers alone. Used by the exactness tests, the whole-tool tests and the
// fuzz checks, so that each holds the code under test against the same
// model.
#ifndef KRALOPAK_TESTS_REFERENCE_H
#define KRALOPAK_TESTS_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec.h"
#include "stream.h"

namespace kralopak::reference {

// Largest code of depth index k: 2^(k+1) - 1.
inline int levels_of(int k)
{
    return (1 << (k + 1)) - 1;
}

// Bytes of a coded block of depth index k: 3 header bytes and 32 bytes
// per bit plane, k + 1 planes.
inline std::size_t size_of(int k)
{
    return 3 + 32 * static_cast<std::size_t>(k + 1);
}

inline int clamp(int x)
{
    return x < 0 ? 0 : (x > 255 ? 255 : x);
}

// Largest absolute difference between neighbouring samples of a block.
inline int block_m(const std::uint8_t* x)
{
    int m = 0;
    for (int i = 1; i < 256; ++i) {
        const int d = x[i] - x[i - 1];
        m = (d < 0 ? -d : d) > m ? (d < 0 ? -d : d) : m;
    }
    return m;
}

// --- Bit planes -------------------------------------------------------------

// Plane p, byte j, bit 7 - b holds bit p of code 8j + b; code 0 counts as 0.
inline void pack(const std::uint8_t* codes, int k, std::uint8_t* planes)
{
    for (int p = 0; p <= k; ++p) {
        for (int j = 0; j < 32; ++j) {
            int byte = 0;
            for (int b = 0; b < 8; ++b) {
                const int s = 8 * j + b;
                byte = (byte << 1) | (s == 0 ? 0 : (codes[s] >> p) & 1);
            }
            planes[32 * p + j] = static_cast<std::uint8_t>(byte);
        }
    }
}

// The codes planes 0..k carry, k + 1 bits each (code 0 included).
inline void unpack(const std::uint8_t* planes, int k, std::uint8_t* codes)
{
    for (int s = 0; s < 256; ++s) {
        int c = 0;
        for (int p = 0; p <= k; ++p) {
            c |= ((planes[32 * p + s / 8] >> (7 - s % 8)) & 1) << p;
        }
        codes[s] = static_cast<std::uint8_t>(c);
    }
}

// --- Decoding ---------------------------------------------------------------

// Decodes one whole coded block into 256 samples. Every code a stream can
// carry is at most levels, and for those the reconstructed offset c * step,
// with halves going down, is (2 c range + levels) / (2 levels) in integers.
inline void decode_coded(const std::uint8_t* coded, std::uint8_t* out)
{
    const int k = coded[0];
    const int m = coded[1];
    const int levels = levels_of(k);
    const int range = m == 0 ? 1 : 2 * m;
    std::uint8_t codes[256];
    unpack(coded + 3, k, codes);
    int prev = coded[2];
    out[0] = coded[2];
    for (int s = 1; s < 256; ++s) {
        const int v = (2 * codes[s] * range + levels) / (2 * levels);
        prev = clamp(prev + v - m);
        out[s] = static_cast<std::uint8_t>(prev);
    }
}

// The samples codes[1..255] decode to with bounds -m..m, `levels` steps
// and the first sample first, by the quantiser's reconstruct.
inline void decode_codes(int m, int levels, std::uint8_t first, const std::uint8_t* codes, std::uint8_t* out)
{
    const float step = quant_step(-m, m, levels);
    int prev = first;
    out[0] = first;
    for (int s = 1; s < 256; ++s) {
        prev = clamp(prev + reconstruct(codes[s], step) - m);
        out[s] = static_cast<std::uint8_t>(prev);
    }
}

// The first sample of the same decoding whose reconstruction, before its
// clamp, leaves 0..255 (where a clamp acts first), or 256 when none does.
inline int first_leaving(int m, int levels, std::uint8_t first, const std::uint8_t* codes)
{
    const float step = quant_step(-m, m, levels);
    int prev = first;
    for (int s = 1; s < 256; ++s) {
        const int v = prev + reconstruct(codes[s], step) - m;
        if (v < 0 || v > 255) {
            return s;
        }
        prev = v;
    }
    return 256;
}

// --- Encoding ---------------------------------------------------------------

struct coded_block {
    int m;
    std::uint8_t codes[256];  // codes[0] = 0
    std::uint8_t recon[256];  // what the decoder rebuilds
};

// Encodes 256 samples with `levels` steps: M the largest neighbour
// difference, the nearest code at each sample.
inline coded_block encode(const std::uint8_t* x, int levels)
{
    coded_block c{};
    c.m = block_m(x);
    const float step = quant_step(-c.m, c.m, levels);
    int prev = x[0];
    for (int s = 1; s < 256; ++s) {
        int d = x[s] - prev;
        d = d < -c.m ? -c.m : (d > c.m ? c.m : d);
        c.codes[s] = static_cast<std::uint8_t>(quantise(d + c.m, step));
        prev = clamp(prev + reconstruct(c.codes[s], step) - c.m);
    }
    decode_codes(c.m, levels, x[0], c.codes, c.recon);
    return c;
}

// The depth choice by the book: encode and decode at each depth index below
// max_depth in turn, and take the first whose every sample is within
// qlev - 1, else max_depth. Keeps every trial it ran in trials[0..depth]
// (the chosen depth's coding included, also when it is max_depth).
inline int choose(const std::uint8_t* x, int qlev, int max_depth, coded_block* trials)
{
    for (int k = 0; k < max_depth; ++k) {
        trials[k] = encode(x, levels_of(k));
        bool pass = true;
        for (int s = 0; s < 256 && pass; ++s) {
            const int e = trials[k].recon[s] - x[s];
            pass = (e < 0 ? -e : e) < qlev;
        }
        if (pass) {
            return k;
        }
    }
    trials[max_depth] = encode(x, levels_of(max_depth));
    return max_depth;
}

// Writes the coded block of depth index k for a coding (size_of(k) bytes).
inline void write_coded(const coded_block& c, int k, std::uint8_t first, std::uint8_t* coded)
{
    coded[0] = static_cast<std::uint8_t>(k);
    coded[1] = static_cast<std::uint8_t>(c.m);
    coded[2] = first;
    pack(c.codes, k, coded + 3);
}

// Compresses the whole blocks of in[0..n-1], each at its chosen depth.
inline std::vector<std::uint8_t> compress(const std::uint8_t* in, std::size_t n, int qlev, int max_depth)
{
    std::vector<std::uint8_t> out;
    coded_block trials[8];
    std::uint8_t coded[259];
    for (std::size_t at = 0; at + 256 <= n; at += 256) {
        const int k = choose(in + at, qlev, max_depth, trials);
        write_coded(trials[k], k, in[at], coded);
        out.insert(out.end(), coded, coded + size_of(k));
    }
    return out;
}

// --- Walking the headers ----------------------------------------------------

// What a walk over the header bytes alone says about a stream.
struct header_walk {
    unpack_status status;              // end, bad_depth or truncated
    std::vector<std::size_t> offsets;  // where each whole block starts
    std::vector<int> depths;           // the depth byte of each whole block
    std::size_t used;                  // bytes of the whole blocks
};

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
        if (n - pos < size_of(k)) {
            w.status = unpack_status::truncated;
            break;
        }
        w.offsets.push_back(pos);
        w.depths.push_back(k);
        pos += size_of(k);
    }
    w.used = pos;
    return w;
}

inline header_walk walk_headers(const std::vector<std::uint8_t>& s)
{
    return walk_headers(s.data(), s.size());
}

}  // namespace kralopak::reference

#endif
