// kpk run as a process: sound files of every sample type in, streams and
// WAV out, through files and pipes; the summary, the failure lines and the
// exit statuses; the legacy tool's bytes at effort 0; real speech both
// ways; `info` as text and JSON on whole and damaged streams; the progress
// line under a terminal; and the output-safety guarantees. Every test
// works in a fresh directory of its own.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "file_format.h"
#include "kralopak.h"
#include "kralopak_file.h"
#include "support/blocks.h"
#include "support/child.h"
#include "support/json.h"
#include "support/png.h"
#include "support/reference.h"
#include "support/run_tool.h"
#include "support/scratch.h"
#include "support/signals.h"

namespace kralopak {
namespace {

namespace fs = std::filesystem;
using fixtures::bytes;
using fixtures::concat;
using fixtures::repeat;
using testing_support::run_result;
using testing_support::scratch;

constexpr std::size_t BLOCK = 256;

run_result kpk(const scratch& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), KPK_EXE);
    return testing_support::run_process(args, dir.path());
}

// --- What the library writes and reads ------------------------------------------

struct settings {
    int qlev = 1;
    int qbit = 4;
    int effort = 1;
    bool pad = true;
};

// The stream the public library writes for sound at s.
bytes stream_of(const bytes& sound, const settings& s = {})
{
    kralopak_params p;
    kralopak_params_default(&p);
    p.qlev = s.qlev;
    p.qbit = s.qbit;
    p.effort = s.effort;
    p.pad = s.pad ? 1 : 0;
    bytes out(kralopak_encode_bound(sound.size(), &p));
    std::size_t written = 0;
    EXPECT_EQ(kralopak_encode(&p, sound.data(), sound.size(), out.data(), out.size(), &written), KRALOPAK_OK);
    out.resize(written);
    return out;
}

// The samples the whole blocks of a stream decode to.
bytes decoded(const bytes& stream)
{
    bytes out(stream.size() / KRALOPAK_BLOCK_BYTES_MIN * BLOCK);
    std::size_t used = 0;
    std::size_t written = 0;
    kralopak_decode(stream.data(), stream.size(), out.data(), out.size(), &used, &written);
    out.resize(written);
    return out;
}

// The blocks inside a .kpk file that reads back whole, or a marker byte
// 0xEE (never a stream) when it is no such file.
bytes blocks_in_file(const bytes& file)
{
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    bytes samples(file.size() * 8 + BLOCK);
    std::size_t written = 0;
    const kralopak_file_status s =
        kralopak_file_decode(d, file.data(), file.size(), samples.data(), samples.size(), &written);
    kralopak_file_info info;
    kralopak_file_info_init(&info);
    kralopak_file_decoder_info(d, &info);
    kralopak_file_decoder_free(d);
    if (s != KRALOPAK_FILE_OK) {
        return {0xEE};
    }
    const auto at = file.begin() + static_cast<std::ptrdiff_t>(info.header_bytes);
    return bytes(at, at + static_cast<std::ptrdiff_t>(info.stream_bytes));
}

bytes head(const bytes& b, std::size_t n)
{
    return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

void put_le(bytes& out, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// An 8-bit unsigned mono PCM WAV file: the 44-byte header of the format
// (RIFF, the 16-byte fmt chunk, data) and the samples. size: what the
// header says of the data; by default the samples' count.
bytes wav_of(const bytes& samples, std::uint32_t rate, std::uint64_t size = UINT64_MAX)
{
    const std::uint32_t data =
        size == UINT64_MAX ? static_cast<std::uint32_t>(samples.size()) : static_cast<std::uint32_t>(size);
    bytes h{'R', 'I', 'F', 'F'};
    put_le(h, data == 0xFFFFFFFFu ? data : 36 + data, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(h, 16, 4);
    put_le(h, 1, 2);  // PCM
    put_le(h, 1, 2);  // mono
    put_le(h, rate, 4);
    put_le(h, rate, 4);  // bytes a second
    put_le(h, 1, 2);     // bytes a frame
    put_le(h, 8, 2);     // bits
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put_le(h, data, 4);
    return concat({h, samples});
}

// --- Sound files made with libsndfile ---------------------------------------------

// A sound file's samples, interleaved, in one of three types.
struct sound_file {
    int format;  // SF_FORMAT_* major | subtype
    int channels;
    int rate;
    bytes u8;                       // PCM_U8 and PCM_S8 files: the bytes as stored
    std::vector<std::int16_t> s16;  // PCM_16 (and compressed formats)
    std::vector<float> f32;         // FLOAT
};

// Writes it through libsndfile, samples unscaled. Returns false when
// libsndfile cannot.
bool write_sound(const fs::path& p, const sound_file& s)
{
    SF_INFO info{};
    info.samplerate = s.rate;
    info.channels = s.channels;
    info.format = s.format;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        return false;
    }
    bool ok = true;
    if (!s.u8.empty()) {
        ok = sf_write_raw(f, s.u8.data(), static_cast<sf_count_t>(s.u8.size())) == static_cast<sf_count_t>(s.u8.size());
    }
    if (!s.s16.empty()) {
        ok = sf_write_short(f, s.s16.data(), static_cast<sf_count_t>(s.s16.size())) ==
             static_cast<sf_count_t>(s.s16.size());
    }
    if (!s.f32.empty()) {
        ok = sf_write_float(f, s.f32.data(), static_cast<sf_count_t>(s.f32.size())) ==
             static_cast<sf_count_t>(s.f32.size());
    }
    return sf_close(f) == 0 && ok;
}

// A WAV file read back through libsndfile: its rate, channels, format and
// frames, and the bytes of its samples.
struct wav_read {
    bool ok = false;
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::int64_t frames = 0;
    bytes samples;
};

wav_read read_wav(const fs::path& p)
{
    wav_read r;
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return r;
    }
    r.rate = info.samplerate;
    r.channels = info.channels;
    r.format = info.format;
    r.frames = info.frames;
    r.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    r.ok = sf_read_raw(f, r.samples.data(), static_cast<sf_count_t>(r.samples.size())) ==
           static_cast<sf_count_t>(r.samples.size());
    sf_close(f);
    return r;
}

// The 8-bit sound every test file below carries: speech-like sound, the
// extremes side by side, noise; 1005 samples, so the last block is partial.
bytes target()
{
    return concat({signals::speech(700, 4), {0, 255, 0, 255, 128, 0, 255}, signals::noise(298, 9)});
}

// Each 8-bit sample t as the 16-bit samples that round to it: t's whole
// range (t - 128) * 256 - 128 .. + 127 (halves round up), and 32767
// (clamped) for 255; 0 has only the upper half in 16 bits.
std::vector<std::int16_t> as_16_bit(const bytes& t)
{
    const int offsets[] = {-128, 127, 0, -1, 1, 64, -64, 100};
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        int off = t[i] == 255 && i % 2 == 1 ? 255 : offsets[i % 8];
        if (t[i] == 0 && off < 0) {
            off = -off - 1;
        }
        out.push_back(static_cast<std::int16_t>((t[i] - 128) * 256 + off));
    }
    return out;
}

// Float samples within half an 8-bit step of t, and beyond full scale
// (clamped) at the extremes.
std::vector<float> as_float(const bytes& t)
{
    std::vector<float> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double jitter = (static_cast<double>(i % 5) - 2.0) * 0.245 / 128.0;
        double x = (t[i] - 128) / 128.0 + jitter;
        if (t[i] == 255 && i % 2 == 1) {
            x = 1.7;
        }
        if (t[i] == 0 && i % 2 == 1) {
            x = -3.0;
        }
        out.push_back(static_cast<float>(x));
    }
    return out;
}

// Two 16-bit channels whose mean (not either alone) is in t's range.
std::vector<std::int16_t> as_stereo(const bytes& t)
{
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const int v = (t[i] - 128) * 256 + (i % 3 == 0 ? 30 : (i % 3 == 1 ? 60 : 97));
        const int room = std::min(5000, std::min(32767 - v, v + 32768));
        const int d = i % 2 == 0 ? room : -room;
        out.push_back(static_cast<std::int16_t>(v + d));
        out.push_back(static_cast<std::int16_t>(v - d));
    }
    return out;
}

// --- Whole-program cases ---------------------------------------------------------

// What a case leaves at its output.
enum class expect {
    none,          // no file (or nothing on standard output)
    keep,          // the bytes it held before: "keep\n"
    input,         // the input's bytes
    stream,        // a .kpk file whose blocks are the stream of target() at the defaults
    stream_nopad,  // ... without padding
    stream_4_8_2,  // ... at qlev 4, qbit 8, effort 2
    bare,          // the bare stream of target() at the defaults
    wav,           // the stream decoded, as WAV at 8000 Hz
    wav_22050,     // ... at 22050 Hz
    raw,           // the stream decoded, raw
    cut_wav,       // the three whole blocks of cut.kpk, as WAV
    bad_wav,       // the two whole blocks before bad.kpk's bad depth byte, as WAV
};

struct program_case {
    const char* name;
    std::vector<std::string> args;
    const char* existing;  // a file holding "keep\n" before the run, or null
    int status;
    std::string err;  // standard error: all of it, or with err_part a part of it
    bool err_part;
    const char* out;  // the file checked; "-" for standard output
    expect what;
};

void PrintTo(const program_case& c, std::ostream* os)
{
    *os << c.name;
}

const bytes KEEP{'k', 'e', 'e', 'p', '\n'};

// The fixture every case runs in.
struct program_files {
    bytes t = target();
    bytes stream = stream_of(t);
    reference::header_walk blocks = reference::walk_headers(stream);
    bytes cut = head(stream, stream.size() - 5);
    bytes bad = concat({head(stream, blocks.offsets[2]), {9}, repeat(0, 40)});

    void make(const scratch& dir) const
    {
        ASSERT_TRUE(write_sound(dir.at("u8.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, t, {}, {}}));
        ASSERT_TRUE(write_sound(dir.at("s16.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, {}, as_16_bit(t), {}}));
        ASSERT_TRUE(write_sound(dir.at("f32.wav"), {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, {}, {}, as_float(t)}));
        ASSERT_TRUE(
            write_sound(dir.at("stereo.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, {}, as_stereo(t), {}}));
        ASSERT_TRUE(write_sound(dir.at("44k.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 44100, t, {}, {}}));
        ASSERT_TRUE(
            write_sound(dir.at("s16.aiff"), {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 8000, {}, as_16_bit(t), {}}));
        ASSERT_TRUE(
            write_sound(dir.at("s16.flac"), {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, {}, as_16_bit(t), {}}));
        dir.put("sound.raw", t);
        dir.put("sound.u8", t);
        dir.put("noext", t);
        dir.put("silence.raw", repeat(128, 2 * BLOCK));
        const std::string text = "plain text, no sound file\n";
        dir.put("notsound.bin", bytes(text.begin(), text.end()));
        dir.put("packed.kpk", stream);
        dir.put("cut.kpk", cut);
        dir.put("bad.kpk", bad);
        dir.put("first_cut.kpk", head(stream, 5));
        fs::create_directory(dir.at("adir"));
    }

    bytes expected(expect what, const bytes& input) const
    {
        switch (what) {
        case expect::none:
            return {};
        case expect::keep:
            return KEEP;
        case expect::input:
            return input;
        case expect::stream:
            return stream;
        case expect::bare:
            return stream;
        case expect::stream_nopad:
            return stream_of(t, {1, 4, 1, false});
        case expect::stream_4_8_2:
            return stream_of(t, {4, 8, 2, true});
        case expect::wav:
            return wav_of(decoded(stream), 8000);
        case expect::wav_22050:
            return wav_of(decoded(stream), 22050);
        case expect::raw:
            return decoded(stream);
        case expect::cut_wav:
            return wav_of(decoded(head(stream, blocks.offsets[3])), 8000);
        case expect::bad_wav:
            return wav_of(decoded(head(stream, blocks.offsets[2])), 8000);
        }
        return {};
    }
};

const program_files& files_of_programs()
{
    static const program_files f;
    return f;
}

std::string damage_line(const std::string& file, bool cut, std::size_t block, std::size_t offset)
{
    const std::string where = "block " + std::to_string(block) + " (counted from 0) at byte " + std::to_string(offset);
    return "kpk: " + file + ": " + (cut ? "the stream ends inside " : "a depth byte above 7 starts ") + where +
           "; the " + std::to_string(block) + " blocks before it are decoded\n";
}

std::vector<program_case> program_cases()
{
    const program_files& f = files_of_programs();
    const std::string cut_line = damage_line("cut.kpk", true, 3, f.blocks.offsets[3]);
    const std::string bad_line = damage_line("bad.kpk", false, 2, f.blocks.offsets[2]);
    const std::string nothing;
    const std::string notice =
        "kpk: packed.kpk: a bare stream keeps no sample rate: writing 8000 Hz (--rate gives another)\n";
    const std::string cut_notice =
        "kpk: cut.kpk: a bare stream keeps no sample rate: writing 8000 Hz (--rate gives another)\n";
    const std::string bad_notice =
        "kpk: bad.kpk: a bare stream keeps no sample rate: writing 8000 Hz (--rate gives another)\n";
    return {
        // Sound files of every sample type come to the same 8-bit sound.
        {"wav_8_bit", {"encode", "-q", "u8.wav"}, nullptr, 0, nothing, false, "u8.kpk", expect::stream},
        {"wav_16_bit_rounded", {"encode", "-q", "s16.wav"}, nullptr, 0, nothing, false, "s16.kpk", expect::stream},
        {"wav_float_rounded_and_clamped",
         {"encode", "-q", "f32.wav"},
         nullptr,
         0,
         nothing,
         false,
         "f32.kpk",
         expect::stream},
        {"wav_stereo_mixed",
         {"encode", "stereo.wav"},
         nullptr,
         0,
         "kpk: stereo.wav -> stereo.kpk\n  sound     8000 Hz, 2 channels mixed to mono (kept in the file)\n"
         "  samples   1005 in, 1024 coded (the last block completed with 19 copies of the last sample)\n",
         true,
         "stereo.kpk",
         expect::stream},
        {"wav_44100_tells_its_rate",
         {"encode", "44k.wav"},
         nullptr,
         0,
         "  sound     44100 Hz, mono (kept in the file)\n",
         true,
         "44k.kpk",
         expect::stream},
        {"bare_stream_as_kralopak_e",
         {"encode", "--bare", "44k.wav"},
         nullptr,
         0,
         "  sound     44100 Hz, mono (decode with --rate 44100)\n",
         true,
         "44k.kpk",
         expect::bare},
        {"aiff", {"encode", "-q", "s16.aiff"}, nullptr, 0, nothing, false, "s16.kpk", expect::stream},
        {"flac", {"encode", "-q", "s16.flac"}, nullptr, 0, nothing, false, "s16.kpk", expect::stream},
        // Raw sound by name or by option.
        {"raw_by_name", {"encode", "-q", "sound.raw"}, nullptr, 0, nothing, false, "sound.kpk", expect::stream},
        {"u8_by_name",
         {"encode", "-q", "sound.u8", "-o", "out.kpk"},
         nullptr,
         0,
         nothing,
         false,
         "out.kpk",
         expect::stream},
        {"raw_by_option", {"encode", "-q", "--raw", "noext"}, nullptr, 0, nothing, false, "noext.kpk", expect::stream},
        {"no_pad",
         {"encode", "-q", "--no-pad", "sound.raw"},
         nullptr,
         0,
         nothing,
         false,
         "sound.kpk",
         expect::stream_nopad},
        {"settings",
         {"encode", "-q", "-t", "4", "-b", "8", "--effort", "2", "sound.raw"},
         nullptr,
         0,
         nothing,
         false,
         "sound.kpk",
         expect::stream_4_8_2},
        {"long_options",
         {"encode", "--quiet", "--qlev=4", "--qbit", "8", "--effort=2", "--output", "x.kpk", "sound.raw"},
         nullptr,
         0,
         nothing,
         false,
         "x.kpk",
         expect::stream_4_8_2},
        {"threads_change_nothing",
         {"encode", "-q", "-T", "3", "sound.raw"},
         nullptr,
         0,
         nothing,
         false,
         "sound.kpk",
         expect::stream},
        {"stream_to_standard_output",
         {"encode", "-q", "sound.raw", "-o", "-"},
         nullptr,
         0,
         nothing,
         false,
         "-",
         expect::stream},
        {"silence_is_exact",
         {"encode", "silence.raw"},
         nullptr,
         0,
         "  error     largest 0, SNR inf dB against the 8-bit input\n",
         true,
         "silence.kpk",
         expect::none},
        // Decoding.
        {"decode_to_wav", {"decode", "-q", "packed.kpk"}, nullptr, 0, notice, false, "packed.wav", expect::wav},
        {"decode_at_a_rate",
         {"decode", "-q", "--rate", "22050", "packed.kpk", "-o", "r.wav"},
         nullptr,
         0,
         nothing,
         false,
         "r.wav",
         expect::wav_22050},
        {"decode_raw_by_option",
         {"decode", "-q", "--raw", "packed.kpk"},
         nullptr,
         0,
         nothing,
         false,
         "packed.raw",
         expect::raw},
        {"decode_raw_by_name",
         {"decode", "-q", "packed.kpk", "-o", "x.u8"},
         nullptr,
         0,
         nothing,
         false,
         "x.u8",
         expect::raw},
        {"decode_raw_to_standard_output",
         {"decode", "-q", "--raw", "packed.kpk", "-o", "-"},
         nullptr,
         0,
         nothing,
         false,
         "-",
         expect::raw},
        {"decode_summary",
         {"decode", "packed.kpk"},
         nullptr,
         0,
         "kpk: packed.kpk -> packed.wav\n  sound     1024 samples, 0.128 s at 8000 Hz, 8-bit unsigned WAV\n",
         true,
         "packed.wav",
         expect::wav},
        {"decode_cut_keeps_whole_blocks",
         {"decode", "-q", "cut.kpk"},
         nullptr,
         1,
         cut_notice + cut_line,
         false,
         "cut.wav",
         expect::cut_wav},
        {"decode_bad_depth_keeps_blocks_before",
         {"decode", "-q", "bad.kpk"},
         nullptr,
         2,
         bad_notice + bad_line,
         false,
         "bad.wav",
         expect::bad_wav},
        // A file of no kind kpk names is a stream whose first byte is a
        // bad depth byte, as kralopak d reads it, for every command; a
        // stream with no block before its damage leaves no output.
        {"decode_text_file",
         {"decode", "notsound.bin"},
         nullptr,
         2,
         "kpk: notsound.bin: a depth byte above 7 starts block 0 (counted from 0) at byte 0; no output written\n",
         false,
         "notsound.wav",
         expect::none},
        {"test_text_file",
         {"test", "notsound.bin"},
         nullptr,
         2,
         "kpk: notsound.bin: a bare stream, a depth byte above 7 starts block 0 (counted from 0) at byte 0\n",
         false,
         nullptr,
         expect::none},
        {"info_text_file", {"info", "notsound.bin"}, nullptr, 2, nothing, false, nullptr, expect::none},
        {"decode_cut_in_its_first_block",
         {"decode", "-q", "first_cut.kpk"},
         nullptr,
         1,
         "kpk: first_cut.kpk: a bare stream keeps no sample rate: writing 8000 Hz (--rate gives another)\n"
         "kpk: first_cut.kpk: the stream ends inside block 0 (counted from 0) at byte 0; no output written\n",
         false,
         "first_cut.wav",
         expect::none},
        {"test_cut_names_the_block_and_decodes_nothing",
         {"test", "cut.kpk"},
         nullptr,
         1,
         "kpk: cut.kpk: a bare stream, the stream ends inside block 3 (counted from 0) at byte " +
             std::to_string(f.blocks.offsets[3]) + "\n",
         false,
         nullptr,
         expect::none},
        // Existing outputs.
        {"existing_output_kept",
         {"encode", "-q", "u8.wav"},
         "u8.kpk",
         3,
         "kpk: u8.kpk: already exists; use -f to overwrite it\n",
         false,
         "u8.kpk",
         expect::keep},
        {"existing_output_forced",
         {"encode", "-q", "-f", "u8.wav"},
         "u8.kpk",
         0,
         nothing,
         false,
         "u8.kpk",
         expect::stream},
        {"existing_wav_kept",
         {"decode", "-q", "packed.kpk"},
         "packed.wav",
         3,
         "kpk: packed.wav: already exists; use -f to overwrite it\n",
         false,
         "packed.wav",
         expect::keep},
        {"existing_wav_forced",
         {"decode", "-q", "--force", "packed.kpk"},
         "packed.wav",
         0,
         notice,
         false,
         "packed.wav",
         expect::wav},
        // Files that cannot be had.
        {"missing_input",
         {"encode", "missing.wav"},
         nullptr,
         3,
         "kpk: missing.wav: cannot open: " + std::string(std::strerror(ENOENT)) + "\n",
         false,
         "missing.kpk",
         expect::none},
        {"missing_stream",
         {"decode", "missing.kpk"},
         nullptr,
         3,
         "kpk: missing.kpk: cannot open: " + std::string(std::strerror(ENOENT)) + "\n",
         false,
         "missing.wav",
         expect::none},
        {"unreadable_input",
         {"encode", "adir", "-o", "out.kpk"},
         nullptr,
         3,
         "kpk: adir: cannot read: " + std::string(std::strerror(EISDIR)) + "\n",
         false,
         "out.kpk",
         expect::none},
        {"not_a_sound_file",
         {"encode", "notsound.bin"},
         nullptr,
         3,
         "kpk: notsound.bin: not a sound file libsndfile reads (",
         true,
         "notsound.kpk",
         expect::none},
        {"output_in_missing_folder",
         {"encode", "-q", "sound.raw", "-o", "nodir/x.kpk"},
         nullptr,
         3,
         "kpk: nodir/x.kpk: cannot create: " + std::string(std::strerror(ENOENT)) + "\n",
         false,
         "nodir",
         expect::none},
        {"output_is_a_folder",
         {"decode", "-q", "-f", "packed.kpk", "-o", "adir"},
         nullptr,
         3,
         "kpk: adir: cannot create: " + std::string(std::strerror(EISDIR)) + "\n",
         false,
         nullptr,
         expect::none},
        {"output_is_the_input",
         {"encode", "-q", "sound.raw", "-o", "./sound.raw"},
         nullptr,
         3,
         "kpk: ./sound.raw: is the input file; refusing to overwrite it\n",
         false,
         "sound.raw",
         expect::input},
        {"output_is_the_input_forced",
         {"decode", "-q", "-f", "--raw", "packed.kpk", "-o", "packed.kpk"},
         nullptr,
         3,
         "kpk: packed.kpk: is the input file; refusing to overwrite it\n",
         false,
         "packed.kpk",
         expect::input},
        // Usage errors: status 2, one line pointing to the help, no file.
        {"no_command",
         {},
         nullptr,
         2,
         "kpk: a command is needed: encode, decode, info, test or report; see 'kpk --help'\n",
         false,
         nullptr,
         expect::none},
        {"unknown_command",
         {"pack", "sound.raw"},
         nullptr,
         2,
         "kpk: unknown command 'pack': the commands are encode, decode, info, test and report; see 'kpk --help'\n",
         false,
         nullptr,
         expect::none},
        {"no_input",
         {"encode"},
         nullptr,
         2,
         "kpk: encode: the input is missing: name a file, or - for standard input; see 'kpk encode --help'\n",
         false,
         nullptr,
         expect::none},
        {"qlev_out_of_range",
         {"encode", "-t", "0", "sound.raw"},
         nullptr,
         2,
         "kpk: encode: --qlev: a whole number from 1 to 255 is needed, not '0'; see 'kpk encode --help'\n",
         false,
         "sound.kpk",
         expect::none},
        {"qlev_not_a_number",
         {"encode", "-t", "abc", "sound.raw"},
         nullptr,
         2,
         "kpk: encode: --qlev: a whole number from 1 to 255 is needed, not 'abc'; see 'kpk encode --help'\n",
         false,
         "sound.kpk",
         expect::none},
        {"qbit_not_a_number",
         {"encode", "-b", "four", "sound.raw"},
         nullptr,
         2,
         "kpk: encode: --qbit: a whole number from 1 to 8 is needed, not 'four'; see 'kpk encode --help'\n",
         false,
         "sound.kpk",
         expect::none},
        {"qbit_not_a_whole_number",
         {"encode", "-b", "4.5", "sound.raw"},
         nullptr,
         2,
         "kpk: encode: --qbit: a whole number from 1 to 8 is needed, not '4.5'; see 'kpk encode --help'\n",
         false,
         "sound.kpk",
         expect::none},
        {"qlev_without_value",
         {"encode", "sound.raw", "-t"},
         nullptr,
         2,
         "kpk: encode: --qlev needs a value; see 'kpk encode --help'\n",
         false,
         "sound.kpk",
         expect::none},
        {"effort_out_of_range",
         {"encode", "--effort", "3", "sound.raw"},
         nullptr,
         2,
         "kpk: encode: --effort: a whole number from 0 to 2 is needed, not '3'; see 'kpk encode --help'\n",
         false,
         "sound.kpk",
         expect::none},
        // A number where an option was meant is an unknown option, not the input.
        {"digit_option",
         {"encode", "-8", "sound.raw"},
         nullptr,
         2,
         "kpk: encode: unknown option '-8'; see 'kpk encode --help'\n",
         false,
         "sound.kpk",
         expect::none},
        {"digit_option_after_input",
         {"encode", "sound.raw", "-8"},
         nullptr,
         2,
         "kpk: encode: unknown option '-8'; see 'kpk encode --help'\n",
         false,
         "sound.kpk",
         expect::none},
        {"dashes_make_a_name",
         {"encode", "-q", "--raw", "--", "-8"},
         nullptr,
         3,
         "kpk: -8: cannot open: " + std::string(std::strerror(ENOENT)) + "\n",
         false,
         nullptr,
         expect::none},
        {"unknown_option",
         {"decode", "--fast", "packed.kpk"},
         nullptr,
         2,
         "kpk: decode: unknown option '--fast'; see 'kpk decode --help'\n",
         false,
         "packed.wav",
         expect::none},
        {"option_before_the_command",
         {"-d", "packed.kpk"},
         nullptr,
         2,
         "kpk: a command is needed before '-d': encode, decode, info, test or report; see 'kpk --help'\n",
         false,
         "packed.wav",
         expect::none},
        {"rate_zero",
         {"decode", "--rate", "0", "packed.kpk"},
         nullptr,
         2,
         "kpk: decode: --rate: a whole number from 1 to 2147483647 is needed, not '0'; see 'kpk decode --help'\n",
         false,
         "packed.wav",
         expect::none},
        {"quiet_and_verbose",
         {"encode", "-q", "-v", "sound.raw"},
         nullptr,
         2,
         "kpk: encode: -q and -v do not go together; see 'kpk encode --help'\n",
         false,
         "sound.kpk",
         expect::none},
        {"two_inputs_to_report",
         {"report", "u8.wav", "s16.wav"},
         nullptr,
         2,
         "kpk: report: one input only: 's16.wav' is one too many; see 'kpk report --help'\n",
         false,
         nullptr,
         expect::none},
        {"report_effort_out_of_range",
         {"report", "--effort", "0,3", "sound.raw"},
         nullptr,
         2,
         "kpk: report: --effort: a list of efforts 0, 1 and 2 such as 0,1,2 is needed, not '0,3'; see 'kpk report "
         "--help'\n",
         false,
         nullptr,
         expect::none},
        {"report_effort_twice",
         {"report", "--effort", "1,1", "sound.raw"},
         nullptr,
         2,
         "kpk: report: --effort: a list of efforts 0, 1 and 2 such as 0,1,2 is needed, not '1,1'; see 'kpk report "
         "--help'\n",
         false,
         nullptr,
         expect::none},
        {"report_shows_an_effort_not_run",
         {"report", "--show", "4/8/2", "sound.raw"},
         nullptr,
         2,
         "kpk: report: --show effort 2 is not among the efforts run (--effort); see 'kpk report --help'\n",
         false,
         nullptr,
         expect::none},
        {"output_with_two_inputs",
         {"encode", "u8.wav", "s16.wav", "-o", "x.kpk"},
         nullptr,
         2,
         "kpk: encode: -o names one output: give one input with it; see 'kpk encode --help'\n",
         false,
         "x.kpk",
         expect::none},
        {"c_array_name_not_c",
         {"encode", "--c-array", "9lives", "u8.wav"},
         nullptr,
         2,
         "kpk: encode: --c-array: '9lives' is not a C name (letters, digits, _; not a keyword of C or C++); see "
         "'kpk encode --help'\n",
         false,
         "9lives.c",
         expect::none},
        // Mistakes refused, not silently taken.
        {"bare_with_c_array",
         {"encode", "--bare", "--c-array", "x", "u8.wav"},
         nullptr,
         2,
         "kpk: encode: --bare and --c-array do not go together (--c-array holds the bare stream); see 'kpk "
         "encode --help'\n",
         false,
         "x.c",
         expect::none},
        {"rate_of_a_sound_file",
         {"encode", "--rate", "11025", "sound.raw", "u8.wav"},
         nullptr,
         2,
         "kpk: encode: --rate is the rate of raw sound (--raw, or a .raw or .u8 input); 'u8.wav' is read as a sound "
         "file, which keeps its own; see 'kpk encode --help'\n",
         false,
         "u8.kpk",
         expect::none},
        {"c_array_named_by_a_keyword",
         {"encode", "--c-array", "int", "u8.wav"},
         nullptr,
         2,
         "kpk: encode: --c-array: 'int' is not a C name (letters, digits, _; not a keyword of C or C++); see 'kpk "
         "encode --help'\n",
         false,
         "int.c",
         expect::none},
        {"show_with_text_after_it",
         {"report", "--show", "4/8junk", "sound.raw"},
         nullptr,
         2,
         "kpk: report: --show: '4/8junk' is not QLEV/QBIT[/EFFORT] of the report: qlev 1 2 4 8 16 32, qbit 2..8, "
         "effort 0, 1 or 2; see 'kpk report --help'\n",
         false,
         nullptr,
         expect::none},
        {"threads_out_of_range",
         {"encode", "-T", "257", "sound.raw"},
         nullptr,
         2,
         "kpk: encode: --threads: a whole number from 0 to 256 is needed, not '257'; see 'kpk encode --help'\n",
         false,
         "sound.kpk",
         expect::none},
    };
}

class Program : public ::testing::TestWithParam<program_case> {};

TEST_P(Program, StatusMessageAndOutput)
{
    const program_case& c = GetParam();
    const program_files& f = files_of_programs();
    scratch dir;
    f.make(dir);
    if (c.existing != nullptr) {
        dir.put(c.existing, KEEP);
    }
    const bool made = c.what != expect::none && c.what != expect::keep && c.what != expect::input;
    if (made && c.existing == nullptr && std::string(c.out) != "-") {
        ASSERT_FALSE(dir.has(c.out)) << "the output is there before the run";
    }
    const bytes input = c.out != nullptr && std::string(c.out) != "-" && dir.has(c.out) && c.existing == nullptr
                            ? dir.get(c.out)
                            : bytes{};
    const run_result r = kpk(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.err_part) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, c.err);
    }
    if (c.out == nullptr) {
        return;
    }
    // Encoding writes a .kpk file: its blocks are the stream.
    const bool in_file = c.what == expect::stream || c.what == expect::stream_nopad || c.what == expect::stream_4_8_2;
    if (std::string(c.out) == "-") {
        const bytes got(r.out.begin(), r.out.end());
        EXPECT_TRUE((in_file ? blocks_in_file(got) : got) == f.expected(c.what, input)) << "standard output differs";
        return;
    }
    EXPECT_EQ(r.out, "");
    if (c.what == expect::none) {
        if (c.status != 0) {
            EXPECT_FALSE(dir.has(c.out)) << c.out << " was left";
        }
        return;
    }
    ASSERT_TRUE(dir.has(c.out));
    const bytes got = in_file ? blocks_in_file(dir.get(c.out)) : dir.get(c.out);
    EXPECT_EQ(got.size(), f.expected(c.what, input).size());
    EXPECT_TRUE(got == f.expected(c.what, input)) << c.out << " differs";
}

INSTANTIATE_TEST_SUITE_P(Kpk, Program, ::testing::ValuesIn(program_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Kpk, HelpAndVersion)
{
    scratch dir;
    const run_result v = kpk(dir, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("kpk ") + kralopak_version() + "\n");
    // Each help has its usage line and an example, and goes to standard output.
    for (const std::string command : {"", "encode", "decode", "info"}) {
        SCOPED_TRACE(command);
        const run_result h = command.empty() ? kpk(dir, {"--help"}) : kpk(dir, {command, "--help"});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.err, "");
        EXPECT_NE(h.out.find("Usage: kpk " + (command.empty() ? std::string("[OPTIONS] SUBCOMMAND") : command)),
                  std::string::npos)
            << h.out;
        EXPECT_NE(h.out.find("Examples:\n  kpk " + (command.empty() ? std::string("encode") : command)),
                  std::string::npos)
            << h.out;
    }
    EXPECT_TRUE(dir.empty());
}

// The output's name when -o is not given: the extension replaced, or
// appended when there is none or it is already the output's; standard
// input gives standard output.
TEST(Kpk, OutputNames)
{
    const bytes t = target();
    struct naming {
        std::vector<std::string> args;
        const char* made;
    };
    for (const naming& n : {naming{{"encode", "--raw", "song.x.data"}, "song.x.kpk"},
                            naming{{"encode", "--raw", "dir.d/noext"}, "dir.d/noext.kpk"},
                            naming{{"encode", "--raw", ".hidden"}, ".hidden.kpk"},
                            naming{{"encode", "--raw", "again.kpk"}, "again.kpk.kpk"},
                            naming{{"decode", "s.kpk"}, "s.wav"}, naming{{"decode", "--raw", "s.kpk"}, "s.raw"},
                            naming{{"decode", "s.stream"}, "s.wav"}, naming{{"decode", "s.wav"}, "s.wav.wav"}}) {
        SCOPED_TRACE(n.made);
        scratch dir;
        fs::create_directory(dir.at("dir.d"));
        const std::string in = n.args.back();
        dir.put(in, n.args[0] == "encode" ? t : stream_of(t));
        std::vector<std::string> args = n.args;
        args.insert(args.begin() + 1, "-q");
        const run_result r = kpk(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(dir.has(n.made));
        EXPECT_EQ(dir.get(in), n.args[0] == "encode" ? t : stream_of(t)) << "the input changed";
    }
}

#ifndef _WIN32
// The bash completion, run with stand-ins for bash-completion's helpers:
// it completes the commands and each command's options and values, and
// every option it offers is one the command's --help lists.
TEST(Kpk, BashCompletionOffersWhatKpkTakes)
{
    if (!testing_support::on_path("bash")) {
        GTEST_SKIP() << "no bash here";
    }
    scratch dir;
    const auto complete = [&](const std::string& line) {
        const std::string script =
            "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; cur=${COMP_WORDS[COMP_CWORD]};"
            " prev=${COMP_WORDS[COMP_CWORD-1]}; }\n"
            "_filedir() { COMPREPLY=(FILES); }\n"
            "complete() { :; }\n"
            ". " +
            testing_support::detail::quote(KPK_COMPLETION) +
            "\n"
            "read -ra COMP_WORDS <<< " +
            testing_support::detail::quote(line) +
            "\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
            (line.back() == ' ' ? std::string("COMP_WORDS+=(''); COMP_CWORD=$((COMP_CWORD + 1))\n") : "") +
            "_kpk\necho \"${COMPREPLY[*]}\"\n";
        const run_result r = testing_support::run_process({"bash", "-c", script}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(complete("kpk en"), "encode\n");
    EXPECT_EQ(complete("kpk "), "encode decode info test report --help --version\n");
    EXPECT_EQ(complete("kpk encode --b"), "--bare\n");
    EXPECT_EQ(complete("kpk encode --c-array "), "\n");
    EXPECT_EQ(complete("kpk test x.kpk "), "FILES\n");
    EXPECT_EQ(complete("kpk encode --ef"), "--effort\n");
    EXPECT_EQ(complete("kpk encode --effort "), "0 1 2\n");
    EXPECT_EQ(complete("kpk report x.wav --effort 0,"), "0,1 0,1,2\n");
    EXPECT_EQ(complete("kpk encode -b "), "1 2 3 4 5 6 7 8\n");
    EXPECT_EQ(complete("kpk info --j"), "--json\n");
    EXPECT_EQ(complete("kpk decode -o "), "FILES\n");
    EXPECT_EQ(complete("kpk decode "), "FILES\n");
    for (const std::string command : {"encode", "decode", "info", "test", "report"}) {
        SCOPED_TRACE(command);
        const std::string help = kpk(dir, {command, "--help"}).out;
        std::string offered = complete("kpk " + command + " -");
        ASSERT_FALSE(offered.empty());
        offered.pop_back();
        std::size_t start = 0;
        while (start < offered.size()) {
            std::size_t end = offered.find(' ', start);
            if (end == std::string::npos) {
                end = offered.size();
            }
            const std::string option = offered.substr(start, end - start);
            const bool listed = help.find(" " + option + " ") != std::string::npos ||
                                help.find(" " + option + ",") != std::string::npos ||
                                help.find("," + option + " ") != std::string::npos;
            EXPECT_TRUE(listed) << option << " is not in kpk " << command << " --help";
            start = end + 1;
        }
    }
}
#endif

// --- Pipes -------------------------------------------------------------------------

#ifndef _WIN32
using testing_support::child;
using testing_support::stdio;

struct piped {
    int status;
    bytes out;
    std::string err;
};

// Runs kpk with input on its standard input (fed from another thread) and
// its standard output read back: both ends are pipes.
piped through_pipes(const scratch& dir, std::vector<std::string> args, const bytes& input)
{
    args.insert(args.begin(), KPK_EXE);
    child run(args, dir.path());
    EXPECT_TRUE(run.started());
    std::thread feeder([&] {
        run.feed(input);
        run.close_input();
    });
    const std::string out = run.read_all(1);
    const std::string err = run.read_all(2);
    const int status = run.wait();
    feeder.join();
    return {status, bytes(out.begin(), out.end()), err};
}

// Every way through pipes: sound files (streamed, or read whole for a
// format that may need the file's length), raw sound, streams, WAV with
// the sizes a walk over the stream finds when it is a file, and the
// conventional unknown sizes when it comes down a pipe too.
TEST(Pipes, BothWays)
{
    const program_files& f = files_of_programs();
    scratch dir;
    f.make(dir);
    ASSERT_TRUE(write_sound(dir.at("s16.voc"), {SF_FORMAT_VOC | SF_FORMAT_PCM_16, 1, 8000, {}, as_16_bit(f.t), {}}));
    const bytes decoded_sound = decoded(f.stream);
    struct pipe_case {
        const char* name;
        std::vector<std::string> args;
        const char* input;  // a file of the fixture, fed through the pipe
        bytes out;
        const char* err_part;  // in the summary (-v), or null for -q
    };
    const std::vector<pipe_case> cases = {
        {"wav_16_bit", {"encode", "-q", "-"}, "s16.wav", f.stream, nullptr},
        {"wav_float", {"encode", "-q", "-", "-o", "-"}, "f32.wav", f.stream, nullptr},
        {"flac", {"encode", "-q", "-"}, "s16.flac", f.stream, nullptr},
        {"aiff_streams",
         {"encode", "-v", "-"},
         "s16.aiff",
         f.stream,
         "  format    AIFF (Apple/SGI), Signed 16 bit PCM\n"},
        {"voc_read_whole", {"encode", "-v", "-"}, "s16.voc", f.stream, "(read whole into memory from the pipe first)"},
        {"raw", {"encode", "-q", "--raw", "-"}, "sound.raw", f.stream, nullptr},
        {"decode_raw", {"decode", "-q", "--raw", "-"}, "packed.kpk", decoded_sound, nullptr},
        {"decode_wav_sizes_unknown",
         {"decode", "-v", "-"},
         "packed.kpk",
         wav_of(decoded_sound, 8000, 0xFFFFFFFFu),
         "  header    written by kpk for a pipe, sizes 0xFFFFFFFF (not known ahead)\n"},
        {"decode_cut_wav_sizes_unknown",
         {"decode", "-q", "-"},
         "cut.kpk",
         wav_of(decoded(head(f.stream, f.blocks.offsets[3])), 8000, 0xFFFFFFFFu),
         nullptr},
    };
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.name);
        const piped p = through_pipes(dir, c.args, dir.get(c.input));
        EXPECT_EQ(p.status, std::string(c.name).find("cut") != std::string::npos ? 1 : 0) << p.err;
        // Encoding writes a .kpk file: its blocks are the stream.
        EXPECT_TRUE((c.args[0] == "encode" ? blocks_in_file(p.out) : p.out) == c.out) << "standard output differs";
        if (c.err_part == nullptr) {
            EXPECT_EQ(p.err.find("kpk: standard input ->"), std::string::npos) << p.err;
        } else {
            EXPECT_NE(p.err.find(c.err_part), std::string::npos) << p.err;
        }
    }

    // A stream file to a pipe: the header has the sizes, also for a cut
    // stream (the whole blocks only).
    for (const char* in : {"packed.kpk", "cut.kpk"}) {
        SCOPED_TRACE(in);
        const piped p = through_pipes(dir, {"decode", "-v", in, "-o", "-"}, {});
        const bytes samples = decoded(dir.get(in));
        EXPECT_TRUE(p.out == wav_of(samples, 8000)) << "standard output differs";
        EXPECT_NE(p.err.find("with the sizes from a walk over the stream"), std::string::npos) << p.err;
    }

    // An odd count of samples (a .kpk file keeps the sound's 1005): kpk's
    // header for a pipe counts the pad byte that follows, which is there,
    // so the pipe gets the very WAV file libsndfile writes to a file; with
    // sizes not known ahead, the pad byte is there all the same.
    ASSERT_EQ(f.t.size() % 2, 1u);
    ASSERT_EQ(kpk(dir, {"encode", "-q", "u8.wav", "-o", "odd.kpk"}).status, 0);
    ASSERT_EQ(kpk(dir, {"decode", "-q", "odd.kpk", "-o", "odd.wav"}).status, 0);
    const bytes file = dir.get("odd.wav");
    ASSERT_EQ(file.size(), 44 + f.t.size() + 1);
    const piped to_pipe = through_pipes(dir, {"decode", "-q", "odd.kpk", "-o", "-"}, {});
    EXPECT_TRUE(to_pipe.out == file) << "standard output differs from the file";
    const piped both = through_pipes(dir, {"decode", "-q", "-"}, dir.get("odd.kpk"));
    EXPECT_EQ(both.out.size(), file.size());
    EXPECT_TRUE(both.out.size() == file.size() && std::equal(both.out.begin() + 44, both.out.end(), file.begin() + 44));
}

// --- Bytes in, for every container libsndfile writes --------------------------------

// A container libsndfile writes, with the first of some common sample types
// it takes for stereo sound at 8000 Hz, or for mono where it holds one
// channel only.
struct container {
    std::string extension;
    int format;
    int channels;
};

std::vector<container> containers()
{
    int majors = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
    const int subtypes[] = {SF_FORMAT_PCM_16,         SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8,  SF_FORMAT_VORBIS,
                            SF_FORMAT_OPUS,           SF_FORMAT_FLOAT,  SF_FORMAT_DWVW_16, SF_FORMAT_GSM610,
                            SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_ALAW,   SF_FORMAT_DPCM_16};
    std::vector<container> found;
    for (int i = 0; i < majors; ++i) {
        SF_FORMAT_INFO major{};
        major.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
        // Raw data has no header to tell its format by; a Sound Designer II
        // file written here keeps its header in a resource fork, a second
        // file beside it, which no single input carries.
        if (major.format == SF_FORMAT_RAW || major.format == SF_FORMAT_SD2) {
            continue;
        }
        bool taken = false;
        for (int channels = 2; channels >= 1 && !taken; --channels) {
            for (const int subtype : subtypes) {
                SF_INFO info{};
                info.channels = channels;
                info.samplerate = 8000;
                info.format = major.format | subtype;
                if (sf_format_check(&info)) {
                    found.push_back({major.extension, info.format, channels});
                    taken = true;
                    break;
                }
            }
        }
    }
    return found;
}

// The N of "bytes     N in" in an encode's summary, or -1.
long long bytes_in(const std::string& err)
{
    const std::size_t at = err.find("  bytes     ");
    return at == std::string::npos ? -1 : std::atoll(err.c_str() + at + 12);
}

// 40000 frames of two tones (one where the container holds one channel),
// 16 bits a sample, interleaved.
std::vector<std::int16_t> container_samples(const container& c)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(c.channels) * 40000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(9000.0 * std::sin(0.01 * static_cast<double>(i * (i % 2 + 2))));
    }
    return samples;
}

class Container : public ::testing::TestWithParam<container> {};

// The summary counts each byte of the file once, however often the
// format's reader goes back over it, and all of a pipe, chunks behind the
// sound included; the sound is the same both ways.
TEST_P(Container, BytesInAreTheFilesThroughAFileAndAPipe)
{
    const container& c = GetParam();
    scratch dir;
    const std::string name = "sound." + c.extension;
    ASSERT_TRUE(write_sound(dir.at(name), {c.format, c.channels, 8000, {}, container_samples(c), {}}));
    const long long size = static_cast<long long>(dir.get(name).size());

    const run_result file = kpk(dir, {"encode", name, "-o", "file.kpk"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(bytes_in(file.err), size) << file.err;

    const piped pipe = through_pipes(dir, {"encode", "-", "-o", "pipe.kpk"}, dir.get(name));
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(bytes_in(pipe.err), size) << pipe.err;
    EXPECT_TRUE(dir.get("pipe.kpk") == dir.get("file.kpk")) << "the sound differs through the pipe";
}

// The file cut at a third, two thirds and one byte short of its end: a
// header that declares more frames than come, or a decoder that fails, is
// status 3 through a file and a pipe alike. Where neither can tell (a
// container whose reader takes the count from the file's length, or
// that is read whole from a pipe), the status is the same both ways, and
// so is the sound.
TEST_P(Container, CutFileFailsAlikeThroughAFileAndAPipe)
{
    const container& c = GetParam();
    const int major = c.format & SF_FORMAT_TYPEMASK;
    const bool declares_its_frames = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
                                     major == SF_FORMAT_AIFF || major == SF_FORMAT_AU || major == SF_FORMAT_CAF ||
                                     major == SF_FORMAT_FLAC;
    scratch dir;
    ASSERT_TRUE(write_sound(dir.at("whole"), {c.format, c.channels, 8000, {}, container_samples(c), {}}));
    const bytes whole = dir.get("whole");
    for (const std::size_t cut : {whole.size() / 3, 2 * whole.size() / 3, whole.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        const std::string name = "cut." + c.extension;
        dir.put(name, head(whole, cut));
        const run_result file = kpk(dir, {"encode", "-q", "-f", name, "-o", "file.kpk"});
        const piped pipe = through_pipes(dir, {"encode", "-q", "-f", "-", "-o", "pipe.kpk"}, dir.get(name));
        EXPECT_EQ(file.status, pipe.status) << file.err << pipe.err;
        if (declares_its_frames) {
            EXPECT_EQ(file.status, 3) << file.err;
        }
        if (c.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16) && c.channels == 2) {
            // A 44-byte header, then four bytes a frame.
            EXPECT_EQ(pipe.err, "kpk: standard input: cannot read: the sound ends after " +
                                    std::to_string((cut - 44) / 4) + " of the 40000 frames its header declares\n");
        }
        if (file.status == 0 && pipe.status == 0) {
            EXPECT_TRUE(dir.get("pipe.kpk") == dir.get("file.kpk")) << "the sound differs through the pipe";
        }
    }
}

// A WAV file of the given chunks: "RIFF", its size, "WAVE", then each
// chunk's tag, size and bytes.
bytes riff_wave(const std::vector<std::pair<std::string, bytes>>& chunks)
{
    bytes body{'W', 'A', 'V', 'E'};
    for (const auto& [tag, data] : chunks) {
        body.insert(body.end(), tag.begin(), tag.end());
        put_le(body, static_cast<std::uint32_t>(data.size()), 4);
        body.insert(body.end(), data.begin(), data.end());
    }
    bytes file{'R', 'I', 'F', 'F'};
    put_le(file, static_cast<std::uint32_t>(body.size()), 4);
    return concat({file, body});
}

// A format chunk: tag, channels, rate, bits; the extensible form (tag
// 0xFFFE) with valid bits and the sub-format's GUID after them.
bytes format_chunk(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
                   std::uint32_t valid = 0, const bytes& guid = {})
{
    bytes f;
    const std::uint32_t align = channels * ((bits + 7) / 8);
    put_le(f, tag, 2);
    put_le(f, channels, 2);
    put_le(f, rate, 4);
    put_le(f, rate * align, 4);
    put_le(f, align, 2);
    put_le(f, bits, 2);
    if (tag == 0xFFFE) {
        put_le(f, 22, 2);
        put_le(f, valid, 2);
        put_le(f, 4, 4);  // the speaker: front centre
        f.insert(f.end(), guid.begin(), guid.end());
    }
    return f;
}

// Crafted WAV headers that libsndfile refuses with a reason of its own
// ("SF_INFO struct incomplete", "Unspecified internal error"): kpk says
// what is wrong with the header, through a file and a pipe alike (status
// 3). Through a pipe, where nothing behind the sound is looked for, a
// second data chunk is not seen: the first is the sound.
TEST(Kpk, CraftedWavHeadersAreToldWhatIsWrong)
{
    scratch dir;
    const bytes sound = repeat(128, 1000);
    const auto guid = [](std::uint32_t sub) {
        bytes g;
        put_le(g, sub, 2);
        const bytes tail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        return concat({g, tail});
    };
    struct crafted {
        const char* name;
        bytes file;
        const char* fault;
        bool through_a_pipe;  // the same fault through a pipe
    };
    const crafted cases[] = {
        {"rate_zero", riff_wave({{"fmt ", format_chunk(1, 1, 0, 8)}, {"data", sound}}),
         "its format chunk gives a sample rate of 0 Hz (a rate is 1 to 2147483647 Hz)", true},
        {"rate_4_ghz", riff_wave({{"fmt ", format_chunk(1, 1, 4000000000u, 8)}, {"data", sound}}),
         "its format chunk gives a sample rate of 4000000000 Hz (a rate is 1 to 2147483647 Hz)", true},
        {"two_data_chunks", riff_wave({{"fmt ", format_chunk(1, 1, 8000, 8)}, {"data", sound}, {"data", sound}}),
         "it has two data chunks (a WAV file has one)", false},
        {"float_of_8_bits", riff_wave({{"fmt ", format_chunk(0xFFFE, 1, 8000, 8, 8, guid(3))}, {"data", sound}}),
         "its extensible format chunk gives floating-point samples of 8 bits (they are 32 or 64)", true},
        {"sub_format_mp3", riff_wave({{"fmt ", format_chunk(0xFFFE, 1, 8000, 8, 8, guid(0x55))}, {"data", sound}}),
         "its extensible format chunk has sub-format 0x0055, which libsndfile does not read", true},
        {"sub_format_no_tag", riff_wave({{"fmt ", format_chunk(0xFFFE, 1, 8000, 8, 8, bytes(16, 0))}, {"data", sound}}),
         "its extensible format chunk has a sub-format that is no format tag's", true},
        {"no_bits", riff_wave({{"fmt ", format_chunk(1, 1, 8000, 0)}, {"data", sound}}),
         "its format chunk gives 0 bits a sample", true},
    };
    for (const crafted& c : cases) {
        SCOPED_TRACE(c.name);
        dir.put("crafted.wav", c.file);
        const run_result file = kpk(dir, {"encode", "-q", "-f", "crafted.wav", "-o", "out.kpk"});
        EXPECT_EQ(file.status, 3);
        EXPECT_EQ(file.err, "kpk: crafted.wav: a WAV file kpk cannot read: " + std::string(c.fault) + "\n");
        EXPECT_FALSE(dir.has("out.kpk"));
#ifndef _WIN32
        const piped pipe = through_pipes(dir, {"encode", "-q", "-f", "-", "-o", "out.kpk"}, c.file);
        if (c.through_a_pipe) {
            EXPECT_EQ(pipe.status, 3);
            EXPECT_EQ(pipe.err, "kpk: standard input: a WAV file kpk cannot read: " + std::string(c.fault) + "\n");
        } else {
            EXPECT_EQ(pipe.status, 0) << pipe.err;
        }
        fs::remove(dir.at("out.kpk"));
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(Kpk, Container, ::testing::ValuesIn(containers()),
                         [](const auto& p) { return p.param.extension + "_" + std::to_string(p.index); });

// Sound to a stream and back through two pipes and a shell's pipe between.
TEST(Pipes, RoundTripInAShellPipeline)
{
    const program_files& f = files_of_programs();
    scratch dir;
    f.make(dir);
    const std::string exe = testing_support::detail::quote(KPK_EXE);
    const run_result r = testing_support::run_process(
        {"sh", "-c", "cat 44k.wav | " + exe + " encode -q - | " + exe + " decode -q - > back.wav"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const wav_read back = read_wav(dir.at("back.wav"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.rate, 44100);
    EXPECT_EQ(back.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    EXPECT_EQ(back.samples, head(decoded(f.stream), f.t.size()));
}

// --- Memory, whatever the input --------------------------------------------------

// A command run by sh in dir.
run_result shell(const scratch& dir, const std::string& command)
{
    return testing_support::run_process({"sh", "-c", command}, dir.path());
}

// What kpk holds in memory is bounded on every route: a pipe is held
// whole only for a format that needs it (IRCAM here), and only up to
// 256 MiB, past which the run fails (status 3, no output) and names the
// way out; the report runs in one pass over pieces of the sound. Under a
// limit on the address space, bytes of no format that never end stop at
// that bound too, the report of a sound longer than the limit runs, and
// memory that runs out is a failure with its reason, never an exception
// out of main (an abort, status 134).
TEST(Memory, BoundedOnEveryRoute)
{
    scratch dir;
    const std::string exe = testing_support::detail::quote(KPK_EXE);
    ASSERT_TRUE(
        write_sound(dir.at("big.sf"), {SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, 1, 8000, {}, as_16_bit(target()), {}}));
    fs::resize_file(dir.at("big.sf"), std::uintmax_t{300} << 20);  // silence after the header and the sound
    // kpk stops reading before the feeders are done: what they say of the
    // broken pipe is theirs, not kpk's.
    const std::string feed_big = "cat big.sf 2>/dev/null | ";
    const run_result held = shell(dir, feed_big + exe + " encode - -o big.kpk");
    EXPECT_EQ(held.status, 3);
    EXPECT_EQ(held.err,
              "kpk: standard input: cannot read: more than 256 MiB of a sound file's header or of a format "
              "that is read whole from a pipe: give the file by name\n");
    EXPECT_FALSE(dir.has("big.kpk"));
    EXPECT_TRUE(testing_support::temporaries_of(dir.at("big.kpk")).empty());
    const run_result by_name = kpk(dir, {"encode", "-q", "--effort", "0", "big.sf", "-o", "big.kpk"});
    EXPECT_EQ(by_name.status, 0) << by_name.err;
#ifndef KRALOPAK_SANITIZED
    const run_result noise =
        shell(dir, "ulimit -v 1000000; cat /dev/urandom 2>/dev/null | " + exe + " encode - -o noise.kpk");
    EXPECT_EQ(noise.status, 3);
    EXPECT_EQ(noise.err,
              "kpk: standard input: cannot read: more than 256 MiB of a sound file's header or of a "
              "format that is read whole from a pipe: give the file by name\n");
    EXPECT_FALSE(dir.has("noise.kpk"));
    dir.put("long.raw", {});
    fs::resize_file(dir.at("long.raw"), std::uintmax_t{12} << 20);
    const run_result report = shell(dir, "ulimit -v 24000; " + exe + " report --effort 0 -T 1 long.raw");
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.out.rfind("long.raw: 12582912 samples, 12582912 bytes;", 0), 0u) << report.out;
    const run_result short_of_memory = shell(dir, "ulimit -v 200000; " + feed_big + exe + " encode - -o big2.kpk");
    EXPECT_EQ(short_of_memory.status, 3);
    EXPECT_EQ(short_of_memory.err, "kpk: standard input: out of memory\n");
    EXPECT_FALSE(dir.has("big2.kpk"));
    EXPECT_TRUE(testing_support::temporaries_of(dir.at("big2.kpk")).empty());
#endif
}

// Threads the system cannot give (their stacks do not fit under a limit
// on the address space) are not a failure, and not "out of memory": the
// run goes on with the threads it has, or on one, and writes the bytes it
// writes on one thread.
TEST(Memory, ThreadsTheSystemCannotStartLeaveTheBytesAsOnOne)
{
#ifdef KRALOPAK_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    scratch dir;
    const bytes sound = signals::speech(4u << 20, 3);
    dir.put("in.raw", sound);
    const bytes stream = stream_of(sound, {1, 4, 1, true});
    dir.put("in.kpk", stream);
    const std::string exe = testing_support::detail::quote(KPK_EXE);
    const run_result r = shell(dir, "ulimit -v 100000; " + exe + " encode -q --bare -T 64 in.raw -o out.kpk && " + exe +
                                        " decode -q --raw -T 64 in.kpk -o out.raw");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.get("out.kpk") == stream);
    EXPECT_TRUE(dir.get("out.raw") == decoded(stream));
#endif
}

// --- Sound longer than a WAV file's sizes count ------------------------------------

// 16,777,300 flat blocks (a file of zero bytes: depth index 0, M 0, first
// sample 0) decode to 4,294,988,800 samples, more than the 32-bit sizes
// of a WAV file count. From a file, whose walk tells the length ahead, the
// output is RF64 and says so; from a pipe, whose length is not known
// before the header is written, the run fails with status 3 at the sample
// that would wrap the sizes and leaves no output. (Writes 4 GiB.)
TEST(LongSound, Rf64FromAFileRefusedFromAPipe)
{
    scratch dir;
    const std::uint64_t blocks = 16777300;
    dir.put("long.kpk", {});
    fs::resize_file(dir.at("long.kpk"), blocks * kralopak_block_size(0));
    const run_result file = kpk(dir, {"decode", "long.kpk", "-o", "long.wav"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_NE(file.err.find("  sound     4294988800 samples, 536873.600 s at 8000 Hz, 8-bit unsigned RF64\n"),
              std::string::npos)
        << file.err;
    SF_INFO info{};
    SNDFILE* f = sf_open(dir.at("long.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_U8);
    EXPECT_EQ(static_cast<std::uint64_t>(info.frames), blocks * BLOCK);
    sf_close(f);
    fs::remove(dir.at("long.wav"));

    const run_result pipe = testing_support::run_process(
        {"sh", "-c", "cat long.kpk | " + testing_support::detail::quote(KPK_EXE) + " decode --rate 8000 - -o long.wav"},
        dir.path());
    EXPECT_EQ(pipe.status, 3);
    EXPECT_EQ(pipe.err,
              "kpk: long.wav: cannot write: more than 4294967259 samples, too many for a WAV file's sizes, "
              "and the input's length was not known ahead for RF64 (decode from a file, or with --raw)\n");
    EXPECT_FALSE(dir.has("long.wav"));
    EXPECT_TRUE(testing_support::temporaries_of(dir.at("long.wav")).empty()) << "a temporary file is left";
}
#endif

// --- The legacy tool's bytes --------------------------------------------------------

// At effort 0 without padding, kpk writes what kralopak e writes, on one
// thread or many (bare, or as the blocks of a .kpk file); at its defaults
// (effort 1, padded) the bare stream decodes with kralopak d within the
// tolerance wherever a block is below the top word length, the padding
// included.
TEST(Legacy, EffortZeroIsKralopakE)
{
    scratch dir;
    const bytes sound = concat({signals::speech(40 * BLOCK + 17, 5), signals::noise(3 * BLOCK, 2),
                                repeat(90, 2 * BLOCK), signals::walk(5 * BLOCK + 100, 3, 20)});
    dir.put("in.raw", sound);
    const std::vector<std::pair<int, int>> all = {{1, 4}, {4, 8}, {1, 1}, {16, 6}, {255, 8}, {2, 3}, {1, 8}};
    for (const auto& [qlev, qbit] : all) {
        SCOPED_TRACE("qlev " + std::to_string(qlev) + " qbit " + std::to_string(qbit));
        const std::string q = std::to_string(qlev);
        const std::string b = std::to_string(qbit);
        const run_result legacy =
            testing_support::run_process({KRALOPAK_EXE, "e", "in.raw", "legacy.kpk", q, b}, dir.path());
        ASSERT_EQ(legacy.status, 0) << legacy.err;
        for (const char* threads : {"1", "4", "0"}) {
            const run_result r = kpk(dir, {"encode", "-q", "-f", "--raw", "--no-pad", "--effort", "0", "-T", threads,
                                           "-t", q, "-b", b, "in.raw", "-o", "kpk.kpk"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(blocks_in_file(dir.get("kpk.kpk")) == dir.get("legacy.kpk")) << "threads " << threads;
            const run_result bare = kpk(dir, {"encode", "-q", "-f", "--bare", "--raw", "--no-pad", "--effort", "0",
                                              "-T", threads, "-t", q, "-b", b, "in.raw", "-o", "bare.kpk"});
            ASSERT_EQ(bare.status, 0) << bare.err;
            EXPECT_TRUE(dir.get("bare.kpk") == dir.get("legacy.kpk")) << "threads " << threads;
        }

        const run_result r =
            kpk(dir, {"encode", "-q", "-f", "--bare", "-t", q, "-b", b, "in.raw", "-o", "searched.kpk"});
        ASSERT_EQ(r.status, 0) << r.err;
        const run_result d = testing_support::run_process({KRALOPAK_EXE, "d", "searched.kpk", "back.raw"}, dir.path());
        ASSERT_EQ(d.status, 0) << d.out;
        const bytes back = dir.get("back.raw");
        const bytes padded = concat({sound, repeat(sound.back(), (BLOCK - sound.size() % BLOCK) % BLOCK)});
        ASSERT_EQ(back.size(), padded.size());
        const reference::header_walk w = reference::walk_headers(dir.get("searched.kpk"));
        std::size_t checked = 0;
        for (std::size_t blk = 0; blk < w.depths.size(); ++blk) {
            if (w.depths[blk] >= qbit - 1) {
                continue;
            }
            ++checked;
            for (std::size_t i = blk * BLOCK; i < (blk + 1) * BLOCK; ++i) {
                ASSERT_LE(std::abs(back[i] - padded[i]), qlev - 1) << "block " << blk << " sample " << i;
            }
        }
        if (qbit > 1) {
            EXPECT_GT(checked, 0u);
        }
    }
}

// --- The figures of the summaries ----------------------------------------------------

// The line of a summary that starts with its label, without it.
std::string summary_line(const std::string& err, const std::string& label)
{
    const std::string key = "  " + label + std::string(10 - label.size(), ' ');
    const std::size_t at = err.find(key);
    if (at == std::string::npos) {
        return "(no " + label + " line)";
    }
    const std::size_t from = at + key.size();
    return err.substr(from, err.find('\n', from) - from);
}

// The M range of the first `blocks` blocks of a stream whose blocks start
// at `offsets`: the least M and the largest.
std::pair<int, int> m_range(const bytes& stream, const std::vector<std::size_t>& offsets, std::size_t blocks)
{
    std::pair<int, int> m{255, 0};
    for (std::size_t b = 0; b < blocks; ++b) {
        m.first = std::min<int>(m.first, stream[offsets[b] + 1]);
        m.second = std::max<int>(m.second, stream[offsets[b] + 1]);
    }
    return m;
}

// An M range as a summary's M line shows it: "min..max".
std::string m_line(std::pair<int, int> m)
{
    return std::to_string(m.first) + ".." + std::to_string(m.second);
}

// What -v prints of a run (samples, error and SNR, M, bytes in) is what the
// test works out from the input and the (bare) stream itself, on one
// thread and many; the input's chunks have M ranges apart from each other and there
// are more of them than the threaded runs hold at once.
TEST(Summary, PrintedFiguresAreTheStreamsOwn)
{
    scratch dir;
    const bytes sound =
        concat({repeat(100, 300 * BLOCK), signals::walk(700 * BLOCK, 4, 2), signals::speech(2000 * BLOCK, 9),
                signals::noise(400 * BLOCK, 3), signals::walk(900 * BLOCK + 55, 5, 9)});
    dir.put("in.raw", sound);
    for (const char* threads : {"1", "2", "0"}) {
        SCOPED_TRACE(std::string("-T ") + threads);
        const run_result r =
            kpk(dir, {"encode", "-v", "-f", "--bare", "-t", "3", "-b", "7", "-T", threads, "in.raw", "-o", "s.kpk"});
        ASSERT_EQ(r.status, 0) << r.err;
        const bytes stream = dir.get("s.kpk");
        const bytes back = decoded(stream);
        ASSERT_EQ(back.size(), (sound.size() + BLOCK - 1) / BLOCK * BLOCK);
        int largest = 0;
        double error = 0;
        double signal = 0;
        for (std::size_t i = 0; i < sound.size(); ++i) {
            const int e = back[i] - sound[i];
            largest = std::max(largest, std::abs(e));
            error += e * e;
            signal += (sound[i] - 128) * (sound[i] - 128);
        }
        char text[200];
        std::snprintf(text, sizeof text, "largest %d, SNR %.2f dB against the 8-bit input", largest,
                      10.0 * std::log10(signal / error));
        EXPECT_EQ(summary_line(r.err, "error"), text);
        const reference::header_walk w = reference::walk_headers(stream);
        const std::pair<int, int> m_all = m_range(stream, w.offsets, w.offsets.size());
        ASSERT_GT(m_all.second - m_all.first, 50);
        EXPECT_EQ(summary_line(r.err, "M"), m_line(m_all));
        EXPECT_EQ(summary_line(r.err, "samples"), std::to_string(sound.size()) + " in, " + std::to_string(back.size()) +
                                                      " coded (the last block completed with " +
                                                      std::to_string(BLOCK - 55) + " copies of the last sample)");

        // Decoding the stream cut inside a block, and with a bad depth byte:
        // the bytes in are those of the whole blocks and of the damaged one,
        // the M range that of the whole blocks before the damage.
        dir.put("cut.kpk", head(stream, stream.size() - 10));
        bytes bad = stream;
        bad[w.offsets[1500]] = 0xEE;
        dir.put("bad.kpk", bad);
        const std::pair<const char*, std::size_t> damaged[] = {{"cut.kpk", stream.size() - 10},
                                                               {"bad.kpk", w.offsets[1500] + 1}};
        for (const auto& [name, bytes_in] : damaged) {
            const run_result d = kpk(dir, {"decode", "-v", "-f", "--raw", "-T", threads, name, "-o", "back.raw"});
            EXPECT_EQ(d.status, std::string(name) == "cut.kpk" ? 1 : 2) << d.err;
            const std::size_t blocks = std::string(name) == "cut.kpk" ? w.offsets.size() - 1 : 1500;
            EXPECT_EQ(summary_line(d.err, "bytes").substr(0, summary_line(d.err, "bytes").find(',')),
                      std::to_string(bytes_in) + " in")
                << name;
            EXPECT_EQ(summary_line(d.err, "sound").substr(0, summary_line(d.err, "sound").find(',')),
                      std::to_string(blocks * BLOCK) + " samples")
                << name;
            EXPECT_EQ(summary_line(d.err, "M"), m_line(m_range(stream, w.offsets, blocks))) << name;
        }
    }
}

// --- Real speech ----------------------------------------------------------------------

// espeak-ng speech brought to 8-bit WAV by SoX, packed and unpacked: the
// WAV has the rate asked for, the sample count of the sound, and every
// sample within the tolerance in blocks below the top word length.
// One file, one bits-per-sample figure: encode's summary, info and
// decode's summary give the same, for a .kpk file (its bytes over its true
// length, which padding makes shorter than its blocks') and for a bare
// stream (its blocks' bytes over their samples).
TEST(Summary, BitsPerSampleIsTheSameFromEveryCommand)
{
    scratch dir;
    program_files f;
    f.make(dir);
    const auto bits_of = [](const std::string& line) {
        const std::size_t at = line.rfind(", ");
        return at == std::string::npos ? line : line.substr(at + 2);
    };
    for (const bool bare : {false, true}) {
        SCOPED_TRACE(bare ? "bare" : ".kpk");
        std::vector<std::string> args = {"encode", "-f", "u8.wav", "-o", "t.kpk"};
        if (bare) {
            args.push_back("--bare");
        }
        const run_result e = kpk(dir, args);
        ASSERT_EQ(e.status, 0) << e.err;
        const run_result i = kpk(dir, {"info", "t.kpk"});
        ASSERT_EQ(i.status, 0) << i.err;
        const run_result d = kpk(dir, {"decode", "-f", "t.kpk", "-o", "t.wav"});
        ASSERT_EQ(d.status, 0) << d.err;
        const std::string from_info = bits_of(summary_line(i.out, "bytes"));
        EXPECT_EQ(from_info.find("bits per sample"), 6u) << i.out;
        EXPECT_EQ(bits_of(summary_line(d.err, "bytes")), from_info) << d.err;
        if (!bare) {  // a bare stream's length is the blocks', not the sound's
            EXPECT_EQ(bits_of(summary_line(e.err, "bytes")), from_info) << e.err;
        }
    }
}

TEST(Speech, RoundTripThroughWav)
{
    if (!testing_support::on_path("espeak-ng") || !testing_support::on_path("sox")) {
        GTEST_SKIP() << "espeak-ng or sox is not installed";
    }
    scratch dir;
    const run_result speak = testing_support::run_process(
        {"espeak-ng", "-w", "speech.wav", "Seven silver swans swam silently past the old mill at dawn."}, dir.path());
    ASSERT_EQ(speak.status, 0) << speak.err;
    const run_result convert = testing_support::run_process(
        {"sox", "speech.wav", "-r", "8000", "-e", "unsigned", "-b", "8", "-c", "1", "speech8.wav"}, dir.path());
    ASSERT_EQ(convert.status, 0) << convert.err;
    const wav_read source = read_wav(dir.at("speech8.wav"));
    ASSERT_TRUE(source.ok);
    ASSERT_EQ(source.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    const bytes& sound = source.samples;
    ASSERT_GT(sound.size(), 8000u) << "less than a second of speech";
    const std::size_t blocks = (sound.size() + BLOCK - 1) / BLOCK;
    const bytes padded = concat({sound, repeat(sound.back(), blocks * BLOCK - sound.size())});

    struct setting {
        int qlev, qbit, effort, rate;
    };
    for (const setting& s : {setting{1, 4, 1, 8000}, setting{4, 8, 0, 8000}, setting{4, 8, 1, 22050},
                             setting{4, 8, 2, 8000}, setting{16, 6, 1, 11025}}) {
        SCOPED_TRACE("qlev " + std::to_string(s.qlev) + " qbit " + std::to_string(s.qbit) + " effort " +
                     std::to_string(s.effort));
        const run_result e = kpk(dir, {"encode", "-q", "-f", "-t", std::to_string(s.qlev), "-b", std::to_string(s.qbit),
                                       "--effort", std::to_string(s.effort), "speech8.wav"});
        ASSERT_EQ(e.status, 0) << e.err;
        const run_result d =
            kpk(dir, {"decode", "-q", "-f", "--rate", std::to_string(s.rate), "speech8.kpk", "-o", "back.wav"});
        ASSERT_EQ(d.status, 0) << d.err;
        const bytes stream = dir.get("speech8.kpk");
        EXPECT_LT(stream.size(), sound.size());
        const wav_read back = read_wav(dir.at("back.wav"));
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.rate, s.rate);
        EXPECT_EQ(back.channels, 1);
        EXPECT_EQ(back.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
        ASSERT_EQ(back.frames, static_cast<std::int64_t>(sound.size()));
        const reference::header_walk w = reference::walk_headers(blocks_in_file(stream));
        ASSERT_EQ(w.depths.size(), blocks);
        std::size_t checked = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            if (w.depths[b] >= s.qbit - 1) {
                continue;
            }
            ++checked;
            for (std::size_t i = b * BLOCK; i < std::min((b + 1) * BLOCK, back.samples.size()); ++i) {
                ASSERT_LE(std::abs(back.samples[i] - padded[i]), s.qlev - 1) << "block " << b << " sample " << i;
            }
        }
        EXPECT_GT(checked, 0u) << "no block below the top word length";
    }
}

// --- info ---------------------------------------------------------------------------

// A stream, what kpk info must find in it, and the status kralopak d gives.
struct info_case {
    const char* name;
    bytes stream;
};

void PrintTo(const info_case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<info_case> info_cases()
{
    const bytes stream = stream_of(concat({signals::speech(9 * BLOCK, 3), signals::noise(BLOCK, 1)}), {2, 6, 1, true});
    const reference::header_walk w = reference::walk_headers(stream);
    return {
        {"whole", stream},
        {"empty", {}},
        {"cut_in_the_last_block", head(stream, stream.size() - 1)},
        {"cut_after_a_depth_byte", concat({stream, {5}})},
        {"bad_depth", concat({head(stream, w.offsets[6]), {8}, repeat(0, 300)})},
        {"bad_depth_first", concat({{0xFF}, stream})},
    };
}

class Info : public ::testing::TestWithParam<info_case> {};

// Text and JSON tell the same facts, those a plain walk over the headers
// finds; the exit status is the one kralopak d gives on the same bytes.
TEST_P(Info, TextJsonAndStatus)
{
    const info_case& c = GetParam();
    scratch dir;
    dir.put("s.kpk", c.stream);
    const reference::header_walk w = reference::walk_headers(c.stream);
    std::uint64_t depths[8] = {};
    int m_min = 256;
    int m_max = -1;
    for (std::size_t b = 0; b < w.depths.size(); ++b) {
        ++depths[w.depths[b]];
        m_min = std::min(m_min, int{c.stream[w.offsets[b] + 1]});
        m_max = std::max(m_max, int{c.stream[w.offsets[b] + 1]});
    }
    const std::size_t blocks = w.depths.size();
    const std::size_t samples = blocks * BLOCK;
    const double seconds = static_cast<double>(samples) / 4000.0;
    const int status = w.status == unpack_status::end ? 0 : (w.status == unpack_status::truncated ? 1 : 2);

    const run_result legacy = testing_support::run_process({KRALOPAK_EXE, "d", "s.kpk", "out.raw"}, dir.path());
    EXPECT_EQ(legacy.status, status) << "the walk and kralopak d disagree";

    const run_result text = kpk(dir, {"info", "--rate", "4000", "s.kpk"});
    EXPECT_EQ(text.status, status);
    EXPECT_EQ(text.err, "");
    std::string histogram;
    for (const std::uint64_t d : depths) {
        histogram += ' ';
        histogram += std::to_string(d);
    }
    char numbers[200];
    std::snprintf(numbers, sizeof numbers, "  samples   %zu, %.3f s at 4000 Hz\n", samples, seconds);
    std::string expected_tail = "  blocks    " + std::to_string(blocks) + " at 1..8 bits:" + histogram + "\n" + numbers;
    std::snprintf(numbers, sizeof numbers, "%.3f",
                  samples == 0 ? 0.0 : 8.0 * static_cast<double>(w.used) / static_cast<double>(samples));
    expected_tail += "  bytes     " + std::to_string(c.stream.size()) +
                     (status == 0 ? "" : " (" + std::to_string(w.used) + " in whole blocks)") + ", " + numbers +
                     " bits per sample\n";
    expected_tail +=
        "  M         " +
        (blocks == 0 ? std::string("none (no blocks)") : std::to_string(m_min) + ".." + std::to_string(m_max)) + "\n";
    const std::string where = "block " + std::to_string(blocks) + " (counted from 0) at byte " + std::to_string(w.used);
    std::string first = blocks == 0
                            ? "s.kpk: empty: no blocks (a stream of none, or a file emptied or cut to nothing)\n"
                            : "s.kpk: whole stream\n";
    if (status == 1) {
        first = "s.kpk: cut: the stream ends inside " + where + ", with " + std::to_string(c.stream.size() - w.used) +
                " of its " + std::to_string(reference::size_of(c.stream[w.used])) + " bytes (kralopak d: status 1)\n";
    } else if (status == 2) {
        first = "s.kpk: bad depth: " + where + " begins with " + std::to_string(c.stream[w.used]) +
                ", above 7 (kralopak d: status 2)\n";
    }
    EXPECT_EQ(text.out, first + expected_tail);

    const run_result j = kpk(dir, {"info", "--json", "--rate", "4000", "s.kpk"});
    EXPECT_EQ(j.status, status);
    EXPECT_EQ(j.err, "");
    namespace json = testing_support::json;
    json::value v;
    ASSERT_TRUE(json::parse(j.out, v)) << j.out;
    ASSERT_EQ(v.what, json::value::kind::object);
    EXPECT_EQ(v["file"].text, "s.kpk");
    EXPECT_EQ(v["whole"].what, json::value::kind::boolean);
    EXPECT_EQ(v["whole"].flag, status == 0);
    EXPECT_EQ(v["status"].text,
              status == 0 ? (blocks == 0 ? "empty" : "whole") : (status == 1 ? "truncated" : "bad_depth"));
    EXPECT_EQ(v["exit_status"].text, std::to_string(status));
    EXPECT_EQ(v["blocks"].text, std::to_string(blocks));
    EXPECT_EQ(v["samples"].text, std::to_string(samples));
    EXPECT_EQ(v["rate"].text, "4000");
    EXPECT_DOUBLE_EQ(v["duration_seconds"].number, seconds);
    EXPECT_EQ(v["bytes"].text, std::to_string(c.stream.size()));
    EXPECT_EQ(v["whole_block_bytes"].text, std::to_string(w.used));
    if (samples == 0) {
        EXPECT_EQ(v["bits_per_sample"].what, json::value::kind::null);
        EXPECT_EQ(v["m_min"].what, json::value::kind::null);
        EXPECT_EQ(v["m_max"].what, json::value::kind::null);
    } else {
        EXPECT_DOUBLE_EQ(v["bits_per_sample"].number, 8.0 * static_cast<double>(w.used) / static_cast<double>(samples));
        EXPECT_EQ(v["m_min"].text, std::to_string(m_min));
        EXPECT_EQ(v["m_max"].text, std::to_string(m_max));
    }
    ASSERT_EQ(v["depth_histogram"].items.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(v["depth_histogram"].items[static_cast<std::size_t>(k)].text, std::to_string(depths[k]));
    }
    const json::value& damage = v["damage"];
    if (status == 0) {
        EXPECT_TRUE(v.has("damage"));
        EXPECT_EQ(damage.what, json::value::kind::null);
    } else {
        ASSERT_EQ(damage.what, json::value::kind::object);
        EXPECT_EQ(damage["block"].text, std::to_string(blocks));
        EXPECT_EQ(damage["offset"].text, std::to_string(w.used));
        if (status == 1) {
            EXPECT_EQ(damage["block_size"].text, std::to_string(reference::size_of(c.stream[w.used])));
            EXPECT_EQ(damage["bytes_present"].text, std::to_string(c.stream.size() - w.used));
        } else {
            EXPECT_EQ(damage["depth_byte"].text, std::to_string(c.stream[w.used]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kpk, Info, ::testing::ValuesIn(info_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Info, FileFailuresAndStandardInput)
{
    scratch dir;
    const run_result missing = kpk(dir, {"info", "missing.kpk"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, "kpk: missing.kpk: cannot open: " + std::string(std::strerror(ENOENT)) + "\n");
    EXPECT_EQ(missing.out, "");
#ifndef _WIN32
    const bytes stream = stream_of(signals::sine(3 * BLOCK));
    const piped p = through_pipes(dir, {"info", "--json", "-"}, stream);
    EXPECT_EQ(p.status, 0) << p.err;
    testing_support::json::value v;
    ASSERT_TRUE(testing_support::json::parse(std::string(p.out.begin(), p.out.end()), v));
    EXPECT_EQ(v["file"].text, "-");
    EXPECT_EQ(v["blocks"].text, "3");
#endif
}

// With --json every input gets its object: one that cannot be opened or
// read has its error in it (and the failure line on standard error); a
// file name that is not UTF-8 is written with U+FFFD for each stray byte,
// so the text stays JSON any reader takes.
TEST(Info, JsonForEveryInput)
{
    scratch dir;
    fs::create_directory(dir.at("adir"));
    const run_result r = kpk(dir, {"info", "--json", "missing.kpk", "adir"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out,
              "{\"file\":\"missing.kpk\",\"status\":\"unreadable\",\"exit_status\":3,\"error\":\"cannot open: " +
                  std::string(std::strerror(ENOENT)) +
                  "\"}\n{\"file\":\"adir\",\"status\":\"unreadable\",\"exit_status\":3,\"error\":\"cannot read: " +
                  std::strerror(EISDIR) + "\"}\n");
    EXPECT_EQ(r.err, "kpk: missing.kpk: cannot open: " + std::string(std::strerror(ENOENT)) +
                         "\nkpk: adir: cannot read: " + std::strerror(EISDIR) + "\n");
#ifndef _WIN32
    const std::string latin = "n\xff\xfe.kpk";
    dir.put(latin, stream_of(signals::sine(2 * BLOCK)));
    const run_result named = kpk(dir, {"info", "--json", latin});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out.rfind("{\"file\":\"n\\ufffd\\ufffd.kpk\",", 0), 0u) << named.out;
    testing_support::json::value v;
    EXPECT_TRUE(testing_support::json::parse(named.out, v));
#endif
}

// --- The .kpk file format ---------------------------------------------------------

// A .kpk file's header as the format draws it, its checksum made to match:
// for files whose fields are out of range though no byte was damaged.
bytes kpk_header(std::uint32_t rate, const bytes& tag_area)
{
    bytes h{0x8B, 'K', 'P', 'K', '\r', '\n', 0x1A, '\n', 1, 1, 4, 1};
    put_le(h, rate, 4);
    put_le(h, 1024, 4);
    put_le(h, static_cast<std::uint32_t>(tag_area.size()), 4);
    h.insert(h.end(), tag_area.begin(), tag_area.end());
    const std::uint64_t sum = file_format::checksum(h.data(), h.size());
    put_le(h, static_cast<std::uint32_t>(sum), 4);
    put_le(h, static_cast<std::uint32_t>(sum >> 32), 4);
    return h;
}

// One tag of a header's tag area.
bytes tag_bytes(const std::string& key, const bytes& value)
{
    bytes t{static_cast<std::uint8_t>(key.size())};
    t.insert(t.end(), key.begin(), key.end());
    put_le(t, static_cast<std::uint32_t>(value.size()), 2);
    return concat({t, value});
}

bytes changed(bytes b, std::size_t at, std::uint8_t to)
{
    b.at(at) = to;
    return b;
}

// A .kpk file, what is wrong with it, and what every reader says of it.
struct file_case {
    const char* name;
    bytes file;
    int status;
    std::string problem;  // after "kpk: f.kpk: "; empty for a sound file
    bool found_late;      // found after decoding began: decode says no output was written
};

void PrintTo(const file_case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<file_case> file_cases()
{
    // target() at 8000 Hz with the defaults, no tags, as kpk encode writes
    // it: a 32-byte header, the blocks, a trailer of one segment.
    const bytes t = target();
    const bytes blocks = stream_of(t);
    kralopak_params p;
    kralopak_params_default(&p);
    p.qlev = 1;
    p.qbit = 4;
    p.effort = 1;
    p.pad = 1;
    kralopak_file_encoder* e = kralopak_file_encoder_new(&p, 8000);
    bytes good(kralopak_file_encode_bound(e, t.size()));
    std::size_t written = 0;
    EXPECT_EQ(kralopak_file_encode(e, t.data(), t.size(), good.data(), good.size(), &written), KRALOPAK_FILE_OK);
    kralopak_file_encoder_free(e);
    good.resize(written);
    const std::size_t header = 32;
    const std::size_t trailer = header + blocks.size();
    const bytes rest(good.begin() + header, good.end());
    const std::string segment_0 =
        "checksum mismatch: segment 0 (bytes 32.." + std::to_string(trailer - 1) + ") is not what was written";
    const bytes latin1{'c', 'a', 'f', 0xE9};
    const bytes overlong{'a', 0xC0, 0xAF};
    return {
        {"whole", good, 0, "", false},
        {"header_rebuilt_whole", concat({kpk_header(8000, {}), rest}), 0, "", false},
        {"magic_changed", changed(good, 2, 'X'), 4, "damaged header: a byte of its magic number is changed", false},
        {"version_changed", changed(good, 8, 2), 4, "format version 2 (this library reads version 1)", false},
        {"rate_changed", changed(good, 13, 0x20), 4, "damaged header: the header's checksum does not match", false},
        {"header_checksum_changed", changed(good, 30, good[30] ^ 1), 4,
         "damaged header: the header's checksum does not match", false},
        {"rate_0", concat({kpk_header(0, {}), rest}), 4, "damaged header: a sample rate of 0 Hz (1 to 2147483647)",
         false},
        {"rate_above_a_wav", concat({kpk_header(0x80000000u, {}), rest}), 4,
         "damaged header: a sample rate of 2147483648 Hz (1 to 2147483647)", false},
        {"tag_latin_1", concat({kpk_header(8000, tag_bytes("title", latin1)), rest}), 4,
         "damaged header: tag title is not valid UTF-8 text", false},
        {"tag_overlong_utf_8", concat({kpk_header(8000, tag_bytes("title", overlong)), rest}), 4,
         "damaged header: tag title is not valid UTF-8 text", false},
        {"tag_area_beyond_any",
         concat({head(good, 20), {0xFF, 0xFF, 0xFF, 0x7F}, bytes(good.begin() + 24, good.end())}), 4,
         "damaged header: the header's tag area of 2147483647 bytes is longer than any header holds", false},
        {"block_byte_changed", changed(good, header + 100, good[header + 100] ^ 0x10), 4, segment_0, true},
        {"last_block_byte_changed", changed(good, trailer - 1, good[trailer - 1] ^ 0x01), 4, segment_0, true},
        {"segment_checksum_changed", changed(good, trailer + 4, good[trailer + 4] ^ 1), 4,
         "damaged trailer: the trailer's checksum does not match", true},
        {"trailer_end_changed", changed(good, good.size() - 1, 0), 4,
         "damaged trailer: the trailer's last bytes are damaged", true},
        {"byte_after_the_trailer", concat({good, {0}}), 4,
         "damaged: bytes follow the trailer, or the trailer is damaged (it should be 56 bytes)", true},
        {"cut_in_the_header", head(good, 20), 1, "cut: the file ends inside its header, after 20 bytes", false},
        {"cut_in_a_block", head(good, header + 50), 1,
         "cut: the file ends inside the block at byte 32 (segment 0), before its trailer", true},
        {"cut_before_the_trailer", head(good, trailer), 1, "cut: the file ends after 4 blocks, with no trailer", true},
        {"cut_in_the_trailer", head(good, good.size() - 10), 1, "cut: the file ends inside its trailer", true},
    };
}

class KpkFile : public ::testing::TestWithParam<file_case> {};

// test and decode give one line naming the file and what is wrong, info
// tells it in its report, all three the same status; decode leaves no
// output; a sound file decodes.
TEST_P(KpkFile, EveryReaderReportsTheSameFault)
{
    const file_case& c = GetParam();
    scratch dir;
    dir.put("f.kpk", c.file);
    const std::string line = c.problem.empty() ? "" : "kpk: f.kpk: " + c.problem + "\n";

    const run_result test = kpk(dir, {"test", "f.kpk"});
    EXPECT_EQ(test.status, c.status);
    EXPECT_EQ(test.err, line);
    EXPECT_EQ(test.out, c.status == 0 ? "f.kpk: ok, 1005 samples at 8000 Hz, every checksum matches\n" : "");

    const run_result text = kpk(dir, {"info", "f.kpk"});
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
              c.status == 0 ? "f.kpk: whole .kpk file, every checksum matches" : "f.kpk: " + c.problem);
    const run_result info = kpk(dir, {"info", "--json", "f.kpk"});
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(info.err, "");
    testing_support::json::value v;
    ASSERT_TRUE(testing_support::json::parse(info.out, v)) << info.out;
    EXPECT_EQ(v["exit_status"].text, std::to_string(c.status));
    EXPECT_EQ(v["whole"].flag, c.status == 0);
    if (c.status != 0) {
        EXPECT_EQ(v["problem"].text, c.problem);
    }

    const run_result decode = kpk(dir, {"decode", "-q", "f.kpk", "-o", "out.wav"});
    EXPECT_EQ(decode.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(decode.err, "");
        const wav_read back = read_wav(dir.at("out.wav"));
        EXPECT_EQ(back.rate, 8000);
        EXPECT_EQ(back.samples, head(decoded(stream_of(target())), target().size()));
    } else {
        EXPECT_EQ(decode.err, "kpk: f.kpk: " + c.problem + (c.found_late ? "; no output written" : "") + "\n");
        EXPECT_FALSE(dir.has("out.wav"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "a file left";
    }
}

INSTANTIATE_TEST_SUITE_P(Kpk, KpkFile, ::testing::ValuesIn(file_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// One changed byte anywhere in a .kpk file (every byte of a file of
// several blocks, and a byte in each block of a file of two segments) is
// reported by test, info and decode, with the segment when it lies in
// the blocks. A changed size of the tag area may make the header run past
// the end: that is a cut file (status 1).
TEST(KpkFile, EveryChangedByteIsFoundAndPlaced)
{
    scratch dir;
    dir.put("in.raw", signals::speech(3 * BLOCK + 17, 5));
    ASSERT_EQ(kpk(dir, {"encode", "-q", "in.raw", "-o", "small.kpk"}).status, 0);
    const bytes small = dir.get("small.kpk");
    for (std::size_t at = 0; at < small.size(); ++at) {
        dir.put("d.kpk", changed(small, at, small[at] ^ 0x40));
        const run_result r = kpk(dir, {"test", "-q", "d.kpk"});
        if (at >= 20 && at < 24) {
            EXPECT_TRUE(r.status == 1 || r.status == 4) << "byte " << at << ": " << r.err;
        } else {
            EXPECT_EQ(r.status, 4) << "byte " << at << ": " << r.err;
        }
        EXPECT_EQ(r.err.rfind("kpk: d.kpk: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // 1100 blocks: segment 0 is blocks 0..1023, segment 1 the rest.
    dir.put("long.raw", signals::noise(1100 * BLOCK, 3));
    ASSERT_EQ(kpk(dir, {"encode", "-q", "-b", "2", "long.raw", "-o", "long.kpk"}).status, 0);
    const bytes file = dir.get("long.kpk");
    const bytes blocks = blocks_in_file(file);
    const reference::header_walk w = reference::walk_headers(blocks);
    ASSERT_EQ(w.depths.size(), 1100u);
    const std::size_t split = 32 + w.offsets[1024];
    for (const std::size_t block :
         {std::size_t{0}, std::size_t{700}, std::size_t{1023}, std::size_t{1024}, std::size_t{1099}}) {
        const std::size_t at = 32 + w.offsets[block] + 3;  // a plane byte
        dir.put("d.kpk", changed(file, at, file[at] ^ 0x01));
        const std::string segment = block < 1024 ? "segment 0 (bytes 32.." + std::to_string(split - 1) + ")"
                                                 : "segment 1 (bytes " + std::to_string(split) + ".." +
                                                       std::to_string(32 + blocks.size() - 1) + ")";
        for (const char* command : {"test", "info", "decode"}) {
            std::vector<std::string> args{command, "d.kpk"};
            if (std::string(command) == "decode") {
                args = {"decode", "-q", "-f", "d.kpk", "-o", "out.wav"};
            }
            const run_result r = kpk(dir, args);
            EXPECT_EQ(r.status, 4) << command << " block " << block;
            const std::string& said = std::string(command) == "info" ? r.out : r.err;
            EXPECT_NE(said.find("checksum mismatch: " + segment + " is not what was written"), std::string::npos)
                << command << " block " << block << ": " << said;
        }
        EXPECT_FALSE(dir.has("out.wav"));
    }
}

// The tags libsndfile writes into a sound file.
struct tagged_sound {
    const char* file;
    int format;
    int rate;
};

// A WAV, FLAC or Ogg file goes through encode and decode with no option
// and comes back at its own rate, with its own length and tags; the
// decoded samples are the blocks' without the padding. To a pipe the tags
// cannot go, and that is said.
TEST(KpkFile, SoundComesBackAtItsRateLengthAndTags)
{
    scratch dir;
    const bytes t = target();
    for (const tagged_sound& s : {tagged_sound{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},
                                  tagged_sound{"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050},
                                  tagged_sound{"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 11025}}) {
        SCOPED_TRACE(s.file);
        SF_INFO info{};
        info.samplerate = s.rate;
        info.channels = 1;
        info.format = s.format;
        SNDFILE* f = sf_open(dir.at(s.file).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_set_string(f, SF_STR_TITLE,
                      "Pr\xC3\xBC"
                      "fton");
        sf_set_string(f, SF_STR_ARTIST, "KRALOPAK");
        const std::vector<std::int16_t> s16 = as_16_bit(t);
        sf_write_short(f, s16.data(), static_cast<sf_count_t>(s16.size()));
        ASSERT_EQ(sf_close(f), 0);

        const std::string base = std::string(s.file).substr(0, 1) + std::to_string(s.rate);
        const run_result e = kpk(dir, {"encode", "-q", s.file, "-o", base + ".kpk"});
        ASSERT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.err, "");
        const run_result d = kpk(dir, {"decode", "-q", base + ".kpk"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(d.err, "");
        const wav_read back = read_wav(dir.at(base + ".wav"));
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.rate, s.rate);
        EXPECT_EQ(back.frames, static_cast<std::int64_t>(t.size()));
        EXPECT_EQ(back.samples, head(decoded(blocks_in_file(dir.get(base + ".kpk"))), t.size()));
        SF_INFO back_info{};
        SNDFILE* b = sf_open(dir.at(base + ".wav").c_str(), SFM_READ, &back_info);
        ASSERT_NE(b, nullptr);
        const char* title = sf_get_string(b, SF_STR_TITLE);
        const char* artist = sf_get_string(b, SF_STR_ARTIST);
        EXPECT_STREQ(title,
                     "Pr\xC3\xBC"
                     "fton");
        EXPECT_STREQ(artist, "KRALOPAK");
        sf_close(b);
    }
#ifndef _WIN32
    // The WAV header kpk writes to a pipe holds no tags: it says so.
    const run_result piped = testing_support::run_process(
        {"sh", "-c", testing_support::detail::quote(KPK_EXE) + " decode -q a44100.kpk -o - | cat > p.wav"}, dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err,
              "kpk: standard output: tags left out: title, artist (the WAV header kpk writes to a pipe holds none)\n");
    EXPECT_EQ(read_wav(dir.at("p.wav")).frames, static_cast<std::int64_t>(t.size()));
#endif
}

// A tag the format cannot hold (not UTF-8, longer than 65535 bytes) is
// left out with one line naming the file, the tag and why; the rest is
// encoded and the status is 0.
// A name or a tag cannot drive the terminal info and test print to: C0
// controls and DEL show as \x1b, C1 controls as \u009b, so no escape
// sequence starts and no line is forged; other text stays as it is.
TEST(KpkFile, NamesAndTagsAreShownWithoutControls)
{
    scratch dir;
    const std::string name = "a\x1b[2Jb.wav";
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(dir.at(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_set_string(f, SF_STR_TITLE, "\x1b]0;pwned\x07\nkpk: forged line\x7f");
    sf_set_string(f, SF_STR_ARTIST,
                  "Pr\xC3\xBC"
                  "fton \xC2\x9b"
                  "31m");
    const std::vector<std::int16_t> s16 = as_16_bit(target());
    sf_write_short(f, s16.data(), static_cast<sf_count_t>(s16.size()));
    ASSERT_EQ(sf_close(f), 0);
    ASSERT_EQ(kpk(dir, {"encode", "-q", name}).status, 0);
    const run_result i = kpk(dir, {"info", "a\x1b[2Jb.kpk"});
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(i.out.rfind("a\\x1b[2Jb.kpk: whole .kpk file", 0), 0u) << i.out;
    EXPECT_NE(i.out.find("\n  title     \\x1b]0;pwned\\x07\\x0akpk: forged line\\x7f\n"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("\n  artist    Pr\xC3\xBC"
                         "fton \\u009b31m\n"),
              std::string::npos)
        << i.out;
    const run_result t = kpk(dir, {"test", "a\x1b[2Jb.kpk"});
    EXPECT_EQ(t.out.rfind("a\\x1b[2Jb.kpk: ok", 0), 0u) << t.out;
}

TEST(KpkFile, SourceTagsTheFormatCannotHoldAreLeftOutAndSaid)
{
    scratch dir;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    SNDFILE* f = sf_open(dir.at("latin.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_set_string(f, SF_STR_TITLE, "caf\xE9");
    sf_set_string(f, SF_STR_ARTIST, "ok");
    const bytes t = target();
    sf_write_raw(f, t.data(), static_cast<sf_count_t>(t.size()));
    ASSERT_EQ(sf_close(f), 0);
    const run_result e = kpk(dir, {"encode", "-q", "latin.wav"});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "kpk: latin.wav: tag left out: tag title is not valid UTF-8 text\n");
    const run_result i = kpk(dir, {"info", "--json", "latin.kpk"});
    EXPECT_EQ(i.status, 0) << i.err;
    testing_support::json::value v;
    ASSERT_TRUE(testing_support::json::parse(i.out, v)) << i.out;
    EXPECT_FALSE(v["tags"].has("title"));
    EXPECT_EQ(v["tags"]["artist"].text, "ok");

    // FLAC holds a comment longer than the format's 65535 bytes.
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    f = sf_open(dir.at("long.flac").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_set_string(f, SF_STR_COMMENT, std::string(70000, 'x').c_str());
    sf_set_string(f, SF_STR_TITLE, "kept");
    const std::vector<std::int16_t> s16 = as_16_bit(t);
    sf_write_short(f, s16.data(), static_cast<sf_count_t>(s16.size()));
    ASSERT_EQ(sf_close(f), 0);
    const run_result l = kpk(dir, {"encode", "-q", "long.flac"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.err, "kpk: long.flac: tag left out: tag comment is 70000 bytes long (at most 65535)\n");
    const run_result li = kpk(dir, {"info", "--json", "long.kpk"});
    ASSERT_TRUE(testing_support::json::parse(li.out, v)) << li.out;
    EXPECT_FALSE(v["tags"].has("comment"));
    EXPECT_EQ(v["tags"]["title"].text, "kept");
}

// Several inputs a call: each is done whatever became of the one before,
// one line a file, and the status is the worst.
TEST(KpkFile, SeveralInputsEachDoneAndTheWorstStatus)
{
    scratch dir;
    program_files f;
    f.make(dir);
    const run_result e = kpk(dir, {"encode", "-q", "u8.wav", "notsound.bin", "44k.wav"});
    EXPECT_EQ(e.status, 3);
    EXPECT_NE(e.err.find("kpk: notsound.bin: "), std::string::npos) << e.err;
    ASSERT_TRUE(dir.has("u8.kpk"));
    ASSERT_TRUE(dir.has("44k.kpk"));
    EXPECT_FALSE(dir.has("notsound.kpk"));

    bytes cut = dir.get("u8.kpk");
    cut.resize(cut.size() - 3);
    dir.put("cut.kpk", cut);
    dir.put("bad.kpk", changed(dir.get("44k.kpk"), 40, dir.get("44k.kpk")[40] ^ 4));
    const run_result t = kpk(dir, {"test", "cut.kpk", "u8.kpk", "packed.kpk", "bad.kpk", "44k.kpk"});
    EXPECT_EQ(t.status, 4);
    EXPECT_EQ(t.out,
              "u8.kpk: ok, 1005 samples at 8000 Hz, every checksum matches\n"
              "packed.kpk: ok, a bare stream of 4 blocks (it carries no checksums to compare)\n"
              "44k.kpk: ok, 1005 samples at 44100 Hz, every checksum matches\n");
    EXPECT_EQ(std::count(t.err.begin(), t.err.end(), '\n'), 2) << t.err;
    EXPECT_EQ(kpk(dir, {"test", "-q", "u8.kpk", "cut.kpk"}).status, 1);

    const run_result d = kpk(dir, {"decode", "-q", "u8.kpk", "missing.kpk", "44k.kpk", "cut.kpk"});
    EXPECT_EQ(d.status, 3);
    EXPECT_EQ(read_wav(dir.at("u8.wav")).rate, 8000);
    EXPECT_EQ(read_wav(dir.at("44k.wav")).rate, 44100);
    EXPECT_FALSE(dir.has("cut.wav"));
}

// info and test on a file that is not a stream say what it looks like, as
// decode does, with status 3; a bare stream's rate is not known.
TEST(KpkFile, OtherFilesAreNamedAndABareStreamHasNoRate)
{
    scratch dir;
    program_files f;
    f.make(dir);
    for (const char* command : {"info", "test", "decode"}) {
        for (const auto& [file, kind] : {std::pair<const char*, const char*>{"u8.wav", "a WAV file"},
                                         {"s16.flac", "a FLAC file"},
                                         {"s16.aiff", "an AIFF file"}}) {
            const run_result r = kpk(dir, {command, file});
            EXPECT_EQ(r.status, 3) << command << " " << file;
            EXPECT_EQ(r.err,
                      "kpk: " + std::string(file) + ": " + kind + ", not a stream (kpk encode makes one from it)\n")
                << command;
        }
    }
    const run_result j = kpk(dir, {"info", "--json", "packed.kpk"});
    EXPECT_EQ(j.status, 0) << j.err;
    testing_support::json::value v;
    ASSERT_TRUE(testing_support::json::parse(j.out, v)) << j.out;
    EXPECT_EQ(v["kind"].text, "bare");
    EXPECT_EQ(v["rate"].what, testing_support::json::value::kind::null);
    EXPECT_EQ(v["duration_seconds"].what, testing_support::json::value::kind::null);
}

// --c-array: a header with the rate, sample and block counts and the
// placement macro, and a source whose array is the bare stream byte for
// byte; both files or neither.
TEST(KpkFile, CArrayHoldsTheBareStreamAndItsConstants)
{
    scratch dir;
    program_files f;
    f.make(dir);
    const run_result r = kpk(dir, {"encode", "--c-array", "hello", "44k.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kpk: 44k.wav -> hello.c\n  sound     44100 Hz, mono (in the header as HELLO_RATE)\n"),
              std::string::npos)
        << r.err;
    const bytes h = dir.get("hello.h");
    const bytes c = dir.get("hello.c");
    const std::string header(h.begin(), h.end());
    const std::string source(c.begin(), c.end());
    for (const std::string& line :
         {std::string("#define HELLO_RATE 44100u"), std::string("#define HELLO_SAMPLES 1005ul"),
          std::string("#define HELLO_BLOCKS 4ul"), "#define HELLO_SIZE " + std::to_string(f.stream.size()) + "u",
          std::string("#define KRALOPAK_SOUND_PLACE PROGMEM"),
          std::string("extern const uint8_t hello[HELLO_SIZE + 1] KRALOPAK_SOUND_PLACE;")}) {
        EXPECT_NE(header.find(line), std::string::npos) << line;
    }
    EXPECT_NE(source.find("#include \"hello.h\""), std::string::npos);
    bytes array;
    for (std::size_t at = source.find("0x"); at != std::string::npos; at = source.find("0x", at + 2)) {
        array.push_back(static_cast<std::uint8_t>(std::stoul(source.substr(at + 2, 2), nullptr, 16)));
    }
    ASSERT_FALSE(array.empty());
    array.pop_back();  // the spare byte
    EXPECT_TRUE(array == f.stream);

    // Both outputs are opened before any work: a source that cannot be
    // made leaves no header, and a header that exists (without -f) is
    // refused before the sound is read (that one ends early, which the
    // work would have found), with neither file made.
    fs::create_directory(dir.at("x.c"));
    const run_result blocked = kpk(dir, {"encode", "-q", "--c-array", "x", "44k.wav", "-o", "x.c"});
    EXPECT_EQ(blocked.status, 3);
    EXPECT_FALSE(dir.has("x.h"));
    dir.put("short.wav", wav_of(repeat(128, 3 * BLOCK), 8000, 9 * BLOCK));
    dir.put("y.h", KEEP);
    const run_result exists = kpk(dir, {"encode", "-q", "--c-array", "y", "short.wav"});
    EXPECT_EQ(exists.status, 3);
    EXPECT_EQ(exists.err, "kpk: y.h: already exists; use -f to overwrite it\n");
    EXPECT_FALSE(dir.has("y.c"));
    EXPECT_EQ(dir.get("y.h"), KEEP);
    const run_result cut = kpk(dir, {"encode", "-q", "-f", "--c-array", "y", "short.wav"});
    EXPECT_EQ(cut.status, 3);
    EXPECT_NE(cut.err.find("kpk: short.wav: "), std::string::npos) << cut.err;
    EXPECT_FALSE(dir.has("y.c"));
    EXPECT_FALSE(dir.has("y.h")) << "an output given up after the work takes the header with it";
}

// --- The progress line ----------------------------------------------------------------

#ifndef _WIN32
// Runs a shell command under a pseudo-terminal (script(1)), so that what it
// writes to standard error goes to a terminal; returns what the terminal
// showed.
run_result under_a_terminal(const scratch& dir, const std::string& command)
{
    return testing_support::run_process({"script", "-qec", command, "/dev/null"}, dir.path());
}

// A run that lasts more than a second (its output is a pipe nobody reads
// for two seconds) draws one self-updating line with the percent, the
// speed and the time left, then takes it away before the summary; -q
// draws nothing; with standard error not a terminal there is no trace of
// it. Standard output as a terminal is refused.
TEST(Progress, OnlyOnATerminal)
{
    if (!testing_support::on_path("script")) {
        GTEST_SKIP() << "script (util-linux) is not installed";
    }
    scratch dir;
    dir.put("big.raw", signals::noise(6u << 20, 7));
    const std::string exe = testing_support::detail::quote(KPK_EXE);
    const std::string slow_reader = " | (sleep 2; cat > out.kpk)";
    // decode to WAV reads a .kpk file's trailer first, for the header's
    // sizes: the line shows how far the decode is, not that look ahead.
    for (const std::string mode : {"encode --raw", "decode --raw", "decode"}) {
        SCOPED_TRACE(mode);
        if (mode.rfind("decode", 0) == 0) {
            const run_result e = kpk(dir, {"encode", "-q", "-f", "--raw", "--effort", "0", "big.raw", "-o", "big.kpk"});
            ASSERT_EQ(e.status, 0);
        }
        const std::string in = mode.rfind("encode", 0) == 0 ? " big.raw" : " big.kpk";
        const run_result shown = under_a_terminal(dir, exe + " " + mode + " -T 1" + in + " -o -" + slow_reader);
        ASSERT_EQ(shown.status, 0) << shown.out;
        const std::size_t line = shown.out.find("\rkpk:" + in);
        ASSERT_NE(line, std::string::npos) << shown.out;
        const std::string drawn = shown.out.substr(line + 1, shown.out.find('\r', line + 1) - line - 1);
        EXPECT_NE(drawn.find("%  "), std::string::npos) << drawn;
        EXPECT_NE(drawn.find(" MiB/s"), std::string::npos) << drawn;
        EXPECT_NE(drawn.find(" left"), std::string::npos) << drawn;
        EXPECT_EQ(drawn.find("100%"), std::string::npos) << drawn;
        // The last line drawn is rubbed out with spaces, then the summary
        // starts a clean line.
        const std::size_t summary = shown.out.find("kpk:" + in + " -> standard output");
        ASSERT_NE(summary, std::string::npos) << shown.out;
        ASSERT_EQ(shown.out[summary - 1], '\r');
        const std::size_t rub = shown.out.rfind('\r', summary - 2);
        const std::size_t last = shown.out.rfind("\rkpk:" + in, rub - 1);
        ASSERT_NE(last, std::string::npos);
        std::string last_drawn = shown.out.substr(last + 1, rub - last - 1);
        while (!last_drawn.empty() && last_drawn.back() == ' ') {
            last_drawn.pop_back();
        }
        EXPECT_EQ(shown.out.substr(rub + 1, summary - 1 - rub - 1), std::string(last_drawn.size(), ' '));

        const run_result quiet = under_a_terminal(dir, exe + " " + mode + " -q -T 1" + in + " -o -" + slow_reader);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.out, "");

        const run_result plain = testing_support::run_process(
            {"sh", "-c", exe + " " + mode + " -T 1" + in + " -o -" + slow_reader}, dir.path());
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
        EXPECT_EQ(plain.err.rfind("kpk:" + in + " -> standard output\n", 0), 0u) << plain.err;
    }

    const run_result refused = under_a_terminal(dir, exe + " encode big.raw -o -");
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.out,
              "kpk: standard output: is a terminal; refusing to write binary data to it (use -o FILE, or -f)\r\n");
}

// report draws the line too while its settings run (a run long enough
// for it: effort 1 over noise, a quarter of it under the sanitizers, which
// slow it more than that), and rubs it out before the table.
TEST(Progress, ReportWhileItsSettingsRun)
{
    if (!testing_support::on_path("script")) {
        GTEST_SKIP() << "script (util-linux) is not installed";
    }
    scratch dir;
#ifdef KRALOPAK_SANITIZED
    dir.put("noise.raw", signals::noise(3u << 17, 5));
#else
    dir.put("noise.raw", signals::noise(3u << 19, 5));
#endif
    const std::string exe = testing_support::detail::quote(KPK_EXE);
    const run_result shown = under_a_terminal(dir, exe + " report -T 1 --effort 1 noise.raw");
    ASSERT_EQ(shown.status, 0) << shown.out;
    const std::size_t line = shown.out.find("\rkpk: noise.raw  ");
    ASSERT_NE(line, std::string::npos) << shown.out;
    const std::string drawn = shown.out.substr(line + 1, shown.out.find('\r', line + 1) - line - 1);
    EXPECT_NE(drawn.find("%  "), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(" left"), std::string::npos) << drawn;
    const std::size_t table = shown.out.find("noise.raw: ");
    ASSERT_NE(table, std::string::npos);
    EXPECT_EQ(shown.out[table - 1], '\r') << "the table starts a clean line";
    EXPECT_LT(line, table);

    const run_result plain = kpk(dir, {"report", "-T", "1", "--effort", "1", "noise.raw"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
}
#endif

// --- Output safety ----------------------------------------------------------------------

#ifndef _WIN32

// The input is never written and is refused as the output by any name;
// a run that fails on its output leaves nothing, also through libsndfile;
// an input that cannot be read leaves an existing output as it was, even
// with -f; a signal mid-run leaves no output.
TEST(OutputSafety, Guarantees)
{
    const program_files& f = files_of_programs();
    scratch dir;
    f.make(dir);
    std::error_code ec;
    fs::create_symlink("packed.kpk", dir.at("link.kpk"), ec);
    const std::string exe = testing_support::detail::quote(KPK_EXE);

    // The same file, through a link or standard output.
    if (!ec) {
        const run_result r = kpk(dir, {"decode", "-q", "-f", "--raw", "packed.kpk", "-o", "link.kpk"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "kpk: link.kpk: is the input file; refusing to overwrite it\n");
        EXPECT_TRUE(fs::is_symlink(dir.at("link.kpk")));
    }
    const run_result appended =
        testing_support::run_process({"sh", "-c", exe + " decode -q --raw packed.kpk -o - >> packed.kpk"}, dir.path());
    EXPECT_EQ(appended.status, 3);
    EXPECT_EQ(appended.err, "kpk: standard output: is the input file; refusing to write into it\n");
    EXPECT_EQ(dir.get("packed.kpk"), f.stream);

    // A failed write, raw and through libsndfile: no output left.
    dir.put("big.raw", signals::noise(1u << 20, 3));
    dir.put("big.kpk", stream_of(dir.get("big.raw")));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encode", "-q", "--raw", "big.raw", "-o", "out.kpk"},
          std::vector<std::string>{"decode", "-q", "--rate", "8000", "big.kpk", "-o", "out.wav"},
          std::vector<std::string>{"decode", "-q", "--raw", "big.kpk", "-o", "out.raw"}}) {
        SCOPED_TRACE(args[0] + " " + args.back());
        std::vector<std::string> argv{KPK_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        child run(argv, dir.path(), stdio::null, stdio::pipe, stdio::pipe, 65536);
        ASSERT_TRUE(run.started());
        const std::string err = run.read_all(2);
        EXPECT_EQ(run.wait(), 3);
        EXPECT_EQ(err, "kpk: " + args.back() + ": cannot write: " + std::strerror(EFBIG) + "\n");
        EXPECT_FALSE(dir.has(args.back()));
    }

    // An input that cannot be read keeps an existing output, even with -f.
    for (const char* out : {"kept.kpk", "kept.wav"}) {
        dir.put(out, KEEP);
        const std::string mode = std::string(out) == "kept.kpk" ? "encode" : "decode";
        const run_result r = kpk(dir, {mode, "-q", "-f", "adir", "-o", out});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "kpk: adir: cannot read: " + std::string(std::strerror(EISDIR)) + "\n");
        EXPECT_EQ(dir.get(out), KEEP);
    }

    // A signal mid-run: the output, raw or WAV, is removed.
    struct killed {
        std::vector<std::string> args;
        const char* out;
        bytes input;
        int sig;
    };
    const bytes sound = signals::speech(3u << 20, 5);
    std::vector<std::int16_t> sound16;
    for (const std::uint8_t x : sound) {
        sound16.push_back(static_cast<std::int16_t>((x - 128) * 256));
    }
    ASSERT_TRUE(write_sound(dir.at("long.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, {}, sound16, {}}));
    for (const killed& k :
         {killed{{"encode", "-q", "--raw", "-", "-o", "out.kpk"}, "out.kpk", sound, SIGTERM},
          killed{{"encode", "-q", "-", "-o", "out.kpk"}, "out.kpk", dir.get("long.wav"), SIGINT},
          killed{{"decode", "-q", "-", "-o", "out.wav"}, "out.wav", stream_of(sound), SIGTERM},
          killed{{"decode", "-q", "--raw", "-", "-o", "out.raw"}, "out.raw", stream_of(sound), SIGHUP}}) {
        SCOPED_TRACE(k.out);
        std::vector<std::string> argv{KPK_EXE};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        child run(argv, dir.path());
        ASSERT_TRUE(run.started());
        // Most of the input, so that output is written and the run waits
        // for the rest; then the signal.
        const bytes part = head(k.input, k.input.size() * 3 / 4);
        ASSERT_TRUE(run.feed(part));
        ASSERT_TRUE(testing_support::wait_for_bytes(dir.at(k.out), 1000)) << "no output written";
        run.signal(k.sig);
        EXPECT_EQ(run.wait(), 128 + k.sig);
        EXPECT_FALSE(dir.has(k.out));
        EXPECT_TRUE(testing_support::temporaries_of(dir.at(k.out)).empty()) << "a temporary file is left";
    }
}
#endif

#ifndef _WIN32
// Standard output and error are outputs like any other: when either is the
// input (opened onto it, or appending to it), both tools refuse before a
// byte goes there, banner and messages included, and the input keeps its
// bytes. The same commands with the console elsewhere run.
TEST(OutputSafety, ConsoleThatIsTheInputIsRefused)
{
    const program_files& f = files_of_programs();
    scratch dir;
    f.make(dir);
    const std::string kpk_exe = testing_support::detail::quote(KPK_EXE);
    const std::string kralopak_exe = testing_support::detail::quote(KRALOPAK_EXE);
    struct console_case {
        std::string command;  // run by sh in the directory
        const char* input;    // the file the console is put onto
    };
    const console_case cases[] = {
        {kralopak_exe + " d packed.kpk /dev/stdout 1<>packed.kpk", "packed.kpk"},
        {kralopak_exe + " d packed.kpk out.raw >>packed.kpk", "packed.kpk"},
        {kralopak_exe + " e sound.raw out.kpk 1<>sound.raw", "sound.raw"},
        {kralopak_exe + " e sound.raw out.kpk 2<>sound.raw", "sound.raw"},
        {kpk_exe + " info packed.kpk 1<>packed.kpk", "packed.kpk"},
        {kpk_exe + " encode -f --raw sound.raw -o out.kpk 2<>sound.raw", "sound.raw"},
        {kpk_exe + " decode -f packed.kpk -o out.wav 2>>packed.kpk", "packed.kpk"},
    };
    for (const console_case& c : cases) {
        SCOPED_TRACE(c.command);
        const bytes before = dir.get(c.input);
        const run_result r = testing_support::run_process({"sh", "-c", c.command}, dir.path());
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(dir.get(c.input), before);
        EXPECT_FALSE(dir.has("out.kpk") || dir.has("out.raw") || dir.has("out.wav"));
        // Elsewhere, the run goes ahead.
        std::string elsewhere = c.command;
        elsewhere.replace(elsewhere.rfind(c.input), std::string(c.input).size(), "console.txt");
        const run_result ok = testing_support::run_process({"sh", "-c", elsewhere}, dir.path());
        EXPECT_EQ(ok.status, 0) << elsewhere;
        for (const char* out : {"out.kpk", "out.raw", "out.wav", "console.txt"}) {
            fs::remove(dir.at(out));
        }
    }
}

// A FIFO named as input and output is refused by name, before either is
// opened (opening it would wait for a writer that never comes), by every
// command that writes a file.
TEST(OutputSafety, FifoNamedTwiceIsRefusedWithoutWaiting)
{
    scratch dir;
    ASSERT_EQ(mkfifo(dir.at("ff").c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"encode", "--raw", "ff", "-o", "ff"}, {"decode", "ff", "-o", "ff"}, {"report", "--raw", "ff", "--svg", "ff"}};
    for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args.front());
        args.push_back("-f");
        const run_result r = kpk(dir, args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "kpk: ff: is the input file; refusing to overwrite it\n");
    }
}

// A terminal is a terminal by any name: binary data goes to none without -f.
TEST(OutputSafety, TerminalByAnyNameIsRefused)
{
    if (!testing_support::on_path("script")) {
        GTEST_SKIP() << "script (util-linux) is not installed";
    }
    const program_files& f = files_of_programs();
    scratch dir;
    f.make(dir);
    const std::string exe = testing_support::detail::quote(KPK_EXE);
    for (const char* name : {"/dev/tty", "/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        const run_result r = under_a_terminal(dir, exe + " decode -q --raw packed.kpk -o " + name);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "kpk: " + std::string(name) +
                             ": is a terminal; refusing to write binary data to it (use -o FILE, or -f)\r\n");
        const run_result forced = under_a_terminal(dir, exe + " decode -q -f --raw packed.kpk -o " + name);
        EXPECT_EQ(forced.status, 0);
    }
}

// A standard output closed at the start is opened on /dev/null for
// writing: data sent to it is written (nowhere) and the run succeeds.
// What info, test, report and --help print must reach standard output: a
// full device fails the run (status 3) with the failure line.
TEST(OutputSafety, StandardOutputThatCannotBeWrittenFailsTheRun)
{
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full";
#else
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const program_files& f = files_of_programs();
    scratch dir;
    f.make(dir);
    const std::string exe = testing_support::detail::quote(KPK_EXE);
    for (const std::string args : {"info packed.kpk", "info --json packed.kpk", "test packed.kpk", "report sound.raw",
                                   "--help", "decode --help"}) {
        SCOPED_TRACE(args);
        const run_result full = shell(dir, exe + " " + args + " > /dev/full");
        EXPECT_EQ(full.status, 3);
        EXPECT_EQ(full.err, "kpk: standard output: cannot write: " + std::string(std::strerror(ENOSPC)) + "\n");
    }
#endif
}

TEST(OutputSafety, ClosedStandardOutputTakesData)
{
    const program_files& f = files_of_programs();
    scratch dir;
    f.make(dir);
    child run({KPK_EXE, "decode", "-q", "--raw", "packed.kpk", "-o", "-"}, dir.path(), stdio::null, stdio::closed,
              stdio::pipe);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.read_all(2), "");
    EXPECT_EQ(run.wait(), 0);
}

// A stream that never ends but has a bad depth byte: info stops there, as
// kralopak d does, and says where.
TEST(Info, StopsAtABadDepthOfAnEndlessInput)
{
    scratch dir;
    const bytes block = stream_of(repeat(7, BLOCK), settings{1, 4, 0, false});
    // Two whole blocks, a bad depth byte, then bytes for ever.
    const std::string feed = "{ printf '" + [&] {
        std::string esc;
        for (const std::uint8_t b : concat({block, block, bytes{9}})) {
            char o[8];
            std::snprintf(o, sizeof o, "\\%03o", b);
            esc += o;
        }
        return esc;
    }() + "'; cat /dev/zero; }";
    const std::string exe = testing_support::detail::quote(KPK_EXE);
    const run_result r = testing_support::run_process({"sh", "-c", feed + " | " + exe + " info --json -"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    testing_support::json::value v;
    ASSERT_TRUE(testing_support::json::parse(r.out, v)) << r.out;
    EXPECT_EQ(v["blocks"].text, "2");
    EXPECT_EQ(v["damage"]["depth_byte"].text, "9");
    EXPECT_EQ(v["bytes"].text, std::to_string(2 * block.size() + 1));
    const run_result random = kpk(dir, {"info", "/dev/urandom"});
    EXPECT_EQ(random.status, 2) << random.out;
}
#endif

// --- report ---------------------------------------------------------------------------

// The qlevs kpk report runs.
constexpr int REPORT_QLEVS[] = {1, 2, 4, 8, 16, 32};

// One line of the report's table: settings that give one stream.
struct report_row {
    bool best;
    int qlev_lo, qlev_hi, qbit_lo, qbit_hi;
    std::vector<int> efforts;
    double file_percent, sample_percent, bits;
    int max_error;
    std::string snr;
    bool same = false;         // named after the first of its stream's rows ("same stream: ... = this")
    std::string label() const  // as the chart labels it
    {
        std::string t = std::to_string(qlev_lo);
        if (qlev_hi != qlev_lo) {
            t += "-" + std::to_string(qlev_hi);
        }
        t += "/" + std::to_string(qbit_lo);
        if (qbit_hi != qbit_lo) {
            t += "-" + std::to_string(qbit_hi);
        }
        t += " e";
        for (std::size_t i = 0; i < efforts.size(); ++i) {
            if (i > 0) {
                t += ",";
            }
            t += std::to_string(efforts[i]);
        }
        return t;
    }
};

std::vector<report_row> report_rows(const std::string& out)
{
    std::vector<report_row> rows;
    std::size_t at = out.find("SNR dB\n");
    if (at == std::string::npos) {
        return rows;
    }
    at += 7;
    for (;;) {
        const std::size_t end = out.find('\n', at);
        if (end == std::string::npos) {
            break;
        }
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        report_row r{};
        char qlevs[16] = {};
        char qbits[16] = {};
        char efforts[16] = {};
        char snr[32] = {};
        if (std::sscanf(line.c_str() + 1, "%15s %15s %15s %lf %lf %lf %d %31s", qlevs, qbits, efforts, &r.file_percent,
                        &r.sample_percent, &r.bits, &r.max_error, snr) != 8) {
            break;
        }
        if (std::sscanf(qlevs, "%d-%d", &r.qlev_lo, &r.qlev_hi) == 1) {
            r.qlev_hi = r.qlev_lo;
        }
        if (std::sscanf(qbits, "%d-%d", &r.qbit_lo, &r.qbit_hi) == 1) {
            r.qbit_hi = r.qbit_lo;
        }
        for (const char* e = efforts; *e != 0; ++e) {
            if (*e != ',') {
                r.efforts.push_back(*e - '0');
            }
        }
        r.best = line[0] == '*';
        r.snr = snr;
        rows.push_back(r);
    }
    // "same stream: 1-2/3 e0,1 = 4/3-8 e0": the rows after the first.
    for (std::size_t s = out.find("\nsame stream: "); s != std::string::npos; s = out.find("\nsame stream: ", s + 1)) {
        const std::string line = out.substr(s + 14, out.find('\n', s + 1) - s - 14);
        for (std::size_t eq = line.find(" = "); eq != std::string::npos; eq = line.find(" = ", eq + 3)) {
            const std::string label = line.substr(eq + 3, line.find(" = ", eq + 3) - eq - 3);
            for (report_row& row : rows) {
                row.same = row.same || row.label() == label;
            }
        }
    }
    return rows;
}

// The rows that begin a stream: one a stream, as the chart draws them.
std::vector<report_row> streams_of(const std::vector<report_row>& rows)
{
    std::vector<report_row> first;
    for (const report_row& row : rows) {
        if (!row.same) {
            first.push_back(row);
        }
    }
    return first;
}

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The number after name=" in an SVG element's text.
double attribute(const std::string& element, const std::string& name)
{
    const std::size_t at = element.find(" " + name + "=\"");
    return at == std::string::npos ? std::nan("") : std::atof(element.c_str() + at + name.size() + 3);
}

// Every element of the SVG that starts with `start` ("<text class=\"label\""),
// up to its closing tag.
std::vector<std::string> elements(const std::string& svg, const std::string& start, const std::string& end)
{
    std::vector<std::string> found;
    for (std::size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1)) {
        found.push_back(svg.substr(at, svg.find(end, at) + end.size() - at));
    }
    return found;
}

std::string inner_text(const std::string& element)
{
    const std::size_t open = element.find('>');
    return element.substr(open + 1, element.find('<', open) - open - 1);
}

// The SNR text as the table shows it, and the value to order by.
std::string snr_text_of(double signal, double error)
{
    if (error == 0) {
        return "inf";
    }
    char t[32];
    std::snprintf(t, sizeof t, "%.2f", 10 * std::log10(signal / error));
    return t;
}
double snr_value(const std::string& snr)
{
    return snr == "inf" ? INFINITY : std::stod(snr);
}

// How a stream decodes against its sound: the largest error and the SNR
// as the table shows it.
struct decoded_figures {
    int worst = 0;
    std::string snr;
};

decoded_figures figures_of(const bytes& sound, const bytes& stream)
{
    const bytes back = decoded(stream);
    decoded_figures f;
    double error = 0;
    double signal = 0;
    for (std::size_t k = 0; k < sound.size(); ++k) {
        const int e = back[k] - sound[k];
        f.worst = std::max(f.worst, std::abs(e));
        error += e * e;
        signal += (sound[k] - 128.0) * (sound[k] - 128.0);
    }
    f.snr = snr_text_of(signal, error);
    return f;
}

// Every figure of the table worked out again from the library's streams:
// every setting on exactly one row, the settings of a row giving one
// stream and neighbouring qbits on different rows different ones; sizes
// of the file and of the 8-bit samples; the order; the frontier. And the
// chart: one point per row, lossless ones marked, the frontier's rows and
// only they labelled, the file named, the shown setting's blocks.
TEST(Report, TableFoldsOneStreamToARowAndNamesBothSizes)
{
    scratch dir;
    const bytes sound = signals::speech(40 * BLOCK + 100, 4);
    ASSERT_TRUE(write_sound(dir.at("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, {}, as_16_bit(sound), {}}));
    const double file_size = static_cast<double>(dir.get("in.wav").size());
    const run_result r = kpk(dir, {"report", "in.wav", "--effort", "0,1,2", "--svg", "chart.svg", "--show", "8/8/0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("in.wav: " + std::to_string(sound.size()) + " samples, " +
                              std::to_string(static_cast<long long>(file_size)) + " bytes;",
                          0),
              0u)
        << r.out;
    const std::vector<report_row> rows = report_rows(r.out);
    ASSERT_FALSE(rows.empty()) << r.out;

    struct setting {
        int qlev, qbit, effort;
        bool operator<(const setting& o) const
        {
            return std::tie(qlev, qbit, effort) < std::tie(o.qlev, o.qbit, o.effort);
        }
    };
    std::map<setting, std::size_t> row_of;
    std::map<setting, bytes> streams;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const report_row& row = rows[i];
        SCOPED_TRACE(row.label());
        const bytes stream = stream_of(sound, {row.qlev_lo, row.qbit_lo, row.efforts.front(), true});
        for (const int qlev : REPORT_QLEVS) {
            if (qlev < row.qlev_lo || qlev > row.qlev_hi) {
                continue;
            }
            for (int qbit = row.qbit_lo; qbit <= row.qbit_hi; ++qbit) {
                for (const int effort : row.efforts) {
                    const setting s{qlev, qbit, effort};
                    const std::string name = "qlev " + std::to_string(qlev) + " qbit " + std::to_string(qbit) +
                                             " effort " + std::to_string(effort);
                    EXPECT_EQ(row_of.count(s), 0u) << name << " on two rows";
                    row_of[s] = i;
                    streams[s] = stream_of(sound, {qlev, qbit, effort, true});
                    EXPECT_TRUE(streams[s] == stream) << name << ": another stream";
                }
            }
        }
        const decoded_figures figures = figures_of(sound, stream);
        const double size = static_cast<double>(stream.size());
        EXPECT_NEAR(row.file_percent, 100.0 * size / file_size, 0.005);
        EXPECT_NEAR(row.sample_percent, 100.0 * size / static_cast<double>(sound.size()), 0.005);
        EXPECT_NEAR(row.bits, 8.0 * size / static_cast<double>(sound.size()), 0.0005);
        EXPECT_EQ(row.max_error, figures.worst);
        EXPECT_EQ(row.snr, figures.snr);
        if (i > 0) {
            EXPECT_GE(snr_value(rows[i - 1].snr), snr_value(row.snr));
        }
    }
    EXPECT_EQ(row_of.size(), 6u * 7u * 3u) << "every setting is on a row";
    for (const auto& [s, i] : row_of) {
        const setting next{s.qlev, s.qbit + 1, s.effort};
        if (row_of.count(next) != 0 && row_of[next] != i) {
            EXPECT_FALSE(streams[next] == streams[s]) << "qlev " << s.qlev << " qbit " << s.qbit << " and "
                                                      << s.qbit + 1 << " effort " << s.effort << " not folded";
        }
        // The next qlev run, on a row of the same qbits and efforts.
        const int* q = std::find(std::begin(REPORT_QLEVS), std::end(REPORT_QLEVS), s.qlev);
        if (q + 1 == std::end(REPORT_QLEVS)) {
            continue;
        }
        const setting up{q[1], s.qbit, s.effort};
        const std::size_t j = row_of[up];
        if (j != i && rows[j].qbit_lo == rows[i].qbit_lo && rows[j].qbit_hi == rows[i].qbit_hi &&
            rows[j].efforts == rows[i].efforts) {
            EXPECT_FALSE(streams[up] == streams[s]) << rows[i].label() << " and " << rows[j].label() << " not folded";
        }
    }
    // "*": no row is smaller with an SNR as high, or as small with a higher one.
    std::vector<std::string> frontier;
    for (const report_row& row : rows) {
        const double snr = snr_value(row.snr);
        const double size = row.bits;
        bool best = true;
        for (const report_row& o : rows) {
            const double osnr = snr_value(o.snr);
            best = best && !(osnr >= snr && o.bits <= size && (osnr > snr || o.bits < size));
        }
        EXPECT_EQ(row.best, best) << row.label();
        if (best && !row.same) {
            frontier.push_back(row.label());
        }
    }

    const bytes chart = dir.get("chart.svg");
    const std::string svg(chart.begin(), chart.end());
    EXPECT_NE(svg.find("Size and SNR of every setting: in.wav</text>"), std::string::npos);
    const std::vector<report_row> one_a_stream = streams_of(rows);
    EXPECT_EQ(count_of(svg, "class=\"point"), one_a_stream.size());
    std::size_t lossless = 0;
    for (const report_row& row : one_a_stream) {
        if (row.snr == "inf") {
            ++lossless;
        }
    }
    EXPECT_GT(lossless, 0u);
    EXPECT_EQ(count_of(svg, "class=\"point lossless\""), lossless);
    std::vector<std::string> labels;
    for (const std::string& e : elements(svg, "<text class=\"label\"", "</text>")) {
        labels.push_back(inner_text(e));
    }
    std::sort(labels.begin(), labels.end());
    std::sort(frontier.begin(), frontier.end());
    EXPECT_EQ(labels, frontier);
    EXPECT_EQ(count_of(svg, "<polyline class=\"frontier\""), 1u);
    EXPECT_NE(svg.find("qlev 8 qbit 8 effort 0</text>"), std::string::npos);
    EXPECT_NE(svg.find("data-blocks=\"41\""), std::string::npos);
    // Two path points a block: where its step starts and ends.
    const std::size_t d = svg.find(" d=\"", svg.find("class=\"depths\""));
    ASSERT_NE(d, std::string::npos);
    const std::string path = svg.substr(d, svg.find('"', d + 4) - d);
    EXPECT_EQ(count_of(path, "L") + count_of(path, "M"), 2u * 41);
}

// Settings that give one stream but make no range with each other (qlev
// 4 qbit 3-8 and qlev 1-2 qbit 3) are on rows that follow each other, and
// a line under the table names them: "same stream: 1-2/3 e0,1 = 4/3-8 e0";
// the chart draws the stream once.
TEST(Report, RowsOfOneStreamFollowEachOtherAndAreNamed)
{
    scratch dir;
    dir.put("tone.raw", signals::sine(8000, 8000.0 / 440));
    const run_result r = kpk(dir, {"report", "tone.raw", "--svg", "chart.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const bytes sound = dir.get("tone.raw");
    const std::vector<report_row> rows = report_rows(r.out);
    ASSERT_FALSE(rows.empty()) << r.out;
    std::vector<bytes> first_streams;
    std::size_t named = 0;
    bytes last;
    for (const report_row& row : rows) {
        SCOPED_TRACE(row.label() + (row.same ? " (named)" : ""));
        // Every setting of the row gives its stream.
        const bytes stream = stream_of(sound, {row.qlev_lo, row.qbit_lo, row.efforts.front(), true});
        EXPECT_TRUE(stream_of(sound, {row.qlev_hi, row.qbit_hi, row.efforts.back(), true}) == stream);
        if (row.same) {
            ++named;
            EXPECT_TRUE(stream == last) << "named, but not the stream of the row above";
        } else {
            EXPECT_EQ(std::count(first_streams.begin(), first_streams.end(), stream), 0)
                << "a stream on rows apart, or on rows not named";
            first_streams.push_back(stream);
        }
        last = stream;
    }
    EXPECT_GT(named, 0u) << r.out;
    const bytes chart = dir.get("chart.svg");
    EXPECT_EQ(count_of(std::string(chart.begin(), chart.end()), "class=\"point"), first_streams.size());
}

// A sound longer than the report's 4 MiB pieces, the last one partial,
// from a pipe as from a file: every setting's figures are those of one
// stream over all of it (its size, largest error and SNR), the settings
// of one stream share a row, and the chart has a depth for each block.
TEST(Report, LongSoundInOnePassGivesTheWholeStreamsFigures)
{
    scratch dir;
    const bytes sound = concat({signals::speech(3u << 20, 6), signals::noise(1u << 20, 2), signals::speech(70100, 8)});
    dir.put("long.raw", sound);
    const run_result r = kpk(dir, {"report", "--effort", "0", "long.raw", "--svg", "chart.svg", "--show", "4/8/0"});
    ASSERT_EQ(r.status, 0) << r.err;
#ifndef _WIN32
    const piped p = through_pipes(dir, {"report", "--effort", "0", "--raw", "-"}, sound);
    ASSERT_EQ(p.status, 0) << p.err;
    const std::string piped_table(p.out.begin(), p.out.end());
    EXPECT_EQ(piped_table.substr(piped_table.find('\n')), r.out.substr(r.out.find('\n')));
#endif
    const std::vector<report_row> rows = report_rows(r.out);
    // Each setting's stream, by its size and a digest, and its row.
    std::map<std::pair<int, int>, std::pair<std::size_t, std::uint64_t>> stream_of_setting;
    std::map<std::pair<int, int>, std::size_t> row_of;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const report_row& row = rows[i];
        SCOPED_TRACE(row.label());
        const std::pair<int, int> first{row.qlev_lo, row.qbit_lo};
        for (const int qlev : REPORT_QLEVS) {
            if (qlev < row.qlev_lo || qlev > row.qlev_hi) {
                continue;
            }
            for (int qbit = row.qbit_lo; qbit <= row.qbit_hi; ++qbit) {
                const bytes stream = stream_of(sound, {qlev, qbit, 0, true});
                std::uint64_t digest = 0xcbf29ce484222325u;
                for (const std::uint8_t b : stream) {
                    digest = (digest ^ b) * 0x100000001b3u;
                }
                const std::pair<int, int> setting{qlev, qbit};
                stream_of_setting[setting] = {stream.size(), digest};
                row_of[setting] = i;
                if (setting != first) {
                    EXPECT_EQ(stream_of_setting[setting], stream_of_setting[first])
                        << "qlev " << qlev << " qbit " << qbit << ": another stream on the row";
                    continue;
                }
                const decoded_figures figures = figures_of(sound, stream);
                EXPECT_NEAR(row.bits, 8.0 * static_cast<double>(stream.size()) / static_cast<double>(sound.size()),
                            0.0005);
                EXPECT_EQ(row.max_error, figures.worst);
                EXPECT_EQ(row.snr, figures.snr);
            }
        }
    }
    EXPECT_EQ(row_of.size(), 6u * 7u) << "every setting is on a row";
    for (const auto& [s, i] : row_of) {
        const std::pair<int, int> next{s.first, s.second + 1};
        if (row_of.count(next) != 0 && row_of[next] != i) {
            EXPECT_NE(stream_of_setting[next], stream_of_setting[s])
                << "qlev " << s.first << " qbit " << s.second << " and the next not folded";
        }
    }
    const bytes chart = dir.get("chart.svg");
    const std::string svg(chart.begin(), chart.end());
    const std::size_t blocks = (sound.size() + BLOCK - 1) / BLOCK;
    EXPECT_NE(svg.find("data-blocks=\"" + std::to_string(blocks) + "\""), std::string::npos);
    // The word lengths over time stay a few points a pixel of the 700 px
    // chart however long the sound, and still reach every word length the
    // shown setting's blocks use, and no other.
    const std::size_t d = svg.find(" d=\"", svg.find("class=\"depths\""));
    ASSERT_NE(d, std::string::npos);
    const std::string path = svg.substr(d + 4, svg.find('"', d + 4) - d - 4);
    EXPECT_LE(count_of(path, "L") + count_of(path, "M"), 4u * 1400) << path.size() << " bytes of path";
    std::set<std::string> heights;
    for (std::size_t at = path.find(','); at != std::string::npos; at = path.find(',', at + 1)) {
        heights.insert(path.substr(at + 1, path.find_first_of("LM", at) - at - 1));
    }
    std::set<int> used;
    const bytes shown = stream_of(sound, {4, 8, 0, true});
    for (const std::size_t at : reference::walk_headers(shown).offsets) {
        used.insert(shown[at]);
    }
    EXPECT_EQ(heights.size(), used.size());
}

// The chart of sounds that crowd it: every label drawn by rsvg-convert on
// its own, and no two labels' inked boxes meet; every point inside the
// frame, the rows marked "*" ringed on it, and the points spread over the
// x axis as the data do. Sounds that every setting codes to one stream
// make one row.
struct chart_case {
    const char* name;
    const char* file;
    bytes sound;
    const char* one_row;  // the table's only row, or nullptr: as many as it takes
};

class Chart : public ::testing::TestWithParam<chart_case> {};

TEST_P(Chart, LabelsNeverOverlapAndPointsFillTheFrame)
{
    if (!testing_support::on_path("rsvg-convert")) {
        GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    }
    const chart_case& c = GetParam();
    scratch dir;
    dir.put(c.file, c.sound);
    const run_result r = kpk(dir, {"report", "--raw", c.file, "--effort", "0,1,2", "--svg", "chart.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const bytes chart = dir.get("chart.svg");
    const std::string svg(chart.begin(), chart.end());
    EXPECT_NE(svg.find(std::string("Size and SNR of every setting: ") + c.file + "</text>"), std::string::npos);

    // The frame of the first chart, and every point in it.
    const std::string frame = elements(svg, "<rect class=\"frame\"", ">").at(0);
    const double left = attribute(frame, "x");
    const double right = left + attribute(frame, "width");
    double top = attribute(frame, "y");
    const double bottom = top + attribute(frame, "height");
    const std::vector<std::string> bands = elements(svg, "<rect class=\"lossless-band\"", ">");
    if (!bands.empty()) {
        top = attribute(bands[0], "y");
    }
    double lo = INFINITY;
    double hi = -INFINITY;
    std::vector<std::pair<double, double>> centres;
    for (const std::string& p : elements(svg, "class=\"point", ">")) {
        const std::size_t m = p.find(" d=\"M");
        const double x = m == std::string::npos ? attribute("<c" + p, "cx") : std::atof(p.c_str() + m + 5);
        const double y =
            m == std::string::npos ? attribute("<c" + p, "cy") : std::atof(p.c_str() + p.find(',', m) + 1) + 5;
        EXPECT_TRUE(x >= left && x <= right && y >= top && y <= bottom) << p;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        centres.emplace_back(x, y);
    }
    const std::vector<report_row> rows = streams_of(report_rows(r.out));
    ASSERT_EQ(centres.size(), rows.size());
    if (c.one_row != nullptr) {
        ASSERT_EQ(rows.size(), 1u) << r.out;
        EXPECT_EQ(rows[0].label(), c.one_row);
        EXPECT_NE(r.out.find("\nqlev 1-32: each qlev run from 1 to 32"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("\nfewer samples than a block's 256: the stream is one padded block") != std::string::npos,
              c.sound.size() < BLOCK)
        << r.out;
    // A ring on each point the table marks "*", and on no other.
    const std::vector<std::string> picks = elements(svg, "<circle class=\"pick\"", ">");
    std::size_t best = 0;
    for (const report_row& row : rows) {
        if (row.best) {
            ++best;
        }
    }
    EXPECT_EQ(picks.size(), best);
    std::vector<bool> ringed(rows.size(), false);
    for (const std::string& p : picks) {
        bool on_a_point = false;
        for (std::size_t i = 0; i < centres.size(); ++i) {
            if (std::fabs(centres[i].first - attribute(p, "cx")) < 0.11 &&
                std::fabs(centres[i].second - attribute(p, "cy")) < 0.11) {
                on_a_point = true;
                ringed[i] = ringed[i] || rows[i].best;
            }
        }
        EXPECT_TRUE(on_a_point) << p;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(ringed[i] || !rows[i].best) << rows[i].label() << " is marked * but not ringed";
    }
    double bits_lo = INFINITY;
    double bits_hi = -INFINITY;
    for (const report_row& row : rows) {
        bits_lo = std::min(bits_lo, row.bits);
        bits_hi = std::max(bits_hi, row.bits);
    }
    // The axis spans the data to the half bit, at least one bit.
    const double span = std::max(1.0, std::ceil((bits_hi + 0.05) * 2) / 2 - std::floor((bits_lo - 0.05) * 2) / 2);
    EXPECT_GE((hi - lo) / (right - left), (bits_hi - bits_lo) / span - 0.01) << "points bunched on the axis";
    EXPECT_GE((hi - lo) / (right - left), (bits_hi - bits_lo) / (bits_hi - bits_lo + 1.01)) << "the axis is too wide";

    // Each label alone, rendered; the box of its ink.
    struct ink {
        std::string text;
        int x0, y0, x1, y1;
    };
    std::vector<ink> boxes;
    const std::vector<std::string> labels = elements(svg, "<text class=\"label\"", "</text>");
    ASSERT_FALSE(labels.empty());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string alone =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"800\" "
            "font-family=\"sans-serif\" font-size=\"12\">" +
            labels[i] + "</svg>\n";
        dir.put("label.svg", bytes(alone.begin(), alone.end()));
        const run_result png =
            testing_support::run_process({"rsvg-convert", "label.svg", "-o", "label.png"}, dir.path());
        ASSERT_EQ(png.status, 0) << png.err;
        const testing_support::grey_image image = testing_support::read_png(dir.at("label.png"));
        ASSERT_EQ(image.width, 800);
        ink b{inner_text(labels[i]), image.width, image.height, -1, -1};
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                if (image.pixels[static_cast<std::size_t>(y * image.width + x)] < 250) {
                    b.x0 = std::min(b.x0, x);
                    b.y0 = std::min(b.y0, y);
                    b.x1 = std::max(b.x1, x);
                    b.y1 = std::max(b.y1, y);
                }
            }
        }
        ASSERT_GE(b.x1, 0) << b.text << " draws nothing";
        EXPECT_TRUE(b.x0 >= left && b.x1 <= right && b.y0 >= top && b.y1 <= bottom) << b.text << " outside the frame";
        for (const ink& o : boxes) {
            EXPECT_FALSE(b.x0 <= o.x1 && o.x0 <= b.x1 && b.y0 <= o.y1 && o.y0 <= b.y1)
                << "'" << b.text << "' overlaps '" << o.text << "'";
        }
        boxes.push_back(b);
    }
}

std::vector<chart_case> chart_cases()
{
    bytes one_sample{200};
    bytes ramp;
    for (int i = 0; i < 3000; ++i) {
        ramp.push_back(static_cast<std::uint8_t>(i % 256));
    }
    return {
        {"speech", "speech.raw", signals::speech(60 * BLOCK, 9), nullptr},
        // Noise codes above 8 bits a sample with padding and headers.
        {"noise", "noise.raw", signals::noise(20 * BLOCK, 3), nullptr},
        // Every setting lossless, to one stream.
        {"silence", "silence.raw", signals::silence(10 * BLOCK), "1-32/2-8 e0,1,2"},
        {"one_sample", "one.raw", one_sample, "1-32/2-8 e0,1,2"},
        {"ramp", "ramp.raw", ramp, nullptr},
    };
}

INSTANTIATE_TEST_SUITE_P(Report, Chart, ::testing::ValuesIn(chart_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// The chart is XML whatever the input's name: a byte that is no UTF-8
// becomes U+FFFD, a C0 control is left out, markup is escaped.
TEST(Report, ChartTitleOfANameThatIsNoUtf8IsXml)
{
    scratch dir;
    dir.put("n\xff\x01<&>.raw", signals::sine(4 * BLOCK));
    const run_result r = kpk(dir, {"report", "--effort", "0", "n\xff\x01<&>.raw", "--svg", "chart.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const bytes chart = dir.get("chart.svg");
    const std::string svg(chart.begin(), chart.end());
    EXPECT_NE(svg.find("Size and SNR of every setting: n\xEF\xBF\xBD&lt;&amp;&gt;.raw</text>"), std::string::npos);
}

// What the report refuses, and when: a --show it does not run, an empty
// input, a chart it may not write (checked before any work: nothing is
// printed), an existing chart kept without -f; the chart on standard
// output with the table on standard error.
TEST(Report, RefusesWhatItCannotShowAndChecksTheChartFirst)
{
    scratch dir;
    dir.put("in.raw", signals::sine(10 * BLOCK));
    dir.put("empty.raw", bytes{});
    dir.put("chart.svg", bytes{'o', 'l', 'd'});
    for (const std::string show : {"3/8", "4/9", "4/8/2", "4/8/3", "x"}) {
        const run_result r = kpk(dir, {"report", "in.raw", "--svg", "out.svg", "--show", show});
        EXPECT_EQ(r.status, 2) << show;
        EXPECT_NE(r.err.find("kpk report --help"), std::string::npos) << r.err;
        EXPECT_FALSE(dir.has("out.svg"));
    }
    EXPECT_EQ(kpk(dir, {"report", "in.raw", "--effort", "0,2", "--show", "4/8/2", "--svg", "out.svg"}).status, 0);
    EXPECT_TRUE(dir.has("out.svg"));

    const run_result empty = kpk(dir, {"report", "empty.raw", "--svg", "empty.svg"});
    EXPECT_EQ(empty.status, 3);
    EXPECT_EQ(empty.err, "kpk: empty.raw: holds no sound: there is nothing to report on\n");
    EXPECT_EQ(empty.out, "");
    EXPECT_FALSE(dir.has("empty.svg"));

    const run_result no_folder = kpk(dir, {"report", "in.raw", "--svg", "nodir/chart.svg"});
    EXPECT_EQ(no_folder.status, 3);
    EXPECT_EQ(no_folder.out, "") << "the work was done before the chart was checked";
    EXPECT_EQ(no_folder.err, "kpk: nodir/chart.svg: cannot create: " + std::string(std::strerror(ENOENT)) + "\n");

    const run_result kept = kpk(dir, {"report", "in.raw", "--svg", "chart.svg"});
    EXPECT_EQ(kept.status, 3);
    EXPECT_EQ(kept.out, "");
    EXPECT_EQ(dir.get("chart.svg"), (bytes{'o', 'l', 'd'}));
    EXPECT_EQ(kpk(dir, {"report", "in.raw", "--svg", "chart.svg", "-f"}).status, 0);
    EXPECT_NE(dir.get("chart.svg").size(), 3u);

    const run_result piped = kpk(dir, {"report", "in.raw", "--svg", "-"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("<?xml", 0), 0u);
    EXPECT_EQ(piped.out.find("SNR dB\n"), std::string::npos) << "the table is mixed into the chart";
    EXPECT_FALSE(report_rows(piped.err).empty()) << piped.err;
}

}  // namespace
}  // namespace kralopak
