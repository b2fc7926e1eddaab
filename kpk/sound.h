// Sound files through libsndfile, on the file layer's files: kpk reads any
// format and sample type libsndfile reads, as 8-bit unsigned mono, and
// writes 8-bit unsigned WAV.
//
// Reading: libsndfile sees the input through sf_open_virtual over a source
// (source.h), so the file layer's guarantees hold. Each frame is read as
// doubles (libsndfile scales integer samples to -1..1: a b-bit sample s
// reads as s / 2^(b-1), an unsigned 8-bit one as (u - 128) / 128; float
// samples come as they are) and mixed to one 8-bit sample as mix/mix.h
// does for the bindings too: the channels averaged, the mean x becoming
// floor(128 + 128 x + 0.5), clamped to 0..255 (NaN reads as 128). So 8-bit
// files come through unchanged and 16-bit ones are rounded to the nearest
// 8-bit value, halves upwards.
//
// From a pipe, WAV (and WAVEX, RF64, W64), AIFF, AU, CAF, FLAC and Ogg,
// told by their first bytes, are read as they arrive: what libsndfile
// reads of the header is kept so it can go back within it, and chunks that
// lie behind the sound data are not looked for. Anything else (a reader may
// rely on the file's length, which a pipe does not have), and a file of
// those formats whose reader cannot open it that way, is read whole into
// memory first (sound_info::read_whole says so), up to source::HELD_MAX
// bytes.
//
// Writing: to a file that can seek, libsndfile writes the WAV header and
// fills in its sizes at the end. A WAV file's sizes are 32 bits: sound
// known ahead to be longer (WAV_SAMPLES_MAX) is written as RF64, whose
// sizes are 64 bits; sound not known ahead that grows past it fails the
// write that would overflow, so no header with wrapped sizes is written.
// A pipe cannot go back, so there kpk writes the 44-byte header itself,
// with the sizes the caller knows, or the conventional 0xFFFFFFFF for
// "unknown" (as streaming writers do), and the samples after it.
#ifndef KPK_SOUND_H
#define KPK_SOUND_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "source.h"
#include "tags.h"

namespace kpk {

// What was found in a sound file.
struct sound_info {
    int rate = 0;
    int channels = 0;
    std::int64_t frames = -1;  // as the header says; -1 when it does not
    std::string format;        // libsndfile's names: "WAV (Microsoft)", ...
    std::string encoding;      // "Signed 16 bit PCM", ...
    bool read_whole = false;   // a pipe read whole into memory to open it
    tag_list tags;             // its text tags (libsndfile's string fields)
};

class sound_reader {
public:
    sound_reader() = default;
    ~sound_reader();
    sound_reader(const sound_reader&) = delete;
    sound_reader& operator=(const sound_reader&) = delete;

    // Opens the sound file in `in`, read from its start. Requires: in
    // primed, nothing else read; it stays in use until this reader is
    // destroyed. Returns true, or false with why() set: libsndfile's
    // reason, or the input's errno (read_error()) when reading failed.
    bool open(source& in);

    const sound_info& info() const
    {
        return info_;
    }

    // Reads up to room > 0 samples (frames mixed to mono, as 8-bit) into
    // dst. Returns the count, 0 at the end, or READ_FAILED with why() set:
    // a decoder's error, a failed read, or an end before the count of
    // frames the header declares (however the input comes, file or pipe).
    std::size_t read(std::uint8_t* dst, std::size_t room);
    static constexpr std::size_t READ_FAILED = source::READ_FAILED;

    // read() as the codec library's read callback; `self` is the reader.
    static std::size_t read_into(void* self, std::uint8_t* dst, std::size_t room);

    // Why the last open or read failed.
    const std::string& why() const
    {
        return why_;
    }
    // When libsndfile refused a WAV file (RIFF, RIFX or RF64) whose
    // header kpk can tell the fault of (a rate of 0 or above 2^31 - 1, no
    // channels or bits, no format chunk before the data, two data chunks,
    // an extensible sub-format that is not one or does not fit the
    // sample's bits): that fault, else empty.
    const std::string& wav_problem() const
    {
        return wav_problem_;
    }
    // The input's errno when that failure was a failed read of the file, else 0.
    int read_error() const
    {
        return read_error_;
    }

private:
    bool open_once(source& in);

    // libsndfile's virtual I/O over the source.
    static sf_count_t file_length(void* self);
    static sf_count_t seek_to(sf_count_t offset, int whence, void* self);
    static sf_count_t read_bytes(void* dst, sf_count_t count, void* self);
    static sf_count_t write_bytes(const void* data, sf_count_t count, void* self);
    static sf_count_t tell(void* self);

    SNDFILE* file_ = nullptr;
    SF_VIRTUAL_IO io_{};
    source* in_ = nullptr;
    bool streams_ = false;        // a format that streams from a pipe, by its first bytes
    bool endless_ = false;        // file_length says "no end"
    std::int64_t declared_ = -1;  // frames the header declares, -1 when it does not
    std::uint64_t frames_read_ = 0;
    sound_info info_;
    std::vector<double> frames_;
    std::string why_;
    std::string wav_problem_;
    int read_error_ = 0;
};

// The conventional size for "unknown" in a streamed WAV header.
inline constexpr std::uint64_t WAV_SIZE_UNKNOWN = 0xFFFFFFFFu;

// The most 8-bit mono samples a WAV file's 32-bit sizes can count (its
// RIFF size is 36 bytes more than its data).
inline constexpr std::uint64_t WAV_SAMPLES_MAX = 0xFFFFFFFFu - 36;

// The bytes of the header kpk writes itself.
inline constexpr std::uint64_t WAV_HEADER_BYTES = 44;

// The 44-byte header of an 8-bit unsigned mono PCM WAV file of `samples`
// samples at `rate` Hz: RIFF size 36 + samples (and the pad byte that
// follows an odd count), data size samples, both 0xFFFFFFFF when samples
// is WAV_SIZE_UNKNOWN or too large for them.
// Requires: 1 <= rate <= 2^31 - 1.
std::vector<std::uint8_t> wav_header(std::uint64_t samples, int rate);

class wav_writer {
public:
    wav_writer() = default;
    ~wav_writer();
    wav_writer(const wav_writer&) = delete;
    wav_writer& operator=(const wav_writer&) = delete;

    // True when libsndfile can go back to fill in a header on out: it can
    // seek and is empty (standard output appending to a file is not).
    // Requires: out open. Leaves its position as it was.
    static bool can_go_back(kralopak::output_file& out);

    // Starts an 8-bit unsigned mono WAV file at `rate` Hz on out. Where
    // can_go_back, through libsndfile, as RF64 when samples is known to be
    // above WAV_SAMPLES_MAX, with the tags libsndfile can write; otherwise
    // with wav_header (samples: the count the caller knows will follow, or
    // WAV_SIZE_UNKNOWN) and no tags. Requires: out open and empty; it stays
    // open until finish. Returns true, or false with why() set
    // (write_error(): the output's errno when a write failed).
    bool open(kralopak::output_file& out, int rate, std::uint64_t samples, const tag_list& tags = {});

    // The keys of the tags given to open that the file does not hold.
    const std::vector<std::string>& tags_left_out() const
    {
        return left_out_;
    }

    // True when a pipe got the header written by kpk.
    bool streamed() const
    {
        return streamed_;
    }

    // True when the file is RF64 rather than WAV.
    bool rf64() const
    {
        return rf64_;
    }

    // Writes size samples. Returns false with why() set, writing nothing,
    // when a WAV file (not RF64) libsndfile writes would hold more than
    // WAV_SAMPLES_MAX samples with them.
    bool write(const std::uint8_t* data, std::size_t size);

    // write() as the codec library's write callback; `self` is the writer.
    static int write_from(void* self, const std::uint8_t* data, std::size_t size);

    // Completes the file (libsndfile fills in the header's sizes; after
    // kpk's own header, an odd count of samples gets its pad byte). Returns
    // false with why() set. The output itself is then committed or
    // abandoned by the caller.
    bool finish();

    // Bytes written to the output, header included.
    std::uint64_t bytes() const
    {
        return end_;
    }

    const std::string& why() const
    {
        return why_;
    }
    int write_error() const
    {
        return write_error_;
    }

private:
    // Sets why_ for a failure: the output's errno when a write failed,
    // else libsndfile's reason.
    void failed();

    // libsndfile's virtual I/O over the output.
    static sf_count_t file_length(void* self);
    static sf_count_t seek_to(sf_count_t offset, int whence, void* self);
    static sf_count_t read_bytes(void* dst, sf_count_t count, void* self);
    static sf_count_t write_bytes(const void* data, sf_count_t count, void* self);
    static sf_count_t tell(void* self);

    kralopak::output_file* out_ = nullptr;
    SNDFILE* file_ = nullptr;
    SF_VIRTUAL_IO io_{};
    bool streamed_ = false;
    bool rf64_ = false;
    std::uint64_t samples_ = 0;  // written through libsndfile
    std::uint64_t pos_ = 0;
    std::uint64_t end_ = 0;
    int write_error_ = 0;
    std::string why_;
    std::vector<std::string> left_out_;
};

}  // namespace kpk

#endif
