// The trade-off `kpk report` shows: the settings a user chooses between,
// each run over the same sound, as a table and as an SVG chart. Built on
// kralopak.h alone; nothing here prints, reads files or exits: the caller
// hands the sound in and gets text back.
#ifndef KPK_TRADEOFF_H
#define KPK_TRADEOFF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kpk {

// One setting run over the sound (padded as kpk encode pads).
struct setting_result {
    int qlev = 0;
    int qbit = 0;
    int effort = 0;
    std::uint64_t bytes = 0;     // the stream's size
    double percent = 0;          // of the input's bytes
    double bits_per_sample = 0;  // 8 bytes / samples
    int max_error = 0;           // largest |decoded - input|
    double snr_db = 0;           // against the 8-bit input; +infinity when nothing is lost
    bool best = false;           // no setting with an SNR at least as high is smaller
};

struct report {
    std::size_t samples = 0;
    std::vector<setting_result> results;  // in the order run: effort, then qlev, then qbit
};

// The qlev and qbit a report runs, at efforts 0 and 1.
inline constexpr int REPORT_QLEVS[] = {1, 2, 4, 8, 16, 32};
inline constexpr int REPORT_QBIT_MIN = 2;
inline constexpr int REPORT_QBIT_MAX = 8;

// Runs every setting over sound[0..n-1] on `threads` threads (as
// kralopak_params.threads). Requires: sound readable for n bytes.
// Returns the results with `best` marked. Never throws beyond
// std::bad_alloc.
report make_report(const std::uint8_t* sound, std::size_t n, int threads);

// The table, one line per setting, ordered by SNR from the highest down
// (ties: the smaller first); a setting marked best shows "*": for its SNR
// no setting is smaller, which is where to choose.
std::string report_table(const report& r);

// The depth index of every block of sound[0..n-1] coded at one setting.
std::vector<int> block_depths(const std::uint8_t* sound, std::size_t n, int qlev, int qbit, int effort, int threads);

// An SVG document: SNR against bits per sample for every setting, one line
// per effort through its best settings, every point labelled qlev/qbit
// (and titled with its figures); below it, the word length of each block
// over time for the setting `shown` (depths as block_depths gives them, at
// `rate` samples a second).
std::string report_svg(const report& r, const setting_result& shown, const std::vector<int>& depths, int rate);

}  // namespace kpk

#endif
