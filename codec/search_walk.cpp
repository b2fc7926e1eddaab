// The lowest-error walk (lowest_error_path): a Viterbi walk over the
// window values, each value keeping the cheapest path into it, a row of
// values worked a vector of keys at a time, stopped as soon as the
// cheapest path so far plus the error floor over the samples still to
// come reaches the bound.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec_internal.h"
#include "search_internal.h"

namespace kralopak::detail {

namespace {

// A row of keys is worked a vector of 16 bytes at a time (GCC's and
// Clang's vector extensions: SSE2 on x86, plain code where there is no
// vector unit).
template <typename Key>
struct key_lanes;

template <>
struct key_lanes<std::int32_t> {
    typedef std::int32_t keys __attribute__((vector_size(16)));
    typedef std::int32_t adds __attribute__((vector_size(16)));
};

template <>
struct key_lanes<std::int64_t> {
    typedef std::int64_t keys __attribute__((vector_size(16)));
    typedef std::int32_t adds __attribute__((vector_size(8)));
};

template <typename V, typename T>
[[gnu::always_inline]] inline V load_lanes(const T* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V, typename T>
[[gnu::always_inline]] inline void store_lanes(T* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

template <typename V>
[[gnu::always_inline]] inline V min_lanes(V a, V b)
{
    return a < b ? a : b;
}

// The low bytes of the keys of one vector into out[0..], lane by lane.
template <typename Keys>
[[gnu::always_inline]] inline void store_low_bytes(std::uint8_t* out, Keys k)
{
    for (std::size_t t = 0; t < sizeof k / sizeof k[0]; ++t) {
        out[t] = static_cast<std::uint8_t>(k[t] & 0xFF);
    }
}

#if defined(__SSE2__)
// The same for 32-bit keys by two packs (the bytes are 0..255, which both
// saturations keep).
[[gnu::always_inline]] inline void store_low_bytes(std::uint8_t* out, key_lanes<std::int32_t>::keys k)
{
    __m128i v;
    k &= 0xFF;
    std::memcpy(&v, &k, sizeof v);
    const __m128i halves = _mm_packs_epi32(v, v);
    const std::int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(halves, halves));
    std::memcpy(out, &four, sizeof four);
}
#endif

// The rows of lowest_error_path in Key (std::int32_t or std::int64_t).
template <typename Key>
Key* key_rows(path_work& work, std::int32_t r);

template <>
std::int32_t* key_rows<std::int32_t>(path_work& work, std::int32_t r)
{
    return work.narrow[r];
}

template <>
std::int64_t* key_rows<std::int64_t>(path_work& work, std::int32_t r)
{
    return work.wide[r];
}

// key = min(key, old[a]) for a = a0..a1.
template <typename Key>
void take_min_of(Key& key, const Key* old, std::int32_t a0, std::int32_t a1)
{
    for (std::int32_t a = a0; a <= a1; ++a) {
        key = old[a] < key ? old[a] : key;
    }
}

// lowest_error_path with keys cost * 256 + index in Key. Keys at or above
// UNREACHED mark values no path reaches: a row starts there and takes
// minima, and adding a row's squared errors keeps such keys below twice
// UNREACHED while the sums of reachable ones stay below it, so no entry
// needs a test of its own. A row's entries from its width up to that of
// the widest window (rounded up to a vector) stay unreached, as do
// PATH_PAD entries on either side, so rows are worked a vector at a time
// and a shifted read needs no check at the ends.
template <typename Key, bool FULL_ROWS>
[[gnu::always_inline]] inline std::int64_t lowest_path(const std::uint8_t* x, const search_windows& win,
                                                       const diff_set& s, std::int64_t bound, const std::int64_t* rest,
                                                       path_work& work, std::uint8_t& first, std::uint8_t* codes)
{
    using keys = typename key_lanes<Key>::keys;
    using adds = typename key_lanes<Key>::adds;
    constexpr std::int32_t LANES = sizeof(keys) / sizeof(Key);
    static_assert(LANES <= PATH_PAD);
    constexpr Key UNREACHED = Key{1} << (sizeof(Key) == 4 ? 30 : 40);
    const keys unreached = keys{} + UNREACHED;
    const keys low_byte = keys{} + 0xFF;
    keys index{};
    for (std::int32_t t = 0; t < LANES; ++t) {
        index[t] = t;
    }

    const std::int32_t tol = win.tol;
    const std::int32_t span = 2 * tol + 1 < BLOCK_SIZE ? 2 * tol + 1 : BLOCK_SIZE;
    const std::int32_t widest = (span + LANES - 1) / LANES * LANES;
    const std::int32_t pad = span + LANES;  // at most PATH_PAD
    Key* old = key_rows<Key>(work, 0) + PATH_PAD;
    Key* cur = key_rows<Key>(work, 1) + PATH_PAD;
    for (std::int32_t j = -pad; j < widest + pad; ++j) {
        old[j] = UNREACHED;
        cur[j] = UNREACHED;
    }
    // square[t + tol]: (t^2) * 256 for an error t of -tol..tol, then zeros
    // for the entries beyond a window's width.
    std::int32_t* square = work.square;
    for (std::int32_t t = -tol; t <= tol; ++t) {
        square[t + tol] = (t * t) << 8;
    }
    for (std::int32_t t = tol + 1; t <= tol + LANES; ++t) {
        square[t + tol] = 0;
    }
    const std::int32_t last = s.count - 1;
    for (std::int32_t j = 0; j < win.width[0]; ++j) {
        old[j] = static_cast<Key>(square[win.lo[0] + j - x[0] + tol] | j);
    }
    for (std::int32_t i = 1; i < win.count; ++i) {
        const std::int32_t lo_p = win.lo[i - 1];
        const std::int32_t wp = win.width[i - 1];
        const std::int32_t lo = win.lo[i];
        const std::int32_t w = win.width[i];
        const std::int32_t wide = (w + LANES - 1) / LANES * LANES;
        for (std::int32_t j = 0; j < wide; j += LANES) {
            store_lanes(cur + j, unreached);
        }
        const std::int32_t dlo = lo - (lo_p + wp - 1);
        const std::int32_t dhi = lo + w - 1 - lo_p;
        for (std::int32_t v = first_at_least(s, dlo); v <= last && s.value[v] <= dhi; ++v) {
            const std::int32_t shift = lo_p + s.value[v] - lo;  // old index a lands on a + shift
            const Key* from = old - shift;
            // FULL_ROWS: the whole row (one loop length for the row, for rows of
            // a few vectors); else only where the old window lands.
            const std::int32_t j0 = FULL_ROWS || shift < 0 ? 0 : shift - shift % LANES;
            const std::int32_t j1 = FULL_ROWS || wp + shift > w ? wide : wp + shift;
            for (std::int32_t j = j0; j < j1; j += LANES) {
                store_lanes(cur + j, min_lanes(load_lanes<keys>(cur + j), load_lanes<keys>(from + j)));
            }
        }
        if (lo == 0) {
            const std::int32_t a1 = -s.value[0] - lo_p;
            if (a1 >= 0) {
                take_min_of(cur[0], old, 0, a1 < wp - 1 ? a1 : wp - 1);
            }
        }
        if (lo + w - 1 == 255) {
            const std::int32_t a0 = 255 - s.value[last] - lo_p;
            if (a0 <= wp - 1) {
                take_min_of(cur[w - 1], old, a0 > 0 ? a0 : 0, wp - 1);
            }
        }
        for (std::int32_t j = w; j < widest; ++j) {
            cur[j] = UNREACHED;
        }
        std::uint8_t* pred = work.pred[i];
        const std::int32_t* add = square + (lo - x[i] + tol);
        keys row_min = unreached;
        for (std::int32_t j = 0; j < wide; j += LANES) {
            const keys k = load_lanes<keys>(cur + j);
            store_low_bytes(pred + j, k);
            const keys e = __builtin_convertvector(load_lanes<adds>(add + j), keys);
            const keys next = (k & ~low_byte) + (e | (index + j));
            store_lanes(cur + j, next);
            row_min = min_lanes(row_min, next);
        }
        Key least = row_min[0];
        for (std::int32_t t = 1; t < LANES; ++t) {
            least = row_min[t] < least ? row_min[t] : least;
        }
        if (least >= UNREACHED) {
            return -1;
        }
        if (static_cast<std::int64_t>(least >> 8) + (rest != nullptr ? rest[i] : 0) >= bound) {
            return -1;
        }
        Key* t = old;
        old = cur;
        cur = t;
    }
    Key best = UNREACHED;
    take_min_of(best, old, 0, win.width[win.count - 1] - 1);
    const std::int64_t total = static_cast<std::int64_t>(best >> 8);
    if (total >= bound) {
        return -1;
    }
    std::int32_t j = static_cast<std::int32_t>(best & 0xFF);
    for (std::int32_t i = win.count - 1; i >= 1; --i) {
        const std::int32_t a = work.pred[i][j];
        codes[i] = step_code(s, win.lo[i - 1] + a, win.lo[i] + j);
        j = a;
    }
    first = static_cast<std::uint8_t>(win.lo[0] + j);
    return total;
}

// The walk for each kind of row, compiled for the processor the build
// targets (SSE2 on x86) and, on x86, once more for processors with SSE4.1,
// whose minimum of 32-bit lanes is one instruction.
std::int64_t walk_narrow_full(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int64_t bound,
                              const std::int64_t* rest, path_work& work, std::uint8_t& first, std::uint8_t* codes)
{
    return lowest_path<std::int32_t, true>(x, win, s, bound, rest, work, first, codes);
}

std::int64_t walk_narrow(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int64_t bound,
                         const std::int64_t* rest, path_work& work, std::uint8_t& first, std::uint8_t* codes)
{
    return lowest_path<std::int32_t, false>(x, win, s, bound, rest, work, first, codes);
}

std::int64_t walk_wide(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int64_t bound,
                       const std::int64_t* rest, path_work& work, std::uint8_t& first, std::uint8_t* codes)
{
    return lowest_path<std::int64_t, false>(x, win, s, bound, rest, work, first, codes);
}

#if KRALOPAK_X86
[[gnu::target("sse4.1")]] std::int64_t walk_narrow_full_sse41(const std::uint8_t* x, const search_windows& win,
                                                              const diff_set& s, std::int64_t bound,
                                                              const std::int64_t* rest, path_work& work,
                                                              std::uint8_t& first, std::uint8_t* codes)
{
    return lowest_path<std::int32_t, true>(x, win, s, bound, rest, work, first, codes);
}

[[gnu::target("sse4.1")]] std::int64_t walk_narrow_sse41(const std::uint8_t* x, const search_windows& win,
                                                         const diff_set& s, std::int64_t bound,
                                                         const std::int64_t* rest, path_work& work, std::uint8_t& first,
                                                         std::uint8_t* codes)
{
    return lowest_path<std::int32_t, false>(x, win, s, bound, rest, work, first, codes);
}
#endif

}  // namespace

std::int64_t lowest_error_path_on(bool sse41, const std::uint8_t* x, const search_windows& win, const diff_set& s,
                                  std::int64_t bound, const std::int64_t* rest, path_work& work, std::uint8_t& first,
                                  std::uint8_t* codes)
{
    // A path's squared error is at most 256 tol^2: below 2^22 up to tol 127,
    // where 32-bit keys do. Windows up to 31 wide (8 vectors of keys) take
    // whole rows.
#if KRALOPAK_X86
    if (sse41 && win.tol <= 127 && cpu_has(cpu_feature::sse41)) {
        return win.tol <= 15 ? walk_narrow_full_sse41(x, win, s, bound, rest, work, first, codes)
                             : walk_narrow_sse41(x, win, s, bound, rest, work, first, codes);
    }
#else
    (void)sse41;
#endif
    if (win.tol <= 15) {
        return walk_narrow_full(x, win, s, bound, rest, work, first, codes);
    }
    if (win.tol <= 127) {
        return walk_narrow(x, win, s, bound, rest, work, first, codes);
    }
    return walk_wide(x, win, s, bound, rest, work, first, codes);
}

std::int64_t lowest_error_path(const std::uint8_t* x, const search_windows& win, const diff_set& s, std::int64_t bound,
                               const std::int64_t* rest, path_work& work, std::uint8_t& first, std::uint8_t* codes)
{
    return lowest_error_path_on(true, x, win, s, bound, rest, work, first, codes);
}

}  // namespace kralopak::detail
