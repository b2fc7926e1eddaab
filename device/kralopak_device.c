/*
 * kralopak_device.c - see kralopak_device.h for the stream, the API and the
 * way it decodes.
 *
 * Written for avr-gcc -Os as much as for a host compiler: 8-bit variables
 * wherever a value fits, loops that count down to zero, pointers stepped
 * rather than indexes multiplied, and every mixed-width expression cast to
 * the width it is meant to have.
 */
#include "kralopak_device.h"
#include "kralopak_dev_internal.h"

/* --- Reading the stream ------------------------------------------------- */

#if defined(KRALOPAK_DEVICE_PROGMEM)
#if !defined(__AVR__)
#error "KRALOPAK_DEVICE_PROGMEM reads AVR program memory: build for AVR"
#endif
/* One byte of program memory at a 16-bit address (LPM through Z). */
static KRALOPAK_DEV_INLINE uint8_t stream_byte(const uint8_t* p)
{
    uint8_t b;
    __asm__("lpm %0, Z" : "=r"(b) : "z"(p));
    return b;
}
#else
/* One byte of ordinary memory. */
static KRALOPAK_DEV_INLINE uint8_t stream_byte(const uint8_t* p)
{
    return *p;
}
#endif

/* Bytes of one bit plane. */
#define PLANE_BYTES 32u

/* --- The difference table ---------------------------------------------- */

void kralopak_dev_build_table(uint8_t* table, uint8_t m, uint8_t k)
{
    /* v(0) = L / (2 L) = 0. */
    table[0] = m;
    if (k == 0) {
        return;
    }
    {
        const uint8_t bits = (uint8_t)(k + 1u); /* n: L = 2^n - 1 */
        const uint16_t range = m == 0 ? 1u : (uint16_t)(2u * m);
        /* step = range * floor(2^24 / L) = sum over i >= 1 with 24 - i n >= 0
         * of range * 2^(24 - i n): 2^24 = (2^n - 1)(2^(24-n) + 2^(24-2n) +
         * ...) + 2^(24 mod n). For n >= 2 it is below 2^32. */
        uint32_t term = (uint32_t)range << (uint8_t)(24u - bits);
        uint32_t step = term;
        uint8_t exponent = (uint8_t)(24u - bits);
        while (exponent >= bits) {
            term >>= bits;
            step += term;
            exponent = (uint8_t)(exponent - bits);
        }
        {
            /* acc = 2^23 + j step, v(j) its top byte: the error of step
             * against range * 2^24 / L keeps every j below 2^k on the right
             * side of the rounding (checked for every m, k and j). */
            uint32_t acc = 0x800000u;
            const uint8_t stride = (uint8_t)(0x80u >> k);
            uint8_t* entry = table;
            uint8_t left = (uint8_t)((1u << k) - 1u);
            do {
                acc += step;
                entry += stride;
                *entry = (uint8_t)(m - (uint8_t)(acc >> 24));
            } while (--left != 0);
        }
    }
}

/* --- One block ---------------------------------------------------------- */

/* Bit `bit` of plane byte b into code register c at the plane's place
 * `place` (a single set bit). */
#define BIT_IN(c, b, bit, place)            \
    do {                                    \
        if (((b) & (bit)) != 0) {           \
            (c) = (uint8_t)((c) | (place)); \
        }                                   \
    } while (0)

/* The block's samples into out[0..255] from the planes at `planes`: eight
 * samples at a time, byte j of each of the k + 1 planes sets one bit of
 * each of eight code registers, which then hold the codes top-aligned
 * (code << (7 - k), zeros below plane 0's bit) for
 * KRALOPAK_DEV_RECONSTRUCT. Kept out of line so that the table is a
 * pointer in registers, not a stack offset worked out again for every
 * sample. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static void
decode_samples(const uint8_t* planes, const uint8_t* table, uint8_t k, uint8_t first, uint8_t bias, uint8_t* out)
{
    const uint8_t flip = KRALOPAK_DEV_FLIP(k);
    uint8_t sample = first;
    uint8_t groups = KRALOPAK_DEV_BLOCK_SAMPLES / 8u;
    uint8_t* at = out;
    do {
        uint8_t c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0, c7 = 0;
        const uint8_t* plane = planes;
        /* Plane p's bit goes to bit 7 - k + p: plane k's to bit 7. */
        uint8_t place = (uint8_t)(0x80u >> k);
        do {
            const uint8_t b = stream_byte(plane);
            plane += PLANE_BYTES;
            BIT_IN(c0, b, 0x80u, place);
            BIT_IN(c1, b, 0x40u, place);
            BIT_IN(c2, b, 0x20u, place);
            BIT_IN(c3, b, 0x10u, place);
            BIT_IN(c4, b, 0x08u, place);
            BIT_IN(c5, b, 0x04u, place);
            BIT_IN(c6, b, 0x02u, place);
            BIT_IN(c7, b, 0x01u, place);
            place = (uint8_t)(place << 1);
        } while (place != 0);
        ++planes;
        /* Sample 0's code is ignored: the block starts at `first`. */
        if (at != out) {
            KRALOPAK_DEV_RECONSTRUCT(c0, sample, table, flip, bias);
        }
        *at++ = sample;
        KRALOPAK_DEV_RECONSTRUCT(c1, sample, table, flip, bias);
        *at++ = sample;
        KRALOPAK_DEV_RECONSTRUCT(c2, sample, table, flip, bias);
        *at++ = sample;
        KRALOPAK_DEV_RECONSTRUCT(c3, sample, table, flip, bias);
        *at++ = sample;
        KRALOPAK_DEV_RECONSTRUCT(c4, sample, table, flip, bias);
        *at++ = sample;
        KRALOPAK_DEV_RECONSTRUCT(c5, sample, table, flip, bias);
        *at++ = sample;
        KRALOPAK_DEV_RECONSTRUCT(c6, sample, table, flip, bias);
        *at++ = sample;
        KRALOPAK_DEV_RECONSTRUCT(c7, sample, table, flip, bias);
        *at++ = sample;
    } while (--groups != 0);
}

void kralopak_dev_decode_block(const uint8_t* block, uint8_t* out)
{
    uint8_t table[KRALOPAK_DEV_TABLE_SIZE];
    const uint8_t k = stream_byte(block);
    const uint8_t m = stream_byte(block + 1);
    kralopak_dev_build_table(table, m, k);
    decode_samples(block + 3, table, k, stream_byte(block + 2), KRALOPAK_DEV_BIAS(m), out);
}

/* --- The stream ------------------------------------------------------------ */

size_t kralopak_dev_block_size(uint8_t depth_byte)
{
    if (depth_byte > KRALOPAK_DEV_MAX_DEPTH) {
        return 0;
    }
    return (size_t)(3u + PLANE_BYTES * (uint16_t)(depth_byte + 1u));
}

void kralopak_dev_open(kralopak_dev_stream* s, const uint8_t* bytes, size_t size)
{
    s->at = bytes;
    s->left = size;
}

uint8_t kralopak_dev_next(kralopak_dev_stream* s, uint8_t* out)
{
    size_t size;
    if (s->left == 0) {
        return KRALOPAK_DEV_END;
    }
    size = kralopak_dev_block_size(stream_byte(s->at));
    if (size == 0) {
        return KRALOPAK_DEV_BAD_DEPTH;
    }
    if (s->left < size) {
        return KRALOPAK_DEV_TRUNCATED;
    }
    kralopak_dev_decode_block(s->at, out);
    s->at += size;
    s->left -= size;
    return KRALOPAK_DEV_BLOCK;
}
