/*
 * Runs a firmware image on a simulated ATmega328P (16 MHz) under simavr and
 * passes on what leaves the chip:
 *
 *   kralopak-avr-run FIRMWARE.elf OUT [MAX_CYCLES]
 *
 * Every byte the firmware sends on UART0 goes to the file OUT. Bytes it
 * writes to GPIOR0 are measurement records (see firmware.c), printed on
 * standard output as text lines:
 *
 *   overhead CYCLES                      the timer reading with nothing between
 *   block N depth K m M cycles C         one decoded block
 *   end STATUS stack BYTES               how the stream ended, the decoder's stack peak
 *   ran CYCLES cycles, BYTES bytes out   the whole run
 *
 * Exits 0 when the firmware stops by itself (sleep with interrupts off),
 * 1 when it crashes or runs past MAX_CYCLES (default 2e9), 2 on bad use.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "avr_uart.h"
#include "sim_avr.h"
#include "sim_elf.h"
#include "sim_io.h"

enum { GPIOR0_ADDRESS = 0x3E };

static FILE *uart_out;
static unsigned long uart_bytes;
static uint8_t record[8];
static unsigned record_len;
static unsigned long blocks;

static void on_uart(struct avr_irq_t *irq, uint32_t value, void *param)
{
    (void)irq;
    (void)param;
    fputc((int)(value & 0xFF), uart_out);
    ++uart_bytes;
}

/* Records: 'O' lo hi | 'B' depth m lo hi overflow | 'E' status lo hi */
static void on_gpior0(struct avr_t *avr, avr_io_addr_t addr, uint8_t v, void *param)
{
    (void)param;
    avr->data[addr] = v;
    if (record_len < sizeof record) {
        record[record_len++] = v;
    }
    switch (record[0]) {
    case 'O':
        if (record_len == 3) {
            printf("overhead %u\n", (unsigned)(record[1] | record[2] << 8));
            record_len = 0;
        }
        break;
    case 'B':
        if (record_len == 6) {
            unsigned long cycles = (unsigned long)record[3] | (unsigned long)record[4] << 8 |
                                   (unsigned long)record[5] << 16;
            printf("block %lu depth %u m %u cycles %lu\n", blocks++, record[1], record[2], cycles);
            record_len = 0;
        }
        break;
    case 'E':
        if (record_len == 4) {
            printf("end %u stack %u\n", record[1], (unsigned)(record[2] | record[3] << 8));
            record_len = 0;
        }
        break;
    default:
        fprintf(stderr, "kralopak-avr-run: unknown record byte %u\n", record[0]);
        record_len = 0;
        break;
    }
}

int main(int argc, char **argv)
{
    elf_firmware_t fw = {0};
    avr_t *avr;
    uint32_t flags = 0;
    unsigned long long max_cycles = 2000000000ull;
    int state;

    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: kralopak-avr-run FIRMWARE.elf OUT [MAX_CYCLES]\n");
        return 2;
    }
    if (argc == 4) {
        max_cycles = strtoull(argv[3], NULL, 10);
    }
    if (elf_read_firmware(argv[1], &fw) != 0) {
        fprintf(stderr, "kralopak-avr-run: cannot read '%s'\n", argv[1]);
        return 2;
    }
    uart_out = fopen(argv[2], "wb");
    if (uart_out == NULL) {
        perror(argv[2]);
        return 2;
    }
    avr = avr_make_mcu_by_name("atmega328p");
    if (avr == NULL) {
        fprintf(stderr, "kralopak-avr-run: simavr has no atmega328p\n");
        return 2;
    }
    avr_init(avr);
    avr->log = 1; /* errors only */
    fw.frequency = 16000000;
    avr_load_firmware(avr, &fw);
    avr->frequency = 16000000;

    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(uint32_t)AVR_UART_FLAG_STDIO;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), on_uart, NULL);
    avr_register_io_write(avr, GPIOR0_ADDRESS, on_gpior0, NULL);

    do {
        state = avr_run(avr);
    } while (state != cpu_Done && state != cpu_Crashed && avr->cycle < max_cycles);

    fclose(uart_out);
    printf("ran %llu cycles, %lu bytes out\n", (unsigned long long)avr->cycle, uart_bytes);
    if (state != cpu_Done) {
        fprintf(stderr, "kralopak-avr-run: %s: the firmware did not stop by itself (%s after %llu cycles)\n",
                argv[1], state == cpu_Crashed ? "crashed" : "still running", (unsigned long long)avr->cycle);
        return 1;
    }
    return 0;
}
