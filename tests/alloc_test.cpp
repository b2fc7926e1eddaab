// The .kpk file layer short of memory, in a binary of its own: operator
// new is replaced so that, while armed, its k-th call fails. Every entry
// point of the file encoder and decoder, and their runs on one and on
// three threads, then returns its own status for it (null, NO_MEMORY)
// with no exception escaping, and gives the right bytes when it returns
// OK. The same hook counts the bytes held on the heap: a file reader's
// grow by 16 bytes a segment, whatever the route.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "file_format.h"
#include "kralopak.h"
#include "kralopak_file.h"
#include "support/library_calls.h"
#include "support/memory_io.h"
#include "support/signals.h"
#include "xxh64.h"

namespace {

// The counters are atomic because the three-thread runs may allocate from several threads at once.
std::atomic<bool> armed{false};
std::atomic<long> calls{0};    // allocations while armed
std::atomic<long> fail_at{0};  // the armed call that fails
// live and peak count the bytes asked for, without padding or bookkeeping, and do so whether or
// not the hook is armed.
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

// The test of armed comes first, so unarmed calls leave the count alone. fetch_add gives the value
// before the addition, hence the + 1: with fail_at 1 the first armed call fails. Each call draws
// its own number, so just one fails and later ones go through.
bool this_one_fails()
{
    return armed.load() && calls.fetch_add(1) + 1 == fail_at.load();
}

// n bytes aligned to `align`, with their size and the offset to the
// allocation kept just before them; null when there is none.
void* take(std::size_t n, std::size_t align)
{
    // The step is at least two words, so that the size and the offset fit in front of the user's
    // bytes. With 8-byte words, n = 10 and align = 0 give a = 16 and total = 41 / 16 * 16 = 32: 16
    // bytes in front and 16 for the caller. Rounding total to a multiple of a is what
    // aligned_alloc asks for.
    const std::size_t a = align < 2 * sizeof(std::size_t) ? 2 * sizeof(std::size_t) : align;
    const std::size_t total = (n + a + a - 1) / a * a;
    auto* raw = static_cast<unsigned char*>(std::aligned_alloc(a, total));
    if (raw == nullptr) {
        return nullptr;
    }
    // Moving on by exactly one alignment step keeps the user's pointer aligned as raw is.
    auto* user = raw + a;
    reinterpret_cast<std::size_t*>(user)[-1] = n;
    reinterpret_cast<std::size_t*>(user)[-2] = a;
    const long long now = live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    long long top = peak.load();
    // A failed exchange reloads top, so the loop ends either when this thread has stored its value
    // or when another has stored one at least as high.
    while (now > top && !peak.compare_exchange_weak(top, now)) {}
    return user;
}

// Takes size and offset from the two words that take() wrote, so it needs neither a size nor an
// alignment from its caller. A pointer that did not come from take() must not reach it.
void give(void* p) noexcept
{
    if (p == nullptr) {
        return;
    }
    auto* user = static_cast<unsigned char*>(p);
    live.fetch_sub(static_cast<long long>(reinterpret_cast<std::size_t*>(user)[-1]));
    std::free(user - reinterpret_cast<std::size_t*>(user)[-2]);
}

// An injected failure and a real one take the same path from here: both become std::bad_alloc.
void* throwing(std::size_t n, std::size_t align)
{
    void* p = this_one_fails() ? nullptr : take(n, align);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

// The form for nothrow new: it reports by null, since an exception leaving a noexcept function
// would end the program.
void* quiet(std::size_t n, std::size_t align) noexcept
{
    return this_one_fails() ? nullptr : take(n, align);
}

}  // namespace

// All the forms of new and delete below are replaced together. A block from take() begins before
// the pointer handed out, so a delete left to the standard library would free the wrong address,
// and give() would read words nobody wrote for a block from a library new.
void* operator new(std::size_t n)
{
    return throwing(n, 0);
}
void* operator new[](std::size_t n)
{
    return throwing(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a)
{
    return throwing(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return throwing(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return quiet(n, 0);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return quiet(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return quiet(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return quiet(n, static_cast<std::size_t>(a));
}
// Sizes and alignments passed to the delete forms are ignored; give() reads its own record
// instead.
void operator delete(void* p) noexcept
{
    give(p);
}
void operator delete[](void* p) noexcept
{
    give(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    give(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    give(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    give(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    give(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    give(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    give(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    give(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    give(p);
}

namespace kralopak {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing_support::params;
using testing_support::piece_reader;
namespace ff = file_format;

// A writer into room reserved beforehand: it never allocates.
struct fixed_writer {
    bytes buffer;
    std::size_t size = 0;

    explicit fixed_writer(std::size_t room) : buffer(room) {}

    static kralopak_status write(void* self, const std::uint8_t* data, std::size_t n)
    {
        auto& w = *static_cast<fixed_writer*>(self);
        // size never passes buffer.size(), so the subtraction cannot wrap, while a sum of size and
        // n might. A piece that does not fit is refused whole.
        if (n > w.buffer.size() - w.size) {
            return KRALOPAK_WRITE_FAILED;
        }
        std::memcpy(w.buffer.data() + w.size, data, n);
        w.size += n;
        return KRALOPAK_OK;
    }
};

// 2100 blocks and a part: three segments, the last one short.
const bytes& sound()
{
    // Built on the first call, which reference_file makes before the hook is armed; its
    // allocations are therefore never among those made to fail. In blocks the segments are 1024,
    // 1024 and 52, with 77 bytes over.
    static const bytes s = signals::speech(2100 * 256 + 77, 5);
    return s;
}

// What one route made (the file, or the samples), or the step that
// failed and how. Nothing in it allocates while the hook is armed.
struct outcome {
    const char* failed_step = nullptr;  // null when every step returned OK
    bool other_status = false;          // it returned something else than its status for no memory
    int status = KRALOPAK_FILE_OK;
    // Points into the buffer the route wrote to and owns nothing, so it holds only until that
    // buffer is written again or destroyed.
    const std::uint8_t* made = nullptr;
    std::size_t made_size = 0;

    bytes made_bytes() const
    {
        return bytes(made, made + made_size);
    }
};

// Records a step's status; false when the route stops there. A step may
// return OK or its own status for running out of memory, nothing else.
bool step(outcome& o, const char* name, int status, int no_memory)
{
    if (status == KRALOPAK_FILE_OK) {
        return true;
    }
    o.failed_step = name;
    // Kept as a flag rather than asserted here, because a test message could allocate while the
    // hook is still armed.
    o.other_status = status != no_memory;
    o.status = status;
    return false;
}

// Returns an encoder that the caller must free, or null with the failed step already recorded in
// o, in which case nothing is left to free.
kralopak_file_encoder* new_encoder(outcome& o, const kralopak_params& p)
{
    kralopak_file_encoder* e = kralopak_file_encoder_new(&p, 11025);
    // A null return carries no status, so o.status stays OK; whether a route failed is told by
    // failed_step, not by status.
    if (e == nullptr) {
        o.failed_step = "encoder_new";
        return nullptr;
    }
    if (!step(o, "encoder_tag", kralopak_file_encoder_tag(e, "title", "a tag long enough not to fit in place"),
              KRALOPAK_FILE_NO_MEMORY)) {
        kralopak_file_encoder_free(e);
        return nullptr;
    }
    return e;
}

// Feeds the input in two uneven pieces. 1000 bytes are three blocks and 232 bytes, so the second
// put begins inside a block and the encoder has to carry the rest over.
outcome encode_in_pieces(bytes& room)
{
    outcome o;
    kralopak_file_encoder* e = new_encoder(o, params(1, 5, 0, 1));
    if (e == nullptr) {
        return o;
    }
    std::size_t at = 0;
    std::size_t taken = 0;
    for (const std::size_t piece : {std::size_t{1000}, sound().size() - 1000}) {
        std::size_t written = 0;
        if (!step(o, "encoder_put",
                  kralopak_file_encoder_put(e, sound().data() + taken, piece, room.data() + at, room.size() - at,
                                            &written),
                  KRALOPAK_FILE_NO_MEMORY)) {
            kralopak_file_encoder_free(e);
            return o;
        }
        at += written;
        taken += piece;
    }
    std::size_t written = 0;
    // Finish may write more bytes, so the file's size is what the puts wrote plus this last count.
    if (step(o, "encoder_finish", kralopak_file_encoder_finish(e, room.data() + at, room.size() - at, &written),
             KRALOPAK_FILE_NO_MEMORY)) {
        o.made = room.data();
        o.made_size = at + written;
    }
    kralopak_file_encoder_free(e);
    return o;
}

outcome encode_whole(bytes& room)
{
    outcome o;
    kralopak_file_encoder* e = new_encoder(o, params(1, 5, 0, 1));
    if (e == nullptr) {
        return o;
    }
    std::size_t written = 0;
    if (step(o, "encode", kralopak_file_encode(e, sound().data(), sound().size(), room.data(), room.size(), &written),
             KRALOPAK_FILE_NO_MEMORY)) {
        o.made = room.data();
        o.made_size = written;
    }
    kralopak_file_encoder_free(e);
    return o;
}

// The caller builds reader and writer, so that their own allocations fall outside the armed
// stretch.
outcome encode_run(int threads, piece_reader& in, fixed_writer& out)
{
    outcome o;
    kralopak_file_encoder* e = new_encoder(o, params(1, 5, 0, 1, threads));
    if (e == nullptr) {
        return o;
    }
    if (step(o, "encoder_run",
             kralopak_file_encoder_run(e, piece_reader::read_c, &in, fixed_writer::write, &out, nullptr),
             KRALOPAK_FILE_NO_MEMORY)) {
        o.made = out.buffer.data();
        o.made_size = out.size;
    }
    kralopak_file_encoder_free(e);
    return o;
}

outcome decode_in_pieces(const bytes& file, bytes& room)
{
    outcome o;
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    if (d == nullptr) {
        o.failed_step = "decoder_new";
        return o;
    }
    std::size_t at = 0;
    for (std::size_t fed = 0; fed < file.size();) {
        const std::uint8_t* in = file.data() + fed;
        std::size_t left = std::min<std::size_t>(5000, file.size() - fed);
        // Moves on by the whole piece whatever the call leaves in `left`, so the loop relies on
        // NEED_INPUT meaning that the piece was used up.
        fed += left;
        std::size_t written = 0;
        const kralopak_file_status s =
            kralopak_file_decoder_next(d, &in, &left, room.data() + at, room.size() - at, &written);
        at += written;
        // NEED_INPUT is the normal answer between pieces, and anything else ends the route. An OK
        // here would leave made empty, and the comparison with the expected bytes would then fail,
        // so an early end does not pass unnoticed.
        if (s != KRALOPAK_FILE_NEED_INPUT) {
            step(o, "decoder_next", s, KRALOPAK_FILE_NO_MEMORY);
            kralopak_file_decoder_free(d);
            return o;
        }
    }
    std::size_t written = 0;
    if (step(o, "decoder_finish", kralopak_file_decoder_finish(d, room.data() + at, room.size() - at, &written),
             KRALOPAK_FILE_NO_MEMORY)) {
        o.made = room.data();
        o.made_size = at + written;
    }
    kralopak_file_decoder_free(d);
    return o;
}

outcome decode_whole(const bytes& file, bytes& room)
{
    outcome o;
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    if (d == nullptr) {
        o.failed_step = "decoder_new";
        return o;
    }
    std::size_t written = 0;
    if (step(o, "decode", kralopak_file_decode(d, file.data(), file.size(), room.data(), room.size(), &written),
             KRALOPAK_FILE_NO_MEMORY)) {
        o.made = room.data();
        o.made_size = written;
    }
    kralopak_file_decoder_free(d);
    return o;
}

outcome decode_run(int threads, piece_reader& in, fixed_writer& out)
{
    outcome o;
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    if (d == nullptr) {
        o.failed_step = "decoder_new";
        return o;
    }
    const kralopak_params p = params(1, 4, 0, 0, threads);
    if (step(o, "decoder_run",
             kralopak_file_decoder_run(d, &p, piece_reader::read_c, &in, fixed_writer::write, &out, nullptr),
             KRALOPAK_FILE_NO_MEMORY)) {
        o.made = out.buffer.data();
        o.made_size = out.size;
    }
    kralopak_file_decoder_free(d);
    return o;
}

// Made with the hook unarmed by the one-call route; the other encoding routes are held to these
// same bytes.
bytes reference_file()
{
    bytes room(4 << 20);
    const outcome o = encode_whole(room);
    EXPECT_EQ(o.failed_step, nullptr) << o.failed_step;
    return o.made_bytes();
}

TEST(OutOfMemory, EveryFileEntryPointReturnsItsStatusAndNothingEscapes)
{
    const bytes file = reference_file();
    // The output buffers are allocated here once and reused by each attempt, so that the routes
    // writing to memory add no allocations of the test's own to the count.
    bytes room(4 << 20);
    bytes samples_room(sound().size() + 256);
    bytes expected_samples;
    {
        const outcome o = decode_whole(file, samples_room);
        ASSERT_EQ(o.failed_step, nullptr) << o.failed_step;
        expected_samples = o.made_bytes();
        ASSERT_EQ(expected_samples.size(), sound().size());
    }
    struct route_case {
        const char* name;
        bool decodes;
        std::function<outcome(piece_reader&, fixed_writer&)> run;
    };
    const route_case cases[] = {
        {"encoder put and finish", false, [&](piece_reader&, fixed_writer&) { return encode_in_pieces(room); }},
        {"encode", false, [&](piece_reader&, fixed_writer&) { return encode_whole(room); }},
        {"encoder_run, 1 thread", false, [](piece_reader& in, fixed_writer& out) { return encode_run(1, in, out); }},
        {"encoder_run, 3 threads", false, [](piece_reader& in, fixed_writer& out) { return encode_run(3, in, out); }},
        {"decoder next and finish", true,
         [&](piece_reader&, fixed_writer&) { return decode_in_pieces(file, samples_room); }},
        {"decode", true, [&](piece_reader&, fixed_writer&) { return decode_whole(file, samples_room); }},
        {"decoder_run, 1 thread", true, [](piece_reader& in, fixed_writer& out) { return decode_run(1, in, out); }},
        {"decoder_run, 3 threads", true, [](piece_reader& in, fixed_writer& out) { return decode_run(3, in, out); }},
    };
    for (const route_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes& expected = c.decodes ? expected_samples : file;
        const bytes& input = c.decodes ? file : sound();
        long failures = 0;
        // Each pass fails one allocation further on. A route with ten allocations, if a failure
        // did not change their number, would have them fail at k = 1 to 10; at k = 11 the count
        // stops at 10, nothing fails, and the loop ends. The limit of 5000 merely bounds the loop.
        for (long k = 1; k < 5000; ++k) {
            // Fresh for each pass, since a stopped run leaves the reader part-way and the writer
            // part-filled. Both are built before arming, including the writer's 4 MiB buffer.
            piece_reader in{input.data(), input.size(), {4096, 333}};
            fixed_writer out(4 << 20);
            outcome o;
            bool escaped = false;
            // The count and the target are set before armed, so that the first armed call already
            // sees the new values.
            calls = 0;
            fail_at = k;
            armed = true;
            try {
                o = c.run(in, out);
            } catch (...) {
                escaped = true;
            }
            // Disarmed before any assertion, so that building a failure message cannot itself run
            // into the injected failure.
            armed = false;
            // Calls are numbered from 1, so reaching k means that the chosen allocation took place
            // and was refused.
            const bool failure_came = calls.load() >= k;
            ASSERT_FALSE(escaped) << "an exception escaped, allocation " << k;
            ASSERT_FALSE(o.other_status) << o.failed_step << " returned " << o.status << ", allocation " << k;
            if (o.failed_step == nullptr) {
                // OK: the failed allocation fell where the route has a way
                // round it (a thread the system did not give), or after
                // its last one.
                ASSERT_EQ(o.made_bytes(), expected) << "allocation " << k;
            } else {
                ++failures;
            }
            if (!failure_came) {
                break;
            }
        }
        // Guards against a test that passes emptily: if the hook were never reached, each route
        // would succeed at k = 1 and leave the loop.
        EXPECT_GT(failures, 0);
    }
}

// A file of `segments` segments of 1024 identical depth-0 blocks, made
// here, with its trailer.
bytes silent_file(std::size_t segments)
{
    ff::header h;
    h.rate = 8000;
    h.qbit = 1;
    bytes file = ff::write_header(h);
    // 35 bytes are the three header bytes (depth 0, M 3, first sample 128) and one plane of 32
    // bytes, which the initialiser leaves at zero, so every code is 0.
    const std::uint8_t block[35] = {0, 3, 128};
    bytes segment;
    for (int i = 0; i < 1024; ++i) {
        segment.insert(segment.end(), block, block + sizeof block);
    }
    for (std::size_t s = 0; s < segments; ++s) {
        file.insert(file.end(), segment.begin(), segment.end());
    }
    // One block is decoded and its samples are hashed once per block of the file. That is enough
    // because the blocks are identical and nothing carries from one to the next.
    std::uint8_t decoded[256];
    std::size_t used = 0;
    std::size_t written = 0;
    EXPECT_EQ(kralopak_decode(block, sizeof block, decoded, sizeof decoded, &used, &written), KRALOPAK_OK);
    xxh64_state samples;
    for (std::size_t b = 0; b < segments * 1024; ++b) {
        samples.update(decoded, sizeof decoded);
    }
    const std::size_t trailer = file.size();
    // Appends v as eight bytes, lowest first: 0x0102 becomes 02 01 and six zeros.
    const auto put = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    file.insert(file.end(), ff::TRAILER_MAGIC, ff::TRAILER_MAGIC + 4);
    // Identical segments have identical checksums, so one value serves for all of them.
    const std::uint64_t sum = ff::checksum(segment.data(), segment.size());
    for (std::size_t s = 0; s < segments; ++s) {
        put(sum);
    }
    put(segments * 1024);
    put(segments * 1024 * 256);
    put(samples.digest());
    // The length of the whole trailer: 4 bytes of opening magic, 8 a segment, five 8-byte values
    // (40) and 4 bytes of end magic. For 64 segments that is 4 + 512 + 44 = 560.
    put(4 + 8 * segments + 44);
    // Covers the trailer from its magic up to and including the length just written, so it must
    // come after them and before the end magic.
    put(ff::checksum(file.data() + trailer, file.size() - trailer));
    file.insert(file.end(), ff::END_MAGIC, ff::END_MAGIC + 4);
    return file;
}

TEST(ReaderMemory, HeldBytesGrowBySixteenBytesASegmentOnEveryRoute)
{
    // The heap bytes a reader holds at its peak, for files of 64 and 320
    // segments: the difference is the books of 256 segments, 16 bytes
    // each and a little for the list that holds them (a pointer every 64
    // segments). A reader that kept the trailer or copies of the
    // checksums would hold 8 bytes a segment more for each.
    const std::size_t few = 64;
    const std::size_t many = 320;
    const bytes small = silent_file(few);
    const bytes large = silent_file(many);
    // Sized for the larger file, 320 * 1024 * 256 bytes, and allocated before any measurement
    // begins, so it belongs to the baseline and not to what a reader holds.
    bytes room(many * 1024 * 256);
    struct reader_case {
        const char* name;
        std::function<kralopak_file_status(const bytes&)> read;
    };
    const auto in_pieces = [&](const bytes& file) {
        kralopak_file_decoder* d = kralopak_file_decoder_new();
        std::size_t at = 0;
        kralopak_file_status s = KRALOPAK_FILE_NEED_INPUT;
        for (std::size_t fed = 0; fed < file.size() && s == KRALOPAK_FILE_NEED_INPUT;) {
            const std::uint8_t* in = file.data() + fed;
            std::size_t left = std::min<std::size_t>(4096, file.size() - fed);
            fed += left;
            std::size_t written = 0;
            s = kralopak_file_decoder_next(d, &in, &left, room.data() + at, room.size() - at, &written);
            at += written;
        }
        std::size_t written = 0;
        // Finish is called only if the whole file went in without another status; otherwise that
        // status is kept for the caller's assertion.
        s = s == KRALOPAK_FILE_NEED_INPUT
                ? kralopak_file_decoder_finish(d, room.data() + at, room.size() - at, &written)
                : s;
        kralopak_file_decoder_free(d);
        return s;
    };
    const auto run = [&](int threads) {
        // threads is captured by value because the returned function outlives this call; room
        // outlives both and is taken by reference.
        return [&room, threads](const bytes& file) {
            kralopak_file_decoder* d = kralopak_file_decoder_new();
            piece_reader in{file.data(), file.size(), {4096}};
            fixed_writer out(0);
            // The writer starts with an empty buffer and borrows room, because allocating one of
            // its own here would raise the peak being measured. The second swap hands room back
            // for the next read, before the writer is destroyed.
            out.buffer.swap(room);
            const kralopak_params p = params(1, 4, 0, 0, threads);
            const kralopak_file_status s =
                kralopak_file_decoder_run(d, &p, piece_reader::read_c, &in, fixed_writer::write, &out, nullptr);
            out.buffer.swap(room);
            kralopak_file_decoder_free(d);
            return s;
        };
    };
    const reader_case cases[] = {
        {"decoder_next", in_pieces}, {"decoder_run, 1 thread", run(1)}, {"decoder_run, 3 threads", run(3)}};
    for (const reader_case& c : cases) {
        SCOPED_TRACE(c.name);
        long long held[2] = {};
        for (int i = 0; i < 2; ++i) {
            const long long before = live.load();
            // Peak is brought down to the present level, or the highest point of an earlier read
            // would hide this one's. Nothing else may be allocating at this moment.
            peak = before;
            ASSERT_EQ(c.read(i == 0 ? small : large), KRALOPAK_FILE_OK);
            held[i] = peak.load() - before;
        }
        const long long per_segment = (held[1] - held[0]) / static_cast<long long>(many - few);
        // Taking the difference cancels what a reader holds regardless of file length. For 256
        // more segments the bounds are 4096 and 4352 bytes; one extra 8-byte value a segment would
        // add 2048 and break the upper one.
        EXPECT_GE(held[1] - held[0], static_cast<long long>(16 * (many - few)));
        EXPECT_LE(held[1] - held[0], static_cast<long long>(17 * (many - few)))
            << held[0] << " and " << held[1] << " bytes: " << per_segment << " a segment";
    }
}

}  // namespace
}  // namespace kralopak
