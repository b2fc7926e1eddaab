// A small JSON reader for the tests that check a program's JSON output:
// objects, arrays, strings (with \" \\ \/ \b \f \n \r \t and \u escapes of
// the Basic Multilingual Plane), numbers, true, false and null. Strict:
// anything else, or text after the value, fails the parse.
#ifndef KRALOPAK_TESTS_JSON_H
#define KRALOPAK_TESTS_JSON_H

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kralopak::testing_support::json {

// Turns JSON text into a tree of values by recursive descent and lets a test look into that tree
// by key. parse resets the result and runs a reader over the text; read_value picks the form from
// the next character and calls itself for array elements and object members. The reading steps
// share one position in the text, which only moves forward, so no step can be undone. A false from
// a nested step ends the whole parse, and the result may then be partly filled: use it only after
// true.
struct value {
    enum class kind { null, boolean, number, string, array, object };
    kind what = kind::null;
    bool flag = false;
    double number = 0.0;
    std::string text;  // a string; for a number, its text as written
    std::vector<value> items;
    std::map<std::string, value> members;

    // Tells a missing key from one whose value is null, which operator[] cannot, since both give a
    // value of kind null.
    bool has(const std::string& key) const
    {
        return what == kind::object && members.count(key) != 0;
    }
    // The member key; a null value when there is none.
    const value& operator[](const std::string& key) const
    {
        // Static, so the returned reference stays valid and lookups can be chained: v["a"]["b"]
        // gives a null value even when "a" is missing.
        static const value none;
        const auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
};

namespace detail {

// Keeps only a reference to the text, which must outlive the reader. Meant for a single parse, as
// the position is not reset.
class reader {
public:
    explicit reader(const std::string& s) : s_(s) {}

    bool parse(value& out)
    {
        if (!read_value(out)) {
            return false;
        }
        // White space may follow the value; anything else leaves the position short of the end and
        // fails the parse.
        skip_space();
        return at_ == s_.size();
    }

private:
    void skip_space()
    {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
            ++at_;
        }
    }

    // Consumes c if it is the next character after white space. The white space stays consumed on
    // false too, which is harmless between tokens.
    bool take(char c)
    {
        skip_space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool word(const char* w)
    {
        const std::string t(w);
        if (s_.compare(at_, t.size(), t) != 0) {
            return false;
        }
        at_ += t.size();
        return true;
    }

    // Appends cp as one to three UTF-8 bytes, enough for the four hex digits of an escape: E9
    // becomes C3 A9, and 20AC becomes E2 82 AC.
    static void put_utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool read_string(std::string& out)
    {
        if (!take('"')) {
            return false;
        }
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') {
                return true;
            }
            // Raw control characters must be escaped. Without the cast, bytes from 0x80 up would
            // be negative where char is signed, and UTF-8 text would be refused here.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) {
                return false;
            }
            const char e = s_[at_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // Checked once up front, so the loop below can take four characters without
                // testing for the end.
                if (at_ + 4 > s_.size()) {
                    return false;
                }
                unsigned cp = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = s_[at_++];
                    if (!std::isxdigit(static_cast<unsigned char>(h))) {
                        return false;
                    }
                    cp = cp * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                             ? h - '0'
                                                             : (std::tolower(h) - 'a' + 10));
                }
                put_utf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool read_number(value& out)
    {
        const std::size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') {
            ++at_;
        }
        const std::size_t digits = at_;
        while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) {
            ++at_;
        }
        // At least one digit, and no leading zero before further digits: 0, -0 and 0.5 pass, while
        // 01 and a lone minus fail.
        if (at_ == digits || (s_[digits] == '0' && at_ - digits > 1)) {
            return false;
        }
        if (at_ < s_.size() && s_[at_] == '.') {
            // Points just past the dot, so "1." with no digit after it is caught below.
            const std::size_t frac = ++at_;
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) {
                ++at_;
            }
            if (at_ == frac) {
                return false;
            }
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) {
                ++at_;
            }
            const std::size_t exp = at_;
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) {
                ++at_;
            }
            if (at_ == exp) {
                return false;
            }
        }
        out.what = value::kind::number;
        // The exact spelling is kept because a double cannot hold every long integer, and 1.0 and
        // 1 would otherwise look alike.
        out.text = s_.substr(start, at_ - start);
        out.number = std::strtod(out.text.c_str(), nullptr);
        return true;
    }

    // Expects out to be freshly made: null and false set only what differs from the defaults, and
    // containers append to what is there.
    bool read_value(value& out)
    {
        skip_space();
        if (at_ >= s_.size()) {
            return false;
        }
        const char c = s_[at_];
        if (c == '{') {
            ++at_;
            out.what = value::kind::object;
            if (take('}')) {
                return true;
            }
            // A comma commits to another member, so a trailing one fails: in {"a":1,} the next
            // read_string meets the brace instead of a quote.
            do {
                std::string key;
                value v;
                if (!read_string(key) || !take(':') || !read_value(v)) {
                    return false;
                }
                if (out.members.count(key) != 0) {
                    return false;  // a key twice
                }
                out.members.emplace(key, std::move(v));
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++at_;
            out.what = value::kind::array;
            if (take(']')) {
                return true;
            }
            do {
                value v;
                if (!read_value(v)) {
                    return false;
                }
                out.items.push_back(std::move(v));
            } while (take(','));
            return take(']');
        }
        if (c == '"') {
            out.what = value::kind::string;
            return read_string(out.text);
        }
        if (word("true")) {
            out.what = value::kind::boolean;
            out.flag = true;
            return true;
        }
        if (word("false")) {
            out.what = value::kind::boolean;
            return true;
        }
        if (word("null")) {
            return true;
        }
        // Whatever matched nothing above ends up here and fails for lack of digits, as the bracket
        // after the comma in [1,] does.
        return read_number(out);
    }

    const std::string& s_;
    std::size_t at_ = 0;
};

}  // namespace detail

// Parses text as one JSON value. Returns false when it is not exactly one.
inline bool parse(const std::string& text, value& out)
{
    // Drops whatever an earlier parse left in out, since the reader relies on the defaults.
    out = value{};
    return detail::reader(text).parse(out);
}

}  // namespace kralopak::testing_support::json

#endif
