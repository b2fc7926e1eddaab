// The option reader and the command line, as functions: what each option
// text reads as at 32 and 16 bits, what it clamps to, and how the mode and
// the argument count decide the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app.h"

namespace kralopak {
namespace {

// argv for parse_command_line: the program name, then `args`.
struct argv_list {
    std::vector<std::string> strings;
    std::vector<const char*> pointers;

    explicit argv_list(const std::vector<std::string>& args) : strings{"kralopak"}
    {
        strings.insert(strings.end(), args.begin(), args.end());
        for (const std::string& s : strings) {
            pointers.push_back(s.c_str());
        }
        pointers.push_back(nullptr);
    }
    int argc() const
    {
        return static_cast<int>(strings.size());
    }
    const char* const* argv() const
    {
        return pointers.data();
    }
};

command_line parse(const argv_list& a, int bits = 32)
{
    return parse_command_line(a.argc(), a.argv(), bits);
}

// --- Reading one number ----------------------------------------------------

struct number_case {
    const char* text;
    std::int32_t value32;  // read_number(text, 32)
    std::int32_t value16;  // read_number(text, 16)
    std::int32_t qlev32;   // as qlev after clamping to 1..255
    std::int32_t qbit32;   // as qbit after clamping to 1..8
    std::int32_t qlev16;
    std::int32_t qbit16;
};

const number_case number_cases[] = {
    // No digits: 0.
    {"abc", 0, 0, 1, 1, 1, 1},
    {"", 0, 0, 1, 1, 1, 1},
    {"x5", 0, 0, 1, 1, 1, 1},
    {"+-3", 0, 0, 1, 1, 1, 1},
    {"- 3", 0, 0, 1, 1, 1, 1},
    // Signs, leading white space, trailing junk, leading zeros.
    {"-5", -5, -5, 1, 1, 1, 1},
    {" +4", 4, 4, 4, 4, 4, 4},
    {"\t\n\v\f\r7", 7, 7, 7, 7, 7, 7},
    {"5x", 5, 5, 5, 5, 5, 5},
    {"1 2", 1, 1, 1, 1, 1, 1},
    {"  12  ", 12, 12, 12, 8, 12, 8},
    {"007", 7, 7, 7, 7, 7, 7},
    {"-0", 0, 0, 1, 1, 1, 1},
    {"300", 300, 300, 255, 8, 255, 8},
    // Wrap-around modulo 2^32.
    {"4294967297", 1, 1, 1, 1, 1, 1},
    {"2147483647", 2147483647, -1, 255, 8, 1, 1},
    {"2147483648", INT32_MIN, 0, 1, 1, 1, 1},
    {"4294967295", -1, -1, 1, 1, 1, 1},
    {"-2147483649", 2147483647, -1, 255, 8, 1, 1},
    {"123456789012", -1097262572, 6676, 1, 1, 255, 8},
    {"99999999999999999999", 1661992959, -1, 255, 8, 1, 1},
    {"18446744073709551616", 0, 0, 1, 1, 1, 1},
    {"-18446744073709551617", -1, -1, 1, 1, 1, 1},
    // At 16 bits the value is cut to its low 16 bits, read as signed.
    {"32768", 32768, -32768, 255, 8, 1, 1},
    {"65536", 65536, 0, 255, 8, 1, 1},
    {"65540", 65540, 4, 255, 8, 4, 4},
    {"-65535", -65535, 1, 1, 1, 1, 1},
};

// Failure reports show the case by its text, escaped.
void PrintTo(const number_case& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.text));
}

// A test name from the text: runs of letters and digits kept, signs and
// white space spelt out, the row number appended to keep names apart.
std::string case_name(const char* text, std::size_t row)
{
    std::string name;
    bool in_word = false;
    for (const char* c = text; *c != 0; ++c) {
        const bool alnum = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z');
        if (!name.empty() && !(alnum && in_word)) {
            name += '_';
        }
        if (alnum) {
            name += *c;
        } else {
            name += *c == '+' ? "plus" : (*c == '-' ? "minus" : "ws");
        }
        in_word = alnum;
    }
    return (name.empty() ? std::string("empty") : name) + "_row" + std::to_string(row);
}

class NumberCase : public testing::TestWithParam<number_case> {};

TEST_P(NumberCase, ReadsAndClamps)
{
    const number_case& c = GetParam();
    EXPECT_EQ(read_number(c.text, 32), c.value32);
    EXPECT_EQ(read_number(c.text, 16), c.value16);

    const argv_list a({"e", "in", "out", c.text, c.text});
    const command_line cl32 = parse(a, 32);
    EXPECT_EQ(cl32.qlev, c.qlev32);
    EXPECT_EQ(cl32.qbit, c.qbit32);
    const command_line cl16 = parse(a, 16);
    EXPECT_EQ(cl16.qlev, c.qlev16);
    EXPECT_EQ(cl16.qbit, c.qbit16);
}

INSTANTIATE_TEST_SUITE_P(Options, NumberCase, testing::ValuesIn(number_cases),
                         [](const testing::TestParamInfo<number_case>& p) { return case_name(p.param.text, p.index); });

TEST(Options, HugeDigitStringsWrapWithoutOverflow)
{
    // 10^k is 0 modulo 2^32 for every k >= 32, so 10^k - 1 reads as -1.
    const std::string power = "1" + std::string(40, '0');
    const std::string nines(10000, '9');
    const std::string minus_nines = "-" + nines;
    for (const int bits : {32, 16}) {
        EXPECT_EQ(read_number(power.c_str(), bits), 0) << bits;
        EXPECT_EQ(read_number(nines.c_str(), bits), -1) << bits;
        EXPECT_EQ(read_number(minus_nines.c_str(), bits), 1) << bits;
    }
}

// --- The whole command line -------------------------------------------------

struct line_case {
    std::string name;
    std::vector<std::string> args;  // after the program name
    int bits;
    bool usage;
    run_mode mode;
    std::int32_t qlev;
    std::int32_t qbit;
};

std::vector<line_case> line_cases()
{
    const run_mode none = run_mode::none;
    const run_mode e = run_mode::compress;
    const run_mode d = run_mode::decompress;
    return {
        {"no_arguments", {}, 32, true, none, 1, 4},
        {"mode_only", {"e"}, 32, true, none, 1, 4},
        {"mode_and_one_file", {"e", "in"}, 32, true, none, 1, 4},
        {"bad_mode_and_one_file", {"x", "in"}, 32, true, none, 1, 4},
        {"defaults", {"e", "in", "out"}, 32, false, e, 1, 4},
        {"fourth_alone_is_ignored", {"e", "in", "out", "3"}, 32, false, e, 1, 4},
        {"zeros_clamp_up", {"e", "in", "out", "0", "0"}, 32, false, e, 1, 1},
        {"large_clamp_down", {"e", "in", "out", "999", "99"}, 32, false, e, 255, 8},
        {"junk_and_negative", {"e", "in", "out", "abc", "-5"}, 32, false, e, 1, 1},
        {"in_range", {"e", "in", "out", "17", "6"}, 32, false, e, 17, 6},
        {"upper_case_compress", {"E", "in", "out", "2", "3"}, 32, false, e, 2, 3},
        {"extra_arguments_ignored", {"e", "in", "out", "2", "3", "9"}, 32, false, e, 2, 3},
        {"decompress_ignores_options", {"d", "in", "out", "7", "7"}, 32, false, d, 1, 4},
        {"upper_case_decompress", {"D", "in", "out"}, 32, false, d, 1, 4},
        {"mode_x", {"x", "in", "out"}, 32, false, none, 1, 4},
        {"mode_ee", {"ee", "in", "out"}, 32, false, none, 1, 4},
        {"mode_enc", {"enc", "in", "out", "3", "3"}, 32, false, none, 1, 4},
        {"mode_empty", {"", "in", "out"}, 32, false, none, 1, 4},
        {"mode_d_with_space", {"d ", "in", "out"}, 32, false, none, 1, 4},
        {"sixteen_bits_wrap", {"e", "in", "out", "65540", "32768"}, 16, false, e, 4, 1},
        {"thirty_two_bits_no_wrap", {"e", "in", "out", "65540", "32768"}, 32, false, e, 255, 8},
    };
}

// Test names and failure reports show the case by its name.
void PrintTo(const line_case& c, std::ostream* os)
{
    *os << c.name;
}

class LineCase : public testing::TestWithParam<line_case> {};

TEST_P(LineCase, Parses)
{
    const line_case& c = GetParam();
    const argv_list a(c.args);
    const command_line cl = parse(a, c.bits);
    EXPECT_EQ(cl.usage, c.usage);
    if (c.usage) {
        return;
    }
    EXPECT_EQ(cl.mode, c.mode);
    if (c.mode != run_mode::none) {
        EXPECT_EQ(cl.qlev, c.qlev);
        EXPECT_EQ(cl.qbit, c.qbit);
    }
    // The file names point into argv.
    EXPECT_EQ(cl.infile, a.argv()[2]);
    EXPECT_EQ(cl.outfile, a.argv()[3]);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, LineCase, testing::ValuesIn(line_cases()),
                         [](const testing::TestParamInfo<line_case>& p) { return p.param.name; });

}  // namespace
}  // namespace kralopak
