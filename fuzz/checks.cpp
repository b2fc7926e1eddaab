/*
 * Tests the codec and option reader against independent models, with arbitrary bytes as input.
 * check_decoder treats the bytes as a coded stream: a whole-stream decode is first compared with
 * the reference decoder, then becomes the yardstick for library runs fed in pieces and on threads.
 * check_round_trip takes two option bytes and a sound, and fills one round_trip record that its
 * helper checks share. check_option compares number and command-line parsing with a model. A check
 * returns an empty string on success or a text describing the mismatch, which abort_on_failure
 * turns into a process abort. Sizes and options derive from the input alone, so a failing input
 * replays identically.
 */
#include "checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app.h"
#include "codec.h"
#include "decoder_forms.h"
#include "kralopak.h"
#include "pipeline.h"
#include "planes.h"
#include "stream.h"
#include "support/memory_io.h"
#include "support/reference.h"
#include "vector_forms.h"

namespace kralopak::checks {

namespace {

using bytes = std::vector<std::uint8_t>;
using reference::header_walk;
using testing_support::piece_reader;
using testing_support::vector_writer;

// A small deterministic generator for piece and buffer sizes, seeded from
// the input.
struct split_rng {
    std::uint64_t state;
    // A 64-bit linear congruential step that wraps modulo 2^64. Only the top 31 bits are returned,
    // because the low bits of such a generator repeat after short periods; callers reduce the
    // result with %.
    std::uint32_t next()
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

// 64-bit FNV-1a: xor the byte in, then multiply, wrapping modulo 2^64. Empty input is fine and
// gives the starting constant, so an empty stream still has a fixed seed.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t h = 14695981039346656037u;
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ data[i]) * 1099511628211u;
    }
    return h;
}

// --- Decoder --------------------------------------------------------------

struct decoded_stream {
    // Includes the samples written by the last call, so a damaged stream keeps what was decoded
    // before its damage.
    bytes samples;
    unpack_status status;
    // Coded bytes consumed, summed over the calls; the next call resumes at this offset.
    std::size_t used;
    std::string failure;  // a broken contract of decompress_blocks, if any
};

// The whole stream in view (at_end true), output through a bounded buffer
// of out_blocks blocks, called again and again until an end condition.
decoded_stream decode_whole(const std::uint8_t* in, std::size_t n, std::size_t out_blocks)
{
    decoded_stream d{{}, unpack_status::block, 0, {}};
    // out_blocks must be at least 1. With an empty buffer a call could report a full buffer
    // without advancing, and the loop would not end.
    bytes out(out_blocks * BLOCK_SIZE);
    while (d.status == unpack_status::block) {
        const decode_progress p = decompress_blocks(in + d.used, n - d.used, true, out.data(), out_blocks);
        // These counts are tested before use: written becomes the length of a copy out of the
        // buffer, and used moves the input offset, where too large a value would make n - d.used
        // wrap around.
        if (p.written % BLOCK_SIZE != 0 || p.written > out.size() || p.used > n - d.used) {
            d.failure = "decompress_blocks reported impossible counts";
            return d;
        }
        // With at_end true, a full buffer is the one accepted reason to return block. Requiring it
        // also means that a further round of the loop always follows at least one new block.
        if (p.status == unpack_status::block && p.written != out.size()) {
            d.failure = "decompress_blocks stopped early with the whole stream in view";
            return d;
        }
        d.samples.insert(d.samples.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.written));
        d.used += p.used;
        d.status = p.status;
    }
    return d;
}

std::string check_whole_decode(const std::uint8_t* data, const header_walk& w, const decoded_stream& whole)
{
    if (!whole.failure.empty()) {
        return "whole stream: " + whole.failure;
    }
    if (whole.status != w.status) {
        return std::string("end condition ") + status_name(whole.status) + ", the headers say " + status_name(w.status);
    }
    // The size has to match before the block comparison below, which indexes the samples by the
    // walk's block count and would otherwise read past their end.
    if (whole.samples.size() != BLOCK_SIZE * w.offsets.size()) {
        return "decoded " + std::to_string(whole.samples.size()) + " bytes for " + std::to_string(w.offsets.size()) +
               " whole blocks";
    }
    if (whole.used != w.used) {
        return "took " + std::to_string(whole.used) + " bytes, the whole blocks are " + std::to_string(w.used);
    }
    std::uint8_t want[256];
    for (std::size_t b = 0; b < w.offsets.size(); ++b) {
        reference::decode_coded(data + w.offsets[b], want);
        if (std::memcmp(whole.samples.data() + b * BLOCK_SIZE, want, 256) != 0) {
            return "block " + std::to_string(b) + " decodes otherwise than the reference decoder";
        }
    }
    return "";
}

// The forms of the decoder's per-block work (decoder_forms.h) that the
// processor runs and, on x86-64 processors with SSSE3, the AVX-512 form's
// code on an emulation of its instructions.
const std::vector<detail::decoder_form>& forms_to_check()
{
    // Built on the first call and then reused, since check_decoder_forms asks for the list again
    // for each block.
    static const std::vector<detail::decoder_form> forms = [] {
        std::vector<detail::decoder_form> f;
        for (const detail::decoder_form& form : detail::decoder_forms()) {
            if (form.runs()) {
                f.push_back(form);
            }
        }
#if KRALOPAK_X86_AVX512
        if (detail::cpu_has(detail::cpu_feature::ssse3)) {
            f.push_back(
                {"avx512vbmi emulated", detail::cpu_feature::ssse3, true, detail::decode_planes_avx512_emulated});
        }
#endif
        return f;
    }();
    return forms;
}

// Every whole block through each of forms_to_check(), whichever
// decompress_blocks chose: the reference decoder's samples, and from the
// forms that report it the first sample whose reconstruction leaves
// 0..255.
std::string check_decoder_forms(const std::uint8_t* data, const header_walk& w)
{
    std::uint8_t want[256];
    std::uint8_t codes[256];
    std::uint8_t got[256];
    for (std::size_t b = 0; b < w.offsets.size(); ++b) {
        const std::uint8_t* coded = data + w.offsets[b];
        reference::decode_coded(coded, want);
        // A coded block starts with its depth, M and first sample, one byte each; the packed codes
        // follow from byte 3. The reference unpacks them separately here because first_leaving
        // works on the codes, not on the decoded samples.
        reference::unpack(coded + 3, coded[0], codes);
        const int leaves = reference::first_leaving(coded[1], reference::levels_of(coded[0]), coded[2], codes);
        for (const detail::decoder_form& f : forms_to_check()) {
            const std::int32_t at = f.decode(coded + 3, coded[0], coded[1], coded[2], got);
            if (std::memcmp(got, want, 256) != 0) {
                return "block " + std::to_string(b) + " decodes otherwise in the " + f.name + " form";
            }
            // The samples must agree in all the forms, but the returned position counts only where
            // reports_leaving is set; from the others it is ignored.
            if (f.reports_leaving && at != leaves) {
                return "block " + std::to_string(b) + ": the " + f.name + " form's vector chain stopped at sample " +
                       std::to_string(at) + ", the first to leave 0..255 is " + std::to_string(leaves);
            }
        }
    }
    return "";
}

// The library's stream run over the stream handed out in pieces, on
// `threads` threads: the samples and the end condition of the
// whole-stream decode.
std::string check_loop_decode(const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& pieces,
                              int threads, const decoded_stream& whole)
{
    piece_reader r{data, size, pieces};
    vector_writer out;
    kralopak_params p;
    kralopak_params_default(&p);
    p.threads = threads;
    const kralopak_status end =
        kralopak_decode_stream(&p, piece_reader::read_c, &r, vector_writer::write_c, &out, nullptr);
    // Names the split and thread count in a failure. It reads pieces.front(), so the list of
    // pieces must not be empty.
    const std::string where = "pieces of " + std::to_string(pieces.front()) +
                              (pieces.size() > 1 ? ".. bytes" : " bytes") + " on " + std::to_string(threads) +
                              " threads: ";
    if (end != lib::end_status(whole.status)) {
        return where + "the loop's end condition differs from the whole-stream decode's " + status_name(whole.status);
    }
    // Compared after damaged streams as well: a truncated stream or a bad depth must still deliver
    // the same samples up to the damage.
    if (out.bytes != whole.samples) {
        return where + "output differs from the whole-stream decode";
    }
    return "";
}

// --- Round trip -----------------------------------------------------------

struct round_trip {
    // In 1..255, as check_round_trip derives it.
    std::int32_t qlev;
    // In 0..7; the library's qbit parameter is this value plus one.
    std::int32_t max_depth;
    // Points into the caller's input, which must outlive this record.
    const std::uint8_t* raw;
    std::size_t n;
    // Whole blocks only: n / 256, so up to 255 trailing bytes of the sound are not expected in the
    // output. For n = 600 there are 2 blocks and 88 bytes left over.
    std::size_t blocks;
    bytes packed;   // compress_blocks of the sound
    header_walk w;  // the walk over its headers
};

// One coded block per 256 input bytes, sizes from the depth byte adding up
// to the output, depth at most max_depth, M and first sample of the input.
std::string check_layout(const round_trip& t)
{
    if (t.w.status != unpack_status::end || t.w.used != t.packed.size()) {
        return "the compressed bytes are not a sequence of whole blocks";
    }
    if (t.w.offsets.size() != t.blocks) {
        return std::to_string(t.w.offsets.size()) + " coded blocks for " + std::to_string(t.blocks) + " input blocks";
    }
    for (std::size_t b = 0; b < t.blocks; ++b) {
        const std::uint8_t* in = t.raw + 256 * b;
        const std::uint8_t* head = t.packed.data() + t.w.offsets[b];
        // M is recomputed from the input samples by the reference, so a wrong header is caught
        // here even if the decoder would accept it.
        const int m = reference::block_m(in);
        if (t.w.depths[b] > t.max_depth || head[1] != m || head[2] != in[0]) {
            return "block " + std::to_string(b) + " header " + std::to_string(head[0]) + " " + std::to_string(head[1]) +
                   " " + std::to_string(head[2]) + ", expected depth <= " + std::to_string(t.max_depth) + ", M " +
                   std::to_string(m) + ", first " + std::to_string(in[0]);
        }
    }
    return "";
}

// Vector comparison covers length and content, so this demands the very bytes the reference
// encoder gives, not merely an equivalent stream.
std::string check_reference_bytes(const round_trip& t)
{
    if (reference::compress(t.raw, t.n, t.qlev, t.max_depth) != t.packed) {
        return "the compressed bytes differ from the reference encoder's";
    }
    return "";
}

// The same input again gives the same bytes: whole, block by block, and
// through the compression loop fed in pieces of the input's own choosing.
std::string check_same_bytes_again(const round_trip& t, const std::uint8_t* data, std::size_t size)
{
    bytes again(compressed_bound(t.n));
    again.resize(compress_blocks(t.raw, t.n, t.qlev, t.max_depth, again.data()));
    if (again != t.packed) {
        return "compressing twice gave different bytes";
    }
    // Room for the largest single coded block, reused for all the blocks.
    bytes one(CODED_BLOCK_MAX);
    for (std::size_t b = 0; b < t.blocks; ++b) {
        const std::size_t got = compress_blocks(t.raw + 256 * b, 256, t.qlev, t.max_depth, one.data());
        const std::size_t at = t.w.offsets[b];
        // A block's expected length runs to the next block's offset, or to the end of packed for
        // the last one. Length is compared first, which keeps memcmp within that block's bytes.
        if (got != (b + 1 < t.blocks ? t.w.offsets[b + 1] : t.packed.size()) - at ||
            std::memcmp(one.data(), t.packed.data() + at, got) != 0) {
            return "block " + std::to_string(b) + " coded alone differs";
        }
    }
    // The added 1 keeps a piece from being empty. This byte also chose qlev: data[0] = 10 means
    // qlev 11 and a first piece of 371 bytes. Reading it relies on check_round_trip having turned
    // away inputs under 2 bytes.
    std::vector<std::size_t> pieces{1 + static_cast<std::size_t>(data[0]) * 37};
    // At most 16 pieces, the later ones a product of two neighbouring bytes plus 1, so from 1 to
    // 65026 bytes; small and large reads are mixed in one run.
    for (std::size_t i = 2; i < size && pieces.size() < 16; i += 97) {
        pieces.push_back(1 + static_cast<std::size_t>(data[i]) * static_cast<std::size_t>(data[i - 1]));
    }
    // One thread and several must give identical bytes, so the order of the output may not depend
    // on which thread finishes first.
    for (const int threads : {1, 3}) {
        piece_reader r{t.raw, t.n, pieces};
        vector_writer out;
        kralopak_params p;
        kralopak_params_default(&p);
        p.qlev = t.qlev;
        // The stream parameters count from 1 where compress_blocks takes the largest depth from 0:
        // max_depth 7 is qbit 8.
        p.qbit = t.max_depth + 1;
        p.threads = threads;
        if (kralopak_encode_stream(&p, piece_reader::read_c, &r, vector_writer::write_c, &out, nullptr) !=
                KRALOPAK_OK ||
            out.bytes != t.packed) {
            return "the compression run on " + std::to_string(threads) + " threads, fed in pieces, gave other bytes";
        }
    }
    return "";
}

// Decoding gives 256 samples per block and keeps each first sample; a
// block below the largest depth is within qlev - 1 of the input everywhere.
std::string check_within_bound(const round_trip& t)
{
    // One block more than expected, so the buffer is not empty when the sound is shorter than a
    // block.
    const decoded_stream d = decode_whole(t.packed.data(), t.packed.size(), t.blocks + 1);
    if (!d.failure.empty() || d.status != unpack_status::end || d.samples.size() != 256 * t.blocks) {
        return "decoding gave " + std::to_string(d.samples.size()) + " bytes, end condition " + status_name(d.status) +
               " " + d.failure;
    }
    for (std::size_t b = 0; b < t.blocks; ++b) {
        const std::uint8_t* in = t.raw + 256 * b;
        const std::uint8_t* out = d.samples.data() + 256 * b;
        if (out[0] != in[0]) {
            return "block " + std::to_string(b) + " first sample changed";
        }
        // At the largest allowed depth the encoder could not go deeper to reduce the error, so no
        // bound is checked there beyond the first sample.
        if (t.w.depths[b] == t.max_depth) {
            continue;
        }
        for (std::size_t s = 0; s < 256; ++s) {
            const int err = in[s] > out[s] ? in[s] - out[s] : out[s] - in[s];
            // The error must stay strictly below qlev: with qlev 1 such a block must come back
            // exactly, with qlev 4 a sample may be off by 3.
            if (err >= t.qlev) {
                return "block " + std::to_string(b) + " at depth " + std::to_string(t.w.depths[b]) + " sample " +
                       std::to_string(s) + " off by " + std::to_string(err);
            }
        }
    }
    return "";
}

// --- Option reader --------------------------------------------------------

// The number as a user would work it out: the digits' value modulo 2^32 in
// 64-bit arithmetic, negated modulo 2^32 for '-', read as a signed value of
// `bits` bits.
std::int64_t model_number(const char* text, int bits)
{
    const std::uint64_t mod = 4294967296u;
    std::size_t i = 0;
    while (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\v' || text[i] == '\f' ||
           text[i] == '\r') {
        ++i;
    }
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    std::uint64_t v = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        // Reducing after each digit keeps v below 2^32, so the product by ten cannot overflow 64
        // bits however long the text is. "4294967297" ends as 1; text without digits leaves 0.
        v = (v * 10 + static_cast<std::uint64_t>(text[i] - '0')) % mod;
    }
    if (negative) {
        // The second reduction matters for zero: mod - 0 is mod itself and must become 0 again, so
        // "-0" reads as 0.
        v = (mod - v) % mod;
    }
    const std::uint64_t width = bits == 16 ? 65536u : mod;
    // Narrowing comes after the sign, and the upper half of the range then stands for negative
    // values. At 16 bits "40000" is not below 32768 and gives 40000 - 65536 = -25536, while
    // "70000" wraps to 4464.
    v %= width;
    return v >= width / 2 ? static_cast<std::int64_t>(v) - static_cast<std::int64_t>(width)
                          : static_cast<std::int64_t>(v);
}

std::int64_t clamp_model(std::int64_t v, std::int64_t lo, std::int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// Accepts any bytes, also none. The whole-stream decode is checked against the reference first,
// because the piecewise runs are compared only with it.
std::string check_decoder(const std::uint8_t* data, std::size_t size)
{
    const header_walk w = reference::walk_headers(data, size);
    split_rng rng{fnv1a(data, size)};
    // An output buffer of 1 to 4 blocks, so longer streams need several calls and the resumption
    // between them is tested too.
    const decoded_stream whole = decode_whole(data, size, 1 + rng.next() % 4);
    std::string failure = check_whole_decode(data, w, whole);
    if (failure.empty()) {
        failure = check_decoder_forms(data, w);
    }
    if (!failure.empty()) {
        return failure;
    }

    // The split into reads and the window's size must not matter.
    std::vector<std::vector<std::size_t>> splits = {
        {1}, {CODED_BLOCK_MAX - 1}, {CODED_BLOCK_MAX}, {1 + rng.next() % 1024}, {lib::DECODE_CHUNK}};
    std::vector<std::size_t> own;  // sizes the input's own bytes choose
    for (std::size_t i = 0; i + 1 < size && own.size() < 32; i += 2) {
        // Sizes from 1 to 512: the first byte of a pair gives the low part, the lowest bit of the
        // second adds 256. The pair 200, 3 gives 1 + 200 + 256 = 457.
        own.push_back(1 + static_cast<std::size_t>(data[i]) + 256 * static_cast<std::size_t>(data[i + 1] & 1));
    }
    // An input under two bytes yields no sizes, and check_loop_decode needs at least one. The list
    // goes last so that splits[3], used for the threaded run, stays the size drawn from rng.
    if (!own.empty()) {
        splits.push_back(own);
    }
    for (const std::vector<std::size_t>& pieces : splits) {
        failure = check_loop_decode(data, size, pieces, 1, whole);
        if (!failure.empty()) {
            return failure;
        }
    }
    // The threaded run.
    return check_loop_decode(data, size, splits[3], 3, whole);
}

std::string check_round_trip(const std::uint8_t* data, std::size_t size)
{
    // Two bytes are needed for the options. Exactly two leave an empty sound, which is still
    // checked and must compress to nothing.
    if (size < 2) {
        return "";
    }
    round_trip t{};
    // Maps a byte onto 1..255: 0 gives 1, 254 gives 255, and 255 wraps to 1 again.
    t.qlev = 1 + data[0] % 255;
    t.max_depth = data[1] % 8;
    t.raw = data + 2;
    t.n = size - 2;
    t.blocks = t.n / 256;
    t.packed.resize(compressed_bound(t.n));
    // The buffer is first sized for the worst case, then cut to the bytes written, so the header
    // walk below sees no unused tail.
    t.packed.resize(compress_blocks(t.raw, t.n, t.qlev, t.max_depth, t.packed.data()));
    t.w = reference::walk_headers(t.packed);
    // Put before a failure text in the units of the library's options, hence max_depth + 1 for
    // qbit.
    const std::string opts = "qlev " + std::to_string(t.qlev) + " qbit " + std::to_string(t.max_depth + 1) + ": ";
    for (const std::string& failure :
         {check_layout(t), check_reference_bytes(t), check_same_bytes_again(t, data, size), check_within_bound(t)}) {
        if (!failure.empty()) {
            return opts + failure;
        }
    }
    return "";
}

std::string check_option(const std::uint8_t* data, std::size_t size)
{
    // The copy supplies the terminating NUL that raw input lacks. Parsing stops at the first NUL,
    // so input bytes after an embedded one have no effect.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();
    for (const int bits : {32, 16}) {
        const std::int64_t want = model_number(s, bits);
        const std::int32_t got = read_number(s, bits);
        if (got != want) {
            return "read_number at " + std::to_string(bits) + " bits gave " + std::to_string(got) + ", expected " +
                   std::to_string(want);
        }
        // The same text serves as both options, so one input exercises two different clamps: "300"
        // must give qlev 255 and qbit 8, "-5" must give 1 for both.
        const char* const argv[] = {"kralopak", "e", "in", "out", s, s};
        const command_line cl = parse_command_line(6, argv, bits);
        if (cl.usage || cl.mode != run_mode::compress || cl.qlev != clamp_model(want, 1, 255) ||
            cl.qbit != clamp_model(want, 1, 8)) {
            return "command line at " + std::to_string(bits) + " bits gave qlev " + std::to_string(cl.qlev) + " qbit " +
                   std::to_string(cl.qbit) + " for " + std::to_string(want);
        }
    }
    return "";
}

const char* status_name(unpack_status s)
{
    switch (s) {
    case unpack_status::block:
        return "block";
    case unpack_status::end:
        return "end";
    case unpack_status::bad_depth:
        return "bad_depth";
    case unpack_status::truncated:
        return "truncated";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// Prints before aborting, so the reason is on stderr when the fuzzer records the input as a crash.
// An empty failure returns normally, and the harness goes on to its next input.
void abort_on_failure(const char* harness, const std::string& failure)
{
    if (!failure.empty()) {
        std::fprintf(stderr, "%s property failed: %s\n", harness, failure.c_str());
        std::abort();
    }
}

}  // namespace kralopak::checks
