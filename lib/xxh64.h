// XXH64 (xxHash's 64-bit hash, seed 0), the file format's checksum: at
// once over a buffer and in pieces. The hashing is xxHash's own, from its
// single header (Debian's libxxhash-dev), compiled into the library so
// that every build (32-bit, Windows, WebAssembly, the package) has it with
// no library to link.
#ifndef KRALOPAK_LIB_XXH64_H
#define KRALOPAK_LIB_XXH64_H

#include <cstddef>
#include <cstdint>

namespace kralopak {

// The hash of bytes given in any number of pieces; the same as xxh64() of
// them joined. Never allocates, never fails; copies are independent.
class xxh64_state {
public:
    xxh64_state();
    // Requires: data points to n readable bytes (n may be 0).
    void update(const void* data, std::size_t n);
    // Returns: the hash of every byte given since construction or reset().
    // Leaves the state as it was, so more bytes may follow.
    std::uint64_t digest() const;
    // Forgets every byte given.
    void reset();

private:
    // xxHash's XXH64_state_t, held here so that no caller needs its header.
    alignas(8) unsigned char state_[88];
};

// Returns: XXH64 with seed 0 of data[0..n-1].
std::uint64_t xxh64(const void* data, std::size_t n);

}  // namespace kralopak

#endif
