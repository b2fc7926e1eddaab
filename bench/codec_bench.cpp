// Throughput of the block operations, in bytes of sound per second, over
// one shared table of generated signals. Run:
//
//   cmake --preset bench && cmake --build --preset bench
//   build/bench/bench/kralopak_bench [--benchmark_filter=REGEX]
//
// Every benchmark walks the same 256 KiB of each signal block by block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec.h"
#include "codec_internal.h"
#include "decoder_forms.h"
#include "planes.h"
#include "stream.h"
#include "support/signals.h"

namespace kralopak {
namespace {

constexpr std::size_t SIGNAL_BYTES = 256 * 1024;
constexpr std::size_t SIGNAL_BLOCKS = SIGNAL_BYTES / BLOCK_SIZE;

// The shared table: one row per signal.
struct signal_row {
    const char* name;
    std::vector<std::uint8_t> samples;
};

const std::vector<signal_row>& signal_table()
{
    static const std::vector<signal_row> table = {
        {"silence", signals::silence(SIGNAL_BYTES)},
        {"sine", signals::sine(SIGNAL_BYTES)},
        {"speech", signals::speech(SIGNAL_BYTES, 7)},
        {"noise", signals::noise(SIGNAL_BYTES, 7)},
    };
    return table;
}

constexpr std::int64_t SIGNAL_COUNT = 4;

const signal_row& row(const benchmark::State& state)
{
    return signal_table()[static_cast<std::size_t>(state.range(0))];
}

sample_block block_at(const std::vector<std::uint8_t>& s, std::size_t b)
{
    sample_block block{};
    std::memcpy(block.samples, s.data() + b * BLOCK_SIZE, BLOCK_SIZE);
    block.count = BLOCK_SIZE;
    return block;
}

// Every signal encoded at the depths choose_depth gives (qlev, qbit).
struct coded_signal {
    std::vector<sample_block> blocks;  // encoded, ready for decode_block
    std::vector<std::uint8_t> stream;  // compress_blocks output
};

coded_signal code_signal(const std::vector<std::uint8_t>& s, std::int32_t qlev, std::int32_t qbit)
{
    coded_signal c;
    for (std::size_t b = 0; b < SIGNAL_BLOCKS; ++b) {
        c.blocks.push_back(choose_and_encode(block_at(s, b), qlev, qbit - 1).block);
    }
    c.stream.resize(compressed_bound(s.size()));
    c.stream.resize(compress_blocks(s.data(), s.size(), qlev, qbit - 1, c.stream.data()));
    return c;
}

// A signal's stream with every block coded at depth index k.
std::vector<std::uint8_t> stream_at_depth(const std::vector<std::uint8_t>& s, std::int32_t k)
{
    std::vector<std::uint8_t> stream(SIGNAL_BLOCKS * coded_size(k));
    std::size_t at = 0;
    for (std::size_t b = 0; b < SIGNAL_BLOCKS; ++b) {
        sample_block block = block_at(s, b);
        block.levels = level_table[k];
        at += pack_planes(stream.data() + at, k, encode_block(block));
    }
    return stream;
}

void label(benchmark::State& state, const std::string& extra)
{
    state.SetLabel(std::string(row(state).name) + extra);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(SIGNAL_BYTES));
}

std::string qlev_qbit(std::int64_t qlev, std::int64_t qbit)
{
    return " qlev " + std::to_string(qlev) + " qbit " + std::to_string(qbit);
}

// --- Codec -----------------------------------------------------------------

// encode_block at a fixed depth index (range 1).
void encode(benchmark::State& state)
{
    const auto& s = row(state).samples;
    const std::int32_t levels = level_table[state.range(1)];
    for (auto _ : state) {
        for (std::size_t b = 0; b < SIGNAL_BLOCKS; ++b) {
            sample_block block = block_at(s, b);
            block.levels = levels;
            benchmark::DoNotOptimize(encode_block(block));
        }
    }
    label(state, " depth " + std::to_string(state.range(1)));
}

// decode_block of the blocks encoded at a fixed depth index.
void decode(benchmark::State& state)
{
    const auto& s = row(state).samples;
    std::vector<sample_block> coded;
    for (std::size_t b = 0; b < SIGNAL_BLOCKS; ++b) {
        sample_block block = block_at(s, b);
        block.levels = level_table[state.range(1)];
        coded.push_back(encode_block(block));
    }
    for (auto _ : state) {
        for (const sample_block& c : coded) {
            benchmark::DoNotOptimize(decode_block(c));
        }
    }
    label(state, " depth " + std::to_string(state.range(1)));
}

// choose_depth alone (ranges: signal, qlev, qbit).
void depth(benchmark::State& state)
{
    const auto& s = row(state).samples;
    const auto qlev = static_cast<std::int32_t>(state.range(1));
    const auto max_depth = static_cast<std::int32_t>(state.range(2)) - 1;
    for (auto _ : state) {
        for (std::size_t b = 0; b < SIGNAL_BLOCKS; ++b) {
            benchmark::DoNotOptimize(choose_depth(block_at(s, b), qlev, max_depth));
        }
    }
    label(state, qlev_qbit(state.range(1), state.range(2)));
}

// Depth choice and encoding of many blocks at once, as compress_blocks does.
void choose_encode(benchmark::State& state)
{
    const auto& s = row(state).samples;
    const auto qlev = static_cast<std::int32_t>(state.range(1));
    const auto max_depth = static_cast<std::int32_t>(state.range(2)) - 1;
    static chosen_block out[SIGNAL_BLOCKS];
    for (auto _ : state) {
        encode_blocks(s.data(), SIGNAL_BLOCKS, qlev, max_depth, out);
        benchmark::ClobberMemory();
    }
    label(state, qlev_qbit(state.range(1), state.range(2)));
}

// --- Bit planes ------------------------------------------------------------

template <void (*PACK)(const std::uint8_t*, std::int32_t, std::uint8_t*)>
void pack(benchmark::State& state)
{
    const auto& s = row(state).samples;
    const auto k = static_cast<std::int32_t>(state.range(1));
    std::uint8_t planes[CODED_BLOCK_MAX];
    for (auto _ : state) {
        for (std::size_t b = 0; b < SIGNAL_BLOCKS; ++b) {
            PACK(s.data() + b * BLOCK_SIZE, k, planes);
            benchmark::DoNotOptimize(planes);
        }
    }
    label(state, " depth " + std::to_string(k));
}

template <void (*UNPACK)(const std::uint8_t*, std::int32_t, std::uint8_t*)>
void unpack(benchmark::State& state)
{
    const auto& s = row(state).samples;
    const auto k = static_cast<std::int32_t>(state.range(1));
    std::uint8_t codes[BLOCK_SIZE];
    for (auto _ : state) {
        for (std::size_t b = 0; b < SIGNAL_BLOCKS; ++b) {
            UNPACK(s.data() + b * PLANE_SIZE, k, codes);  // any bytes are planes
            benchmark::DoNotOptimize(codes);
        }
    }
    label(state, " depth " + std::to_string(k));
}

// One form of the decoder's per-block work over a stream coded at one
// depth index (range 1), block by block.
template <typename Decode>
void planes_decode_with(benchmark::State& state, Decode decode)
{
    const auto k = static_cast<std::int32_t>(state.range(1));
    const std::vector<std::uint8_t> stream = stream_at_depth(row(state).samples, k);
    std::vector<std::uint8_t> out(SIGNAL_BYTES);
    for (auto _ : state) {
        for (std::size_t b = 0; b < SIGNAL_BLOCKS; ++b) {
            const std::uint8_t* coded = stream.data() + b * coded_size(k);
            decode(coded + HEADER_SIZE, k, coded[M_OFFSET], coded[FIRST_OFFSET], out.data() + b * BLOCK_SIZE);
        }
        benchmark::ClobberMemory();
    }
    label(state, " depth " + std::to_string(k));
}

// decode_planes, the form the stream runs.
void planes_decode(benchmark::State& state)
{
    planes_decode_with(state, detail::decode_planes);
}

// Range scan of a block.
template <std::int32_t (*SCAN)(const std::uint8_t*)>
void scan(benchmark::State& state)
{
    const auto& s = row(state).samples;
    for (auto _ : state) {
        for (std::size_t b = 0; b < SIGNAL_BLOCKS; ++b) {
            benchmark::DoNotOptimize(SCAN(s.data() + b * BLOCK_SIZE));
        }
    }
    label(state, "");
}

// --- Memory-level runs -----------------------------------------------------

void compress(benchmark::State& state)
{
    const auto& s = row(state).samples;
    const auto qlev = static_cast<std::int32_t>(state.range(1));
    const auto max_depth = static_cast<std::int32_t>(state.range(2)) - 1;
    std::vector<std::uint8_t> out(compressed_bound(SIGNAL_BYTES));
    for (auto _ : state) {
        benchmark::DoNotOptimize(compress_blocks(s.data(), s.size(), qlev, max_depth, out.data()));
        benchmark::ClobberMemory();
    }
    label(state, qlev_qbit(state.range(1), state.range(2)));
}

// decompress_blocks of a stream whose every block is coded at one depth
// index (range 1): the decoder's work per depth. On noise (M near 255) many
// blocks leave 0..255 somewhere and clamp.
void decompress_depth(benchmark::State& state)
{
    const auto k = static_cast<std::int32_t>(state.range(1));
    const std::vector<std::uint8_t> stream = stream_at_depth(row(state).samples, k);
    std::vector<std::uint8_t> out(SIGNAL_BYTES);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decompress_blocks(stream.data(), stream.size(), true, out.data(), SIGNAL_BLOCKS));
        benchmark::ClobberMemory();
    }
    label(state, " depth " + std::to_string(k));
}

void decompress(benchmark::State& state)
{
    const coded_signal c = code_signal(row(state).samples, static_cast<std::int32_t>(state.range(1)),
                                       static_cast<std::int32_t>(state.range(2)));
    std::vector<std::uint8_t> out(SIGNAL_BYTES);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decompress_blocks(c.stream.data(), c.stream.size(), true, out.data(), SIGNAL_BLOCKS));
        benchmark::ClobberMemory();
    }
    label(state, qlev_qbit(state.range(1), state.range(2)));
}

// Argument sets.
void signals_and_depths(benchmark::internal::Benchmark* b)
{
    for (std::int64_t sig = 0; sig < SIGNAL_COUNT; ++sig) {
        for (std::int64_t k : {0, 3, 7}) {
            b->Args({sig, k});
        }
    }
}

void signals_and_options(benchmark::internal::Benchmark* b)
{
    for (std::int64_t sig = 0; sig < SIGNAL_COUNT; ++sig) {
        b->Args({sig, 1, 4});
        b->Args({sig, 4, 8});
        b->Args({sig, 16, 8});
    }
}

// Every depth index on every signal.
void signals_and_every_depth(benchmark::internal::Benchmark* b)
{
    for (std::int64_t sig = 0; sig < SIGNAL_COUNT; ++sig) {
        for (std::int64_t k = 0; k < DEPTH_COUNT; ++k) {
            b->Args({sig, k});
        }
    }
}

// The settings of signals_and_options and qlev 1 at qbit 8 (exact blocks
// up to seven bits, the rest at eight), the decompressor's deepest streams.
void signals_and_decode_options(benchmark::internal::Benchmark* b)
{
    signals_and_options(b);
    for (std::int64_t sig = 0; sig < SIGNAL_COUNT; ++sig) {
        b->Args({sig, 1, 8});
    }
}

void signals_only(benchmark::internal::Benchmark* b)
{
    for (std::int64_t sig = 0; sig < SIGNAL_COUNT; ++sig) {
        b->Args({sig});
    }
}

// Every depth index on speech (no clamp acts) and noise (clamps are common).
void sound_and_noise_every_depth(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t sig : {2, 3}) {
        for (std::int64_t k = 0; k < DEPTH_COUNT; ++k) {
            b->Args({sig, k});
        }
    }
}

void depths_only(benchmark::internal::Benchmark* b)
{
    for (std::int64_t k : {0, 3, 7}) {
        b->Args({2, k});
    }
}

BENCHMARK(encode)->Apply(signals_and_depths);
BENCHMARK(decode)->Apply(signals_and_depths);
BENCHMARK(depth)->Apply(signals_and_options);
BENCHMARK(choose_encode)->Apply(signals_and_options);
BENCHMARK(pack<detail::pack_codes>)->Apply(depths_only);
BENCHMARK(pack<detail::pack_codes_portable>)->Apply(depths_only);
BENCHMARK(unpack<detail::unpack_codes>)->Apply(depths_only);
BENCHMARK(unpack<detail::unpack_codes_portable>)->Apply(depths_only);
BENCHMARK(planes_decode)->Apply(sound_and_noise_every_depth);
// Beside it each form of the table (decoder_forms.h) that the processor runs.
const bool every_decoder_form = [] {
    for (const detail::decoder_form& f : detail::decoder_forms()) {
        if (f.runs()) {
            sound_and_noise_every_depth(benchmark::RegisterBenchmark(("planes_decode/" + std::string(f.name)).c_str(),
                                                                     planes_decode_with<decltype(f.decode)>, f.decode));
        }
    }
    return true;
}();
BENCHMARK(scan<detail::block_m>)->Apply(signals_only);
BENCHMARK(scan<detail::block_m_portable>)->Apply(signals_only);
BENCHMARK(compress)->Apply(signals_and_options);
BENCHMARK(decompress_depth)->Apply(signals_and_every_depth);
BENCHMARK(decompress)->Apply(signals_and_decode_options);

}  // namespace
}  // namespace kralopak
