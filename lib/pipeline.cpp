// The threaded stream runs. Blocks are independent, so a run is cut into
// chunks of whole blocks that are coded side by side and written in order:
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
// frees it. Compression reads chunks of CHUNK_BLOCKS whole blocks (the
// last one with what is left); decompression finds the blocks of a chunk
// by a scan of the depth bytes, through a read window that keeps the tail
// of one read for the next, and the chunk that meets the stream's end or
// damage is the last. A failed read or write stops every thread; the
// blocks before it are written, as on one thread. The output is the same
// bytes for every number of threads.
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "runs.h"

namespace kralopak::lib {

namespace {

// Blocks of a chunk: 32 KiB of sound. Small chunks keep the ring small
// (fewer first-touch page faults for a short run) at no cost in
// handing them out.
constexpr std::size_t CHUNK_BLOCKS = 128;

// One chunk on its way through the pipeline.
struct slot {
    enum class state { free, filled, coding, coded };
    state now = state::free;
    std::unique_ptr<std::uint8_t[]> in;
    std::size_t in_size = 0;
    std::size_t blocks = 0;  // decoding: whole coded blocks in `in`
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t out_size = 0;
    bool last = false;                         // nothing follows it
    kralopak_status end = KRALOPAK_OK;         // how the run ends, on the last slot
    kralopak_stats stats{};
};

// The ring, its lock and the three roles' progress.
class pipeline {
public:
    pipeline(int coders, std::size_t in_bytes, std::size_t out_bytes)
        : slots_(static_cast<std::size_t>(2 * coders + 2))
    {
        for (slot& s : slots_) {
            s.in.reset(new (std::nothrow) std::uint8_t[in_bytes]);
            s.out.reset(new (std::nothrow) std::uint8_t[out_bytes]);
            ok_ = ok_ && s.in && s.out;
        }
    }

    bool allocated() const { return ok_; }

    // The reader's next slot, once it is free; null once the run stops.
    slot* to_fill()
    {
        std::unique_lock<std::mutex> hold(lock_);
        slot& s = slots_[filled_ % slots_.size()];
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
            slot& s = slots_[coding_ % slots_.size()];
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
            next_in_order = &s == &slots_[written_ % slots_.size()];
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
        slot& s = slots_[written_ % slots_.size()];
        to_write_.wait(hold, [&] { return stopped_ || s.now == slot::state::coded; });
        return stopped_ ? nullptr : &s;
    }

    void written(slot& s)
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            s.now = slot::state::free;
            s.stats = kralopak_stats{};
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
    std::vector<slot> slots_;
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

// Runs the three roles: fill(slot) reads one chunk and returns false after
// the last (or a failure, marked in the slot), code(slot) codes it. The
// caller's thread writes. Returns how the run ended.
template <typename Fill, typename Code>
kralopak_status run(int coders, std::size_t in_bytes, std::size_t out_bytes, Fill fill, Code code,
                    byte_writer out, kralopak_stats* stats)
{
    pipeline p(coders, in_bytes, out_bytes);
    if (!p.allocated()) {
        return KRALOPAK_NO_MEMORY;
    }
    const auto read_chunks = [&] {
        for (;;) {
            slot* s = p.to_fill();
            if (s == nullptr) {
                return;
            }
            const bool more = fill(*s);
            p.filled(*s);
            if (!more) {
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
    };
    try {
        threads.emplace_back(read_chunks);
        for (int i = 0; i < coders; ++i) {
            threads.emplace_back(code_chunks);
        }
    } catch (...) {
        // The system has no thread to give.
        join_all();
        return KRALOPAK_NO_MEMORY;
    }
    kralopak_status end = KRALOPAK_OK;
    while (slot* s = p.to_write()) {
        if (s->out_size != 0 && !out.write(out.context, s->out.get(), s->out_size)) {
            end = KRALOPAK_WRITE_FAILED;
            break;
        }
        if (stats != nullptr) {
            merge_stats(*stats, s->stats);
        }
        if (s->last) {
            end = s->end;
            break;
        }
        p.written(*s);
    }
    join_all();
    return end;
}

}  // namespace

kralopak_status encode_pipeline(const encode_settings& s, int threads, byte_reader in, byte_writer out,
                                kralopak_stats* stats)
{
    constexpr std::size_t CHUNK = CHUNK_BLOCKS * BLOCK_SIZE;
    const auto fill = [&](slot& c) {
        c.in_size = 0;
        c.last = false;
        c.end = KRALOPAK_OK;
        while (c.in_size < CHUNK) {
            const std::size_t got = in.read(in.context, c.in.get() + c.in_size, CHUNK - c.in_size);
            if (got == READ_FAILED) {
                c.end = KRALOPAK_READ_FAILED;
                c.last = true;
                return false;
            }
            if (got == 0) {
                c.last = true;
                return false;
            }
            c.in_size += got;
        }
        return true;
    };
    const auto code = [&](slot& c) {
        c.out_size = c.end == KRALOPAK_OK ? encode_chunk(s, c.in.get(), c.in_size, c.last, c.out.get(),
                                                         stats != nullptr ? &c.stats : nullptr)
                                          : 0;
    };
    return run(threads, CHUNK, chunk_bound(CHUNK), fill, code, out, stats);
}

kralopak_status decode_pipeline(int threads, byte_reader in, byte_writer out, kralopak_stats* stats)
{
    constexpr std::size_t CHUNK = CHUNK_BLOCKS * CODED_BLOCK_MAX;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[CHUNK]);
    if (!buffer) {
        return KRALOPAK_NO_MEMORY;
    }
    read_window window(buffer.get(), CHUNK, in);
    // The reader scans the depth bytes for up to CHUNK_BLOCKS whole blocks
    // and copies them into the slot; the chunk that meets the end or damage
    // of the stream is the last.
    const auto fill = [&](slot& c) {
        c.in_size = 0;
        c.blocks = 0;
        c.last = false;
        c.end = KRALOPAK_OK;
        if (!window.fill(CHUNK)) {
            c.end = KRALOPAK_READ_FAILED;
            c.last = true;
            return false;
        }
        const std::uint8_t* at = window.data();
        std::size_t left = window.held();
        while (c.blocks < CHUNK_BLOCKS) {
            const block_header h = read_header(at + c.in_size, left);
            if (h.status != unpack_status::block) {
                // Fewer bytes than a whole block are a cut only at the end.
                if (h.status != unpack_status::truncated || window.at_end()) {
                    c.last = true;
                    c.end = status_of(h.status);
                }
                break;
            }
            c.in_size += h.size;
            left -= h.size;
            ++c.blocks;
        }
        std::memcpy(c.in.get(), at, c.in_size);
        window.take(c.in_size);
        return !c.last;
    };
    const auto code = [&](slot& c) {
        const decode_progress p = decompress_blocks(c.in.get(), c.in_size, true, c.out.get(), c.blocks);
        c.out_size = p.written;
        if (stats != nullptr) {
            tally_blocks(c.in.get(), c.in_size, &c.stats);
            c.stats.bytes_in = c.in_size;
            c.stats.bytes_out = p.written;
        }
    };
    return run(threads, CHUNK, CHUNK_BLOCKS * BLOCK_SIZE, fill, code, out, stats);
}

}  // namespace kralopak::lib
