// The stream runs. Blocks are independent, so a run is cut into chunks of
// whole blocks that are coded side by side and written in order:
//
//   reader thread      coding threads (N)        the caller's thread
//   read chunk 0 ---> code chunk 0 -----------> write chunk 0
//   read chunk 1 ---> code chunk 1 ----.        write chunk 1
//   read chunk 2 ---> code chunk 2 --. '------> ...
//        ...                          '-------> write chunk 2
//
// A ring of 2 N + 2 slots bounds the memory whatever the input's length:
// the reader waits for a free slot, a coding thread takes the oldest
// filled one, the writer waits for the next slot in order, writes it and
// frees it. On one thread the same three steps are taken in turn on one
// slot, on the caller's thread: one fill, one coding step and one writing
// step per direction whatever the number of threads, so the bytes, the
// statuses and the books are the same for all.
//
// Encoding reads chunks of CHUNK_BLOCKS blocks of sound (the last one
// with what is left); decoding finds the blocks of a chunk by a scan of
// the depth bytes, through a read window that keeps the tail of one read
// for the next, and the chunk that meets the stream's end or damage is
// the last, with the damage in its books. A failed read marks its chunk
// the last, coded as nothing; a failed write stops the run. Either way
// the chunks before it are written, and nothing after.
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "pipeline.h"

namespace kralopak::lib {

namespace {

// A chunk's buffers start on a page of their own. The system copies a
// read from its page cache into `in` and a write from `out`; with both
// sides at the same offset in a page no load of such a copy waits on an
// earlier store whose address matches it in its low 12 bits, which costs
// heap buffers (16 bytes into a page, say) a marked part of a run.
constexpr std::size_t PAGE = 4096;

struct page_free {
    void operator()(std::uint8_t* p) const
    {
        ::operator delete[](p, std::align_val_t{PAGE});
    }
};

using page_buffer = std::unique_ptr<std::uint8_t[], page_free>;

// n bytes on a page boundary; null when there is no memory.
page_buffer page_aligned(std::size_t n)
{
    return page_buffer(static_cast<std::uint8_t*>(::operator new[](n, std::align_val_t{PAGE}, std::nothrow)));
}

// One chunk on its way through the pipeline.
struct slot {
    enum class state { free, filled, coding, coded };
    state now = state::free;
    page_buffer in;
    std::size_t in_size = 0;
    std::size_t blocks = 0;  // decoding: whole coded blocks in `in`
    page_buffer out;
    std::size_t out_size = 0;
    bool last = false;                  // nothing follows it
    kralopak_status end = KRALOPAK_OK;  // how the run ends, on the last slot
    kralopak_stats books{};             // the chunk's, set empty by each fill
};

// The ring, its lock and the three roles' progress.
class pipeline {
public:
    // coders 0: one slot, for the steps taken in turn. Never throws: a
    // pipeline without its memory is not allocated().
    pipeline(int coders, std::size_t in_bytes, std::size_t out_bytes)
        : count_(coders == 0 ? 1 : static_cast<std::size_t>(2 * coders + 2)), slots_(new (std::nothrow) slot[count_])
    {
        ok_ = slots_ != nullptr;
        for (std::size_t i = 0; ok_ && i < count_; ++i) {
            slots_[i].in = page_aligned(in_bytes);
            slots_[i].out = page_aligned(out_bytes);
            ok_ = slots_[i].in && slots_[i].out;
        }
    }

    bool allocated() const
    {
        return ok_;
    }

    // The one slot of a run without threads.
    slot& only()
    {
        return slots_[0];
    }

    // The reader's next slot, once it is free; null once the run stops.
    slot* to_fill()
    {
        std::unique_lock<std::mutex> hold(lock_);
        slot& s = slots_[filled_ % count_];
        freed_.wait(hold, [&] { return stopped_ || s.now == slot::state::free; });
        return stopped_ ? nullptr : &s;
    }

    void filled(slot& s)
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            s.now = slot::state::filled;
            ++filled_;
        }
        to_code_.notify_one();
    }

    // A coder's next slot, the oldest filled one; null once there is none
    // left to code.
    slot* to_code()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            if (stopped_) {
                return nullptr;
            }
            slot& s = slots_[coding_ % count_];
            if (coding_ < filled_ && s.now == slot::state::filled) {
                s.now = slot::state::coding;
                ++coding_;
                return &s;
            }
            if (ended_ && coding_ == filled_) {
                return nullptr;
            }
            to_code_.wait(hold);
        }
    }

    void coded(slot& s)
    {
        bool next_in_order = false;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            s.now = slot::state::coded;
            next_in_order = &s == &slots_[written_ % count_];
        }
        // Only the slot the writer waits for wakes it.
        if (next_in_order) {
            to_write_.notify_one();
        }
    }

    // The writer's next slot in order, once coded; null once the run stops.
    slot* to_write()
    {
        std::unique_lock<std::mutex> hold(lock_);
        slot& s = slots_[written_ % count_];
        to_write_.wait(hold, [&] { return stopped_ || s.now == slot::state::coded; });
        return stopped_ ? nullptr : &s;
    }

    void written(slot& s)
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            s.now = slot::state::free;
            ++written_;
        }
        freed_.notify_one();
    }

    // The reader has filled its last slot.
    void end_of_input()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ended_ = true;
        }
        to_code_.notify_all();
    }

    // Every role stops at its next step.
    void stop()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopped_ = true;
        }
        freed_.notify_all();
        to_code_.notify_all();
        to_write_.notify_all();
    }

private:
    std::size_t count_;
    std::unique_ptr<slot[]> slots_;
    bool ok_ = true;
    std::mutex lock_;
    // Each role waits on its own: the reader for a freed slot, the coders
    // for a filled one, the writer for the next one in order.
    std::condition_variable freed_;
    std::condition_variable to_code_;
    std::condition_variable to_write_;
    std::size_t filled_ = 0;   // slots handed to the coders
    std::size_t coding_ = 0;   // slots taken by a coder
    std::size_t written_ = 0;  // slots written
    bool ended_ = false;
    bool stopped_ = false;
};

// Writes a coded slot and adds its books to the run's. Returns
// KRALOPAK_WRITE_FAILED when the write fails, else KRALOPAK_OK.
kralopak_status write_slot(const slot& s, byte_writer out, kralopak_stats* books)
{
    if (s.out_size != 0 && !out.write(out.context, s.out.get(), s.out_size)) {
        return KRALOPAK_WRITE_FAILED;
    }
    if (books != nullptr) {
        merge_books(*books, s.books);
    }
    return KRALOPAK_OK;
}

// Runs the three roles: fill(slot) reads one chunk and returns false after
// the last (or a failure, marked in the slot), code(slot) codes it. The
// caller's thread writes; with coders 0 it takes every step in turn, and
// so it does when the system gives no thread for the reader or for any
// coder (the coders are started first, so that no input has been read
// then; the bytes are the same on any number of threads). A run that
// gets its reader and some of its coders goes on with those.
// Returns how the run ended.
template <typename Fill, typename Code>
kralopak_status run(int coders, std::size_t in_bytes, std::size_t out_bytes, Fill fill, Code code, byte_writer out,
                    kralopak_stats* books)
{
    pipeline p(coders, in_bytes, out_bytes);
    if (!p.allocated()) {
        return KRALOPAK_NO_MEMORY;
    }
    const auto in_turn = [&] {
        slot& s = p.only();
        for (;;) {
            fill(s);
            code(s);
            const kralopak_status wrote = write_slot(s, out, books);
            if (wrote != KRALOPAK_OK || s.last) {
                return wrote != KRALOPAK_OK ? wrote : s.end;
            }
        }
    };
    if (coders == 0) {
        return in_turn();
    }
    const auto read_chunks = [&] {
        for (;;) {
            slot* s = p.to_fill();
            if (s == nullptr) {
                return;
            }
            fill(*s);
            p.filled(*s);
            if (s->last) {
                p.end_of_input();
                return;
            }
        }
    };
    const auto code_chunks = [&] {
        while (slot* s = p.to_code()) {
            code(*s);
            p.coded(*s);
        }
    };
    std::vector<std::thread> threads;
    const auto join_all = [&] {
        p.stop();
        for (std::thread& t : threads) {
            t.join();
        }
        threads.clear();
    };
    // Whatever leaves this function, an exception from a callback too,
    // finds no thread still joinable.
    struct joiner {
        const decltype(join_all)& join;
        ~joiner()
        {
            join();
        }
    } const join_at_exit{join_all};
    const auto started = [&](const auto& role) {
        try {
            threads.emplace_back(role);
            return true;
        } catch (...) {
            return false;  // the system has no thread (or memory) to give
        }
    };
    int coding = 0;
    while (coding < coders && started(code_chunks)) {
        ++coding;
    }
    if (coding == 0 || !started(read_chunks)) {
        join_all();
        return in_turn();
    }
    kralopak_status end = KRALOPAK_OK;
    while (slot* s = p.to_write()) {
        end = write_slot(*s, out, books);
        if (end != KRALOPAK_OK || s->last) {
            end = end != KRALOPAK_OK ? end : s->end;
            break;
        }
        p.written(*s);
    }
    return end;
}

// The coding threads of a run asked for `threads`: none for one.
int coders_of(int threads)
{
    return threads <= 1 ? 0 : threads;
}

// The decoding fill: the reader scans the depth bytes of what the window
// holds for up to CHUNK_BLOCKS whole blocks, tallies them and (for a
// decoder) copies them into the slot; the chunk that meets the end or damage of the stream is
// the last, with the damage in its books.
class block_scan {
public:
    // copy: the chunk's bytes go into the slot, for a decoder; a walk
    // needs only their count.
    block_scan(byte_reader in, bool copy)
        : buffer_(new (std::nothrow) std::uint8_t[DECODE_CHUNK]), window_(buffer_.get(), DECODE_CHUNK, in), copy_(copy)
    {}

    bool allocated() const
    {
        return buffer_ != nullptr;
    }

    void fill(slot& c, bool tally)
    {
        c.in_size = 0;
        c.blocks = 0;
        c.last = false;
        c.end = KRALOPAK_OK;
        c.books = empty_books();
        if (!window_.fill(DECODE_CHUNK)) {
            c.end = KRALOPAK_READ_FAILED;
            c.last = true;
            return;
        }
        const std::uint8_t* at = window_.data();
        std::size_t left = window_.held();
        while (c.blocks < CHUNK_BLOCKS) {
            const block_header h = read_header(at + c.in_size, left);
            if (h.status != unpack_status::block) {
                // Fewer bytes than a whole block are a cut only at the end.
                if (h.status != unpack_status::truncated || window_.at_end()) {
                    c.last = true;
                    c.end = end_status(h.status);
                    mark_damage(c, h.status, at[c.in_size], left);
                }
                break;
            }
            if (tally) {
                tally_block(at + c.in_size, c.books);
            }
            c.in_size += h.size;
            left -= h.size;
            ++c.blocks;
        }
        c.books.bytes_in += c.in_size;
        if (copy_) {
            std::memcpy(c.in.get(), at, c.in_size);
        }
        window_.take(c.in_size);
        offset_ += c.in_size;
    }

private:
    // The damaged block's bytes and where it lies: all that is left of a
    // cut block, the one byte of a bad depth.
    void mark_damage(slot& c, unpack_status why, std::uint8_t depth_byte, std::size_t left)
    {
        if (why == unpack_status::truncated) {
            c.books.bytes_in += left;
            c.books.cut_size = static_cast<std::uint32_t>(coded_size(depth_byte));
        } else if (why == unpack_status::bad_depth) {
            c.books.bytes_in += 1;
            c.books.bad_depth = depth_byte;
        } else {
            return;
        }
        c.books.damage_offset = offset_ + c.in_size;
    }

    std::unique_ptr<std::uint8_t[]> buffer_;
    read_window window_;
    bool copy_;
    std::uint64_t offset_ = 0;  // stream bytes handed out in slots so far
};

}  // namespace

kralopak_status encode_run(const encode_settings& s, int threads, byte_reader in, byte_writer out,
                           kralopak_stats* books)
{
    const auto fill = [&](slot& c) {
        c.in_size = 0;
        c.last = false;
        c.end = KRALOPAK_OK;
        c.books = empty_books();
        while (c.in_size < ENCODE_CHUNK) {
            const std::size_t got = in.read(in.context, c.in.get() + c.in_size, ENCODE_CHUNK - c.in_size);
            if (got == READ_FAILED || got == 0) {
                c.end = got == 0 ? KRALOPAK_OK : KRALOPAK_READ_FAILED;
                c.last = true;
                return;
            }
            c.in_size += got;
        }
    };
    const auto code = [&](slot& c) {
        c.out_size = c.end == KRALOPAK_OK ? compress_chunk(s, c.in.get(), c.in_size, c.last, c.out.get(),
                                                           books != nullptr ? &c.books : nullptr)
                                          : 0;
    };
    return run(coders_of(threads), ENCODE_CHUNK, chunk_bound(ENCODE_CHUNK), fill, code, out, books);
}

kralopak_status decode_run(int threads, byte_reader in, byte_writer out, kralopak_stats* books)
{
    block_scan scan(in, true);
    if (!scan.allocated()) {
        return KRALOPAK_NO_MEMORY;
    }
    const auto fill = [&](slot& c) { scan.fill(c, books != nullptr); };
    const auto code = [&](slot& c) {
        const decode_progress p = decompress_blocks(c.in.get(), c.in_size, true, c.out.get(), c.blocks);
        c.out_size = p.written;
        c.books.bytes_out = p.written;
    };
    return run(coders_of(threads), DECODE_CHUNK, CHUNK_BLOCKS * BLOCK_SIZE, fill, code, out, books);
}

kralopak_status walk_run(byte_reader in, kralopak_stats* books)
{
    block_scan scan(in, false);
    if (!scan.allocated()) {
        return KRALOPAK_NO_MEMORY;
    }
    const auto fill = [&](slot& c) { scan.fill(c, books != nullptr); };
    const auto code = [](slot& c) {
        c.out_size = 0;
        c.books.bytes_out = c.blocks * BLOCK_SIZE;
    };
    // Nothing is copied in or written out: the slot's buffers are never
    // used, the writer never called.
    const byte_writer none{nullptr, nullptr};
    return run(0, 1, 1, fill, code, none, books);
}

}  // namespace kralopak::lib
