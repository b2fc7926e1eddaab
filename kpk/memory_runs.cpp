/*
 * Runs the library's stream and file coders over buffers in memory. Each run wraps its input in a
 * fresh memory_in, which the library drains through memory_in::read, while gather appends the
 * output to the result's vector. The status then passes through gathered(), which turns a write
 * failure into std::bad_alloc, so callers see the other statuses as values and lack of memory as
 * an exception.
 */
#include "memory_runs.h"

#include <cstring>
#include <new>

#include "library_io.h"

namespace kpk {

// Hands out the smaller of room and what is left, then moves past it. With 100 bytes and a room of
// 64, the calls give 64, 36 and then 0, still with KRALOPAK_OK. The bytes are used up, so a
// memory_in serves one run.
kralopak_status memory_in::read(void* self, std::uint8_t* dst, std::size_t room, std::size_t* got)
{
    memory_in& m = *static_cast<memory_in*>(self);
    const std::size_t n = room < m.left ? room : m.left;
    std::memcpy(dst, m.data, n);
    m.data += n;
    m.left -= n;
    *got = n;
    return KRALOPAK_OK;
}

namespace {

// The runs' output gathered.
int gather_into(void* self, const std::uint8_t* data, std::size_t size)
{
    auto& out = *static_cast<std::vector<std::uint8_t>*>(self);
    out.insert(out.end(), data, data + size);
    return 1;
}

// The output gathered in memory. Its write fails only when memory runs
// out, which the run ends with as a write failure; gathered() throws it
// once the run is over, off the library's threads.
constexpr kralopak_write_fn gather = kralopak::library_write<gather_into>;

kralopak_status gathered(kralopak_status status)
{
    if (status == KRALOPAK_WRITE_FAILED) {
        throw std::bad_alloc();
    }
    return status;
}

kralopak_file_status gathered(kralopak_file_status status)
{
    if (status == KRALOPAK_FILE_WRITE_FAILED) {
        throw std::bad_alloc();
    }
    return status;
}

}  // namespace

kralopak_params params_of(int qlev, int qbit, int effort, int threads, bool pad)
{
    kralopak_params p;
    kralopak_params_default(&p);
    p.qlev = qlev;
    p.qbit = qbit;
    p.effort = effort;
    p.threads = threads;
    p.pad = pad ? 1 : 0;
    return p;
}

memory_run encode_in_memory(const kralopak_params& p, const std::uint8_t* sound, std::size_t n, kralopak_stats* stats)
{
    memory_run r;
    // Reserved ahead so that gather need not regrow the vector while the output stays within the
    // bound.
    r.out.reserve(kralopak_encode_bound(n, &p));
    memory_in in{sound, n};
    r.status = gathered(kralopak_encode_stream(&p, memory_in::read, &in, gather, &r.out, stats));
    return r;
}

memory_run decode_in_memory(int threads, const std::uint8_t* stream, std::size_t n, kralopak_stats* stats)
{
    memory_run r;
    kralopak_params p;
    kralopak_params_default(&p);
    p.threads = threads;
    // The samples the blocks decode to, from their headers alone.
    kralopak_stats walked;
    kralopak_stats_init(&walked);
    // The walk's status is not needed: it only sizes the output, and the decode below gives the
    // status that is returned.
    walk_in_memory(stream, n, &walked);
    // reserve throws std::length_error above max_size, so a larger count skips it and the vector
    // grows as output comes. The test also keeps the cast to std::size_t from losing bits.
    if (walked.bytes_out <= r.out.max_size()) {
        r.out.reserve(static_cast<std::size_t>(walked.bytes_out));
    }
    memory_in in{stream, n};
    r.status = gathered(kralopak_decode_stream(&p, memory_in::read, &in, gather, &r.out, stats));
    return r;
}

kralopak_status walk_in_memory(const std::uint8_t* stream, std::size_t n, kralopak_stats* stats)
{
    memory_in in{stream, n};
    return kralopak_walk_stream(memory_in::read, &in, stats);
}

memory_file_run encode_file_in_memory(kralopak_file_encoder& e, const std::uint8_t* sound, std::size_t n,
                                      kralopak_stats* stats)
{
    memory_file_run r;
    memory_in in{sound, n};
    r.status = gathered(kralopak_file_encoder_run(&e, memory_in::read, &in, gather, &r.out, stats));
    return r;
}

memory_file_run decode_file_in_memory(kralopak_file_decoder& d, int threads, const std::uint8_t* file, std::size_t n)
{
    memory_file_run r;
    kralopak_params p;
    kralopak_params_default(&p);
    p.threads = threads;
    memory_in in{file, n};
    // No statistics are asked for here; the caller reads what the file held from d, which must
    // therefore outlive the run.
    r.status = gathered(kralopak_file_decoder_run(&d, &p, memory_in::read, &in, gather, &r.out, nullptr));
    return r;
}

}  // namespace kpk
