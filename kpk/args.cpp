// The command line through CLI11 (args.h).
#include "args.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "kralopak.h"
#include "text.h"
#include "tradeoff.h"

namespace kpk {

namespace {

// Shown under the command list by kpk's own --help. The exit statuses are spelled out again in the
// footers of single commands, so a change to their meaning has to be made in all of these texts.
const char* const TOP_FOOTER = R"(
Examples:
  kpk encode voice.wav              # -> voice.kpk, with its rate, length and tags
  kpk decode voice.kpk              # -> voice.wav, 8-bit mono at its own rate
  kpk info voice.kpk                # what the file holds, whether it is whole
  kpk test *.kpk                    # every checksum of every file
  kpk report voice.wav --svg tradeoff.svg   # size and SNR of every setting
  sox in.mp3 -t wav - | kpk encode - -o in.kpk

Each command has its own --help. Exit status: 0 done, 1 the stream or file
is cut short, 2 a usage error or a depth byte above 7, 3 a file failure
(standard output that cannot be written too), 4 a damaged .kpk file (a checksum that does not match, a damaged header or
trailer). With several inputs, the worst of them.
)";

// The limits named here (one IN with -o, --bare apart from --c-array, NAME a C name) are enforced
// in parse_command_line after the parse, and the default output names come from output_for.
const char* const ENCODE_FOOTER = R"(
IN: any sound file libsndfile reads (WAV, AIFF, FLAC, Ogg, ...); its
channels are mixed to mono and its samples rounded to 8 bits. Raw 8-bit
unsigned sound with --raw or a .raw or .u8 name. OUT: IN with .kpk for its
extension unless -o names it (only with one IN); - is standard input and
output.

OUT is a .kpk file: the stream with the rate, the length, the settings and
the source's tags, and checksums that kpk test, info and decode check.
--bare writes the bare stream alone, as kralopak e does (it keeps no rate
and no length). A last partial block is completed with copies of its last
sample (dropped again on decode); --no-pad drops it, as kralopak e.
--c-array NAME writes NAME.c and NAME.h (or -o FILE.c and FILE.h): the
bare stream as a const uint8_t array for firmware, with its rate and
sample count (NAME a C name, no keyword; not with --bare).

Examples:
  kpk encode voice.wav              # exact where 1-3 bits do, else 4 bits
  kpk encode -t 4 -b 8 voice.wav    # errors below 4 where 1-7 bits do, else 8 bits
  kpk encode --raw --rate 11025 - -o v.kpk < v.u8
  kpk encode a.wav b.flac c.ogg     # a.kpk b.kpk c.kpk
  kpk encode --c-array chime chime.wav   # chime.c, chime.h
)";

const char* const DECODE_FOOTER = R"(
IN: a .kpk file or a bare stream. OUT: 8-bit unsigned mono WAV at the
file's rate with its tags, or raw samples with --raw or a .raw or .u8 name;
IN with .wav (.raw with --raw) for its extension unless -o names it (only
with one IN). A .kpk file that fails a check (status 1 cut, 4 damaged)
leaves no output file. A bare stream keeps no rate: 8000 Hz unless --rate
is given; one cut inside a block (status 1) or with a bad depth byte
(status 2) is decoded up to the damage, and leaves no output when no
block comes before it. A file of no kind kpk knows is such a stream.

Examples:
  kpk decode voice.kpk                   # -> voice.wav at its own rate
  kpk decode --rate 22050 voice.bin      # a bare stream at 22050 Hz
  kpk decode *.kpk                       # one WAV file each
  kpk decode voice.kpk -o - | aplay      # WAV through a pipe
  kpk decode voice.kpk -o voice.u8       # raw 8-bit unsigned samples
)";

const char* const INFO_FOOTER = R"(
Blocks, samples, duration, bytes, bits per sample, the blocks at each word
length and the range of M; for a .kpk file also the rate, the settings and
the tags, with every checksum checked; for a damaged file, where it breaks
and why. Exit status: 0 whole, 1 cut, 2 a depth byte above 7 in a bare
stream (a file of no kind kpk knows too), 3 when the file cannot be read
or is a sound file (no stream), 4 a damaged .kpk file.

Examples:
  kpk info voice.kpk
  kpk info --json voice.kpk | jq .duration_seconds
)";

// The qlev list and the qbit range are written out by hand here and in the error text of --show,
// while the check of --show uses REPORT_QLEVS, REPORT_QBIT_MIN and REPORT_QBIT_MAX: change them
// together.
const char* const REPORT_FOOTER = R"(
Runs qlev 1, 2, 4, 8, 16 and 32 with qbit 2 to 8, at efforts 0 and 1 (or
those --effort lists), over the whole sound, and prints for each the size
as % of the input file and as % of its 8-bit samples, bits per sample, the
largest sample error and the SNR, highest SNR first; settings that give
the same stream share a row ("qbit 5-8", "qlev 1-32"); the rows of one
stream that takes several follow each other and are named below the table.
A "*" marks the
smallest stream for its SNR: pick among those. --svg also draws SNR against
bits per sample with those settings ringed, joined and labelled as the
frontier, and the word length of each block over time for the --show
setting (default 4/8/1: qlev 4, qbit 8, effort 1).

Examples:
  kpk report voice.wav
  kpk report voice.wav --effort 0,1,2 --svg tradeoff.svg --show 8/8/2
  kpk report voice.wav --svg - | rsvg-convert -o tradeoff.png
)";

// A file name is never empty, and one that looks like an option is taken
// for a mistyped option (-8 for -b 8) unless "--" came before it.
CLI::Validator file_name(bool after_dashes)
{
    // A validator answers with the error text, or with an empty string when the value passes. The
    // flag is captured by copy because the lambda is kept by the option long after this call
    // returns.
    return CLI::Validator(
        [after_dashes](std::string& name) -> std::string {
            if (name.empty()) {
                return "an empty file name";
            }
            // The size test lets a lone "-" through, which stands for standard input or output.
            if (!after_dashes && name.size() > 1 && name[0] == '-') {
                return "unknown option '" + name + "'";
            }
            return "";
        },
        "");
}

// A whole number from lo to hi, said in those words when it is not.
CLI::Validator whole_number(long long lo, long long hi)
{
    // The limits are captured by copy, since the lambda runs during the parse, after this function
    // has returned. Both ends belong to the range.
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            long long value = 0;
            const char* const end = text.data() + text.size();
            // from_chars takes no leading space or plus sign and reports overflow as an error. It
            // stops at the first character that does not fit, so the test of r.ptr against end is
            // what refuses "12x" or "0x10", which would otherwise pass as 12 and 0.
            const std::from_chars_result r = std::from_chars(text.data(), end, value);
            if (r.ec != std::errc() || r.ptr != end || value < lo || value > hi) {
                return "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + " is needed, not '" +
                       text + "'";
            }
            return "";
        },
        "");
}

const char* const TEST_FOOTER = R"(
Decodes each file without writing anything and checks its checksums, as
flac -t and zstd -t do: one line per file. A bare stream has none to
check: it is reported whole or where it breaks. Exit status: 0 every file
whole, 1 one is cut, 2 a bare stream has a depth byte above 7 (a file of
no kind kpk knows too), 3 one cannot be read or is a sound file (no
stream), 4 a .kpk file is damaged (a checksum that does not match); the
worst of them.

Examples:
  kpk test *.kpk
  kpk test -q archive/*.kpk || echo damaged
)";

// Options every run takes: the input (several when `many`), the output,
// -f, -q, -v.
void add_run_options(CLI::App& sub, run_options& run, bool has_output, bool after_dashes, bool many = true)
{
    // The two branches fill different fields, run.inputs or run.input; parse_command_line makes
    // them agree afterwards, so later code may read either.
    if (many) {
        sub.add_option("IN", run.inputs, "input files, - for standard input")
            ->required()
            ->type_name("")
            ->check(file_name(after_dashes));
    } else {
        // Bound to a single string, IN takes one word. A second one is left over and command_error
        // reports it as one too many.
        sub.add_option("IN", run.input, "input file, - for standard input")
            ->required()
            ->type_name("")
            ->check(file_name(after_dashes));
    }
    // Commands that pass false here add their own -q, -f or -T with other help texts. Adding the
    // same name twice to one command makes CLI11 throw, so such an option must stay out of the
    // common part.
    if (has_output) {
        // With true passed to file_name, only an empty name is refused here; a leading dash is
        // accepted in an output name.
        sub.add_option("-o,--output", run.output, "output file, - for standard output")
            ->type_name("OUT")
            ->check(file_name(true));
        sub.add_flag("-f,--force", run.force, "overwrite an existing output; write to a terminal");
        sub.add_flag("-q,--quiet", run.quiet, "no summary, no progress line");
        sub.add_flag("-v,--verbose", run.verbose, "more detail in the summary");
        sub.add_option("-T,--threads", run.threads,
                       "threads, 0 one per core (default: that above 4 MiB or from a pipe, else 1)")
            ->type_name("N")
            ->check(whole_number(0, 256));
    }
}

// The options write straight into c and the lambdas hold a reference to it, so c must stay in
// place and alive until app.parse is done. The same holds for the other add_ functions.
void add_encode(CLI::App& app, command& c, bool after_dashes)
{
    CLI::App* sub = app.add_subcommand("encode", "a sound file (WAV, FLAC, ...) or raw 8-bit sound to a stream");
    add_run_options(*sub, c.run, true, after_dashes);
    // capture_default_str copies the value that c holds at this moment into the help text, so the
    // defaults must already be in c when the options are added.
    sub->add_option("-t,--qlev", c.encode.qlev, "tolerance 1..255: errors below it; 1 exact blocks")
        ->type_name("QLEV")
        ->check(whole_number(1, 255))
        ->capture_default_str();
    sub->add_option("-b,--qbit", c.encode.qbit, "largest word length 1..8 bits")
        ->type_name("QBIT")
        ->check(whole_number(1, 8))
        ->capture_default_str();
    sub->add_option("--effort", c.encode.effort, "0 plain (as kralopak e), 1 fast search, 2 smallest stream")
        ->type_name("N")
        ->check(whole_number(0, 2))
        ->capture_default_str();
    // The flag clears a field instead of setting one, hence a function; its count is ignored, so
    // giving the flag twice changes nothing.
    sub->add_flag_function(
        "--no-pad", [&c](std::int64_t) { c.encode.pad = false; }, "drop a last partial block");
    sub->add_flag("--raw", c.encode.raw, "the input is raw 8-bit unsigned mono sound");
    // The upper limit keeps the number within an int. Whether a rate makes sense for the given
    // inputs is checked in parse_command_line, when all names and --raw are known.
    sub->add_option("--rate", c.encode.rate, "the sample rate of raw sound (a sound file keeps its own)")
        ->type_name("HZ")
        ->check(whole_number(1, INT_MAX))
        ->capture_default_str();
    sub->add_flag("--bare", c.encode.bare, "write the bare stream, as kralopak e (no rate, length or checksums)");
    sub->add_option("--c-array", c.encode.c_array, "write NAME.c and NAME.h holding the bare stream as a C array")
        ->type_name("NAME");
    sub->footer(ENCODE_FOOTER);
    // Runs at the end of a successful parse. On an error kind is therefore not to be relied on,
    // and parse_command_line asks the app which command was chosen.
    sub->callback([&c] { c.kind = command_kind::encode; });
}

void add_decode(CLI::App& app, command& c, bool after_dashes)
{
    CLI::App* sub = app.add_subcommand("decode", "a stream to an 8-bit WAV file or raw sound");
    add_run_options(*sub, c.run, true, after_dashes);
    // No default is captured for the help, because the rate comes from the file when the option is
    // absent.
    sub->add_option("--rate", c.decode.rate, "sample rate written into the WAV header (default: the file's)")
        ->type_name("HZ")
        ->check(whole_number(1, INT_MAX));
    sub->add_flag("--raw", c.decode.raw, "write raw 8-bit unsigned samples, no header");
    sub->footer(DECODE_FOOTER);
    sub->callback([&c] { c.kind = command_kind::decode; });
}

void add_info(CLI::App& app, command& c, bool after_dashes)
{
    CLI::App* sub = app.add_subcommand("info", "what a stream holds, and whether it is whole");
    add_run_options(*sub, c.run, false, after_dashes);
    sub->add_option("--rate", c.info.rate, "sample rate for the duration (default: the file's)")
        ->type_name("HZ")
        ->check(whole_number(1, INT_MAX));
    sub->add_flag("--json", c.info.json, "one JSON object, for scripts");
    sub->footer(INFO_FOOTER);
    sub->callback([&c] { c.kind = command_kind::info; });
}

void add_test(CLI::App& app, command& c, bool after_dashes)
{
    CLI::App* sub = app.add_subcommand("test", "check .kpk files: decode without output, compare the checksums");
    // Adds the inputs alone; with no -v on this command, the clash of -q and -v cannot arise here.
    add_run_options(*sub, c.run, false, after_dashes);
    sub->add_flag("-q,--quiet", c.run.quiet, "only the lines of files that fail");
    sub->footer(TEST_FOOTER);
    sub->callback([&c] { c.kind = command_kind::test; });
}

void add_report(CLI::App& app, command& c, bool after_dashes)
{
    CLI::App* sub = app.add_subcommand("report", "size and error of every setting over one sound, to choose by");
    // The last argument asks for one input instead of a list, as the report covers one sound.
    add_run_options(*sub, c.run, false, after_dashes, false);
    sub->add_option("--svg", c.report.svg,
                    "also draw the trade-off as an SVG chart into this file (-: standard output, the table then "
                    "going to standard error)")
        ->type_name("FILE")
        ->check(file_name(true));
    // The list is parsed into a local vector and stored only when all of it is good, replacing the
    // default efforts as a whole.
    sub->add_option_function<std::string>(
           "--effort",
           [&c](const std::string& text) {
               std::vector<int> efforts;
               // The loop below would not notice a comma at the end: for "0," it reads the 0,
               // accepts the comma and steps past the end. This test refuses that case, and the
               // empty text too.
               bool ok = !text.empty() && text.back() != ',';
               // Digits sit at even places and commas at odd ones, so "0,1,2" is read at 0, 2 and
               // 4. "10" fails at once, as a digit follows where a comma must stand, and "0,,1"
               // fails at place 2.
               for (std::size_t at = 0; ok && at < text.size(); at += 2) {
                   const char e = text[at];
                   // The search refuses a repeated effort, so "1,1" is an error and no effort is
                   // run twice.
                   ok = e >= '0' && e <= '2' && (at + 1 == text.size() || text[at + 1] == ',') &&
                        std::find(efforts.begin(), efforts.end(), e - '0') == efforts.end();
                   efforts.push_back(e - '0');
               }
               // The exception leaves app.parse and is caught as a ParseError in
               // parse_command_line, which turns it into a usage error.
               if (!ok) {
                   throw CLI::ValidationError(
                       "--effort", "a list of efforts 0, 1 and 2 such as 0,1,2 is needed, not '" + text + "'");
               }
               // Sorted, so that the last element is the highest effort: "2,0" becomes 0, 2.
               // parse_command_line relies on this when it picks the effort to show.
               std::sort(efforts.begin(), efforts.end());
               c.report.efforts = efforts;
           },
           "the efforts to run, e.g. 0,1,2 (default 0,1; 2 is slow)")
        ->type_name("LIST");
    sub->add_option_function<std::string>(
           "--show",
           [&c](const std::string& text) {
               // Two or three whole numbers between slashes, and nothing else.
               int parts[3] = {0, 0, -1};
               // Counts the parts read and doubles as the failure mark, since 0 is refused below.
               // The third part starts at -1, which remains when no effort is given.
               int n = 0;
               const char* at = text.data();
               const char* const end = text.data() + text.size();
               // "4/8/1" gives n = 1, 2, 3 and ends at the end of the text; "4/8" ends there with
               // n = 2. "4/8/" has n = 2 when its last slash is passed and nothing follows, so n
               // goes back to 0.
               while (n < 3) {
                   const std::from_chars_result r = std::from_chars(at, end, parts[n]);
                   // A part must be followed by a slash or by the end of the text, which refuses
                   // "4x8" as well as an empty part.
                   if (r.ec != std::errc() || (r.ptr != end && *r.ptr != '/')) {
                       n = 0;
                       break;
                   }
                   ++n;
                   at = r.ptr;
                   if (at == end) {
                       break;
                   }
                   ++at;  // the slash
                   if (n == 3 || at == end) {
                       n = 0;  // a fourth part, or a slash at the end
                       break;
                   }
               }
               const int qlev = parts[0];
               const int qbit = parts[1];
               const int effort = parts[2];
               bool known = false;
               // Only a qlev that the report runs can be shown, so 3 is refused though it lies
               // between two valid values.
               for (const int q : REPORT_QLEVS) {
                   known = known || q == qlev;
               }
               // The effort is checked only when a third part was read: "4/8" passes with its -1,
               // while "4/8/-1" is refused. A single number such as "4" fails on n.
               if ((n != 2 && n != 3) || !known || qbit < REPORT_QBIT_MIN || qbit > REPORT_QBIT_MAX ||
                   (n == 3 && (effort < 0 || effort > 2))) {
                   throw CLI::ValidationError("--show", "'" + text +
                                                            "' is not QLEV/QBIT[/EFFORT] of the report: qlev 1 2 "
                                                            "4 8 16 32, qbit 2..8, effort 0, 1 or 2");
               }
               // Whether the effort is among those run is left to parse_command_line, where
               // --effort is known too. A -1 is passed on and replaced there.
               c.report.shown_qlev = qlev;
               c.report.shown_qbit = qbit;
               c.report.shown_effort = effort;
           },
           "the setting whose block word lengths the chart shows (default 4/8/1, or the highest effort run)")
        ->type_name("QLEV/QBIT[/EFFORT]");
    sub->add_option("--rate", c.report.rate, "sample rate for the chart's time axis (default: the file's, 8000 raw)")
        ->type_name("HZ")
        ->check(whole_number(1, INT_MAX));
    sub->add_flag("--raw", c.report.raw, "the input is raw 8-bit unsigned mono sound");
    sub->add_flag("-f,--force", c.run.force, "overwrite an existing chart file");
    sub->add_option("-T,--threads", c.run.threads, "threads, 0 one per core (the default)")
        ->type_name("N")
        ->check(whole_number(0, 256));
    sub->footer(REPORT_FOOTER);
    sub->callback([&c] { c.kind = command_kind::report; });
}

// One line: CLI11's messages are, but make sure.
std::string one_line(std::string text)
{
    // Each line break becomes one space, so words on both sides stay apart.
    for (char& ch : text) {
        if (ch == '\n' || ch == '\r') {
            ch = ' ';
        }
    }
    // Also removes the spaces that the loop above made from line breaks at the end; a text of
    // nothing but these becomes empty.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// What is wrong when no command was chosen.
std::string top_level_error(int argc, const char* const* argv)
{
    // argv[0] is the program's name, so fewer than two entries mean that nothing was typed after
    // it, and argv[1] must not be read as an argument.
    if (argc < 2) {
        return "a command is needed: encode, decode, info, test or report";
    }
    const std::string first = argv[1];
    // An option in first place means the command was left out or put too late. A lone "-" is no
    // option and falls through to the unknown command.
    if (first.size() > 1 && first[0] == '-') {
        return "a command is needed before '" + first + "': encode, decode, info, test or report";
    }
    return "unknown command '" + first + "': the commands are encode, decode, info, test and report";
}

// What is wrong on a command's line, in kpk's words: CLI11's own messages
// are for the errors none of these cover.
std::string command_error(const CLI::ParseError& e, const CLI::App& app)
{
    // The cases below match both the exception's type and the start of its message. They depend on
    // CLI11's wording and on the option name "IN"; when a message does not fit, the last line
    // returns it as it is.
    const std::string what = one_line(e.what());
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // Leftover words are gathered from the app and from the chosen command, because either may
        // hold them.
        std::vector<std::string> extras = app.remaining(true);
        for (const CLI::App* sub : app.get_subcommands()) {
            const std::vector<std::string> more = sub->remaining();
            extras.insert(extras.end(), more.begin(), more.end());
        }
        // Options are looked for before plain words: in "kpk report a.wav b.wav --foo" the
        // mistyped --foo is reported, not the second file.
        for (const std::string& extra : extras) {
            if (extra.size() > 1 && extra[0] == '-') {
                return "unknown option '" + extra + "'";
            }
        }
        if (!extras.empty()) {
            return "one input only: '" + extras.front() + "' is one too many";
        }
    }
    // rfind with start 0 can match only at the very beginning, so this tests for a prefix without
    // searching the whole text.
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && what.rfind("IN ", 0) == 0) {
        return "the input is missing: name a file, or - for standard input";
    }
    // The part before the first colon is the option's name, so a message such as "--rate: ..."
    // becomes "--rate needs a value".
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        const std::size_t colon = what.find(':');
        if (colon != std::string::npos) {
            return what.substr(0, colon) + " needs a value";
        }
    }
    // The input's own check speaks for itself: "unknown option '-8'".
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && what.rfind("IN: ", 0) == 0) {
        // Skips the four characters of "IN: ", leaving the sentence that file_name wrote.
        return what.substr(4);
    }
    return what;
}

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes above 127 are where char is signed.
std::string lower(std::string s)
{
    for (char& ch : s) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return s;
}

}  // namespace

// A name given with -o wins over everything else. Without one the name depends on the command, and
// commands that write no stream or sound get an empty string.
std::string output_for(const command& c, const std::string& input)
{
    if (!c.run.output.empty()) {
        return c.run.output;
    }
    if (c.kind == command_kind::encode) {
        // The array's name decides the file, not the input: --c-array chime gives chime.c even
        // when the sound comes from standard input.
        return c.encode.c_array.empty() ? default_output(input, ".kpk") : c.encode.c_array + ".c";
    }
    if (c.kind == command_kind::decode) {
        return default_output(input, c.decode.raw ? ".raw" : ".wav");
    }
    return {};
}

// Compares without regard to case; ext includes its dot. The name must be longer than the
// extension, so ".raw" alone does not count, while "A.RAW" does. The size test also keeps the
// subtraction from wrapping around.
bool has_extension(const std::string& name, const std::string& ext)
{
    return name.size() > ext.size() && lower(name.substr(name.size() - ext.size())) == lower(ext);
}

// Goes by the name alone and opens nothing. Standard input, "-", is therefore not taken for raw
// sound here.
bool names_raw_sound(const std::string& name)
{
    return has_extension(name, ".raw") || has_extension(name, ".u8");
}

// Swaps the extension of the last path part for ext, or appends ext when there is none to swap.
// The result differs from the input for any nonempty ext, except for "-", which stays as it is so
// that a pipe leads to a pipe.
std::string default_output(const std::string& input, const std::string& ext)
{
    if (input == "-") {
        return "-";
    }
    // leaf is where the last path part starts. In "a.b/voice" the dot is at 1 and leaf at 4, so
    // the directory's dot is not taken for an extension and ext is appended.
    const std::size_t slash = input.find_last_of('/');
    const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.find_last_of('.');
    // A dot that starts the last part (".hidden") is no extension.
    if (dot != std::string::npos && dot > leaf) {
        const std::string replaced = input.substr(0, dot) + ext;
        // When the input already ends in ext the swap would name the input itself. Then ext is
        // appended instead: encoding voice.kpk gives voice.kpk.kpk.
        if (replaced != input) {
            return replaced;
        }
    }
    return input + ext;
}

// Turns the arguments into one command: parse, then the checks that need several options at once,
// then the values that depend on others. Parse errors do not leave as exceptions; the caller reads
// c.what to learn whether to run, print c.text or report a usage error.
command parse_command_line(int argc, const char* const* argv)
{
    bool after_dashes = false;
    // Scanned before the parse because the validators need the answer when they are made. A "--"
    // anywhere counts for the whole line, also for names that stand before it.
    for (int i = 1; i < argc; ++i) {
        after_dashes = after_dashes || std::string(argv[i]) == "--";
    }
    // Declared before the app, whose options and callbacks refer to it.
    command c;
    CLI::App app("kpk: pack 8-bit mono sound into KRALOPAK streams, and back.", "kpk");
    app.set_version_flag("--version", std::string("kpk ") + kralopak_version(), "print the version and exit");
    app.set_help_flag("-h,--help", "print this help and exit");
    // Exactly one command has to be given; otherwise the parse fails and top_level_error words the
    // message.
    app.require_subcommand(1);
    app.footer(TOP_FOOTER);
    app.get_formatter()->column_width(26);
    add_encode(app, c, after_dashes);
    add_decode(app, c, after_dashes);
    add_info(app, c, after_dashes);
    add_report(app, c, after_dashes);
    add_test(app, c, after_dashes);
    // The help and version exceptions derive from ParseError, so their handlers must come before
    // the general one, or a request for help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        c.what = command::outcome::print;
        // CLI11 gives the help of the chosen command here, so "kpk encode --help" prints the
        // encode options and not the list of commands.
        c.text = app.help();
        return c;
    } catch (const CLI::CallForAllHelp&) {
        c.what = command::outcome::print;
        c.text = app.help("", CLI::AppFormatMode::All);
        return c;
    } catch (const CLI::CallForVersion& e) {
        c.what = command::outcome::print;
        c.text = std::string(e.what()) + "\n";
        return c;
    } catch (const CLI::ParseError& e) {
        // Holds the commands that the parse had reached before it failed. It is empty when none
        // was recognised, and then there is no command's help to point to.
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        c.what = command::outcome::usage_error;
        c.help = chosen.empty() ? "kpk --help" : "kpk " + chosen.back()->get_name() + " --help";
        c.text =
            chosen.empty() ? top_level_error(argc, argv) : chosen.back()->get_name() + ": " + command_error(e, app);
        return c;
    }
    // Indexed by the value of command_kind, so the names must stand in the order of that enum; a
    // new kind needs its name at the same place.
    const char* const names[] = {"encode", "decode", "info", "report", "test"};
    const std::string name = names[static_cast<int>(c.kind)];
    // Fills c through the reference and returns a copy of it, so that each check below can refuse
    // and return in one statement.
    const auto refuse = [&](const std::string& text) {
        c.what = command::outcome::usage_error;
        c.help = "kpk " + name + " --help";
        c.text = name + ": " + text;
        return c;
    };
    if (c.run.quiet && c.run.verbose) {
        return refuse("-q and -v do not go together");
    }
    // From here on inputs holds every input for all commands and input the first of them; report
    // had filled only the single one.
    if (c.kind != command_kind::report) {
        c.run.input = c.run.inputs.empty() ? std::string() : c.run.inputs.front();
    } else {
        c.run.inputs = {c.run.input};
    }
    // Several inputs would all be written to the same name.
    if (c.run.inputs.size() > 1 && !c.run.output.empty()) {
        return refuse("-o names one output: give one input with it");
    }
    if (c.kind == command_kind::encode && c.encode.bare && !c.encode.c_array.empty()) {
        return refuse("--bare and --c-array do not go together (--c-array holds the bare stream)");
    }
    // A sound file keeps its own rate: --rate is for raw sound alone.
    if (c.kind == command_kind::encode && app.get_subcommand("encode")->count("--rate") != 0 && !c.encode.raw) {
        // One input that is not raw by name refuses the whole run: with "a.u8 b.wav" the message
        // names b.wav. The test above counts uses of --rate, since the stored rate has a default
        // and cannot show whether it was given.
        for (const std::string& input : c.run.inputs) {
            if (!names_raw_sound(input)) {
                return refuse("--rate is the rate of raw sound (--raw, or a .raw or .u8 input); '" + input +
                              "' is read as a sound file, which keeps its own");
            }
        }
    }
    if (c.kind == command_kind::encode && !c.encode.c_array.empty()) {
        // Checked before any file is touched, as the name goes into C source as an identifier.
        if (!is_c_name(c.encode.c_array)) {
            return refuse("--c-array: '" + c.encode.c_array +
                          "' is not a C name (letters, digits, _; not a keyword of C or C++)");
        }
        if (c.run.inputs.size() > 1) {
            return refuse("--c-array names one array: give one input with it");
        }
        if (!c.run.output.empty() && !has_extension(c.run.output, ".c")) {
            return refuse("--c-array: -o names the C source, FILE.c (FILE.h is written beside it)");
        }
    }
    // Reached when the checks so far have passed; the report branch below can still turn it into a
    // usage error.
    c.what = command::outcome::run;
    if (c.kind == command_kind::report) {
        const std::vector<int>& run_efforts = c.report.efforts;
        const bool runs_one = std::find(run_efforts.begin(), run_efforts.end(), 1) != run_efforts.end();
        if (c.report.shown_effort < 0) {
            // Effort 1 is shown if it is run, else the highest: --effort 0,2 shows 2 and --effort
            // 0 shows 0. back() relies on the list being sorted and not empty, which the parser of
            // --effort ensures for a given list.
            c.report.shown_effort = runs_one ? 1 : run_efforts.back();
        } else if (std::find(run_efforts.begin(), run_efforts.end(), c.report.shown_effort) == run_efforts.end()) {
            // For example, --effort 0,1 with --show 4/8/2 asks for a stream that the report does
            // not make.
            c.what = command::outcome::usage_error;
            c.help = "kpk report --help";
            c.text = "report: --show effort " + std::to_string(c.report.shown_effort) +
                     " is not among the efforts run (--effort)";
            return c;
        }
        // A .raw or .u8 name has the same effect as --raw; standard input needs the option itself.
        c.report.raw = c.report.raw || names_raw_sound(c.run.input);
    }
    return c;
}

}  // namespace kpk
