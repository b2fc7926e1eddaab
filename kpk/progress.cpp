// The progress line (progress.h).
#include "progress.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

#include "files.h"
#include "text.h"

namespace kpk {

namespace {

using clock_type = std::chrono::steady_clock;

// Quiet for the first second; then at most five lines a second.
constexpr std::chrono::milliseconds FIRST_DRAW{1000};
constexpr std::chrono::milliseconds REDRAW{200};

}  // namespace

// next_ is computed from start_, which works because the class declares start_ first and members
// are initialised in that order.
progress::progress(bool enabled, std::string name, std::uint64_t size)
    : enabled_(enabled), name_(std::move(name)), size_(size), start_(clock_type::now()), next_(start_ + FIRST_DRAW)
{}

void progress::update(std::uint64_t done)
{
    if (!enabled_) {
        return;
    }
    const clock_type::time_point now = clock_type::now();
    if (now < next_) {
        return;
    }
    // Counted from this redraw, not from the time it was due, so late calls cause no burst of
    // lines.
    next_ = now + REDRAW;
    // At least a second has passed here, since next_ began at start_ plus FIRST_DRAW, so the
    // division below is never by zero.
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
        // The test above keeps the unsigned subtraction from wrapping. Rounded up, 124.2 seconds
        // become 125 and show as 2:05.
        const auto left = static_cast<std::uint64_t>(std::ceil(static_cast<double>(size_ - done) / per_second));
        text += format("  %" PRIu64 ":%02" PRIu64 " left", left / 60, left % 60);
    }
    const std::size_t length = text.size();
    // A shorter line must blank the tail of the one before it: 36 characters after 40 get 4
    // spaces.
    if (length < drawn_) {
        text.append(drawn_ - length, ' ');
    }
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    drawn_ = length;
}

void progress::clear()
{
    // With nothing drawn, or on a second call, this prints nothing.
    if (drawn_ != 0) {
        std::fprintf(stderr, "\r%s\r", std::string(drawn_, ' ').c_str());
        std::fflush(stderr);
        drawn_ = 0;
    }
}

}  // namespace kpk
