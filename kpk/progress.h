// The self-updating progress line on standard error: percent done when the
// input's size is known, MiB/s, and the time left.
#ifndef KPK_PROGRESS_H
#define KPK_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kpk {

// It stays away for the first second of a run and is redrawn at most five
// times a second; a disabled one does nothing at all. Cheap: update() reads
// a clock and compares.
class progress {
public:
    // name: the input as shown; size: its bytes, or SIZE_UNKNOWN.
    progress(bool enabled, std::string name, std::uint64_t size);

    // Told the bytes read so far. May be called from any one thread at a
    // time (the library's reading thread).
    void update(std::uint64_t done);

    // Takes the line away, if it was drawn. Call before other text.
    void clear();

private:
    bool enabled_;
    std::string name_;
    std::uint64_t size_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_;
    std::size_t drawn_ = 0;  // characters of the line on screen
};

}  // namespace kpk

#endif
