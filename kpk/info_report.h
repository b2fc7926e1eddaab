// What `kpk info` prints on standard output about a stream it walked: as
// text for a reader, or as one JSON object for a program.
#ifndef KPK_INFO_REPORT_H
#define KPK_INFO_REPORT_H

#include <string>

#include "file_read.h"
#include "walk.h"

namespace kpk {

// What kralopak d gives for a stream's end: 0 whole, 1 truncated, 2 bad depth.
int status_of(const stream_facts& f);

// The text report on a bare stream: the end or the damage, blocks,
// samples and duration at `rate` (0: not known, a bare stream keeps
// none), bytes, bits per sample and the range of M.
void print_info_text(const std::string& name, const stream_facts& f, int rate);

// The same as one JSON object on one line (keys as the README lists
// them; "rate" and "duration_seconds" null for rate 0).
void print_info_json(const std::string& name, const stream_facts& f, int rate);

// The report on a .kpk file, as text or JSON: whether every check passed
// or what failed and where, the rate, samples and duration (at `rate`
// when not 0, else the file's), blocks, bytes, settings, M and tags.
void print_file_info_text(const std::string& name, const file_check& c, int rate);
void print_file_info_json(const std::string& name, const file_check& c, int rate);

// An input that could not be opened or read, as one JSON object: its
// name, "status" "unreadable", "exit_status" 3 and "error", the reason
// the failure line on standard error gives.
void print_unreadable_json(const std::string& name, const std::string& error);

}  // namespace kpk

#endif
