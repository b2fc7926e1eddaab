// The property of the .kpk file harness (checks.h): every reader of the
// file format agrees, a whole file decodes to its blocks' samples, and a
// file with a changed byte is never taken for whole.
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "kralopak.h"
#include "kralopak_file.h"
#include "support/memory_io.h"

namespace kralopak::checks {

namespace {

using bytes = std::vector<std::uint8_t>;
using testing_support::piece_reader;
using testing_support::vector_writer;

// What one reader made of a file, in a form that can be compared after its decoder is gone:
// problem is a std::string copy of the decoder's text, not a pointer into it.
struct file_read {
    kralopak_file_status status = KRALOPAK_FILE_INVALID;
    bytes samples;
    kralopak_file_info info{};
    std::string problem;
};

// Takes over d and frees it, so a caller must not touch the decoder afterwards. The info and the
// problem text are read before the free, because both come from the decoder.
file_read learnt(kralopak_file_decoder* d, kralopak_file_status status, bytes samples)
{
    file_read r;
    r.status = status;
    r.samples = std::move(samples);
    kralopak_file_info_init(&r.info);
    kralopak_file_decoder_info(d, &r.info);
    r.problem = kralopak_file_decoder_problem(d);
    kralopak_file_decoder_free(d);
    return r;
}

file_read read_whole(const bytes& file)
{
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    // A coded block takes at least KRALOPAK_BLOCK_BYTES_MIN bytes, so the division bounds the
    // whole blocks the file can hold. The extra block keeps the buffer non-empty even for an empty
    // file.
    bytes out(file.size() / KRALOPAK_BLOCK_BYTES_MIN * KRALOPAK_BLOCK_SAMPLES + KRALOPAK_BLOCK_SAMPLES);
    std::size_t written = 0;
    const kralopak_file_status s = kralopak_file_decode(d, file.data(), file.size(), out.data(), out.size(), &written);
    out.resize(written);
    return learnt(d, s, out);
}

// decoder_next in pieces of `piece` bytes into `room` bytes at a time.
file_read read_in_pieces(const bytes& file, std::size_t piece, std::size_t room)
{
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    bytes samples;
    bytes out(room);
    std::size_t at = 0;
    kralopak_file_status s = KRALOPAK_FILE_NEED_INPUT;
    while (s == KRALOPAK_FILE_NEED_INPUT && at < file.size()) {
        const std::uint8_t* in = file.data() + at;
        std::size_t left = file.size() - at < piece ? file.size() - at : piece;
        // The position moves past the whole piece before it is decoded, so the loop relies on the
        // decoder having used all of the piece when it asks for more input; bytes still left then
        // would be lost.
        at += left;
        do {
            std::size_t written = 0;
            // Moves in and left forward itself, so after KRALOPAK_FILE_NO_ROOM the next turn
            // offers just the unused rest of the piece, with out free again because its samples
            // have been appended.
            s = kralopak_file_decoder_next(d, &in, &left, out.data(), out.size(), &written);
            samples.insert(samples.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
        } while (s == KRALOPAK_FILE_NO_ROOM);
    }
    // Reached with KRALOPAK_FILE_NEED_INPUT once the file has run out, or at once for an empty
    // file; a status settled in the loop above skips it. Finishing may take several calls when
    // room is small, and room must be at least 1 for it to get anywhere.
    while (s == KRALOPAK_FILE_NEED_INPUT || s == KRALOPAK_FILE_NO_ROOM) {
        std::size_t written = 0;
        s = kralopak_file_decoder_finish(d, out.data(), out.size(), &written);
        samples.insert(samples.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
    }
    return learnt(d, s, samples);
}

// The pull and push form: the decoder fetches the file through read_c and hands samples to
// write_c. Both get pointers to locals, which outlive the run because it returns before they go.
file_read read_run(const bytes& file, int threads, std::vector<std::size_t> pieces)
{
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    piece_reader in{file.data(), file.size(), std::move(pieces)};
    vector_writer out;
    kralopak_params p;
    kralopak_params_default(&p);
    p.threads = threads;
    const kralopak_file_status s =
        kralopak_file_decoder_run(d, &p, piece_reader::read_c, &in, vector_writer::write_c, &out, nullptr);
    return learnt(d, s, out.bytes);
}

// Every reader on one file: the same status, reason and place, and for a
// whole file the same samples, those of its blocks cut to its length.
std::string check_readers(const bytes& file, std::uint32_t seed, file_read& whole)
{
    // Set before any comparison, so check_file can look at the status and info of this read even
    // though only a message is returned.
    whole = read_whole(file);
    // The seed varies the sizes: 1000 gives pieces of 301 bytes into 101 bytes of room, and reads
    // of 1 and 3 bytes for the two-thread run. The fixed 1 and 1 puts a boundary at every byte.
    const file_read others[] = {read_in_pieces(file, 1, 1), read_in_pieces(file, 1 + seed % 700, 1 + seed % 300),
                                read_run(file, 1, {}), read_run(file, 2, {1 + seed % 1000, 3})};
    for (const file_read& r : others) {
        if (r.status != whole.status || r.problem != whole.problem ||
            r.info.problem_segment != whole.info.problem_segment ||
            r.info.problem_offset != whole.info.problem_offset) {
            return "the readers disagree: " + std::string(kralopak_file_status_text(whole.status)) + " (" +
                   whole.problem + ") against " + kralopak_file_status_text(r.status) + " (" + r.problem + ")";
        }
        // Samples are compared only for a whole file; for a broken one the status, reason and
        // place above are all that must agree.
        if (r.status == KRALOPAK_FILE_OK && (r.samples != whole.samples || r.info.samples != whole.info.samples)) {
            return "the readers give different samples for a whole file";
        }
    }
    // A rejected file passes as long as a reason is given, and the checks below then do not apply,
    // since they use the info as that of a whole file.
    if (whole.status != KRALOPAK_FILE_OK) {
        return whole.problem.empty() ? "a failure without a reason" : "";
    }
    const kralopak_file_info& i = whole.info;
    // Besides checking the fields, this keeps the header and stream inside the file before they
    // are used as an offset and a length below.
    if (i.rate == 0 || i.rate > KRALOPAK_FILE_RATE_MAX || i.qlev < 1 || i.qlev > 255 || i.qbit < 1 || i.qbit > 8 ||
        i.header_bytes + i.stream_bytes > file.size()) {
        return "a whole file with fields out of range";
    }
    bytes expected(static_cast<std::size_t>(i.blocks) * KRALOPAK_BLOCK_SAMPLES);
    std::size_t used = 0;
    std::size_t written = 0;
    const kralopak_status s = kralopak_decode(file.data() + i.header_bytes, static_cast<std::size_t>(i.stream_bytes),
                                              expected.data(), expected.size(), &used, &written);
    // The bare decoder must use every stream byte. It may give more samples than the file's
    // length, as when the last block was padded, but not fewer, so the resize below only ever
    // shortens.
    if (s != KRALOPAK_OK || used != i.stream_bytes || i.samples > written) {
        return "a whole file whose blocks are not a whole bare stream";
    }
    expected.resize(static_cast<std::size_t>(i.samples));
    return whole.samples == expected ? "" : "a whole file's samples are not its blocks'";
}

}  // namespace

// Inputs under 4 bytes pass untested, as bytes 0 to 3 are the choices. The written-file branch
// calls check_readers twice, first on the intact file and then on the damaged one, and whole holds
// the result of the latest call.
std::string check_file(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return "";
    }
    const std::uint32_t seed = data[1] | static_cast<std::uint32_t>(data[2]) << 8;
    file_read whole;
    if (data[0] % 2 == 0) {
        return check_readers(bytes(data + 4, data + size), seed, whole);
    }
    // The rest as a sound, written as a file with a tag, then one byte of
    // it changed at a place the input chooses.
    kralopak_params p;
    kralopak_params_default(&p);
    // Byte 3 is split by bits: the low three give qlev 1..8, the next three qbit 1..8, the top one
    // padding. For example 200 gives qlev 1, qbit 2 and padding on.
    p.qlev = 1 + data[3] % 8;
    p.qbit = 1 + data[3] / 8 % 8;
    p.pad = data[3] >= 128;
    kralopak_file_encoder* e = kralopak_file_encoder_new(&p, 1 + seed * 7);
    kralopak_file_encoder_tag(e, "title", "fuzz");
    bytes file(kralopak_file_encode_bound(e, size - 4));
    std::size_t written = 0;
    const kralopak_file_status made = kralopak_file_encode(e, data + 4, size - 4, file.data(), file.size(), &written);
    // Freed before the status is looked at, so the early return does not leak the encoder.
    kralopak_file_encoder_free(e);
    if (made != KRALOPAK_FILE_OK) {
        return "a file could not be written";
    }
    file.resize(written);
    std::string failure = check_readers(file, seed, whole);
    if (!failure.empty()) {
        return failure;
    }
    // Without padding the tail short of a block is dropped, so 600 samples read back as 512; with
    // padding the full 600 must come back.
    if (whole.status != KRALOPAK_FILE_OK || whole.info.rate != 1 + seed * 7u ||
        whole.info.samples != (p.pad ? size - 4 : (size - 4) / 256 * 256)) {
        return "a file as written does not read back whole at its rate and length";
    }
    const std::size_t at = (seed * 131u + data[3]) % file.size();
    // Flipping a single bit with XOR always alters the byte, so the file really differs from the
    // one written. With seed 528 and byte 3 at 200, a file of 1000 bytes is changed at 69368 mod
    // 1000 = 368.
    file[at] = static_cast<std::uint8_t>(file[at] ^ (1u << (data[1] % 8)));
    failure = check_readers(file, seed, whole);
    if (!failure.empty()) {
        return failure;
    }
    // Agreement between the readers is not enough here: all of them accepting the changed file
    // would also pass check_readers.
    return whole.status == KRALOPAK_FILE_OK ? "a changed byte at " + std::to_string(at) + " was not found" : "";
}

}  // namespace kralopak::checks
