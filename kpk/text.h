// The pieces of text kpk's summaries and reports are made of: numbers,
// block counts, ranges of M, durations and speeds. Nothing here prints.
#ifndef KPK_TEXT_H
#define KPK_TEXT_H

#include <cstdint>
#include <string>

namespace kpk {

// printf into a string. Returns the text, cut at 511 characters; empty
// when the format fails.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// v in decimal.
std::string u64(std::uint64_t v);

// a / b, or 0 when b is 0.
double ratio(std::uint64_t a, std::uint64_t b);

// "159 at 1..8 bits: 0 12 34 113 0 0 0 0": the blocks and how many have
// codes of each word length. Requires: depths readable for 8 counts.
std::string blocks_text(std::uint64_t blocks, const std::uint64_t depths[8]);

// "m_min..m_max", or "none (no blocks)" when blocks is 0.
std::string m_text(std::uint64_t blocks, int m_min, int m_max);

// "10.112 s at 8000 Hz". Requires: rate > 0.
std::string seconds_text(std::uint64_t samples, int rate);

// "1.234 s, 56.7 MiB/s" for bytes done in seconds ("0.000 s" alone when no
// time passed).
std::string speed_text(double seconds, std::uint64_t bytes);

}  // namespace kpk

#endif
