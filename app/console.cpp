/*
 * Writes the console texts of a run; print_start leaves its line open, and print_done completes it
 * after success.
 */
#include <cstdio>

#include "app.h"

namespace kralopak {

void print_banner()
{
    std::fputs("\n\n", stdout);
}

void print_usage()
{
    std::fputs("\nUsage: KRALO e|d infile outfile qlev qbit\n", stdout);
}

void print_start(run_mode mode, const char* infile, const char* outfile)
{
    // Any mode but compress, none included, gets the decompressing text.
    std::fputs(mode == run_mode::compress ? "\nCompressing 8bit mono unsigned raw sound data...\n"
                                          : "\nDecompressing 8bit mono unsigned raw sound data...\n",
               stdout);
    std::printf("\n%s -=> %s ... ", infile, outfile);
    // The line stays open while the run works; show it now.
    std::fflush(stdout);
}

void print_done()
{
    std::fputs("Done.\n", stdout);
}

void print_failure(const char* what, const char* file, const char* reason)
{
    // Standard output may be buffered, so without this flush the failure could appear before text
    // printed earlier.
    std::fflush(stdout);
    std::fprintf(stderr, "kralopak: %s: '%s': %s\n", what, file, reason);
}

}  // namespace kralopak
