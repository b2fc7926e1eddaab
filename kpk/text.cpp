// Pieces of text for summaries and reports (text.h).
#include "text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace kpk {

std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return n < 0 ? std::string()
                 : std::string(buf, n < static_cast<int>(sizeof buf) ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

std::string u64(std::uint64_t v)
{
    return format("%" PRIu64, v);
}

double ratio(std::uint64_t a, std::uint64_t b)
{
    return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
}

std::string blocks_text(std::uint64_t blocks, const std::uint64_t depths[8])
{
    std::string t = u64(blocks) + " at 1..8 bits:";
    for (int k = 0; k < 8; ++k) {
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

}  // namespace kpk
