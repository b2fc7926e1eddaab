/* A program of a library user: a second of a generated tone packed with
 * kralopak_encode, unpacked with kralopak_decode and again with the
 * incremental decoder fed in small pieces, and every sample checked
 * against the tolerance. Exit status 0 when all holds.
 *
 *   cmake -S examples -B build/example -DCMAKE_PREFIX_PATH=/where/installed
 *   cc roundtrip.c $(pkg-config --cflags --libs kralopak) -o roundtrip
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kralopak.h>

#define SAMPLES 8000

int main(void)
{
    static uint8_t sound[SAMPLES];
    static uint8_t back[SAMPLES];
    static uint8_t again[SAMPLES + KRALOPAK_BLOCK_SAMPLES];
    unsigned phase = 0;
    for (size_t i = 0; i < SAMPLES; ++i) {
        /* A triangle wave of 100 samples a period, between 28 and 228. */
        phase = (unsigned)(i % 100);
        sound[i] = (uint8_t)(phase < 50 ? 28 + 4 * phase : 228 - 4 * (phase - 50));
    }

    kralopak_params p;
    kralopak_params_default(&p);
    p.qlev = 4;
    p.qbit = 8;
    p.pad = 1;
    const size_t room = kralopak_encode_bound(SAMPLES, &p);
    uint8_t* stream = malloc(room);
    size_t coded = 0;
    if (stream == NULL || kralopak_encode(&p, sound, SAMPLES, stream, room, &coded) != KRALOPAK_OK) {
        fprintf(stderr, "roundtrip: encoding failed\n");
        return 1;
    }

    size_t used = 0;
    size_t decoded = 0;
    static uint8_t padded[SAMPLES + KRALOPAK_BLOCK_SAMPLES];
    const kralopak_status s = kralopak_decode(stream, coded, padded, sizeof padded, &used, &decoded);
    if (s != KRALOPAK_OK || used != coded || decoded < SAMPLES) {
        fprintf(stderr, "roundtrip: decoding failed: %s\n", kralopak_status_text(s));
        return 1;
    }
    memcpy(back, padded, SAMPLES);

    /* The same stream through the incremental decoder, 10 bytes at a time. */
    kralopak_decoder* d = kralopak_decoder_new();
    if (d == NULL) {
        fprintf(stderr, "roundtrip: no memory for a decoder\n");
        return 1;
    }
    size_t got = 0;
    for (size_t at = 0; at < coded; at += 10) {
        const uint8_t* in = stream + at;
        size_t left = coded - at < 10 ? coded - at : 10;
        size_t taken = 0;
        while (kralopak_decoder_next(d, in, left, &taken, again + got) == KRALOPAK_BLOCK) {
            got += KRALOPAK_BLOCK_SAMPLES;
            in += taken;
            left -= taken;
        }
    }
    const kralopak_status end = kralopak_decoder_finish(d);
    kralopak_decoder_free(d);
    if (end != KRALOPAK_OK || got != decoded || memcmp(again, padded, got) != 0) {
        fprintf(stderr, "roundtrip: the incremental decoder disagrees\n");
        return 1;
    }

    int worst = 0;
    for (size_t i = 0; i < SAMPLES; ++i) {
        const int e = back[i] > sound[i] ? back[i] - sound[i] : sound[i] - back[i];
        worst = e > worst ? e : worst;
    }
    printf("roundtrip: kralopak %s, %d samples -> %zu bytes, largest error %d\n", kralopak_version(), SAMPLES, coded,
           worst);
    free(stream);
    /* The tone's steps are small: every block passes below 8 bits. */
    return worst < p.qlev ? 0 : 1;
}
