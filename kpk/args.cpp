// The command line through CLI11 (args.h).
#include "args.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <climits>
#include <string>

#include "kralopak.h"
#include "tradeoff.h"

namespace kpk {

namespace {

const char* const TOP_FOOTER = R"(
Examples:
  kpk encode voice.wav              # -> voice.kpk
  kpk decode voice.kpk              # -> voice.wav, 8-bit mono at 8000 Hz
  kpk info voice.kpk                # what the stream holds, whether it is whole
  kpk report voice.wav --svg tradeoff.svg   # size and SNR of every setting
  sox in.mp3 -t wav - | kpk encode - -o in.kpk

Each command has its own --help. Exit status: 0 done, 1 the stream is cut
inside a block, 2 a usage error or a depth byte above 7, 3 a file failure.
)";

const char* const ENCODE_FOOTER = R"(
IN: any sound file libsndfile reads (WAV, AIFF, FLAC, Ogg, ...); its
channels are mixed to mono and its samples rounded to 8 bits. Raw 8-bit
unsigned sound with --raw or a .raw or .u8 name. OUT: IN with .kpk for its
extension unless -o names it; - is standard input and output.

The stream keeps no rate: kpk prints the source's, give it to decode --rate.
A last partial block is completed with copies of its last sample (decoded,
the sound is at most 255 samples longer); --no-pad drops it, as kralopak e.

Examples:
  kpk encode voice.wav              # exact where 1-3 bits do, else 4 bits
  kpk encode -t 4 -b 8 voice.wav    # errors below 4 where 1-7 bits do, else 8 bits
  kpk encode --raw - -o v.kpk < v.u8
)";

const char* const DECODE_FOOTER = R"(
OUT: 8-bit unsigned mono WAV, or raw samples with --raw or a .raw or .u8
name; IN with .wav (.raw with --raw) for its extension unless -o names it.
A stream cut inside a block (status 1) or with a bad depth byte (status 2)
is decoded up to the damage.

Examples:
  kpk decode voice.kpk                   # -> voice.wav at 8000 Hz
  kpk decode --rate 22050 voice.kpk      # the rate kpk encode printed
  kpk decode voice.kpk -o - | aplay      # WAV through a pipe
  kpk decode voice.kpk -o voice.u8       # raw 8-bit unsigned samples
)";

const char* const INFO_FOOTER = R"(
Blocks, samples, duration, bytes, bits per sample, the blocks at each word
length and the range of M; for a damaged stream, where it breaks and why.
Exit status as kralopak d would give: 0 whole, 1 cut inside a block,
2 a depth byte above 7; 3 when the file cannot be read.

Examples:
  kpk info voice.kpk
  kpk info --json voice.kpk | jq .duration_seconds
)";

const char* const REPORT_FOOTER = R"(
Runs qlev 1, 2, 4, 8, 16 and 32 with qbit 2 to 8, at efforts 0 and 1, over
the whole sound, and prints the size (% of the input, bits per sample), the
largest sample error and the SNR of each, highest SNR first. A "*" marks
the smallest stream for its SNR: pick among those. --svg also draws SNR
against bits per sample, one line per effort, with the word length of
each block over time for the --show setting (default 4/8/1: qlev 4, qbit
8, effort 1).

Examples:
  kpk report voice.wav
  kpk report voice.wav --svg tradeoff.svg --show 8/8
)";

// A file name is never empty.
std::string not_empty(const std::string& name)
{
    return name.empty() ? "an empty file name" : "";
}

// Options every run takes: the input, the output, -f, -q, -v.
void add_run_options(CLI::App& sub, run_options& run, bool has_output)
{
    sub.add_option("IN", run.input, "input file, - for standard input")->required()->type_name("")->check(not_empty);
    if (has_output) {
        sub.add_option("-o,--output", run.output, "output file, - for standard output")
            ->type_name("OUT")
            ->check(not_empty);
        sub.add_flag("-f,--force", run.force, "overwrite an existing output; write to a terminal");
        sub.add_flag("-q,--quiet", run.quiet, "no summary, no progress line");
        sub.add_flag("-v,--verbose", run.verbose, "more detail in the summary");
        sub.add_option("-T,--threads", run.threads,
                       "threads, 0 one per core (default: that above 4 MiB or from a pipe, else 1)")
            ->type_name("N")
            ->check(CLI::Range(0, 256).description(""));
    }
}

void add_encode(CLI::App& app, command& c)
{
    CLI::App* sub = app.add_subcommand("encode", "a sound file (WAV, FLAC, ...) or raw 8-bit sound to a stream");
    add_run_options(*sub, c.run, true);
    sub->add_option("-t,--qlev", c.encode.qlev, "tolerance 1..255: errors below it; 1 exact blocks")
        ->type_name("QLEV")
        ->check(CLI::Range(1, 255).description(""))
        ->capture_default_str();
    sub->add_option("-b,--qbit", c.encode.qbit, "largest word length 1..8 bits")
        ->type_name("QBIT")
        ->check(CLI::Range(1, 8).description(""))
        ->capture_default_str();
    sub->add_option("--effort", c.encode.effort, "0 plain (as kralopak e), 1 fast search, 2 smallest stream")
        ->type_name("N")
        ->check(CLI::Range(0, 2).description(""))
        ->capture_default_str();
    sub->add_flag_function("--no-pad", [&c](std::int64_t) { c.encode.pad = false; }, "drop a last partial block");
    sub->add_flag("--raw", c.encode.raw, "the input is raw 8-bit unsigned mono sound");
    sub->footer(ENCODE_FOOTER);
    sub->callback([&c] { c.kind = command_kind::encode; });
}

void add_decode(CLI::App& app, command& c)
{
    CLI::App* sub = app.add_subcommand("decode", "a stream to an 8-bit WAV file or raw sound");
    add_run_options(*sub, c.run, true);
    sub->add_option("--rate", c.decode.rate, "sample rate written into the WAV header")
        ->type_name("HZ")
        ->check(CLI::Range(1, INT_MAX).description(""))
        ->capture_default_str();
    sub->add_flag("--raw", c.decode.raw, "write raw 8-bit unsigned samples, no header");
    sub->footer(DECODE_FOOTER);
    sub->callback([&c] { c.kind = command_kind::decode; });
}

void add_info(CLI::App& app, command& c)
{
    CLI::App* sub = app.add_subcommand("info", "what a stream holds, and whether it is whole");
    add_run_options(*sub, c.run, false);
    sub->add_option("--rate", c.info.rate, "sample rate for the duration")
        ->type_name("HZ")
        ->check(CLI::Range(1, INT_MAX).description(""))
        ->capture_default_str();
    sub->add_flag("--json", c.info.json, "one JSON object, for scripts");
    sub->footer(INFO_FOOTER);
    sub->callback([&c] { c.kind = command_kind::info; });
}

void add_report(CLI::App& app, command& c)
{
    CLI::App* sub = app.add_subcommand("report", "size and error of every setting over one sound, to choose by");
    add_run_options(*sub, c.run, false);
    sub->add_option("--svg", c.report.svg, "also draw the trade-off as an SVG chart into this file")
        ->type_name("FILE")
        ->check(not_empty);
    sub->add_option_function<std::string>(
           "--show",
           [&c](const std::string& text) {
               int qlev = 0;
               int qbit = 0;
               int effort = 1;
               char tail = 0;
               const int n = std::sscanf(text.c_str(), "%d/%d/%d%c", &qlev, &qbit, &effort, &tail);
               bool known = false;
               for (const int q : REPORT_QLEVS) known = known || q == qlev;
               if ((n != 2 && n != 3) || !known || qbit < REPORT_QBIT_MIN || qbit > REPORT_QBIT_MAX || effort < 0 ||
                   effort > 1) {
                   throw CLI::ValidationError("--show", "'" + text +
                                                            "' is not QLEV/QBIT[/EFFORT] of the report: qlev 1 2 "
                                                            "4 8 16 32, qbit 2..8, effort 0 or 1");
               }
               c.report.shown_qlev = qlev;
               c.report.shown_qbit = qbit;
               c.report.shown_effort = effort;
           },
           "the setting whose block word lengths the chart shows (default 4/8/1)")
        ->type_name("QLEV/QBIT[/EFFORT]");
    sub->add_option("--rate", c.report.rate, "sample rate for the chart's time axis (default: the file's, 8000 raw)")
        ->type_name("HZ")
        ->check(CLI::Range(1, INT_MAX).description(""));
    sub->add_flag("--raw", c.report.raw, "the input is raw 8-bit unsigned mono sound");
    sub->add_flag("-f,--force", c.run.force, "overwrite an existing chart file");
    sub->add_option("-T,--threads", c.run.threads, "threads, 0 one per core (the default)")
        ->type_name("N")
        ->check(CLI::Range(0, 256).description(""));
    sub->footer(REPORT_FOOTER);
    sub->callback([&c] { c.kind = command_kind::report; });
}

// One line: CLI11's messages are, but make sure.
std::string one_line(std::string text)
{
    for (char& ch : text) {
        if (ch == '\n' || ch == '\r') {
            ch = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::string lower(std::string s)
{
    for (char& ch : s) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return s;
}

}  // namespace

bool has_extension(const std::string& name, const std::string& ext)
{
    return name.size() > ext.size() && lower(name.substr(name.size() - ext.size())) == lower(ext);
}

std::string default_output(const std::string& input, const std::string& ext)
{
    if (input == "-") {
        return "-";
    }
    const std::size_t slash = input.find_last_of('/');
    const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.find_last_of('.');
    // A dot that starts the last part (".hidden") is no extension.
    if (dot != std::string::npos && dot > leaf) {
        const std::string replaced = input.substr(0, dot) + ext;
        if (replaced != input) {
            return replaced;
        }
    }
    return input + ext;
}

command parse_command_line(int argc, const char* const* argv)
{
    command c;
    CLI::App app("kpk: pack 8-bit mono sound into KRALOPAK streams, and back.", "kpk");
    app.set_version_flag("--version", std::string("kpk ") + kralopak_version(), "print the version and exit");
    app.set_help_flag("-h,--help", "print this help and exit");
    app.require_subcommand(1);
    app.footer(TOP_FOOTER);
    app.get_formatter()->column_width(26);
    add_encode(app, c);
    add_decode(app, c);
    add_info(app, c);
    add_report(app, c);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        c.what = command::outcome::print;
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
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        c.what = command::outcome::usage_error;
        c.help = chosen.empty() ? "kpk --help" : "kpk " + chosen.back()->get_name() + " --help";
        if (chosen.empty() && argc < 2) {
            c.text = "a command is needed: encode, decode, info or report";
        } else if (chosen.empty() && argv[1][0] != '-') {
            c.text = "unknown command '" + std::string(argv[1]) + "': the commands are encode, decode, info and report";
        } else {
            c.text = (chosen.empty() ? "" : chosen.back()->get_name() + ": ") + one_line(e.what());
        }
        return c;
    }
    const char* const names[] = {"encode", "decode", "info", "report"};
    const std::string name = names[static_cast<int>(c.kind)];
    if (c.run.quiet && c.run.verbose) {
        c.what = command::outcome::usage_error;
        c.help = "kpk " + name + " --help";
        c.text = name + ": -q and -v do not go together";
        return c;
    }
    c.what = command::outcome::run;
    if (c.kind == command_kind::encode && c.run.output.empty()) {
        c.run.output = default_output(c.run.input, ".kpk");
    }
    if (c.kind == command_kind::decode) {
        if (c.run.output.empty()) {
            c.run.output = default_output(c.run.input, c.decode.raw ? ".raw" : ".wav");
        }
        c.decode.raw = c.decode.raw || has_extension(c.run.output, ".raw") || has_extension(c.run.output, ".u8");
    }
    if (c.kind == command_kind::encode) {
        c.encode.raw = c.encode.raw || has_extension(c.run.input, ".raw") || has_extension(c.run.input, ".u8");
    }
    if (c.kind == command_kind::report) {
        c.report.raw = c.report.raw || has_extension(c.run.input, ".raw") || has_extension(c.run.input, ".u8");
    }
    return c;
}

}  // namespace kpk
