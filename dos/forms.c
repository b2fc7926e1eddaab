/*
 * forms.c - FORMS.COM, the check of dos/run.sh that the small-machine
 * code's integer forms give in 16-bit DOS what they give on the host: it
 * writes every one of them, over its whole domain, into one file, which
 * the same source built by the host's C compiler writes too; dos/run.sh
 * compares the two byte for byte. tests/small_test and tests/device_test
 * hold the host's forms against single precision over the same domain, so
 * equal files carry that proof over to the 16-bit build.
 *
 *   FORMS outfile
 *
 * The file holds, in this order:
 *   - the quotient num / den (kralopak_dev_quotient) of the edges of its
 *     operands' ranges, each as 4 bytes of significand and 1 of exponent +
 *     128 (a zero quotient gives 0 and 128);
 *   - for every range 1..510 and depth index k 0..7 (levels 2^(k+1) - 1):
 *     the step range / levels as kralopak_dev_step gives it, its
 *     significand in 4 bytes (least significant first) and its exponent + 128
 *     in one;
 *   - for every bound M 0..255 and depth index k 0..7: the code table
 *     (kralopak_dev_code_table: the code of every difference at that step,
 *     range + 1 bytes, which the encoder codes by) and the decoder's
 *     difference table (kralopak_dev_build_table: what every code stands for,
 *     128 bytes, the entries it does not own left 0).
 * The code of every u at the step of every range (kralopak_dev_quantise),
 * which the code table takes only where u levels / range is exactly a half,
 * is not written for every u: a million 24-bit long divisions take DOSBox
 * some 20 s.
 * C89 and stdio; no allocation. Exit status 0, or 1 with a line on standard
 * error when the file cannot be written.
 */
#include <stdio.h>

#include "kralopak_device.h"
#include "kralopak_encoder.h"

/* Writes s into out: its significand in 4 bytes, least significant first,
 * and its exponent + 128 in one. Returns 0, or -1 when a write fails. */
static int write_single(FILE* out, const kralopak_dev_single* s)
{
    int i;
    for (i = 0; i < 4; ++i) {
        if (putc((int)((s->mant >> (8 * i)) & 0xFFu), out) == EOF) {
            return -1;
        }
    }
    return putc(s->exp + 128, out) == EOF ? -1 : 0;
}

/* Writes the quotient of every pair of edge operands into out. Returns 0,
 * or -1 when a write fails. */
static int write_quotients(FILE* out)
{
    static const uint16_t nums[] = {0u, 1u, 2u, 3u, 255u, 256u, 510u, 32767u, 32768u, 65534u, 65535u};
    static const uint32_t dens[] = {1ul, 2ul, 3ul, 7ul, 255ul, 65535ul, 65536ul, 0x800000ul, 0x800001ul, 0xFFFFFFul};
    size_t n;
    size_t d;
    for (n = 0; n < sizeof nums / sizeof nums[0]; ++n) {
        for (d = 0; d < sizeof dens / sizeof dens[0]; ++d) {
            kralopak_dev_single q;
            kralopak_dev_quotient(nums[n], dens[d], &q);
            if (write_single(out, &q) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

/* Writes the step of range and depth index k into out. Returns 0, or -1
 * when a write fails. */
static int write_step(FILE* out, uint16_t range, uint8_t k)
{
    kralopak_dev_single step;
    kralopak_dev_step(range, (uint8_t)((2u << k) - 1u), &step);
    return write_single(out, &step);
}

/* Writes the code table and the decoder's table of bound m at depth index k
 * into out. Returns 0, or -1 when a write fails. */
static int write_tables(FILE* out, uint8_t m, uint8_t k)
{
    static uint8_t codes[KRALOPAK_DEV_CODE_TABLE_SIZE];
    static uint8_t table[KRALOPAK_DEV_TABLE_SIZE];
    const size_t entries = m == 0 ? 2u : 2u * (size_t)m + 1u;
    size_t i;
    kralopak_dev_code_table(codes, m, k);
    for (i = 0; i < sizeof table; ++i) {
        table[i] = 0;
    }
    kralopak_dev_build_table(table, m, k);
    if (fwrite(codes, 1, entries, out) != entries || fwrite(table, 1, sizeof table, out) != sizeof table) {
        return -1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    FILE* out;
    int failed = 0;
    uint16_t range;
    int m;
    uint8_t k;
    if (argc != 2) {
        fputs("usage: FORMS outfile\n", stderr);
        return 1;
    }
    out = fopen(argv[1], "wb");
    if (out == NULL) {
        fprintf(stderr, "forms: cannot create '%s'\n", argv[1]);
        return 1;
    }
    failed = write_quotients(out) != 0;
    for (range = 1; range <= 510 && !failed; ++range) {
        for (k = 0; k <= KRALOPAK_DEV_MAX_DEPTH && !failed; ++k) {
            failed = write_step(out, range, k) != 0;
        }
    }
    for (m = 0; m <= 255 && !failed; ++m) {
        for (k = 0; k <= KRALOPAK_DEV_MAX_DEPTH && !failed; ++k) {
            failed = write_tables(out, (uint8_t)m, k) != 0;
        }
    }
    if (fclose(out) != 0 || failed) {
        fprintf(stderr, "forms: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
