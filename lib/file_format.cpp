// The .kpk file format's header, trailer and books (file_format.h).
#include "file_format.h"

#include <cstring>
#include <iterator>
#include <limits>

#include "xxh64.h"

namespace kralopak::file_format {

namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

std::uint64_t get_le(const std::uint8_t* in, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | in[i];
    }
    return v;
}

bool is_key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string shown_key(const std::string& key)
{
    std::string out;
    for (const char c : key.substr(0, KEY_MAX)) {
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return out;
}

}  // namespace

std::string decimal(std::uint64_t v)
{
    char digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return std::string(std::make_reverse_iterator(digits + n), std::make_reverse_iterator(digits));
}

std::string decimal(std::int64_t v)
{
    std::string out = v < 0 ? "-" : "";
    out +=
        decimal(v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
    return out;
}

std::uint64_t checksum(const void* data, std::size_t n)
{
    return xxh64(data, n);
}

bool is_utf8_text(const char* bytes, std::size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c == 0) {
            return false;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t more = 0;
        std::uint32_t cp = 0;
        std::uint32_t least = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07, least = 0x10000;
        } else {
            return false;  // a continuation byte, an overlong lead or above U+10FFFF
        }
        if (n - i <= more) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

std::string tag_problem(const std::string& key, const std::string& value)
{
    if (key.empty() || key.size() > KEY_MAX) {
        return "a tag key of " + decimal(key.size()) + " bytes (1 to " + decimal(KEY_MAX) + ")";
    }
    for (const char c : key) {
        if (!is_key_char(c)) {
            return "the tag key '" + shown_key(key) + "' has characters other than a-z, 0-9 and _";
        }
    }
    if (value.size() > VALUE_MAX) {
        return "tag " + key + " is " + decimal(value.size()) + " bytes long (at most " + decimal(VALUE_MAX) + ")";
    }
    if (!is_utf8_text(value.data(), value.size())) {
        return "tag " + key + " is not valid UTF-8 text";
    }
    return {};
}

std::string header_problem(const header& h)
{
    if (h.rate == 0 || h.rate > RATE_MAX) {
        return "a sample rate of " + decimal(h.rate) + " Hz (1 to " + decimal(RATE_MAX) + ")";
    }
    if (h.qlev < 1 || h.qlev > 255) {
        return "qlev " + decimal(h.qlev) + " (1 to 255)";
    }
    if (h.qbit < 1 || h.qbit > 8) {
        return "qbit " + decimal(h.qbit) + " (1 to 8)";
    }
    if (h.effort < 0 || h.effort > 2) {
        return "effort " + decimal(h.effort) + " (0 to 2)";
    }
    if (h.segment_blocks == 0 || h.segment_blocks > SEGMENT_BLOCKS_MAX) {
        return "segments of " + decimal(h.segment_blocks) + " blocks (1 to " + decimal(SEGMENT_BLOCKS_MAX) + ")";
    }
    if (h.tags.size() > TAGS_MAX) {
        return decimal(h.tags.size()) + " tags (at most " + decimal(TAGS_MAX) + ")";
    }
    for (std::size_t i = 0; i < h.tags.size(); ++i) {
        std::string why = tag_problem(h.tags[i].key, h.tags[i].value);
        if (!why.empty()) {
            return why;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (h.tags[j].key == h.tags[i].key) {
                return "tag " + h.tags[i].key + " given twice";
            }
        }
    }
    return {};
}

std::vector<std::uint8_t> write_header(const header& h)
{
    std::vector<std::uint8_t> tags;
    for (const tag& t : h.tags) {
        tags.push_back(static_cast<std::uint8_t>(t.key.size()));
        tags.insert(tags.end(), t.key.begin(), t.key.end());
        put_le(tags, t.value.size(), 2);
        tags.insert(tags.end(), t.value.begin(), t.value.end());
    }
    std::vector<std::uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
    out.push_back(VERSION);
    out.push_back(static_cast<std::uint8_t>(h.qlev));
    out.push_back(static_cast<std::uint8_t>(h.qbit));
    out.push_back(static_cast<std::uint8_t>(h.effort));
    put_le(out, h.rate, 4);
    put_le(out, h.segment_blocks, 4);
    put_le(out, tags.size(), 4);
    out.insert(out.end(), tags.begin(), tags.end());
    put_le(out, checksum(out.data(), out.size()), 8);
    return out;
}

int magic_differences(const std::uint8_t* in, std::size_t n)
{
    int differ = 0;
    for (std::size_t i = 0; i < n && i < sizeof MAGIC; ++i) {
        differ += in[i] != MAGIC[i];
    }
    return differ;
}

header_read read_header(const std::uint8_t* in, std::size_t n)
{
    header_read r;
    // The magic, as far as it has come: one byte of it changed is a
    // damaged file, more is another kind of file.
    const int differ = magic_differences(in, n);
    if (differ > 1) {
        r.is = header_read::state::not_kpk;
        return r;
    }
    if (n < sizeof MAGIC) {
        return r;
    }
    if (differ == 1) {
        r.is = header_read::state::damaged;
        r.why = "a byte of its magic number is changed";
        return r;
    }
    if (n < HEADER_FIXED) {
        return r;
    }
    r.version = in[8];
    if (r.version != VERSION) {
        r.is = header_read::state::newer;
        return r;
    }
    const std::uint64_t area = get_le(in + 20, 4);
    if (area > TAG_AREA_MAX) {
        r.is = header_read::state::damaged;
        r.why = "the header's tag area of " + decimal(area) + " bytes is longer than any header holds";
        return r;
    }
    r.size = HEADER_MIN + static_cast<std::size_t>(area);
    if (n < r.size) {
        return r;
    }
    r.is = header_read::state::damaged;
    if (get_le(in + r.size - CHECKSUM_SIZE, 8) != checksum(in, r.size - CHECKSUM_SIZE)) {
        r.why = "the header's checksum does not match";
        return r;
    }
    header& h = r.h;
    h.qlev = in[9];
    h.qbit = in[10];
    h.effort = in[11];
    h.rate = static_cast<std::uint32_t>(get_le(in + 12, 4));
    h.segment_blocks = static_cast<std::uint32_t>(get_le(in + 16, 4));
    const std::uint8_t* t = in + HEADER_FIXED;
    const std::uint8_t* end = t + area;
    while (t < end) {
        if (h.tags.size() == TAGS_MAX) {
            r.why = "more than " + decimal(TAGS_MAX) + " tags";
            return r;
        }
        const std::size_t key = *t++;
        if (static_cast<std::size_t>(end - t) < key + 2) {
            r.why = "a tag runs past the header's tag area";
            return r;
        }
        tag g;
        g.key.assign(reinterpret_cast<const char*>(t), key);
        t += key;
        const std::size_t value = static_cast<std::size_t>(get_le(t, 2));
        t += 2;
        if (static_cast<std::size_t>(end - t) < value) {
            r.why = "a tag runs past the header's tag area";
            return r;
        }
        g.value.assign(reinterpret_cast<const char*>(t), value);
        t += value;
        h.tags.push_back(std::move(g));
    }
    r.why = header_problem(h);
    if (r.why.empty()) {
        r.is = header_read::state::done;
    }
    return r;
}

std::uint64_t segments_of(std::uint64_t blocks, std::uint32_t segment_blocks)
{
    return blocks / segment_blocks + (blocks % segment_blocks != 0);
}

std::size_t trailer_size(std::uint64_t blocks, std::uint32_t segment_blocks)
{
    const std::uint64_t segments = segments_of(blocks, segment_blocks);
    if (segments > (std::numeric_limits<std::size_t>::max() - TRAILER_MIN) / CHECKSUM_SIZE) {
        return 0;
    }
    return TRAILER_MIN + static_cast<std::size_t>(segments) * CHECKSUM_SIZE;
}

std::vector<std::uint8_t> write_trailer(const trailer& t)
{
    std::vector<std::uint8_t> out(TRAILER_MAGIC, TRAILER_MAGIC + sizeof TRAILER_MAGIC);
    for (const std::uint64_t s : t.segments) {
        put_le(out, s, 8);
    }
    put_le(out, t.blocks, 8);
    put_le(out, t.samples, 8);
    put_le(out, t.samples_checksum, 8);
    put_le(out, out.size() + 8 + CHECKSUM_SIZE + sizeof END_MAGIC, 8);
    put_le(out, checksum(out.data(), out.size()), 8);
    out.insert(out.end(), END_MAGIC, END_MAGIC + sizeof END_MAGIC);
    return out;
}

int last_block_samples(std::uint64_t blocks, std::uint64_t samples)
{
    if (blocks == 0) {
        return samples == 0 ? 0 : -1;
    }
    if (blocks > std::numeric_limits<std::uint64_t>::max() / 256 || samples > blocks * 256 ||
        samples <= (blocks - 1) * 256) {
        return -1;
    }
    return static_cast<int>(samples - (blocks - 1) * 256);
}

trailer_end read_trailer_end(const std::uint8_t* last, std::size_t n)
{
    trailer_end e;
    if (n < TRAILER_END || std::memcmp(last + n - sizeof END_MAGIC, END_MAGIC, sizeof END_MAGIC) != 0) {
        return e;
    }
    const std::uint8_t* f = last + n - TRAILER_END;
    const std::uint64_t blocks = get_le(f, 8);
    const std::uint64_t samples = get_le(f + 8, 8);
    const std::uint64_t size = get_le(f + 24, 8);
    if (last_block_samples(blocks, samples) < 0 || size < TRAILER_MIN || (size - TRAILER_MIN) % CHECKSUM_SIZE != 0) {
        return e;
    }
    e = trailer_end{true, blocks, samples, size};
    return e;
}

std::string read_trailer(const std::uint8_t* in, std::size_t n, std::uint64_t blocks, std::uint32_t segment_blocks,
                         trailer& t)
{
    const std::size_t want = trailer_size(blocks, segment_blocks);
    if (n < TRAILER_MIN || want == 0 || n != want) {
        const trailer_end e = read_trailer_end(in, n);
        if (e.ok && e.size == n && e.blocks != blocks) {
            return "the trailer counts " + decimal(e.blocks) + " blocks, the file holds " + decimal(blocks);
        }
        return n < want ? "the file ends inside its trailer"
                        : "the trailer is " + decimal(n) + " bytes, not the " + decimal(want) + " of a file of " +
                              decimal(blocks) + " blocks";
    }
    const std::size_t sums = n - TRAILER_END;
    if (std::memcmp(in + n - sizeof END_MAGIC, END_MAGIC, sizeof END_MAGIC) != 0) {
        return "the trailer's last bytes are damaged";
    }
    if (get_le(in + n - 4 - CHECKSUM_SIZE, 8) != checksum(in, n - 4 - CHECKSUM_SIZE)) {
        return "the trailer's checksum does not match";
    }
    const std::uint8_t* f = in + sums;
    t.blocks = get_le(f, 8);
    t.samples = get_le(f + 8, 8);
    t.samples_checksum = get_le(f + 16, 8);
    if (get_le(f + 24, 8) != n) {
        return "the trailer's size field says " + decimal(get_le(f + 24, 8)) + " bytes, it is " + decimal(n);
    }
    if (t.blocks != blocks) {
        return "the trailer counts " + decimal(t.blocks) + " blocks, the file holds " + decimal(blocks);
    }
    if (last_block_samples(t.blocks, t.samples) < 0) {
        return "the trailer's " + decimal(t.samples) + " samples do not fit " + decimal(t.blocks) + " blocks";
    }
    t.segments.clear();
    for (std::size_t at = sizeof TRAILER_MAGIC; at < sums; at += CHECKSUM_SIZE) {
        t.segments.push_back(get_le(in + at, 8));
    }
    return {};
}

// --- The books -------------------------------------------------------------------

struct segment_books::state {
    xxh64_state hash;
};

segment_books::segment_books(std::uint32_t segment_blocks) : s_(new state), segment_blocks_(segment_blocks) {}

segment_books::~segment_books() = default;

void segment_books::add(const std::uint8_t* data, std::size_t n)
{
    if (n != 0) {
        if (!open_) {
            starts_.push_back(bytes_ + pending_);
        }
        s_->hash.update(data, n);
        pending_ += n;
        open_ = true;
    }
}

void segment_books::end_block()
{
    ++blocks_;
    bytes_ += pending_;
    pending_ = 0;
    if (blocks_ % segment_blocks_ == 0) {
        sums_.push_back(s_->hash.digest());
        open_ = false;
    }
}

std::vector<std::uint64_t> segment_books::finish()
{
    if (open_) {
        sums_.push_back(s_->hash.digest());
        open_ = false;
    }
    return sums_;
}

struct sample_books::state {
    xxh64_state hash;
};

sample_books::sample_books() : s_(new state) {}

sample_books::~sample_books() = default;

void sample_books::block(const std::uint8_t* samples)
{
    blocks(samples, 1);
}

void sample_books::blocks(const std::uint8_t* samples, std::size_t count)
{
    if (count == 0) {
        return;
    }
    if (blocks_ != 0) {
        s_->hash.update(last_, sizeof last_);
    }
    s_->hash.update(samples, (count - 1) * sizeof last_);
    std::memcpy(last_, samples + (count - 1) * sizeof last_, sizeof last_);
    blocks_ += count;
}

std::uint64_t sample_books::finish(std::size_t real)
{
    if (blocks_ != 0 && real != 0) {
        s_->hash.update(last_, real);
    }
    return s_->hash.digest();
}

}  // namespace kralopak::file_format
