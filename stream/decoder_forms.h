// Every form of the decoder's per-block work that this build holds, in one
// table: decode_planes runs the first the processor can run, and the tests,
// the fuzz check and the benchmark go through the same table, so that a
// form added here is checked and measured with no list kept elsewhere.
#ifndef KRALOPAK_STREAM_DECODER_FORMS_H
#define KRALOPAK_STREAM_DECODER_FORMS_H

#include <cstdint>
#include <span>

#include "cpu.h"

namespace kralopak::detail {

// One form: out gets decode_planes' samples for every block (planes.h
// gives the requirements). A form that reports_leaving returns the first
// sample whose reconstruction, before its clamp, leaves 0..255, or
// BLOCK_SIZE when none does; the others return BLOCK_SIZE.
struct decoder_form {
    const char* name;   // as the tests and the benchmark print it
    cpu_feature needs;  // what the processor must offer to run it
    bool reports_leaving;
    std::int32_t (*decode)(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first,
                           std::uint8_t* out);

    // Whether the processor running the program can run this form.
    bool runs() const
    {
        return cpu_has(needs);
    }
};

// The forms, fastest first; the last, "portable", runs everywhere. The
// table is the same on every processor (forms it cannot run included) and
// never changes. Never fails.
std::span<const decoder_form> decoder_forms();

// The form decode_planes runs: the first of decoder_forms() that runs on
// this processor. Never fails.
const decoder_form& chosen_decoder_form();

}  // namespace kralopak::detail

#endif
