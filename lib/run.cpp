// The stream runs on one thread, and the pieces they share with the
// threaded pipeline: how a chunk of sound is coded, and how a run's
// statistics are kept.
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "planes.h"
#include "runs.h"

namespace kralopak::lib {

// Compares each field with its range before s is written, so a refused p leaves s as it was. The
// coding functions below take the values as they come and repeat none of these checks.
bool settings_of(const kralopak_params* p, encode_settings& s)
{
    // The null test stands first because the tests after it read through p.
    if (p == nullptr || p->qlev < 1 || p->qlev > 255 || p->qbit < 1 || p->qbit > 8 || p->effort < 0 ||
        p->effort > 2 || p->threads < 0 || p->threads > 256) {
        return false;
    }
    // qbit counts bits from 1 and max_depth counts from 0, as the depth byte of a coded block
    // does: qbit 4 becomes max_depth 3. The thread count is checked above but has no field here,
    // since the runs take it as an argument of their own.
    s = encode_settings{p->qlev, p->qbit - 1, p->effort, p->pad != 0};
    return true;
}

// Both block and end give KRALOPAK_OK, as neither reports damage. decode_loop asks for a status
// once it has met something other than block.
kralopak_status status_of(unpack_status end)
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
    // hardware_concurrency() may return 0 when the number cannot be found, which becomes one
    // thread. Larger machines are held to 256, the same limit settings_of puts on a number the
    // caller asks for.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : (cores > 256 ? 256 : static_cast<int>(cores));
}

namespace {

// Adds one coded block to stats: its depth and M.
void tally_block(const std::uint8_t* coded, kralopak_stats& stats)
{
    const int m = coded[M_OFFSET];
    // The first block sets both ends of the range whatever they held before, because an initial 0
    // would otherwise stay as the minimum. For that reason blocks is raised after these two lines
    // and not before them.
    stats.m_min = stats.blocks == 0 || m < stats.m_min ? m : stats.m_min;
    stats.m_max = stats.blocks == 0 || m > stats.m_max ? m : stats.m_max;
    ++stats.blocks;
    ++stats.depths[coded[DEPTH_OFFSET]];
}

// Adds how the coded block decodes against its `real` input samples.
void tally_errors(const std::uint8_t* coded, const std::uint8_t* input, std::size_t real, kralopak_stats& stats)
{
    std::uint8_t decoded[BLOCK_SIZE];
    // Decodes the block just written instead of trusting the encoder's own idea of the error, so
    // the figures are those a listener's decoder would give.
    detail::decode_planes(coded + HEADER_SIZE, coded[DEPTH_OFFSET], coded[M_OFFSET], coded[FIRST_OFFSET], decoded);
    // Summed in integers over one block, so no rounding enters here: 256 squares of at most 255 *
    // 255 come to 16,646,400, which a double then takes exactly.
    std::uint64_t error = 0;
    std::uint64_t signal = 0;
    for (std::size_t i = 0; i < real; ++i) {
        const int e = decoded[i] - input[i];
        const int a = e < 0 ? -e : e;
        stats.max_error = a > stats.max_error ? a : stats.max_error;
        error += static_cast<std::uint64_t>(e * e);
        // The signal is measured from 128, the middle of unsigned 8-bit sound, so that silence
        // counts as no energy.
        const int x = input[i] - 128;
        signal += static_cast<std::uint64_t>(x * x);
    }
    stats.error_energy += static_cast<double>(error);
    stats.signal_energy += static_cast<double>(signal);
}

}  // namespace

std::size_t encode_chunk(const encode_settings& s, const std::uint8_t* in, std::size_t n, bool last,
                         std::uint8_t* out, kralopak_stats* stats)
{
    // With n = 600, whole is 512 and rest is 88. When last and s.pad are set, the 88 samples are
    // followed by 168 copies of in[599] and coded as a third block.
    const std::size_t whole = n / BLOCK_SIZE * BLOCK_SIZE;
    std::size_t size = compress_blocks(in, whole, s.qlev, s.max_depth, s.effort, out);
    const std::size_t rest = n - whole;
    std::uint8_t padded[BLOCK_SIZE];
    if (last && rest != 0 && s.pad) {
        std::memcpy(padded, in + whole, rest);
        // in[n - 1] exists because rest is not 0, so n is at least 1.
        std::memset(padded + rest, in[n - 1], BLOCK_SIZE - rest);
        size += compress_blocks(padded, BLOCK_SIZE, s.qlev, s.max_depth, s.effort, out + size);
    }
    if (stats != nullptr) {
        std::size_t at = 0;
        // Walks the output block by block, since a coded block's length depends on its depth.
        // Block b came from input offset b * 256, and the one that starts at whole is the padded
        // block: it is compared over its rest real samples, leaving the padding out of the error
        // figures.
        for (std::size_t b = 0; at < size; ++b) {
            const std::uint8_t* coded = out + at;
            const bool is_pad = b * BLOCK_SIZE == whole;
            tally_block(coded, *stats);
            tally_errors(coded, is_pad ? padded : in + b * BLOCK_SIZE, is_pad ? rest : BLOCK_SIZE, *stats);
            at += coded_size(coded[DEPTH_OFFSET]);
        }
        stats->bytes_in += n;
        stats->bytes_out += size;
        if (last && rest != 0) {
            (s.pad ? stats->padded : stats->dropped) += s.pad ? BLOCK_SIZE - rest : rest;
        }
    }
    return size;
}

void tally_blocks(const std::uint8_t* coded, std::size_t size, kralopak_stats* stats)
{
    if (stats == nullptr) {
        return;
    }
    // The step reads the depth byte of the block at hand to find the next one, so a size that
    // ended inside a block would lead to a read past the end.
    for (std::size_t at = 0; at < size; at += coded_size(coded[at + DEPTH_OFFSET])) {
        tally_block(coded + at, *stats);
    }
}

void merge_stats(kralopak_stats& run, const kralopak_stats& chunk)
{
    // A chunk without blocks holds no M range, and its zeros would pull the run's minimum down.
    // The test of run.blocks has to come before chunk.blocks is added below, or the first chunk's
    // range would be compared with an empty one.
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
}

// --- The one-thread loops --------------------------------------------------------

kralopak_status encode_loop(const encode_settings& s, read_window& in, byte_writer out, kralopak_stats* stats)
{
    // The bound is for a full window, because the last pass may take everything held, which can be
    // more than RUN_CHUNK.
    std::unique_ptr<std::uint8_t[]> coded(new (std::nothrow) std::uint8_t[chunk_bound(RUN_WINDOW)]);
    if (!coded) {
        return KRALOPAK_NO_MEMORY;
    }
    for (;;) {
        if (!in.fill(RUN_WINDOW)) {
            return KRALOPAK_READ_FAILED;
        }
        // Whole blocks, and at the end whatever is left.
        const bool last = in.at_end();
        const std::size_t take = last ? in.held() : in.held() / BLOCK_SIZE * BLOCK_SIZE;
        const std::size_t size = encode_chunk(s, in.data(), take, last, coded.get(), stats);
        // Released after coding, as encode_chunk reads the window's bytes both to code them and to
        // measure the error.
        in.take(take);
        // Nothing is written for an empty input, or for a last partial block when pad is off.
        if (size != 0 && !out.write(out.context, coded.get(), size)) {
            return KRALOPAK_WRITE_FAILED;
        }
        if (last) {
            return KRALOPAK_OK;
        }
    }
}

// Blocks a decoding loop decodes between two writes.
constexpr std::size_t RUN_OUT_BLOCKS = 256;

kralopak_status decode_loop(read_window& in, byte_writer out, kralopak_stats* stats)
{
    std::unique_ptr<std::uint8_t[]> samples(new (std::nothrow) std::uint8_t[RUN_OUT_BLOCKS * BLOCK_SIZE]);
    if (!samples) {
        return KRALOPAK_NO_MEMORY;
    }
    for (;;) {
        // At least one whole block in view unless the input has ended, so
        // that a short view always means the stream ends there and every
        // pass decodes a block or meets the end condition.
        if (!in.fill(CODED_BLOCK_MAX)) {
            return KRALOPAK_READ_FAILED;
        }
        const decode_progress p = decompress_blocks(in.data(), in.held(), in.at_end(), samples.get(), RUN_OUT_BLOCKS);
        // Has to come before in.take(), which gives up the bytes these headers are read from.
        tally_blocks(in.data(), p.used, stats);
        if (stats != nullptr) {
            stats->bytes_in += p.used;
            stats->bytes_out += p.written;
        }
        in.take(p.used);
        // Blocks decoded before damage in the stream are handed out too.
        if (p.written != 0 && !out.write(out.context, samples.get(), p.written)) {
            return KRALOPAK_WRITE_FAILED;
        }
        if (p.status != unpack_status::block) {
            if (stats != nullptr) {
                stats->bytes_in += in.held();  // the bytes of a damaged block
            }
            return status_of(p.status);
        }
    }
}

}  // namespace kralopak::lib
