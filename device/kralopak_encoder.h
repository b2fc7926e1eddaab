/*
 * kralopak_encoder.h - the KRALOPAK block encoder for small machines: the
 * depth choice, the encoder and the coded-block writer, in C89 for
 * compilers whose `int` is 16 bits and that have no floating point (bcc for
 * DOS), with no allocation and nothing of the C library. Its streams are
 * byte for byte those of the library's encoder; kralopak_device.h decodes
 * them, and the encoder rebuilds every sample with that decoder's table and
 * clamp.
 *
 * The quantiser's step and quotient are single-precision values, rounded to
 * nearest (ties to even) after each operation. Here they are worked out in
 * integers, as the 24-bit significand and the exponent an IEEE single would
 * hold, so that every code is the one single-precision arithmetic gives:
 *
 *   step = range / levels              rounded to single
 *   q    = u / step                    rounded to single
 *   code = q rounded to an integer, exact halves down (q - floor(q) is
 *          exact in single, so that fraction needs no rounding of its own)
 *
 * where range = 2 M (1 when M is 0), levels = 2^(k+1) - 1 and u (0..range)
 * is the clamped difference plus M.
 *
 * Every function here is reentrant: it touches only its arguments and its
 * own stack (at most about 900 bytes), and never fails.
 */
#ifndef KRALOPAK_ENCODER_H
#define KRALOPAK_ENCODER_H

#include "kralopak_dev_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A positive single-precision value, mant * 2^exp, with mant in
 * 2^23 .. 2^24 - 1 (the significand with its leading bit), or zero with
 * mant 0 and exp 0. */
typedef struct kralopak_dev_single {
    uint32_t mant;
    int exp;
} kralopak_dev_single;

/* Entries of a code table (kralopak_dev_code_table): one per u, 0..510. */
#define KRALOPAK_DEV_CODE_TABLE_SIZE 511

/* num / den rounded to single precision into *q.
 * Requires: den is 1 .. 2^24 - 1; q points to a kralopak_dev_single.
 * Never fails; exact for every num of 0..65535. */
void kralopak_dev_quotient(uint16_t num, uint32_t den, kralopak_dev_single* q);

/* The quantiser step range / levels rounded to single into *step.
 * Requires: range 1..510, levels 1..255. */
void kralopak_dev_step(uint16_t range, uint8_t levels, kralopak_dev_single* step);

/* The code of offset difference u with that step: u / step rounded to
 * single, then to an integer with exact halves going down.
 * Requires: step from kralopak_dev_step for some range >= u. Returns
 * 0..levels. */
uint8_t kralopak_dev_quantise(uint16_t u, const kralopak_dev_single* step);

/* codes[u] = the code of offset difference u for every u of 0..range, for
 * the block bound M = m at depth index k (range 2 m, or 1 when m is 0).
 * The same codes as kralopak_dev_quantise, which it calls only where
 * u * levels / range is exactly a half (elsewhere the roundings cannot
 * move a code across a half).
 * Requires: k <= 7; codes has room for range + 1 bytes. */
void kralopak_dev_code_table(uint8_t* codes, uint8_t m, uint8_t k);

/* The block's bound M: the largest absolute difference between
 * neighbouring samples of x[0..255], 0..255. */
uint8_t kralopak_dev_block_m(const uint8_t* x);

/* Codes x[0..255] at depth index k into codes[0..255] (codes[0] = 0;
 * sample 0 travels as itself) by closed-loop prediction from each rebuilt
 * sample. Returns 1 when every sample is rebuilt with an error below qlev,
 * else 0, in which case it may stop at the first sample that misses (codes
 * are then only partly written); qlev 0 codes the whole block and returns 1.
 * Requires: k <= 7; x and codes hold 256 bytes each and do not overlap. */
int kralopak_dev_encode_codes(const uint8_t* x, uint8_t k, uint8_t qlev, uint8_t* codes);

/* The depth index of block x[0..255]: the smallest k below max_depth whose
 * coding rebuilds every sample with an error below qlev, or max_depth when
 * none does (max_depth itself is never tried). codes[0..255] get the codes
 * of x at that depth.
 * Requires: 1 <= qlev, max_depth <= 7; x and codes hold 256 bytes each. */
uint8_t kralopak_dev_choose_depth(const uint8_t* x, uint8_t qlev, uint8_t max_depth, uint8_t* codes);

/* Writes the coded block of depth index k: byte k, M, the first sample,
 * then bit planes 0..k of codes[0..255] (the code of sample 0 written as
 * 0), 3 + 32 (k + 1) bytes in all.
 * Requires: k <= 7; every code below 2^(k+1); coded has room for
 * kralopak_dev_block_size(k) bytes. */
void kralopak_dev_write_block(const uint8_t* codes, uint8_t k, uint8_t m, uint8_t first, uint8_t* coded);

/* Chooses the depth of x[0..255], codes it and writes its coded block
 * (kralopak_dev_block_size(depth) bytes) into coded. Returns the depth.
 * The block's M is worked out once, for every depth it tries.
 * Requires: as kralopak_dev_choose_depth; coded has room for 259 bytes. */
uint8_t kralopak_dev_compress_block(const uint8_t* x, uint8_t qlev, uint8_t max_depth, uint8_t* coded);

#ifdef __cplusplus
}
#endif

#endif
