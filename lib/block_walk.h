// Inside the library: the walk over the coded blocks of a stream that
// arrives in pieces, shared by the incremental decoder (kralopak.h) and
// the .kpk file's readers and writers (file_format.h).
#ifndef KRALOPAK_LIB_BLOCK_WALK_H
#define KRALOPAK_LIB_BLOCK_WALK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stream.h"

namespace kralopak {

// Walks the coded blocks of a stream that arrives in pieces: each whole
// block is handed to a callback, in place or gathered from the pieces it
// spans, until a byte above 7 stands where a depth byte would (the end of
// a file's blocks, or a damaged stream). Never allocates.
class block_walk {
public:
    struct step {
        std::size_t taken = 0;   // bytes of data taken
        std::size_t blocks = 0;  // whole blocks handed out
        bool at_end = false;     // data[taken] is a byte above 7 where a block would begin
    };

    // Takes data[0..n-1], handing at most max_blocks whole blocks to
    // on_block(const std::uint8_t* bytes, std::size_t size). Requires:
    // data readable for n bytes (may be null when n is 0); nothing fed
    // after a step at_end.
    template <typename OnBlock>
    step feed(const std::uint8_t* data, std::size_t n, std::size_t max_blocks, OnBlock on_block)
    {
        step s;
        while (s.taken < n && s.blocks < max_blocks) {
            const std::uint8_t* at = data + s.taken;
            const std::size_t left = n - s.taken;
            if (held_ == 0) {
                if (*at > MAX_DEPTH) {
                    s.at_end = true;
                    return s;
                }
                const std::size_t size = coded_size(*at);
                if (left >= size) {
                    on_block(at, size);
                    s.taken += size;
                    ++s.blocks;
                    continue;
                }
            }
            const std::size_t size = coded_size(held_ == 0 ? *at : buffer_[0]);
            const std::size_t take = size - held_ < left ? size - held_ : left;
            std::memcpy(buffer_ + held_, at, take);
            held_ += take;
            s.taken += take;
            if (held_ == size) {
                held_ = 0;
                on_block(buffer_, size);
                ++s.blocks;
            }
        }
        return s;
    }

    // Bytes of a block begun and not whole yet.
    std::size_t held() const
    {
        return held_;
    }

private:
    std::uint8_t buffer_[CODED_BLOCK_MAX] = {};
    std::size_t held_ = 0;
};

}  // namespace kralopak

#endif
