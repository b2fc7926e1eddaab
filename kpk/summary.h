// The summary kpk prints on standard error after an encode or a decode
// (unless -q), and the line that tells where a damaged stream broke.
#ifndef KPK_SUMMARY_H
#define KPK_SUMMARY_H

#include <cstdint>
#include <string>

#include "kralopak.h"
#include "sound.h"

namespace kpk {

struct encode_summary {
    std::string in;  // as shown
    std::string out;
    std::uint64_t file_bytes = 0;  // bytes read from the input file
    bool raw = false;              // raw 8-bit input: no sound_info
    sound_info sound;
    kralopak_params params{};
    int threads = 1;            // as asked of the library (0: every core)
    bool keeps_rate = false;    // a .kpk file, which keeps the rate
    std::string rate_constant;  // --c-array: the macro that holds the rate
    double seconds = 0.0;
    kralopak_stats stats{};
};

// Bytes in and out, bits per sample, the depth histogram, the source's
// rate and channels (mixed to mono), padding, the largest error and the
// SNR; verbose adds the format, the settings, the range of M and the speed.
void print_encode_summary(const encode_summary& s, bool verbose);

struct decode_summary {
    std::string in;
    std::string out;
    bool wav = true;
    bool kpk_file = false;    // the input is a .kpk file, not a bare stream
    bool rf64 = false;        // ... as RF64
    bool streamed = false;    // a pipe got a header written by kpk
    bool sizes_known = true;  // ... with the sizes in it
    int rate = 8000;
    std::uint64_t out_bytes = 0;  // header included
    int threads = 1;
    double seconds = 0.0;
    kralopak_stats stats{};
};

// The sound written, bytes in and out, bits per sample and the depth
// histogram; verbose adds the range of M, the header, threads and speed.
void print_decode_summary(const decode_summary& s, bool verbose);

// Where a stream breaks and why, for the damage `end` after `blocks` whole
// blocks of `offset` bytes: "the stream ends inside block 3 (counted from
// 0) at byte 812" or "a depth byte above 7 starts ...".
std::string damage_where(kralopak_status end, std::uint64_t blocks, std::uint64_t offset);

// The same for a decode, which keeps those blocks: "...; the 3 blocks
// before it are decoded".
std::string damage_text(kralopak_status end, std::uint64_t blocks, std::uint64_t offset);

}  // namespace kpk

#endif
