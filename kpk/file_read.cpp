// Reading .kpk files for the runs (file_read.h).
#include "file_read.h"

#include "library_io.h"
#include "run_setup.h"
#include "source.h"

namespace kpk {

// Copies the tags into strings, so the list may outlive d. A tag the decoder does not hand out is
// skipped.
tag_list tags_of(const kralopak_file_decoder* d)
{
    tag_list tags;
    kralopak_file_info info;
    kralopak_file_info_init(&info);
    kralopak_file_decoder_info(d, &info);
    for (std::size_t i = 0; i < info.tags; ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (kralopak_file_decoder_tag(d, i, &key, &value) == KRALOPAK_FILE_OK) {
            tags.emplace_back(key, value);
        }
    }
    return tags;
}

// Feeds a decoder of its own until the header is complete, then rewinds in, so that the run that
// follows starts at the first byte. Go by the returned bool: on success status is whatever the
// last decoder call gave, often KRALOPAK_FILE_NEED_INPUT.
bool read_file_header(source& in, kralopak_file_info& info, tag_list& tags, std::string& problem,
                      kralopak_file_status& status)
{
    kralopak_file_info_init(&info);
    decoder_ptr d(kralopak_file_decoder_new());
    if (!d) {
        status = KRALOPAK_FILE_NO_MEMORY;
        problem = "out of memory";
        return false;
    }
    // The header's bytes are kept, so that a pipe can be read again from
    // its start.
    in.keep_all(true);
    std::uint8_t piece[4096];
    std::uint8_t out[KRALOPAK_BLOCK_SAMPLES];
    status = KRALOPAK_FILE_NEED_INPUT;
    while (status == KRALOPAK_FILE_NEED_INPUT) {
        // Asked before each read, so no further piece is taken from the input once the header is
        // complete.
        kralopak_file_decoder_info(d.get(), &info);
        if (info.header_read) {
            break;
        }
        const std::size_t n = in.read(piece, sizeof piece);
        std::size_t written = 0;
        if (n == source::READ_FAILED) {
            status = KRALOPAK_FILE_READ_FAILED;
            problem = "cannot read: " + reason(in.error());
        } else if (n == 0) {
            status = kralopak_file_decoder_finish(d.get(), out, sizeof out, &written);
        } else {
            const std::uint8_t* at = piece;
            std::size_t left = n;
            // A piece can reach past the header into coded blocks. Their samples fill out, which
            // is overwritten on each turn and never used; the loop goes on until the decoder stops
            // asking for room.
            do {
                status = kralopak_file_decoder_next(d.get(), &at, &left, out, sizeof out, &written);
            } while (status == KRALOPAK_FILE_NO_ROOM);
        }
    }
    // The rewind comes before keep_all(false), while the kept bytes are still there for a pipe to
    // be read again.
    in.seek(0);
    in.keep_all(false);
    kralopak_file_decoder_info(d.get(), &info);
    // An error met behind a complete header, in the same piece, still returns true: the full run
    // decodes those bytes again and reports it.
    if (!info.header_read) {
        // A failed read has set its own text above, which the decoder's must not replace.
        if (problem.empty()) {
            problem = kralopak_file_decoder_problem(d.get());
        }
        return false;
    }
    tags = tags_of(d.get());
    return true;
}

namespace {

// Accepts every piece, so that check_file decodes to the end without an output.
kralopak_status discard(void*, const std::uint8_t*, std::size_t)
{
    return KRALOPAK_OK;
}

}  // namespace

// Decodes from the input's current position and does not rewind. Info, tags and statistics are
// filled in on failure too, as far as the decoder got, so look at status before relying on them.
file_check check_file(source& in, int threads)
{
    file_check c;
    kralopak_file_info_init(&c.info);
    decoder_ptr d(kralopak_file_decoder_new());
    if (!d) {
        c.status = KRALOPAK_FILE_NO_MEMORY;
        c.problem = "out of memory";
        return c;
    }
    kralopak_params p;
    kralopak_params_default(&p);
    p.threads = threads;
    kralopak_stats_init(&c.stats);
    c.status = kralopak_file_decoder_run(d.get(), &p, kralopak::library_read<source::read_into>, &in, discard, nullptr,
                                         &c.stats);
    kralopak_file_decoder_info(d.get(), &c.info);
    c.tags = tags_of(d.get());
    // The reason for a failed read is held by the source, not the decoder.
    c.problem = c.status == KRALOPAK_FILE_READ_FAILED ? "cannot read: " + reason(in.error())
                                                      : kralopak_file_decoder_problem(d.get());
    c.file_bytes = in.bytes_read();
    return c;
}

}  // namespace kpk
