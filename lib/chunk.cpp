// What the stream runs are made of: the checked settings, how a chunk of
// sound is coded, and the run's books (pipeline.h).
#include <cstddef>
#include <cstring>
#include <thread>

#include "pipeline.h"
#include "planes.h"

namespace kralopak::lib {

namespace {

// The 2.0 records' sizes: the least a caller may pass.
constexpr std::uint32_t PARAMS_2_0 = sizeof(kralopak_params);
constexpr std::uint32_t STATS_2_0 = sizeof(kralopak_stats);

// One layout on every platform: each field at a multiple of its size,
// the records a multiple of 8 bytes.
static_assert(offsetof(kralopak_params, threads) == 20 && sizeof(kralopak_params) == 24);
static_assert(offsetof(kralopak_stats, bytes_in) == 16 && offsetof(kralopak_stats, depths) == 40 &&
              offsetof(kralopak_stats, error_energy) == 120 && offsetof(kralopak_stats, damage_offset) == 136 &&
              offsetof(kralopak_stats, cut_size) == 148 && sizeof(kralopak_stats) == 152);

// Adds how the coded block decodes against its `real` input samples.
void tally_errors(const std::uint8_t* coded, const std::uint8_t* input, std::size_t real, kralopak_stats& books)
{
    std::uint8_t decoded[BLOCK_SIZE];
    detail::decode_planes(coded + HEADER_SIZE, coded[DEPTH_OFFSET], coded[M_OFFSET], coded[FIRST_OFFSET], decoded);
    std::uint64_t error = 0;
    std::uint64_t signal = 0;
    for (std::size_t i = 0; i < real; ++i) {
        const int e = decoded[i] - input[i];
        const int a = e < 0 ? -e : e;
        books.max_error = a > books.max_error ? a : books.max_error;
        error += static_cast<std::uint64_t>(e * e);
        const int x = input[i] - 128;
        signal += static_cast<std::uint64_t>(x * x);
    }
    books.error_energy += static_cast<double>(error);
    books.signal_energy += static_cast<double>(signal);
}

}  // namespace

bool settings_of(const kralopak_params* p, encode_settings& s)
{
    if (p == nullptr || p->size < PARAMS_2_0 || p->qlev < 1 || p->qlev > 255 || p->qbit < 1 || p->qbit > 8 ||
        p->effort < 0 || p->effort > 2 || p->threads < 0 || p->threads > 256) {
        return false;
    }
    // Fields of a later version, beyond this library's record: only their
    // defaults (0) mean what this library does.
    const auto* tail = reinterpret_cast<const unsigned char*>(p) + PARAMS_2_0;
    for (std::uint32_t i = 0; i < p->size - PARAMS_2_0; ++i) {
        if (tail[i] != 0) {
            return false;
        }
    }
    s = encode_settings{p->qlev, p->qbit - 1, p->effort, p->pad != 0, p->threads};
    return true;
}

bool stats_wanted_ok(const kralopak_stats* s)
{
    return s == nullptr || s->size >= STATS_2_0;
}

void hand_out(const kralopak_stats& run, kralopak_stats* to)
{
    if (to == nullptr) {
        return;
    }
    // Fields of a later version stay 0: what this library does not count.
    const std::uint32_t size = to->size;
    std::memset(to, 0, size);
    std::memcpy(to, &run, STATS_2_0);
    to->size = size;
}

kralopak_stats empty_books()
{
    kralopak_stats b{};
    b.size = STATS_2_0;
    return b;
}

kralopak_status end_status(unpack_status end)
{
    switch (end) {
    case unpack_status::truncated:
        return KRALOPAK_TRUNCATED;
    case unpack_status::bad_depth:
        return KRALOPAK_BAD_DEPTH;
    case unpack_status::block:
    case unpack_status::end:
        break;
    }
    return KRALOPAK_OK;
}

int threads_of(int asked)
{
    if (asked != 0) {
        return asked;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : (cores > 256 ? 256 : static_cast<int>(cores));
}

void tally_block(const std::uint8_t* coded, kralopak_stats& books)
{
    const int m = coded[M_OFFSET];
    books.m_min = books.blocks == 0 || m < books.m_min ? m : books.m_min;
    books.m_max = books.blocks == 0 || m > books.m_max ? m : books.m_max;
    ++books.blocks;
    ++books.depths[coded[DEPTH_OFFSET]];
}

std::size_t compress_chunk(const encode_settings& s, const std::uint8_t* in, std::size_t n, bool last,
                           std::uint8_t* out, kralopak_stats* books)
{
    const std::size_t whole = n / BLOCK_SIZE * BLOCK_SIZE;
    std::size_t size = compress_blocks(in, whole, s.qlev, s.max_depth, s.effort, out);
    const std::size_t rest = n - whole;
    std::uint8_t padded[BLOCK_SIZE];
    if (last && rest != 0 && s.pad) {
        std::memcpy(padded, in + whole, rest);
        std::memset(padded + rest, in[n - 1], BLOCK_SIZE - rest);
        size += compress_blocks(padded, BLOCK_SIZE, s.qlev, s.max_depth, s.effort, out + size);
    }
    if (books != nullptr) {
        std::size_t at = 0;
        for (std::size_t b = 0; at < size; ++b) {
            const std::uint8_t* coded = out + at;
            const bool is_pad = b * BLOCK_SIZE == whole;
            tally_block(coded, *books);
            tally_errors(coded, is_pad ? padded : in + b * BLOCK_SIZE, is_pad ? rest : BLOCK_SIZE, *books);
            at += coded_size(coded[DEPTH_OFFSET]);
        }
        books->bytes_in += n;
        books->bytes_out += size;
        if (last && rest != 0) {
            (s.pad ? books->padded : books->dropped) += s.pad ? BLOCK_SIZE - rest : rest;
        }
    }
    return size;
}

void merge_books(kralopak_stats& run, const kralopak_stats& chunk)
{
    if (chunk.blocks != 0) {
        run.m_min = run.blocks == 0 || chunk.m_min < run.m_min ? chunk.m_min : run.m_min;
        run.m_max = run.blocks == 0 || chunk.m_max > run.m_max ? chunk.m_max : run.m_max;
    }
    run.bytes_in += chunk.bytes_in;
    run.bytes_out += chunk.bytes_out;
    run.blocks += chunk.blocks;
    for (int k = 0; k < 8; ++k) {
        run.depths[k] += chunk.depths[k];
    }
    run.padded += chunk.padded;
    run.dropped += chunk.dropped;
    run.max_error = chunk.max_error > run.max_error ? chunk.max_error : run.max_error;
    run.error_energy += chunk.error_energy;
    run.signal_energy += chunk.signal_energy;
    // Only the chunk that meets the damage has it: a cut block has its
    // size, a bad depth byte its value.
    if (chunk.cut_size != 0 || chunk.bad_depth != 0) {
        run.damage_offset = chunk.damage_offset;
        run.bad_depth = chunk.bad_depth;
        run.cut_size = chunk.cut_size;
    }
}

}  // namespace kralopak::lib
