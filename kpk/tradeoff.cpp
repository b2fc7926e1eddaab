/*
 * Encodes one sound with every combination of qlev, qbit and effort, and shows size against SNR as
 * a text table and as an SVG chart. Sound goes in through report_maker::add, which gathers it into
 * pieces; each full piece is encoded under every setting, and only running totals and a hash of
 * each stream are kept. finish runs the last short piece, folds settings that gave the same stream
 * into rows, marks the rows no other beats and sorts them. The table and the chart read those rows
 * and rely on their order, with rows of one stream directly behind each other.
 */
#include "tradeoff.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "figures.h"
#include "kralopak.h"
#include "memory_runs.h"
#include "text.h"

namespace kpk {

namespace {

// The samples of a piece: whole 64 KiB chunks of the stream runs.
constexpr std::size_t PIECE = 64 * 65536;

// The start value and the multiplier of the 64-bit FNV-1a hash.
constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325u;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3u;

// One setting's run, as the rows are made from it.
struct run {
    int qlev, qbit, effort;
    std::uint64_t bytes, hash;
    int max_error;
    double snr_db;
    // Streams are not kept, so two count as the same when both their length and their 64-bit hash
    // agree; the bytes themselves are never compared.
    bool same_stream(const run& o) const
    {
        return bytes == o.bytes && hash == o.hash;
    }
};

}  // namespace

// Keeps the lowest and highest depth of each column of per blocks, in bounded memory however long
// the stream is. Column i covers the blocks from i * per on, and only the last column can be
// partly filled. report_svg turns columns back into times by that rule.
void depth_track::add(int depth)
{
    const auto d = static_cast<std::uint8_t>(depth);
    // A block number divisible by per starts a new column, so the fold below happens only when
    // every column is full. The pairing needs an even DEPTH_COLUMNS_MAX, or the last column would
    // have no partner.
    if (blocks % per == 0) {
        if (columns.size() == DEPTH_COLUMNS_MAX) {
            // Full: each pair of columns becomes one, twice as wide.
            for (std::size_t i = 0; i < columns.size() / 2; ++i) {
                const column& a = columns[2 * i];
                const column& b = columns[2 * i + 1];
                // Folding in place works because column i is written only after its sources 2i and
                // 2i + 1 are read, and later turns read further on.
                columns[i] = {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
            }
            columns.resize(columns.size() / 2);
            per *= 2;
        }
    }
    // Tested again, as per may just have doubled. With room for 4 columns of one block, the fifth
    // block finds blocks at 4, folds them to 2 columns of two, and 4 % 2 is 0, so it opens the
    // third.
    if (blocks % per == 0) {
        columns.push_back({d, d});
    } else {
        column& c = columns.back();
        c.lo = std::min(c.lo, d);
        c.hi = std::max(c.hi, d);
    }
    ++blocks;
}

report_maker::report_maker(const std::vector<int>& efforts, int threads, report_progress progress, int shown_qlev,
                           int shown_qbit, int shown_effort)
    : threads_(threads), progress_(std::move(progress))
{
    // In the order effort, qlev, qbit: a qlev's qbits side by side.
    for (const int effort : efforts) {
        // finish depends on this nesting: it folds qbits by comparing neighbours in settings_, so
        // the qbits of one qlev and effort must stay together and rising.
        for (const int qlev : REPORT_QLEVS) {
            for (int qbit = REPORT_QBIT_MIN; qbit <= REPORT_QBIT_MAX; ++qbit) {
                // shown_ is set only when the three shown values match a setting that is run; that
                // setting alone feeds the depth track.
                if (qlev == shown_qlev && qbit == shown_qbit && effort == shown_effort) {
                    shown_ = settings_.size();
                }
                // Each hash starts from the offset basis and is then carried on from piece to
                // piece.
                settings_.push_back({qlev, qbit, effort, 0, FNV_OFFSET, 0, 0.0, 0.0});
            }
        }
    }
    piece_.reserve(PIECE);
}

// Cuts the sound into pieces of PIECE samples whatever sizes the caller hands over, so the result
// does not depend on how the sound was read. A piece is 4194304 samples, or 16384 blocks of 256,
// so only the last piece can end inside a block.
void report_maker::add(const std::uint8_t* sound, std::size_t n)
{
    while (n != 0) {
        const std::size_t take = n < PIECE - piece_.size() ? n : PIECE - piece_.size();
        piece_.insert(piece_.end(), sound, sound + take);
        sound += take;
        n -= take;
        samples_ += take;
        // A full piece is run at once, which empties it. So there is room at the start of each
        // turn, take is never 0 and the loop ends.
        if (piece_.size() == PIECE) {
            run_piece();
        }
    }
}

// Encodes the gathered piece once per setting and adds the figures to that setting's totals. The
// first failure is kept in status_ and stops later runs, while add goes on counting samples.
void report_maker::run_piece()
{
    for (std::size_t i = 0; i < settings_.size() && status_ == KRALOPAK_OK; ++i) {
        setting& s = settings_[i];
        const kralopak_params p = params_of(s.qlev, s.qbit, s.effort, threads_, true);
        kralopak_stats stats;
        kralopak_stats_init(&stats);
        const memory_run coded = encode_in_memory(p, piece_.data(), piece_.size(), &stats);
        if (coded.status != KRALOPAK_OK) {
            status_ = coded.status;  // and no more runs, of this piece or any later one
            break;
        }
        const std::vector<std::uint8_t>& stream = coded.out;
        // Length and hash run on over all pieces as if their streams were joined, so they stand
        // for the setting's whole stream.
        s.bytes += stream.size();
        for (const std::uint8_t b : stream) {
            s.hash = (s.hash ^ b) * FNV_PRIME;
        }
        // Figures are gathered in a form that joins exactly: the largest of the maxima, and sums
        // of energies. An SNR per piece could not be averaged into the right one, so finish works
        // it out from the sums.
        s.max_error = stats.max_error > s.max_error ? stats.max_error : s.max_error;
        // Sums of whole numbers below 2^53: the same in any grouping.
        s.error_energy += stats.error_energy;
        s.signal_energy += stats.signal_energy;
        if (i == shown_) {
            // Each block starts with its depth byte, and that byte gives the block's size, so the
            // walk goes from one depth byte to the next without decoding.
            for (std::size_t at = 0; at < stream.size(); at += kralopak_block_size(stream[at])) {
                depths_.add(stream[at]);
            }
        }
        // Progress counts samples times settings: a full run ends at the length of the sound times
        // the number of settings.
        done_ += piece_.size();
        if (progress_) {
            progress_(done_);
        }
    }
    // Emptied after a failure too, since add needs the room to go on. The reserved memory stays
    // for the next piece.
    piece_.clear();
}

// Call this once, after the last add: it runs the remaining short piece, and sound added
// afterwards would no longer join on at a full piece. After a failed encode the report holds the
// status, the sample count and the file size, but no rows.
report report_maker::finish(std::uint64_t file_bytes)
{
    if (!piece_.empty()) {
        run_piece();
    }
    const std::size_t n = samples_;
    report r;
    r.samples = n;
    r.file_bytes = file_bytes;
    if (status_ != KRALOPAK_OK) {
        r.status = status_;
        return r;
    }
    std::vector<run> runs;
    for (const setting& s : settings_) {
        // snr_db takes a kralopak_stats, so the two sums are put into a fresh one to get the SNR
        // of the whole sound.
        kralopak_stats figures;
        kralopak_stats_init(&figures);
        figures.error_energy = s.error_energy;
        figures.signal_energy = s.signal_energy;
        runs.push_back({s.qlev, s.qbit, s.effort, s.bytes, s.hash, s.max_error, snr_db(figures)});
    }
    // Neighbouring qbits of one qlev and effort with the same stream make
    // one row; rows of one qlev and qbits that differ only in effort, one.
    std::vector<std::uint64_t> row_hash;  // each row's stream
    // The runs from i up to j - 1 share qlev, effort and stream. If qbits 3 to 8 of one qlev give
    // one stream, j stops at the run after qbit 8 and the row gets the range 3-8.
    for (std::size_t i = 0; i < runs.size();) {
        std::size_t j = i + 1;
        while (j < runs.size() && runs[j].qlev == runs[i].qlev && runs[j].effort == runs[i].effort &&
               runs[j].same_stream(runs[i])) {
            ++j;
        }
        const run& s = runs[i];
        // An effort joins an existing row only if its range of qbits is the same as well as its
        // stream. Where the ranges differ, the rows stay apart and are tied together later by
        // same_as_above.
        report_row* same = nullptr;
        for (std::size_t k = 0; k < r.rows.size(); ++k) {
            const report_row& row = r.rows[k];
            if (row.qlev_lo == s.qlev && row.qbit_lo == s.qbit && row.qbit_hi == runs[j - 1].qbit &&
                row.bytes == s.bytes && row_hash[k] == s.hash) {
                same = &r.rows[k];
            }
        }
        if (same != nullptr) {
            same->efforts.push_back(s.effort);
        } else {
            // The figures of the first run serve for the whole range, as one stream decodes to one
            // sound.
            report_row row;
            row.qlev_lo = s.qlev;
            row.qlev_hi = s.qlev;
            row.qbit_lo = s.qbit;
            row.qbit_hi = runs[j - 1].qbit;
            row.efforts = {s.effort};
            row.bytes = s.bytes;
            row.bits_per_sample = bits_per_sample(s.bytes, n);
            row.max_error = s.max_error;
            row.snr_db = s.snr_db;
            row.stream_hash = s.hash;
            r.rows.push_back(row);
            // row_hash has to stay parallel to r.rows: the search above and the folding of qlevs
            // below index both with the same k.
            row_hash.push_back(s.hash);
        }
        i = j;
    }
    for (report_row& row : r.rows) {
        // Sorted, so that the comparison of whole lists below does not depend on the order the
        // caller gave, and front() is the lowest effort, which the sort and the chart's colours
        // use.
        std::sort(row.efforts.begin(), row.efforts.end());
    }
    // Then rows of neighbouring qlevs with the same qbits, efforts and
    // stream, one (the rows are in qlev order here).
    const auto next_qlev = [](int qlev) {
        // Requires a qlev from REPORT_QLEVS. After the last one it gives 0, which is no row's
        // qlev, so a range that has reached the end stops growing.
        const int* at = std::find(std::begin(REPORT_QLEVS), std::end(REPORT_QLEVS), qlev);
        return at + 1 < std::end(REPORT_QLEVS) ? at[1] : 0;
    };
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        for (std::size_t k = i + 1; k < r.rows.size();) {
            report_row& row = r.rows[i];
            const report_row& o = r.rows[k];
            if (o.qlev_lo == next_qlev(row.qlev_hi) && o.qbit_lo == row.qbit_lo && o.qbit_hi == row.qbit_hi &&
                o.efforts == row.efforts && o.bytes == row.bytes && row_hash[k] == row_hash[i]) {
                // o refers into r.rows, so its qlev_hi is taken before the erase moves the rows.
                row.qlev_hi = o.qlev_hi;
                r.rows.erase(r.rows.begin() + static_cast<std::ptrdiff_t>(k));
                row_hash.erase(row_hash.begin() + static_cast<std::ptrdiff_t>(k));
                // The search starts over, because the widened row may now be followed by one that
                // was passed over: a row 1 that took in 2 becomes 1-2 and looks for 4.
                k = i + 1;
            } else {
                ++k;
            }
        }
    }
    for (report_row& row : r.rows) {
        // A row is beaten by one that is at least as good in both SNR and size and strictly better
        // in one of them. Neither the row itself nor another row of its stream can beat it, as
        // they tie in both. Lossless rows have the same infinite SNR, so among them only the
        // smallest stays.
        row.best = std::none_of(r.rows.begin(), r.rows.end(), [&](const report_row& o) {
            return o.snr_db >= row.snr_db && o.bytes <= row.bytes && (o.snr_db > row.snr_db || o.bytes < row.bytes);
        });
    }
    // Falling SNR, so lossless rows come first, then rising size; the remaining keys give ties a
    // fixed order from run to run.
    std::stable_sort(r.rows.begin(), r.rows.end(), [](const report_row& a, const report_row& b) {
        if (a.snr_db != b.snr_db) {
            return a.snr_db > b.snr_db;
        }
        if (a.bytes != b.bytes) {
            return a.bytes < b.bytes;
        }
        if (a.qlev_lo != b.qlev_lo) {
            return a.qlev_lo < b.qlev_lo;
        }
        if (a.qbit_lo != b.qbit_lo) {
            return a.qbit_lo < b.qbit_lo;
        }
        return a.efforts.front() < b.efforts.front();
    });
    // Rows of one stream that no range folds (qlev 4 qbit 3-8 and qlev 1-2
    // qbit 3, say) follow the first of them, marked: the same size and SNR
    // sort them among each other's ties already.
    for (std::size_t i = 0; i < r.rows.size();) {
        std::size_t next = i + 1;
        for (std::size_t k = i + 1; k < r.rows.size(); ++k) {
            // The rotation puts row k at next and moves those between down by one, keeping their
            // order: A B A becomes A A B. Positions after k are untouched, so the scan can go on
            // from there.
            if (r.rows[k].bytes == r.rows[i].bytes && r.rows[k].stream_hash == r.rows[i].stream_hash) {
                std::rotate(r.rows.begin() + static_cast<std::ptrdiff_t>(next),
                            r.rows.begin() + static_cast<std::ptrdiff_t>(k),
                            r.rows.begin() + static_cast<std::ptrdiff_t>(k + 1));
                r.rows[next].same_as_above = true;
                ++next;
            }
        }
        // Jumps over the whole group, so a row already marked never becomes the head of a group
        // itself.
        i = next;
    }
    return r;
}

// For a sound already in memory: the same path as a sound fed bit by bit, but with no shown
// setting named.
report make_report(const std::uint8_t* sound, std::size_t n, std::uint64_t file_bytes, const std::vector<int>& efforts,
                   int threads, const report_progress& progress)
{
    report_maker maker(efforts, threads, progress);
    maker.add(sound, n);
    return maker.finish(file_bytes);
}

// The ends of a range are qlevs that were run, and it holds only the run ones between them: "1-4"
// means 1, 2 and 4.
std::string qlev_text(const report_row& row)
{
    return row.qlev_lo == row.qlev_hi ? std::to_string(row.qlev_lo)
                                      : std::to_string(row.qlev_lo) + "-" + std::to_string(row.qlev_hi);
}

std::string qbit_text(const report_row& row)
{
    return row.qbit_lo == row.qbit_hi ? std::to_string(row.qbit_lo)
                                      : std::to_string(row.qbit_lo) + "-" + std::to_string(row.qbit_hi);
}

std::string effort_text(const report_row& row)
{
    std::string t;
    for (const int e : row.efforts) {
        t += (t.empty() ? "" : ",") + std::to_string(e);
    }
    return t;
}

// One pass over the rows writes the lines and, on the way, gathers the labels of streams that take
// several rows. The notes that explain a range of qlevs or such groups are added only if the table
// has them.
std::string report_table(const report& r)
{
    std::string out = r.name + ": " + u64(r.samples) + " samples, " + u64(r.file_bytes) +
                      " bytes; each setting padded as kpk encode pads\n";
    out += "   qlev  qbit effort  % of file  % of 8-bit  bits/sample  max error   SNR dB\n";
    bool qlevs_folded = false;
    // A stream on several rows, as the chart labels them: "1-2/3 e0,1 = 4/3-8 e0".
    std::string same;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const report_row& row = r.rows[i];
        qlevs_folded = qlevs_folded || row.qlev_lo != row.qlev_hi;
        const std::string label = qlev_text(row) + "/" + qbit_text(row) + " e" + effort_text(row);
        // This relies on finish having placed rows of one stream together: an unmarked row
        // followed by a marked one opens a new line of the list, and marked rows extend it.
        if (row.same_as_above) {
            same += " = " + label;
        } else if (i + 1 < r.rows.size() && r.rows[i + 1].same_as_above) {
            same += "\nsame stream: " + label;
        }
        // ratio gives 0 for an empty file or sound, so no percentage divides by zero. An 8-bit
        // sound has a byte a sample, so the sample count is also its size in bytes.
        out += format("%s %5s %5s %6s %10.2f %11.2f %12.3f %10d %8s\n", row.best ? "*" : " ", qlev_text(row).c_str(),
                      qbit_text(row).c_str(), effort_text(row).c_str(), 100.0 * ratio(row.bytes, r.file_bytes),
                      100.0 * ratio(row.bytes, r.samples), row.bits_per_sample, row.max_error,
                      snr_text(row.snr_db).c_str());
    }
    out +=
        "* on the frontier, where to choose: no setting is smaller with an SNR as high, or as small with a higher "
        "one\n"
        "% of file: of the input's " +
        u64(r.file_bytes) + " bytes; % of 8-bit: of its " + u64(r.samples) +
        " samples at a byte each; settings on one row give the same stream\n";
    if (!same.empty()) {
        out += "rows of one stream follow each other where its settings make no single range:" + same + "\n";
    }
    if (qlevs_folded) {
        out += "qlev 1-32: each qlev run from 1 to 32 (1, 2, 4, 8, 16, 32)\n";
    }
    if (r.samples < 256) {
        out += "fewer samples than a block's 256: the stream is one padded block, larger than the sound\n";
    }
    return out;
}

// --- The chart -------------------------------------------------------------------

namespace {

// A plot area: data x0..x1, y0..y1 drawn into the box left..right,
// bottom..top (SVG y grows downwards).
struct axes {
    double x0, x1, y0, y1;
    double left, right, top, bottom;
    // Needs x1 other than x0, as y does of its pair; report_svg widens its ranges to keep that
    // true.
    double x(double v) const
    {
        return left + (v - x0) / (x1 - x0) * (right - left);
    }
    double y(double v) const
    {
        // Measured up from the bottom edge, since larger values belong higher on the page. In the
        // depth plot, 0..8 bits over 730..580, each bit is 18.75 units high.
        return bottom - (v - y0) / (y1 - y0) * (bottom - top);
    }
};

std::string num(double v)
{
    return format("%.1f", v);
}

std::string escape(const std::string& s)
{
    return xml_text(s);
}

// Indexed by the effort itself, so efforts on the chart must be 0, 1 or 2.
const char* const EFFORT_COLOUR[] = {"#1f6fb4", "#d9480f", "#2b8a3e"};

// SVG paints in document order, so the frame and its grid have to be written before the data that
// should lie on top.
void frame(std::string& svg, const axes& a, const std::string& x_label, const std::string& y_label,
           const std::vector<double>& x_ticks, const std::vector<double>& y_ticks)
{
    svg += "<rect class=\"frame\" x=\"" + num(a.left) + "\" y=\"" + num(a.top) + "\" width=\"" + num(a.right - a.left) +
           "\" height=\"" + num(a.bottom - a.top) + "\" fill=\"none\" stroke=\"#444\"/>\n";
    for (const double t : x_ticks) {
        svg += "<line x1=\"" + num(a.x(t)) + "\" y1=\"" + num(a.bottom) + "\" x2=\"" + num(a.x(t)) + "\" y2=\"" +
               num(a.top) + "\" stroke=\"#ddd\"/><text x=\"" + num(a.x(t)) + "\" y=\"" + num(a.bottom + 16) +
               "\" text-anchor=\"middle\">" + format("%g", t) + "</text>\n";
    }
    for (const double t : y_ticks) {
        svg += "<line x1=\"" + num(a.left) + "\" y1=\"" + num(a.y(t)) + "\" x2=\"" + num(a.right) + "\" y2=\"" +
               num(a.y(t)) + "\" stroke=\"#ddd\"/><text x=\"" + num(a.left - 6) + "\" y=\"" + num(a.y(t) + 4) +
               "\" text-anchor=\"end\">" + format("%g", t) + "</text>\n";
    }
    svg += "<text x=\"" + num((a.left + a.right) / 2) + "\" y=\"" + num(a.bottom + 36) + "\" text-anchor=\"middle\">" +
           escape(x_label) + "</text>\n";
    svg += "<text transform=\"translate(" + num(a.left - 44) + " " + num((a.top + a.bottom) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">" + escape(y_label) + "</text>\n";
}

// Ticks from lo to hi (multiples of step).
std::vector<double> ticks(double lo, double hi, double step)
{
    std::vector<double> t;
    // The small tolerance keeps an end that is a multiple of step but for rounding: the start is
    // not pushed to the next multiple, and the errors of repeated adding do not lose the last
    // tick.
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + 1e-9; v += step) {
        // A value that should be zero but is off by rounding, or is negative zero, would otherwise
        // be labelled as a tiny number or "-0".
        t.push_back(std::fabs(v) < 1e-9 ? 0.0 : v);
    }
    return t;
}

// A rectangle on the page.
struct box {
    double left, top, right, bottom;
    // True when the boxes overlap or stand closer than gap on both axes. Boxes that exactly touch
    // with a gap of 0 do not meet.
    bool meets(const box& o, double gap) const
    {
        return left < o.right + gap && o.left < right + gap && top < o.bottom + gap && o.top < bottom + gap;
    }
    bool within(const box& o) const
    {
        return left >= o.left && right <= o.right && top >= o.top && bottom <= o.bottom;
    }
};

// Labels' font size and a width per character no glyph of theirs exceeds
// (digits, '/', '-', ',', 'e' in the usual sans-serif faces), so that a
// box holds its text as any renderer draws it.
constexpr double LABEL_FONT = 11;
// 7.48 units a character: "4/3-8 e0" has 8, so place_labels reserves 59.84 + 2 = 61.84 for it.
constexpr double LABEL_CHAR = 0.68 * LABEL_FONT;
constexpr double LABEL_ASCENT = 10;
constexpr double LABEL_DESCENT = 3;

// Where each label goes: next to its point where there is room, else the
// nearest free place around it. Greedy, in the order given; a place is
// free when its box stays in `area` and meets no label placed before it
// (nor, while any other place is left, any point).
struct placed {
    box at;
    bool beside;  // next to its point: no leader line
};

// Each turn adds exactly one entry, so the result stays parallel to anchors and texts. Labels
// placed earlier are never moved, so the order of the input is the order of preference.
std::vector<placed> place_labels(const std::vector<std::pair<double, double>>& anchors,
                                 const std::vector<std::string>& texts, const std::vector<box>& points, const box& area)
{
    std::vector<placed> out;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const double w = LABEL_CHAR * static_cast<double>(texts[i].size()) + 2;
        const double h = LABEL_ASCENT + LABEL_DESCENT;
        const double cx = anchors[i].first;
        const double cy = anchors[i].second;
        // Labels keep 2 units from each other, while they may touch a point's box.
        const auto is_free = [&](const box& b, bool avoid_points) {
            if (!b.within(area)) {
                return false;
            }
            for (const placed& p : out) {
                if (p.at.meets(b, 2)) {
                    return false;
                }
            }
            if (avoid_points) {
                for (const box& p : points) {
                    if (p.meets(b, 0)) {
                        return false;
                    }
                }
            }
            return true;
        };
        bool done = false;
        // Beside and rings are tried in full with points avoided before a second round allows
        // covering one; two labels may not overlap in either round.
        for (const bool avoid_points : {true, false}) {
            // Beside the point: up right, up left, down right, down left, above, below.
            const box beside[] = {
                {cx + 7, cy - 6 - h, cx + 7 + w, cy - 6},     {cx - 7 - w, cy - 6 - h, cx - 7, cy - 6},
                {cx + 7, cy + 6, cx + 7 + w, cy + 6 + h},     {cx - 7 - w, cy + 6, cx - 7, cy + 6 + h},
                {cx - w / 2, cy - 8 - h, cx + w / 2, cy - 8}, {cx - w / 2, cy + 8, cx + w / 2, cy + 8 + h},
            };
            // The first free place wins, so the order of the list above is the preference.
            for (const box& b : beside) {
                if (is_free(b, avoid_points)) {
                    out.push_back({b, true});
                    done = true;
                    break;
                }
            }
            // Rings around it, ever wider, each tried at 24 angles.
            for (double r = 16; !done && r < 1000; r += 8) {
                // Steps of 15 degrees from the right-hand side; as y grows downwards, k = 6 lies
                // straight below. The label's centre is on the ring, not its edge, so a wide label
                // on a small ring can still lie over its own point in the second round.
                for (int k = 0; k < 24 && !done; ++k) {
                    const double a = 2 * 3.14159265358979 * k / 24;
                    const double mx = cx + r * std::cos(a);
                    const double my = cy + r * std::sin(a);
                    const box b{mx - w / 2, my - h / 2, mx + w / 2, my + h / 2};
                    if (is_free(b, avoid_points)) {
                        out.push_back({b, false});
                        done = true;
                    }
                }
            }
            if (done) {
                break;
            }
        }
        if (!done) {
            // No room left anywhere: beside the point, as a last resort.
            out.push_back({{cx + 7, cy - 6 - h, cx + 7 + w, cy - 6}, true});
        }
    }
    return out;
}

std::string row_title(const report_row& row)
{
    return "qlev " + qlev_text(row) + " qbit " + qbit_text(row) + " effort " + effort_text(row) + ": " +
           format("%.3f", row.bits_per_sample) + " bits/sample, " +
           (std::isinf(row.snr_db) ? std::string("lossless") : "SNR " + snr_text(row.snr_db) + " dB") + ", max error " +
           std::to_string(row.max_error);
}

}  // namespace

// Feeds a plain list of depths, as depth bytes 0 to 7, through a depth_track, so both overloads
// draw the same picture.
std::string report_svg(const report& r, int shown_qlev, int shown_qbit, int shown_effort,
                       const std::vector<int>& depths, int rate)
{
    depth_track track;
    for (const int d : depths) {
        track.add(d);
    }
    return report_svg(r, shown_qlev, shown_qbit, shown_effort, track, rate);
}

// Builds the page from back to front: grid, lossless band, legend, frontier line, points, labels,
// then the depth plot below. The points' boxes are collected while drawing, because the labels are
// placed around them.
std::string report_svg(const report& r, int shown_qlev, int shown_qbit, int shown_effort, const depth_track& depths,
                       int rate)
{
    // The x axis spans the data, to the half bit; the SNR axis the finite
    // figures, to 5 dB. Lossless rows sit in a band of their own above it.
    double bits_lo = std::numeric_limits<double>::infinity();
    // Starting from an inverted range lets the first row set both ends.
    double bits_hi = -bits_lo;
    double snr_lo = bits_lo;
    double snr_hi = -bits_lo;
    bool any_lossless = false;
    for (const report_row& row : r.rows) {
        bits_lo = std::min(bits_lo, row.bits_per_sample);
        bits_hi = std::max(bits_hi, row.bits_per_sample);
        if (std::isinf(row.snr_db)) {
            any_lossless = true;
        } else {
            snr_lo = std::min(snr_lo, row.snr_db);
            snr_hi = std::max(snr_hi, row.snr_db);
        }
    }
    // Rows from 2.3 to 4.98 bits give an axis from 2 to 5.5: 0.05 is added on each side before
    // rounding outwards, so no point sits on the frame.
    double x0 = std::max(0.0, std::floor((bits_lo - 0.05) * 2) / 2);
    double x1 = std::ceil((bits_hi + 0.05) * 2) / 2;
    if (x1 - x0 < 1) {
        x1 = x0 + 1;
    }
    if (!(snr_lo <= snr_hi)) {
        snr_lo = 0;
        snr_hi = 10;
    }
    // A margin of 1 dB, then outwards to a multiple of 5: 21.3 to 38.2 dB gives 20 to 40.
    const double y0 = std::floor((snr_lo - 1) / 5) * 5;
    const double y1 = std::ceil((snr_hi + 1) / 5) * 5;
    const double band_top = 78;
    // Without lossless rows the band has no height, and the chart starts at its top.
    const double band_bottom = any_lossless ? 106 : band_top;
    const axes chart{x0, x1, y0, y1, 70, 770, band_bottom + (any_lossless ? 8 : 0), 470};
    const double x_step = x1 - x0 <= 2 ? 0.25 : x1 - x0 <= 4 ? 0.5 : 1;

    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"800\" viewBox=\"0 0 800 800\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n"
        "<rect width=\"800\" height=\"800\" fill=\"white\"/>\n";
    svg +=
        "<text class=\"title\" x=\"400\" y=\"26\" text-anchor=\"middle\" font-size=\"16\">Size and SNR of every "
        "setting: " +
        escape(r.name) + "</text>\n";
    svg += "<text x=\"400\" y=\"46\" text-anchor=\"middle\">" + u64(r.samples) + " samples, " + u64(r.file_bytes) +
           " bytes; labels qlev/qbit and effort on the frontier, the smallest stream for each SNR</text>\n";
    frame(svg, chart, "bits per sample", "SNR (dB)", ticks(x0, x1, x_step), ticks(y0, y1, y1 - y0 > 60 ? 10 : 5));
    if (any_lossless) {
        svg += "<rect class=\"lossless-band\" x=\"" + num(chart.left) + "\" y=\"" + num(band_top) + "\" width=\"" +
               num(chart.right - chart.left) + "\" height=\"" + num(band_bottom - band_top) +
               "\" fill=\"#f4f4f4\" stroke=\"#444\"/><text x=\"" + num(chart.left - 6) + "\" y=\"" +
               num((band_top + band_bottom) / 2 + 4) + "\" text-anchor=\"end\">lossless</text>\n";
    }
    // An infinite SNR has no place on the scale, so lossless rows go to the middle of the band.
    // Frontier, points and label anchors all use this, which keeps them in line.
    const auto where = [&](const report_row& row) {
        return std::make_pair(chart.x(row.bits_per_sample),
                              std::isinf(row.snr_db) ? (band_top + band_bottom) / 2 : chart.y(row.snr_db));
    };

    // The legend: efforts, lossless, frontier.
    double lx = chart.left;
    const double ly = 64;
    std::vector<int> efforts;
    for (const report_row& row : r.rows) {
        for (const int e : row.efforts) {
            if (std::find(efforts.begin(), efforts.end(), e) == efforts.end()) {
                efforts.push_back(e);
            }
        }
    }
    std::sort(efforts.begin(), efforts.end());
    for (const int e : efforts) {
        svg += "<circle cx=\"" + num(lx + 4) + "\" cy=\"" + num(ly - 4) + "\" r=\"3\" fill=\"" + EFFORT_COLOUR[e] +
               "\"/><text x=\"" + num(lx + 12) + "\" y=\"" + num(ly) + "\">effort " + std::to_string(e) + "</text>\n";
        lx += 80;
    }
    svg += "<path d=\"M" + num(lx + 4) + "," + num(ly - 9) + "l5,5l-5,5l-5,-5z\" fill=\"#666\"/><text x=\"" +
           num(lx + 12) + "\" y=\"" + num(ly) + "\">lossless</text>\n";
    lx += 80;
    svg += "<line x1=\"" + num(lx) + "\" y1=\"" + num(ly - 4) + "\" x2=\"" + num(lx + 20) + "\" y2=\"" + num(ly - 4) +
           "\" stroke=\"#222\" stroke-width=\"2\"/><text x=\"" + num(lx + 26) + "\" y=\"" + num(ly) +
           "\">frontier</text>\n";
    lx += 90;
    svg += "<circle cx=\"" + num(lx + 7) + "\" cy=\"" + num(ly - 4) +
           "\" r=\"7\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"/><text x=\"" + num(lx + 18) + "\" y=\"" +
           num(ly) + "\">* in the table: where to choose</text>\n";

    // The frontier, by size.
    std::vector<const report_row*> frontier;
    for (const report_row& row : r.rows) {
        // Marked rows are left out, so that a stream with several rows is one corner of the line
        // and gets one label.
        if (row.best && !row.same_as_above) {
            frontier.push_back(&row);
        }
    }
    // On the frontier a larger stream has a higher SNR, or it would be beaten, so sorting by size
    // makes the line rise from left to right and end at the lossless row, if there is one.
    std::sort(frontier.begin(), frontier.end(),
              [](const report_row* a, const report_row* b) { return a->bytes < b->bytes; });
    std::string points;
    for (const report_row* row : frontier) {
        const auto [x, y] = where(*row);
        points += num(x) + "," + num(y) + " ";
    }
    svg +=
        "<polyline class=\"frontier\" fill=\"none\" stroke=\"#222\" stroke-width=\"2\" points=\"" + points + "\"/>\n";

    // Every stream a point, titled with each of its rows.
    std::vector<box> marks;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const report_row& row = r.rows[i];
        if (row.same_as_above) {
            continue;
        }
        std::string titled = row_title(row);
        // The rows of the same stream follow directly, so the first unmarked row ends the group.
        for (std::size_t k = i + 1; k < r.rows.size() && r.rows[k].same_as_above; ++k) {
            titled += "; the same stream: qlev " + qlev_text(r.rows[k]) + " qbit " + qbit_text(r.rows[k]) + " effort " +
                      effort_text(r.rows[k]);
        }
        const auto [x, y] = where(row);
        const char* colour = EFFORT_COLOUR[row.efforts.front()];
        const std::string title = "<title>" + escape(titled) + "</title>";
        if (std::isinf(row.snr_db)) {
            svg += "<path class=\"point lossless\" d=\"M" + num(x) + "," + num(y - 5) + "l5,5l-5,5l-5,-5z\" fill=\"" +
                   colour + "\">" + title + "</path>\n";
        } else {
            svg += "<circle class=\"point\" cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"3\" fill=\"" + colour +
                   "\">" + title + "</circle>\n";
        }
        if (row.best) {
            svg += "<circle class=\"pick\" cx=\"" + num(x) + "\" cy=\"" + num(y) +
                   "\" r=\"7\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"/>\n";
        }
        // The box is that of the ring with radius 7, for points without a ring too.
        marks.push_back({x - 7, y - 7, x + 7, y + 7});
    }

    // The frontier's labels, none over another.
    std::vector<std::pair<double, double>> anchors;
    std::vector<std::string> texts;
    for (const report_row* row : frontier) {
        anchors.push_back(where(*row));
        texts.push_back(qlev_text(*row) + "/" + qbit_text(*row) + " e" + effort_text(*row));
    }
    // Labels may use the lossless band as well as the chart, 2 units inside the frame.
    const box area{chart.left + 2, band_top + 2, chart.right - 2, chart.bottom - 2};
    const std::vector<placed> labels = place_labels(anchors, texts, marks, area);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const box& b = labels[i].at;
        if (!labels[i].beside) {
            // Clamping the point into the label's box gives the spot of the box nearest to it,
            // where the leader ends.
            const double tx = std::clamp(anchors[i].first, b.left, b.right);
            const double ty = std::clamp(anchors[i].second, b.top, b.bottom);
            svg += "<line class=\"leader\" x1=\"" + num(anchors[i].first) + "\" y1=\"" + num(anchors[i].second) +
                   "\" x2=\"" + num(tx) + "\" y2=\"" + num(ty) + "\" stroke=\"#999\"/>\n";
        }
        // SVG places text by its baseline, which lies LABEL_ASCENT below the top of the box.
        svg += "<text class=\"label\" x=\"" + num(b.left + 1) + "\" y=\"" + num(b.top + LABEL_ASCENT) +
               "\" font-size=\"" + format("%g", LABEL_FONT) + "\" fill=\"#222\">" + escape(texts[i]) + "</text>\n";
    }

    // The word length of each block over time.
    const double seconds = rate > 0 ? static_cast<double>(depths.blocks) * 256.0 / rate : 0;
    // With no blocks or no rate the axis still spans 1, as axes divides by its span. 159 blocks at
    // 8000 Hz last 5.088 s.
    const axes time{0, seconds > 0 ? seconds : 1, 0, 8, 70, 770, 580, 730};
    // The largest power of ten not above half the duration: 5.088 s gives a tick each second, 60 s
    // one every 10.
    const double step = seconds <= 0 ? 1 : std::pow(10, std::floor(std::log10(seconds / 2)));
    svg += "<text x=\"400\" y=\"566\" text-anchor=\"middle\" font-size=\"14\">Bits per sample of each block, qlev " +
           std::to_string(shown_qlev) + " qbit " + std::to_string(shown_qbit) + " effort " +
           std::to_string(shown_effort) + "</text>\n";
    frame(svg, time, "time (s) at " + std::to_string(rate) + " Hz", "bits", ticks(0, seconds, step), {0, 2, 4, 6, 8});
    // A step a column: across it at its word length, or, for a column of
    // blocks that differ, up its span at each side and across the top.
    std::string path;
    for (std::size_t i = 0; i < depths.columns.size(); ++i) {
        const std::uint64_t first = i * depths.per;
        // The last column may be partly filled, so it ends at the last block: 10 blocks at 4 a
        // column end at 4, 8 and 10.
        const std::uint64_t end = std::min(first + depths.per, depths.blocks);
        const std::string left = num(time.x(static_cast<double>(first) * 256.0 / rate));
        const std::string right = num(time.x(static_cast<double>(end) * 256.0 / rate));
        // A depth byte is one less than the word length, hence the + 1.
        const std::string lo = num(time.y(depths.columns[i].lo + 1));
        const std::string hi = num(time.y(depths.columns[i].hi + 1));
        // A column of one depth adds its left and right ends at that height. One with a span goes
        // up from lo to hi on the left, across, and down again on the right, so both extremes show
        // however many blocks it holds.
        path += (i == 0 ? "M" : "L") + left + "," + (lo == hi ? hi : lo + "L" + left + "," + hi) + "L" + right + "," +
                hi + (lo == hi ? "" : "L" + right + "," + lo);
    }
    // The block count is written out because a folded track has fewer columns than blocks, and the
    // path alone would not tell.
    svg += "<path class=\"depths\" data-blocks=\"" + std::to_string(depths.blocks) +
           "\" fill=\"none\" stroke=\"#2b8a3e\" d=\"" + path + "\"/>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace kpk
