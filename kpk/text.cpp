// Pieces of text for summaries and reports (text.h).
#include "text.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace kpk {

// The text is built in a fixed buffer on the stack. vsnprintf returns the length the whole text
// would have had, not what it stored, so that length has to be bounded before it is used to copy
// from the buffer.
std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    // The sign is tested first, since a negative n cast to size_t would be a huge length. A text
    // of 511 characters is kept whole; for one of 600, n is 600 and the first 511 are kept, the
    // last byte of the buffer being the terminator.
    return n < 0 ? std::string()
                 : std::string(buf, n < static_cast<int>(sizeof buf) ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

std::string u64(std::uint64_t v)
{
    return format("%" PRIu64, v);
}

// The lead byte fixes the length and the range of the second byte, and that range alone rules out
// overlong forms, surrogates and code points that are too high. No code point is ever put
// together. printable and xml_text step through their strings by this length and must handle 0
// themselves, or they would not move on.
std::size_t utf8_length(const std::string& s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After E0, a second byte below A0 would spell a code point below U+0800, which fits in
        // two bytes. After ED, one above 9F would spell a surrogate, U+D800 to U+DFFF.
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // After F0, a second byte below 90 would spell a code point below U+10000, which fits in
        // three bytes. F4 8F BF BF is U+10FFFF, the last code point, so 8F is the limit after F4.
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // This comes before the continuation bytes are read, so that a sequence cut off by the end of
    // the string is refused without reading past it.
    if (i + n > s.size()) {
        return 0;
    }
    // The second byte has the narrow range; the others any continuation.
    if (byte(i + 1) < lo || byte(i + 1) > hi) {
        return 0;
    }
    for (std::size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return n;
}

// Works a whole UTF-8 sequence at a time, so that a continuation byte between 80 and 9F inside a
// valid character is not taken for a control. Bytes A0 to FF that are no UTF-8 are copied
// unchanged, and so is a backslash, so the result cannot be turned back into s for certain.
std::string printable(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8_length(s, i);
        // C0 controls and DEL; C1 controls, as characters (U+0080..U+009F)
        // or as bytes that are no UTF-8.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if ((n == 1 && (c < 0x20 || c == 0x7F)) || (n == 0 && c >= 0x80 && c < 0xA0)) {
            out += format("\\x%02x", c);
        } else if (c1) {
            out += format("\\u%04x", static_cast<unsigned char>(s[i + 1]));
        } else {
            out.append(s, i, n == 0 ? 1 : n);
        }
        // A byte that starts no sequence counts as one, so the loop moves on and a valid character
        // right after it is still found.
        i += n == 0 ? 1 : n;
    }
    return out;
}

// An apostrophe is left as it is, so an attribute value made here has to stand between double
// quotes.
std::string xml_text(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8_length(s, i);
        // One replacement a byte, not one a broken sequence: E2 82 at the end of s gives two of
        // them.
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
            continue;
        }
        // Comparing only the first byte is enough: the lead byte of a longer sequence is C2 or
        // more, so it matches no markup character and the whole sequence is appended below.
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
            out.append(s, i, n);
        }
        i += n;
    }
    return out;
}

double ratio(std::uint64_t a, std::uint64_t b)
{
    return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
}

// depths[k] counts the blocks of k + 1 bits, hence the heading 1..8 over the indices 0..7.
std::string blocks_text(std::uint64_t blocks, const std::uint64_t depths[8])
{
    std::string t = u64(blocks) + " at 1..8 bits:";
    for (int k = 0; k < 8; ++k) {
        t += ' ';
        t += u64(depths[k]);
    }
    return t;
}

std::string m_text(std::uint64_t blocks, int m_min, int m_max)
{
    return blocks == 0 ? std::string("none (no blocks)") : format("%d..%d", m_min, m_max);
}

std::string seconds_text(std::uint64_t samples, int rate)
{
    return format("%.3f s at %d Hz", static_cast<double>(samples) / rate, rate);
}

// 3145728 bytes in 2 seconds are 3 MiB and give "2.000 s, 1.5 MiB/s". The test on seconds keeps
// the division from an infinite speed.
std::string speed_text(double seconds, std::uint64_t bytes)
{
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    return seconds > 0.0 ? format("%.3f s, %.1f MiB/s", seconds, mib / seconds) : format("%.3f s", seconds);
}

// The first character is tested for a digit only; any other bad character there is found by the
// loop at the end. The casts to unsigned char are needed because the ctype functions are undefined
// for negative values, which a plain char above 7F may have.
bool is_c_name(const std::string& name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    static const char* const keywords[] = {"_Alignas",
                                           "_Alignof",
                                           "_Atomic",
                                           "_BitInt",
                                           "_Bool",
                                           "_Complex",
                                           "_Decimal128",
                                           "_Decimal32",
                                           "_Decimal64",
                                           "_Generic",
                                           "_Imaginary",
                                           "_Noreturn",
                                           "_Static_assert",
                                           "_Thread_local",
                                           "alignas",
                                           "alignof",
                                           "and",
                                           "and_eq",
                                           "asm",
                                           "auto",
                                           "bitand",
                                           "bitor",
                                           "bool",
                                           "break",
                                           "case",
                                           "catch",
                                           "char",
                                           "char16_t",
                                           "char32_t",
                                           "char8_t",
                                           "class",
                                           "co_await",
                                           "co_return",
                                           "co_yield",
                                           "compl",
                                           "concept",
                                           "const",
                                           "const_cast",
                                           "consteval",
                                           "constexpr",
                                           "constinit",
                                           "continue",
                                           "decltype",
                                           "default",
                                           "delete",
                                           "do",
                                           "double",
                                           "dynamic_cast",
                                           "else",
                                           "enum",
                                           "explicit",
                                           "export",
                                           "extern",
                                           "false",
                                           "float",
                                           "for",
                                           "friend",
                                           "goto",
                                           "if",
                                           "inline",
                                           "int",
                                           "long",
                                           "mutable",
                                           "namespace",
                                           "new",
                                           "noexcept",
                                           "not",
                                           "not_eq",
                                           "nullptr",
                                           "operator",
                                           "or",
                                           "or_eq",
                                           "private",
                                           "protected",
                                           "public",
                                           "register",
                                           "reinterpret_cast",
                                           "requires",
                                           "restrict",
                                           "return",
                                           "short",
                                           "signed",
                                           "sizeof",
                                           "static",
                                           "static_assert",
                                           "static_cast",
                                           "struct",
                                           "switch",
                                           "template",
                                           "this",
                                           "thread_local",
                                           "throw",
                                           "true",
                                           "try",
                                           "typedef",
                                           "typeid",
                                           "typename",
                                           "typeof",
                                           "typeof_unqual",
                                           "union",
                                           "unsigned",
                                           "using",
                                           "virtual",
                                           "void",
                                           "volatile",
                                           "wchar_t",
                                           "while",
                                           "xor",
                                           "xor_eq"};
    // The comparison is exact and minds case, so "Int" passes and "int" does not.
    for (const char* const k : keywords) {
        if (name == k) {
            return false;
        }
    }
    for (const char ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') {
            return false;
        }
    }
    return true;
}

// After the replacement the name can fail is_c_name only by its leading digit or by being a
// keyword, and the prefix cures both, since no keyword starts with "sound_". "2-step" becomes
// "2_step" and then "sound_2_step"; "int" becomes "sound_int".
std::string c_name_of(const std::string& stem)
{
    std::string name = stem.empty() ? std::string("sound") : stem;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') {
            ch = '_';
        }
    }
    return is_c_name(name) ? name : "sound_" + name;
}

}  // namespace kpk
