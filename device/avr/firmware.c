/*
 * Test firmware for the ATmega328P: decodes the stream held in program
 * memory (stream_bytes.h, made at build time by device/avr/run.sh) block by
 * block with kralopak_dev_next, sends every decoded sample out on UART0,
 * and writes measurement records to GPIOR0 for the simulator runner
 * (runner.c):
 *
 *   'O' lo hi                  cycles of the bare timer reading
 *   'B' depth m lo mid hi      cycles of one kralopak_dev_next call that
 *                              decoded a block (Timer1, no prescaler)
 *   'E' status lo hi           the end status, then the peak stack use of
 *                              the decoder calls in bytes
 *
 * Then it sleeps with interrupts off, which ends the simulation.
 */
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>
#include <avr/interrupt.h>
#include <stdint.h>

#include "kralopak_device.h"
#include "stream_bytes.h" /* const uint8_t stream_bytes[] PROGMEM; STREAM_SIZE */

#define PAINT 0xA5u

extern uint8_t __heap_start;

static uint8_t pcm[KRALOPAK_DEV_BLOCK_SAMPLES];

static inline __attribute__((always_inline)) void report(uint8_t byte)
{
    GPIOR0 = byte;
}

static inline __attribute__((always_inline)) void send(uint8_t byte)
{
    while ((UCSR0A & _BV(UDRE0)) == 0) {
    }
    UDR0 = byte;
}

int main(void)
{
    kralopak_dev_stream s;
    uint8_t status;
    uint16_t sp_call;
    uint8_t *p;

    /* UART0 at 2 Mbaud (U2X, UBRR 0), transmit only; Timer1 at the CPU clock. */
    UCSR0A = _BV(U2X0);
    UBRR0 = 0;
    UCSR0B = _BV(TXEN0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    TCCR1A = 0;
    TCCR1B = _BV(CS10);

    {
        uint16_t t;
        TCNT1 = 0;
        __asm__ __volatile__("" ::: "memory");
        t = TCNT1;
        report('O');
        report((uint8_t)t);
        report((uint8_t)(t >> 8));
    }

    /* Paint the free RAM below the stack, so that the deepest byte the
     * decoder's calls touch can be found afterwards. */
    sp_call = SP;
    for (p = &__heap_start; p < (uint8_t *)(sp_call - 16u); ++p) {
        *p = PAINT;
    }

    kralopak_dev_open(&s, stream_bytes, STREAM_SIZE);
    for (;;) {
        uint16_t t;
        uint8_t overflow;
        uint8_t depth = 0, m = 0;
        if (s.left >= 2) {
            depth = pgm_read_byte(s.at);
            m = pgm_read_byte(s.at + 1);
        }
        TIFR1 = _BV(TOV1);
        TCNT1 = 0;
        status = kralopak_dev_next(&s, pcm);
        t = TCNT1;
        overflow = (uint8_t)(TIFR1 & _BV(TOV1));
        if (status != KRALOPAK_DEV_BLOCK) {
            break;
        }
        report('B');
        report(depth);
        report(m);
        report((uint8_t)t);
        report((uint8_t)(t >> 8));
        report(overflow ? 1u : 0u);
        for (uint16_t i = 0; i < KRALOPAK_DEV_BLOCK_SAMPLES; ++i) {
            send(pcm[i]);
        }
    }

    for (p = &__heap_start; p < (uint8_t *)sp_call && *p == PAINT; ++p) {
    }
    {
        const uint16_t used = (uint16_t)(sp_call - (uint16_t)p + 1u);
        report('E');
        report(status);
        report((uint8_t)used);
        report((uint8_t)(used >> 8));
    }

    while ((UCSR0A & _BV(TXC0)) == 0 && (UCSR0A & _BV(UDRE0)) == 0) {
    }
    set_sleep_mode(SLEEP_MODE_PWR_DOWN);
    sleep_enable();
    cli();
    sleep_cpu();
    return 0;
}
