// The pieces of text kpk's summaries and reports are made of: numbers,
// block counts, ranges of M, durations and speeds. Nothing here prints.
#ifndef KPK_TEXT_H
#define KPK_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kpk {

// printf into a string. Returns the text, cut at 511 characters; empty
// when the format fails.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// v in decimal.
std::string u64(std::uint64_t v);

// The length of the well-formed UTF-8 sequence at s[i], or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short).
// Requires: i < s.size().
std::size_t utf8_length(const std::string& s, std::size_t i);

// s for a terminal: C0 controls and DEL as \x1b, C1 controls as \u009b (or
// \x9b, a byte that is no UTF-8), so that no name or tag moves the cursor,
// starts an escape sequence or begins a line of its own; the rest as it is.
std::string printable(const std::string& s);

// s as XML character data or an attribute value: markup escaped, each byte
// that is no UTF-8 as U+FFFD, C0 controls (which XML 1.0 forbids) left
// out but tab, LF and CR.
std::string xml_text(const std::string& s);

// True when name is a C identifier that is no keyword of C (up to C23)
// or C++, so that the array it names compiles in either.
bool is_c_name(const std::string& name);

// A C name for an array of the sound named stem (a file name without its
// extension): each byte other than a letter, digit or _ as _, and
// "sound_" before a name that starts with a digit or is a keyword
// ("sound" for an empty stem). Always a C name.
std::string c_name_of(const std::string& stem);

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
