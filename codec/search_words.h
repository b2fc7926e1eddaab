// Bit sets in 64-bit words, as the search keeps reachable values and
// differences: bit j of a set is bit j % 64 of word j / 64. Shifts, masks,
// counts and unaligned reads of a few words, each inline and for W words
// where the width varies. Only the search (codec/search_*.cpp) includes
// this header.
#ifndef KRALOPAK_CODEC_SEARCH_WORDS_H
#define KRALOPAK_CODEC_SEARCH_WORDS_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace kralopak::detail::words {

using word = std::uint64_t;

// r |= a moved up by s bits (down for s < 0), W words, bits past W dropped.
template <std::int32_t W>
inline void or_shifted(word* r, const word* a, std::int32_t s)
{
    if constexpr (W == 1) {
        if (s >= 0) {
            if (s < 64) {
                r[0] |= a[0] << s;
            }
        } else if (s > -64) {
            r[0] |= a[0] >> -s;
        }
    } else {
        if (s >= 0) {
            const std::int32_t q = s >> 6;
            const std::int32_t b = s & 63;
            for (std::int32_t j = W - 1; j >= q; --j) {
                word v = a[j - q] << b;
                if (b != 0 && j - q - 1 >= 0) {
                    v |= a[j - q - 1] >> (64 - b);
                }
                r[j] |= v;
            }
        } else {
            const std::int32_t q = (-s) >> 6;
            const std::int32_t b = (-s) & 63;
            for (std::int32_t j = 0; j + q < W; ++j) {
                word v = a[j + q] >> b;
                if (b != 0 && j + q + 1 < W) {
                    v |= a[j + q + 1] << (64 - b);
                }
                r[j] |= v;
            }
        }
    }
}

// r |= bits[o .. o + 64 W - 1]. Requires: o / 64 + W < DIFF_WORDS.
template <std::int32_t W>
inline void or_extract(word* r, const word* bits, std::int32_t o)
{
    const std::int32_t q = o >> 6;
    const std::int32_t b = o & 63;
    for (std::int32_t j = 0; j < W; ++j) {
        r[j] |= b == 0 ? bits[q + j] : (bits[q + j] >> b) | (bits[q + j + 1] << (64 - b));
    }
}

// Sets bits a..b (a <= b) of W words.
template <std::int32_t W>
inline void set_range(word* r, std::int32_t a, std::int32_t b)
{
    for (std::int32_t j = 0; j < W; ++j) {
        const std::int32_t lo = a - 64 * j;
        const std::int32_t hi = b - 64 * j;
        if (hi < 0 || lo > 63) {
            continue;
        }
        const word top = hi >= 63 ? ~word{0} : (word{2} << hi) - 1;
        const word bottom = lo <= 0 ? 0 : (word{1} << lo) - 1;
        r[j] |= top & ~bottom;
    }
}

template <std::int32_t W>
inline void keep_width(word* r, std::int32_t width)
{
    for (std::int32_t j = 0; j < W; ++j) {
        const std::int32_t n = width - 64 * j;
        r[j] &= n >= 64 ? ~word{0} : (n <= 0 ? 0 : (word{1} << n) - 1);
    }
}

template <std::int32_t W>
inline std::int32_t count_bits(const word* a)
{
    std::int32_t n = 0;
    for (std::int32_t j = 0; j < W; ++j) {
        n += std::popcount(a[j]);
    }
    return n;
}

// Lowest and highest set bit; require a set bit.
template <std::int32_t W>
inline std::int32_t lowest_bit(const word* a)
{
    std::int32_t j = 0;
    while (a[j] == 0) {
        ++j;
    }
    return 64 * j + std::countr_zero(a[j]);
}

template <std::int32_t W>
inline std::int32_t highest_bit(const word* a)
{
    std::int32_t j = W - 1;
    while (a[j] == 0) {
        --j;
    }
    return 64 * j + 63 - std::countl_zero(a[j]);
}

template <std::int32_t W>
inline bool any_bit(const word* a)
{
    word v = 0;
    for (std::int32_t j = 0; j < W; ++j) {
        v |= a[j];
    }
    return v != 0;
}

// Whether a set has a bit in j0..j1 (j0 <= j1).
inline bool any_in(const word* a, std::int32_t j0, std::int32_t j1)
{
    const std::int32_t q0 = j0 >> 6;
    const std::int32_t q1 = j1 >> 6;
    const word first = ~word{0} << (j0 & 63);
    const word last = ~word{0} >> (63 - (j1 & 63));
    if (q0 == q1) {
        return (a[q0] & first & last) != 0;
    }
    word v = (a[q0] & first) | (a[q1] & last);
    for (std::int32_t q = q0 + 1; q < q1; ++q) {
        v |= a[q];
    }
    return v != 0;
}

inline bool test_bit(const word* a, std::int32_t j)
{
    return ((a[j >> 6] >> (j & 63)) & 1u) != 0;
}

// Bits o .. o + 63 of a difference bit set. Requires: o / 64 + 1 < DIFF_WORDS.
inline word load64(const word* bits, std::int32_t o)
{
    const std::int32_t q = o >> 6;
    const std::int32_t b = o & 63;
    // bits[q + 1] moved up by 64 - b in two steps, so that b = 0 gives 0.
    return (bits[q] >> b) | ((bits[q + 1] << 1) << (63 - b));
}

// Bits j0..j1 (clipped to 0..width - 1) of one word; none when they do not
// meet. Requires: width <= 63.
inline word stretch(std::int32_t j0, std::int32_t j1, std::int32_t width)
{
    j0 = j0 < 0 ? 0 : j0;
    j1 = j1 > width - 1 ? width - 1 : j1;
    if (j1 < j0) {
        return 0;
    }
    return ((word{2} << j1) - 1) & ~((word{1} << j0) - 1);
}

// Bits o .. o + 56 (at least) of a bit set, from one unaligned load where
// the set's bytes lie in the order of its bits; bits above 56 may be any.
// Requires: o / 8 + 8 <= bytes of the set.
inline word load57(const word* bits, std::int32_t o)
{
    if constexpr (std::endian::native == std::endian::little) {
        word v;
        std::memcpy(&v, reinterpret_cast<const unsigned char*>(bits) + (o >> 3), sizeof v);
        return v >> (o & 7);
    } else {
        return load64(bits, o);
    }
}

}  // namespace kralopak::detail::words

#endif
