/*
 * kralopak_runs.c - see kralopak_runs.h.
 */
#include "kralopak_runs.h"
#include "kralopak_device.h"
#include "kralopak_encoder.h"

/* The run's end once the output has all its bytes: flushed, or a write
 * failure. */
static int finish(FILE* out, int status)
{
    /* A write error outranks the status passed in: even a damaged stream ends as a write failure
       if its decoded blocks could not be flushed. */
    if (fflush(out) != 0 || ferror(out)) {
        return KRALOPAK_DEV_RUN_WRITE_FAILED;
    }
    return status;
}

int kralopak_dev_compress(FILE* in, FILE* out, uint8_t qlev, uint8_t max_depth)
{
    uint8_t samples[KRALOPAK_DEV_BLOCK_SAMPLES];
    uint8_t coded[KRALOPAK_DEV_MAX_BLOCK_BYTES];
    for (;;) {
        size_t size;
        if (fread(samples, 1, sizeof samples, in) != sizeof samples) {
            /* The end, or a partial last block, which makes no output. */
            return ferror(in) ? KRALOPAK_DEV_RUN_READ_FAILED : finish(out, KRALOPAK_DEV_RUN_OK);
        }
        /* The returned depth gives the bytes to write: depth 3 makes 3 + 32 * 4 = 131, and the
           rest of coded is left unwritten. */
        size = kralopak_dev_block_size(kralopak_dev_compress_block(samples, qlev, max_depth, coded));
        if (fwrite(coded, 1, size, out) != size) {
            return KRALOPAK_DEV_RUN_WRITE_FAILED;
        }
    }
}

int kralopak_dev_decompress(FILE* in, FILE* out)
{
    uint8_t coded[KRALOPAK_DEV_MAX_BLOCK_BYTES];
    uint8_t samples[KRALOPAK_DEV_BLOCK_SAMPLES];
    for (;;) {
        size_t size;
        /* Kept as an int so that a byte of 255 stays distinct from EOF and is handled as a depth. */
        const int depth = getc(in);
        if (depth == EOF) {
            return ferror(in) ? KRALOPAK_DEV_RUN_READ_FAILED : finish(out, KRALOPAK_DEV_RUN_OK);
        }
        size = kralopak_dev_block_size((uint8_t)depth);
        /* This must come before size - 1 is used: from 0 it would wrap to a huge count and the
           read would overrun coded. */
        if (size == 0) {
            return finish(out, KRALOPAK_DEV_RUN_BAD_DEPTH);
        }
        coded[0] = (uint8_t)depth;
        /* The depth byte is already consumed, so depth 0 reads 34 of its 35 bytes here. */
        if (fread(coded + 1, 1, size - 1, in) != size - 1) {
            return ferror(in) ? KRALOPAK_DEV_RUN_READ_FAILED : finish(out, KRALOPAK_DEV_RUN_TRUNCATED);
        }
        kralopak_dev_decode_block(coded, samples);
        if (fwrite(samples, 1, sizeof samples, out) != sizeof samples) {
            return KRALOPAK_DEV_RUN_WRITE_FAILED;
        }
    }
}
