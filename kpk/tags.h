// Text tags between libsndfile's string fields and a .kpk file's tags:
// each field has its key ("title", "artist", "comment", ...).
#ifndef KPK_TAGS_H
#define KPK_TAGS_H

#include <sndfile.h>

#include <string>
#include <utility>
#include <vector>

namespace kpk {

using tag_list = std::vector<std::pair<std::string, std::string>>;

// The string fields of an open sound file that are set, in libsndfile's
// order, as key and value. Requires: file open for reading.
tag_list read_tags(SNDFILE* file);

// Sets the fields of tags whose keys libsndfile knows; others are left
// out. Requires: file open for writing, nothing written yet. Returns the
// keys it could not set (unknown, or refused by the format).
std::vector<std::string> write_tags(SNDFILE* file, const tag_list& tags);

}  // namespace kpk

#endif
