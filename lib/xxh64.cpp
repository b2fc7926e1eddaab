// XXH64 with seed 0 (xxh64.h), on xxHash's header compiled in.
#include "xxh64.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <new>

namespace kralopak {

namespace {

// The header promises 88 bytes aligned to 8 without seeing xxHash's type, so a larger state must
// stop the build here.
static_assert(sizeof(XXH64_state_t) <= sizeof(xxh64_state) && alignof(XXH64_state_t) <= 8,
              "xxh64_state holds xxHash's XXH64 state");

}  // namespace

xxh64_state::xxh64_state()
{
    reset();
}

void xxh64_state::reset()
{
    // Placement new makes the state object inside the raw bytes before xxHash touches it; the
    // constructor relies on this too.
    XXH64_reset(new (state_) XXH64_state_t, 0);
}

void xxh64_state::update(const void* data, std::size_t n)
{
    // Empty input may come with a null pointer.
    if (n != 0) {
        XXH64_update(reinterpret_cast<XXH64_state_t*>(state_), data, n);
    }
}

std::uint64_t xxh64_state::digest() const
{
    return XXH64_digest(reinterpret_cast<const XXH64_state_t*>(state_));
}

std::uint64_t xxh64(const void* data, std::size_t n)
{
    return XXH64(data, n, 0);
}

}  // namespace kralopak
