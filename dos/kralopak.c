/*
 * kralopak.c - `kralopak` for 16-bit DOS, built with bcc (dos/build.sh)
 * from the small-machine code in device/: the same command line, console
 * text, exit statuses (errorlevels) and streams as the other builds. The
 * options are read in the width of `int`, 16 bits here, so 32768 and 65536
 * read as -32768 and 0 (both clamped to 1) and 65540 as 4. Files are
 * opened in binary mode; the console's lines end in CR LF, as DOS prints
 * them. C89 and stdio; it also compiles with a hosted C89 compiler, where
 * it reads the options in that compiler's `int`.
 *
 *   KRALOPAK e|d infile outfile [qlev qbit]
 *
 * Exit statuses: 0 a run completed or the mode was no mode letter; 1 the
 * compressed input ends inside a block; 2 fewer than three arguments, or a
 * depth byte above 7; 3 a file failure (the input cannot be opened or
 * read, the output cannot be created or written, or the output is the
 * input), told in one line on standard error:
 * "kralopak: <what>: '<file>': <reason>". An output given up that way is
 * removed; a damaged stream keeps every block decoded before the damage.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "kralopak_runs.h"

#if defined(__BCC__)
#include <unistd.h>
/* bcc's remove() needs an rmdir its DOS library lacks. */
#define remove_file(name) unlink(name)
#else
#define remove_file(name) remove(name)
#endif

#define STATUS_OK 0
#define STATUS_USAGE 2
#define STATUS_FILE 3

/* --- Arguments -------------------------------------------------------- */

/* A decimal number as the options are read: leading " \t\n\v\f\r"
 * skipped, one optional sign directly followed by the digits, digits up to
 * the first non-digit, no digits read as 0; the value wraps modulo
 * UINT_MAX + 1 and is read as a signed int. Never fails. */
static int read_number(const char *text)
{
    unsigned int value = 0;
    int negative = 0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' ||
           *text == '\r') {
        ++text;
    }
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + (unsigned int)(*text - '0');
        ++text;
    }
    if (negative) {
        value = 0u - value;
    }
    return value <= (unsigned int)INT_MAX ? (int)value : -(int)(UINT_MAX - value) - 1;
}

static int clamp(int value, int lo, int hi)
{
    return value < lo ? lo : (value > hi ? hi : value);
}

/* --- Files ------------------------------------------------------------ */

/* The reason of a failed file operation from its errno value. */
static const char *reason(int error)
{
    switch (error) {
    case 0:
        return "Input/output error";
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case EMFILE:
        return "Too many open files";
#ifdef ENOSPC
    case ENOSPC:
        return "No space left on device";
#endif
    default:
        return "DOS file error";
    }
}

static int fail(const char *what, const char *file, const char *why)
{
    fflush(stdout);
    fprintf(stderr, "kralopak: %s: '%s': %s\n", what, file, why);
    return STATUS_FILE;
}

#if defined(__BCC__)
/* The full path DOS resolves name to (INT 21h, AH 60h, "truename"), into
 * out (128 bytes). Returns 0, or -1 when DOS refuses the name. DOS writes
 * through ES:DI, and bcc's start-up code leaves ES elsewhere: it is set to
 * DS for the call. */
int kralopak_truename(const char *name, char *out);
#asm
export _kralopak_truename
_kralopak_truename:
  push bp
  mov bp,sp
  push si
  push di
  push es
  push ds
  pop es
  mov si,[bp+4]
  mov di,[bp+6]
  mov ah,#$60
  int $21
  sbb ax,ax
  pop es
  pop di
  pop si
  pop bp
  ret
#endasm

/* True when the two names lead DOS to one file. */
static int same_file(const char *a, const char *b)
{
    static char full_a[128];
    static char full_b[128];
    if (kralopak_truename(a, full_a) != 0 || kralopak_truename(b, full_b) != 0) {
        return 0;
    }
    return strcmp(full_a, full_b) == 0;
}
#else
/* Elsewhere only the same name is caught; the other builds check the open
 * files themselves. */
static int same_file(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}
#endif

/* One run from infile to outfile: compression with qlev and max_depth, or
 * decompression when qlev is 0. Returns the exit status after printing
 * "Done." or why it failed. */
static int run_files(const char *infile, const char *outfile, int qlev, int max_depth)
{
    FILE *in;
    FILE *out;
    int first;
    int end;
    int error;
    errno = 0;
    in = fopen(infile, "rb");
    if (in == NULL) {
        return fail("cannot open input", infile, reason(errno));
    }
    /* The first byte is read before the output is created or emptied, so
     * an input that cannot be read leaves an existing output as it was. */
    first = getc(in);
    if (first == EOF && ferror(in)) {
        fclose(in);
        return fail("cannot read input", infile, reason(errno));
    }
    if (first != EOF) {
        ungetc(first, in);
    }
    if (same_file(infile, outfile)) {
        fclose(in);
        return fail("output is the input", outfile, "refusing to overwrite the input file");
    }
    errno = 0;
    out = fopen(outfile, "wb");
    if (out == NULL) {
        fclose(in);
        return fail("cannot create output", outfile, reason(errno));
    }
    errno = 0;
    end = qlev != 0 ? kralopak_dev_compress(in, out, (uint8_t)qlev, (uint8_t)max_depth)
                    : kralopak_dev_decompress(in, out);
    error = errno;
    if (fclose(out) != 0 && end != KRALOPAK_DEV_RUN_READ_FAILED) {
        end = KRALOPAK_DEV_RUN_WRITE_FAILED;
        error = errno;
    }
    fclose(in);
    switch (end) {
    case KRALOPAK_DEV_RUN_OK:
        fputs("Done.\n", stdout);
        return STATUS_OK;
    case KRALOPAK_DEV_RUN_TRUNCATED:
    case KRALOPAK_DEV_RUN_BAD_DEPTH:
        /* The blocks before the damage stay; the status says which. */
        return end;
    case KRALOPAK_DEV_RUN_READ_FAILED:
        remove_file(outfile);
        return fail("cannot read input", infile, reason(error));
    default:
        remove_file(outfile);
        return fail("cannot write output", outfile, reason(error));
    }
}

/* --- The program ------------------------------------------------------ */

static void print_start(const char *what, const char *infile, const char *outfile)
{
    fputs(what, stdout);
    printf("\n%s -=> %s ... ", infile, outfile);
    /* The line stays open while the run works; show it now. */
    fflush(stdout);
}

int main(int argc, char **argv)
{
    const char *mode;
    fputs("\n\n", stdout);
    if (argc < 4) {
        fputs("\nUsage: KRALO e|d infile outfile qlev qbit\n", stdout);
        return STATUS_USAGE;
    }
    mode = argv[1];
    if (strcmp(mode, "e") == 0 || strcmp(mode, "E") == 0) {
        int qlev = 1;
        int qbit = 4;
        if (argc >= 6) {
            qlev = read_number(argv[4]);
            qbit = read_number(argv[5]);
        }
        qlev = clamp(qlev, 1, 255);
        qbit = clamp(qbit, 1, 8);
        print_start("\nCompressing 8bit mono unsigned raw sound data...\n", argv[2], argv[3]);
        return run_files(argv[2], argv[3], qlev, qbit - 1);
    }
    if (strcmp(mode, "d") == 0 || strcmp(mode, "D") == 0) {
        print_start("\nDecompressing 8bit mono unsigned raw sound data...\n", argv[2], argv[3]);
        return run_files(argv[2], argv[3], 0, 0);
    }
    return STATUS_OK;
}
