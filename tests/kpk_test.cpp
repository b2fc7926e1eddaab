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
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "kralopak.h"
#include "support/blocks.h"
#include "support/child.h"
#include "support/json.h"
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

bytes head(const bytes& b, std::size_t n)
{
    return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

void put_le(bytes& out, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An 8-bit unsigned mono PCM WAV file: the 44-byte header of the format
// (RIFF, the 16-byte fmt chunk, data) and the samples. size: what the
// header says of the data; by default the samples' count.
bytes wav_of(const bytes& samples, std::uint32_t rate, std::uint64_t size = UINT64_MAX)
{
    const std::uint32_t data = size == UINT64_MAX ? static_cast<std::uint32_t>(samples.size()) : static_cast<std::uint32_t>(size);
    bytes h{'R', 'I', 'F', 'F'};
    put_le(h, data == 0xFFFFFFFFu ? data : 36 + data, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(h, 16, 4);
    put_le(h, 1, 2);     // PCM
    put_le(h, 1, 2);     // mono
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
    if (f == nullptr) return false;
    bool ok = true;
    if (!s.u8.empty()) ok = sf_write_raw(f, s.u8.data(), static_cast<sf_count_t>(s.u8.size())) == static_cast<sf_count_t>(s.u8.size());
    if (!s.s16.empty()) ok = sf_write_short(f, s.s16.data(), static_cast<sf_count_t>(s.s16.size())) == static_cast<sf_count_t>(s.s16.size());
    if (!s.f32.empty()) ok = sf_write_float(f, s.f32.data(), static_cast<sf_count_t>(s.f32.size())) == static_cast<sf_count_t>(s.f32.size());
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
    if (f == nullptr) return r;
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
        if (t[i] == 0 && off < 0) off = -off - 1;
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
        if (t[i] == 255 && i % 2 == 1) x = 1.7;
        if (t[i] == 0 && i % 2 == 1) x = -3.0;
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
    stream,        // the stream of target() at the defaults
    stream_nopad,  // ... without padding
    stream_4_8_2,  // ... at qlev 4, qbit 8, effort 2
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
    std::string err;       // standard error: all of it, or with err_part a part of it
    bool err_part;
    const char* out;       // the file checked; "-" for standard output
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
        ASSERT_TRUE(write_sound(dir.at("stereo.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, {}, as_stereo(t), {}}));
        ASSERT_TRUE(write_sound(dir.at("44k.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 44100, t, {}, {}}));
        ASSERT_TRUE(write_sound(dir.at("s16.aiff"), {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 8000, {}, as_16_bit(t), {}}));
        ASSERT_TRUE(write_sound(dir.at("s16.flac"), {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, {}, as_16_bit(t), {}}));
        dir.put("sound.raw", t);
        dir.put("sound.u8", t);
        dir.put("noext", t);
        dir.put("silence.raw", repeat(128, 2 * BLOCK));
        const std::string text = "plain text, no sound file\n";
        dir.put("notsound.bin", bytes(text.begin(), text.end()));
        dir.put("packed.kpk", stream);
        dir.put("cut.kpk", cut);
        dir.put("bad.kpk", bad);
        fs::create_directory(dir.at("adir"));
    }

    bytes expected(expect what, const bytes& input) const
    {
        switch (what) {
        case expect::none: return {};
        case expect::keep: return KEEP;
        case expect::input: return input;
        case expect::stream: return stream;
        case expect::stream_nopad: return stream_of(t, {1, 4, 1, false});
        case expect::stream_4_8_2: return stream_of(t, {4, 8, 2, true});
        case expect::wav: return wav_of(decoded(stream), 8000);
        case expect::wav_22050: return wav_of(decoded(stream), 22050);
        case expect::raw: return decoded(stream);
        case expect::cut_wav: return wav_of(decoded(head(stream, blocks.offsets[3])), 8000);
        case expect::bad_wav: return wav_of(decoded(head(stream, blocks.offsets[2])), 8000);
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
    return {
        // Sound files of every sample type come to the same 8-bit sound.
        {"wav_8_bit", {"encode", "-q", "u8.wav"}, nullptr, 0, nothing, false, "u8.kpk", expect::stream},
        {"wav_16_bit_rounded", {"encode", "-q", "s16.wav"}, nullptr, 0, nothing, false, "s16.kpk", expect::stream},
        {"wav_float_rounded_and_clamped", {"encode", "-q", "f32.wav"}, nullptr, 0, nothing, false, "f32.kpk",
         expect::stream},
        {"wav_stereo_mixed", {"encode", "stereo.wav"}, nullptr, 0,
         "kpk: stereo.wav -> stereo.kpk\n  sound     8000 Hz, 2 channels mixed to mono (decode with --rate 8000)\n"
         "  samples   1005 in, 1024 coded (the last block completed with 19 copies of the last sample)\n",
         true, "stereo.kpk", expect::stream},
        {"wav_44100_tells_its_rate", {"encode", "44k.wav"}, nullptr, 0,
         "  sound     44100 Hz, mono (decode with --rate 44100)\n", true, "44k.kpk", expect::stream},
        {"aiff", {"encode", "-q", "s16.aiff"}, nullptr, 0, nothing, false, "s16.kpk", expect::stream},
        {"flac", {"encode", "-q", "s16.flac"}, nullptr, 0, nothing, false, "s16.kpk", expect::stream},
        // Raw sound by name or by option.
        {"raw_by_name", {"encode", "-q", "sound.raw"}, nullptr, 0, nothing, false, "sound.kpk", expect::stream},
        {"u8_by_name", {"encode", "-q", "sound.u8", "-o", "out.kpk"}, nullptr, 0, nothing, false, "out.kpk",
         expect::stream},
        {"raw_by_option", {"encode", "-q", "--raw", "noext"}, nullptr, 0, nothing, false, "noext.kpk",
         expect::stream},
        {"no_pad", {"encode", "-q", "--no-pad", "sound.raw"}, nullptr, 0, nothing, false, "sound.kpk",
         expect::stream_nopad},
        {"settings", {"encode", "-q", "-t", "4", "-b", "8", "--effort", "2", "sound.raw"}, nullptr, 0, nothing, false,
         "sound.kpk", expect::stream_4_8_2},
        {"long_options", {"encode", "--quiet", "--qlev=4", "--qbit", "8", "--effort=2", "--output", "x.kpk", "sound.raw"},
         nullptr, 0, nothing, false, "x.kpk", expect::stream_4_8_2},
        {"threads_change_nothing", {"encode", "-q", "-T", "3", "sound.raw"}, nullptr, 0, nothing, false, "sound.kpk",
         expect::stream},
        {"stream_to_standard_output", {"encode", "-q", "sound.raw", "-o", "-"}, nullptr, 0, nothing, false, "-",
         expect::stream},
        {"silence_is_exact", {"encode", "silence.raw"}, nullptr, 0,
         "  error     largest 0, SNR inf dB against the 8-bit input\n", true, "silence.kpk", expect::none},
        // Decoding.
        {"decode_to_wav", {"decode", "-q", "packed.kpk"}, nullptr, 0, nothing, false, "packed.wav", expect::wav},
        {"decode_at_a_rate", {"decode", "-q", "--rate", "22050", "packed.kpk", "-o", "r.wav"}, nullptr, 0, nothing,
         false, "r.wav", expect::wav_22050},
        {"decode_raw_by_option", {"decode", "-q", "--raw", "packed.kpk"}, nullptr, 0, nothing, false, "packed.raw",
         expect::raw},
        {"decode_raw_by_name", {"decode", "-q", "packed.kpk", "-o", "x.u8"}, nullptr, 0, nothing, false, "x.u8",
         expect::raw},
        {"decode_raw_to_standard_output", {"decode", "-q", "--raw", "packed.kpk", "-o", "-"}, nullptr, 0, nothing, false,
         "-", expect::raw},
        {"decode_summary", {"decode", "packed.kpk"}, nullptr, 0,
         "kpk: packed.kpk -> packed.wav\n  sound     1024 samples, 0.128 s at 8000 Hz, 8-bit unsigned WAV\n", true, "packed.wav",
         expect::wav},
        {"decode_cut_keeps_whole_blocks", {"decode", "-q", "cut.kpk"}, nullptr, 1, cut_line, false, "cut.wav",
         expect::cut_wav},
        {"decode_bad_depth_keeps_blocks_before", {"decode", "-q", "bad.kpk"}, nullptr, 2, bad_line, false, "bad.wav",
         expect::bad_wav},
        // Existing outputs.
        {"existing_output_kept", {"encode", "-q", "u8.wav"}, "u8.kpk", 3,
         "kpk: u8.kpk: already exists; use -f to overwrite it\n", false, "u8.kpk", expect::keep},
        {"existing_output_forced", {"encode", "-q", "-f", "u8.wav"}, "u8.kpk", 0, nothing, false, "u8.kpk",
         expect::stream},
        {"existing_wav_kept", {"decode", "-q", "packed.kpk"}, "packed.wav", 3,
         "kpk: packed.wav: already exists; use -f to overwrite it\n", false, "packed.wav", expect::keep},
        {"existing_wav_forced", {"decode", "-q", "--force", "packed.kpk"}, "packed.wav", 0, nothing, false, "packed.wav",
         expect::wav},
        // Files that cannot be had.
        {"missing_input", {"encode", "missing.wav"}, nullptr, 3,
         "kpk: missing.wav: cannot open: " + std::string(std::strerror(ENOENT)) + "\n", false, "missing.kpk",
         expect::none},
        {"missing_stream", {"decode", "missing.kpk"}, nullptr, 3,
         "kpk: missing.kpk: cannot open: " + std::string(std::strerror(ENOENT)) + "\n", false, "missing.wav",
         expect::none},
        {"unreadable_input", {"encode", "adir", "-o", "out.kpk"}, nullptr, 3,
         "kpk: adir: cannot read: " + std::string(std::strerror(EISDIR)) + "\n", false, "out.kpk", expect::none},
        {"not_a_sound_file", {"encode", "notsound.bin"}, nullptr, 3,
         "kpk: notsound.bin: not a sound file libsndfile reads (", true, "notsound.kpk", expect::none},
        {"output_in_missing_folder", {"encode", "-q", "sound.raw", "-o", "nodir/x.kpk"}, nullptr, 3,
         "kpk: nodir/x.kpk: cannot create: " + std::string(std::strerror(ENOENT)) + "\n", false, "nodir", expect::none},
        {"output_is_a_folder", {"decode", "-q", "-f", "packed.kpk", "-o", "adir"}, nullptr, 3,
         "kpk: adir: cannot create: " + std::string(std::strerror(EISDIR)) + "\n", false, nullptr, expect::none},
        {"output_is_the_input", {"encode", "-q", "sound.raw", "-o", "./sound.raw"}, nullptr, 3,
         "kpk: ./sound.raw: is the input file; refusing to overwrite it\n", false, "sound.raw", expect::input},
        {"output_is_the_input_forced", {"decode", "-q", "-f", "--raw", "packed.kpk", "-o", "packed.kpk"}, nullptr, 3,
         "kpk: packed.kpk: is the input file; refusing to overwrite it\n", false, "packed.kpk", expect::input},
        // Usage errors: status 2, one line pointing to the help, no file.
        {"no_command", {}, nullptr, 2, "kpk: a command is needed: encode, decode, info or report; see 'kpk --help'\n", false,
         nullptr, expect::none},
        {"unknown_command", {"pack", "sound.raw"}, nullptr, 2,
         "kpk: unknown command 'pack': the commands are encode, decode, info and report; see 'kpk --help'\n", false, nullptr,
         expect::none},
        {"no_input", {"encode"}, nullptr, 2, "kpk: encode: IN is required; see 'kpk encode --help'\n", false, nullptr,
         expect::none},
        {"qlev_out_of_range", {"encode", "-t", "0", "sound.raw"}, nullptr, 2,
         "kpk: encode: --qlev: Value 0 not in range 1 to 255; see 'kpk encode --help'\n", false, "sound.kpk",
         expect::none},
        {"qbit_not_a_number", {"encode", "-b", "four", "sound.raw"}, nullptr, 2, "; see 'kpk encode --help'\n", true,
         "sound.kpk", expect::none},
        {"effort_out_of_range", {"encode", "--effort", "3", "sound.raw"}, nullptr, 2,
         "kpk: encode: --effort: Value 3 not in range 0 to 2; see 'kpk encode --help'\n", false, "sound.kpk",
         expect::none},
        {"unknown_option", {"decode", "--fast", "packed.kpk"}, nullptr, 2,
         "kpk: decode: The following argument was not expected: --fast; see 'kpk decode --help'\n", false, "packed.wav",
         expect::none},
        {"rate_zero", {"decode", "--rate", "0", "packed.kpk"}, nullptr, 2,
         "kpk: decode: --rate: Value 0 not in range 1 to 2147483647; see 'kpk decode --help'\n", false, "packed.wav",
         expect::none},
        {"quiet_and_verbose", {"encode", "-q", "-v", "sound.raw"}, nullptr, 2,
         "kpk: encode: -q and -v do not go together; see 'kpk encode --help'\n", false, "sound.kpk", expect::none},
        {"two_inputs", {"info", "packed.kpk", "cut.kpk"}, nullptr, 2,
         "kpk: info: The following argument was not expected: cut.kpk; see 'kpk info --help'\n", false, nullptr,
         expect::none},
        {"threads_out_of_range", {"encode", "-T", "257", "sound.raw"}, nullptr, 2,
         "kpk: encode: --threads: Value 257 not in range 0 to 256; see 'kpk encode --help'\n", false, "sound.kpk",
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
    if (c.existing != nullptr) dir.put(c.existing, KEEP);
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
    if (c.out == nullptr) return;
    if (std::string(c.out) == "-") {
        EXPECT_TRUE(bytes(r.out.begin(), r.out.end()) == f.expected(c.what, input)) << "standard output differs";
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
    const bytes got = dir.get(c.out);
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
                            naming{{"decode", "s.kpk"}, "s.wav"},
                            naming{{"decode", "--raw", "s.kpk"}, "s.raw"},
                            naming{{"decode", "s.stream"}, "s.wav"},
                            naming{{"decode", "s.wav"}, "s.wav.wav"}}) {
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
    if (!testing_support::on_path("bash")) GTEST_SKIP() << "no bash here";
    scratch dir;
    const auto complete = [&](const std::string& line) {
        const std::string script =
            "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; cur=${COMP_WORDS[COMP_CWORD]};"
            " prev=${COMP_WORDS[COMP_CWORD-1]}; }\n"
            "_filedir() { COMPREPLY=(FILES); }\n"
            "complete() { :; }\n"
            ". " + testing_support::detail::quote(KPK_COMPLETION) + "\n"
            "read -ra COMP_WORDS <<< " + testing_support::detail::quote(line) + "\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
            (line.back() == ' ' ? std::string("COMP_WORDS+=(''); COMP_CWORD=$((COMP_CWORD + 1))\n") : "") +
            "_kpk\necho \"${COMPREPLY[*]}\"\n";
        const run_result r = testing_support::run_process({"bash", "-c", script}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(complete("kpk en"), "encode\n");
    EXPECT_EQ(complete("kpk "), "encode decode info report --help --version\n");
    EXPECT_EQ(complete("kpk encode --ef"), "--effort\n");
    EXPECT_EQ(complete("kpk encode --effort "), "0 1 2\n");
    EXPECT_EQ(complete("kpk encode -b "), "1 2 3 4 5 6 7 8\n");
    EXPECT_EQ(complete("kpk info --j"), "--json\n");
    EXPECT_EQ(complete("kpk decode -o "), "FILES\n");
    EXPECT_EQ(complete("kpk decode "), "FILES\n");
    for (const std::string command : {"encode", "decode", "info", "report"}) {
        SCOPED_TRACE(command);
        const std::string help = kpk(dir, {command, "--help"}).out;
        std::string offered = complete("kpk " + command + " -");
        ASSERT_FALSE(offered.empty());
        offered.pop_back();
        std::size_t start = 0;
        while (start < offered.size()) {
            std::size_t end = offered.find(' ', start);
            if (end == std::string::npos) end = offered.size();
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
        {"aiff_streams", {"encode", "-v", "-"}, "s16.aiff", f.stream, "  format    AIFF (Apple/SGI), Signed 16 bit PCM\n"},
        {"voc_read_whole", {"encode", "-v", "-"}, "s16.voc", f.stream, "(read whole into memory from the pipe first)"},
        {"raw", {"encode", "-q", "--raw", "-"}, "sound.raw", f.stream, nullptr},
        {"decode_raw", {"decode", "-q", "--raw", "-"}, "packed.kpk", decoded_sound, nullptr},
        {"decode_wav_sizes_unknown", {"decode", "-v", "-"}, "packed.kpk", wav_of(decoded_sound, 8000, 0xFFFFFFFFu),
         "  header    written by kpk for a pipe, sizes 0xFFFFFFFF (not known ahead)\n"},
        {"decode_cut_wav_sizes_unknown", {"decode", "-q", "-"}, "cut.kpk",
         wav_of(decoded(head(f.stream, f.blocks.offsets[3])), 8000, 0xFFFFFFFFu), nullptr},
    };
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.name);
        const piped p = through_pipes(dir, c.args, dir.get(c.input));
        EXPECT_EQ(p.status, std::string(c.name).find("cut") != std::string::npos ? 1 : 0) << p.err;
        EXPECT_TRUE(p.out == c.out) << "standard output differs";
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
}

// Sound to a stream and back through two pipes and a shell's pipe between.
TEST(Pipes, RoundTripInAShellPipeline)
{
    const program_files& f = files_of_programs();
    scratch dir;
    f.make(dir);
    const std::string exe = testing_support::detail::quote(KPK_EXE);
    const run_result r = testing_support::run_process(
        {"sh", "-c", "cat s16.wav | " + exe + " encode -q - | " + exe + " decode -q --rate 11025 - > back.wav"},
        dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const wav_read back = read_wav(dir.at("back.wav"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.rate, 11025);
    EXPECT_EQ(back.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    EXPECT_EQ(back.samples, decoded(f.stream));
}
#endif

// --- The legacy tool's bytes --------------------------------------------------------

// At effort 0 without padding, kpk writes what kralopak e writes, on one
// thread or many; at its defaults (effort 1, padded) the stream decodes
// with kralopak d within the tolerance wherever a block is below the top
// word length, the padding included.
TEST(Legacy, EffortZeroIsKralopakE)
{
    scratch dir;
    const bytes sound = concat({signals::speech(40 * BLOCK + 17, 5), signals::noise(3 * BLOCK, 2), repeat(90, 2 * BLOCK),
                                signals::walk(5 * BLOCK + 100, 3, 20)});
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
            EXPECT_TRUE(dir.get("kpk.kpk") == dir.get("legacy.kpk")) << "threads " << threads;
        }

        const run_result r = kpk(dir, {"encode", "-q", "-f", "-t", q, "-b", b, "in.raw", "-o", "searched.kpk"});
        ASSERT_EQ(r.status, 0) << r.err;
        const run_result d =
            testing_support::run_process({KRALOPAK_EXE, "d", "searched.kpk", "back.raw"}, dir.path());
        ASSERT_EQ(d.status, 0) << d.out;
        const bytes back = dir.get("back.raw");
        const bytes padded = concat({sound, repeat(sound.back(), (BLOCK - sound.size() % BLOCK) % BLOCK)});
        ASSERT_EQ(back.size(), padded.size());
        const reference::header_walk w = reference::walk_headers(dir.get("searched.kpk"));
        std::size_t checked = 0;
        for (std::size_t blk = 0; blk < w.depths.size(); ++blk) {
            if (w.depths[blk] >= qbit - 1) continue;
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

// --- Real speech ----------------------------------------------------------------------

// espeak-ng speech brought to 8-bit WAV by SoX, packed and unpacked: the
// WAV has the rate asked for, the sample count of the padded blocks, and
// every sample within the tolerance in blocks below the top word length.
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
        const run_result e = kpk(dir, {"encode", "-q", "-f", "-t", std::to_string(s.qlev), "-b",
                                       std::to_string(s.qbit), "--effort", std::to_string(s.effort), "speech8.wav"});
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
        ASSERT_EQ(back.frames, static_cast<std::int64_t>(blocks * BLOCK));
        const reference::header_walk w = reference::walk_headers(stream);
        ASSERT_EQ(w.depths.size(), blocks);
        std::size_t checked = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            if (w.depths[b] >= s.qbit - 1) continue;
            ++checked;
            for (std::size_t i = b * BLOCK; i < (b + 1) * BLOCK; ++i) {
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
    std::snprintf(numbers, sizeof numbers, "%.3f", samples == 0 ? 0.0 : 8.0 * static_cast<double>(w.used) / static_cast<double>(samples));
    expected_tail += "  bytes     " + std::to_string(c.stream.size()) +
                     (status == 0 ? "" : " (" + std::to_string(w.used) + " in whole blocks)") + ", " + numbers +
                     " bits per sample\n";
    expected_tail += "  M         " + (blocks == 0 ? std::string("none (no blocks)")
                                                   : std::to_string(m_min) + ".." + std::to_string(m_max)) + "\n";
    const std::string where = "block " + std::to_string(blocks) + " (counted from 0) at byte " + std::to_string(w.used);
    std::string first = "s.kpk: whole stream\n";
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
    EXPECT_EQ(v["status"].text, status == 0 ? "whole" : (status == 1 ? "truncated" : "bad_depth"));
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
    for (int k = 0; k < 8; ++k) EXPECT_EQ(v["depth_histogram"].items[static_cast<std::size_t>(k)].text, std::to_string(depths[k]));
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
    if (!testing_support::on_path("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    scratch dir;
    dir.put("big.raw", signals::noise(6u << 20, 7));
    const std::string exe = testing_support::detail::quote(KPK_EXE);
    const std::string slow_reader = " | (sleep 2; cat > out.kpk)";
    for (const std::string mode : {"encode --raw", "decode --raw"}) {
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
        // The last line drawn is rubbed out with spaces, then the summary
        // starts a clean line.
        const std::size_t summary = shown.out.find("kpk:" + in + " -> standard output");
        ASSERT_NE(summary, std::string::npos) << shown.out;
        ASSERT_EQ(shown.out[summary - 1], '\r');
        const std::size_t rub = shown.out.rfind('\r', summary - 2);
        const std::size_t last = shown.out.rfind("\rkpk:" + in, rub - 1);
        ASSERT_NE(last, std::string::npos);
        std::string last_drawn = shown.out.substr(last + 1, rub - last - 1);
        while (!last_drawn.empty() && last_drawn.back() == ' ') last_drawn.pop_back();
        EXPECT_EQ(shown.out.substr(rub + 1, summary - 1 - rub - 1), std::string(last_drawn.size(), ' '));

        const run_result quiet = under_a_terminal(dir, exe + " " + mode + " -q -T 1" + in + " -o -" + slow_reader);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.out, "");

        const run_result plain =
            testing_support::run_process({"sh", "-c", exe + " " + mode + " -T 1" + in + " -o -" + slow_reader}, dir.path());
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
        EXPECT_EQ(plain.err.rfind("kpk:" + in + " -> standard output\n", 0), 0u) << plain.err;
    }

    const run_result refused = under_a_terminal(dir, exe + " encode big.raw -o -");
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.out,
              "kpk: standard output: is a terminal; refusing to write binary data to it (use -o FILE, or -f)\r\n");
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
    const run_result appended = testing_support::run_process(
        {"sh", "-c", exe + " decode -q --raw packed.kpk -o - >> packed.kpk"}, dir.path());
    EXPECT_EQ(appended.status, 3);
    EXPECT_EQ(appended.err, "kpk: standard output: is the input file; refusing to write into it\n");
    EXPECT_EQ(dir.get("packed.kpk"), f.stream);

    // A failed write, raw and through libsndfile: no output left.
    dir.put("big.raw", signals::noise(1u << 20, 3));
    dir.put("big.kpk", stream_of(dir.get("big.raw")));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encode", "-q", "--raw", "big.raw", "-o", "out.kpk"},
          std::vector<std::string>{"decode", "-q", "big.kpk", "-o", "out.wav"},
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
    for (const std::uint8_t x : sound) sound16.push_back(static_cast<std::int16_t>((x - 128) * 256));
    ASSERT_TRUE(write_sound(dir.at("long.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, {}, sound16, {}}));
    for (const killed& k : {killed{{"encode", "-q", "--raw", "-", "-o", "out.kpk"}, "out.kpk", sound, SIGTERM},
                            killed{{"encode", "-q", "-", "-o", "out.kpk"}, "out.kpk", dir.get("long.wav"), SIGINT},
                            killed{{"decode", "-q", "-", "-o", "out.wav"}, "out.wav", stream_of(sound), SIGTERM},
                            killed{{"decode", "-q", "--raw", "-", "-o", "out.raw"}, "out.raw", stream_of(sound),
                                   SIGHUP}}) {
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
    }
}
#endif

// --- report ---------------------------------------------------------------------------

// One line of the report's table.
struct report_row {
    bool best;
    int qlev, qbit, effort;
    double percent, bits;
    int max_error;
    std::string snr;
};

std::vector<report_row> report_rows(const std::string& out)
{
    std::vector<report_row> rows;
    std::size_t at = out.find("SNR dB\n");
    if (at == std::string::npos) return rows;
    at += 7;
    for (;;) {
        const std::size_t end = out.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        report_row r{};
        char snr[32] = {};
        if (std::sscanf(line.c_str() + 1, "%d %d %d %lf %lf %d %31s", &r.qlev, &r.qbit, &r.effort, &r.percent, &r.bits,
                        &r.max_error, snr) != 7) {
            break;
        }
        r.best = line[0] == '*';
        r.snr = snr;
        rows.push_back(r);
    }
    return rows;
}

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every figure of the table worked out again from the library's streams,
// the best settings and the order, and the chart: rendered by rsvg-convert,
// every point titled with the table's figures, the block depths of the
// shown setting drawn.
TEST(Report, TableAndChartShowEverySetting)
{
    scratch dir;
    const bytes sound = signals::speech(40 * BLOCK + 100, 4);
    dir.put("in.raw", sound);
    const run_result r = kpk(dir, {"report", "in.raw", "--svg", "chart.svg", "--show", "8/8/0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<report_row> rows = report_rows(r.out);
    ASSERT_EQ(rows.size(), 84u) << r.out;

    struct figures {
        std::uint64_t size;
        std::string snr;
    };
    std::vector<figures> all;
    for (const report_row& row : rows) {
        SCOPED_TRACE("qlev " + std::to_string(row.qlev) + " qbit " + std::to_string(row.qbit) + " effort " +
                     std::to_string(row.effort));
        const bytes stream = stream_of(sound, {row.qlev, row.qbit, row.effort, true});
        const bytes back = decoded(stream);
        int worst = 0;
        double error = 0;
        double signal = 0;
        for (std::size_t i = 0; i < sound.size(); ++i) {
            const int e = back[i] - sound[i];
            worst = std::max(worst, std::abs(e));
            error += e * e;
            signal += (sound[i] - 128.0) * (sound[i] - 128.0);
        }
        char snr[32];
        if (error == 0) {
            std::snprintf(snr, sizeof snr, "inf");
        } else {
            std::snprintf(snr, sizeof snr, "%.2f", 10 * std::log10(signal / error));
        }
        EXPECT_NEAR(row.percent, 100.0 * static_cast<double>(stream.size()) / static_cast<double>(sound.size()), 0.005);
        EXPECT_NEAR(row.bits, 8.0 * static_cast<double>(stream.size()) / static_cast<double>(sound.size()), 0.0005);
        EXPECT_EQ(row.max_error, worst);
        EXPECT_EQ(row.snr, snr);
        all.push_back({stream.size(), snr});
    }
    // Highest SNR first; "*" where no setting with an SNR at least as high
    // is smaller.
    const auto value = [](const std::string& snr) { return snr == "inf" ? 1e9 : std::stod(snr); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(value(rows[i - 1].snr), value(rows[i].snr));
        }
        bool best = true;
        for (std::size_t j = 0; j < rows.size(); ++j) {
            best = best && !(value(all[j].snr) >= value(all[i].snr) && all[j].size < all[i].size);
        }
        EXPECT_EQ(rows[i].best, best) << "row " << i;
    }

    const bytes chart = dir.get("chart.svg");
    const std::string svg(chart.begin(), chart.end());
    EXPECT_EQ(count_of(svg, "<circle"), 84u);
    for (const report_row& row : rows) {
        char title[160];
        std::snprintf(title, sizeof title, "<title>qlev %d qbit %d effort %d: %.3f bits/sample, SNR %s dB, max error %d</title>",
                      row.qlev, row.qbit, row.effort, row.bits, row.snr.c_str(), row.max_error);
        EXPECT_NE(svg.find(title), std::string::npos) << title;
        EXPECT_NE(svg.find(">" + std::to_string(row.qlev) + "/" + std::to_string(row.qbit) + "</text>"),
                  std::string::npos);
    }
    EXPECT_EQ(count_of(svg, "<polyline class=\"effort"), 2u);
    EXPECT_NE(svg.find("qlev 8 qbit 8 effort 0</text>"), std::string::npos);
    EXPECT_NE(svg.find("data-blocks=\"41\""), std::string::npos);
    // Two path points a block: where its step starts and ends.
    const std::size_t d = svg.find(" d=\"", svg.find("class=\"depths\""));
    ASSERT_NE(d, std::string::npos);
    const std::string path = svg.substr(d, svg.find('"', d + 4) - d);
    EXPECT_EQ(count_of(path, "L") + count_of(path, "M"), 2u * 41);

    if (!testing_support::on_path("rsvg-convert")) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    const run_result png = testing_support::run_process({"rsvg-convert", "chart.svg", "-o", "chart.png"}, dir.path());
    EXPECT_EQ(png.status, 0) << png.err;
    const bytes image = dir.get("chart.png");
    ASSERT_GT(image.size(), 8u);
    EXPECT_EQ(bytes(image.begin() + 1, image.begin() + 4), (bytes{'P', 'N', 'G'}));
}

TEST(Report, RefusesWhatItCannotShowAndKeepsAChart)
{
    scratch dir;
    dir.put("in.raw", signals::sine(10 * BLOCK));
    dir.put("chart.svg", bytes{'o', 'l', 'd'});
    for (const std::string show : {"3/8", "4/9", "4/8/2", "x"}) {
        const run_result r = kpk(dir, {"report", "in.raw", "--svg", "out.svg", "--show", show});
        EXPECT_EQ(r.status, 2) << show;
        EXPECT_NE(r.err.find("kpk report --help"), std::string::npos) << r.err;
    }
    const run_result kept = kpk(dir, {"report", "in.raw", "--svg", "chart.svg"});
    EXPECT_EQ(kept.status, 3);
    EXPECT_EQ(dir.get("chart.svg"), (bytes{'o', 'l', 'd'}));
    EXPECT_EQ(kpk(dir, {"report", "in.raw", "--svg", "chart.svg", "-f"}).status, 0);
    EXPECT_NE(dir.get("chart.svg").size(), 3u);
}

}  // namespace
}  // namespace kralopak
