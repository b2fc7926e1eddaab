// The Python module kralopak._native: the codec library (kralopak.h and
// the .kpk file format, kralopak_file.h) for numpy arrays and bytes. The package kralopak re-exports it; the types are
// in _native.pyi.
//
// Every coding call copies or holds its input, releases the GIL while the
// library works, and turns a failed status into KralopakError carrying the
// library's status text and number (KpkFileError for the file format's,
// with the problem the library found and where). An object that codes in
// pieces takes one call at a time: another thread's call meanwhile raises
// RuntimeError. Nothing here prints or exits.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kralopak.h"
#include "kralopak_file.h"
#include "memory_runs.h"
#include "mix.h"
#include "tradeoff.h"

namespace py = pybind11;

namespace {

using bytes = std::vector<std::uint8_t>;

// --- Errors -------------------------------------------------------------------

// A failed status on its way to Python as KralopakError(message, status,
// decoded): `decoded` the samples before a damaged block, when there are.
struct status_error {
    // Passed to the Python exception as a plain integer, its status attribute.
    kralopak_status status;
    std::string message;
    // A Python reference, so this error has to be thrown, copied and destroyed with the GIL held.
    // The coding functions leave their gil_scoped_release block before they call fail().
    py::object decoded = py::none();
};

// The Python class, made once at import.
py::object error_class;

// Joins the library's text and the context as "text (context)", or gives the text alone when the
// context is empty. The translator registered at import turns the thrown struct into the Python
// exception.
[[noreturn]] void fail(kralopak_status status, const std::string& context, py::object decoded = py::none())
{
    std::string message = kralopak_status_text(status);
    if (!context.empty()) {
        message += " (" + context + ")";
    }
    throw status_error{status, message, std::move(decoded)};
}

// --- Buffers in -------------------------------------------------------------------

// An object's buffer, held for the length of a call, with whatever strides
// its exporter gives it (a reversed or strided view among them). Needs the
// GIL.
class held_buffer {
public:
    explicit held_buffer(const py::handle& o)
    {
        // Asks for strides and a format but not for write access, so read-only objects such as
        // bytes are accepted. On failure Python's error is already set and is passed on; the
        // destructor does not run for an object whose constructor threw, so no view is released
        // that was not obtained.
        if (PyObject_GetBuffer(o.ptr(), &v_, PyBUF_RECORDS_RO) != 0) {
            throw py::error_already_set();
        }
    }
    ~held_buffer()
    {
        PyBuffer_Release(&v_);
    }
    // A copy would release the same view a second time.
    held_buffer(const held_buffer&) = delete;
    held_buffer& operator=(const held_buffer&) = delete;

    Py_ssize_t itemsize() const
    {
        return v_.itemsize;
    }
    std::size_t size() const
    {
        // The length in bytes, not in items: the two agree only when itemsize() is 1.
        return static_cast<std::size_t>(v_.len);
    }

    // Whether its items are unsigned bytes (format "B", in any byte order).
    bool of_unsigned_bytes() const
    {
        // A missing format means unsigned bytes in the buffer protocol. Otherwise "B" passes, as
        // does "B" after one byte-order mark, such as "<B"; "b", signed bytes, does not.
        const std::string f = v_.format == nullptr ? "B" : v_.format;
        return f == "B" || (f.size() == 2 && std::strchr("@=<>!", f[0]) != nullptr && f[1] == 'B');
    }

    // Its first `most` bytes (all of them by default) in C order, as
    // bytes(memoryview(o)) has them. Requires: itemsize() 1.
    std::vector<std::uint8_t> copy(std::size_t most = SIZE_MAX) const
    {
        // Asking for more than there is gives what there is, so the default SIZE_MAX means the
        // whole buffer.
        const std::size_t n = std::min(size(), most);
        std::vector<std::uint8_t> out(n);
        if (n == 0) {
            return out;
        }
        // Older Pythons declare the view of these calls without const.
        auto* const view = const_cast<Py_buffer*>(&v_);
        // In a C-contiguous view the first n bytes in memory are also the first n in index order,
        // so one memcpy does for any n.
        if (PyBuffer_IsContiguous(view, 'C') != 0) {
            std::memcpy(out.data(), v_.buf, n);
        } else if (n == size()) {
            // PyBuffer_ToContiguous copies a whole view and refuses another length, which is why a
            // shorter prefix goes through the loop below.
            if (PyBuffer_ToContiguous(out.data(), view, v_.len, 'C') != 0) {
                throw py::error_already_set();
            }
        } else {
            // Only the first n, index by index in C order.
            std::vector<Py_ssize_t> at(static_cast<std::size_t>(v_.ndim), 0);
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = *static_cast<const std::uint8_t*>(PyBuffer_GetPointer(view, at.data()));
                // Steps the index like an odometer, last dimension fastest. For shape (2, 3), the
                // index (0, 2) first becomes (0, 3), which equals the shape there, so that place
                // returns to 0 and the carry makes (1, 0).
                for (int d = v_.ndim - 1; d >= 0 && ++at[static_cast<std::size_t>(d)] == v_.shape[d]; --d) {
                    at[static_cast<std::size_t>(d)] = 0;
                }
            }
        }
        return out;
    }

private:
    Py_buffer v_;
};

// --- Samples in ---------------------------------------------------------------------

// The 8-bit mono samples for any accepted input: uint8 as it is (mixed when
// it has channels), int16, float32 and float64 sound mixed to mono and
// rounded as kpk does (mix.h). A 2-D array is frames by channels. Needs
// the GIL.
template <class T>
bytes mixed(const py::array& a)
{
    // Gives a C-ordered array of T in native byte order, converting into a new array where a has
    // another layout. mix_frames is then free to treat the samples as plain interleaved memory.
    const auto arr = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
    const std::size_t frames = a.ndim() == 0 ? 0 : static_cast<std::size_t>(a.shape(0));
    // A 1-D array is one channel; in a 2-D array the second dimension counts the channels, so
    // shape (1000, 2) is 1000 stereo frames.
    const std::size_t channels = a.ndim() == 2 ? static_cast<std::size_t>(a.shape(1)) : 1;
    bytes out(frames);
    // Single-channel uint8 sound is already in the codec's form, and a copy gives what mixing
    // would give.
    if (std::is_same_v<T, std::uint8_t> && channels == 1) {
        std::memcpy(out.data(), arr.data(), frames);
    } else if (frames > 0) {
        // The mean of no channels would be 0 / 0, a NaN that the mixer turns into 128, so the call
        // would quietly return silence. An array with no frames passes as empty sound.
        if (channels == 0) {
            throw py::value_error("samples: an array with no channels");
        }
        // As an example, an int16 frame of 16384 and 0 has the values 0.5 and 0, a mean of 0.25,
        // and becomes floor(128 + 32 + 0.5) = 160.
        kralopak::mix::mix_frames(arr.data(), frames, channels, out.data());
    }
    return out;
}

// The samples of an array, by its type's kind and size (an unpickled
// dtype or one with metadata is not numpy's own object, and another byte
// order is converted).
bytes array_samples(const py::array& a)
{
    // Checked before the type, so that mixed() has one or two dimensions to read.
    if (a.ndim() != 1 && a.ndim() != 2) {
        throw py::value_error("samples: a 1-D array of samples or a 2-D array of frames by channels, not " +
                              std::to_string(a.ndim()) + "-D");
    }
    const py::dtype t = a.dtype();
    // The kind letter says unsigned, signed or floating-point and the size says how wide; neither
    // depends on the byte order, so big-endian int16 is accepted here and converted in mixed().
    const char kind = t.kind();
    const py::ssize_t size = t.itemsize();
    if (kind == 'u' && size == 1) {
        return mixed<std::uint8_t>(a);
    }
    if (kind == 'i' && size == 2) {
        return mixed<std::int16_t>(a);
    }
    if (kind == 'f' && size == 4) {
        return mixed<float>(a);
    }
    if (kind == 'f' && size == 8) {
        return mixed<double>(a);
    }
    // Other types are refused instead of converted, since their scale would be a guess: int8 and
    // int32 end here, and so does a 16-bit float.
    throw py::type_error("samples: uint8, int16, float32 or float64, not " +
                         py::str(static_cast<const py::handle&>(t)).cast<std::string>());
}

// Sends bytes-like objects and numpy arrays to their own paths and returns a copy of the samples
// in both cases. Coding can therefore go on without the GIL while Python code changes the original
// object.
bytes samples_of(const py::object& samples)
{
    if (py::isinstance<py::bytes>(samples) || py::isinstance<py::bytearray>(samples) ||
        py::isinstance<py::memoryview>(samples)) {
        const held_buffer b(samples);
        // True of bytes and bytearray, and of a memoryview whose items are unsigned bytes. They
        // are read as mono samples in C order, whatever the view's shape, so a 2-D memoryview of
        // bytes is not mixed as frames by channels.
        if (b.of_unsigned_bytes()) {
            return b.copy();
        }
        // A memoryview of other items: as the array of them.
        const py::array a = py::array::ensure(samples);
        // ensure() gives a null array, with Python's error cleared, when numpy cannot take the
        // view, so the error has to be raised here.
        if (!a) {
            throw py::type_error("samples: a memoryview of unsigned bytes, or of what a numpy array holds");
        }
        return array_samples(a);
    }
    if (!py::isinstance<py::array>(samples)) {
        throw py::type_error("samples: a numpy array (uint8, int16, float32 or float64) or bytes");
    }
    // The type was checked above, so this adds a reference to the same array and converts nothing.
    return array_samples(py::reinterpret_borrow<py::array>(samples));
}

// Copies into a new Python object, so it needs the GIL and leaves b free to go.
py::bytes to_bytes(const bytes& b)
{
    return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}

py::array_t<std::uint8_t> to_array(const bytes& b)
{
    py::array_t<std::uint8_t> out(static_cast<py::ssize_t>(b.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!b.empty()) {
        std::memcpy(out.mutable_data(), b.data(), b.size());
    }
    return out;
}

// The bytes of any object with the buffer protocol (bytes, bytearray,
// memoryview, a uint8 array), in order whatever its strides: the first
// `most` of them (all by default). Needs the GIL.
bytes data_of(const py::object& data, std::size_t most = SIZE_MAX)
{
    if (!PyObject_CheckBuffer(data.ptr())) {
        throw py::type_error("data: bytes, bytearray, memoryview or a uint8 array");
    }
    const held_buffer b(data);
    // Wider items are refused because their bytes would depend on the machine's byte order. An
    // empty buffer of any item size is let through and becomes empty data below.
    if (b.itemsize() != 1 && b.size() > 0) {
        throw py::type_error("data: a buffer of bytes, not of " + std::to_string(b.itemsize()) + "-byte items");
    }
    // copy() requires items of one byte, so an empty buffer of wider items is answered here
    // without calling it.
    return b.itemsize() == 1 ? b.copy(most) : bytes();
}

// --- Coding ------------------------------------------------------------------

using kpk::params_of;

// Names the settings together, since the library's status does not say which of them was out of
// range.
std::string params_text(const kralopak_params& p)
{
    return "qlev " + std::to_string(p.qlev) + ", qbit " + std::to_string(p.qbit) + ", effort " +
           std::to_string(p.effort) + ", threads " + std::to_string(p.threads);
}

// The stream of samples[0..n-1] with p, and its statistics when stats is
// not null, coded with the GIL released: every encode goes this way.
// Throws status_error naming the settings for one out of its range.
bytes encode_samples(const std::uint8_t* samples, std::size_t n, const kralopak_params& p, kralopak_stats* stats)
{
    // Declared outside the unlocked block so that the result outlives it. Inside the block no
    // Python object may be touched: samples has to point to memory that no Python code can move or
    // free meanwhile, which the callers ensure by passing vectors of their own.
    kpk::memory_run r;
    {
        py::gil_scoped_release unlocked;
        r = kpk::encode_in_memory(p, samples, n, stats);
    }
    // Here the GIL is held again, as fail() needs for its Python object.
    if (r.status != KRALOPAK_OK) {
        fail(r.status, params_text(p));
    }
    return std::move(r.out);
}

bytes encode_samples(const bytes& samples, const kralopak_params& p, kralopak_stats* stats)
{
    return encode_samples(samples.data(), samples.size(), p, stats);
}

// Throws status_error (KRALOPAK_INVALID) when p holds a setting out of
// its range.
void check_params(const kralopak_params& p)
{
    // Codes no samples, so the library's own range check decides and no second copy of the ranges
    // is kept here. With qbit 9 the error's context reads "qlev 1, qbit 9, effort 1, threads 1"
    // for an Encoder with the other settings at their defaults.
    encode_samples(nullptr, 0, p, nullptr);
}

// A stream decoded with the GIL released: its samples, and its statistics
// when stats is not null. A damaged stream throws status_error with the
// samples before the damage.
bytes decode_stream(const bytes& stream, int threads, kralopak_stats* stats)
{
    kpk::memory_run r;
    {
        py::gil_scoped_release unlocked;
        r = kpk::decode_in_memory(threads, stream.data(), stream.size(), stats);
    }
    const kralopak_status s = r.status;
    // These two statuses mean damage after some good blocks, so what was decoded goes along with
    // the error. With 768 samples in r.out the context says 3 whole blocks before it.
    if (s == KRALOPAK_TRUNCATED || s == KRALOPAK_BAD_DEPTH) {
        fail(s, std::to_string(r.out.size() / KRALOPAK_BLOCK_SAMPLES) + " whole blocks before it", to_array(r.out));
    }
    if (s != KRALOPAK_OK) {
        // An invalid argument can here be the thread count, so the message gives its value; other
        // failures carry the library's text alone.
        fail(s, s == KRALOPAK_INVALID ? "threads " + std::to_string(threads) : std::string());
    }
    return std::move(r.out);
}

// What a stream's block headers say, without decoding it: its statistics,
// as decode_stream gives them. A damaged stream raises as decode_stream
// does (its samples before the damage decoded only then).
kralopak_stats walk_stream(const bytes& stream)
{
    kralopak_stats st;
    // Has to come before the call, because the record carries its own size and the library fills
    // no more of it than that size says.
    kralopak_stats_init(&st);
    kralopak_status s;
    {
        py::gil_scoped_release unlocked;
        s = kpk::walk_in_memory(stream.data(), stream.size(), &st);
    }
    if (s == KRALOPAK_TRUNCATED || s == KRALOPAK_BAD_DEPTH) {
        // Called for the exception it throws, which carries the samples before the damage; the
        // walk itself decodes none. Should it return, the test below still throws with the walk's
        // status.
        decode_stream(stream, 1, nullptr);
    }
    if (s != KRALOPAK_OK) {
        fail(s, "");
    }
    return st;
}

// --- One call at a time -------------------------------------------------------------

// Marks an object busy for the length of one call on it. Its coding runs
// with the GIL released, so another thread could call it meanwhile: that
// call raises RuntimeError instead of sharing the object's state. Made
// and destroyed with the GIL held.
class one_call {
public:
    one_call(bool& busy, const char* object) : busy_(busy)
    {
        // Test and set both happen with the GIL held and nothing between them lets it go, so two
        // threads cannot both find the object free. When this throws, the destructor does not run,
        // and the mark of the call in progress stays in place.
        if (busy_) {
            throw std::runtime_error(std::string(object) + ": in use by another thread");
        }
        busy_ = true;
    }
    ~one_call()
    {
        // Runs on the way out of an exception as well, so a failed call does not leave the object
        // locked.
        busy_ = false;
    }
    // A copy would clear the mark when it went, while the first guard's call was still running.
    one_call(const one_call&) = delete;
    one_call& operator=(const one_call&) = delete;

private:
    // Refers to the flag inside the object, so the guard must not outlive it; the methods here
    // keep it as a local variable.
    bool& busy_;
};

// --- Statistics ----------------------------------------------------------------

// What a run did, as kpk's summary reports it.
struct stats {
    kralopak_stats s{};
    std::uint64_t samples = 0;  // the samples coded (padding included), or decoded
    double bits = 0;            // the stream's bits per sample of the sound: in, or decoded

    // An encode's figures: bits per input sample.
    static stats of_encode(const kralopak_stats& s)
    {
        // The two figures use different counts on purpose. For 1000 input samples padded to 4
        // blocks, samples is 1024, but the bits are spread over the 1000 that came in. bytes_in
        // serves as the sample count because an input sample is one byte.
        return {s, s.blocks * KRALOPAK_BLOCK_SAMPLES, per_sample(s.bytes_out, s.bytes_in)};
    }
    // A decode's figures: bits per decoded sample.
    static stats of_decode(const kralopak_stats& s, std::uint64_t samples)
    {
        // The coded bytes are the input of a decode, so bytes_in stands where bytes_out does for
        // an encode.
        return {s, samples, per_sample(s.bytes_in, samples)};
    }
    static double per_sample(std::uint64_t bytes, std::uint64_t samples)
    {
        // Empty sound gives 0 bits instead of a division by zero.
        return samples == 0 ? 0.0 : 8.0 * static_cast<double>(bytes) / static_cast<double>(samples);
    }
    double snr_db() const
    {
        // No error at all gives infinity, which also avoids the division by zero. Otherwise it is
        // ten times the logarithm of the energy ratio: a signal energy of 10000 over an error
        // energy of 100 gives 20 dB.
        return s.error_energy == 0 ? std::numeric_limits<double>::infinity()
                                   : 10.0 * std::log10(s.signal_energy / s.error_energy);
    }
    std::vector<std::uint64_t> depths() const
    {
        return {std::begin(s.depths), std::end(s.depths)};
    }
    std::string repr() const
    {
        return "<kralopak.Stats " + std::to_string(s.blocks) + " blocks, " + std::to_string(s.bytes_in) +
               " bytes in, " + std::to_string(s.bytes_out) + " out>";
    }
};

// --- Streams in pieces -------------------------------------------------------------

// Samples in pieces of any length to whole coded blocks; the last partial
// block at finish().
class encoder {
public:
    // Fixes the thread count at 1 and checks the settings at once, so a bad value raises from the
    // constructor and not from a later encode().
    encoder(int qlev, int qbit, int effort, bool pad) : p_(params_of(qlev, qbit, effort, 1, pad))
    {
        check_params(p_);
    }

    py::bytes encode(const py::object& samples)
    {
        // Taken before anything else is touched. The library reads held_ with the GIL released,
        // and a second call that appended to it could move its memory.
        const one_call call(busy_, "Encoder");
        check_open();
        // Converted before held_ changes, so input of a wrong type raises with the waiting samples
        // untouched.
        const bytes more = samples_of(samples);
        held_.insert(held_.end(), more.begin(), more.end());
        // With 100 samples waiting and 500 new ones there are 600: 512 are coded now as two blocks
        // and 88 wait for the next call.
        const std::size_t whole = held_.size() / KRALOPAK_BLOCK_SAMPLES * KRALOPAK_BLOCK_SAMPLES;
        kralopak_params p = p_;
        // Padding belongs to the end of the sound; this call is given whole blocks and leaves the
        // remainder in held_.
        p.pad = 0;
        const bytes out = encode_samples(held_.data(), whole, p, nullptr);
        // Removed after the coding, which reads them in place. Fewer than 256 samples are left.
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(whole));
        return to_bytes(out);
    }

    py::bytes finish()
    {
        const one_call call(busy_, "Encoder");
        check_open();
        // held_ has fewer than 256 samples here, so this gives one padded block, or nothing when
        // none are waiting or pad is off.
        const bytes out = encode_samples(held_, p_, nullptr);
        held_.clear();
        // Set once the coding has succeeded. From then on encode() and finish() raise ValueError
        // through check_open().
        finished_ = true;
        return to_bytes(out);
    }

private:
    void check_open() const
    {
        // Samples added after the last partial block would not continue the same stream, so a
        // finished object stays closed.
        if (finished_) {
            throw py::value_error("Encoder: already finished");
        }
    }

    // The settings with the caller's pad; encode() changes a copy and finish() uses this one.
    kralopak_params p_;
    // Samples that do not yet fill a block, fewer than 256 between calls.
    bytes held_;
    bool finished_ = false;
    bool busy_ = false;
};

// A stream in pieces of any size to the samples of each block as it
// completes.
class decoder {
public:
    decoder() : d_(kralopak_decoder_new())
    {
        // Throwing from the constructor skips the destructor, and here there is nothing to free.
        if (d_ == nullptr) {
            fail(KRALOPAK_NO_MEMORY, "a decoder");
        }
    }
    ~decoder()
    {
        kralopak_decoder_free(d_);
    }
    // Two objects with the same d_ would free it twice.
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;

    py::array_t<std::uint8_t> decode(const py::object& data)
    {
        // d_ is used below without the GIL, so this mark is what keeps two threads from working on
        // one decoder.
        const one_call call(busy_, "Decoder");
        const bytes in = data_of(data);
        bytes out;
        kralopak_status s;
        {
            py::gil_scoped_release unlocked;
            std::size_t at = 0;
            std::size_t used = 0;
            std::uint8_t block[KRALOPAK_BLOCK_SAMPLES];
            // Takes one block a turn and moves on by the bytes the library says it used. The loop
            // ends when the library wants more input or meets an error; in is dropped after the
            // call, so the beginning of an unfinished block has to live in d_.
            while ((s = kralopak_decoder_next(d_, in.data() + at, in.size() - at, &used, block)) == KRALOPAK_BLOCK) {
                at += used;
                out.insert(out.end(), block, block + KRALOPAK_BLOCK_SAMPLES);
            }
        }
        // Wanting more input is the normal way for a piece to end; any other status is a failure.
        // The message counts blocks from the start of the stream, while the samples attached are
        // those of this call, earlier ones having been returned already.
        if (s != KRALOPAK_NEED_INPUT) {
            fail(s, "after " + std::to_string(blocks_ + out.size() / KRALOPAK_BLOCK_SAMPLES) + " whole blocks",
                 to_array(out));
        }
        blocks_ += out.size() / KRALOPAK_BLOCK_SAMPLES;
        return to_array(out);
    }

    void finish()
    {
        const one_call call(busy_, "Decoder");
        // The library's decoder knows whether it stopped between blocks or inside one; this asks
        // it and turns the second case into an exception.
        const kralopak_status s = kralopak_decoder_finish(d_);
        if (s != KRALOPAK_OK) {
            fail(s, "after " + std::to_string(blocks_) + " whole blocks");
        }
    }

private:
    kralopak_decoder* d_;
    // Blocks returned by earlier calls, kept for the position in error messages.
    std::uint64_t blocks_ = 0;
    bool busy_ = false;
};

// --- The .kpk file format ------------------------------------------------------------

// A failed file status on its way to Python as KpkFileError(message,
// status, problem, offset, segment).
struct file_error {
    // Numbered separately from kralopak_status, so the same integer can mean something else in a
    // KralopakError that is not a KpkFileError.
    kralopak_file_status status;
    std::string message;
    // The detail alone, while message may join it to the status's text.
    std::string problem;
    // Stays None for a status that has no place in the file, such as a refused tag.
    py::object offset = py::none();
    py::object segment = py::none();
};

// Set at import, as error_class is, and used by the exception translator.
py::object file_error_class;

// Throws file_error: the status's text and the problem, and for a
// damaged, cut or mismatching file where the decoder found it (*where,
// when not null).
[[noreturn]] void fail_file(kralopak_file_status status, const std::string& problem,
                            const kralopak_file_info* where = nullptr)
{
    // The status's text and the problem, once: many of the library's
    // problems begin or end with that text, or are it.
    const std::string text = kralopak_file_status_text(status);
    // The message starts as the status's text, which is what remains when problem is empty.
    file_error e{status, text, problem};
    // The length is tested first because the second comparison subtracts the two sizes, which
    // would wrap round for a problem shorter than the text.
    const bool has_text =
        problem.size() >= text.size() && (problem.compare(0, text.size(), text) == 0 ||
                                          problem.compare(problem.size() - text.size(), text.size(), text) == 0);
    // A problem that already begins or ends with the text stands by itself; otherwise the two are
    // joined as "text: problem".
    if (has_text) {
        e.message = problem;
    } else if (!problem.empty()) {
        e.message += ": " + problem;
    }
    // The four statuses that concern the contents of a file. For others, such as a lack of memory,
    // the offset in the info would mean nothing and is left out.
    const bool located = status == KRALOPAK_FILE_BAD_HEADER || status == KRALOPAK_FILE_CUT ||
                         status == KRALOPAK_FILE_DAMAGED || status == KRALOPAK_FILE_CHECKSUM;
    if (where != nullptr && located) {
        e.offset = py::int_(where->problem_offset);
        // A negative segment means the problem lies in none, which Python sees as None.
        if (where->problem_segment >= 0) {
            e.segment = py::int_(where->problem_segment);
        }
    }
    throw e;
}

// Lets unique_ptr free the library's object on every way out, exceptions included. unique_ptr does
// not call it for a null pointer.
struct free_file_encoder {
    void operator()(kralopak_file_encoder* e) const
    {
        kralopak_file_encoder_free(e);
    }
};
struct free_file_decoder {
    void operator()(kralopak_file_decoder* d) const
    {
        kralopak_file_decoder_free(d);
    }
};
using file_encoder_ptr = std::unique_ptr<kralopak_file_encoder, free_file_encoder>;
using file_decoder_ptr = std::unique_ptr<kralopak_file_decoder, free_file_decoder>;

// A file encoder at `rate` Hz with p's settings and the tags (a mapping
// of str to str, in its order). Throws status_error for a setting out of
// range, file_error for a rate out of range (KRALOPAK_FILE_INVALID) or a
// tag the format cannot hold (KRALOPAK_FILE_BAD_TAG), TypeError for tags
// that are not a mapping of str.
file_encoder_ptr new_file_encoder(const kralopak_params& p, std::int64_t rate, const py::object& tags)
{
    // Settings are checked first and by themselves, so a bad one raises KralopakError with its
    // values; a null encoder further down can then be reported as a lack of memory.
    check_params(p);
    // Compared while still 64 bits wide. Narrowed first, a rate of 4294967297 would become 1 and
    // pass.
    if (rate < 1 || rate > static_cast<std::int64_t>(KRALOPAK_FILE_RATE_MAX)) {
        fail_file(KRALOPAK_FILE_INVALID, "a sample rate of " + std::to_string(rate) + " Hz (1 to " +
                                             std::to_string(KRALOPAK_FILE_RATE_MAX) + ")");
    }
    file_encoder_ptr e(kralopak_file_encoder_new(&p, static_cast<std::uint32_t>(rate)));
    if (!e) {
        fail_file(KRALOPAK_FILE_NO_MEMORY, "a file encoder");
    }
    if (tags.is_none()) {
        return e;
    }
    if (!py::isinstance<py::dict>(tags)) {
        throw py::type_error("tags: a dict of str keys to str values");
    }
    // A Python dict yields its items in the order they were added, and the tags are handed to the
    // encoder in that order.
    for (const auto& [k, v] : py::reinterpret_borrow<py::dict>(tags)) {
        if (!py::isinstance<py::str>(k) || !py::isinstance<py::str>(v)) {
            throw py::type_error("tags: a dict of str keys to str values, not " + py::repr(k).cast<std::string>() +
                                 ": " + py::repr(v).cast<std::string>());
        }
        const std::string key = k.cast<std::string>();
        const std::string value = v.cast<std::string>();
        // The library takes C strings, which end at the first NUL, so a longer value would be cut
        // there without an error.
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
            fail_file(KRALOPAK_FILE_BAD_TAG, "tag " + py::repr(k).cast<std::string>() + " holds a NUL character");
        }
        if (kralopak_file_encoder_tag(e.get(), key.c_str(), value.c_str()) != KRALOPAK_FILE_OK) {
            // The problem text belongs to the encoder, so it is copied into the exception before e
            // is destroyed on the way out.
            fail_file(KRALOPAK_FILE_BAD_TAG, kralopak_file_encoder_problem(e.get()));
        }
    }
    return e;
}

// What a decoder has read of its file's header and trailer.
kralopak_file_info info_of(const kralopak_file_decoder* d)
{
    kralopak_file_info info;
    // Sets up the record before the library is asked to fill it, as walk_stream does with its
    // statistics.
    kralopak_file_info_init(&info);
    kralopak_file_decoder_info(d, &info);
    return info;
}

py::dict tags_of(const kralopak_file_decoder* d, const kralopak_file_info& info)
{
    py::dict out;
    for (std::uint64_t i = 0; i < info.tags; ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        // The two pointers are used only after success. The text is copied into Python strings at
        // once, so the dict does not depend on the decoder afterwards.
        if (kralopak_file_decoder_tag(d, static_cast<std::size_t>(i), &key, &value) == KRALOPAK_FILE_OK) {
            out[py::str(key)] = py::str(value);
        }
    }
    return out;
}

// A decoded .kpk file: its samples and what its header and trailer say.
struct kpk_file {
    py::array_t<std::uint8_t> samples;
    std::uint32_t rate = 0;
    py::dict tags;
    int version = 0;
    int qlev = 0;
    int qbit = 0;
    int effort = 0;
    std::uint64_t header_bytes = 0;
    std::uint64_t stream_bytes = 0;
    std::uint64_t blocks = 0;

    // Copies the samples, the figures and the tags out of the decoder, which may be freed as soon
    // as this returns. It makes Python objects, so it needs the GIL.
    kpk_file(const kralopak_file_decoder* d, const bytes& decoded) : samples(to_array(decoded))
    {
        const kralopak_file_info info = info_of(d);
        rate = info.rate;
        tags = tags_of(d, info);
        version = info.version;
        qlev = info.qlev;
        qbit = info.qbit;
        effort = info.effort;
        header_bytes = info.header_bytes;
        stream_bytes = info.stream_bytes;
        blocks = info.blocks;
    }

    std::string repr() const
    {
        return "<kralopak.KpkFile " + std::to_string(samples.size()) + " samples at " + std::to_string(rate) +
               " Hz, qlev " + std::to_string(qlev) + " qbit " + std::to_string(qbit) + " effort " +
               std::to_string(effort) + ", " + std::to_string(tags.size()) + " tags>";
    }
};

// Samples in pieces of any length to a .kpk file in pieces: the header and
// the whole blocks as they come, the last block and the trailer at finish().
class file_encoder {
public:
    // All checking is left to new_file_encoder, so this raises the same errors as encode_file().
    // The thread count is fixed at 1.
    file_encoder(std::int64_t rate, int qlev, int qbit, int effort, bool pad, const py::object& tags)
        : e_(new_file_encoder(params_of(qlev, qbit, effort, 1, pad), rate, tags))
    {}

    py::bytes encode(const py::object& samples)
    {
        const one_call call(busy_, "FileEncoder");
        const bytes in = samples_of(samples);
        return to_bytes(put(in.data(), in.size(), false));
    }

    py::bytes finish()
    {
        const one_call call(busy_, "FileEncoder");
        return to_bytes(put(nullptr, 0, true));
    }

private:
    // Does the work of both encode() and finish(), which differ in the library call made and in
    // the bound asked for. The caller holds the busy mark.
    bytes put(const std::uint8_t* samples, std::size_t n, bool last)
    {
        // Asked before each call, because the room needed depends on what the encoder still holds
        // as well as on n.
        const std::size_t room =
            last ? kralopak_file_encoder_finish_bound(e_.get()) : kralopak_file_encoder_put_bound(e_.get(), n);
        // SIZE_MAX stands for a size that cannot be expressed, and is caught before the vector
        // tries to allocate it.
        if (room == SIZE_MAX) {
            fail_file(KRALOPAK_FILE_NO_MEMORY, std::to_string(n) + " samples at once");
        }
        // Allocated at the bound, so the library has room for the whole result in one call; the
        // vector is cut to the bytes written at the end.
        bytes out(room);
        std::size_t written = 0;
        kralopak_file_status s;
        {
            py::gil_scoped_release unlocked;
            s = last ? kralopak_file_encoder_finish(e_.get(), out.data(), out.size(), &written)
                     : kralopak_file_encoder_put(e_.get(), samples, n, out.data(), out.size(), &written);
        }
        if (s != KRALOPAK_FILE_OK) {
            // The settings and the rate were accepted at construction, so an invalid call at this
            // point is reported as one made after finish().
            fail_file(s, s == KRALOPAK_FILE_INVALID ? "FileEncoder: already finished"
                                                    : kralopak_file_encoder_problem(e_.get()));
        }
        out.resize(written);
        return out;
    }

    file_encoder_ptr e_;
    bool busy_ = false;
};

// A .kpk file in pieces of any size to its samples as they are sure: the
// padding of the last block dropped, every checksum checked at finish().
class file_decoder {
public:
    file_decoder() : d_(kralopak_file_decoder_new())
    {
        // Checked here so that the methods can use d_ without testing it.
        if (!d_) {
            fail_file(KRALOPAK_FILE_NO_MEMORY, "a file decoder");
        }
    }

    py::array_t<std::uint8_t> decode(const py::object& data)
    {
        const one_call call(busy_, "FileDecoder");
        const bytes in = data_of(data);
        bytes out;
        kralopak_file_status s;
        {
            py::gil_scoped_release unlocked;
            const std::uint8_t* at = in.data();
            std::size_t left = in.size();
            // A full output piece is not an error: the library has moved at and left past what it
            // took, and the next turn goes on from there. The loop needs at least one turn even
            // for empty data, since s is set inside it.
            do {
                s = next(&at, &left, out);
            } while (s == KRALOPAK_FILE_NO_ROOM);
        }
        // Asking for more input is the success case here, and even a complete file ends this way:
        // its checksums are judged in finish().
        if (s != KRALOPAK_FILE_NEED_INPUT) {
            failed(s);
        }
        return to_array(out);
    }

    py::array_t<std::uint8_t> finish()
    {
        const one_call call(busy_, "FileDecoder");
        bytes out;
        kralopak_file_status s;
        {
            py::gil_scoped_release unlocked;
            do {
                // A small buffer is enough because the loop comes back for more as long as the
                // library reports no room, adding each part to out.
                std::uint8_t last[2 * KRALOPAK_BLOCK_SAMPLES];
                std::size_t written = 0;
                s = kralopak_file_decoder_finish(d_.get(), last, sizeof last, &written);
                out.insert(out.end(), last, last + written);
            } while (s == KRALOPAK_FILE_NO_ROOM);
        }
        // Samples already gathered in out are not returned when a check fails, so a return from
        // finish() means that the library accepted the file.
        if (s != KRALOPAK_FILE_OK) {
            failed(s);
        }
        return to_array(out);
    }

    // A field of the header, or None before the header is read.
    template <class T>
    py::object header_field(T kralopak_file_info::*field)
    {
        // Even reading a property takes the mark, because a decode() in another thread may be
        // changing d_ with the GIL released. Such a read raises RuntimeError.
        const one_call call(busy_, "FileDecoder");
        const kralopak_file_info info = info_of(d_.get());
        // Before the header has been read the field has no value from the file, and None keeps
        // that apart from a real 0.
        return info.header_read ? py::cast(info.*field) : py::none();
    }

    py::object tags()
    {
        const one_call call(busy_, "FileDecoder");
        const kralopak_file_info info = info_of(d_.get());
        // The dict is turned into a py::object so that both sides of the conditional have a common
        // type.
        return info.header_read ? py::object(tags_of(d_.get(), info)) : py::none();
    }

private:
    kralopak_file_status next(const std::uint8_t** at, std::size_t* left, bytes& out)
    {
        // Room for 64 blocks, 16384 samples, on the stack. It is local to one turn of the caller's
        // loop, so its contents are added to out before the next turn.
        std::uint8_t piece[64 * KRALOPAK_BLOCK_SAMPLES];
        std::size_t written = 0;
        const kralopak_file_status s = kralopak_file_decoder_next(d_.get(), at, left, piece, sizeof piece, &written);
        // Done whatever the status is, since a call that ends for want of room or input may have
        // written samples first.
        out.insert(out.end(), piece, piece + written);
        return s;
    }

    // Fetches the decoder's record first, because the place of the problem comes from it and the
    // wording from the decoder's problem text.
    [[noreturn]] void failed(kralopak_file_status s) const
    {
        const kralopak_file_info info = info_of(d_.get());
        fail_file(s, kralopak_file_decoder_problem(d_.get()), &info);
    }

    file_decoder_ptr d_;
    bool busy_ = false;
};

}  // namespace

// Makes the two exception classes first and registers their translator, then binds the types and
// functions. The lambdas turn Python objects into plain vectors, do the coding through the helpers
// above and turn the result back.
PYBIND11_MODULE(_native, m)
{
    m.doc() = "The KRALOPAK codec for 8-bit mono sound: numpy arrays and bytes in, streams and samples out.";
    m.attr("__version__") = kralopak_version();
    m.attr("BLOCK_SAMPLES") = KRALOPAK_BLOCK_SAMPLES;

    // Receives the two classes as local names, so that running the source does not add them to the
    // interpreter's globals.
    py::dict ns;
    // Written in Python so that they can have attributes and an __init__ of their own. Unpickling
    // calls the class with args, so args has to match the parameters of __init__; KpkFileError
    // sets it again because its base has stored a different tuple. The __module__ lines make
    // pickle look for the classes in the package kralopak.
    py::exec(R"(
class KralopakError(Exception):
    """A failed coding call: the library's status text, its status number,
    and for a damaged stream the samples decoded before the damage."""
    def __init__(self, message, status, decoded=None):
        super().__init__(message, status, decoded)  # all in args: pickled and unpickled whole
        self.status = status
        self.decoded = decoded
    def __str__(self):
        return str(self.args[0])
KralopakError.__module__ = "kralopak"

class KpkFileError(KralopakError):
    """A .kpk file that cannot be written or read: the file format's status
    text and number (status), the problem found (problem, one line), and for
    a damaged, cut or mismatching file the byte offset where it was found
    (offset) and the segment of the blocks it lies in (segment, None outside
    the blocks or for the samples' checksum)."""
    def __init__(self, message, status, problem="", offset=None, segment=None):
        super().__init__(message, status)
        self.args = (message, status, problem, offset, segment)
        self.problem = problem
        self.offset = offset
        self.segment = segment
KpkFileError.__module__ = "kralopak"
)",
             py::globals(), ns);
    // Kept in the C++ variable for the translator and set as an attribute of the module for Python
    // code, so both raise and catch the same class.
    error_class = ns["KralopakError"];
    m.attr("KralopakError") = error_class;
    file_error_class = ns["KpkFileError"];
    m.attr("KpkFileError") = file_error_class;
    // Runs when a bound function lets a C++ exception out. Types it does not catch leave the
    // lambda again, and pybind11 goes on to its other translators: these make ValueError,
    // TypeError and RuntimeError of the exceptions thrown above.
    py::register_exception_translator([](std::exception_ptr e) {
        try {
            if (e) {
                std::rethrow_exception(e);
            }
        } catch (const status_error& s) {
            // The exception object is built here with all its arguments, so that status and
            // decoded are set; a message alone would lose them. KpkFileError derives from
            // KralopakError, so Python code that catches the latter gets both.
            const py::object err = error_class(s.message, static_cast<int>(s.status), s.decoded);
            PyErr_SetObject(error_class.ptr(), err.ptr());
        } catch (const file_error& f) {
            const py::object err =
                file_error_class(f.message, static_cast<int>(f.status), f.problem, f.offset, f.segment);
            PyErr_SetObject(file_error_class.ptr(), err.ptr());
        }
    });

    // No constructor is bound, so Python receives these objects from encode_with_stats and
    // stream_stats and cannot make its own. The properties are read-only.
    py::class_<stats>(m, "Stats", "What an encode or decode did, as kpk's summary reports it.")
        .def_property_readonly(
            "samples", [](const stats& s) { return s.samples; }, "samples coded (padding included) or decoded")
        .def_property_readonly(
            "bytes_in", [](const stats& s) { return s.s.bytes_in; }, "input bytes")
        .def_property_readonly(
            "bytes_out", [](const stats& s) { return s.s.bytes_out; }, "output bytes")
        .def_property_readonly(
            "blocks", [](const stats& s) { return s.s.blocks; }, "coded blocks")
        .def_property_readonly("depths", &stats::depths, "blocks at 1..8 bits a sample")
        .def_property_readonly(
            "padded", [](const stats& s) { return s.s.padded; }, "samples added to complete a last partial block")
        .def_property_readonly(
            "dropped", [](const stats& s) { return s.s.dropped; }, "samples of a last partial block left out")
        .def_property_readonly(
            "m_min", [](const stats& s) { return s.s.m_min; }, "the smallest M of a block")
        .def_property_readonly(
            "m_max", [](const stats& s) { return s.s.m_max; }, "the largest M of a block")
        .def_property_readonly(
            "max_error", [](const stats& s) { return s.s.max_error; }, "encoding: the largest |decoded - input|")
        .def_property_readonly("snr_db", &stats::snr_db,
                               "encoding: SNR in dB against the 8-bit input (inf when nothing is lost)")
        .def_property_readonly(
            "bits_per_sample", [](const stats& s) { return s.bits; },
            "the stream's bits per sample: of the input (encoding) or decoded")
        .def("__repr__", &stats::repr);

    m.def(
        "encode",
        [](const py::object& samples, int qlev, int qbit, int effort, int threads, bool pad) {
            // A copy of the samples, as samples_of describes, so the caller's array may change
            // while the coding runs. Reading it comes first: a wrong type raises before a wrong
            // setting does.
            const bytes in = samples_of(samples);
            return to_bytes(encode_samples(in, params_of(qlev, qbit, effort, threads, pad), nullptr));
        },
        py::arg("samples"), py::arg("qlev") = 1, py::arg("qbit") = 4, py::arg("effort") = 1, py::arg("threads") = 0,
        py::arg("pad") = true,
        R"(Encodes sound into a stream.

samples: a numpy array of uint8 samples, or of int16, float32 or float64
sound (1-D, or 2-D frames by channels: mixed to mono and rounded as kpk
does), or bytes of 8-bit samples (bytes, bytearray, a memoryview of any
strides; a memoryview of other items is taken as the array of them).
qlev 1..255: every sample of a block below qbit bits within qlev - 1 of
the input (1: exact). qbit 1..8: the largest word length. effort 0 (the
kralopak tool's blocks), 1 (a search for smaller ones) or 2 (the
smallest). threads: 0 one per processor.
pad: complete a last partial block with copies of its last sample
(False drops it, as the kralopak tool does).
Returns the stream's bytes. Raises KralopakError (status 6) for a setting
out of its range.)");

    m.def(
        "encode_with_stats",
        [](const py::object& samples, int qlev, int qbit, int effort, int threads, bool pad) {
            const bytes in = samples_of(samples);
            kralopak_stats st;
            kralopak_stats_init(&st);
            // Coded before the tuple is built, because of_encode reads the figures this call
            // leaves in st.
            const bytes out = encode_samples(in, params_of(qlev, qbit, effort, threads, pad), &st);
            return py::make_tuple(to_bytes(out), stats::of_encode(st));
        },
        py::arg("samples"), py::arg("qlev") = 1, py::arg("qbit") = 4, py::arg("effort") = 1, py::arg("threads") = 0,
        py::arg("pad") = true,
        "As encode, and the run's Stats (size, blocks at each depth, largest error, SNR): (stream, stats).");

    m.def(
        "decode",
        [](const py::object& data, int threads) {
            // Copied in order whatever the strides, so a reversed view is decoded as the bytes it
            // shows.
            const bytes in = data_of(data);
            return to_array(decode_stream(in, threads, nullptr));
        },
        py::arg("data"), py::arg("threads") = 1,
        R"(Decodes a stream into a uint8 array of samples, 256 a block.

Raises KralopakError when the stream ends inside a block (status 1) or has
a depth byte above 7 (status 2); its `decoded` holds the samples of every
block before the damage.)");

    m.def(
        "stream_stats",
        [](const py::object& data) {
            const kralopak_stats st = walk_stream(data_of(data));
            // A decoded sample is one byte, so bytes_out is also the number of samples, and
            // bits_per_sample comes out as 8 * bytes_in / bytes_out.
            return stats::of_decode(st, st.bytes_out);
        },
        py::arg("data"),
        "The Stats of a stream's blocks (as kpk info), read from their headers without decoding: blocks, depths, M "
        "range. Raises as decode.");

    // The constructor has no threads argument, unlike encode(): each piece is coded on one thread.
    py::class_<encoder>(m, "Encoder", R"(Encodes sound arriving in pieces of any length.

encode(samples) returns the bytes of the blocks completed so far; finish()
those of the last partial block (padded, or dropped without pad). The
stream is the one encode() writes for all the pieces at once.

One object takes one call at a time: a call while another thread's is
running raises RuntimeError (give each thread its own).)")
        .def(py::init<int, int, int, bool>(), py::arg("qlev") = 1, py::arg("qbit") = 4, py::arg("effort") = 1,
             py::arg("pad") = true)
        .def("encode", &encoder::encode, py::arg("samples"), "Takes more samples; returns the blocks they complete.")
        .def("finish", &encoder::finish, "Returns the last partial block's bytes (empty without pad).");

    py::class_<decoder>(m, "Decoder", R"(Decodes a stream arriving in pieces of any size.

decode(data) returns the samples of the blocks completed so far; finish()
raises KralopakError when the stream stopped inside a block.

One object takes one call at a time: a call while another thread's is
running raises RuntimeError (give each thread its own).)")
        .def(py::init<>())
        .def("decode", &decoder::decode, py::arg("data"),
             "Takes more of the stream; returns the samples of the blocks it completes. Raises KralopakError "
             "(status 2) at a depth byte above 7, with the samples before it in `decoded`.")
        .def("finish", &decoder::finish, "Raises KralopakError (status 1) when the stream ended inside a block.");

    // Made by decode_file alone, as no constructor is bound. The attributes cannot be set again,
    // though the array and the dict they refer to are ordinary objects.
    py::class_<kpk_file>(m, "KpkFile", "A decoded .kpk file: its samples and what its header and trailer say.")
        .def_readonly("samples", &kpk_file::samples, "the sound's uint8 samples, exactly as many as were encoded")
        .def_readonly("rate", &kpk_file::rate, "the sample rate in Hz")
        .def_readonly("tags", &kpk_file::tags, "the text tags (title, artist, ...), in the file's order")
        .def_readonly("version", &kpk_file::version, "the file format's version")
        .def_readonly("qlev", &kpk_file::qlev, "the setting the blocks were coded with")
        .def_readonly("qbit", &kpk_file::qbit, "the setting the blocks were coded with")
        .def_readonly("effort", &kpk_file::effort, "the setting the blocks were coded with")
        .def_readonly("header_bytes", &kpk_file::header_bytes, "the header's size: the bare stream begins there")
        .def_readonly("stream_bytes", &kpk_file::stream_bytes, "the bare stream's size")
        .def_readonly("blocks", &kpk_file::blocks, "the coded blocks")
        .def("__repr__", &kpk_file::repr);

    m.def(
        "encode_file",
        [](const py::object& samples, std::int64_t rate, int qlev, int qbit, int effort, int threads, bool pad,
           const py::object& tags) {
            const bytes in = samples_of(samples);
            const kralopak_params p = params_of(qlev, qbit, effort, threads, pad);
            // Carries out the checks of settings, rate and tags with the GIL held, before any
            // sound is coded; the tags have to be read from Python objects here.
            file_encoder_ptr e = new_file_encoder(p, rate, tags);
            kpk::memory_file_run r;
            {
                py::gil_scoped_release unlocked;
                // The encoder was given p with the thread count in it, so no count is passed here.
                r = kpk::encode_file_in_memory(*e, in.data(), in.size(), nullptr);
            }
            if (r.status != KRALOPAK_FILE_OK) {
                const std::string problem = kralopak_file_encoder_problem(e.get());
                // The encoder's own words are preferred; with none, the settings stand in so that
                // the message still says something of the call.
                fail_file(r.status, problem.empty() ? params_text(p) : problem);
            }
            return to_bytes(r.out);
        },
        py::arg("samples"), py::arg("rate"), py::arg("qlev") = 1, py::arg("qbit") = 4, py::arg("effort") = 1,
        py::arg("threads") = 0, py::arg("pad") = true, py::arg("tags") = py::none(),
        R"(Encodes sound into a whole .kpk file: the stream encode() writes, with the
sample rate, the sound's length, the settings and the tags around it, and
checksums of the stream and of the decoded samples.

samples and the settings as for encode(); rate: the sample rate in Hz
(1..2147483647); tags: a dict of str keys (1..63 of a-z, 0-9 and _) to
str values (UTF-8, at most 65535 bytes, no NUL), at most 64. Returns the
file's bytes. Raises KralopakError (status 6) for a setting out of range,
KpkFileError for a rate out of range (status 8) or a tag the format
cannot hold (status 9, the reason in `problem`).)");

    m.def(
        "decode_file",
        [](const py::object& data, int threads) {
            const bytes in = data_of(data);
            // Owned by a unique_ptr, so it is freed after the result has been copied out and also
            // when an exception is thrown.
            file_decoder_ptr d(kralopak_file_decoder_new());
            if (!d) {
                fail_file(KRALOPAK_FILE_NO_MEMORY, "a file decoder");
            }
            kpk::memory_file_run r;
            {
                py::gil_scoped_release unlocked;
                r = kpk::decode_file_in_memory(*d, threads, in.data(), in.size());
            }
            if (r.status != KRALOPAK_FILE_OK) {
                // Read after the run, when it holds the place of the problem.
                const kralopak_file_info info = info_of(d.get());
                const std::string problem = kralopak_file_decoder_problem(d.get());
                // A refused thread count, for one, is a fault of the call and not of the file, so
                // an empty problem is replaced by the count that was asked for.
                fail_file(r.status, problem.empty() ? "threads " + std::to_string(threads) : problem, &info);
            }
            // Built while d still exists, because the constructor reads the header fields and the
            // tags from it.
            return kpk_file(d.get(), r.out);
        },
        py::arg("data"), py::arg("threads") = 0,
        R"(Decodes a whole .kpk file on `threads` threads (0: one per processor),
every checksum checked: a KpkFile with the samples (the padding of the
last block dropped), the rate, the tags and the settings.

Raises KpkFileError: not a .kpk file (status 1: a bare stream goes to
decode()), a damaged header (2), a file cut short (3), damaged blocks or
trailer (4), a checksum that does not match (5), with the problem and
where it lies (offset, segment).)");

    m.def(
        "sniff",
        [](const py::object& data) {
            // Copying no more than 8 bytes keeps this cheap for a large file; shorter data is
            // passed on at its own length.
            const bytes first = data_of(data, 8);  // all kralopak_file_sniff looks at
            switch (kralopak_file_sniff(first.data(), first.size())) {
            case KRALOPAK_FILE_KIND_KPK:
                return "kpk";
            case KRALOPAK_FILE_KIND_BARE:
                return "bare";
            case KRALOPAK_FILE_KIND_DAMAGED:
                return "damaged";
            default:
                return "other";
            }
        },
        py::arg("data"),
        R"(What the first bytes of data are: "kpk" (a .kpk file), "bare" (a bare
stream: empty or a first byte 0..7), "damaged" (a .kpk magic with one byte
changed) or "other".)");

    // Takes the tags at construction, as they are part of the header that the first encode()
    // returns.
    py::class_<file_encoder>(m, "FileEncoder", R"(Encodes sound arriving in pieces into a .kpk file in pieces.

encode(samples) returns the header (on the first call) and the blocks
completed so far; finish() the last partial block and the trailer. The
file is the one encode_file() writes for all the pieces at once.

One object takes one call at a time: a call while another thread's is
running raises RuntimeError (give each thread its own).)")
        .def(py::init<std::int64_t, int, int, int, bool, const py::object&>(), py::arg("rate"), py::arg("qlev") = 1,
             py::arg("qbit") = 4, py::arg("effort") = 1, py::arg("pad") = true, py::arg("tags") = py::none(),
             "rate, settings and tags as for encode_file(); raises as it does.")
        .def("encode", &file_encoder::encode, py::arg("samples"),
             "Takes more samples; returns the file's bytes they complete.")
        .def("finish", &file_encoder::finish,
             "Returns the file's last bytes. Raises KpkFileError (status 8) when called twice.");

    // The properties below go through the same busy mark as decode() and finish(), so reading one
    // during another thread's call raises as well.
    py::class_<file_decoder>(m, "FileDecoder", R"(Decodes a .kpk file arriving in pieces of any size.

decode(data) returns the samples that are sure so far (the latest block's
are held back until it is known whether it is the last, whose padding is
dropped); finish() the last ones, after checking the trailer and every
checksum. rate, tags, qlev, qbit and effort are None until the header has
been read.

One object takes one call at a time: a call while another thread's is
running raises RuntimeError (give each thread its own).)")
        .def(py::init<>())
        .def("decode", &file_decoder::decode, py::arg("data"),
             "Takes more of the file; returns samples. Raises KpkFileError for a file that is not .kpk (1), a "
             "damaged header (2) or damaged blocks (4).")
        .def("finish", &file_decoder::finish,
             "Returns the last samples. Raises KpkFileError when the file was cut (3), is damaged (4) or does not "
             "match its checksums (5).")
        .def_property_readonly("rate", [](file_decoder& d) { return d.header_field(&kralopak_file_info::rate); })
        .def_property_readonly("qlev", [](file_decoder& d) { return d.header_field(&kralopak_file_info::qlev); })
        .def_property_readonly("qbit", [](file_decoder& d) { return d.header_field(&kralopak_file_info::qbit); })
        .def_property_readonly("effort", [](file_decoder& d) { return d.header_field(&kralopak_file_info::effort); })
        .def_property_readonly("tags", &file_decoder::tags);

    m.def(
        "report",
        [](const py::object& samples, const std::vector<int>& efforts, int threads) {
            const bytes in = samples_of(samples);
            // Besides having nothing to measure, empty sound would make the percentage below a
            // division by zero.
            if (in.empty()) {
                throw py::value_error("report: no samples to run the settings over");
            }
            if (efforts.empty()) {
                throw py::value_error("report: efforts is empty; give some of 0, 1 and 2");
            }
            // Checked before the runs begin, so that a bad value at the end of the list does not
            // surface after long work, and the message can name it.
            for (const int e : efforts) {
                if (e < 0 || e > 2) {
                    throw py::value_error("report: effort " + std::to_string(e) + " is not 0, 1 or 2");
                }
            }
            // Filled without the GIL and turned into Python objects after the lock is taken again.
            kpk::report r;
            {
                py::gil_scoped_release unlocked;
                r = kpk::make_report(in.data(), in.size(), in.size(), efforts, threads, nullptr);
            }
            if (r.status != KRALOPAK_OK) {
                // The efforts have been checked already, so an invalid status is reported with the
                // thread count.
                fail(r.status, r.status == KRALOPAK_INVALID ? "threads " + std::to_string(threads) : std::string());
            }
            py::list out;
            for (const kpk::report_row& row : r.rows) {
                py::dict d;
                d["qlev_lo"] = row.qlev_lo;
                d["qlev_hi"] = row.qlev_hi;
                d["qbit_lo"] = row.qbit_lo;
                d["qbit_hi"] = row.qbit_hi;
                d["efforts"] = row.efforts;
                d["bytes"] = row.bytes;
                // Coded bytes against input bytes, one a sample: 25000 bytes for 100000 samples is
                // 25 percent. Padding is not counted in the divisor.
                d["percent"] = 100.0 * static_cast<double>(row.bytes) / static_cast<double>(in.size());
                d["bits_per_sample"] = row.bits_per_sample;
                d["max_error"] = row.max_error;
                d["snr_db"] = row.snr_db;
                d["best"] = row.best;
                d["same_as_above"] = row.same_as_above;
                out.append(d);
            }
            return out;
        },
        py::arg("samples"), py::arg("efforts") = std::vector<int>{0, 1}, py::arg("threads") = 0,
        R"(The settings kpk report runs (qlev 1, 2, 4, 8, 16, 32, qbit 2..8, at each of
`efforts`) over the sound, padded, as kpk report's rows: settings that give
the same stream make one row where they are neighbours, and rows of one
stream follow each other, all but the first with same_as_above. A list of
dicts, highest SNR first, with
qlev_lo..qlev_hi (of those run), qbit_lo..qbit_hi, efforts, bytes, percent (of the 8-bit samples),
bits_per_sample, max_error, snr_db and best (on the frontier: no setting is
smaller with an SNR as high, or as small with a higher one). Raises
ValueError for no samples or an effort outside 0..2, KralopakError
(status 6) for threads out of range.)");
}
