// Reading .kpk files for the runs: a decoder that frees itself, its tags,
// the header read ahead of a run (decode needs the rate before it writes
// the WAV header), and a whole file checked without output (info, test).
#ifndef KPK_FILE_READ_H
#define KPK_FILE_READ_H

#include <memory>
#include <string>

#include "kralopak_file.h"
#include "tags.h"

namespace kpk {

class source;

struct decoder_free {
    void operator()(kralopak_file_decoder* d) const
    {
        kralopak_file_decoder_free(d);
    }
};
using decoder_ptr = std::unique_ptr<kralopak_file_decoder, decoder_free>;

// The tags of a decoder that has read its header.
tag_list tags_of(const kralopak_file_decoder* d);

// Reads the header of the .kpk file in `in` and goes back to its start.
// Requires: in primed, nothing else read. Returns true with info and tags
// set, or false with status and problem (one line) set.
bool read_file_header(source& in, kralopak_file_info& info, tag_list& tags, std::string& problem,
                      kralopak_file_status& status);

// What checking a whole .kpk file found.
struct file_check {
    kralopak_file_status status = KRALOPAK_FILE_OK;
    std::string problem;  // one line, when status is not OK
    kralopak_file_info info{};
    tag_list tags;
    kralopak_stats stats{};
    std::uint64_t file_bytes = 0;
};

// Decodes the .kpk file in `in` on `threads` threads without output,
// checking every checksum. Requires: in primed, nothing else read.
file_check check_file(source& in, int threads);

}  // namespace kpk

#endif
