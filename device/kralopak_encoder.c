/*
 * kralopak_encoder.c - see kralopak_encoder.h. Written for 16-bit `int`:
 * every value that may pass 32767 is held in a uint32_t, and every
 * mixed-width expression is cast to the width it is meant to have. bcc
 * -ansi turns prototypes back into old-style declarations, so an argument
 * is not converted to its parameter's type: every uint32_t argument is
 * passed as a uint32_t.
 */
#include "kralopak_encoder.h"
#include "kralopak_dev_internal.h"
#include "kralopak_device.h"

#define SIGNIFICAND_BITS 24
#define TOP_BIT ((uint32_t)1 << (SIGNIFICAND_BITS - 1))

/* --- Single precision in integers -------------------------------------- */

void kralopak_dev_quotient(uint16_t num, uint32_t den, kralopak_dev_single* q)
{
    uint32_t r = num;
    uint32_t d = den;
    uint32_t mant = 0;
    int lead = 0; /* exponent of the quotient's leading bit */
    uint8_t i;
    if (num == 0) {
        q->mant = 0;
        q->exp = 0;
        return;
    }
    /* Scale until d <= r < 2 d: then the leading bit is 2^lead. r stays
     * below 2 d <= 2^25 from here on. */
    while (r >= (d << 1)) {
        d <<= 1;
        ++lead;
    }
    while (r < d) {
        r <<= 1;
        --lead;
    }
    /* Long division, one bit of the significand a step. */
    for (i = 0; i < SIGNIFICAND_BITS; ++i) {
        mant <<= 1;
        if (r >= d) {
            mant |= 1u;
            r -= d;
        }
        r <<= 1;
    }
    /* r is twice the remainder: the next bit is r >= d, and anything left
     * after it makes the rest above a half. Round to nearest, ties to
     * even. */
    if (r >= d) {
        r -= d;
        if (r != 0 || (mant & 1u) != 0) {
            ++mant;
            if (mant == (TOP_BIT << 1)) {
                mant = TOP_BIT;
                ++lead;
            }
        }
    }
    q->mant = mant;
    q->exp = lead - (SIGNIFICAND_BITS - 1);
}

void kralopak_dev_step(uint16_t range, uint8_t levels, kralopak_dev_single* step)
{
    kralopak_dev_quotient(range, (uint32_t)levels, step);
}

uint8_t kralopak_dev_quantise(uint16_t u, const kralopak_dev_single* step)
{
    kralopak_dev_single q;
    int fraction_bits;
    uint32_t whole;
    uint32_t fraction;
    uint32_t half;
    /* u / (mant 2^exp) = (u / mant) 2^-exp: the scaling is exact. */
    kralopak_dev_quotient(u, step->mant, &q);
    if (q.mant == 0) {
        return 0;
    }
    fraction_bits = step->exp - q.exp;
    if (fraction_bits > SIGNIFICAND_BITS) {
        return 0; /* q below 2^24 * 2^-25: under a half */
    }
    /* q <= levels + 1 < 2^9 keeps fraction_bits above 15. */
    whole = q.mant >> fraction_bits;
    fraction = q.mant & (((uint32_t)1 << fraction_bits) - 1u);
    half = (uint32_t)1 << (fraction_bits - 1);
    return (uint8_t)(whole + (fraction > half ? 1u : 0u));
}

void kralopak_dev_code_table(uint8_t* codes, uint8_t m, uint8_t k)
{
    const uint8_t levels = (uint8_t)((2u << k) - 1u);
    const int range = m == 0 ? 1 : 2 * (int)m;
    kralopak_dev_single step;
    /* above = 2 u levels - (2 c + 1) range, the sign of u levels / range
     * against the half c + 1/2 above code c; it stays within
     * -2 range .. 2 levels (-1020..510). */
    int above = -range;
    uint8_t c = 0;
    int u;
    kralopak_dev_step((uint16_t)range, levels, &step);
    for (u = 0; u <= range; ++u) {
        while (above > 0) {
            ++c;
            above -= 2 * range;
        }
        /* Away from a half, q = u / step lies within 510 * 2^-24 of
         * u levels / range, which is at least 1 / (2 range) from every
         * half: the code is c. On a half the roundings decide. */
        codes[u] = above == 0 ? kralopak_dev_quantise((uint16_t)u, &step) : c;
        above += 2 * (int)levels;
    }
}

/* --- Blocks ------------------------------------------------------------- */

uint8_t kralopak_dev_block_m(const uint8_t* x)
{
    uint8_t m = 0;
    int i;
    for (i = 1; i < KRALOPAK_DEV_BLOCK_SAMPLES; ++i) {
        const uint8_t d = (uint8_t)(x[i] > x[i - 1] ? x[i] - x[i - 1] : x[i - 1] - x[i]);
        if (d > m) {
            m = d;
        }
    }
    return m;
}

/* kralopak_dev_encode_codes with the block's M, m, already worked out. */
static int encode_codes_m(const uint8_t* x, uint8_t m, uint8_t k, uint8_t qlev, uint8_t* codes)
{
    uint8_t code_of[KRALOPAK_DEV_CODE_TABLE_SIZE];
    uint8_t table[KRALOPAK_DEV_TABLE_SIZE];
    const uint8_t shift = (uint8_t)(7u - k);
    const uint8_t flip = KRALOPAK_DEV_FLIP(k);
    const uint8_t bias = KRALOPAK_DEV_BIAS(m);
    uint8_t prev = x[0];
    int s;
    kralopak_dev_code_table(code_of, m, k);
    kralopak_dev_build_table(table, m, k);
    codes[0] = 0;
    for (s = 1; s < KRALOPAK_DEV_BLOCK_SAMPLES; ++s) {
        int d = (int)x[s] - (int)prev;
        uint8_t t;
        if (d < -(int)m) {
            d = -(int)m;
        } else if (d > (int)m) {
            d = (int)m;
        }
        codes[s] = code_of[d + (int)m];
        /* The decoder's own step, on the code top-aligned as it reads it. */
        t = (uint8_t)(codes[s] << shift);
        KRALOPAK_DEV_RECONSTRUCT(t, prev, table, flip, bias);
        if (qlev != 0) {
            const uint8_t e = (uint8_t)(prev > x[s] ? prev - x[s] : x[s] - prev);
            if (e >= qlev) {
                return 0;
            }
        }
    }
    return 1;
}

int kralopak_dev_encode_codes(const uint8_t* x, uint8_t k, uint8_t qlev, uint8_t* codes)
{
    return encode_codes_m(x, kralopak_dev_block_m(x), k, qlev, codes);
}

/* kralopak_dev_choose_depth with the block's M, m, worked out once for
 * every depth it tries. */
static uint8_t choose_depth_m(const uint8_t* x, uint8_t m, uint8_t qlev, uint8_t max_depth, uint8_t* codes)
{
    uint8_t k;
    for (k = 0; k < max_depth; ++k) {
        if (encode_codes_m(x, m, k, qlev, codes)) {
            return k;
        }
    }
    encode_codes_m(x, m, max_depth, 0, codes);
    return max_depth;
}

uint8_t kralopak_dev_choose_depth(const uint8_t* x, uint8_t qlev, uint8_t max_depth, uint8_t* codes)
{
    return choose_depth_m(x, kralopak_dev_block_m(x), qlev, max_depth, codes);
}

void kralopak_dev_write_block(const uint8_t* codes, uint8_t k, uint8_t m, uint8_t first, uint8_t* coded)
{
    uint8_t* at = coded + 3;
    uint8_t p;
    coded[0] = k;
    coded[1] = m;
    coded[2] = first;
    for (p = 0; p <= k; ++p) {
        int s;
        for (s = 0; s < KRALOPAK_DEV_BLOCK_SAMPLES; s += 8) {
            uint8_t byte = 0;
            int b;
            for (b = 0; b < 8; ++b) {
                const uint8_t bit = s + b == 0 ? 0u : (uint8_t)((codes[s + b] >> p) & 1u);
                byte = (uint8_t)((byte << 1) | bit);
            }
            *at++ = byte;
        }
    }
}

uint8_t kralopak_dev_compress_block(const uint8_t* x, uint8_t qlev, uint8_t max_depth, uint8_t* coded)
{
    uint8_t codes[KRALOPAK_DEV_BLOCK_SAMPLES];
    const uint8_t m = kralopak_dev_block_m(x);
    const uint8_t k = choose_depth_m(x, m, qlev, max_depth, codes);
    kralopak_dev_write_block(codes, k, m, x[0], coded);
    return k;
}
