// The few operations the file layer needs of the system, one file per
// platform (posix.cpp, windows.cpp); files.cpp builds the guarantees of
// files.h on them once. Each failure returns its errno value in `error`.
#ifndef KRALOPAK_FILES_PLATFORM_H
#define KRALOPAK_FILES_PLATFORM_H

#include <cstddef>
#include <string>

#include "files.h"

namespace kralopak::platform {

// Descriptors of the standard streams.
inline constexpr int STDIN = 0;
inline constexpr int STDOUT = 1;

// Opens name for reading; or for writing, created when missing and never
// truncated. Returns a descriptor, or -1.
int open_read(const char* name, int& error);
int open_write(const char* name, int& error);

// Opens name for writing only if it exists. Never truncates. Returns a
// descriptor, or -1 (ENOENT when it does not exist).
int open_write_existing(const char* name, int& error);

// Creates name, a new and empty file, for writing: fails with EEXIST when
// a file of that name exists. Returns a descriptor, or -1.
int open_exclusive(const char* name, int& error);

// The characters that end a folder's part of a name.
extern const char FOLDER_SEPARATORS[];

// A number that differs from process to process and from run to run, to
// make names of temporary files from.
unsigned name_seed();

// Gives the file `from` the name `to`: over a file of that name when
// replace, else failing with EEXIST when one exists.
bool rename_file(const char* from, const char* to, bool replace, int& error);

// True when name is a symbolic link (dangling or not).
bool is_link(const char* name);

// One read or write call, retried when a signal interrupts it. Returns
// the count, or -1.
long read_some(int fd, void* dst, std::size_t room, int& error);
long write_some(int fd, const void* data, std::size_t size, int& error);

bool close_file(int fd, int& error);

// Moves fd's position as lseek does (from: 0 start, 1 current, 2 end).
// Returns the new position, or -1.
long long seek_file(int fd, long long offset, int from, int& error);

// The size of the regular file open as fd; false for any other kind.
bool regular_size(int fd, std::uint64_t& size);

// What fd is open on; what name leads to (kind none when neither can be told).
file_identity identify(int fd);
file_identity identify_name(const char* name);

// When the file open as fd last changed (written, truncated), in ns; 0
// when it cannot be told.
std::int64_t change_stamp(int fd);

bool is_terminal(int fd);

// Holds back the signals that remove an armed output, and lets them through
// again (one pending is then delivered). Not nested.
void hold_signals();
void release_signals();

// Empties the file open as fd.
bool truncate_file(int fd, int& error);

// The path a name leads to, links followed (the name itself where that
// cannot be told): what to remove when the output is given up.
std::string resolved_path(const char* name);

// Removes name if it still names the file id (a regular file).
void remove_if_same(const char* name, const file_identity& id);

// The output that signals remove: one at a time. arm copies name.
void arm_output(const char* name, const file_identity& id);
void disarm_output();

void keep_standard_streams_open();
void install_signal_handling();

}  // namespace kralopak::platform

#endif
