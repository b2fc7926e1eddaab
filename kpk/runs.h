// kpk's runs: encode (sound or raw in, a stream out), decode (a stream in,
// WAV or raw out) and info (a stream in, a report out), each from the
// options of its command, on the file layer's guarantees: the input's
// first bytes are read before the output is opened, an existing output is
// kept unless -f is given, the output is never the input, a run that fails
// on a file (status 3) leaves no output, and a decode that meets a damaged
// stream keeps every block before the damage. Each returns the exit status
// after printing what went wrong, if anything.
#ifndef KPK_RUNS_H
#define KPK_RUNS_H

#include "args.h"
#include "run_status.h"

namespace kpk {

// Exit statuses, those of kralopak (files/run_status.h, shared), and one
// of kpk's own for the file format's checks.
using kralopak::STATUS_BAD_DEPTH;
using kralopak::STATUS_FILE;
using kralopak::STATUS_OK;
using kralopak::STATUS_TRUNCATED;
using kralopak::STATUS_USAGE;
inline constexpr int STATUS_DAMAGED = 4;  // a .kpk file fails a check: a checksum, its header or trailer

int run_encode(const run_options& run, const encode_options& options);
int run_decode(const run_options& run, const decode_options& options);
int run_info(const run_options& run, const info_options& options);
int run_report(const run_options& run, const report_options& options);
int run_test(const run_options& run);

}  // namespace kpk

#endif
