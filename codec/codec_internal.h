// Inside the block codec: the lookup tables the fast paths run on, the
// range scan and the plain forms of the block operations, exposed so that
// tests can hold every one of them against the quantiser arithmetic of
// codec.h and against each other. Nothing outside codec/ and stream/ (and
// the tests) should need this header.
//
// Every table is derived from quant_step, quantise and reconstruct: it is
// filled by calling them (or from tables filled by calling them) the first
// time a quantiser is used, and kept in static storage for later blocks.
// Filling is safe when many threads ask for the same table at once
// (tables.cpp says how).
#ifndef KRALOPAK_CODEC_CODEC_INTERNAL_H
#define KRALOPAK_CODEC_CODEC_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "codec.h"

namespace kralopak::detail {

// Largest M, the bound of a block's symmetric difference range -M..M.
inline constexpr std::int32_t MAX_M = 255;

// Entries of a chain table: one per raw difference -255..255.
inline constexpr std::int32_t CHAIN_SPAN = 511;

// Chain tables kept at once; further quantisers use caller scratch.
inline constexpr std::int32_t CHAIN_SLOTS = 512;

// Codes of the quantiser with bounds -m..m and levels level_table[k]:
// entry u (0..2m) is quantise(u, quant_step(-m, m, level_table[k])).
// Requires: 0 <= m <= MAX_M, 0 <= k <= MAX_DEPTH. Returns 2m + 1 entries.
// Never fails or allocates; fills the table on first use.
const std::uint8_t* code_table(std::int32_t m, std::int32_t k);

// Reconstructed differences of the same quantiser: entry c (0..levels) is
// reconstruct(c, step) - m, the difference code c stands for.
// Requires: 0 <= m <= MAX_M, 0 <= k <= MAX_DEPTH. Returns level_table[k] + 1
// entries. Never fails or allocates; fills the table on first use.
const std::int16_t* diff_table(std::int32_t m, std::int32_t k);

// One encoder step folded into one table load: for a raw difference d =
// sample - prediction (-255..255), entry[d + 255] is code | (diff << 8),
// where code = code_table(m, k)[clamp(d, -m, m) + m] and diff =
// diff_table(m, k)[code]. The code is the entry's low byte and the next
// prediction is clamp_sample(prediction + (entry >> 8)).
struct chain_tables {
    std::int32_t entry[CHAIN_SPAN];
};

// The parts of a chain-table entry (taken at pointer width by the encoder).
inline std::uint8_t chain_code(std::ptrdiff_t entry)
{
    return static_cast<std::uint8_t>(entry & 0xFF);
}

inline std::ptrdiff_t chain_diff(std::ptrdiff_t entry)
{
    return entry >> 8;
}

// The kept chain tables (tables.cpp): slot s + 1 of a quantiser in
// chain_slot, 0 while it has none; a slot is set, with release order, only
// once its tables are whole.
extern chain_tables chain_store[CHAIN_SLOTS];
extern std::atomic<std::int16_t> chain_slot[MAX_M + 1][DEPTH_COUNT];

// chain_table for a quantiser that has no slot yet: takes one, or builds
// the tables in scratch once every slot is taken.
const chain_tables* fill_chain_slot(std::int32_t m, std::int32_t k, chain_tables* scratch);

// The chain tables of a quantiser, kept in one of CHAIN_SLOTS slots; once
// they are all taken, further quantisers are built in scratch (which the
// result then points to, valid only until scratch is reused). Inline: the
// encoder asks for a filled slot several times a block.
// Requires: 0 <= m <= MAX_M, 0 <= k <= MAX_DEPTH. Never fails or allocates.
inline const chain_tables* chain_table(std::int32_t m, std::int32_t k, chain_tables* scratch)
{
    const std::int32_t slot = chain_slot[m][k].load(std::memory_order_acquire);
    if (slot != 0) [[likely]] {
        return &chain_store[slot - 1];
    }
    return fill_chain_slot(m, k, scratch);
}

// --- The range scan ------------------------------------------------------------
// A portable form and, where the compiler targets SSE2, a vector form; the
// unsuffixed name is the one the codec uses.

// Largest |samples[i] - samples[i - 1]| over i = 1..BLOCK_SIZE - 1: the M of
// a whole block. Requires: samples readable for BLOCK_SIZE bytes. Returns
// 0..255.
std::int32_t block_m_portable(const std::uint8_t* samples);
#if defined(__SSE2__)
std::int32_t block_m_sse2(const std::uint8_t* samples);
#endif

std::int32_t block_m(const std::uint8_t* samples);

// --- Block kernels ---------------------------------------------------------

// The fast decoder's loop: decodes the codes of one whole block coded with
// bounds -m..m at depth k. out[0] = first and out[1..255] get the samples
// decode_block gives for codes[1..255] (codes[0] is not read).
// Requires: 0 <= m <= MAX_M, 0 <= k <= MAX_DEPTH, every codes[i] <=
// level_table[k]; out has room for BLOCK_SIZE bytes and does not overlap
// codes. Never fails.
void decode_codes(const std::uint8_t* codes, std::int32_t k, std::int32_t m, std::uint8_t first, std::uint8_t* out);

// The same loop from sample start on, for a caller that has decoded the
// samples before it: out[start..BLOCK_SIZE-1] get what decode_block gives
// for codes[start..255] when sample start - 1 decoded to prev (codes and out
// below start are not touched).
// Requires: 1 <= start <= BLOCK_SIZE; 0 <= m <= MAX_M, 0 <= k <= MAX_DEPTH,
// codes[start..255] <= level_table[k]; out as for decode_codes. Never fails.
void decode_codes_from(const std::uint8_t* codes, std::int32_t k, std::int32_t m, std::int32_t start, std::uint8_t prev,
                       std::uint8_t* out);

// --- Compile-time dispatch ----------------------------------------------------

template <std::int32_t... V, typename F>
inline void with_constant_of(std::int32_t value, F& f, std::integer_sequence<std::int32_t, V...>)
{
    ((value == V ? f(std::integral_constant<std::int32_t, V>{}) : void()), ...);
}

// Calls f(std::integral_constant<std::int32_t, value>{}) when 0 <= value < N,
// so that f can hand value on as a template argument (a depth, a number of
// lanes); does nothing for any other value.
template <std::int32_t N, typename F>
inline void with_constant(std::int32_t value, F f)
{
    with_constant_of(value, f, std::make_integer_sequence<std::int32_t, N>{});
}

// --- The plain block operations --------------------------------------------
// The codec written sample by sample from quant_step, quantise and
// reconstruct, with no table: what the fast paths fall back to for blocks
// they do not cover (other counts, asymmetric bounds, codes above levels).
// Same requirements and results as encode_block and decode_block.
sample_block encode_block_plain(sample_block block);
sample_block decode_block_plain(sample_block block);

// choose_depth on the plain encoder and decoder, trying every depth in turn
// (for other counts and depth bounds). Same requirements and result.
std::int32_t choose_depth_plain(const sample_block& block, std::int32_t qlev, std::int32_t max_depth);

}  // namespace kralopak::detail

#endif
