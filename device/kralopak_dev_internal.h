/*
 * kralopak_dev_internal.h - the reconstruction step that the device decoder
 * (kralopak_device.c) and the small-machine encoder (kralopak_encoder.c)
 * share, so that both rebuild every sample by the same table and the same
 * clamp. Not part of any interface.
 */
#ifndef KRALOPAK_DEV_INTERNAL_H
#define KRALOPAK_DEV_INTERNAL_H

#include "kralopak_dev_types.h"

/* The mask that turns a top-aligned code of depth index k (code << (7 - k))
 * with bit 7 set into its mirror's top-aligned code (levels - code, below
 * 128): the k + 1 top bits. */
#define KRALOPAK_DEV_FLIP(k) ((uint8_t)(0xFF00u >> (uint8_t)((k) + 1u)))

/* What a code with its top bit set adds beyond its mirror's table entry:
 * range - 2 M, which is 1 when M is 0 (range 1) and 0 otherwise. */
#define KRALOPAK_DEV_BIAS(m) ((uint8_t)((m) == 0 ? 1u : 0u))

/* The next sample from top-aligned code t: the previous sample plus the
 * code's difference, clamped to 0..255. A code with bit 7 set adds
 * bias + table[t ^ flip] (t ^ flip is its mirror, below 128); the others
 * subtract table[t]. */
#define KRALOPAK_DEV_RECONSTRUCT(t, sample, table, flip, bias)                        \
    do {                                                                              \
        if (((t)&0x80u) != 0) {                                                       \
            const uint8_t up_ = (uint8_t)((table)[(uint8_t)((t) ^ (flip))] + (bias)); \
            const uint8_t next_ = (uint8_t)((sample) + up_);                          \
            (sample) = next_ < (sample) ? 0xFFu : next_;                              \
        } else {                                                                      \
            const uint8_t down_ = (table)[(t)];                                       \
            (sample) = down_ > (sample) ? 0u : (uint8_t)((sample)-down_);             \
        }                                                                             \
    } while (0)

#endif
