// The library's stream runs (kralopak_encode_stream, kralopak_decode_stream)
// and .kpk file runs (kralopak_file_encoder_run, kralopak_file_decoder_run)
// over memory: a whole sound to its stream or file, a whole stream or file
// to its samples, with the runs' statistics. For kpk's report and for the
// bindings, which hold their sound in memory. Nothing here prints or exits;
// only std::bad_alloc is thrown.
#ifndef KPK_MEMORY_RUNS_H
#define KPK_MEMORY_RUNS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kralopak.h"
#include "kralopak_file.h"

namespace kpk {

// A buffer in memory as a stream run reads it (read is a kralopak_read_fn
// with the memory_in as its context): data[0..left-1], taken from the
// front. Never fails.
struct memory_in {
    const std::uint8_t* data;
    std::size_t left;

    static kralopak_status read(void* self, std::uint8_t* dst, std::size_t room, std::size_t* got);
};

// A run's parameters: kralopak_params_default with these fields set (pad
// as 1 or 0). Checks nothing: the library refuses what is out of range.
kralopak_params params_of(int qlev, int qbit, int effort, int threads, bool pad);

// A run's output and how it ended.
struct memory_run {
    std::vector<std::uint8_t> out;  // the stream, or the samples
    kralopak_status status = KRALOPAK_OK;
};

// Encodes sound[0..n-1] with p through kralopak_encode_stream, filling
// *stats when not null. Requires: sound readable for n bytes; stats null
// or initialised (kralopak_stats_init). Returns the
// stream and the run's status (KRALOPAK_INVALID for p out of range).
memory_run encode_in_memory(const kralopak_params& p, const std::uint8_t* sound, std::size_t n, kralopak_stats* stats);

// Decodes stream[0..n-1] on `threads` threads through
// kralopak_decode_stream, filling *stats when not null. Requires: stream
// readable for n bytes; stats null or initialised. Returns the samples of
// every whole block before the end or the damage, and the run's status
// (KRALOPAK_INVALID for threads out of range).
memory_run decode_in_memory(int threads, const std::uint8_t* stream, std::size_t n, kralopak_stats* stats);

// What stream[0..n-1] holds, from its block headers alone
// (kralopak_walk_stream): *stats as decode_in_memory fills it, bytes_out
// the samples the blocks decode to. Requires: stream readable for n bytes;
// stats null or initialised. Returns the walk's status: KRALOPAK_OK,
// KRALOPAK_TRUNCATED, KRALOPAK_BAD_DEPTH or KRALOPAK_NO_MEMORY.
kralopak_status walk_in_memory(const std::uint8_t* stream, std::size_t n, kralopak_stats* stats);

// A .kpk file run's output and how it ended.
struct memory_file_run {
    std::vector<std::uint8_t> out;  // the file, or the samples
    kralopak_file_status status = KRALOPAK_FILE_OK;
};

// Encodes sound[0..n-1] into a whole .kpk file through
// kralopak_file_encoder_run (e set up: settings, rate, tags), filling
// *stats when not null. Requires: e new; sound readable for n bytes;
// stats null or initialised.
memory_file_run encode_file_in_memory(kralopak_file_encoder& e, const std::uint8_t* sound, std::size_t n,
                                      kralopak_stats* stats);

// Decodes the .kpk file file[0..n-1] on `threads` threads through
// kralopak_file_decoder_run, checksums checked. Requires: d new; file
// readable for n bytes. Returns the samples (the file's as far as it was
// read when the status is not KRALOPAK_FILE_OK) and the status; d then
// tells what the file holds and why it failed.
memory_file_run decode_file_in_memory(kralopak_file_decoder& d, int threads, const std::uint8_t* file, std::size_t n);

}  // namespace kpk

#endif
