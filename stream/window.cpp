/*
 * Refills a buffer from a read callback, sliding unread bytes to the front first.
 */
#include "window.h"

#include <cstring>

namespace kralopak {

bool read_window::fill(std::size_t want)
{
    // Without this cap a want above the capacity could never be met, and a full buffer would call
    // read with room 0.
    want = want < capacity_ ? want : capacity_;
    if (at_end_ || held() >= want) {
        return true;
    }
    const std::size_t kept = held();
    if (pos_ != 0) {
        std::memmove(buffer_, buffer_ + pos_, kept);
        pos_ = 0;
        end_ = kept;
    }
    while (end_ < want) {
        const std::size_t got = reader_.read(reader_.context, buffer_ + end_, capacity_ - end_);
        if (got == READ_FAILED) {
            return false;
        }
        if (got == 0) {
            at_end_ = true;
            break;
        }
        end_ += got;
    }
    return true;
}

}  // namespace kralopak
