// The summaries after a run (summary.h).
#include "summary.h"

#include <cstdio>

#include "figures.h"
#include "text.h"
#include "walk.h"

namespace kpk {

namespace {

// Writes to stderr, so a summary never mixes with sound or coded data sent to standard output. The
// label is padded to 9 columns to line the texts up; a longer one is not cut but pushes its text
// to the right.
void line(const char* label, const std::string& text)
{
    std::fprintf(stderr, "  %-9s %s\n", label, text.c_str());
}

}  // namespace

void print_encode_summary(const encode_summary& s, bool verbose)
{
    const kralopak_stats& st = s.stats;
    std::fprintf(stderr, "kpk: %s -> %s\n", s.in.c_str(), s.out.c_str());
    // The first case that holds wins: a rate kept in the file needs no hint even if rate_constant
    // is set, and the --rate advice appears only when neither carries the rate.
    const std::string kept = s.keeps_rate               ? " (kept in the file)"
                             : !s.rate_constant.empty() ? " (in the header as " + s.rate_constant + ")"
                                                        : format(" (decode with --rate %d)", s.sound.rate);
    if (s.raw) {
        line("sound", format("raw 8-bit unsigned mono, %d Hz%s", s.sound.rate, kept.c_str()));
    } else {
        const std::string channels =
            s.sound.channels == 1 ? std::string("mono") : format("%d channels mixed to mono", s.sound.channels);
        line("sound", format("%d Hz, %s%s", s.sound.rate, channels.c_str(), kept.c_str()));
    }
    // The coder's input is 8-bit mono, so bytes_in is also the count of samples. The coded count
    // is in whole blocks, which is why it can differ from it by the padded or dropped samples
    // named next.
    std::string samples = u64(st.bytes_in) + " in, " + u64(st.blocks * KRALOPAK_BLOCK_SAMPLES) + " coded";
    if (st.padded != 0) {
        samples += " (the last block completed with " + u64(st.padded) + " copies of the last sample)";
    } else if (st.dropped != 0) {
        samples += " (the last " + u64(st.dropped) + " left out: not a whole block)";
    }
    line("samples", samples);
    // The size shown is the input file's, but the ratio divides by bytes_in: a 16-bit stereo file
    // has 4 bytes of sound for each mono sample coded, which would distort it.
    line("bytes", format("%s in, %s out, %.3f bits per sample", u64(s.file_bytes).c_str(), u64(st.bytes_out).c_str(),
                         bits_per_sample(st.bytes_out, st.bytes_in)));
    line("blocks", blocks_text(st.blocks, st.depths));
    line("error", format("largest %d, SNR %s dB against the 8-bit input", st.max_error, snr_text(snr_db(st)).c_str()));
    if (verbose) {
        if (!s.raw) {
            line("format", s.sound.format + ", " + s.sound.encoding +
                               (s.sound.read_whole ? " (read whole into memory from the pipe first)" : ""));
        }
        const std::string threads = s.threads == 0 ? "one per core" : std::to_string(s.threads);
        line("settings", format("qlev %d, qbit %d, effort %d, %s, threads %s", s.params.qlev, s.params.qbit,
                                s.params.effort, s.params.pad ? "padded" : "not padded", threads.c_str()));
        line("M", m_text(st.blocks, st.m_min, st.m_max));
        line("time", speed_text(s.seconds, s.file_bytes));
    }
}

// The roles of the stats are swapped from encoding: here bytes_out counts the samples and bytes_in
// the coded bytes.
void print_decode_summary(const decode_summary& s, bool verbose)
{
    const kralopak_stats& st = s.stats;
    std::fprintf(stderr, "kpk: %s -> %s\n", s.in.c_str(), s.out.c_str());
    line("sound", u64(st.bytes_out) + " samples, " + seconds_text(st.bytes_out, s.rate) +
                      (!s.wav   ? ", raw 8-bit unsigned"
                       : s.rf64 ? ", 8-bit unsigned RF64"
                                : ", 8-bit unsigned WAV"));
    // Unless the input is a .kpk file, the ratio counts only the bytes block_bytes derives from
    // the depth counts, not all that was read.
    line("bytes", format("%s in, %s out, %.3f bits per sample", u64(st.bytes_in).c_str(), u64(s.out_bytes).c_str(),
                         bits_per_sample(s.kpk_file ? st.bytes_in : block_bytes(st.depths), st.bytes_out)));
    line("blocks", blocks_text(st.blocks, st.depths));
    if (verbose) {
        line("M", m_text(st.blocks, st.m_min, st.m_max));
        if (s.streamed) {
            line("header", s.sizes_known ? "written by kpk for a pipe, with the sizes from a walk over the stream"
                                         : "written by kpk for a pipe, sizes 0xFFFFFFFF (not known ahead)");
        }
        line("threads", s.threads == 0 ? "one per core" : std::to_string(s.threads));
        line("time", speed_text(s.seconds, st.bytes_in));
    }
}

// The count of blocks before the damage doubles as the damaged block's index from 0: with blocks =
// 3, block 3 is the fourth, and damage_text says 3 are decoded. Every status but
// KRALOPAK_TRUNCATED is worded as a bad depth byte, so call this only for those two endings.
std::string damage_where(kralopak_status end, std::uint64_t blocks, std::uint64_t offset)
{
    const std::string where = "block " + u64(blocks) + " (counted from 0) at byte " + u64(offset);
    return end == KRALOPAK_TRUNCATED ? "the stream ends inside " + where : "a depth byte above 7 starts " + where;
}

std::string damage_text(kralopak_status end, std::uint64_t blocks, std::uint64_t offset)
{
    return damage_where(end, blocks, offset) + "; the " + u64(blocks) + " blocks before it are decoded";
}

}  // namespace kpk
