// The walk over block headers (walk.h).
#include "walk.h"

namespace kpk {

namespace {

constexpr int MAX_DEPTH = 7;
constexpr std::uint64_t HEADER_BYTES = 3;
constexpr std::uint64_t PLANE_BYTES = KRALOPAK_BLOCK_SAMPLES / 8;

}  // namespace

void stream_walk::feed(const std::uint8_t* data, std::size_t size)
{
    facts_.bytes += size;
    if (facts_.end == KRALOPAK_BAD_DEPTH) {
        return;
    }
    std::size_t i = 0;
    while (i < size) {
        if (seen_ < 2) {
            // The depth byte, then M: each read as it passes.
            const std::uint8_t b = data[i];
            if (seen_ == 0) {
                if (b > MAX_DEPTH) {
                    facts_.end = KRALOPAK_BAD_DEPTH;
                    facts_.bad_depth = b;
                    return;
                }
                size_ = HEADER_BYTES + PLANE_BYTES * (b + 1u);
            }
            header_[seen_] = b;
            ++seen_;
            ++i;
        } else {
            const std::uint64_t want = size_ - seen_;
            const std::size_t take = want < size - i ? static_cast<std::size_t>(want) : size - i;
            seen_ += take;
            i += take;
        }
        if (seen_ == size_) {
            const int m = header_[1];
            facts_.m_min = facts_.blocks == 0 || m < facts_.m_min ? m : facts_.m_min;
            facts_.m_max = facts_.blocks == 0 || m > facts_.m_max ? m : facts_.m_max;
            ++facts_.blocks;
            ++facts_.depths[header_[0]];
            facts_.whole_bytes += size_;
            seen_ = 0;
        }
    }
}

stream_facts stream_walk::finish() const
{
    stream_facts f = facts_;
    if (f.end != KRALOPAK_BAD_DEPTH && seen_ != 0) {
        f.end = KRALOPAK_TRUNCATED;
        f.cut_size = size_;
    }
    return f;
}

}  // namespace kpk
