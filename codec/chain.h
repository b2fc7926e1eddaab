// One step of the fast encoder's predictor chain, shared by the block
// encoder (codec.cpp) and the depth choice (depth.cpp).
//
// A step is: subtract the prediction from the sample, load the chain-table
// entry of that raw difference (code and reconstructed difference in one
// word, codec_internal.h), add. A reconstruction outside 0..255 is rare in
// sound, so the clamp is a branch beside the tolerance check rather than a
// step of the chain.
//
// The tolerance is told by (bias, lim): a reconstruction r of sample x
// fails when (x - r + bias) as unsigned exceeds lim. bias = qlev - 1 and
// lim = 2 (qlev - 1) reject exactly |x - r| >= qlev; lim NO_LIMIT rejects
// nothing.
#ifndef KRALOPAK_CODEC_CHAIN_H
#define KRALOPAK_CODEC_CHAIN_H

#include <cstddef>
#include <cstdint>

#include "codec_internal.h"

namespace kralopak::detail {

inline constexpr std::uint32_t NO_LIMIT = 0xFFFFFFFFu;

// Sample arithmetic of the fast paths is done at pointer width, so that a
// difference indexes a table without being widened first.
using wide = std::ptrdiff_t;

// Clamps a reconstruction outside 0..255 (rare in sound) to the range.
inline wide clamp_wide(wide v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The chain-table entry of a raw difference d, -255..255 (the offset is
// written into the address so that it folds into the load).
inline wide entry_at(const chain_tables* t, wide d)
{
    return (t->entry + 255)[d];
}

// True when a reconstruction v must be clamped or fails the tolerance
// (bias, lim) at sample x; the common case is a single pair of compares.
inline bool off_path(wide x, wide v, std::uint32_t bias, std::uint32_t lim)
{
    return static_cast<std::size_t>(v) > 255 || static_cast<std::uint32_t>(x - v) + bias > lim;
}

// True when the clamped reconstruction v of sample x fails (bias, lim).
inline bool misses(wide x, wide v, std::uint32_t bias, std::uint32_t lim)
{
    return static_cast<std::uint32_t>(x - v) + bias > lim;
}

// Codes samples 1..last of x into codes[1..last] on one quantiser's chain
// tables, stopping at the first sample whose reconstruction fails (bias,
// lim). Returns the reconstruction of sample last, or -1 if a sample failed.
// Requires: x readable and codes writable for last + 1 bytes.
inline wide run_trial(const std::uint8_t* x, std::uint8_t* codes, const chain_tables* t, std::int32_t last,
                      std::uint32_t bias, std::uint32_t lim)
{
    wide prev = x[0];
    for (std::int32_t i = 1; i <= last; ++i) {
        const wide xi = x[i];
        const wide e = entry_at(t, xi - prev);
        codes[i] = chain_code(e);
        wide v = prev + chain_diff(e);
        if (off_path(xi, v, bias, lim)) {
            v = clamp_wide(v);
            if (misses(xi, v, bias, lim)) {
                return -1;
            }
        }
        prev = v;
    }
    return prev;
}

}  // namespace kralopak::detail

#endif
