/*
 * screen.c - SCREEN.COM, the helper of dos/run.sh that prints the text a
 * DOS screen shows, for a batch file to keep what a program wrote to its
 * console that DOS cannot redirect (standard error). Built with bcc
 * (bcc -ansi -Md -O) for DOS only: it reads the colour text screen at
 * B800:0000, 80 columns by 25 rows.
 *
 *   cls
 *   PROGRAM ARGS > OUT.TXT
 *   SCREEN.COM > ERR.TXT
 *
 * Each row is printed without its trailing spaces, as one line; a row that
 * reaches the last column goes on into the next one (the screen wrapped a
 * longer line there), and the empty rows at the end are left out. So the
 * lines a program wrote come back as it wrote them, line ends aside (DOS
 * prints CR LF), unless a line of its own ends exactly at column 80.
 * Never fails; changes nothing on the screen.
 */
#include <stdio.h>

#define COLUMNS 80
#define ROWS 25

/* The character at offset 2 * (80 * row + column) of the text screen:
 * its byte at B800:offset, read with ES set to the screen's segment. */
int screen_char(unsigned int offset);
#asm
export _screen_char
_screen_char:
  push bp
  mov bp,sp
  push es
  mov ax,#$B800
  mov es,ax
  mov bx,[bp+4]
  seg es
  mov al,[bx]
  xor ah,ah
  pop es
  pop bp
  ret
#endasm

int main(void)
{
    static char rows[ROWS][COLUMNS];
    int used[ROWS];
    int last = 0; /* rows to print: up to the last one with text */
    int row;
    for (row = 0; row < ROWS; ++row) {
        int column;
        used[row] = 0;
        for (column = 0; column < COLUMNS; ++column) {
            const char c = (char)screen_char((unsigned int)(2 * (COLUMNS * row + column)));
            rows[row][column] = c;
            if (c != ' ' && c != '\0') {
                used[row] = column + 1;
            }
        }
        if (used[row] > 0) {
            last = row + 1;
        }
    }
    for (row = 0; row < last; ++row) {
        fwrite(rows[row], 1, (size_t)used[row], stdout);
        if (used[row] < COLUMNS) {
            fputc('\n', stdout);
        }
    }
    if (last > 0 && used[last - 1] == COLUMNS) {
        fputc('\n', stdout);
    }
    return 0;
}
