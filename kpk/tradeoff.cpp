#include "tradeoff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kralopak.h"

namespace kpk {

namespace {

// The sound as the library's stream runs read it, and their output
// gathered in memory.
struct memory_in {
    const std::uint8_t* data;
    std::size_t left;

    static std::size_t read(void* self, std::uint8_t* dst, std::size_t room)
    {
        memory_in& m = *static_cast<memory_in*>(self);
        const std::size_t n = room < m.left ? room : m.left;
        std::memcpy(dst, m.data, n);
        m.data += n;
        m.left -= n;
        return n;
    }
};

int gather(void* self, const std::uint8_t* data, std::size_t size)
{
    auto& out = *static_cast<std::vector<std::uint8_t>*>(self);
    out.insert(out.end(), data, data + size);
    return 1;
}

// Codes the sound at one setting: the stream and the run's statistics.
std::vector<std::uint8_t> code(const std::uint8_t* sound, std::size_t n, int qlev, int qbit, int effort, int threads,
                               kralopak_stats& stats)
{
    kralopak_params p;
    kralopak_params_default(&p);
    p.qlev = qlev;
    p.qbit = qbit;
    p.effort = effort;
    p.pad = 1;
    p.threads = threads;
    memory_in in{sound, n};
    std::vector<std::uint8_t> stream;
    kralopak_encode_stream(&p, memory_in::read, &in, gather, &stream, &stats);
    return stream;
}

std::string format(const char* f, double a)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, a);
    return buf;
}

std::string snr_text(double snr)
{
    return std::isinf(snr) ? "inf" : format("%.2f", snr);
}

}  // namespace

report make_report(const std::uint8_t* sound, std::size_t n, int threads)
{
    report r;
    r.samples = n;
    for (const int effort : {0, 1}) {
        for (const int qlev : REPORT_QLEVS) {
            for (int qbit = REPORT_QBIT_MIN; qbit <= REPORT_QBIT_MAX; ++qbit) {
                kralopak_stats stats{};
                const std::vector<std::uint8_t> stream = code(sound, n, qlev, qbit, effort, threads, stats);
                setting_result s;
                s.qlev = qlev;
                s.qbit = qbit;
                s.effort = effort;
                s.bytes = stream.size();
                s.percent = n == 0 ? 0 : 100.0 * static_cast<double>(stream.size()) / static_cast<double>(n);
                s.bits_per_sample = n == 0 ? 0 : 8.0 * static_cast<double>(stream.size()) / static_cast<double>(n);
                s.max_error = stats.max_error;
                s.snr_db = stats.error_energy == 0 ? std::numeric_limits<double>::infinity()
                                                   : 10.0 * std::log10(stats.signal_energy / stats.error_energy);
                r.results.push_back(s);
            }
        }
    }
    // Best: no other setting is smaller with an SNR at least as high.
    for (setting_result& s : r.results) {
        s.best = std::none_of(r.results.begin(), r.results.end(), [&](const setting_result& o) {
            return o.snr_db >= s.snr_db && o.bytes < s.bytes;
        });
    }
    return r;
}

std::string report_table(const report& r)
{
    std::vector<setting_result> rows = r.results;
    std::stable_sort(rows.begin(), rows.end(), [](const setting_result& a, const setting_result& b) {
        return a.snr_db != b.snr_db ? a.snr_db > b.snr_db : a.bytes < b.bytes;
    });
    std::string out = "  qlev qbit effort    size %  bits/sample  max error   SNR dB\n";
    for (const setting_result& s : rows) {
        char line[128];
        std::snprintf(line, sizeof line, "%s %4d %4d %6d %9.2f %12.3f %10d %8s\n", s.best ? "*" : " ", s.qlev, s.qbit,
                      s.effort, s.percent, s.bits_per_sample, s.max_error, snr_text(s.snr_db).c_str());
        out += line;
    }
    out += "* the smallest stream for its SNR: no setting with an SNR at least as high is smaller\n";
    return out;
}

std::vector<int> block_depths(const std::uint8_t* sound, std::size_t n, int qlev, int qbit, int effort, int threads)
{
    kralopak_stats stats{};
    const std::vector<std::uint8_t> stream = code(sound, n, qlev, qbit, effort, threads, stats);
    std::vector<int> depths;
    // Each block: a depth byte k and 3 + 32 (k + 1) bytes (kralopak.h).
    for (std::size_t at = 0; at < stream.size(); at += 3 + 32 * (static_cast<std::size_t>(stream[at]) + 1)) {
        depths.push_back(stream[at]);
    }
    return depths;
}

// --- The chart -------------------------------------------------------------------

namespace {

// A plot area: data x0..x1, y0..y1 drawn into the box left..right,
// bottom..top (SVG y grows downwards).
struct axes {
    double x0, x1, y0, y1;
    double left, right, top, bottom;
    double x(double v) const { return left + (v - x0) / (x1 - x0) * (right - left); }
    double y(double v) const { return bottom - (v - y0) / (y1 - y0) * (bottom - top); }
};

std::string num(double v)
{
    return format("%.1f", v);
}

std::string escape(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    }
    return out;
}

const char* const EFFORT_COLOUR[] = {"#1f6fb4", "#d9480f"};

void frame(std::string& svg, const axes& a, const std::string& x_label, const std::string& y_label,
           const std::vector<double>& x_ticks, const std::vector<double>& y_ticks, const char* y_format)
{
    svg += "<rect x=\"" + num(a.left) + "\" y=\"" + num(a.top) + "\" width=\"" + num(a.right - a.left) +
           "\" height=\"" + num(a.bottom - a.top) + "\" fill=\"none\" stroke=\"#444\"/>\n";
    for (const double t : x_ticks) {
        svg += "<line x1=\"" + num(a.x(t)) + "\" y1=\"" + num(a.bottom) + "\" x2=\"" + num(a.x(t)) + "\" y2=\"" +
               num(a.top) + "\" stroke=\"#ddd\"/><text x=\"" + num(a.x(t)) + "\" y=\"" + num(a.bottom + 16) +
               "\" text-anchor=\"middle\">" + format("%g", t) + "</text>\n";
    }
    for (const double t : y_ticks) {
        svg += "<line x1=\"" + num(a.left) + "\" y1=\"" + num(a.y(t)) + "\" x2=\"" + num(a.right) + "\" y2=\"" +
               num(a.y(t)) + "\" stroke=\"#ddd\"/><text x=\"" + num(a.left - 6) + "\" y=\"" + num(a.y(t) + 4) +
               "\" text-anchor=\"end\">" + format(y_format, t) + "</text>\n";
    }
    svg += "<text x=\"" + num((a.left + a.right) / 2) + "\" y=\"" + num(a.bottom + 36) +
           "\" text-anchor=\"middle\">" + escape(x_label) + "</text>\n";
    svg += "<text transform=\"translate(" + num(a.left - 44) + " " + num((a.top + a.bottom) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">" + escape(y_label) + "</text>\n";
}

}  // namespace

std::string report_svg(const report& r, const setting_result& shown, const std::vector<int>& depths, int rate)
{
    // The SNR axis spans the finite figures; a lossless setting sits at
    // the top edge, marked as such in its title.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const setting_result& s : r.results) {
        if (!std::isinf(s.snr_db)) {
            lo = std::min(lo, s.snr_db);
            hi = std::max(hi, s.snr_db);
        }
    }
    if (!(lo < hi)) {
        lo = 0;
        hi = 60;
    }
    lo = std::floor(lo / 5) * 5;
    hi = std::ceil(hi / 5) * 5 + 5;
    const axes chart{0, 8, lo, hi, 70, 770, 50, 450};
    std::vector<double> snr_ticks;
    for (double t = lo; t <= hi + 1e-9; t += 5) snr_ticks.push_back(t);

    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"760\" viewBox=\"0 0 800 760\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n"
        "<rect width=\"800\" height=\"760\" fill=\"white\"/>\n";
    svg += "<text x=\"400\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">Size and SNR of " +
           std::to_string(r.samples) + " samples at each qlev/qbit</text>\n";
    frame(svg, chart, "bits per sample", "SNR (dB)", {0, 1, 2, 3, 4, 5, 6, 7, 8}, snr_ticks, "%g");

    for (const int effort : {0, 1}) {
        // The line through the effort's best settings, by size.
        std::vector<const setting_result*> line;
        for (const setting_result& s : r.results) {
            const bool best_of_effort = std::none_of(r.results.begin(), r.results.end(), [&](const setting_result& o) {
                return o.effort == effort && o.snr_db >= s.snr_db && o.bytes < s.bytes;
            });
            if (s.effort == effort && best_of_effort) line.push_back(&s);
        }
        std::sort(line.begin(), line.end(),
                  [](const setting_result* a, const setting_result* b) { return a->bytes < b->bytes; });
        std::string points;
        for (const setting_result* s : line) {
            const double snr = std::isinf(s->snr_db) ? hi : s->snr_db;
            points += num(chart.x(s->bits_per_sample)) + "," + num(chart.y(snr)) + " ";
        }
        svg += "<polyline class=\"effort" + std::to_string(effort) + "\" fill=\"none\" stroke=\"" +
               EFFORT_COLOUR[effort] + "\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
        svg += "<text x=\"" + num(chart.right - 10) + "\" y=\"" + num(chart.bottom - 12 - 16 * (1 - effort)) +
               "\" text-anchor=\"end\" fill=\"" + EFFORT_COLOUR[effort] + "\">effort " + std::to_string(effort) +
               "</text>\n";
    }
    for (const setting_result& s : r.results) {
        const double snr = std::isinf(s.snr_db) ? hi : s.snr_db;
        const std::string label = std::to_string(s.qlev) + "/" + std::to_string(s.qbit);
        svg += "<g class=\"point\"><circle cx=\"" + num(chart.x(s.bits_per_sample)) + "\" cy=\"" + num(chart.y(snr)) +
               "\" r=\"3\" fill=\"" + EFFORT_COLOUR[s.effort] + "\"><title>qlev " + std::to_string(s.qlev) +
               " qbit " + std::to_string(s.qbit) + " effort " + std::to_string(s.effort) + ": " +
               format("%.3f", s.bits_per_sample) + " bits/sample, SNR " + snr_text(s.snr_db) + " dB, max error " +
               std::to_string(s.max_error) + "</title></circle><text x=\"" + num(chart.x(s.bits_per_sample) + 4) +
               "\" y=\"" + num(chart.y(snr) - 4) + "\" font-size=\"9\" fill=\"" + EFFORT_COLOUR[s.effort] + "\">" +
               label + "</text></g>\n";
    }

    // The word length of each block over time.
    const double seconds = rate > 0 ? static_cast<double>(depths.size()) * 256.0 / rate : 0;
    const axes time{0, seconds > 0 ? seconds : 1, 0, 8, 70, 770, 540, 700};
    std::vector<double> time_ticks;
    const double step = seconds <= 0 ? 1 : std::pow(10, std::floor(std::log10(seconds / 2)));
    for (double t = 0; t <= seconds + 1e-9; t += step) time_ticks.push_back(t);
    svg += "<text x=\"400\" y=\"526\" text-anchor=\"middle\" font-size=\"14\">Bits per sample of each block, qlev " +
           std::to_string(shown.qlev) + " qbit " + std::to_string(shown.qbit) + " effort " +
           std::to_string(shown.effort) + "</text>\n";
    frame(svg, time, "time (s) at " + std::to_string(rate) + " Hz", "bits", time_ticks, {0, 2, 4, 6, 8}, "%g");
    std::string path;
    for (std::size_t b = 0; b < depths.size(); ++b) {
        const double t0 = static_cast<double>(b) * 256.0 / rate;
        const double t1 = static_cast<double>(b + 1) * 256.0 / rate;
        const double bits = depths[b] + 1;
        path += (b == 0 ? "M" : "L") + num(time.x(t0)) + "," + num(time.y(bits)) + "L" + num(time.x(t1)) + "," +
                num(time.y(bits));
    }
    svg += "<path class=\"depths\" data-blocks=\"" + std::to_string(depths.size()) +
           "\" fill=\"none\" stroke=\"#2b8a3e\" d=\"" + path + "\"/>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace kpk
