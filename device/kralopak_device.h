/*
 * kralopak_device.h - a KRALOPAK stream decoder for small microcontrollers
 *
 * One C89 file pair (this header and kralopak_device.c, with the types of
 * kralopak_dev_types.h) that decodes a KRALOPAK stream one coded block at
 * a time into a 256-byte buffer of the caller's. It uses no floating point,
 * no division, no allocation and nothing of the C library beyond
 * <stdint.h> (where the compiler has it) and <stddef.h>; it assumes nothing
 * of the width of `int` (16 bits on AVR and DOS). It is also the decoder of
 * the small-machine encoder and file runs (kralopak_encoder.h,
 * kralopak_runs.h) that the DOS program is built from. Its state between blocks
 * is a pointer and a byte count; decoding a block takes a 128-byte table
 * and a few bytes more on the stack. Built for the ATmega328P with avr-gcc
 * -Os it takes about 1 KiB of program memory, 23 (depth index 0) to 53
 * (depth index 7) cycles a sample, and 427 bytes of RAM with the output
 * block (see "Embedding on a microcontroller" in README.md).
 *
 *
 * -- The stream --------------------------------------------------------------
 *
 * A stream is a plain sequence of coded blocks, one per 256 samples of 8-bit
 * unsigned mono sound, with no file header, trailer or length. One coded
 * block of depth index k (0..7) is 3 + 32 * (k + 1) bytes, 35 to 259:
 *
 *   byte 0            byte 1            byte 2            bytes 3 ...
 *   7 6 5 4 3 2 1 0   7 6 5 4 3 2 1 0   7 6 5 4 3 2 1 0
 *  +-----------------+-----------------+-----------------+------------------+
 *  |     depth k     |        M        |      first      | k + 1 bit planes |
 *  +-----------------+-----------------+-----------------+------------------+
 *
 *   depth k  0..7: the codes have k + 1 bits. A byte 8..255 where a depth
 *            byte belongs makes the rest of the stream unusable.
 *   M        0..255: the block's differences are coded in -M..+M.
 *   first    the block's first sample, as it is.
 *
 * Bit plane p (0..k, plane 0 first) is 32 bytes and holds bit p of the
 * codes of samples 0..255, eight samples a byte, the earliest sample in the
 * most significant bit:
 *
 *   plane p, byte j (j = 0..31), at block offset 3 + 32 p + j:
 *
 *      7         6          5          4          3          2          1          0
 *  +---------+----------+----------+----------+----------+----------+----------+----------+
 *  | c[8j]   | c[8j+1]  | c[8j+2]  | c[8j+3]  | c[8j+4]  | c[8j+5]  | c[8j+6]  | c[8j+7]  |
 *  | bit p   | bit p    | bit p    | bit p    | bit p    | bit p    | bit p    | bit p    |
 *  +---------+----------+----------+----------+----------+----------+----------+----------+
 *
 * The code of sample 0 is carried but ignored: sample 0 is `first`. A code
 * c (0..L, L = 2^(k+1) - 1) stands for the difference
 *
 *     v(c) - M,   v(c) = (2 c range + L) / (2 L)   (integers, rounding down)
 *
 * with range = 2 M, or 1 when M is 0, and every later sample is
 * clamp(previous sample + v(c) - M, 0, 255).
 *
 * The stream ends in one of three ways: no byte where a depth byte would
 * start is the regular end; a depth byte above 7 is a bad depth; a stream
 * that stops inside a block is truncated, and nothing of that block is
 * delivered. Every block before the end is decoded.
 *
 *
 * -- How it decodes ----------------------------------------------------------
 *
 * v(L - c) = range - v(c) for every code, so the top code bit acts as a
 * sign: the block's table holds M - v(j) (0..M) for the 2^k codes j whose
 * top bit is clear, and a code with the top bit set adds
 * (range - 2 M) + table[L - c] instead of subtracting table[c]. The table is
 * filled without division: v(j) is the top byte of 2^23 + j * step, where
 * step = range * floor(2^24 / L) is a sum of shifted copies of range, one
 * addition per entry.
 *
 * Each group of eight samples reads byte j of each of its k + 1 planes, 32
 * bytes apart, and sets one bit of each of eight code registers from it;
 * then the eight codes become samples. That needs the block's bytes at
 * random, so the decoder reads the stream through a pointer rather than
 * from a byte-reader callback. On the AVR core a call through a function
 * pointer costs 7 cycles in ICALL and RET alone, before moving its
 * arguments and saving the registers it may clobber, and the decoder needs
 * up to one plane byte a sample (depth 7); a decoder fed strictly in order
 * would have to keep all 256 codes in RAM and load, change and store each
 * one once per plane, 5 cycles a sample a plane at the least, 40 at depth 7
 * before any reconstruction. Read through a pointer, a plane costs 3 cycles
 * a sample, and the slowest block stays well inside 64 cycles a sample.
 * Where the stream is read is chosen when this file is compiled:
 *
 *   (default)                    ordinary memory: RAM, or memory-mapped flash
 *   -DKRALOPAK_DEVICE_PROGMEM    AVR program memory below 64 KiB (LPM), for
 *                                a stream kept in flash with PROGMEM
 *
 * A stream arriving on a UART or from SPI flash is gathered one coded block
 * at a time (kralopak_dev_block_size tells how many bytes, from its first
 * byte) into a buffer of 259 bytes and decoded with
 * kralopak_dev_decode_block.
 *
 *
 * -- Example -------------------------------------------------------------------
 *
 *   #include <avr/pgmspace.h>
 *   #include "kralopak_device.h"
 *
 *   extern const uint8_t sound[] PROGMEM;     // made with `kralopak e`
 *   extern const size_t sound_size;
 *   static uint8_t pcm[KRALOPAK_DEV_BLOCK_SAMPLES];
 *
 *   void play_all(void)
 *   {
 *       kralopak_dev_stream s;
 *       kralopak_dev_open(&s, sound, sound_size);
 *       while (kralopak_dev_next(&s, pcm) == KRALOPAK_DEV_BLOCK) {
 *           play(pcm);                        // 256 samples, 0..255
 *       }
 *   }
 *
 * Every function here is reentrant: it touches only its arguments and its
 * own stack, never waits, never fails in any other way than it reports, and
 * never reads a byte of the stream beyond the size it was given.
 */
#ifndef KRALOPAK_DEVICE_H
#define KRALOPAK_DEVICE_H

#include <stddef.h>

#include "kralopak_dev_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Samples in every block, and so bytes of every output buffer. */
#define KRALOPAK_DEV_BLOCK_SAMPLES 256

/* Highest depth index, and the size of the largest coded block. */
#define KRALOPAK_DEV_MAX_DEPTH 7
#define KRALOPAK_DEV_MAX_BLOCK_BYTES 259

/* Entries of a block's difference table (see kralopak_dev_build_table). */
#define KRALOPAK_DEV_TABLE_SIZE 128

/* How kralopak_dev_next ended. */
#define KRALOPAK_DEV_BLOCK 0     /* a block was decoded into out */
#define KRALOPAK_DEV_END 1       /* no byte was left: the regular end */
#define KRALOPAK_DEV_BAD_DEPTH 2 /* the next depth byte is above 7 */
#define KRALOPAK_DEV_TRUNCATED 3 /* the stream ends inside the next block */

/* A stream being decoded: where its next coded block starts and how many
 * bytes are left from there. Plain data; the caller owns it and may copy
 * it to decode the same rest of the stream twice. */
typedef struct kralopak_dev_stream {
    const uint8_t* at;
    size_t left;
} kralopak_dev_stream;

/* Starts decoding the stream of `size` bytes at `bytes` (in the memory this
 * file was compiled to read; bytes may be null when size is 0).
 * Requires: s points to a kralopak_dev_stream. Reads no stream byte. */
void kralopak_dev_open(kralopak_dev_stream* s, const uint8_t* bytes, size_t size);

/* Decodes the next coded block of s into out[0..255] and moves s past it.
 * Requires: s opened by kralopak_dev_open; out has room for 256 bytes (in
 * RAM) and does not overlap the stream.
 * Returns KRALOPAK_DEV_BLOCK with out filled, or one of KRALOPAK_DEV_END,
 * KRALOPAK_DEV_BAD_DEPTH, KRALOPAK_DEV_TRUNCATED, in which case neither s
 * nor out is changed (so every later call returns the same). Never reads a
 * byte of the stream beyond its size. */
uint8_t kralopak_dev_next(kralopak_dev_stream* s, uint8_t* out);

/* Bytes of the coded block whose first byte is depth_byte: 3 + 32 * (k + 1)
 * (35..259) for a depth index k of 0..7, or 0 when depth_byte is above 7.
 * Lets a caller that receives the stream piece by piece gather one whole
 * block before decoding it. Never fails. */
size_t kralopak_dev_block_size(uint8_t depth_byte);

/* Decodes one whole coded block at `block` into out[0..255].
 * Requires: block[0] <= 7 and block readable for
 * kralopak_dev_block_size(block[0]) bytes (in the memory this file was
 * compiled to read); out has room for 256 bytes and does not overlap block.
 * Never fails, never reads beyond the block. */
void kralopak_dev_decode_block(const uint8_t* block, uint8_t* out);

/* Fills the difference table of a block with bound M = m at depth index k:
 * for each code j = 0 .. 2^k - 1 (top code bit clear),
 *     table[j << (7 - k)] = m - v(j),
 * with v as in the stream description above; the other entries are left as
 * they were. A code c with the top bit set stands for
 * (range - 2 m) + table[(L - c) << (7 - k)], range - 2 m being 1 when m is 0
 * and 0 otherwise. kralopak_dev_decode_block builds one table a block.
 * Requires: k <= 7; table has room for KRALOPAK_DEV_TABLE_SIZE bytes.
 * Never fails; uses no division and no multiplication. */
void kralopak_dev_build_table(uint8_t* table, uint8_t m, uint8_t k);

#ifdef __cplusplus
}
#endif

#endif
