// Quantiser lookup tables, filled on first use from quant_step, quantise and
// reconstruct and kept for the rest of the process.
//
// Safe under concurrent first use: each table has a flag that is set, with
// release order, only once the table is whole, and read with acquire order;
// a table not yet filled is filled under one lock, checked again inside it,
// so that no two threads write one table and no thread reads half of one.
// Once filled, a table is read with no lock at all.
//
// Memory, all static and touched only as quantisers are used: code tables
// 8 x 256 x 256 bytes (512 KiB), difference tables 256 x 510 x 2 bytes
// (255 KiB), chain tables CHAIN_SLOTS x 511 x 4 bytes (1 MiB).
#include "codec_internal.h"

#include <atomic>
#include <mutex>

namespace kralopak::detail {

namespace {

constexpr std::int32_t M_COUNT = MAX_M + 1;

// Code tables: the eight tables of one m (2m + 1 entries each) lie together,
// those of m starting at DEPTH_COUNT * m * m (the sum of 2j + 1 over j < m).
std::uint8_t code_store[DEPTH_COUNT * M_COUNT * M_COUNT];
std::atomic<bool> code_filled[M_COUNT][DEPTH_COUNT];

// Difference tables: level_table[k] + 1 = 2^(k+1) entries per depth, the
// depths of one m together: 510 entries per m, depth k at 2^(k+1) - 2.
constexpr std::int32_t DIFFS_PER_M = 510;
std::int16_t diff_store[M_COUNT * DIFFS_PER_M];
std::atomic<bool> diff_filled[M_COUNT][DEPTH_COUNT];

constexpr std::int32_t diff_offset(std::int32_t k)
{
    return (2 << k) - 2;
}
static_assert(diff_offset(DEPTH_COUNT) == DIFFS_PER_M);

std::int32_t chain_used;  // chain slots taken, under fill_lock

// Taken to fill a table; never while reading one.
std::mutex fill_lock;

void fill_chain(chain_tables& t, std::int32_t m, std::int32_t k)
{
    const std::uint8_t* code = code_table(m, k);
    const std::int16_t* diff = diff_table(m, k);
    for (std::int32_t d = -255; d <= 255; ++d) {
        const std::int32_t dc = d < -m ? -m : (d > m ? m : d);
        const std::uint8_t c = code[dc + m];
        t.entry[d + 255] = c | (diff[c] * 256);
    }
}

}  // namespace

const std::uint8_t* code_table(std::int32_t m, std::int32_t k)
{
    std::uint8_t* t = code_store + DEPTH_COUNT * m * m + k * (2 * m + 1);
    if (!code_filled[m][k].load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> hold(fill_lock);
        if (!code_filled[m][k].load(std::memory_order_relaxed)) {
            const float step = quant_step(-m, m, level_table[k]);
            for (std::int32_t u = 0; u <= 2 * m; ++u) {
                t[u] = static_cast<std::uint8_t>(quantise(u, step));
            }
            code_filled[m][k].store(true, std::memory_order_release);
        }
    }
    return t;
}

const std::int16_t* diff_table(std::int32_t m, std::int32_t k)
{
    std::int16_t* t = diff_store + DIFFS_PER_M * m + diff_offset(k);
    if (!diff_filled[m][k].load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> hold(fill_lock);
        if (!diff_filled[m][k].load(std::memory_order_relaxed)) {
            const float step = quant_step(-m, m, level_table[k]);
            for (std::int32_t c = 0; c <= level_table[k]; ++c) {
                t[c] = static_cast<std::int16_t>(reconstruct(c, step) - m);
            }
            diff_filled[m][k].store(true, std::memory_order_release);
        }
    }
    return t;
}

chain_tables chain_store[CHAIN_SLOTS];
std::atomic<std::int16_t> chain_slot[MAX_M + 1][DEPTH_COUNT];

const chain_tables* fill_chain_slot(std::int32_t m, std::int32_t k, chain_tables* scratch)
{
    // The code and difference tables it is made from, before the lock
    // (they take it themselves).
    code_table(m, k);
    diff_table(m, k);
    {
        const std::lock_guard<std::mutex> hold(fill_lock);
        const std::int32_t slot = chain_slot[m][k].load(std::memory_order_relaxed);
        if (slot != 0) {
            return &chain_store[slot - 1];
        }
        if (chain_used < CHAIN_SLOTS) {
            chain_tables* t = &chain_store[chain_used];
            fill_chain(*t, m, k);
            ++chain_used;
            chain_slot[m][k].store(static_cast<std::int16_t>(chain_used), std::memory_order_release);
            return t;
        }
    }
    // Every slot is taken: this quantiser is built in the caller's scratch.
    fill_chain(*scratch, m, k);
    return scratch;
}

}  // namespace kralopak::detail
