// kpk decode: a stream into 8-bit unsigned WAV (through libsndfile, or a
// header of kpk's own on a pipe) or raw samples, through the library's
// stream decoder (runs.h).
#include <chrono>
#include <cstdint>

#include "console.h"
#include "kralopak.h"
#include "runs.h"
#include "sound.h"
#include "source.h"
#include "walk.h"

namespace kpk {

namespace {

// Walks the whole input and goes back to its start: the samples the
// stream decodes to, for a header that cannot be filled in later. Returns
// false with in.error() set when a read fails.
bool count_samples(source& in, std::uint64_t& samples)
{
    stream_walk walk;
    std::uint8_t piece[65536];
    for (;;) {
        const std::size_t n = in.read(piece, sizeof piece);
        if (n == source::READ_FAILED) {
            return false;
        }
        if (n == 0) {
            break;
        }
        walk.feed(piece, n);
    }
    samples = samples_of(walk.finish());
    in.seek(0);
    return true;
}

}  // namespace

int run_decode(const run_options& run, const decode_options& options)
{
    const std::string in_name = shown_input(run.input);
    const std::string out_name = shown_output(run.output);
    source in;
    if (!open_input(in, run.input)) {
        return STATUS_FILE;
    }
    kralopak::output_file out;
    if (!open_output(out, run.output, in, run.force)) {
        return STATUS_FILE;
    }
    // Declared after out: closed before it.
    wav_writer wav;
    decode_summary summary;
    summary.wav = !options.raw;
    summary.rate = options.rate;
    if (summary.wav) {
        std::uint64_t samples = WAV_SIZE_UNKNOWN;
        // An output that cannot go back gets its header first: with the
        // sizes when the stream can be walked ahead.
        const bool pipe = !wav_writer::can_go_back(out);
        if (pipe && in.seekable() && !count_samples(in, samples)) {
            out.abandon();
            print_failure(in_name, "cannot read: " + reason(in.error()));
            return STATUS_FILE;
        }
        if (!wav.open(out, options.rate, samples)) {
            out.abandon();
            print_failure(out_name, "cannot write: " + wav.why());
            return STATUS_FILE;
        }
        summary.streamed = wav.streamed();
        summary.sizes_known = samples != WAV_SIZE_UNKNOWN;
    }

    const int threads = threads_for(run, in);
    progress meter(!run.quiet && error_is_terminal(), in_name, in.size());
    in.report_to(&meter);
    const auto start = std::chrono::steady_clock::now();
    const kralopak_status end =
        summary.wav ? kralopak_decode_stream(threads, source::read_into, &in, wav_writer::write_from, &wav,
                                             &summary.stats)
                    : kralopak_decode_stream(threads, source::read_into, &in, kralopak::output_file::write_from,
                                             &out, &summary.stats);
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    in.report_to(nullptr);
    meter.clear();
    int status = STATUS_OK;
    switch (end) {
    case KRALOPAK_OK:
        break;
    // A damaged stream keeps every block decoded before the damage.
    case KRALOPAK_TRUNCATED:
        status = STATUS_TRUNCATED;
        break;
    case KRALOPAK_BAD_DEPTH:
        status = STATUS_BAD_DEPTH;
        break;
    case KRALOPAK_READ_FAILED:
        out.abandon();
        print_failure(in_name, "cannot read: " + reason(in.error()));
        return STATUS_FILE;
    case KRALOPAK_WRITE_FAILED:
        out.abandon();
        print_failure(out_name, "cannot write: " + (summary.wav ? wav.why() : reason(out.error())));
        return STATUS_FILE;
    default:
        out.abandon();
        print_failure(in_name, kralopak_status_text(end));
        return STATUS_FILE;
    }
    if (summary.wav && !wav.finish()) {
        out.abandon();
        print_failure(out_name, "cannot write: " + wav.why());
        return STATUS_FILE;
    }
    if (!out.commit()) {
        print_failure(out_name, "cannot write: " + reason(out.error()));
        return STATUS_FILE;
    }
    if (status != STATUS_OK) {
        print_failure(in_name, damage_text(end, summary.stats.blocks, block_bytes(summary.stats.depths)));
    }
    if (!run.quiet) {
        summary.in = in_name;
        summary.out = out_name;
        summary.out_bytes = summary.wav ? wav.bytes() : summary.stats.bytes_out;
        summary.threads = threads;
        print_decode_summary(summary, run.verbose);
    }
    return status;
}

}  // namespace kpk
