// The figures kpk computes from a run's statistics, the same wherever they
// are shown (the encode summary, the report's table and chart).
#ifndef KPK_FIGURES_H
#define KPK_FIGURES_H

#include <string>

#include "kralopak.h"

namespace kpk {

// The signal-to-noise ratio in dB, 10 log10(signal energy / error
// energy), of a run with statistics; +infinity when nothing was lost.
double snr_db(const kralopak_stats& stats);

// An SNR as shown: "inf", or two decimals ("25.98").
std::string snr_text(double snr);

}  // namespace kpk

#endif
