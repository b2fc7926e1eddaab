/*
 * Turns the argument strings into a command_line without printing anything: parse_command_line
 * picks the mode, reads the option texts through read_number and clamps the results. Text without
 * digits reads as 0 and so ends up as the lowest setting, 1, not as the default.
 */
#include <cstring>

#include "app.h"

namespace kralopak {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::int32_t clamp(std::int32_t value, std::int32_t lo, std::int32_t hi)
{
    return value < lo ? lo : (value > hi ? hi : value);
}

}  // namespace

std::int32_t read_number(const char* text, int bits)
{
    while (is_space(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Unsigned arithmetic wraps modulo 2^32 by definition.
    std::uint32_t value = 0;
    while (is_digit(*text)) {
        value = value * 10u + static_cast<std::uint32_t>(*text - '0');
        ++text;
    }
    // Negating while still unsigned avoids signed overflow: "-2147483648" gives 0x80000000, which
    // then reads as the lowest 32-bit value.
    if (negative) {
        value = 0u - value;
    }
    if (bits == 16) {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    }
    return static_cast<std::int32_t>(value);
}

command_line parse_command_line(int argc, const char* const* argv, int option_bits)
{
    command_line cl{};
    cl.qlev = 1;
    cl.qbit = 4;
    // argc counts the program name too. On this return the file names stay null and mode stays
    // none.
    if (argc < 4) {
        cl.usage = true;
        return cl;
    }
    cl.infile = argv[2];
    cl.outfile = argv[3];
    const char* mode = argv[1];
    if (std::strcmp(mode, "e") == 0 || std::strcmp(mode, "E") == 0) {
        cl.mode = run_mode::compress;
        if (argc >= 6) {
            cl.qlev = read_number(argv[4], option_bits);
            cl.qbit = read_number(argv[5], option_bits);
        }
        // The clamp sees the value after any 16-bit cut: 65540 becomes 4 at 16 bits but 255 at 32.
        cl.qlev = clamp(cl.qlev, 1, 255);
        cl.qbit = clamp(cl.qbit, 1, 8);
    } else if (std::strcmp(mode, "d") == 0 || std::strcmp(mode, "D") == 0) {
        cl.mode = run_mode::decompress;
    } else {
        cl.mode = run_mode::none;
    }
    return cl;
}

}  // namespace kralopak
