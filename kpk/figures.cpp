// Figures of a run (figures.h).
#include "figures.h"

#include <cmath>
#include <limits>

#include "text.h"

namespace kpk {

double snr_db(const kralopak_stats& stats)
{
    // Lossless runs are caught before the division by zero. Energies of 1000 and 10 give 10 *
    // log10(100) = 20 dB.
    return stats.error_energy == 0.0 ? std::numeric_limits<double>::infinity()
                                     : 10.0 * std::log10(stats.signal_energy / stats.error_energy);
}

double bits_per_sample(std::uint64_t bytes, std::uint64_t samples)
{
    // For example, 96 bytes over 256 samples are 3 bits per sample.
    return 8.0 * ratio(bytes, samples);
}

std::string snr_text(double snr)
{
    return snr == std::numeric_limits<double>::infinity() ? "inf" : format("%.2f", snr);
}

}  // namespace kpk
