// Failure lines, summaries, the progress line and info's report (console.h).
#include "console.h"

#include <unistd.h>

#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kpk {

namespace {

constexpr int DEPTHS = 8;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buf, n < static_cast<int>(sizeof buf) ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

std::string u64(std::uint64_t v)
{
    return format("%" PRIu64, v);
}

// The shortest text that reads back as v, as JSON numbers are written.
std::string number(double v)
{
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

double ratio(std::uint64_t a, std::uint64_t b)
{
    return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
}

// "159 at 1..8 bits: 0 12 34 113 0 0 0 0": the blocks and how many have
// codes of each word length.
std::string blocks_text(std::uint64_t blocks, const std::uint64_t depths[DEPTHS])
{
    std::string t = u64(blocks) + " at 1..8 bits:";
    for (int k = 0; k < DEPTHS; ++k) {
        t += ' ';
        t += u64(depths[k]);
    }
    return t;
}

std::string m_text(std::uint64_t blocks, int m_min, int m_max)
{
    return blocks == 0 ? std::string("none (no blocks)") : format("%d..%d", m_min, m_max);
}

std::string seconds_text(std::uint64_t samples, int rate)
{
    return format("%.3f s at %d Hz", static_cast<double>(samples) / rate, rate);
}

std::string speed_text(double seconds, std::uint64_t bytes)
{
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    return seconds > 0.0 ? format("%.3f s, %.1f MiB/s", seconds, mib / seconds) : format("%.3f s", seconds);
}

void line(const char* label, const std::string& text)
{
    std::fprintf(stderr, "  %-9s %s\n", label, text.c_str());
}

std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += format("\\u%04x", c);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace

std::string shown_input(const std::string& name)
{
    return name == "-" ? "standard input" : name;
}

std::string shown_output(const std::string& name)
{
    return name == "-" ? "standard output" : name;
}

void print_failure(const std::string& file, const std::string& reason)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kpk: %s: %s\n", file.c_str(), reason.c_str());
}

void print_usage_error(const std::string& text, const std::string& help)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kpk: %s; see '%s'\n", text.c_str(), help.c_str());
}

void print_text(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
}

bool error_is_terminal()
{
    return isatty(2) == 1;
}

bool output_is_terminal()
{
    return isatty(1) == 1;
}

// --- The progress line ---------------------------------------------------------

namespace {

using clock_type = std::chrono::steady_clock;

// Quiet for the first second; then at most five lines a second.
constexpr std::chrono::milliseconds FIRST_DRAW{1000};
constexpr std::chrono::milliseconds REDRAW{200};

}  // namespace

progress::progress(bool enabled, std::string name, std::uint64_t size)
    : enabled_(enabled), name_(std::move(name)), size_(size), start_(clock_type::now()), next_(start_ + FIRST_DRAW)
{
}

void progress::update(std::uint64_t done)
{
    if (!enabled_) {
        return;
    }
    const clock_type::time_point now = clock_type::now();
    if (now < next_) {
        return;
    }
    next_ = now + REDRAW;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double per_second = static_cast<double>(done) / seconds;
    std::string text = "kpk: " + name_;
    if (size_ != kralopak::SIZE_UNKNOWN && size_ != 0) {
        const double part = ratio(done, size_) > 1.0 ? 1.0 : ratio(done, size_);
        text += format("  %3.0f%%", 100.0 * part);
    } else {
        text += format("  %.1f MiB", static_cast<double>(done) / (1024.0 * 1024.0));
    }
    text += format("  %.1f MiB/s", per_second / (1024.0 * 1024.0));
    if (size_ != kralopak::SIZE_UNKNOWN && per_second > 0.0 && done < size_) {
        const auto left = static_cast<std::uint64_t>(std::ceil(static_cast<double>(size_ - done) / per_second));
        text += format("  %" PRIu64 ":%02" PRIu64 " left", left / 60, left % 60);
    }
    const std::size_t length = text.size();
    if (length < drawn_) {
        text.append(drawn_ - length, ' ');
    }
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    drawn_ = length;
}

void progress::clear()
{
    if (drawn_ != 0) {
        std::fprintf(stderr, "\r%s\r", std::string(drawn_, ' ').c_str());
        std::fflush(stderr);
        drawn_ = 0;
    }
}

// --- Summaries -----------------------------------------------------------------

std::uint64_t block_bytes(const std::uint64_t depths[DEPTHS])
{
    std::uint64_t n = 0;
    for (int k = 0; k < DEPTHS; ++k) {
        n += depths[k] * (3u + 32u * static_cast<std::uint64_t>(k + 1));
    }
    return n;
}

void print_encode_summary(const encode_summary& s, bool verbose)
{
    const kralopak_stats& st = s.stats;
    std::fprintf(stderr, "kpk: %s -> %s\n", s.in.c_str(), s.out.c_str());
    if (s.raw) {
        line("sound", "raw 8-bit unsigned mono");
    } else {
        const std::string channels =
            s.sound.channels == 1 ? std::string("mono") : format("%d channels mixed to mono", s.sound.channels);
        line("sound", format("%d Hz, %s (decode with --rate %d)", s.sound.rate, channels.c_str(), s.sound.rate));
    }
    std::string samples = u64(st.bytes_in) + " in, " + u64(st.blocks * KRALOPAK_BLOCK_SAMPLES) + " coded";
    if (st.padded != 0) {
        samples += " (the last block completed with " + u64(st.padded) + " copies of the last sample)";
    } else if (st.dropped != 0) {
        samples += " (the last " + u64(st.dropped) + " left out: not a whole block)";
    }
    line("samples", samples);
    line("bytes", format("%s in, %s out, %.3f bits per sample", u64(s.file_bytes).c_str(), u64(st.bytes_out).c_str(),
                         8.0 * ratio(st.bytes_out, st.bytes_in)));
    line("blocks", blocks_text(st.blocks, st.depths));
    const std::string snr = st.error_energy == 0.0 ? std::string("inf")
                                                  : format("%.2f", 10.0 * std::log10(st.signal_energy / st.error_energy));
    line("error", format("largest %d, SNR %s dB against the 8-bit input", st.max_error, snr.c_str()));
    if (verbose) {
        if (!s.raw) {
            line("format", s.sound.format + ", " + s.sound.encoding +
                               (s.sound.read_whole ? " (read whole into memory from the pipe first)"
                                                   : ""));
        }
        const std::string threads = s.threads == 0 ? "one per core" : std::to_string(s.threads);
        line("settings", format("qlev %d, qbit %d, effort %d, %s, threads %s", s.params.qlev, s.params.qbit,
                                s.params.effort, s.params.pad ? "padded" : "not padded", threads.c_str()));
        line("M", m_text(st.blocks, st.m_min, st.m_max));
        line("time", speed_text(s.seconds, s.file_bytes));
    }
}

void print_decode_summary(const decode_summary& s, bool verbose)
{
    const kralopak_stats& st = s.stats;
    std::fprintf(stderr, "kpk: %s -> %s\n", s.in.c_str(), s.out.c_str());
    line("sound", u64(st.bytes_out) + " samples, " + seconds_text(st.bytes_out, s.rate) +
                      (s.wav ? ", 8-bit unsigned WAV" : ", raw 8-bit unsigned"));
    line("bytes", format("%s in, %s out, %.3f bits per sample", u64(st.bytes_in).c_str(), u64(s.out_bytes).c_str(),
                         8.0 * ratio(block_bytes(st.depths), st.blocks * KRALOPAK_BLOCK_SAMPLES)));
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

// --- info ------------------------------------------------------------------------

int status_of(const stream_facts& f)
{
    return f.end == KRALOPAK_OK ? 0 : (f.end == KRALOPAK_TRUNCATED ? 1 : 2);
}

std::string damage_text(kralopak_status end, std::uint64_t blocks, std::uint64_t offset)
{
    const std::string where = "block " + u64(blocks) + " (counted from 0) at byte " + u64(offset);
    return (end == KRALOPAK_TRUNCATED ? "the stream ends inside " + where
                                      : "a depth byte above 7 starts " + where) +
           "; the " + u64(blocks) + " blocks before it are decoded";
}

void print_info(const std::string& name, const stream_facts& f, int rate, bool json)
{
    const std::uint64_t samples = samples_of(f);
    const double bits = 8.0 * ratio(f.whole_bytes, samples);
    const std::string where = "block " + u64(f.blocks) + " (counted from 0) at byte " + u64(f.whole_bytes);
    std::string head;
    switch (f.end) {
    case KRALOPAK_TRUNCATED:
        head = "cut: the stream ends inside " + where + ", with " + u64(f.bytes - f.whole_bytes) + " of its " +
               u64(f.cut_size) + " bytes (kralopak d: status 1)";
        break;
    case KRALOPAK_BAD_DEPTH:
        head = format("bad depth: %s begins with %d, above 7 (kralopak d: status 2)", where.c_str(), f.bad_depth);
        break;
    default:
        head = "whole stream";
        break;
    }
    if (!json) {
        std::printf("%s: %s\n", name.c_str(), head.c_str());
        std::printf("  %-9s %s\n", "blocks", blocks_text(f.blocks, f.depths).c_str());
        std::printf("  %-9s %s, %s\n", "samples", u64(samples).c_str(), seconds_text(samples, rate).c_str());
        std::string bytes = u64(f.bytes);
        if (f.end != KRALOPAK_OK) {
            bytes += " (" + u64(f.whole_bytes) + " in whole blocks)";
        }
        std::printf("  %-9s %s, %.3f bits per sample\n", "bytes", bytes.c_str(), bits);
        std::printf("  %-9s %s\n", "M", m_text(f.blocks, f.m_min, f.m_max).c_str());
        std::fflush(stdout);
        return;
    }
    std::string j = "{";
    j += "\"file\":" + json_string(name);
    j += ",\"whole\":" + std::string(f.end == KRALOPAK_OK ? "true" : "false");
    j += ",\"status\":" + json_string(f.end == KRALOPAK_OK ? "whole"
                                      : f.end == KRALOPAK_TRUNCATED ? "truncated"
                                                                     : "bad_depth");
    j += ",\"exit_status\":" + std::to_string(status_of(f));
    j += ",\"blocks\":" + u64(f.blocks);
    j += ",\"samples\":" + u64(samples);
    j += ",\"rate\":" + std::to_string(rate);
    j += ",\"duration_seconds\":" + number(static_cast<double>(samples) / rate);
    j += ",\"bytes\":" + u64(f.bytes);
    j += ",\"whole_block_bytes\":" + u64(f.whole_bytes);
    j += ",\"bits_per_sample\":" + (samples == 0 ? std::string("null") : number(bits));
    j += ",\"depth_histogram\":[";
    for (int k = 0; k < DEPTHS; ++k) {
        if (k != 0) {
            j += ',';
        }
        j += u64(f.depths[k]);
    }
    j += "]";
    j += ",\"m_min\":" + (f.blocks == 0 ? std::string("null") : std::to_string(f.m_min));
    j += ",\"m_max\":" + (f.blocks == 0 ? std::string("null") : std::to_string(f.m_max));
    if (f.end == KRALOPAK_OK) {
        j += ",\"damage\":null";
    } else {
        j += ",\"damage\":{\"block\":" + u64(f.blocks) + ",\"offset\":" + u64(f.whole_bytes);
        if (f.end == KRALOPAK_TRUNCATED) {
            j += ",\"reason\":\"the stream ends inside the block\",\"block_size\":" + u64(f.cut_size) +
                 ",\"bytes_present\":" + u64(f.bytes - f.whole_bytes);
        } else {
            j += ",\"reason\":\"a depth byte above 7\",\"depth_byte\":" + std::to_string(f.bad_depth);
        }
        j += "}";
    }
    j += "}\n";
    std::fputs(j.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace kpk
