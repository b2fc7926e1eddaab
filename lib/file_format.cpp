// The .kpk file format's header, trailer and books (file_format.h).
#include "file_format.h"

#include <cstring>
#include <iterator>
#include <limits>

namespace kralopak::file_format {

namespace {

// Least significant byte first, whatever the machine's own byte order. Bits above the given count
// of bytes are dropped silently, so v must fit: 0x1234 in 4 bytes becomes 34 12 00 00.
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

// Cuts the key to KEY_MAX bytes and shows unprintable ones as '?', so that a message quoting a bad
// key stays short and printable.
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
    // Room for the largest 64-bit value, 18446744073709551615, which has 20 digits.
    char digits[20];
    std::size_t n = 0;
    // The body runs once even for 0, which gives "0". Digits come lowest first: 507 fills the
    // buffer with 7, 0, 5 and is read back in reverse.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return std::string(std::make_reverse_iterator(digits + n), std::make_reverse_iterator(digits));
}

std::string decimal(std::int64_t v)
{
    std::string out = v < 0 ? "-" : "";
    // The sign is removed in unsigned arithmetic, because negating the smallest int64 would
    // overflow.
    out +=
        decimal(v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
    return out;
}

// write_trailer stores this value and trailer_reader::check compares it with a digest built in
// pieces, so both must stay the same hash function.
std::uint64_t checksum(const void* data, std::size_t n)
{
    return xxh64(data, n);
}

// Strict UTF-8 without NUL bytes. Empty text passes.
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
        // The count of continuation bytes, the code point so far, and the smallest code point that
        // needs this length.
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
        // n - i counts the lead byte too, so a sequence cut short by the end is refused before s
        // is read past n: E2 82 at the end leaves 2 bytes where more is 2.
        if (n - i <= more) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 is overlong, ED A0 80 is the
        // surrogate 0xD800 and F4 90 80 80 is 0x110000.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

// Returns an empty string when the tag is fine. The key is checked first, so the later messages
// can quote it unaltered. An empty value is allowed.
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

// Returns the first problem found, or an empty string. The encoder's tag call and read_header both
// use it, so tags are held to the same rules when written and when read.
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
    if (h.segment_blocks < SEGMENT_BLOCKS_MIN || h.segment_blocks > SEGMENT_BLOCKS_MAX) {
        return "segments of " + decimal(h.segment_blocks) + " blocks (" + decimal(SEGMENT_BLOCKS_MIN) + " to " +
               decimal(SEGMENT_BLOCKS_MAX) + ")";
    }
    // Checked before the loop, which compares each key with all earlier ones and so grows with the
    // square of the count.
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

namespace {

// One tag's bytes: key length, key, value length, value.
std::size_t tag_size(const tag& t)
{
    return 1 + t.key.size() + 2 + t.value.size();
}

}  // namespace

// The exact length write_header produces, not an estimate: the encoder sizes its output room by
// it. HEADER_MIN covers the fixed fields and the checksum, so a change to the layout must be made
// in both.
std::size_t header_size(const header& h)
{
    std::size_t size = HEADER_MIN;
    for (const tag& t : h.tags) {
        size += tag_size(t);
    }
    return size;
}

// Checks nothing and narrows the fields to their stored widths, so h must be one that
// header_problem accepts.
std::vector<std::uint8_t> write_header(const header& h)
{
    std::vector<std::uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
    out.reserve(header_size(h));
    out.push_back(VERSION);
    out.push_back(static_cast<std::uint8_t>(h.qlev));
    out.push_back(static_cast<std::uint8_t>(h.qbit));
    out.push_back(static_cast<std::uint8_t>(h.effort));
    put_le(out, h.rate, 4);
    put_le(out, h.segment_blocks, 4);
    put_le(out, header_size(h) - HEADER_MIN, 4);
    for (const tag& t : h.tags) {
        out.push_back(static_cast<std::uint8_t>(t.key.size()));
        out.insert(out.end(), t.key.begin(), t.key.end());
        put_le(out, t.value.size(), 2);
        out.insert(out.end(), t.value.begin(), t.value.end());
    }
    // Covers every byte before it, so it has to be appended last.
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

// Parses from the file's first byte at each call. While in is too short to decide, r goes back
// with its state untouched; once r.size is set, it tells how many bytes the whole header takes.
header_read read_header(const std::uint8_t* in, std::size_t n)
{
    header_read r;
    // The magic, as far as it has come: one byte of it changed is a
    // damaged file, more is another kind of file.
    const int differ = magic_differences(in, n);
    // Two wrong bytes settle it even before the whole magic has come. A single wrong byte has to
    // wait, since the next one may differ too.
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
    // Looked at before the checksum, so nothing after this byte is interpreted for another
    // version.
    r.version = in[8];
    if (r.version != VERSION) {
        r.is = header_read::state::newer;
        return r;
    }
    // The length is needed to find the checksum, so it is used before it can be verified. The
    // limit keeps a damaged length from asking for gigabytes more input.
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
    // From here on each early return means damaged and only has to say why; the state becomes done
    // at the very end.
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
        // The key and the two bytes of the value's length must both fit. With 5 bytes left and a
        // key of 4, 5 < 6 refuses the tag.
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
    // A matching checksum only shows that the bytes are as written, so the values still have to
    // pass the rules.
    r.why = header_problem(h);
    if (r.why.empty()) {
        r.is = header_read::state::done;
    }
    return r;
}

// Rounds up without a sum that could overflow: 10 blocks in segments of 4 give 2 + 1 = 3.
// segment_blocks must not be 0.
std::uint64_t segments_of(std::uint64_t blocks, std::uint32_t segment_blocks)
{
    return blocks / segment_blocks + (blocks % segment_blocks != 0);
}

// Returns 0 when the size does not fit size_t; callers must test for it, as the encoder's
// trailer_bound does.
std::size_t trailer_size(std::uint64_t blocks, std::uint32_t segment_blocks)
{
    const std::uint64_t segments = segments_of(blocks, segment_blocks);
    if (segments > (std::numeric_limits<std::size_t>::max() - TRAILER_MIN) / CHECKSUM_SIZE) {
        return 0;
    }
    return TRAILER_MIN + static_cast<std::size_t>(segments) * CHECKSUM_SIZE;
}

// Takes only closed segments from the books, so segment_books::finish has to come first. The field
// order after the sums is what read_trailer_end and trailer_reader::check rely on for their
// offsets.
std::vector<std::uint8_t> write_trailer(const segment_books& books, const trailer& t)
{
    const segment_list& sums = books.segments();
    std::vector<std::uint8_t> out(TRAILER_MAGIC, TRAILER_MAGIC + sizeof TRAILER_MAGIC);
    out.reserve(TRAILER_MIN + sums.size() * CHECKSUM_SIZE);
    for (std::size_t i = 0; i < sums.size(); ++i) {
        put_le(out, sums[i].checksum, 8);
    }
    put_le(out, t.blocks, 8);
    put_le(out, t.samples, 8);
    put_le(out, t.samples_checksum, 8);
    // The size of the whole trailer: what is out already, this field itself, the checksum and the
    // end magic.
    put_le(out, out.size() + 8 + CHECKSUM_SIZE + sizeof END_MAGIC, 8);
    put_le(out, checksum(out.data(), out.size()), 8);
    out.insert(out.end(), END_MAGIC, END_MAGIC + sizeof END_MAGIC);
    return out;
}

// Returns 1 to 256, 0 for an empty sound, or -1 when the counts disagree. With 3 blocks, 600
// samples give 600 - 512 = 88, while 512 or 769 give -1.
int last_block_samples(std::uint64_t blocks, std::uint64_t samples)
{
    if (blocks == 0) {
        return samples == 0 ? 0 : -1;
    }
    // The first test keeps blocks * 256 in the later ones from overflowing.
    if (blocks > std::numeric_limits<std::uint64_t>::max() / 256 || samples > blocks * 256 ||
        samples <= (blocks - 1) * 256) {
        return -1;
    }
    return static_cast<int>(samples - (blocks - 1) * 256);
}

// Finds a trailer from the last n bytes of a file. Only the end magic and the plausibility of the
// counts are tested, not the checksum, and the size is returned as the file states it.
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

// --- The books -------------------------------------------------------------------

void segment_list::push_back(const segment_sum& s)
{
    // Full chunks stay where they are as the list grows. If memory runs out here, size_ has not
    // changed and the new chunk is freed.
    if (size_ % CHUNK == 0) {
        std::unique_ptr<segment_sum[]> chunk(new segment_sum[CHUNK]);
        chunks_.push_back(std::move(chunk));
    }
    chunks_[size_ / CHUNK][size_ % CHUNK] = s;
    ++size_;
}

// A block may come in several pieces; they stay in pending_ until end_block. An empty piece opens
// no segment.
void segment_books::add(const std::uint8_t* data, std::size_t n)
{
    if (n != 0) {
        if (!open_) {
            start_ = bytes_ + pending_;
            open_ = true;
        }
        hash_.update(data, n);
        pending_ += n;
    }
}

void segment_books::close_segment()
{
    // The only step that can throw comes first, so a failure leaves the hash and the open segment
    // intact.
    closed_.push_back(segment_sum{start_, hash_.digest()});
    hash_.reset();
    open_ = false;
}

void segment_books::end_block()
{
    // The block counts once its segment is booked, so that a failure
    // leaves the books as before it.
    if ((blocks_ + 1) % segment_blocks_ == 0) {
        close_segment();
    }
    ++blocks_;
    bytes_ += pending_;
    pending_ = 0;
}

// Closes a last segment shorter than the others. Does nothing when the blocks filled their
// segments exactly, or when called again.
void segment_books::finish()
{
    if (open_) {
        close_segment();
    }
}

// The expected size is fixed here from the segments booked, so the books must be finished before.
trailer_reader::trailer_reader(const segment_books& books)
    : books_(books), size_(TRAILER_MIN + static_cast<std::uint64_t>(books.segments().size()) * CHECKSUM_SIZE)
{}

// Accepts pieces of any cut, since sum_, magic_ and end_ keep their bytes between calls. Returns
// how many bytes it took, which may be fewer than n.
std::size_t trailer_reader::take(const std::uint8_t* in, std::size_t n)
{
    // One byte beyond the trailer is let in, so that seen_ exceeding size_ reveals data after it
    // without reading the rest.
    const std::uint64_t room = size_ + 1 - seen_;
    const std::size_t count = n < room ? n : static_cast<std::size_t>(room);
    const std::uint64_t sums_end = size_ - TRAILER_END;
    const std::uint64_t hashed_end = size_ - sizeof END_MAGIC - CHECKSUM_SIZE;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = seen_ + i;
        const std::uint8_t b = in[i];
        if (at < sizeof TRAILER_MAGIC) {
            magic_[at] = b;
        } else if (at < sums_end) {
            const std::uint64_t k = (at - sizeof TRAILER_MAGIC) % CHECKSUM_SIZE;
            sum_[k] = b;
            if (k + 1 == CHECKSUM_SIZE) {
                const std::uint64_t segment = (at - sizeof TRAILER_MAGIC) / CHECKSUM_SIZE;
                // Only the first differing segment is kept; a negative mismatch_ means none so
                // far.
                if (mismatch_ < 0 && get_le(sum_, 8) != books_.segments()[static_cast<std::size_t>(segment)].checksum) {
                    mismatch_ = static_cast<std::int64_t>(segment);
                }
            }
        } else if (at < size_) {
            end_[at - sums_end] = b;
        }
    }
    // The checksum's part of what came, at once.
    if (seen_ < hashed_end) {
        // The trailer's checksum covers neither itself nor the end magic, so the piece is cut
        // where they begin.
        const std::uint64_t left = hashed_end - seen_;
        hash_.update(in, count < left ? count : static_cast<std::size_t>(left));
    }
    seen_ += count;
    return count;
}

// True before any byte has come, as nothing differs yet.
bool trailer_reader::magic_so_far() const
{
    const std::size_t seen = seen_ < sizeof TRAILER_MAGIC ? static_cast<std::size_t>(seen_) : sizeof TRAILER_MAGIC;
    return std::memcmp(magic_, TRAILER_MAGIC, seen) == 0;
}

// Meaningful only once all size_ bytes were taken. It does not report mismatch_ or the first
// magic, and t.samples_checksum is handed over without being compared.
std::string trailer_reader::check(trailer& t) const
{
    const std::uint8_t* f = end_;
    if (std::memcmp(f + TRAILER_END - sizeof END_MAGIC, END_MAGIC, sizeof END_MAGIC) != 0) {
        return "the trailer's last bytes are damaged";
    }
    // Comes before the fields are read, so that damage is reported as such and not as odd counts.
    if (get_le(f + 32, 8) != hash_.digest()) {
        return "the trailer's checksum does not match";
    }
    t.blocks = get_le(f, 8);
    t.samples = get_le(f + 8, 8);
    t.samples_checksum = get_le(f + 16, 8);
    if (get_le(f + 24, 8) != size_) {
        return "the trailer's size field says " + decimal(get_le(f + 24, 8)) + " bytes, it is " + decimal(size_);
    }
    if (t.blocks != books_.blocks()) {
        return "the trailer counts " + decimal(t.blocks) + " blocks, the file holds " + decimal(books_.blocks());
    }
    if (last_block_samples(t.blocks, t.samples) < 0) {
        return "the trailer's " + decimal(t.samples) + " samples do not fit " + decimal(t.blocks) + " blocks";
    }
    return {};
}

void sample_books::block(const std::uint8_t* samples)
{
    blocks(samples, 1);
}

// Holds the newest block back in last_, because only finish knows how many of its samples are real
// and padding must not be hashed. After A and B, A is hashed and B held; C then releases B.
void sample_books::blocks(const std::uint8_t* samples, std::size_t count)
{
    if (count == 0) {
        return;
    }
    if (blocks_ != 0) {
        hash_.update(last_, sizeof last_);
    }
    hash_.update(samples, (count - 1) * sizeof last_);
    std::memcpy(last_, samples + (count - 1) * sizeof last_, sizeof last_);
    blocks_ += count;
}

// real must not exceed the held block. For 600 samples in 3 blocks, two were hashed whole and 88
// samples of the third are added here. The hash is changed, so call it once, after the last block.
std::uint64_t sample_books::finish(std::size_t real)
{
    if (blocks_ != 0 && real != 0) {
        hash_.update(last_, real);
    }
    return hash_.digest();
}

}  // namespace kralopak::file_format
