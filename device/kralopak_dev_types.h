/*
 * kralopak_dev_types.h - the fixed-width integer types of the small-machine
 * code (kralopak_device.h, kralopak_encoder.h, kralopak_runs.h).
 *
 * They are <stdint.h>'s uint8_t, uint16_t, uint32_t and int16_t, taken from
 * <stdint.h> wherever the compiler has it (C99 and later, C++, and gcc and
 * clang in C89 mode). A C89 compiler without it (bcc, the 16-bit 8086
 * compiler the DOS program is built with; or any compiler given
 * -DKRALOPAK_DEV_NO_STDINT) gets the same names from the basic types, whose
 * widths C89 fixes at least as: char 8, short and int 16, long 32 bits.
 * Nothing here allocates, prints or fails.
 */
#ifndef KRALOPAK_DEV_TYPES_H
#define KRALOPAK_DEV_TYPES_H

#if defined(__BCC__) && !defined(KRALOPAK_DEV_NO_STDINT)
#define KRALOPAK_DEV_NO_STDINT
#endif

#if defined(KRALOPAK_DEV_NO_STDINT)
typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef short int16_t;
typedef unsigned long uint32_t;
#else
#include <stdint.h>
#endif

/* `inline` where the language has it; C89 leaves the choice to the
 * optimiser (gcc and clang still inline in C89 mode through __inline__). */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define KRALOPAK_DEV_INLINE inline
#elif defined(__GNUC__)
#define KRALOPAK_DEV_INLINE __inline__
#else
#define KRALOPAK_DEV_INLINE
#endif

#endif
