// The C functions the JavaScript package (index.js) calls in the
// WebAssembly build: the library's calls over buffers in the module's
// memory, with results handed back as one record the caller frees. Runs on
// the caller's thread alone (the build has no threads). Nothing here
// prints or exits.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "kralopak.h"
#include "kralopak_file.h"
#include "memory_runs.h"
#include "mix.h"
#include "text.h"
#include "tradeoff.h"

namespace {

// A call's output: its status, bytes (a stream, samples or text) and, for
// coding, the run's statistics. The bytes are malloc'd, so that running
// out of memory is a status and never an abort (the build has no
// exceptions: a failed std::vector allocation ends the module).
struct result {
    int status = KRALOPAK_OK;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t room = 0;
    kralopak_stats stats;

    result()
    {
        kralopak_stats_init(&stats);
    }
    ~result()
    {
        std::free(data);
    }
    result(const result&) = delete;
    result& operator=(const result&) = delete;

    // Room for at least n bytes in all; false when memory runs out.
    bool reserve(std::size_t n)
    {
        if (n <= room) {
            return true;
        }
        void* more = std::realloc(data, n);
        if (more == nullptr) {
            return false;
        }
        data = static_cast<std::uint8_t*>(more);
        room = n;
        return true;
    }

    // Appends bytes[0..n-1], the room at least doubling as it grows;
    // false (nothing appended) when memory runs out.
    bool append(const std::uint8_t* bytes, std::size_t n)
    {
        if (n == 0) {
            return true;
        }
        if (n > room - size) {
            const std::size_t need = size + n;
            if (need < size || !reserve(need > SIZE_MAX / 2 ? need : std::max(need, 2 * room))) {
                return false;
            }
        }
        std::memcpy(data + size, bytes, n);
        size += n;
        return true;
    }
};

using kpk::memory_in;

// A run's output written into a result's room, which the caller sized
// beforehand: more than it holds is a write failure, never a reallocation.
kralopak_status write_into(void* self, const std::uint8_t* data, std::size_t size)
{
    result& r = *static_cast<result*>(self);
    if (size > r.room - r.size) {
        return KRALOPAK_WRITE_FAILED;
    }
    std::memcpy(r.data + r.size, data, size);
    r.size += size;
    return KRALOPAK_OK;
}

// Walks stream[0..n-1]'s block headers into r's statistics; the walk's
// status (the one a decode of the same bytes ends with).
kralopak_status walk(const std::uint8_t* stream, std::size_t n, result& r)
{
    memory_in in{stream, n};
    return kralopak_walk_stream(memory_in::read, &in, &r.stats);
}

// One setting, on the caller's thread (the build has no others).
kralopak_params params_of(int qlev, int qbit, int effort, int pad)
{
    return kpk::params_of(qlev, qbit, effort, 1, pad != 0);
}

}  // namespace

extern "C" {

// The library's version text.
EMSCRIPTEN_KEEPALIVE const char* kp_version(void)
{
    return kralopak_version();
}

// kpk's C name for an array of the sound named stem (c_name_of).
EMSCRIPTEN_KEEPALIVE const char* kp_c_name(const char* stem)
{
    static std::string name;  // the build has one thread
    name = kpk::c_name_of(stem);
    return name.c_str();
}

// The library's text for a status.
EMSCRIPTEN_KEEPALIVE const char* kp_status_text(int status)
{
    return kralopak_status_text(static_cast<kralopak_status>(status));
}

// Encodes samples[0..n-1] at one setting: the stream and its statistics
// (KRALOPAK_NO_MEMORY when there is no room for the stream). Returns null
// only when memory runs out for the record itself.
EMSCRIPTEN_KEEPALIVE result* kp_encode(const std::uint8_t* samples, std::size_t n, int qlev, int qbit, int effort,
                                       int pad)
{
    result* r = new (std::nothrow) result;
    if (r == nullptr) {
        return nullptr;
    }
    const kralopak_params p = params_of(qlev, qbit, effort, pad);
    // 0 for a setting out of range too, which the run then refuses.
    if (!r->reserve(kralopak_encode_bound(n, &p))) {
        r->status = KRALOPAK_NO_MEMORY;
        return r;
    }
    memory_in in{samples, n};
    r->status = kralopak_encode_stream(&p, memory_in::read, &in, write_into, r, &r->stats);
    return r;
}

// Decodes stream[0..n-1]: the samples of every whole block before the
// end or the damage, the status, and the blocks' statistics. The block
// headers are walked first for the samples' count, so that the output is
// had at once (KRALOPAK_NO_MEMORY when it cannot be). Returns null only
// when memory runs out for the record itself.
EMSCRIPTEN_KEEPALIVE result* kp_decode(const std::uint8_t* stream, std::size_t n)
{
    result* r = new (std::nothrow) result;
    if (r == nullptr) {
        return nullptr;
    }
    const kralopak_status walked = walk(stream, n, *r);
    if (walked == KRALOPAK_NO_MEMORY || r->stats.bytes_out > SIZE_MAX ||
        !r->reserve(static_cast<std::size_t>(r->stats.bytes_out))) {
        r->status = KRALOPAK_NO_MEMORY;
        return r;
    }
    std::size_t used = 0;
    r->status = kralopak_decode(stream, n, r->data, r->room, &used, &r->size);
    return r;
}

// The statistics of stream[0..n-1]'s blocks from their headers alone (as
// kp_decode gives them), and the status a decode would end with; no
// bytes. Returns null only when memory runs out.
EMSCRIPTEN_KEEPALIVE result* kp_stream_stats(const std::uint8_t* stream, std::size_t n)
{
    result* r = new (std::nothrow) result;
    if (r == nullptr) {
        return nullptr;
    }
    r->status = walk(stream, n, *r);
    return r;
}

// Mixes frames of `channels` float samples, the channels one after another
// (channel c of frame i at in[c * frames + i]), into 8-bit samples, as kpk
// mixes and rounds them. Requires: out writable for frames bytes.
EMSCRIPTEN_KEEPALIVE void kp_mix_planar(const float* in, std::size_t frames, std::size_t channels, std::uint8_t* out)
{
    kralopak::mix::mix_frames(in, frames, channels, 1, frames, out);
}

// kpk report over samples[0..n-1]: every qlev and qbit it runs at the
// efforts in the bit mask `efforts` (bit e: effort e, some of 0..2), one
// row for the settings with one stream, as JSON lines after the SVG chart
// and a NUL. The chart is titled with name (NUL-terminated) and
// file_bytes, and shows the block word lengths depths[0..blocks-1] of the
// setting qlev/qbit/effort at `rate` samples a second. Requires: n > 0,
// efforts within 1..7. A run that fails leaves its status in the result
// and no text. Returns null only when memory runs out.
EMSCRIPTEN_KEEPALIVE result* kp_report(const std::uint8_t* samples, std::size_t n, const char* name, double file_bytes,
                                       int efforts, const std::uint8_t* depths, std::size_t blocks, int rate, int qlev,
                                       int qbit, int effort)
{
    result* r = new (std::nothrow) result;
    if (r == nullptr) {
        return nullptr;
    }
    std::vector<int> run;
    for (int e = 0; e <= 2; ++e) {
        if ((efforts >> e) & 1) {
            run.push_back(e);
        }
    }
    kpk::report rep = kpk::make_report(samples, n, static_cast<std::uint64_t>(file_bytes), run, 1, nullptr);
    if (rep.status != KRALOPAK_OK) {
        r->status = rep.status;
        return r;
    }
    rep.name = name;
    const std::vector<int> d(depths, depths + blocks);
    std::string text = kpk::report_svg(rep, qlev, qbit, effort, d, rate);
    text += '\0';
    for (const kpk::report_row& row : rep.rows) {
        // JSON has no infinity: a lossless row's SNR is null.
        char snr[32] = "null";
        if (!std::isinf(row.snr_db)) {
            std::snprintf(snr, sizeof snr, "%.17g", row.snr_db);
        }
        std::string list;
        for (const int e : row.efforts) {
            list += (list.empty() ? "" : ",") + std::to_string(e);
        }
        char line[320];
        std::snprintf(line, sizeof line,
                      "{\"qlev_lo\":%d,\"qlev_hi\":%d,\"qbit_lo\":%d,\"qbit_hi\":%d,\"efforts\":[%s],\"bytes\":%llu,"
                      "\"percent\":%.17g,\"bits_per_sample\":%.17g,\"max_error\":%d,\"snr_db\":%s,\"best\":%s,"
                      "\"same_as_above\":%s}\n",
                      row.qlev_lo, row.qlev_hi, row.qbit_lo, row.qbit_hi, list.c_str(),
                      static_cast<unsigned long long>(row.bytes),
                      100.0 * static_cast<double>(row.bytes) / static_cast<double>(n), row.bits_per_sample,
                      row.max_error, snr, row.best ? "true" : "false", row.same_as_above ? "true" : "false");
        text += line;
    }
    if (!r->append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        r->status = KRALOPAK_NO_MEMORY;
    }
    return r;
}

EMSCRIPTEN_KEEPALIVE int kp_result_status(const result* r)
{
    return r->status;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* kp_result_data(const result* r)
{
    return r->data;
}

EMSCRIPTEN_KEEPALIVE std::size_t kp_result_size(const result* r)
{
    return r->size;
}

// One figure of the statistics: 0 bytes_in, 1 bytes_out, 2 blocks,
// 3..10 depths[0..7], 11 padded, 12 dropped, 13 m_min, 14 m_max,
// 15 max_error, 16 error_energy, 17 signal_energy.
EMSCRIPTEN_KEEPALIVE double kp_result_stat(const result* r, int which)
{
    const kralopak_stats& s = r->stats;
    if (which >= 3 && which <= 10) {
        return static_cast<double>(s.depths[which - 3]);
    }
    switch (which) {
    case 0:
        return static_cast<double>(s.bytes_in);
    case 1:
        return static_cast<double>(s.bytes_out);
    case 2:
        return static_cast<double>(s.blocks);
    case 11:
        return static_cast<double>(s.padded);
    case 12:
        return static_cast<double>(s.dropped);
    case 13:
        return s.m_min;
    case 14:
        return s.m_max;
    case 15:
        return s.max_error;
    case 16:
        return s.error_energy;
    case 17:
        return s.signal_energy;
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

EMSCRIPTEN_KEEPALIVE void kp_result_free(result* r)
{
    delete r;
}

// A decoder for a stream in pieces. Returns null when memory runs out.
EMSCRIPTEN_KEEPALIVE kralopak_decoder* kp_decoder_new(void)
{
    return kralopak_decoder_new();
}

// Takes in[0..n-1]: decodes the blocks it completes into out, 256 samples
// each. Requires: out writable for 256 * (n / 35 + 1) bytes. Returns the
// status after the last block (KRALOPAK_NEED_INPUT: all taken) and sets
// *samples to the samples written.
EMSCRIPTEN_KEEPALIVE int kp_decoder_feed(kralopak_decoder* d, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                         std::size_t* samples)
{
    std::size_t at = 0;
    std::size_t used = 0;
    std::size_t written = 0;
    kralopak_status s;
    while ((s = kralopak_decoder_next(d, in + at, n - at, &used, out + written)) == KRALOPAK_BLOCK) {
        at += used;
        written += KRALOPAK_BLOCK_SAMPLES;
    }
    *samples = written;
    return s;
}

EMSCRIPTEN_KEEPALIVE int kp_decoder_finish(const kralopak_decoder* d)
{
    return kralopak_decoder_finish(d);
}

EMSCRIPTEN_KEEPALIVE void kp_decoder_free(kralopak_decoder* d)
{
    kralopak_decoder_free(d);
}

// The size of a coded block whose depth byte is depth; 0 for a bad one.
EMSCRIPTEN_KEEPALIVE std::size_t kp_block_size(int depth)
{
    return kralopak_block_size(depth);
}

// --- The .kpk file format --------------------------------------------------------

// The library's text for a file status.
EMSCRIPTEN_KEEPALIVE const char* kp_file_status_text(int status)
{
    return kralopak_file_status_text(static_cast<kralopak_file_status>(status));
}

// What first[0..n-1], an input's first bytes, is (kralopak_file_kind).
EMSCRIPTEN_KEEPALIVE int kp_file_sniff(const std::uint8_t* first, std::size_t n)
{
    return kralopak_file_sniff(first, n);
}

// A file encoder at `rate` Hz with one setting; null when a setting or
// the rate is out of range or memory runs out.
EMSCRIPTEN_KEEPALIVE kralopak_file_encoder* kp_file_encoder_new(double rate, int qlev, int qbit, int effort, int pad)
{
    if (!(rate >= 1 && rate <= KRALOPAK_FILE_RATE_MAX)) {
        return nullptr;
    }
    const kralopak_params p = params_of(qlev, qbit, effort, pad);
    return kralopak_file_encoder_new(&p, static_cast<std::uint32_t>(rate));
}

EMSCRIPTEN_KEEPALIVE int kp_file_encoder_tag(kralopak_file_encoder* e, const char* key, const char* value)
{
    return kralopak_file_encoder_tag(e, key, value);
}

EMSCRIPTEN_KEEPALIVE const char* kp_file_encoder_problem(const kralopak_file_encoder* e)
{
    return kralopak_file_encoder_problem(e);
}

// The file's bytes for the next samples[0..n-1] (header first, whole
// blocks), or with last set the file's end (n 0). Returns null only when
// memory runs out; the status is the file status.
EMSCRIPTEN_KEEPALIVE result* kp_file_encoder_put(kralopak_file_encoder* e, const std::uint8_t* samples, std::size_t n,
                                                 int last)
{
    result* r = new (std::nothrow) result;
    if (r == nullptr) {
        return nullptr;
    }
    const std::size_t room = last ? kralopak_file_encoder_finish_bound(e) : kralopak_file_encoder_put_bound(e, n);
    if (room == SIZE_MAX || !r->reserve(room)) {
        r->status = KRALOPAK_FILE_NO_MEMORY;
        return r;
    }
    r->status = last ? kralopak_file_encoder_finish(e, r->data, room, &r->size)
                     : kralopak_file_encoder_put(e, samples, n, r->data, room, &r->size);
    return r;
}

EMSCRIPTEN_KEEPALIVE void kp_file_encoder_free(kralopak_file_encoder* e)
{
    kralopak_file_encoder_free(e);
}

EMSCRIPTEN_KEEPALIVE kralopak_file_decoder* kp_file_decoder_new(void)
{
    return kralopak_file_decoder_new();
}

// Decodes in[0..n-1], the next bytes of a file, or with last set ends the
// file (n 0): the samples that are sure, and the file status
// (KRALOPAK_FILE_NEED_INPUT: all taken; KRALOPAK_FILE_NO_MEMORY when the
// samples outgrow the memory, d then unusable). Returns null only when
// memory runs out for the record itself.
EMSCRIPTEN_KEEPALIVE result* kp_file_decoder_put(kralopak_file_decoder* d, const std::uint8_t* in, std::size_t n,
                                                 int last)
{
    result* r = new (std::nothrow) result;
    if (r == nullptr) {
        return nullptr;
    }
    std::uint8_t piece[64 * KRALOPAK_BLOCK_SAMPLES];
    kralopak_file_status s;
    do {
        std::size_t written = 0;
        s = last ? kralopak_file_decoder_finish(d, piece, sizeof piece, &written)
                 : kralopak_file_decoder_next(d, &in, &n, piece, sizeof piece, &written);
        if (!r->append(piece, written)) {
            s = KRALOPAK_FILE_NO_MEMORY;
        }
    } while (s == KRALOPAK_FILE_NO_ROOM);
    r->status = s;
    return r;
}

// One figure of what d has read: 0 header_read, 1 version, 2 rate, 3 qlev,
// 4 qbit, 5 effort, 6 tags, 7 header_bytes, 8 blocks, 9 stream_bytes,
// 10 trailer_read, 11 samples, 12 problem_offset, 13 problem_segment.
EMSCRIPTEN_KEEPALIVE double kp_file_decoder_info(const kralopak_file_decoder* d, int which)
{
    kralopak_file_info i;
    kralopak_file_info_init(&i);
    kralopak_file_decoder_info(d, &i);
    switch (which) {
    case 0:
        return i.header_read;
    case 1:
        return i.version;
    case 2:
        return i.rate;
    case 3:
        return i.qlev;
    case 4:
        return i.qbit;
    case 5:
        return i.effort;
    case 6:
        return static_cast<double>(i.tags);
    case 7:
        return static_cast<double>(i.header_bytes);
    case 8:
        return static_cast<double>(i.blocks);
    case 9:
        return static_cast<double>(i.stream_bytes);
    case 10:
        return i.trailer_read;
    case 11:
        return static_cast<double>(i.samples);
    case 12:
        return static_cast<double>(i.problem_offset);
    case 13:
        return static_cast<double>(i.problem_segment);
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

// Tag i's key (value 0) or value (value 1), NUL-terminated; null when
// there is no tag i.
EMSCRIPTEN_KEEPALIVE const char* kp_file_decoder_tag(const kralopak_file_decoder* d, std::size_t i, int value)
{
    const char* k = nullptr;
    const char* v = nullptr;
    if (kralopak_file_decoder_tag(d, i, &k, &v) != KRALOPAK_FILE_OK) {
        return nullptr;
    }
    return value ? v : k;
}

EMSCRIPTEN_KEEPALIVE const char* kp_file_decoder_problem(const kralopak_file_decoder* d)
{
    return kralopak_file_decoder_problem(d);
}

EMSCRIPTEN_KEEPALIVE void kp_file_decoder_free(kralopak_file_decoder* d)
{
    kralopak_file_decoder_free(d);
}

}  // extern "C"
