// The figures kpk computes from a run's statistics, the same wherever they
// are shown (the encode summary, the report's table and chart).
#ifndef KPK_FIGURES_H
#define KPK_FIGURES_H

#include <cstdint>
#include <string>

#include "kralopak.h"

namespace kpk {

// The signal-to-noise ratio in dB, 10 log10(signal energy / error
// energy), of a run with statistics; +infinity when nothing was lost.
double snr_db(const kralopak_stats& stats);

// Bits per sample, as encode, decode, info and the report give it: 8 bits
// of each byte of the file over the samples it holds (a .kpk file: all its
// bytes over its true length; a bare stream, which keeps no length: its
// whole blocks' bytes over their 256 samples each); 0 without samples.
double bits_per_sample(std::uint64_t bytes, std::uint64_t samples);

// An SNR as shown: "inf", or two decimals ("25.98").
std::string snr_text(double snr);

}  // namespace kpk

#endif
