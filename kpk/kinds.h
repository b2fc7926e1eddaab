// What an input is, told by its first bytes: a .kpk file, a bare stream,
// a .kpk file whose magic was damaged, or another kind of file, named
// ("a WAV file") when its magic is a well-known one, so that decode, info
// and test can say "a WAV file, not a stream".
#ifndef KPK_KINDS_H
#define KPK_KINDS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kpk {

class source;

enum class input_kind { kpk, bare, damaged_kpk, other };

struct input_look {
    input_kind kind = input_kind::bare;
    std::string named;  // other: "a WAV file", ..., or empty when not known
    // bare: the first byte is above 7, so no block comes before the damage
    // (look_at_input reads an input of no kind it knows as such a stream).
    bool no_block = false;
};

// What first[0..n-1], the first n bytes of an input (at least 16, or all
// of it), look like. Never fails.
input_look look_at(const std::uint8_t* first, std::size_t n);

// Peeks at the first bytes of in and goes back to its start. Requires: in
// primed, nothing else read. Returns false with in.error() set when a read
// fails.
bool look_at(source& in, input_look& look);

}  // namespace kpk

#endif
