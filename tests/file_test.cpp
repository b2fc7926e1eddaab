// The .kpk file format (kralopak_file.h, lib/file_format.h): every way of
// writing gives the same file, whose blocks are the bare stream; every way
// of reading gives back the sound's own samples, rate and tags; every
// changed or missing byte is found and placed; the header's and tags'
// rules are kept on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file_format.h"
#include "kralopak.h"
#include "kralopak_file.h"
#include "support/library_calls.h"
#include "support/memory_io.h"
#include "support/signals.h"
#include "xxh64.h"

// xxHash itself, for checksums made without the library's books.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kralopak {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing_support::piece_reader;
using testing_support::vector_writer;
namespace ff = file_format;

using testing_support::params;

// Drives the .kpk encoder and decoder through three ways of writing (whole buffer, pieces,
// callbacks) and three of reading, and holds the results against each other, against the bare
// stream and against bytes laid out by hand. The encode helpers make an encoder through
// new_encoder, which puts the tags in before the first samples, and return the finished file. The
// decode helpers end in learn, which copies what the decoder knows into a read_back and frees it,
// so tests compare plain values. The damage tests start from a good file, change or cut bytes, and
// reseal a checksum where the check behind it is meant to be reached.
struct tag_pair {
    const char* key;
    const char* value;
};

// The caller owns the encoder and must free it. Tags go in here because they are refused once
// samples have been encoded, as TagsTheFormatCannotHoldAreRefusedWithTheReason shows with its
// "late" tag.
kralopak_file_encoder* new_encoder(const kralopak_params& p, std::uint32_t rate, const std::vector<tag_pair>& tags)
{
    kralopak_file_encoder* e = kralopak_file_encoder_new(&p, rate);
    EXPECT_NE(e, nullptr);
    for (const tag_pair& t : tags) {
        EXPECT_EQ(kralopak_file_encoder_tag(e, t.key, t.value), KRALOPAK_FILE_OK) << t.key;
    }
    return e;
}

// The file of a sound in memory.
bytes encode_file(const kralopak_params& p, std::uint32_t rate, const bytes& sound,
                  const std::vector<tag_pair>& tags = {})
{
    kralopak_file_encoder* e = new_encoder(p, rate, tags);
    // The bound is asked after the tags are in and is the full room the call demands: one byte
    // less is refused with NO_ROOM. The file may come out shorter, hence the resize to written
    // below.
    bytes out(kralopak_file_encode_bound(e, sound.size()));
    std::size_t written = 0;
    EXPECT_EQ(kralopak_file_encode(e, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_FILE_OK);
    kralopak_file_encoder_free(e);
    out.resize(written);
    return out;
}

// The same through put in pieces of the given sizes, then finish.
bytes encode_in_pieces(const kralopak_params& p, std::uint32_t rate, const bytes& sound,
                       const std::vector<tag_pair>& tags, const std::vector<std::size_t>& pieces)
{
    kralopak_file_encoder* e = new_encoder(p, rate, tags);
    bytes out;
    std::size_t at = 0;
    // The i == 0 part makes an empty sound go through put once with 0 bytes, so that case is
    // tested too. The piece sizes are used in turn and start over when the list ends.
    for (std::size_t i = 0; at < sound.size() || i == 0; ++i) {
        // The last piece is cut to what is left. With 257 samples and pieces 1, 700, ... the puts
        // are 1 and 256.
        const std::size_t n = std::min(pieces[i % pieces.size()], sound.size() - at);
        bytes chunk(kralopak_file_encoder_put_bound(e, n));
        std::size_t written = 0;
        EXPECT_EQ(kralopak_file_encoder_put(e, sound.data() + at, n, chunk.data(), chunk.size(), &written),
                  KRALOPAK_FILE_OK);
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(written));
        at += n;
    }
    // The bound for finish is asked only after the last put, when the encoder holds whatever
    // finish still has to write.
    bytes last(kralopak_file_encoder_finish_bound(e));
    std::size_t written = 0;
    EXPECT_EQ(kralopak_file_encoder_finish(e, last.data(), last.size(), &written), KRALOPAK_FILE_OK);
    out.insert(out.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(written));
    kralopak_file_encoder_free(e);
    return out;
}

// The same from a reader to a writer.
bytes encode_run(const kralopak_params& p, std::uint32_t rate, const bytes& sound, const std::vector<tag_pair>& tags,
                 const std::vector<std::size_t>& pieces)
{
    kralopak_file_encoder* e = new_encoder(p, rate, tags);
    piece_reader in{sound.data(), sound.size(), pieces};
    vector_writer out;
    EXPECT_EQ(kralopak_file_encoder_run(e, piece_reader::read_c, &in, vector_writer::write_c, &out, nullptr),
              KRALOPAK_FILE_OK);
    kralopak_file_encoder_free(e);
    return out.bytes;
}

// One decoding as plain values, which outlive the decoder they came from. The status starts as
// INVALID so that a helper that forgot to set it could not pass for a good read.
struct read_back {
    kralopak_file_status status = KRALOPAK_FILE_INVALID;
    bytes samples;
    kralopak_file_info info{};
    std::vector<std::pair<std::string, std::string>> tags;
    std::string problem;
};

// Takes ownership of d: the decoder is freed here, so callers must not touch it afterwards. It
// runs after failed reads as well, and expects info to answer OK even then, since the damage tests
// need the problem's text and place.
void learn(kralopak_file_decoder* d, read_back& r)
{
    kralopak_file_info_init(&r.info);
    EXPECT_EQ(kralopak_file_decoder_info(d, &r.info), KRALOPAK_FILE_OK);
    for (std::size_t i = 0; i < r.info.tags; ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        EXPECT_EQ(kralopak_file_decoder_tag(d, i, &key, &value), KRALOPAK_FILE_OK);
        // The pair holds std::string copies, as does r.problem below, so nothing in r points into
        // the decoder when it is freed.
        r.tags.emplace_back(key, value);
    }
    r.problem = kralopak_file_decoder_problem(d);
    kralopak_file_decoder_free(d);
}

read_back decode_file(const bytes& file)
{
    read_back r;
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    // The room must cover the most samples a file of this size can hold, as a buffer too small is
    // refused outright. The smallest block takes 3 + 32 = 35 bytes for 256 samples, about 7.3
    // samples a byte, so 8 a byte is enough.
    r.samples.resize(file.size() * 8 + 256);
    std::size_t written = 0;
    r.status = kralopak_file_decode(d, file.data(), file.size(), r.samples.data(), r.samples.size(), &written);
    r.samples.resize(written);
    learn(d, r);
    return r;
}

// decoder_next over pieces of the given sizes into an output of `room`
// bytes at a time, then finish.
read_back decode_in_pieces(const bytes& file, const std::vector<std::size_t>& pieces, std::size_t room)
{
    read_back r;
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    bytes out(room);
    std::size_t at = 0;
    for (std::size_t i = 0;; ++i) {
        // For an empty file n is 0 and next is still called once before the loop is left for
        // finish.
        const std::size_t n = std::min(pieces[i % pieces.size()], file.size() - at);
        const std::uint8_t* in = file.data() + at;
        std::size_t left = n;
        // Starting from NO_ROOM only gets the inner loop entered for the first call.
        kralopak_file_status s = KRALOPAK_FILE_NO_ROOM;
        // NO_ROOM means the output filled up before the input was used. The call moves in and left
        // forward, so the same piece goes on from where it stopped. With a room of 100, a
        // 256-sample block needs several turns.
        while (s == KRALOPAK_FILE_NO_ROOM) {
            std::size_t written = 0;
            s = kralopak_file_decoder_next(d, &in, &left, out.data(), out.size(), &written);
            r.samples.insert(r.samples.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
        }
        // Moves on by the whole piece, which relies on NEED_INPUT being answered only once left
        // has come down to 0.
        at += n;
        // Any status other than NEED_INPUT ends the read with that status, and finish is not
        // called. Samples delivered before it stay in r.samples.
        if (s != KRALOPAK_FILE_NEED_INPUT) {
            r.status = s;
            learn(d, r);
            return r;
        }
        if (at == file.size()) {
            break;
        }
    }
    r.status = KRALOPAK_FILE_NO_ROOM;
    // Finish can also have more samples to hand over than fit in out, so it is called again until
    // it answers something other than NO_ROOM.
    while (r.status == KRALOPAK_FILE_NO_ROOM) {
        std::size_t written = 0;
        r.status = kralopak_file_decoder_finish(d, out.data(), out.size(), &written);
        r.samples.insert(r.samples.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
    }
    learn(d, r);
    return r;
}

read_back decode_run(const bytes& file, int threads, const std::vector<std::size_t>& pieces)
{
    read_back r;
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    piece_reader in{file.data(), file.size(), pieces};
    vector_writer out;
    // The first four settings need not match the file's: the round trip reads files made with qlev
    // 3, qbit 6 and effort 1 through these and gets the file's own back in info. Only the thread
    // count varies between callers.
    const kralopak_params p = params(1, 4, 0, 0, threads);
    r.status = kralopak_file_decoder_run(d, &p, piece_reader::read_c, &in, vector_writer::write_c, &out, nullptr);
    r.samples = out.bytes;
    learn(d, r);
    return r;
}

// The bare stream and what it decodes to, cut to the sound's length.
bytes bare_stream(const kralopak_params& p, const bytes& sound)
{
    bytes out(kralopak_encode_bound(sound.size(), &p));
    std::size_t written = 0;
    EXPECT_EQ(kralopak_encode(&p, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_OK);
    out.resize(written);
    return out;
}

// The independent answer for the file readers: what the plain stream decoder makes of the same
// blocks. Whole blocks come out, so a padded 257-sample sound gives 512 samples, which keep = 257
// cuts back. A larger keep adds nothing.
bytes decoded_samples(const bytes& stream, std::size_t keep)
{
    // Sized as if each block were the smallest possible, which gives the most blocks the stream
    // could hold and so the most samples.
    bytes out(stream.size() / KRALOPAK_BLOCK_BYTES_MIN * 256);
    std::size_t used = 0;
    std::size_t written = 0;
    EXPECT_EQ(kralopak_decode(stream.data(), stream.size(), out.data(), out.size(), &used, &written), KRALOPAK_OK);
    out.resize(std::min(written, keep));
    return out;
}

// Includes the 8-byte checksum that ends the header, so this is also the offset of the first
// block. It leans on the library's own header reader, whose layout is checked by hand in
// HeaderAndTrailerFieldsLieWhereTheFormatPutsThem.
std::size_t header_size_of(const bytes& file)
{
    return ff::read_header(file.data(), file.size()).size;
}

// A value with a three-byte UTF-8 character, a plain one and an empty one. The round trip checks
// entries 0 and 2 by index, so the order and the count of three matter there.
const std::vector<tag_pair> SOME_TAGS = {{"title", "Chord in E\xE2\x99\xAD"}, {"artist", "Ana"}, {"comment", ""}};

// --- Writing and reading back ------------------------------------------------------

TEST(FileRoundTrip, EveryPathGivesTheSameFileAndTheSoundBackAtItsRateLengthAndTags)
{
    struct length_case {
        std::size_t n;
        // With 1 the last partial block is filled up and kept; with 0 it is dropped, so 257
        // samples come back as 256.
        int pad;
    };
    // Lengths around a block and across a segment (1024 blocks), with and
    // without the last partial block.
    const length_case cases[] = {{0, 1},
                                 {1, 1},
                                 {255, 1},
                                 {256, 0},
                                 {257, 1},
                                 {257, 0},
                                 {1024 * 256, 1},
                                 {1024 * 256 + 300, 1},
                                 {2048 * 256 + 1, 0}};
    for (const length_case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " pad " + std::to_string(c.pad));
        const bytes sound = signals::sine(c.n, 37.0);
        const kralopak_params p = params(3, 6, 1, c.pad);
        const bytes file = encode_file(p, 44100, sound, SOME_TAGS);
        // The pieces fall below, across and exactly on a block of 256, so the encoder has to carry
        // partial blocks from one put to the next and still give identical bytes.
        EXPECT_EQ(encode_in_pieces(p, 44100, sound, SOME_TAGS, {1, 700, 255, 256}), file);
        // A copy, so that p stays as it was for the run after it and for the bare stream. The
        // thread count must leave no trace in the file.
        kralopak_params threaded = p;
        threaded.threads = 3;
        EXPECT_EQ(encode_run(threaded, 44100, sound, SOME_TAGS, {4096, 13}), file);
        EXPECT_EQ(encode_run(p, 44100, sound, SOME_TAGS, {}), file);

        // The blocks are the bare stream, byte for byte.
        const bytes stream = bare_stream(p, sound);
        const std::size_t head = header_size_of(file);
        ASSERT_GE(file.size(), head + stream.size());
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), file.begin() + static_cast<std::ptrdiff_t>(head)));
        // The byte after the last block opens the trailer. It cannot be taken for another block,
        // since a block starts with a depth byte of 0 to 7.
        EXPECT_EQ(file[head + stream.size()], 0x8B);

        // Without padding only whole blocks survive: 2048 * 256 + 1 samples give 524288. A sound
        // of 0 or 256 samples has no partial block, so the setting makes no difference there.
        const std::size_t length = c.pad ? c.n : c.n / 256 * 256;
        // The readers are held to what the bare stream decodes to, not to the input sound.
        const bytes expected = decoded_samples(stream, length);
        for (const read_back& r :
             {decode_file(file), decode_in_pieces(file, {1, 300, 7}, 100), decode_in_pieces(file, {100000}, 256),
              decode_run(file, 1, {}), decode_run(file, 4, {5000, 1, 259})}) {
            ASSERT_EQ(r.status, KRALOPAK_FILE_OK) << r.problem;
            EXPECT_EQ(r.samples, expected);
            EXPECT_EQ(r.info.rate, 44100u);
            EXPECT_EQ(r.info.samples, length);
            // Rounds up to whole blocks: 0 samples give 0 blocks, 256 give 1 and 257 give 2.
            EXPECT_EQ(r.info.blocks, (length + 255) / 256);
            EXPECT_EQ(r.info.stream_bytes, stream.size());
            EXPECT_EQ(r.info.header_bytes, head);
            EXPECT_EQ((std::vector<int>{r.info.qlev, r.info.qbit, r.info.effort}), (std::vector<int>{3, 6, 1}));
            ASSERT_EQ(r.tags.size(), 3u);
            EXPECT_EQ(r.tags[0], (std::pair<std::string, std::string>{"title", "Chord in E\xE2\x99\xAD"}));
            EXPECT_EQ(r.tags[2], (std::pair<std::string, std::string>{"comment", ""}));
        }
    }
}

TEST(FileLayout, HeaderAndTrailerFieldsLieWhereTheFormatPutsThem)
{
    // 600 samples make 3 blocks, the last holding 88 samples and padding, so the stored length and
    // the block count cannot stand in for each other.
    const bytes sound = signals::sine(600, 50.0);
    const bytes file = encode_file(params(4, 8, 0, 1), 22050, sound, {{"title", "Hi"}});
    // Header: magic, version, qlev, qbit, effort, rate, segment blocks, tag
    // area size, one tag (key length, key, value length, value), checksum.
    const bytes fixed = {0x8B, 'K', 'P', 'K', 0x0D, 0x0A, 0x1A, 0x0A, 1,   4,   8,   0,   0x22, 0x56, 0, 0,   0x00,
                         0x04, 0,   0,   10,  0,    0,    0,    5,    't', 'i', 't', 'l', 'e',  2,    0, 'H', 'i'};
    // Only a lower bound, so that the reads just below stay inside the file. The exact size is
    // checked once the stream's length is known.
    ASSERT_GT(file.size(), fixed.size() + 8);
    EXPECT_EQ(bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(fixed.size())), fixed);
    std::uint64_t sum = 0;
    // Multi-byte numbers are stored lowest byte first, so they are built from the highest index
    // down. In the fixed bytes above, 22050 is 0x5622 and appears as 22 56.
    for (int i = 7; i >= 0; --i) {
        sum = sum << 8 | file[fixed.size() + static_cast<std::size_t>(i)];
    }
    // The checksum covers the header bytes before it, tags included, but not itself.
    EXPECT_EQ(sum, ff::checksum(file.data(), fixed.size()));

    // Trailer: magic, one segment checksum, blocks 3, samples 600, the
    // samples' checksum, its size, its checksum, end magic.
    const bytes stream = bare_stream(params(4, 8, 0, 1), sound);
    const std::size_t t = fixed.size() + 8 + stream.size();
    // The 44 bytes after the segment checksums are four 8-byte numbers, the trailer's own 8-byte
    // checksum and the 4-byte end magic. With one segment the trailer is 56 bytes.
    ASSERT_EQ(file.size(), t + 4 + 8 + 44);
    const auto le = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) {
            v = v << 8 | file[at + static_cast<std::size_t>(i)];
        }
        return v;
    };
    EXPECT_EQ(bytes(file.begin() + static_cast<std::ptrdiff_t>(t), file.begin() + static_cast<std::ptrdiff_t>(t) + 4),
              (bytes{0x8B, 'K', 'P', 'T'}));
    // Three blocks fit in one segment of 1024, so its checksum is that of the whole stream.
    EXPECT_EQ(le(t + 4), ff::checksum(stream.data(), stream.size()));
    EXPECT_EQ(le(t + 12), 3u);
    EXPECT_EQ(le(t + 20), 600u);
    const bytes samples = decoded_samples(stream, 600);
    // Taken over the 600 samples of the sound, not over the 768 that the padded blocks decode to.
    EXPECT_EQ(le(t + 28), ff::checksum(samples.data(), samples.size()));
    EXPECT_EQ(le(t + 36), 4u + 8 + 44);
    // This 44 is the part before the checksum: 4 of magic, 8 for one segment and 32 for four
    // numbers. It equals the size of the fixed tail only because there is a single segment; with
    // three it would be 60.
    EXPECT_EQ(le(t + 44), ff::checksum(file.data() + t, 44));
    EXPECT_EQ(bytes(file.end() - 4, file.end()), (bytes{'T', 'P', 'K', 0x8B}));

    std::uint64_t n = 0;
    std::uint64_t blocks = 0;
    std::uint64_t size = 0;
    // Only the last bytes of the file are passed in, so length, block count and trailer size can
    // be learnt without reading the blocks.
    ASSERT_EQ(kralopak_file_read_end(file.data() + file.size() - KRALOPAK_FILE_END_BYTES, KRALOPAK_FILE_END_BYTES, &n,
                                     &blocks, &size),
              1);
    EXPECT_EQ((std::vector<std::uint64_t>{n, blocks, size}), (std::vector<std::uint64_t>{600, 3, 56}));
}

TEST(FileLayout, EachSegmentChecksumIsOfThatSegmentsOwnBytes)
{
    // 2500 blocks: segments of 1024, 1024 and 452 blocks. Each stored
    // checksum is XXH64 of its segment's bytes alone, found by walking the
    // depth bytes of the file.
    const bytes file = encode_file(params(2, 6, 0, 1), 8000, signals::speech(2500 * 256 - 7, 3));
    std::size_t at = header_size_of(file);
    std::vector<std::size_t> starts;
    // Walks from block to block by the depth byte: depth 0 steps 3 + 32 = 35 bytes, depth 7 steps
    // 259. The walk stops at the trailer's 0x8B, which is above 7, so at is then the trailer's
    // offset.
    for (std::size_t block = 0; file[at] <= 7; ++block, at += 3 + 32 * (file[at] + 1u)) {
        if (block % 1024 == 0) {
            starts.push_back(at);
        }
    }
    ASSERT_EQ(starts.size(), 3u);
    // The end of the blocks closes the last segment, so that segment i runs from starts[i] to
    // starts[i + 1] for i = 2 as well.
    starts.push_back(at);
    const std::size_t trailer = at;
    ASSERT_EQ(file.size(), trailer + 4 + 3 * 8 + 44);
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint64_t stored = 0;
        for (int k = 7; k >= 0; --k) {
            stored = stored << 8 | file[trailer + 4 + 8 * i + static_cast<std::size_t>(k)];
        }
        // Uses xxHash itself with seed 0, so an error in the library's own checksum code could not
        // hide by being made on both sides.
        EXPECT_EQ(stored, XXH64(file.data() + starts[i], starts[i + 1] - starts[i], 0)) << "segment " << i;
    }
}

// --- Damage -------------------------------------------------------------------------

TEST(FileDamage, EveryChangedByteOfASmallFileIsFoundByEveryReader)
{
    const bytes file = encode_file(params(2, 5, 0, 1), 8000, signals::noise(700, 3), {{"title", "x"}});
    for (std::size_t at = 0; at < file.size(); ++at) {
        // The lowest and the highest bit: one makes a small change in value, the other a large
        // one, which in a depth byte or a length field can lead the reader astray in different
        // ways.
        for (const int flip : {0x01, 0x80}) {
            bytes bad = file;
            bad[at] = static_cast<std::uint8_t>(bad[at] ^ flip);
            const read_back whole = decode_file(bad);
            const read_back run = decode_run(bad, 2, {33});
            const read_back pieces = decode_in_pieces(bad, {17}, 64);
            ASSERT_NE(whole.status, KRALOPAK_FILE_OK) << "byte " << at;
            EXPECT_NE(run.status, KRALOPAK_FILE_OK) << "byte " << at;
            // Finding the damage is not enough: the three readers must also agree on the kind,
            // though they see the bytes in different portions.
            EXPECT_EQ(pieces.status, whole.status) << "byte " << at;
            EXPECT_EQ(run.status, whole.status) << "byte " << at << ": " << run.problem << " / " << whole.problem;
            EXPECT_FALSE(whole.problem.empty());
        }
    }
}

TEST(FileDamage, AChangedBlockByteIsPlacedInItsSegment)
{
    // Three segments of 1024 blocks; a byte changed inside each, away from
    // depth bytes so that the blocks still line up.
    const bytes sound = signals::sine(2500 * 256, 61.0);
    const kralopak_params p = params(1, 8, 0, 1);
    const bytes file = encode_file(p, 8000, sound);
    const std::size_t head = header_size_of(file);
    // Makes sure the file is good before it is changed, so the failures below come from the
    // changed byte alone.
    read_back clean = decode_file(file);
    ASSERT_EQ(clean.status, KRALOPAK_FILE_OK);
    // Find the first byte of segment s's 10th block, then step past its
    // 3-byte block header.
    const bytes stream = bare_stream(p, sound);
    std::vector<std::size_t> block_at;
    // These offsets count from the start of the stream, so head is added wherever they are used on
    // the file.
    for (std::size_t at = 0; at < stream.size(); at += 3 + 32 * (stream[at] + 1u)) {
        block_at.push_back(at);
    }
    for (const std::size_t segment : {0u, 1u, 2u}) {
        // Two bytes past the 3-byte block header, inside the data of even the smallest block of 35
        // bytes. For segment 1 this is in block 1034 of the sound.
        const std::size_t at = head + block_at[segment * 1024 + 10] + 5;
        bytes bad = file;
        bad[at] ^= 0x10;
        for (const read_back& r : {decode_file(bad), decode_run(bad, 3, {})}) {
            EXPECT_EQ(r.status, KRALOPAK_FILE_CHECKSUM);
            EXPECT_EQ(r.info.problem_segment, static_cast<std::int64_t>(segment));
            // The place reported is where the segment starts, not the changed byte: one checksum
            // covers the segment, so nothing finer can be told from it.
            EXPECT_EQ(r.info.problem_offset, head + block_at[segment * 1024]);
            EXPECT_NE(r.problem.find("segment " + std::to_string(segment)), std::string::npos) << r.problem;
        }
    }
}

TEST(FileDamage, ACutOrLengthenedFileIsNeverWhole)
{
    const bytes file = encode_file(params(1, 4, 0, 1), 8000, signals::sine(900), {{"artist", "B"}});
    const std::size_t head = header_size_of(file);
    // Each length short of the whole is tried. With no bytes at all there is nothing to mark the
    // file as .kpk; from the first byte on it counts as a cut file.
    for (std::size_t keep = 0; keep < file.size(); ++keep) {
        const bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
        const read_back r = decode_file(cut);
        const kralopak_file_status want = keep == 0 ? KRALOPAK_FILE_NOT_KPK : KRALOPAK_FILE_CUT;
        EXPECT_EQ(r.status, want) << keep << ": " << r.problem;
        EXPECT_EQ(decode_run(cut, 1, {}).status, want) << keep;
        // The wording is checked only for cuts among the blocks. The trailer here is 4 + 8 + 44 =
        // 56 bytes, so staying 60 from the end keeps out of it.
        if (keep > head && keep < file.size() - 60) {
            EXPECT_NE(r.problem.find("cut"), std::string::npos) << r.problem;
        }
    }
    bytes longer = file;
    // A single zero byte after the end magic is enough, and it is reported as damage rather than
    // as a cut.
    longer.push_back(0);
    EXPECT_EQ(decode_file(longer).status, KRALOPAK_FILE_DAMAGED);
    EXPECT_EQ(decode_run(longer, 2, {}).status, KRALOPAK_FILE_DAMAGED);
}

// A header with one field changed and its checksum made right again, or a
// trailer likewise: the checks behind the checksums.
bytes reseal_header(bytes file, std::size_t at, std::uint8_t value)
{
    // The size is taken before the byte is changed, because the header may no longer be readable
    // afterwards. The input must therefore be a file with a good header.
    const std::size_t size = header_size_of(file);
    file[at] = value;
    const std::uint64_t sum = ff::checksum(file.data(), size - 8);
    for (int i = 0; i < 8; ++i) {
        file[size - 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));
    }
    return file;
}

TEST(FileDamage, HeaderFieldsOutOfRangeAreRefusedEvenWithAMatchingChecksum)
{
    const bytes file = encode_file(params(1, 4, 0, 1), 8000, signals::sine(300), {{"title", "abc"}});
    struct field_case {
        std::size_t at;
        std::uint8_t value;
        const char* said;
    };
    // Offsets: 8 version, 9 qlev, 10 qbit, 11 effort, 12..15 rate,
    // 16..19 segment blocks, 24 key length, 25.. key, 30..31 value length,
    // 32.. value.
    const field_case cases[] = {
        {8, 2, "format version 2"}, {9, 0, "qlev 0"},
        {10, 9, "qbit 9"},          {11, 3, "effort 3"},
        {13, 0, "rate of 0"},       {15, 0x80, "rate of 2147491648"},
        {17, 0, "segments of 0"},   {17, 3, "segments of 768 blocks (1024 to 16777216)"},
        {25, 'T', "a-z"},           {32, 0xC0, "UTF-8"},
        {33, 0, "UTF-8"},           {30, 200, "past the header"},
    };
    for (const field_case& c : cases) {
        bytes bad = file;
        // A rate of 0 needs two bytes cleared, as clearing 13 alone would leave 0x40 = 64. Byte 12
        // goes first and gives 0x1F00 = 7936, a rate still in range, so the second reseal can read
        // the header.
        if (c.at == 13) {
            bad = reseal_header(reseal_header(bad, 12, 0), 13, 0);  // 8000 is 40 1F
        } else {
            bad = reseal_header(bad, c.at, c.value);
        }
        for (const read_back& r : {decode_file(bad), decode_run(bad, 1, {})}) {
            EXPECT_EQ(r.status, KRALOPAK_FILE_BAD_HEADER) << c.at;
            EXPECT_NE(r.problem.find(c.said), std::string::npos) << c.at << ": " << r.problem;
            // The header is judged before any block is decoded, so a refused file yields no
            // samples.
            EXPECT_TRUE(r.samples.empty());
        }
    }
}

TEST(FileDamage, SamplesThatDifferFromTheEncodersAreFound)
{
    // The trailer carries the checksum of other samples (as if the decoder
    // reproduced other samples than the encoder's), sealed anew.
    const bytes file = encode_file(params(1, 4, 0, 1), 8000, signals::sine(1000));
    bytes bad = file;
    // The start of the fixed 44-byte tail. Blocks and samples take 8 bytes each, which puts the
    // samples' checksum at + 16.
    const std::size_t sums = bad.size() - 44;
    bad[sums + 16] ^= 1;  // the samples' checksum
    // The trailer's start, for one segment: 1000 samples are only 4 blocks.
    const std::size_t t = bad.size() - (4 + 8 + 44);
    const std::uint64_t sum = ff::checksum(bad.data() + t, 4 + 8 + 32);
    for (int i = 0; i < 8; ++i) {
        // The trailer's checksum sits in the 8 bytes before the 4-byte end magic, so it begins 12
        // from the end.
        bad[bad.size() - 12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));
    }
    for (const read_back& r : {decode_file(bad), decode_run(bad, 2, {}), decode_in_pieces(bad, {64}, 999)}) {
        EXPECT_EQ(r.status, KRALOPAK_FILE_CHECKSUM);
        EXPECT_NE(r.problem.find("decoded samples"), std::string::npos) << r.problem;
        // The blocks still match their segment's checksum, so no segment can be named and the
        // field holds -1.
        EXPECT_EQ(r.info.problem_segment, -1);
    }
}

// --- Rules for what goes in -------------------------------------------------------------

TEST(FileRules, TagsTheFormatCannotHoldAreRefusedWithTheReason)
{
    // The longest value that the two-byte length field can tell; one byte more has to be refused.
    const std::string longest(65535, 'a');
    struct tag_case {
        std::string key;
        std::string value;
        kralopak_file_status status;
        const char* said;
    };
    const tag_case cases[] = {
        {"title", "plain", KRALOPAK_FILE_OK, ""},
        {"track_2", longest, KRALOPAK_FILE_OK, ""},
        {"title", longest + "a", KRALOPAK_FILE_BAD_TAG, "65536 bytes long"},
        {"Title", "x", KRALOPAK_FILE_BAD_TAG, "a-z"},
        {"", "x", KRALOPAK_FILE_BAD_TAG, "key of 0 bytes"},
        {std::string(64, 'k'), "x", KRALOPAK_FILE_BAD_TAG, "key of 64 bytes"},
        {"comment", "caf\xE9", KRALOPAK_FILE_BAD_TAG, "UTF-8"},
    };
    for (const tag_case& c : cases) {
        const kralopak_params p = params(1, 4, 0, 0);
        kralopak_file_encoder* e = kralopak_file_encoder_new(&p, 8000);
        EXPECT_EQ(kralopak_file_encoder_tag(e, c.key.c_str(), c.value.c_str()), c.status) << c.key;
        // The accepted cases give an empty text to look for, which find reports at position 0, so
        // they pass whatever the encoder says.
        EXPECT_NE(std::string(kralopak_file_encoder_problem(e)).find(c.said), std::string::npos)
            << kralopak_file_encoder_problem(e);
        kralopak_file_encoder_free(e);
    }
    // A key twice, and one tag more than the most.
    const kralopak_params p = params(1, 4, 0, 0);
    kralopak_file_encoder* e = kralopak_file_encoder_new(&p, 8000);
    EXPECT_EQ(kralopak_file_encoder_tag(e, "title", "a"), KRALOPAK_FILE_OK);
    EXPECT_EQ(kralopak_file_encoder_tag(e, "title", "b"), KRALOPAK_FILE_BAD_TAG);
    // Starts at 1 because "title" already takes one place. The refused second "title" takes none,
    // so the loop can still fill up to the maximum.
    for (int i = 1; i < KRALOPAK_FILE_TAGS_MAX; ++i) {
        const std::string key = std::string("k").append(std::to_string(i));
        EXPECT_EQ(kralopak_file_encoder_tag(e, key.c_str(), "v"), KRALOPAK_FILE_OK);
    }
    EXPECT_EQ(kralopak_file_encoder_tag(e, "more", "v"), KRALOPAK_FILE_BAD_TAG);
    // The file written has the tags that were taken, and no tag after
    // the first samples.
    bytes out(kralopak_file_encode_bound(e, 10));
    std::size_t written = 0;
    const bytes ten(10, 128);
    ASSERT_EQ(kralopak_file_encode(e, ten.data(), ten.size(), out.data(), out.size(), &written), KRALOPAK_FILE_OK);
    EXPECT_EQ(kralopak_file_encoder_tag(e, "late", "v"), KRALOPAK_FILE_INVALID);
    kralopak_file_encoder_free(e);
    out.resize(written);
    const read_back r = decode_file(out);
    ASSERT_EQ(r.status, KRALOPAK_FILE_OK);
    EXPECT_EQ(r.tags.size(), static_cast<std::size_t>(KRALOPAK_FILE_TAGS_MAX));
    // The first value stands: a refused repeat does not replace it.
    EXPECT_EQ(r.tags[0].second, "a");
}

TEST(FileRules, Utf8TextIsCheckedAsTheStandardSays)
{
    struct text_case {
        // A std::string rather than a C string, so that a text can hold a NUL inside. That case is
        // built with an explicit length, as the plain literal would end at the NUL.
        std::string bytes;
        bool valid;
    };
    const text_case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xC3\xA9t\xC3\xA9", true},      // two-byte forms
        {"\xE2\x82\xAC", true},           // U+20AC
        {"\xF0\x9F\x8E\xB5", true},       // U+1F3B5
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {std::string("a\0b", 3), false},  // NUL
        {"\xC0\xAF", false},              // overlong '/'
        {"\xE0\x80\xAF", false},          // overlong, three bytes
        {"\xED\xA0\x80", false},          // a surrogate
        {"\xF4\x90\x80\x80", false},      // above U+10FFFF
        {"\x80", false},                  // a lone continuation byte
        {"\xE2\x82", false},              // cut short
        {"\xE2\x28\xA1", false},          // a continuation byte missing
    };
    for (const text_case& c : cases) {
        EXPECT_EQ(ff::is_utf8_text(c.bytes.data(), c.bytes.size()), c.valid) << c.bytes;
    }
}

TEST(FileRules, EncoderRefusesRatesAndSettingsOutOfRangeAndBuffersTooSmall)
{
    const kralopak_params p = params(1, 4, 0, 1);
    EXPECT_EQ(kralopak_file_encoder_new(&p, 0), nullptr);
    // The highest rate itself is accepted further down, so the two calls together pin the limit
    // exactly.
    EXPECT_EQ(kralopak_file_encoder_new(&p, KRALOPAK_FILE_RATE_MAX + 1u), nullptr);
    const kralopak_params bad = params(0, 4, 0, 1);
    EXPECT_EQ(kralopak_file_encoder_new(&bad, 8000), nullptr);
    kralopak_file_encoder* e = kralopak_file_encoder_new(&p, KRALOPAK_FILE_RATE_MAX);
    ASSERT_NE(e, nullptr);
    const bytes sound = signals::sine(1000);
    bytes out(kralopak_file_encode_bound(e, sound.size()) - 1);
    // A value the call has to overwrite, so that the 0 checked below is known to come from the
    // refused call.
    std::size_t written = 7;
    EXPECT_EQ(kralopak_file_encode(e, sound.data(), sound.size(), out.data(), out.size(), &written),
              KRALOPAK_FILE_NO_ROOM);
    EXPECT_EQ(written, 0u);
    out.resize(out.size() + 1);
    // Goes on with the encoder that was just refused: NO_ROOM for the output leaves it usable.
    ASSERT_EQ(kralopak_file_encode(e, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_FILE_OK);
    kralopak_file_encoder_free(e);
    out.resize(written);
    EXPECT_EQ(decode_file(out).info.rate, KRALOPAK_FILE_RATE_MAX);

    // A decode into too small a buffer is refused before anything is written.
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    // One short of the 1000 samples in the file.
    bytes back(999);
    EXPECT_EQ(kralopak_file_decode(d, out.data(), out.size(), back.data(), back.size(), &written),
              KRALOPAK_FILE_NO_ROOM);
    EXPECT_EQ(written, 0u);
    kralopak_file_decoder_free(d);
}

TEST(FileRules, FirstBytesTellAFileFromABareStreamAndFromAnythingElse)
{
    struct sniff_case {
        bytes first;
        kralopak_file_kind kind;
    };
    // With fewer than eight bytes, a beginning that fits the magic counts as a file and a depth
    // byte of 0 to 7 as a bare stream. With all eight there, one wrong byte means a damaged file:
    // 03 could open a block, but the seven bytes after it settle the matter.
    const sniff_case cases[] = {
        {{}, KRALOPAK_FILE_KIND_BARE},
        {{0x00, 0x00, 0x80}, KRALOPAK_FILE_KIND_BARE},
        {{0x07}, KRALOPAK_FILE_KIND_BARE},
        {{0x8B, 'K', 'P'}, KRALOPAK_FILE_KIND_KPK},  // all there is: a cut file
        {{0x03, 'K', 'P'}, KRALOPAK_FILE_KIND_BARE},
        {{0x8B, 'K', 'P', 'K', 0x0D, 0x0A, 0x1A, 0x0A}, KRALOPAK_FILE_KIND_KPK},
        {{0x8B, 'K', 'P', 'K', 0x0A, 0x1A, 0x0A, 0x00}, KRALOPAK_FILE_KIND_OTHER},  // \r\n made \n
        {{0x03, 'K', 'P', 'K', 0x0D, 0x0A, 0x1A, 0x0A}, KRALOPAK_FILE_KIND_DAMAGED},
        {{0x8B, 'K', 'Q', 'K', 0x0D, 0x0A, 0x1A, 0x0A}, KRALOPAK_FILE_KIND_DAMAGED},
        {{'R', 'I', 'F', 'F'}, KRALOPAK_FILE_KIND_OTHER},
    };
    for (const sniff_case& c : cases) {
        EXPECT_EQ(kralopak_file_sniff(c.first.data(), c.first.size()), c.kind);
    }
    // A bare stream given to the file reader is not taken for a file.
    const bytes stream = bare_stream(params(1, 4, 0, 1), signals::sine(512));
    EXPECT_EQ(decode_file(stream).status, KRALOPAK_FILE_NOT_KPK);
    EXPECT_EQ(decode_run(stream, 1, {}).status, KRALOPAK_FILE_NOT_KPK);
}

TEST(FileRuns, FailingReadsAndWritesStopTheRunWithTheirStatus)
{
    const bytes sound = signals::sine(50000);
    const kralopak_params p = params(1, 4, 0, 1, 2);
    const bytes file = encode_file(p, 8000, sound);
    // For the decoder these fall at the very start, in the header, among the blocks and in the
    // trailer, 10 bytes from the end. The encoder's reader gets the same offsets into the sound.
    for (const std::size_t fail_at : {std::size_t{0}, std::size_t{10}, std::size_t{20000}, file.size() - 10}) {
        kralopak_file_decoder* d = kralopak_file_decoder_new();
        piece_reader in{file.data(), file.size(), {1000}, fail_at};
        vector_writer out;
        EXPECT_EQ(kralopak_file_decoder_run(d, &p, piece_reader::read_c, &in, vector_writer::write_c, &out, nullptr),
                  KRALOPAK_FILE_READ_FAILED)
            << fail_at;
        kralopak_file_decoder_free(d);

        kralopak_file_encoder* e = kralopak_file_encoder_new(&p, 8000);
        piece_reader sin{sound.data(), sound.size(), {1000}, fail_at};
        vector_writer fout;
        EXPECT_EQ(kralopak_file_encoder_run(e, piece_reader::read_c, &sin, vector_writer::write_c, &fout, nullptr),
                  KRALOPAK_FILE_READ_FAILED);
        kralopak_file_encoder_free(e);
    }
    // The last value leaves just one byte of the file unwritten, so a failure on the final write
    // must be reported too.
    for (const std::size_t fail_after : {std::size_t{0}, std::size_t{100}, file.size() - 1}) {
        kralopak_file_encoder* e = kralopak_file_encoder_new(&p, 8000);
        piece_reader in{sound.data(), sound.size(), {}};
        vector_writer out;
        out.fail_after = fail_after;
        EXPECT_EQ(kralopak_file_encoder_run(e, piece_reader::read_c, &in, vector_writer::write_c, &out, nullptr),
                  KRALOPAK_FILE_WRITE_FAILED)
            << fail_after;
        kralopak_file_encoder_free(e);

        kralopak_file_decoder* d = kralopak_file_decoder_new();
        piece_reader fin{file.data(), file.size(), {}};
        vector_writer sout;
        // The decoder writes samples, not file bytes, so the limit is scaled to the same share of
        // the sound. Division rounds down, so even file.size() - 1 gives less than sound.size()
        // and the write still has to fail.
        sout.fail_after = fail_after * sound.size() / file.size();
        EXPECT_EQ(kralopak_file_decoder_run(d, &p, piece_reader::read_c, &fin, vector_writer::write_c, &sout, nullptr),
                  KRALOPAK_FILE_WRITE_FAILED);
        kralopak_file_decoder_free(d);
    }
}

TEST(FileRules, InfoOfALaterVersionsSizeHasItsUnknownFieldsZero)
{
    // A caller's record with fields after this version's: they come back
    // 0 whatever they held, and the size stays the caller's.
    struct later_info {
        kralopak_file_info info;
        std::uint64_t more[3];
    };
    const bytes file = encode_file(params(1, 4, 0, 1), 8000, signals::sine(700), {{"title", "x"}});
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    // Exactly 700 samples of room are enough, although the 3 blocks decode to 768: the padding is
    // never asked of the caller's buffer.
    bytes back(700);
    std::size_t written = 0;
    ASSERT_EQ(kralopak_file_decode(d, file.data(), file.size(), back.data(), back.size(), &written), KRALOPAK_FILE_OK);
    later_info later;
    // Fills the record with nonzero bytes, so zeros found later were put there by the call. The
    // size is set after this, or the fill would overwrite it.
    std::memset(&later, 0xA5, sizeof later);
    later.info.size = sizeof later;
    ASSERT_EQ(kralopak_file_decoder_info(d, &later.info), KRALOPAK_FILE_OK);
    EXPECT_EQ(later.info.size, sizeof later);
    EXPECT_EQ(later.info.samples, 700u);
    EXPECT_EQ(later.info.reserved, 0);
    for (const std::uint64_t v : later.more) {
        EXPECT_EQ(v, 0u);
    }
    kralopak_file_decoder_free(d);
}

TEST(FileChecksum, IsXxh64AtOnceAndInEveryCutIntoPieces)
{
    // The algorithm's published values, then a buffer long enough for the
    // 32-byte stripes, cut at every offset into two pieces and into bytes.
    const struct {
        const char* text;
        std::uint64_t hash;
    } published[] = {
        {"", 0xEF46DB3751D8E999u},
        {"a", 0xD24EC4F1A98C6E5Bu},
        {"abc", 0x44BC2CF5AD770999u},
        {"Nobody inspects the spammish repetition", 0xFBCEA83C8A378BF1u},
        {"The quick brown fox jumps over the lazy dog", 0x0B242D361FDA71BCu},
    };
    for (const auto& c : published) {
        EXPECT_EQ(ff::checksum(c.text, std::strlen(c.text)), c.hash) << c.text;
    }
    // 100 bytes are three stripes of 32 and 4 left over, so the cuts fall inside stripes, on their
    // borders and in the remainder.
    const bytes data = signals::noise(100, 7);
    const std::uint64_t whole = ff::checksum(data.data(), data.size());
    xxh64_state bytewise;
    // Runs up to and including the full length, so at both ends one of the two updates is empty
    // and must change nothing.
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
        xxh64_state s;
        s.update(data.data(), cut);
        s.update(data.data() + cut, data.size() - cut);
        EXPECT_EQ(s.digest(), whole) << cut;
        // bytewise gets one byte a turn. The loop has one turn more than there are bytes, and the
        // last has none to give.
        if (cut < data.size()) {
            bytewise.update(data.data() + cut, 1);
        }
    }
    EXPECT_EQ(bytewise.digest(), whole);
}

}  // namespace
}  // namespace kralopak
