/* kralopak_file.h: the .kpk file format of libkralopak, for C and C++.
 *
 * A .kpk file is a bare stream (kralopak.h) with a header before it and a
 * trailer after it, so that a file keeps what a stream cannot:
 *
 *   header    magic 8B 'K' 'P' 'K' 0D 0A 1A 0A, format version, qlev,
 *             qbit, effort, sample rate, text tags, its checksum
 *   blocks    byte for byte the stream kralopak_encode writes
 *   trailer   a byte above 7 where a depth byte would come, a checksum of
 *             each segment of 1024 blocks (of its own bytes), the block and
 *             sample counts,
 *             a checksum of the decoded samples, its size and checksum
 *
 * A file is written in one pass (what is known only at the end comes
 * last) and read in one pass, from a pipe too; counts are 64-bit. Its
 * first byte (0x8B) tells it from a bare stream (0..7). Decoding drops
 * the padding of the last block and checks every checksum: a changed
 * byte anywhere is found, in the blocks to the segment it lies in, and a
 * decoder that reproduces other samples than the encoder's is found too.
 * The byte-by-byte layout is in doc/kpk-format.md. Checksums are XXH64.
 *
 * THE FUNCTIONS
 *
 *   kralopak_file_sniff         what the first bytes of an input are
 *   kralopak_file_encoder_*     samples to a file: in pieces (put, finish),
 *                               memory to memory (encode), or from a read
 *                               callback to a write callback on threads (run)
 *   kralopak_file_decoder_*     a file to samples, likewise (next, finish;
 *                               decode; run), with what the file holds
 *                               (info, tags) and why it failed (problem)
 *   kralopak_file_read_end      the counts in a file's last bytes, for a
 *                               reader that can seek
 *
 * Encoders and decoders are opaque objects made by _new and freed by
 * _free; one object is used by one thread at a time, different objects
 * by many. They allocate (the header, the tags, 16 bytes a segment of
 * at least 1024 blocks, the trailer when an encoder writes it); when an
 * allocation fails they return KRALOPAK_FILE_NO_MEMORY (null from _new)
 * and throw nothing; nothing prints, exits or keeps a caller's pointer
 * after it returns. Statuses are kralopak_file_status, with a text each. The
 * callbacks and kralopak_params are kralopak.h's.
 *
 * EXAMPLE
 *
 *   kralopak_params p;
 *   kralopak_params_default(&p);
 *   p.pad = 1;                             // the last partial block kept
 *   kralopak_file_encoder* e = kralopak_file_encoder_new(&p, 22050);
 *   kralopak_file_encoder_tag(e, "title", "Chord");
 *   size_t room = kralopak_file_encode_bound(e, n), size, got;
 *   uint8_t* file = malloc(room);
 *   kralopak_file_encode(e, sound, n, file, room, &size);
 *   kralopak_file_encoder_free(e);
 *
 *   kralopak_file_decoder* d = kralopak_file_decoder_new();
 *   uint8_t* back = malloc(n);
 *   if (kralopak_file_decode(d, file, size, back, n, &got) != KRALOPAK_FILE_OK)
 *       puts(kralopak_file_decoder_problem(d));
 *   kralopak_file_info info;
 *   kralopak_file_info_init(&info);
 *   kralopak_file_decoder_info(d, &info);  // info.rate 22050, info.samples n
 *   kralopak_file_decoder_free(d);
 */
#ifndef KRALOPAK_FILE_H
#define KRALOPAK_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "kralopak.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The format version this library writes and reads. */
#define KRALOPAK_FILE_FORMAT_VERSION 1

typedef enum kralopak_file_status {
    KRALOPAK_FILE_OK = 0,      /* done; a decoded file whole and every checksum matching */
    KRALOPAK_FILE_NOT_KPK = 1, /* the input does not begin as a .kpk file (a bare stream, or anything else) */
    KRALOPAK_FILE_BAD_HEADER =
        2,                      /* the header is damaged, holds a field out of range, or is of a newer format version */
    KRALOPAK_FILE_CUT = 3,      /* the file ends before the end of its trailer */
    KRALOPAK_FILE_DAMAGED = 4,  /* the blocks break off, the trailer is damaged, or bytes follow it */
    KRALOPAK_FILE_CHECKSUM = 5, /* a segment's bytes or the decoded samples do not match their checksum */
    KRALOPAK_FILE_NEED_INPUT = 6,    /* decoder_next: all input taken, give more (or finish) */
    KRALOPAK_FILE_NO_ROOM = 7,       /* the output buffer is full (next: call again with room; otherwise too small) */
    KRALOPAK_FILE_INVALID = 8,       /* an argument out of its range, a null pointer, or a call out of order */
    KRALOPAK_FILE_BAD_TAG = 9,       /* encoder_tag: a tag the format cannot hold (see encoder_problem) */
    KRALOPAK_FILE_READ_FAILED = 10,  /* the read callback reported a failure */
    KRALOPAK_FILE_WRITE_FAILED = 11, /* the write callback reported a failure */
    KRALOPAK_FILE_NO_MEMORY = 12     /* an allocation failed */
} kralopak_file_status;

/* A short English text for a status; never null. */
KRALOPAK_API const char* kralopak_file_status_text(kralopak_file_status status);

/* What the first bytes of an input are. */
typedef enum kralopak_file_kind {
    KRALOPAK_FILE_KIND_KPK = 0,     /* a .kpk file's magic (all there is of it, when fewer than 8 bytes) */
    KRALOPAK_FILE_KIND_BARE = 1,    /* a bare stream: empty, or a first byte 0..7 */
    KRALOPAK_FILE_KIND_DAMAGED = 2, /* a .kpk magic with one of its 8 bytes changed */
    KRALOPAK_FILE_KIND_OTHER = 3    /* neither */
} kralopak_file_kind;

/* Tells what first[0..n-1], the first n bytes of an input (at least 8, or
 * all of it when shorter), is. Requires: first readable for n bytes (null
 * when n is 0). Reads at most 8 bytes. */
KRALOPAK_API kralopak_file_kind kralopak_file_sniff(const uint8_t* first, size_t n);

/* Tag keys: 1..63 bytes of a-z, 0-9 and _ ("title", "artist", "comment",
 * "date", ...); values: at most 65535 bytes of UTF-8 without NUL; at most
 * 64 tags a file, each key once. Rates: 1..2147483647 Hz. */
#define KRALOPAK_FILE_RATE_MAX 2147483647u
#define KRALOPAK_FILE_TAGS_MAX 64
#define KRALOPAK_FILE_TAG_KEY_MAX 63
#define KRALOPAK_FILE_TAG_VALUE_MAX 65535

/* --- Writing ------------------------------------------------------------------- */

typedef struct kralopak_file_encoder kralopak_file_encoder;

/* A new encoder of a file at `rate` Hz with the settings in *p (copied;
 * p->pad decides whether a last partial block is kept, p->threads is for
 * encoder_run). Returns null when p is invalid, rate is 0 or above
 * KRALOPAK_FILE_RATE_MAX, or memory runs out. */
KRALOPAK_API kralopak_file_encoder* kralopak_file_encoder_new(const kralopak_params* p, uint32_t rate);

/* Frees e; null is allowed. */
KRALOPAK_API void kralopak_file_encoder_free(kralopak_file_encoder* e);

/* Adds a tag (key and value NUL-terminated, copied). Requires: before the
 * first put, encode or run. Returns KRALOPAK_FILE_OK, KRALOPAK_FILE_BAD_TAG
 * (a key or value out of the rules above, a key given twice, too many
 * tags: encoder_problem says which; the file is as without it), or
 * KRALOPAK_FILE_INVALID (null arguments, or after the first samples). */
KRALOPAK_API kralopak_file_status kralopak_file_encoder_tag(kralopak_file_encoder* e, const char* key,
                                                            const char* value);

/* Why the last call on e failed ("tag title is not valid UTF-8 text"),
 * or ""; never null, valid until the next call on e. */
KRALOPAK_API const char* kralopak_file_encoder_problem(const kralopak_file_encoder* e);

/* The most bytes the next encoder_put of n samples writes, the most
 * encoder_finish writes (n ignored: call with 0), and the most
 * kralopak_file_encode writes for n samples; SIZE_MAX when it does not
 * fit in size_t. */
KRALOPAK_API size_t kralopak_file_encoder_put_bound(const kralopak_file_encoder* e, size_t n);
KRALOPAK_API size_t kralopak_file_encoder_finish_bound(const kralopak_file_encoder* e);
KRALOPAK_API size_t kralopak_file_encode_bound(const kralopak_file_encoder* e, size_t n);

/* Takes the next n samples (any count, the pieces of one sound) and
 * writes into out[0..room-1] the header (on the first call) and every
 * block that is whole; *written is the bytes written. Runs on the
 * caller's thread. Returns KRALOPAK_FILE_OK; KRALOPAK_FILE_NO_ROOM when
 * room is below encoder_put_bound(e, n), with nothing taken or written;
 * KRALOPAK_FILE_INVALID for null pointers or after finish;
 * KRALOPAK_FILE_NO_MEMORY when memory runs out (the file cannot be
 * finished then: the encoder takes nothing after). */
KRALOPAK_API kralopak_file_status kralopak_file_encoder_put(kralopak_file_encoder* e, const uint8_t* samples, size_t n,
                                                            uint8_t* out, size_t room, size_t* written);

/* Ends the file: the header if no put came, the last partial block (when
 * p->pad) and the trailer into out[0..room-1]. Returns as encoder_put
 * (NO_ROOM below encoder_finish_bound, NO_MEMORY). The encoder takes
 * nothing after. */
KRALOPAK_API kralopak_file_status kralopak_file_encoder_finish(kralopak_file_encoder* e, uint8_t* out, size_t room,
                                                               size_t* written);

/* encoder_put of samples[0..n-1] and encoder_finish: a whole file in
 * out[0..room-1]. Requires: nothing put yet. Returns as encoder_put
 * (NO_ROOM below kralopak_file_encode_bound, nothing written). */
KRALOPAK_API kralopak_file_status kralopak_file_encode(kralopak_file_encoder* e, const uint8_t* samples, size_t n,
                                                       uint8_t* out, size_t room, size_t* written);

/* Encodes everything read into a whole file handed to write, in order,
 * on p->threads threads (as kralopak_encode_stream, whose blocks are the
 * file's), in bounded memory apart from 16 bytes a segment (and the
 * trailer, 8 bytes a segment, made at the end). Requires:
 * nothing put yet. Returns KRALOPAK_FILE_OK, KRALOPAK_FILE_READ_FAILED,
 * KRALOPAK_FILE_WRITE_FAILED, KRALOPAK_FILE_NO_MEMORY or
 * KRALOPAK_FILE_INVALID. Fills *stats (null allowed) as
 * kralopak_encode_stream does for the blocks. */
KRALOPAK_API kralopak_file_status kralopak_file_encoder_run(kralopak_file_encoder* e, kralopak_read_fn read,
                                                            void* reader, kralopak_write_fn write, void* writer,
                                                            kralopak_stats* stats);

/* --- Reading ------------------------------------------------------------------- */

typedef struct kralopak_file_decoder kralopak_file_decoder;

/* A new decoder at the start of a file; null when memory runs out. */
KRALOPAK_API kralopak_file_decoder* kralopak_file_decoder_new(void);

/* Frees d; null is allowed. */
KRALOPAK_API void kralopak_file_decoder_free(kralopak_file_decoder* d);

/* Takes bytes of the file from *in (advancing *in, lowering *left) and
 * writes decoded samples into out[0..room-1] (*written of them). The
 * samples of the latest block are held back until the next block or the
 * trailer shows whether they are the last (whose padding is dropped).
 * Requires: in, left, written not null; *in readable for *left bytes; out
 * writable for room bytes (null when room is 0).
 * Returns KRALOPAK_FILE_NEED_INPUT when all *left bytes were taken (call
 * again with more, or decoder_finish at the end); KRALOPAK_FILE_NO_ROOM
 * when out is full and more samples are ready (call again with room);
 * or a failure (NOT_KPK, BAD_HEADER, DAMAGED, NO_MEMORY), after which it
 * takes nothing and returns the same. Samples already handed out stay valid
 * only once finish returns KRALOPAK_FILE_OK. */
KRALOPAK_API kralopak_file_status kralopak_file_decoder_next(kralopak_file_decoder* d, const uint8_t** in, size_t* left,
                                                             uint8_t* out, size_t room, size_t* written);

/* At the end of the input: writes the last samples into out[0..room-1]
 * (*written, at most 256 with any still held by next) and checks the
 * trailer and every checksum. Returns KRALOPAK_FILE_OK, NOT_KPK (nothing
 * came), CUT, DAMAGED, CHECKSUM, BAD_HEADER, or NO_ROOM (room below what
 * is left; call again with more). */
KRALOPAK_API kralopak_file_status kralopak_file_decoder_finish(kralopak_file_decoder* d, uint8_t* out, size_t room,
                                                               size_t* written);

/* The whole file in[0..n-1] decoded into out[0..room-1]: decoder_next and
 * decoder_finish. Requires: d new. Returns as decoder_finish, or
 * KRALOPAK_FILE_NO_ROOM when out cannot take the samples (the trailer's
 * count is then in decoder_info), or a failure of decoder_next. */
KRALOPAK_API kralopak_file_status kralopak_file_decode(kralopak_file_decoder* d, const uint8_t* in, size_t n,
                                                       uint8_t* out, size_t room, size_t* written);

/* Decodes the file read into its samples handed to write, in order, on
 * p->threads threads (as kralopak_decode_stream, which decodes the
 * blocks: only p->threads is used, the other fields must be in range),
 * the checksums checked as it goes, in bounded memory apart from 16 bytes
 * a segment. Requires: d new; stats null or initialised with
 * kralopak_stats_init. The samples written before a failure are the
 * file's as far as it was read; a caller keeps them only on
 * KRALOPAK_FILE_OK. Returns as decoder_finish, or READ_FAILED,
 * WRITE_FAILED, NO_MEMORY, INVALID. Fills *stats as kralopak_decode_stream
 * does for the blocks (bytes_out: the blocks' samples, padding
 * included). */
KRALOPAK_API kralopak_file_status kralopak_file_decoder_run(kralopak_file_decoder* d, const kralopak_params* p,
                                                            kralopak_read_fn read, void* reader,
                                                            kralopak_write_fn write, void* writer,
                                                            kralopak_stats* stats);

/* What a decoder has learnt of its file. A record that grows as
 * kralopak_params does (kralopak.h): it begins with its size, set by
 * kralopak_file_info_init; later versions add fields only at its end.
 * Fixed-width fields, each at a multiple of its size: one layout on every
 * platform. */
typedef struct kralopak_file_info {
    uint32_t size;              /* sizeof (kralopak_file_info) of the caller's header */
    int32_t header_read;        /* nonzero once the header was read: the fields below it are set */
    int32_t version;            /* the format version */
    uint32_t rate;              /* Hz */
    int32_t qlev, qbit, effort; /* the settings the blocks were coded with */
    uint32_t segment_blocks;    /* blocks per checksummed segment */
    uint64_t tags;              /* tags, read with decoder_tag */
    uint64_t header_bytes;      /* the header's size: the blocks begin there */
    uint64_t blocks;            /* blocks read so far */
    uint64_t stream_bytes;      /* their bytes */
    int32_t trailer_read;       /* nonzero once the trailer was read and fits the blocks: samples is then the sound's */
    int32_t reserved;           /* 0 */
    uint64_t samples;           /* the sound's samples (trailer), else the samples handed out so far */
    /* Where a failure was found: the file offset, and the segment of the
     * blocks it lies in (-1 outside the blocks, or for the samples'
     * checksum). */
    uint64_t problem_offset;
    int64_t problem_segment;
} kralopak_file_info;

/* Sets every field of *info to 0 and info->size. Returns
 * KRALOPAK_FILE_OK, or KRALOPAK_FILE_INVALID when info is null. */
KRALOPAK_API kralopak_file_status kralopak_file_info_init(kralopak_file_info* info);

/* Fills *info, as many bytes of it as info->size says (the size field is
 * left as it is). Returns KRALOPAK_FILE_OK, or KRALOPAK_FILE_INVALID for
 * null pointers or a size below this version's record. */
KRALOPAK_API kralopak_file_status kralopak_file_decoder_info(const kralopak_file_decoder* d, kralopak_file_info* info);

/* Tag i (0 .. info.tags - 1) of the header: *key and *value point into d,
 * NUL-terminated, valid until d is freed. Returns KRALOPAK_FILE_OK, or
 * KRALOPAK_FILE_INVALID when there is no tag i. */
KRALOPAK_API kralopak_file_status kralopak_file_decoder_tag(const kralopak_file_decoder* d, size_t i, const char** key,
                                                            const char** value);

/* Why d failed, one line without the file's name ("segment 3 (bytes
 * 786464..1048607) does not match its checksum"), or ""; never null,
 * valid until the next call on d. */
KRALOPAK_API const char* kralopak_file_decoder_problem(const kralopak_file_decoder* d);

/* Reads the counts at the end of a file from last[0..n-1], its last n
 * bytes (n >= 44): the samples, the blocks and the trailer's size. Only
 * the end's own marks are checked; decoding checks the rest. Returns 1
 * with the counts set, 0 when the bytes are not a trailer's end. */
KRALOPAK_API int kralopak_file_read_end(const uint8_t* last, size_t n, uint64_t* samples, uint64_t* blocks,
                                        uint64_t* trailer_bytes);
#define KRALOPAK_FILE_END_BYTES 44

#ifdef __cplusplus
}
#endif

#endif
