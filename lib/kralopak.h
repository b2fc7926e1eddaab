/* kralopak.h: the KRALOPAK codec as a library, for C and C++.
 *
 * KRALOPAK packs 8-bit unsigned mono sound (one byte a sample, 0..255) into
 * a lossy stream of coded blocks: each block of 256 samples is coded by
 * DPCM at the shortest word length, 1 to `qbit` bits a sample, that decodes
 * every sample with an error below `qlev`; a block that no shorter word
 * length passes takes `qbit` bits whatever its error. Every conforming
 * decoder reads a stream bit for bit the same.
 *
 * A stream is a plain sequence of coded blocks, one for every 256 samples,
 * with no header, trailer or length. One coded block, 35..259 bytes:
 *
 *   offset  0         1         2         3          35               3+32k
 *         +---------+---------+---------+----------+- ... -+----------+
 *         | depth k |    M    |  first  | plane 0  |       | plane k  |
 *         +---------+---------+---------+----------+- ... -+----------+
 *           0..7      0..255    0..255    32 bytes           32 bytes
 *
 *   depth k   the codes have k + 1 bits; a byte 8..255 makes the stream
 *             unusable from there on ("bad depth")
 *   M         the codes stand for differences spread evenly over -M..+M
 *   first     the block's first sample
 *   plane p   bit p of the codes of samples 0..255, eight samples a byte,
 *             the earliest in the most significant bit
 *
 * A stream that stops inside a block is "truncated"; every block before
 * the damage still decodes. The bit-by-bit layout and the quantiser are in
 * the project's stream/stream.h and codec/codec.h.
 *
 * THE FUNCTIONS
 *
 *   kralopak_block_size     the size of a coded block from its depth byte
 *   kralopak_encode_bound   the most bytes n samples can code to
 *   kralopak_encode         samples in memory to a stream in memory
 *   kralopak_decode         a stream in memory to samples in memory
 *   kralopak_decoder_*      a stream arriving in pieces of any size, out
 *                           256 samples at a time (files, sockets, radios)
 *   kralopak_encode_stream  from a read callback to a write callback,
 *   kralopak_decode_stream  in bounded memory, on one or many threads
 *   kralopak_walk_stream    what a stream holds (blocks, samples, damage)
 *                           from its block headers, without decoding
 *
 * Every function may be called from many threads at once, on different
 * buffers and decoders. None of them prints, exits, or keeps a pointer
 * after it returns; only kralopak_decoder_new and the stream functions
 * allocate (the stream functions a bounded working area, freed before they
 * return). Statuses are those of the command-line tool where they overlap:
 * 0 whole, 1 truncated, 2 bad depth.
 *
 * RECORDS THAT GROW
 *
 * kralopak_params and kralopak_stats begin with their own size, set by
 * kralopak_params_default and kralopak_stats_init. A later minor version
 * adds fields only at their end, so a program built against this header
 * keeps working with every later 2.x library: the library reads and writes
 * only the `size` bytes the program knows of, and gives the fields it
 * leaves out their defaults. A program built against a later header may
 * run on this library as long as it leaves the fields this library does
 * not know at their defaults (every field added later has 0 as its
 * default; a statistics record gets those fields back as 0). A size below
 * this version's record is refused with KRALOPAK_INVALID, and so is an
 * uninitialised one (size 0). The records keep stack allocation, plain field access and
 * copying, which opaque objects with setters would take away, and need no
 * allocation that could fail.
 *
 * For bindings (ctypes, cffi, WebAssembly): the records hold only 32-bit
 * integers, 64-bit integers and doubles, every field at an offset that is
 * a multiple of its size, so their layout is the same on every platform
 * (x86-64, 32-bit x86, ARM, wasm32); the decoder is an opaque pointer; the
 * callbacks take and return plain integers, pointers and statuses.
 *
 * EXAMPLE
 *
 *   kralopak_params p;
 *   kralopak_params_default(&p);          // qlev 1, qbit 4, exact blocks
 *   p.qlev = 4; p.qbit = 8;               // errors below 4, up to 8 bits
 *   size_t room = kralopak_encode_bound(n, &p), coded, used, decoded;
 *   unsigned char* stream = malloc(room);
 *   if (kralopak_encode(&p, sound, n, stream, room, &coded) != KRALOPAK_OK) ...
 *   size_t whole = n / 256 * 256;         // the samples of whole blocks
 *   unsigned char* back = malloc(whole);
 *   if (kralopak_decode(stream, coded, back, whole, &used, &decoded) != KRALOPAK_OK) ...
 *   // back[0 .. decoded-1]: every sample within 3 of sound in blocks
 *   // below 8 bits; the last n % 256 samples were not coded (p.pad = 1
 *   // keeps them, padded with copies of the last sample).
 */
#ifndef KRALOPAK_H
#define KRALOPAK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(KRALOPAK_SHARED)
#if defined(KRALOPAK_BUILDING)
#define KRALOPAK_API __declspec(dllexport)
#else
#define KRALOPAK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(KRALOPAK_BUILDING)
#define KRALOPAK_API __attribute__((visibility("default")))
#else
#define KRALOPAK_API
#endif

#define KRALOPAK_VERSION_MAJOR 2
#define KRALOPAK_VERSION_MINOR 0
#define KRALOPAK_VERSION_PATCH 0
#define KRALOPAK_VERSION_STRING "2.0.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for #if tests. */
#define KRALOPAK_VERSION_NUMBER (KRALOPAK_VERSION_MAJOR * 10000 + KRALOPAK_VERSION_MINOR * 100 + KRALOPAK_VERSION_PATCH)

/* The version of the library linked, "MAJOR.MINOR.PATCH"; never null. */
KRALOPAK_API const char* kralopak_version(void);

/* Samples in every block, and the sizes of a coded block. */
#define KRALOPAK_BLOCK_SAMPLES 256
#define KRALOPAK_BLOCK_BYTES_MIN 35
#define KRALOPAK_BLOCK_BYTES_MAX 259

typedef enum kralopak_status {
    KRALOPAK_OK = 0,           /* done: the whole stream, the whole input */
    KRALOPAK_TRUNCATED = 1,    /* the stream ends inside a block */
    KRALOPAK_BAD_DEPTH = 2,    /* a depth byte above 7 */
    KRALOPAK_NO_ROOM = 3,      /* the output buffer cannot take the next block */
    KRALOPAK_BLOCK = 4,        /* kralopak_decoder_next: one block decoded */
    KRALOPAK_NEED_INPUT = 5,   /* kralopak_decoder_next: all input taken, no block whole yet */
    KRALOPAK_INVALID = 6,      /* an argument out of its range, or a null pointer */
    KRALOPAK_READ_FAILED = 7,  /* the read callback reported a failure, or broke its contract */
    KRALOPAK_WRITE_FAILED = 8, /* the write callback reported a failure */
    KRALOPAK_NO_MEMORY = 9     /* the working area or a thread could not be had */
} kralopak_status;

/* A short English text for a status ("truncated stream", ...); never null. */
KRALOPAK_API const char* kralopak_status_text(kralopak_status status);

/* The size in bytes of a coded block whose depth byte is depth:
 * 3 + 32 (depth + 1), 35..259, for depth 0..7; 0 for a bad depth byte
 * (8..255) or any other value. */
KRALOPAK_API size_t kralopak_block_size(int depth);

/* How to encode, and how many threads the stream functions use. Set
 * every field with kralopak_params_default first. */
typedef struct kralopak_params {
    uint32_t size; /* sizeof (kralopak_params) of the caller's header; set by kralopak_params_default */
    int32_t
        qlev; /* 1..255: a block below the top word length decodes every sample with an error below qlev; 1 asks for exact blocks (default 1) */
    int32_t qbit; /* 1..8: the largest word length in bits (default 4) */
    int32_t
        effort; /* 0..2: 0 the plain encoder (what the kralopak tool writes), 1 a search for smaller blocks, 2 the smallest stream any encoder can write for qlev, with the lowest error (default 0) */
    int32_t
        pad; /* nonzero: a last partial block is completed with copies of its last sample; 0: it is dropped (default 0) */
    int32_t
        threads; /* the stream functions' threads: 1 the caller's alone, N up to 256, 0 one per processor (default 1) */
} kralopak_params;

/* Fills *p with the defaults above and p->size. Returns KRALOPAK_OK, or
 * KRALOPAK_INVALID when p is null. */
KRALOPAK_API kralopak_status kralopak_params_default(kralopak_params* p);

/* What a stream run or walk did, for reports. */
typedef struct kralopak_stats {
    uint32_t size;          /* sizeof (kralopak_stats) of the caller's header; set by kralopak_stats_init */
    int32_t m_min, m_max;   /* the range of M over the blocks (both 0 without blocks) */
    int32_t max_error;      /* encoding: largest |decoded - input| over the coded samples */
    uint64_t bytes_in;      /* encoding: input bytes read; decoding and walking: the bytes of the
                                whole blocks and of a damaged block (the bytes of a cut block, or
                                the one bad depth byte) */
    uint64_t bytes_out;     /* encoding: stream bytes written; decoding: samples written; walking:
                                the samples the blocks decode to */
    uint64_t blocks;        /* coded blocks written, decoded or walked over */
    uint64_t depths[8];     /* blocks at each depth index */
    uint64_t padded;        /* encoding with pad: samples added to a last partial block */
    uint64_t dropped;       /* encoding without pad: samples of a last partial block left out */
    double error_energy;    /* encoding: sum of (decoded - input)^2 over the coded samples */
    double signal_energy;   /* encoding: sum of (input - 128)^2 over the coded samples */
    uint64_t damage_offset; /* truncated or bad depth: where the damaged block starts (the bytes
                                of the whole blocks before it); else 0 */
    int32_t bad_depth;      /* bad depth: the depth byte found, 8..255; else 0 */
    uint32_t cut_size;      /* truncated: the size the cut block's depth byte gives it, 35..259;
                                else 0 */
} kralopak_stats;

/* Zeroes *s and sets s->size. Returns KRALOPAK_OK, or KRALOPAK_INVALID
 * when s is null. */
KRALOPAK_API kralopak_status kralopak_stats_init(kralopak_stats* s);

/* --- Memory to memory ------------------------------------------------------ */

/* The most bytes kralopak_encode writes for n samples: 259 per block
 * (per whole block, and with p->pad one for a last partial block).
 * Returns 0 when p is invalid or the bound does not fit in size_t. */
KRALOPAK_API size_t kralopak_encode_bound(size_t n, const kralopak_params* p);

/* Encodes samples[0..n-1] into out[0..room-1]: one coded block per 256
 * samples (and one for a last partial block when p->pad is set).
 * Requires: p valid (kralopak_params_default, then fields in their
 * ranges); samples readable for n bytes (may be null when n is 0).
 * Returns KRALOPAK_OK with *written the stream's size; KRALOPAK_NO_ROOM
 * when room is below the stream's size, with *written the bytes of the
 * whole blocks that fitted; KRALOPAK_INVALID for a bad argument, with
 * *written 0 (when written is not null). Runs on the caller's thread
 * (p->threads is for the stream functions). */
KRALOPAK_API kralopak_status kralopak_encode(const kralopak_params* p, const uint8_t* samples, size_t n, uint8_t* out,
                                             size_t room, size_t* written);

/* Decodes the stream in[0..n-1] into out[0..room-1], 256 samples a block,
 * up to its end, its damage, or the first block out cannot take.
 * Requires: in readable for n bytes, out writable for room (either may be
 * null when its size is 0); used and written not null.
 * Returns KRALOPAK_OK (the whole stream), KRALOPAK_TRUNCATED,
 * KRALOPAK_BAD_DEPTH or KRALOPAK_NO_ROOM; *used is the bytes of the whole
 * blocks decoded (where to go on after NO_ROOM) and *written their samples.
 * Every block before the damage is decoded; nothing of the damaged one.
 * KRALOPAK_INVALID for a bad argument, with *used and *written 0 (those
 * that are not null). */
KRALOPAK_API kralopak_status kralopak_decode(const uint8_t* in, size_t n, uint8_t* out, size_t room, size_t* used,
                                             size_t* written);

/* --- A stream in pieces ------------------------------------------------------ */

/* An incremental decoder: at most one coded block held between calls. Its
 * state is the library's own. */
typedef struct kralopak_decoder kralopak_decoder;

/* A new decoder at the beginning of a stream, or null when there is no
 * memory for it. Free it with kralopak_decoder_free. */
KRALOPAK_API kralopak_decoder* kralopak_decoder_new(void);

/* Frees d; null is allowed and does nothing. */
KRALOPAK_API void kralopak_decoder_free(kralopak_decoder* d);

/* Starts d again at the beginning of a stream. Returns KRALOPAK_OK, or
 * KRALOPAK_INVALID when d is null. */
KRALOPAK_API kralopak_status kralopak_decoder_reset(kralopak_decoder* d);

/* Takes bytes of in[0..size-1] until one coded block is whole, then
 * decodes it into out; *used is the bytes taken (the caller goes on at
 * in + *used).
 * Requires: d from kralopak_decoder_new; in readable for size bytes (may
 * be null when size is 0); used not null; out writable for 256 bytes.
 * Returns KRALOPAK_BLOCK with the block's 256 samples in out (call again
 * with the rest for the next); KRALOPAK_NEED_INPUT when all size bytes
 * were taken and no block is whole yet (call again with more); or
 * KRALOPAK_BAD_DEPTH, after which it takes nothing more and returns the
 * same; KRALOPAK_INVALID (nothing taken) for a null d, used or out, or a
 * null in with size above 0. Never allocates. */
KRALOPAK_API kralopak_status kralopak_decoder_next(kralopak_decoder* d, const uint8_t* in, size_t size, size_t* used,
                                                   uint8_t* out);

/* At the end of the input: KRALOPAK_OK when the stream ended between
 * blocks, KRALOPAK_TRUNCATED when it stopped inside one, KRALOPAK_BAD_DEPTH
 * after a bad depth byte; KRALOPAK_INVALID when d is null. */
KRALOPAK_API kralopak_status kralopak_decoder_finish(const kralopak_decoder* d);

/* --- From a reader to a writer ------------------------------------------------ */

/* Copies up to room > 0 of the next input bytes to dst, sets *got to how
 * many (any count 1..room, or 0 only at the end of the input) and returns
 * KRALOPAK_OK; or returns KRALOPAK_READ_FAILED on failure. Any other
 * return, or *got above room, is taken as KRALOPAK_READ_FAILED. Called on
 * one thread at a time, in order. */
typedef kralopak_status (*kralopak_read_fn)(void* context, uint8_t* dst, size_t room, size_t* got);

/* Writes all size > 0 bytes and returns KRALOPAK_OK, or returns
 * KRALOPAK_WRITE_FAILED on failure (any other return is taken as that).
 * Called on one thread at a time, in order. */
typedef kralopak_status (*kralopak_write_fn)(void* context, const uint8_t* data, size_t size);

/* Encodes everything read into coded blocks handed to write, in order:
 * the same bytes kralopak_encode writes for the whole input, whatever the
 * number of threads. Memory stays bounded (a few chunks per thread)
 * whatever the input's length; reading, coding and writing overlap when
 * p->threads is not 1. The input is read and coded in chunks of 64 KiB:
 * when a read fails, every chunk before the one it falls in has been
 * written, and nothing after, on every number of threads.
 * Requires: p valid; read and write not null; stats null or initialised
 * with kralopak_stats_init.
 * Returns KRALOPAK_OK, KRALOPAK_READ_FAILED, KRALOPAK_WRITE_FAILED,
 * KRALOPAK_NO_MEMORY or KRALOPAK_INVALID. Fills *stats when not null,
 * the same figures on every number of threads. */
KRALOPAK_API kralopak_status kralopak_encode_stream(const kralopak_params* p, kralopak_read_fn read, void* reader,
                                                    kralopak_write_fn write, void* writer, kralopak_stats* stats);

/* Decodes the stream read into samples handed to write, in order, up to
 * the stream's end or damage (every block before the damage is written).
 * Only p->threads is used (the encoding fields must still be in range).
 * Requires and returns as kralopak_encode_stream, and besides
 * KRALOPAK_TRUNCATED and KRALOPAK_BAD_DEPTH. Fills *stats when not null
 * (the error fields stay 0), the same figures on every number of
 * threads. */
KRALOPAK_API kralopak_status kralopak_decode_stream(const kralopak_params* p, kralopak_read_fn read, void* reader,
                                                    kralopak_write_fn write, void* writer, kralopak_stats* stats);

/* Reads the stream read up to its end or damage and tells what it holds
 * from the block headers alone: *stats as kralopak_decode_stream would
 * fill it for the same bytes (bytes_out the samples the blocks decode
 * to), without decoding. Reads nothing beyond the chunk in which the
 * damage lies. On one thread; memory bounded.
 * Requires: read not null; stats null or initialised.
 * Returns KRALOPAK_OK, KRALOPAK_TRUNCATED, KRALOPAK_BAD_DEPTH,
 * KRALOPAK_READ_FAILED, KRALOPAK_NO_MEMORY or KRALOPAK_INVALID. */
KRALOPAK_API kralopak_status kralopak_walk_stream(kralopak_read_fn read, void* reader, kralopak_stats* stats);

#ifdef __cplusplus
}
#endif

#endif
