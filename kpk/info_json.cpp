// info's report as JSON (info_report.h).
#include <cstdio>

#include "console.h"
#include "figures.h"
#include "info_report.h"
#include "json.h"
#include "run_setup.h"
#include "runs.h"

namespace kpk {

// Builds the report on a bare stream in the order a reader sees it. Figures that cannot be worked
// out stay in the object as null, so every key outside "damage" is present whatever the stream
// held. The name goes in as given, because the writer does its own escaping.
void print_info_json(const std::string& name, const stream_facts& f, int rate)
{
    const std::uint64_t samples = samples_of(f);
    json_writer j;
    j.begin_object();
    j.key("file").string(name);
    j.key("whole").boolean(f.end == KRALOPAK_OK);
    // A stream of no blocks that ends well is "empty" here while "whole" stays true and the exit
    // status is that of a whole stream. A program that must tell the two apart has to read
    // "status".
    j.key("status").string(f.end == KRALOPAK_OK          ? (f.blocks == 0 ? "empty" : "whole")
                           : f.end == KRALOPAK_TRUNCATED ? "truncated"
                                                         : "bad_depth");
    j.key("exit_status").integer(status_of(f));
    j.key("blocks").unsigned_integer(f.blocks);
    j.key("samples").unsigned_integer(samples);
    j.key("kind").string("bare");
    // Rate 0 means not known, and testing it first also keeps the division below from dividing by
    // 0. With 88200 samples at 44100 the duration is 2.
    if (rate == 0) {
        j.key("rate").null();
        j.key("duration_seconds").null();
    } else {
        j.key("rate").integer(rate);
        j.key("duration_seconds").number(static_cast<double>(samples) / rate);
    }
    j.key("bytes").unsigned_integer(f.bytes);
    j.key("whole_block_bytes").unsigned_integer(f.whole_bytes);
    if (samples == 0) {
        j.key("bits_per_sample").null();
    } else {
        // Only the bytes of whole blocks count, to match the samples, so the tail of a cut stream
        // does not raise the figure.
        j.key("bits_per_sample").number(bits_per_sample(f.whole_bytes, samples));
    }
    j.key("depth_histogram").begin_array();
    for (const std::uint64_t n : f.depths) {
        j.unsigned_integer(n);
    }
    j.end_array();
    if (f.blocks == 0) {
        j.key("m_min").null();
        j.key("m_max").null();
    } else {
        j.key("m_min").integer(f.m_min);
        j.key("m_max").integer(f.m_max);
    }
    // The key is written once and each branch below must then write exactly one value for it:
    // null, or an object.
    j.key("damage");
    if (f.end == KRALOPAK_OK) {
        j.null();
    } else {
        j.begin_object();
        // Blocks are counted from 0, so the number of whole blocks is also the index of the
        // damaged one, and their total size is the offset where it begins. After 3 whole blocks of
        // 600 bytes in all, the damage is in block 3 at offset 600.
        j.key("block").unsigned_integer(f.blocks);
        j.key("offset").unsigned_integer(f.whole_bytes);
        if (f.end == KRALOPAK_TRUNCATED) {
            j.key("reason").string("the stream ends inside the block");
            j.key("block_size").unsigned_integer(f.cut_size);
            j.key("bytes_present").unsigned_integer(f.bytes - f.whole_bytes);
        } else {
            j.key("reason").string("a depth byte above 7");
            j.key("depth_byte").integer(f.bad_depth);
        }
        j.end_object();
    }
    j.end_object();
    // Nothing is printed until the object is complete, so running out of memory while building it
    // leaves no half object on standard output.
    print_text(j.text() + "\n");
    flush_output();
}

namespace {

// These words are output that programs read, so changing one changes the format. Statuses without
// a case of their own fall to "unreadable"; run_info turns read and memory failures away before
// they get here.
const char* file_status_name(kralopak_file_status s)
{
    switch (s) {
    case KRALOPAK_FILE_OK:
        return "whole";
    case KRALOPAK_FILE_CUT:
        return "cut";
    case KRALOPAK_FILE_BAD_HEADER:
        return "bad_header";
    case KRALOPAK_FILE_DAMAGED:
        return "damaged";
    case KRALOPAK_FILE_CHECKSUM:
        return "checksum_mismatch";
    default:
        return "unreadable";
    }
}

}  // namespace

// The exit status is fixed because run_info returns STATUS_FILE for the same input right after
// this call.
void print_unreadable_json(const std::string& name, const std::string& error)
{
    json_writer j;
    j.begin_object();
    j.key("file").string(name);
    j.key("status").string("unreadable");
    j.key("exit_status").integer(STATUS_FILE);
    j.key("error").string(error);
    j.end_object();
    print_text(j.text() + "\n");
    flush_output();
}

void print_file_info_json(const std::string& name, const file_check& c, int rate)
{
    const kralopak_file_info& i = c.info;
    const bool whole = c.status == KRALOPAK_FILE_OK;
    // A rate asked for on the run wins over the file's, and "file_rate" below still gives the
    // file's own. Asked for 48000 on a file of 44100, the object has "rate" 48000 and "file_rate"
    // 44100.
    const int shown_rate = rate != 0 ? rate : static_cast<int>(i.rate);
    // The trailer's count is used once it has been read. Without it each decoded block counts as a
    // full one.
    const std::uint64_t samples = i.trailer_read ? i.samples : c.stats.blocks * KRALOPAK_BLOCK_SAMPLES;
    json_writer j;
    j.begin_object();
    j.key("file").string(name);
    j.key("kind").string("kpk");
    j.key("whole").boolean(whole);
    j.key("status").string(file_status_name(c.status));
    j.key("exit_status").integer(exit_status_of(c.status));
    j.key("problem");
    whole ? j.null() : j.string(c.problem);
    j.key("problem_segment");
    // A problem with a negative segment number is tied to no segment and is written as null, while
    // its offset is still given.
    whole || i.problem_segment < 0 ? j.null() : j.integer(i.problem_segment);
    j.key("problem_offset");
    whole ? j.null() : j.unsigned_integer(i.problem_offset);
    // Without a header these keys are left out, not set to null, so a program must check that they
    // are there. The division by the rate below also depends on this test.
    if (i.header_read) {
        j.key("blocks").unsigned_integer(c.stats.blocks);
        j.key("samples").unsigned_integer(samples);
        j.key("rate").integer(shown_rate);
        j.key("file_rate").unsigned_integer(i.rate);
        j.key("duration_seconds").number(static_cast<double>(samples) / shown_rate);
        j.key("bytes").unsigned_integer(c.file_bytes);
        j.key("header_bytes").unsigned_integer(i.header_bytes);
        j.key("stream_bytes").unsigned_integer(i.stream_bytes);
        if (samples == 0) {
            j.key("bits_per_sample").null();
        } else {
            j.key("bits_per_sample").number(bits_per_sample(c.file_bytes, samples));
        }
        j.key("qlev").integer(i.qlev);
        j.key("qbit").integer(i.qbit);
        j.key("effort").integer(i.effort);
        j.key("depth_histogram").begin_array();
        for (const std::uint64_t n : c.stats.depths) {
            j.unsigned_integer(n);
        }
        j.end_array();
        if (c.stats.blocks == 0) {
            j.key("m_min").null();
            j.key("m_max").null();
        } else {
            j.key("m_min").integer(c.stats.m_min);
            j.key("m_max").integer(c.stats.m_max);
        }
        // Tags get an object of their own, so a tag named "rate" cannot clash with the report's
        // key.
        j.key("tags").begin_object();
        for (const auto& [key, value] : c.tags) {
            j.key(key).string(value);
        }
        j.end_object();
    }
    j.end_object();
    print_text(j.text() + "\n");
    flush_output();
}

}  // namespace kpk
