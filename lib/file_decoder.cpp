// Reading .kpk files (kralopak_file.h): the header gathered and checked,
// the blocks walked and decoded with their books kept, the trailer
// gathered to the end of the file and every checksum compared with it.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "file_format.h"
#include "kralopak_file.h"
#include "pipeline.h"

using namespace kralopak::file_format;

namespace {

// The first version's record: the least a caller may pass. One layout on
// every platform: each field at a multiple of its size.
constexpr std::uint32_t INFO_1 = sizeof(kralopak_file_info);
static_assert(offsetof(kralopak_file_info, tags) == 32 && offsetof(kralopak_file_info, samples) == 72 &&
              offsetof(kralopak_file_info, problem_segment) == 88 && sizeof(kralopak_file_info) == 96);

}  // namespace

struct kralopak_file_decoder {
    enum class phase { header, blocks, trailer, closed };
    phase at = phase::header;
    kralopak_file_status failure = KRALOPAK_FILE_OK;  // sticky once set
    std::string problem;
    std::uint64_t problem_offset = 0;
    std::int64_t problem_segment = -1;

    std::vector<std::uint8_t> head;  // the header's bytes as they come
    header h;
    std::unique_ptr<segment_books> segments;
    sample_books sampled;
    block_walk walk;
    std::unique_ptr<trailer_reader> tail;  // the trailer's bytes as they come
    trailer t;
    bool trailer_ok = false;  // t read and checked against the blocks

    // Samples ready to be handed out: a block the next one showed not to
    // be the last, or the last block's own samples once closed.
    std::uint8_t pending[256] = {};
    std::size_t pending_at = 0;
    std::size_t pending_end = 0;
    std::uint64_t handed = 0;

    kralopak_file_status fail(kralopak_file_status status, std::string why, std::uint64_t offset, std::int64_t segment)
    {
        failure = status;
        problem = std::move(why);
        problem_offset = offset;
        problem_segment = segment;
        return status;
    }

    std::uint64_t stream_end() const
    {
        return head.size() + (segments ? segments->bytes() : 0);
    }
    std::int64_t segment_now() const
    {
        return segments ? static_cast<std::int64_t>(segments->segment()) : -1;
    }

    // Takes header bytes from in[0..n-1]; returns the bytes taken. Moves
    // on to the blocks, or fails.
    std::size_t take_header(const std::uint8_t* in, std::size_t n)
    {
        std::size_t taken = 0;
        for (;;) {
            const header_read r = read_header(head.data(), head.size());
            switch (r.is) {
            case header_read::state::done:
                h = r.h;
                segments.reset(new segment_books(h.segment_blocks));
                at = phase::blocks;
                return taken;
            case header_read::state::not_kpk:
                fail(KRALOPAK_FILE_NOT_KPK, "not a .kpk file", 0, -1);
                return taken;
            case header_read::state::damaged:
                fail(KRALOPAK_FILE_BAD_HEADER, "damaged header: " + r.why, 0, -1);
                return taken;
            case header_read::state::newer:
                fail(KRALOPAK_FILE_BAD_HEADER,
                     "format version " + decimal(r.version) + " (this library reads version " + decimal(VERSION) + ")",
                     8, -1);
                return taken;
            case header_read::state::need_more:
                break;
            }
            if (taken == n) {
                return taken;
            }
            const std::size_t want = head.size() < HEADER_FIXED ? HEADER_FIXED : r.size;
            const std::size_t take = want - head.size() < n - taken ? want - head.size() : n - taken;
            head.insert(head.end(), in + taken, in + taken + take);
            taken += take;
        }
    }

    // The blocks have ended where a byte above 7 stands. Throws
    // std::bad_alloc.
    void start_trailer()
    {
        segments->finish();
        tail.reset(new trailer_reader(*segments));
        at = phase::trailer;
    }

    // Takes trailer bytes from in[0..n-1] (all of them: the trailer runs
    // to the end of the file). Fails as soon as they cannot be one.
    void take_trailer(const std::uint8_t* in, std::size_t n)
    {
        const std::size_t taken = tail->take(in, n);
        if (!tail->magic_so_far()) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", tail->first_byte());
            fail(KRALOPAK_FILE_DAMAGED,
                 "damaged blocks: at byte " + decimal(stream_end()) + " (segment " + decimal(segment_now()) +
                     ") a byte " + byte + " begins neither a block nor the trailer",
                 stream_end(), segment_now());
        } else if (tail->seen() > tail->size() || taken < n) {
            fail(KRALOPAK_FILE_DAMAGED,
                 "damaged: bytes follow the trailer, or the trailer is damaged (it should be " + decimal(tail->size()) +
                     " bytes)",
                 stream_end(), -1);
        }
    }

    // One whole block: booked, decoded, and the block before it made
    // ready to hand out. Requires: nothing pending.
    void take_block(const std::uint8_t* coded, std::size_t size)
    {
        segments->block(coded, size);
        std::uint8_t decoded[256];
        std::size_t used = 0;
        std::size_t got = 0;
        kralopak_decode(coded, size, decoded, sizeof decoded, &used, &got);
        if (sampled.blocks() != 0) {
            std::memcpy(pending, sampled.last(), sizeof pending);
            pending_at = 0;
            pending_end = sizeof pending;
        }
        sampled.block(decoded);
    }

    // Hands pending samples to out; returns how many.
    std::size_t hand_out(std::uint8_t* out, std::size_t room)
    {
        const std::size_t n = pending_end - pending_at < room ? pending_end - pending_at : room;
        if (n != 0) {
            std::memcpy(out, pending + pending_at, n);
            pending_at += n;
            handed += n;
        }
        return n;
    }

    // At the end of the input: the trailer read and every checksum
    // compared; the last block's own samples made pending. Requires:
    // nothing pending.
    kralopak_file_status close()
    {
        switch (at) {
        case phase::closed:
            return KRALOPAK_FILE_OK;
        case phase::header:
            if (magic_differences(head.data(), head.size()) != 0) {
                return fail(KRALOPAK_FILE_NOT_KPK, "not a .kpk file", 0, -1);
            }
            return head.empty() ? fail(KRALOPAK_FILE_NOT_KPK, "empty: not a .kpk file", 0, -1)
                                : fail(KRALOPAK_FILE_CUT,
                                       "cut: the file ends inside its header, after " + decimal(head.size()) + " bytes",
                                       head.size(), -1);
        case phase::blocks:
            return walk.held() != 0
                       ? fail(KRALOPAK_FILE_CUT,
                              "cut: the file ends inside the block at byte " + decimal(stream_end()) + " (segment " +
                                  decimal(segment_now()) + "), before its trailer",
                              stream_end(), segment_now())
                       : fail(KRALOPAK_FILE_CUT,
                              "cut: the file ends after " + decimal(segments->blocks()) + " blocks, with no trailer",
                              stream_end(), -1);
        case phase::trailer:
            break;
        }
        if (tail->seen() < tail->size()) {
            return fail(KRALOPAK_FILE_CUT, "cut: the file ends inside its trailer", stream_end() + tail->seen(), -1);
        }
        const std::string why = tail->check(t);
        if (!why.empty()) {
            return fail(KRALOPAK_FILE_DAMAGED, "damaged trailer: " + why, stream_end(), -1);
        }
        trailer_ok = true;
        if (tail->mismatch() >= 0) {
            const segment_list& sums = segments->segments();
            const auto i = static_cast<std::size_t>(tail->mismatch());
            const std::uint64_t from = head.size() + sums[i].start;
            const std::uint64_t to = i + 1 < sums.size() ? head.size() + sums[i + 1].start : stream_end();
            return fail(KRALOPAK_FILE_CHECKSUM,
                        "checksum mismatch: segment " + decimal(i) + " (bytes " + decimal(from) + ".." +
                            decimal(to - 1) + ") is not what was written",
                        from, static_cast<std::int64_t>(i));
        }
        const int real = last_block_samples(t.blocks, t.samples);
        if (sampled.finish(static_cast<std::size_t>(real)) != t.samples_checksum) {
            return fail(KRALOPAK_FILE_CHECKSUM, "checksum mismatch: the decoded samples differ from the encoder's",
                        stream_end(), -1);
        }
        if (real != 0) {
            std::memcpy(pending, sampled.last(), static_cast<std::size_t>(real));
        }
        pending_at = 0;
        pending_end = static_cast<std::size_t>(real);
        at = phase::closed;
        return KRALOPAK_FILE_OK;
    }
};

namespace {

// The loop both calls share, for a decoder with no failure kept: hands out
// the samples pending, then takes one step more, until `out` is full
// (KRALOPAK_FILE_NO_ROOM) or `step` ends the call by returning a status;
// `step` returns std::nullopt to go on. Running out of memory is kept as the
// decoder's failure.
template <class Step>
kralopak_file_status hand_out_and_step(kralopak_file_decoder& d, std::uint8_t* out, std::size_t room,
                                       std::size_t* written, Step step)
{
    if (d.failure != KRALOPAK_FILE_OK) {
        return d.failure;
    }
    try {
        for (;;) {
            *written += d.hand_out(out + *written, room - *written);
            if (d.pending_at != d.pending_end) {
                return KRALOPAK_FILE_NO_ROOM;
            }
            if (const std::optional<kralopak_file_status> end = step()) {
                return *end;
            }
        }
    } catch (const std::bad_alloc&) {
        return d.fail(KRALOPAK_FILE_NO_MEMORY, "out of memory", d.stream_end(), -1);
    }
}

}  // namespace

extern "C" {

kralopak_file_decoder* kralopak_file_decoder_new(void)
{
    return new (std::nothrow) kralopak_file_decoder;
}

void kralopak_file_decoder_free(kralopak_file_decoder* d)
{
    delete d;
}

kralopak_file_status kralopak_file_decoder_next(kralopak_file_decoder* d, const uint8_t** in, size_t* left,
                                                uint8_t* out, size_t room, size_t* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    if (d == nullptr || in == nullptr || left == nullptr || written == nullptr || (*in == nullptr && *left != 0) ||
        (out == nullptr && room != 0)) {
        return KRALOPAK_FILE_INVALID;
    }
    return hand_out_and_step(*d, out, room, written, [&]() -> std::optional<kralopak_file_status> {
        if (*left == 0 || d->at == kralopak_file_decoder::phase::closed) {
            return *left == 0 ? KRALOPAK_FILE_NEED_INPUT : KRALOPAK_FILE_INVALID;
        }
        std::size_t taken = 0;
        switch (d->at) {
        case kralopak_file_decoder::phase::header:
            taken = d->take_header(*in, *left);
            break;
        case kralopak_file_decoder::phase::blocks: {
            const block_walk::step s =
                d->walk.feed(*in, *left, 1, [d](const std::uint8_t* b, std::size_t size) { d->take_block(b, size); });
            taken = s.taken;
            if (s.at_end) {
                d->start_trailer();
            }
            break;
        }
        case kralopak_file_decoder::phase::trailer:
            d->take_trailer(*in, *left);
            taken = *left;
            break;
        case kralopak_file_decoder::phase::closed:
            break;
        }
        *in += taken;
        *left -= taken;
        if (d->failure != KRALOPAK_FILE_OK) {
            return d->failure;
        }
        return std::nullopt;
    });
}

kralopak_file_status kralopak_file_decoder_finish(kralopak_file_decoder* d, uint8_t* out, size_t room, size_t* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    if (d == nullptr || written == nullptr || (out == nullptr && room != 0)) {
        return KRALOPAK_FILE_INVALID;
    }
    // What next left pending, then the last block's own samples.
    return hand_out_and_step(*d, out, room, written, [d]() -> std::optional<kralopak_file_status> {
        if (d->at == kralopak_file_decoder::phase::closed) {
            return KRALOPAK_FILE_OK;
        }
        const kralopak_file_status end = d->close();
        if (end != KRALOPAK_FILE_OK) {
            return end;
        }
        return std::nullopt;
    });
}

kralopak_file_status kralopak_file_decode(kralopak_file_decoder* d, const uint8_t* in, size_t n, uint8_t* out,
                                          size_t room, size_t* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    if (d == nullptr || written == nullptr || (in == nullptr && n != 0) || (out == nullptr && room != 0) ||
        d->at != kralopak_file_decoder::phase::header || !d->head.empty()) {
        return KRALOPAK_FILE_INVALID;
    }
    // A file whose end tells its samples is refused at once when out is
    // too small for them.
    std::uint64_t samples = 0;
    std::uint64_t blocks = 0;
    std::uint64_t tail = 0;
    if (kralopak_file_read_end(n >= KRALOPAK_FILE_END_BYTES ? in + n - KRALOPAK_FILE_END_BYTES : in,
                               n >= KRALOPAK_FILE_END_BYTES ? KRALOPAK_FILE_END_BYTES : 0, &samples, &blocks,
                               &tail) != 0 &&
        samples > room) {
        return KRALOPAK_FILE_NO_ROOM;
    }
    const kralopak_file_status got = kralopak_file_decoder_next(d, &in, &n, out, room, written);
    if (got != KRALOPAK_FILE_NEED_INPUT) {
        return got;
    }
    std::size_t last = 0;
    const kralopak_file_status end = kralopak_file_decoder_finish(d, out + *written, room - *written, &last);
    *written += last;
    return end;
}

kralopak_file_status kralopak_file_info_init(kralopak_file_info* info)
{
    if (info == nullptr) {
        return KRALOPAK_FILE_INVALID;
    }
    std::memset(info, 0, sizeof *info);
    info->size = sizeof *info;
    return KRALOPAK_FILE_OK;
}

kralopak_file_status kralopak_file_decoder_info(const kralopak_file_decoder* d, kralopak_file_info* info)
{
    if (d == nullptr || info == nullptr || info->size < INFO_1) {
        return KRALOPAK_FILE_INVALID;
    }
    kralopak_file_info i;
    kralopak_file_info_init(&i);
    i.header_read = d->segments != nullptr ? 1 : 0;
    if (i.header_read) {
        i.version = VERSION;
        i.rate = d->h.rate;
        i.qlev = d->h.qlev;
        i.qbit = d->h.qbit;
        i.effort = d->h.effort;
        i.segment_blocks = d->h.segment_blocks;
        i.tags = d->h.tags.size();
        i.header_bytes = d->head.size();
        i.blocks = d->segments->blocks();
        i.stream_bytes = d->segments->bytes();
    }
    i.trailer_read = d->trailer_ok ? 1 : 0;
    i.samples = d->trailer_ok ? d->t.samples : d->handed;
    i.problem_offset = d->problem_offset;
    i.problem_segment = d->problem_segment;
    // As much of the record as the caller's has, the fields of a later
    // version 0; its size stays.
    const std::uint32_t size = info->size;
    std::memset(info, 0, size);
    std::memcpy(info, &i, sizeof i);
    info->size = size;
    return KRALOPAK_FILE_OK;
}

kralopak_file_status kralopak_file_decoder_tag(const kralopak_file_decoder* d, size_t i, const char** key,
                                               const char** value)
{
    if (d == nullptr || key == nullptr || value == nullptr || d->segments == nullptr || i >= d->h.tags.size()) {
        return KRALOPAK_FILE_INVALID;
    }
    *key = d->h.tags[i].key.c_str();
    *value = d->h.tags[i].value.c_str();
    return KRALOPAK_FILE_OK;
}

const char* kralopak_file_decoder_problem(const kralopak_file_decoder* d)
{
    return d == nullptr ? "" : d->problem.c_str();
}

int kralopak_file_read_end(const uint8_t* last, size_t n, uint64_t* samples, uint64_t* blocks, uint64_t* trailer_bytes)
{
    if (last == nullptr || samples == nullptr || blocks == nullptr || trailer_bytes == nullptr) {
        return 0;
    }
    const trailer_end e = read_trailer_end(last, n);
    if (!e.ok) {
        return 0;
    }
    *samples = e.samples;
    *blocks = e.blocks;
    *trailer_bytes = e.size;
    return 1;
}

}  // extern "C"

// --- From a reader to a writer ----------------------------------------------------

namespace {

// decoder_run's reader around the caller's: the header read first; then
// the blocks, walked and booked, handed to the stream decoder up to the
// trailer, which is read to the end of the input for the books. Runs on
// the pipeline's reader thread: nothing is thrown out of it.
struct run_reader {
    kralopak_file_decoder* d;
    kralopak::lib::c_reader source;
    std::vector<std::uint8_t> carry;  // bytes read with the header's, behind it
    std::size_t carry_at = 0;
    bool ended = false;
    bool failed = false;  // a read failed

    // One read of the caller's: the count, or READ_FAILED (and failed set).
    std::size_t pull(std::uint8_t* dst, std::size_t room)
    {
        const std::size_t got = kralopak::lib::c_reader::read_through(&source, dst, room);
        failed = failed || got == kralopak::READ_FAILED;
        return got;
    }

    // Reads until the header is read or fails. Returns false when a read
    // failed or the input ended first. Throws std::bad_alloc.
    bool read_header()
    {
        std::uint8_t piece[4096];
        while (d->at == kralopak_file_decoder::phase::header && d->failure == KRALOPAK_FILE_OK) {
            const std::size_t got = pull(piece, sizeof piece);
            if (got == kralopak::READ_FAILED) {
                return false;
            }
            if (got == 0) {
                ended = true;
                return false;
            }
            const std::size_t taken = d->take_header(piece, got);
            carry.assign(piece + taken, piece + got);
        }
        return d->failure == KRALOPAK_FILE_OK;
    }

    // The rest of the input, into the trailer.
    void drain()
    {
        std::uint8_t piece[4096];
        while (d->failure == KRALOPAK_FILE_OK) {
            const std::size_t got = pull(piece, sizeof piece);
            if (got == kralopak::READ_FAILED || got == 0) {
                return;
            }
            d->take_trailer(piece, got);
        }
    }

    // The next bytes of the blocks into dst[0..room-1]; 0 once they
    // ended. Throws std::bad_alloc.
    std::size_t blocks(std::uint8_t* dst, std::size_t room)
    {
        std::size_t got = 0;
        if (carry_at < carry.size()) {
            got = carry.size() - carry_at < room ? carry.size() - carry_at : room;
            std::memcpy(dst, carry.data() + carry_at, got);
            carry_at += got;
        } else {
            got = pull(dst, room);
            if (got == kralopak::READ_FAILED || got == 0) {
                ended = got == 0;
                return got;
            }
        }
        segment_books& books = *d->segments;
        const block_walk::step s =
            d->walk.feed(dst, got, std::numeric_limits<std::size_t>::max(),
                         [&books](const std::uint8_t* b, std::size_t size) { books.block(b, size); });
        if (s.at_end) {
            ended = true;
            d->start_trailer();
            d->take_trailer(dst + s.taken, got - s.taken);
            if (carry_at < carry.size()) {
                d->take_trailer(carry.data() + carry_at, carry.size() - carry_at);
            }
            drain();
        }
        return s.taken;
    }

    std::size_t next(std::uint8_t* dst, std::size_t room)
    {
        if (ended || d->failure != KRALOPAK_FILE_OK) {
            return 0;
        }
        try {
            return blocks(dst, room);
        } catch (const std::bad_alloc&) {
            // The run stops as at a failed read; the failure is kept.
            d->fail(KRALOPAK_FILE_NO_MEMORY, "out of memory", d->stream_end(), -1);
            return kralopak::READ_FAILED;
        }
    }
};

kralopak_status read_blocks(void* self, std::uint8_t* dst, std::size_t room, std::size_t* got)
{
    *got = static_cast<run_reader*>(self)->next(dst, room);
    return *got == kralopak::READ_FAILED ? KRALOPAK_READ_FAILED : KRALOPAK_OK;
}

// decoder_run's writer around the caller's: each block's samples go into
// the books, and out once the next block shows they are not the last. The
// stream decoder writes whole blocks only.
struct run_writer {
    kralopak_file_decoder* d;
    kralopak_write_fn write;
    void* context;

    bool take(const std::uint8_t* samples, std::size_t size)
    {
        const std::size_t count = size / 256;
        if (count == 0) {
            return true;
        }
        if (d->sampled.blocks() != 0 && write(context, d->sampled.last(), 256) != KRALOPAK_OK) {
            return false;
        }
        if (count > 1 && write(context, samples, (count - 1) * 256) != KRALOPAK_OK) {
            return false;
        }
        d->handed += (d->sampled.blocks() != 0 ? 256 : 0) + (count - 1) * 256;
        d->sampled.blocks(samples, count);
        return true;
    }
};

kralopak_status write_samples(void* self, const std::uint8_t* data, std::size_t size)
{
    return static_cast<run_writer*>(self)->take(data, size) ? KRALOPAK_OK : KRALOPAK_WRITE_FAILED;
}

}  // namespace

extern "C" kralopak_file_status kralopak_file_decoder_run(kralopak_file_decoder* d, const kralopak_params* p,
                                                          kralopak_read_fn read, void* reader, kralopak_write_fn write,
                                                          void* writer, kralopak_stats* stats)
{
    std::size_t unused = 0;
    if (d == nullptr || read == nullptr || write == nullptr || p == nullptr ||
        kralopak_encode(p, nullptr, 0, nullptr, 0, &unused) != KRALOPAK_OK ||
        (stats != nullptr && stats->size < sizeof *stats) || d->at != kralopak_file_decoder::phase::header ||
        !d->head.empty()) {
        return KRALOPAK_FILE_INVALID;
    }
    run_reader r{d, {read, reader}, {}, 0, false, false};
    try {
        if (!r.read_header()) {
            if (r.failed) {
                return KRALOPAK_FILE_READ_FAILED;
            }
            return d->failure != KRALOPAK_FILE_OK ? d->failure : d->close();
        }
    } catch (const std::bad_alloc&) {
        return KRALOPAK_FILE_NO_MEMORY;
    }
    run_writer w{d, write, writer};
    const kralopak_status end = kralopak_decode_stream(p, read_blocks, &r, write_samples, &w, stats);
    if (d->failure == KRALOPAK_FILE_NO_MEMORY) {
        return d->failure;
    }
    if (r.failed) {
        return KRALOPAK_FILE_READ_FAILED;
    }
    switch (end) {
    case KRALOPAK_OK:
    case KRALOPAK_TRUNCATED:  // the walk holds the cut block: close says so
        break;
    case KRALOPAK_WRITE_FAILED:
        return KRALOPAK_FILE_WRITE_FAILED;
    case KRALOPAK_NO_MEMORY:
        return KRALOPAK_FILE_NO_MEMORY;
    default:
        return KRALOPAK_FILE_INVALID;
    }
    if (d->failure != KRALOPAK_FILE_OK) {
        return d->failure;
    }
    try {
        const kralopak_file_status closed = d->close();
        if (closed != KRALOPAK_FILE_OK) {
            return closed;
        }
    } catch (const std::bad_alloc&) {
        return KRALOPAK_FILE_NO_MEMORY;
    }
    const std::size_t last = d->pending_end;
    if (last != 0 && write(writer, d->pending, last) != KRALOPAK_OK) {
        return KRALOPAK_FILE_WRITE_FAILED;
    }
    d->pending_at = last;
    d->handed += last;
    return KRALOPAK_FILE_OK;
}
