// File access for the runs: the one place that knows how the platform opens
// files and tells whether two names are one file.
#ifndef KRALOPAK_APP_FILES_H
#define KRALOPAK_APP_FILES_H

#include <cstdio>

namespace kralopak {

// Opens name for reading as an untranslated binary byte stream, unbuffered
// (the runs read in large chunks of their own).
// Returns the stream, or null with errno set.
std::FILE* open_input(const char* name);

// Opens name for writing as an untranslated binary byte stream, created or
// truncated, unbuffered (the runs write in large chunks of their own).
// Returns the stream, or null with errno set.
std::FILE* open_output(const char* name);

// True when outname names an existing regular file that is the very file
// open as in (the same file through any name, link or path). Opening it for
// writing would truncate the input before it is read.
bool is_same_file(std::FILE* in, const char* outname);

}  // namespace kralopak

#endif
