// A small writer of JSON text: objects, arrays, strings, numbers, true,
// false and null, with the commas and colons put in by the writer. Strings
// are escaped as JSON requires ("\"", "\\", control characters as \u00XX),
// and bytes that are not UTF-8 (a file name can hold any) are written as
// U+FFFD, so the text is always valid JSON that any reader takes.
#ifndef KPK_JSON_H
#define KPK_JSON_H

#include <cstdint>
#include <string>
#include <vector>

namespace kpk {

class json_writer {
public:
    // Requires: inside an object, a key before each value, and begin and
    // end calls paired; the writer does not check. Never fails beyond
    // std::bad_alloc.
    json_writer& begin_object();
    json_writer& end_object();
    json_writer& begin_array();
    json_writer& end_array();
    json_writer& key(const std::string& name);
    json_writer& string(const std::string& text);
    // The shortest text that reads back as v; null when v is not finite.
    json_writer& number(double v);
    json_writer& integer(std::int64_t v);
    json_writer& unsigned_integer(std::uint64_t v);
    json_writer& boolean(bool v);
    json_writer& null();

    // The text so far.
    const std::string& text() const
    {
        return text_;
    }

private:
    // A comma before every value or key but the first of its object or array.
    void separate();
    void quoted(const std::string& text);

    std::string text_;
    std::vector<bool> first_;  // one flag per open object or array
    bool after_key_ = false;
};

}  // namespace kpk

#endif
