// The trade-off `kpk report` shows: the settings a user chooses between,
// each run over the same sound, as a table and as an SVG chart. Built on
// kralopak.h alone; nothing here prints, reads files or exits: the caller
// hands the sound in and gets text back.
#ifndef KPK_TRADEOFF_H
#define KPK_TRADEOFF_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kralopak.h"

namespace kpk {

// The qlev and qbit a report runs, at each effort asked for.
inline constexpr int REPORT_QLEVS[] = {1, 2, 4, 8, 16, 32};
inline constexpr int REPORT_QBIT_MIN = 2;
inline constexpr int REPORT_QBIT_MAX = 8;

// Settings that give the very same stream, shown as one: the qlevs of
// REPORT_QLEVS from qlev_lo to qlev_hi, the qbits qbit_lo..qbit_hi, and the
// efforts listed (ascending).
struct report_row {
    int qlev_lo = 0;
    int qlev_hi = 0;
    int qbit_lo = 0;
    int qbit_hi = 0;
    std::vector<int> efforts;
    std::uint64_t bytes = 0;     // the stream's size
    double bits_per_sample = 0;  // 8 bytes / samples
    int max_error = 0;           // largest |decoded - input|
    double snr_db = 0;           // against the 8-bit input; +infinity when nothing is lost
    bool best = false;  // on the frontier: no setting smaller with an SNR as high, or as small with a higher one
    // The same stream as the row before it, from settings that do not
    // make one range with that row's (the rows of one stream are together,
    // the first of them unmarked).
    bool same_as_above = false;
    std::uint64_t stream_hash = 0;  // FNV-1a over the stream
};

struct report {
    // KRALOPAK_OK, or the status of the first setting's run that failed
    // (KRALOPAK_INVALID for threads out of range, KRALOPAK_NO_MEMORY),
    // and then no rows.
    kralopak_status status = KRALOPAK_OK;
    std::string name;  // the input as shown
    std::size_t samples = 0;
    std::uint64_t file_bytes = 0;  // the input file's bytes
    std::vector<report_row> rows;  // highest SNR first; ties: the smaller, then by setting
};

// The word length of a setting's blocks over time, for the chart, in
// bounded memory whatever the sound's length: at most DEPTH_COLUMNS_MAX
// columns, each the lowest and highest depth index of `per` blocks in a
// row (one block a column while there are few enough).
struct depth_track {
    static constexpr std::size_t DEPTH_COLUMNS_MAX = 1400;  // two a pixel of the chart, at most

    struct column {
        std::uint8_t lo, hi;
    };
    std::uint64_t blocks = 0;  // every block added
    std::uint64_t per = 1;     // blocks a column (the last one may have fewer)
    std::vector<column> columns;

    // Adds the next block's depth index (0..7). Never throws beyond
    // std::bad_alloc.
    void add(int depth);
};

// Called as the settings run with the samples coded so far, out of
// samples times the settings.
using report_progress = std::function<void(std::uint64_t done)>;

// A report made in one pass over sound handed in piece by piece: every
// qlev and qbit above, at each effort asked for, runs over each piece of
// 4 MiB as it is complete, padded at the end as kpk encode pads, so that
// memory stays a few pieces whatever the sound's length. The pieces are
// whole chunks of the library's stream runs, so each setting's stream,
// size and figures are those of one run over all of the sound.
class report_maker {
public:
    // efforts: not empty, each 0..2; threads: as kralopak_params.threads;
    // progress: may be empty. The setting shown_qlev/shown_qbit/
    // shown_effort, when it is one the report runs, has the depth index of
    // each of its blocks kept for the chart (depths()).
    report_maker(const std::vector<int>& efforts, int threads, report_progress progress, int shown_qlev = 0,
                 int shown_qbit = 0, int shown_effort = -1);

    // Takes the next n samples. Requires: sound readable for n bytes.
    // Never throws beyond std::bad_alloc.
    void add(const std::uint8_t* sound, std::size_t n);

    // The samples taken so far.
    std::size_t samples() const
    {
        return samples_;
    }

    // Runs what is left and folds the settings whose streams are the same
    // into one row: neighbouring qbits, then efforts, then neighbouring
    // qlevs of REPORT_QLEVS; rows left that give one stream follow each
    // other, all but the first same_as_above. file_bytes: the input file's
    // bytes. Requires: samples() > 0; called once. Returns the rows with
    // `best` marked, or no rows and the status of the first run that failed
    // (once one has failed, the settings are run no more). Never throws
    // beyond std::bad_alloc.
    report finish(std::uint64_t file_bytes);

    // The shown setting's block depths, once finished (no blocks when it
    // is not among the settings run).
    const depth_track& depths() const
    {
        return depths_;
    }

private:
    struct setting {
        int qlev, qbit, effort;
        std::uint64_t bytes;
        std::uint64_t hash;  // FNV-1a over the stream so far
        int max_error;
        double error_energy, signal_energy;
    };

    // Runs every setting over the piece held.
    void run_piece();

    std::vector<setting> settings_;
    int threads_;
    report_progress progress_;
    std::size_t shown_ = SIZE_MAX;  // the shown setting's index
    std::vector<std::uint8_t> piece_;
    std::size_t samples_ = 0;
    std::uint64_t done_ = 0;
    depth_track depths_;
    kralopak_status status_ = KRALOPAK_OK;  // the first failed run's status
};

// report_maker over sound[0..n-1] in one call, with its progress: the
// report, or its status when a run failed (report::status). Requires: n >
// 0, sound readable for n bytes, efforts not empty. Never throws beyond
// std::bad_alloc.
report make_report(const std::uint8_t* sound, std::size_t n, std::uint64_t file_bytes, const std::vector<int>& efforts,
                   int threads, const report_progress& progress);

// "4" or "1-32"; "5" or "5-8"; "0" or "0,1".
std::string qlev_text(const report_row& row);
std::string qbit_text(const report_row& row);
std::string effort_text(const report_row& row);

// The table, one line per row, with sizes as % of the input file and as %
// of its 8-bit samples; a row marked best shows "*": no setting is smaller
// with an SNR as high, or as small with a higher one; that is where to
// choose. The rows of one stream (same_as_above) are named under it:
// "same stream: 1-2/3 e0,1 = 4/3-8 e0".
std::string report_table(const report& r);

// An SVG document, titled with the input's name: SNR against bits per
// sample, the x axis fitted to the data, every stream a point (a row and
// the rows same_as_above it; lossless ones in a band of their own above
// the SNR axis, drawn as diamonds), the best joined as the frontier and
// each labelled qlev/qbit and effort of its first row, the labels placed
// so that no two overlap (with a leader line where one stands away from
// its point); below, the word length of each block over time for the
// setting shown (depths as report_maker::depths gives them, at `rate`
// samples a second: a step a column, spanning its lowest to highest word
// length). Every label is a <text class="label">; every best stream's
// point is ringed, as the table marks it "*" (class "pick").
std::string report_svg(const report& r, int shown_qlev, int shown_qbit, int shown_effort, const depth_track& depths,
                       int rate);

// The same with the depth index of every block (as the bindings hold it).
std::string report_svg(const report& r, int shown_qlev, int shown_qbit, int shown_effort,
                       const std::vector<int>& depths, int rate);

}  // namespace kpk

#endif
