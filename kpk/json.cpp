// The JSON writer (json.h).
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace kpk {

// Called before each key and value. For {"a":1,"b":2} the first key finds its flag true and clears
// it, the value 1 follows a key and gets no comma, and the second key finds the flag false and
// gets one. At the top level no flag exists and nothing is added.
void json_writer::separate()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) {
            text_ += ',';
        }
        first_.back() = false;
    }
}

void json_writer::quoted(const std::string& s)
{
    text_ += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8_length(s, i);
        if (n == 0) {
            // Only one byte is skipped, so a valid character right after a bad byte is still kept.
            text_ += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            text_ += buf;
        } else {
            text_.append(s, i, n);
        }
        i += n;
    }
    text_ += '"';
}

json_writer& json_writer::begin_object()
{
    separate();
    text_ += '{';
    first_.push_back(true);
    return *this;
}

json_writer& json_writer::end_object()
{
    // No separate() here: the matching begin call already settled the comma. Without that begin,
    // pop_back would act on an empty vector.
    text_ += '}';
    first_.pop_back();
    return *this;
}

json_writer& json_writer::begin_array()
{
    separate();
    text_ += '[';
    first_.push_back(true);
    return *this;
}

json_writer& json_writer::end_array()
{
    text_ += ']';
    first_.pop_back();
    return *this;
}

json_writer& json_writer::key(const std::string& name)
{
    separate();
    quoted(name);
    text_ += ':';
    after_key_ = true;
    return *this;
}

json_writer& json_writer::string(const std::string& text)
{
    separate();
    quoted(text);
    return *this;
}

json_writer& json_writer::number(double v)
{
    if (!std::isfinite(v)) {
        // null() calls separate() itself, so this return must come before the call below, or a
        // stray comma would follow the key.
        return null();
    }
    separate();
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    text_.append(buf, r.ptr);
    return *this;
}

json_writer& json_writer::integer(std::int64_t v)
{
    separate();
    text_ += std::to_string(v);
    return *this;
}

json_writer& json_writer::unsigned_integer(std::uint64_t v)
{
    separate();
    text_ += std::to_string(v);
    return *this;
}

json_writer& json_writer::boolean(bool v)
{
    separate();
    text_ += v ? "true" : "false";
    return *this;
}

json_writer& json_writer::null()
{
    separate();
    text_ += "null";
    return *this;
}

}  // namespace kpk
