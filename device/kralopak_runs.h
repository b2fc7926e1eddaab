/*
 * kralopak_runs.h - the compression and decompression runs of the small
 * machines: raw sound to a KRALOPAK stream and back, between two open stdio
 * streams, one block at a time, with the encoder of kralopak_encoder.h and
 * the decoder of kralopak_device.h. C89 with nothing of the C library but
 * stdio; no allocation; a run keeps one block of each side on its stack
 * (about 1.5 KiB with the encoder's).
 *
 * The streams are binary: the caller opens them so ("rb", "wb"), and opens
 * and closes them; a run neither closes nor prints. The end statuses
 * 0, 1 and 2 are the tool's exit statuses for them.
 */
#ifndef KRALOPAK_RUNS_H
#define KRALOPAK_RUNS_H

#include <stdio.h>

#include "kralopak_dev_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a run ended. */
#define KRALOPAK_DEV_RUN_OK 0           /* the whole input was handled */
#define KRALOPAK_DEV_RUN_TRUNCATED 1    /* the stream ends inside a block */
#define KRALOPAK_DEV_RUN_BAD_DEPTH 2    /* a depth byte above 7 */
#define KRALOPAK_DEV_RUN_READ_FAILED 3  /* reading the input failed */
#define KRALOPAK_DEV_RUN_WRITE_FAILED 4 /* writing or flushing the output failed */

/* Compresses the raw sound read from in into out: one coded block per
 * whole 256 bytes, each at its chosen depth (kralopak_dev_compress_block);
 * a last partial block is dropped. Flushes out at the end.
 * Requires: in and out open, binary; 1 <= qlev; max_depth <= 7.
 * Returns KRALOPAK_DEV_RUN_OK, _READ_FAILED or _WRITE_FAILED; what was
 * written before a failure stays in out. */
int kralopak_dev_compress(FILE* in, FILE* out, uint8_t qlev, uint8_t max_depth);

/* Decompresses the stream read from in into out, 256 samples a block.
 * Returns KRALOPAK_DEV_RUN_OK at the regular end (no byte where a depth
 * byte would start); _BAD_DEPTH or _TRUNCATED when the stream is damaged,
 * every block before the damage written and out flushed; _READ_FAILED or
 * _WRITE_FAILED. Nothing of a block that fails is written.
 * Requires: in and out open, binary. */
int kralopak_dev_decompress(FILE* in, FILE* out);

#ifdef __cplusplus
}
#endif

#endif
