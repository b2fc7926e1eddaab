// info's report as text (info_report.h).
#include "console.h"
#include "info_report.h"

#include <cstdio>

#include "figures.h"
#include "run_status.h"
#include "text.h"

namespace kpk {

// run_info returns this value and print_info_json writes it as "exit_status", so the two agree.
int status_of(const stream_facts& f)
{
    return kralopak::stream_status(f.end);
}

// The first line gives the verdict and the rest give the figures, with labels padded to nine
// columns so that the values line up.
void print_info_text(const std::string& name, const stream_facts& f, int rate)
{
    const std::uint64_t samples = samples_of(f);
    const double bits = bits_per_sample(f.whole_bytes, samples);
    // Both kinds of damage use this phrase. The count of whole blocks doubles as the index of the
    // first block that is not whole.
    const std::string where = "block " + u64(f.blocks) + " (counted from 0) at byte " + u64(f.whole_bytes);
    std::string head;
    switch (f.end) {
    case KRALOPAK_TRUNCATED:
        // With 1000 bytes in the stream, 900 of them in whole blocks, and a cut block of 300, this
        // says 100 of its 300 bytes.
        head = "cut: the stream ends inside " + where + ", with " + u64(f.bytes - f.whole_bytes) + " of its " +
               u64(f.cut_size) + " bytes (kralopak d: status 1)";
        break;
    case KRALOPAK_BAD_DEPTH:
        head = format("bad depth: %s begins with %d, above 7 (kralopak d: status 2)", where.c_str(), f.bad_depth);
        break;
    default:
        // Whole, but an empty file may as well be one emptied or cut to
        // nothing: it is said so, not called a whole stream.
        head =
            f.blocks == 0 ? "empty: no blocks (a stream of none, or a file emptied or cut to nothing)" : "whole stream";
        break;
    }
    std::printf("%s: %s\n", printable(name).c_str(), head.c_str());
    std::printf("  %-9s %s\n", "blocks", blocks_text(f.blocks, f.depths).c_str());
    // The test for rate 0 keeps seconds_text from being called without a rate.
    std::printf("  %-9s %s, %s\n", "samples", u64(samples).c_str(),
                rate == 0 ? "rate not known (a bare stream keeps none)" : seconds_text(samples, rate).c_str());
    std::string bytes = u64(f.bytes);
    // The total includes what follows the last whole block, but the bits per sample beside it come
    // from whole blocks only, so damaged streams show both byte counts.
    if (f.end != KRALOPAK_OK) {
        bytes += " (" + u64(f.whole_bytes) + " in whole blocks)";
    }
    std::printf("  %-9s %s, %.3f bits per sample\n", "bytes", bytes.c_str(), bits);
    std::printf("  %-9s %s\n", "M", m_text(f.blocks, f.m_min, f.m_max).c_str());
    flush_output();
}

void print_file_info_text(const std::string& name, const file_check& c, int rate)
{
    const kralopak_file_info& i = c.info;
    // This rate serves only the duration. The "rate" line below prints the file's own, so the two
    // can differ when the run gives one.
    const int shown_rate = rate != 0 ? rate : static_cast<int>(i.rate);
    // Before the trailer is read, the samples are those of the blocks.
    const std::uint64_t samples = i.trailer_read ? i.samples : c.stats.blocks * KRALOPAK_BLOCK_SAMPLES;
    std::printf("%s: %s\n", printable(name).c_str(),
                c.status == KRALOPAK_FILE_OK ? "whole .kpk file, every checksum matches" : c.problem.c_str());
    // Nothing below has a value without a header, so the report ends after its first line, flushed
    // here as at the normal end.
    if (!i.header_read) {
        flush_output();
        return;
    }
    std::printf("  %-9s %u Hz\n", "rate", i.rate);
    std::printf("  %-9s %s, %s%s\n", "samples", u64(samples).c_str(), seconds_text(samples, shown_rate).c_str(),
                i.trailer_read ? "" : " (as far as the blocks were read)");
    std::printf("  %-9s %s\n", "blocks", blocks_text(c.stats.blocks, c.stats.depths).c_str());
    // Bits per sample are taken over the whole file, header included, unlike the figure for a bare
    // stream.
    std::printf("  %-9s %s (header %s, blocks %s), %.3f bits per sample\n", "bytes", u64(c.file_bytes).c_str(),
                u64(i.header_bytes).c_str(), u64(i.stream_bytes).c_str(), bits_per_sample(c.file_bytes, samples));
    std::printf("  %-9s qlev %d, qbit %d, effort %d\n", "settings", i.qlev, i.qbit, i.effort);
    std::printf("  %-9s %s\n", "M", m_text(c.stats.blocks, c.stats.m_min, c.stats.m_max).c_str());
    for (const auto& [key, value] : c.tags) {
        // Keys and values come from the file, so both go through printable. A key longer than nine
        // characters is not cut; it pushes its value to the right.
        std::printf("  %-9s %s\n", printable(key).c_str(), printable(value).c_str());
    }
    flush_output();
}

}  // namespace kpk
