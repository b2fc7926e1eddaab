// libsndfile's string fields as tags (tags.h).
#include "tags.h"

namespace kpk {

namespace {

struct field {
    int type;
    const char* key;
};

// read_tags returns tags in the order of these rows, and write_tags looks keys up in the same
// rows, so a row added here serves both directions.
const field FIELDS[] = {
    {SF_STR_TITLE, "title"},   {SF_STR_COPYRIGHT, "copyright"}, {SF_STR_SOFTWARE, "software"},
    {SF_STR_ARTIST, "artist"}, {SF_STR_COMMENT, "comment"},     {SF_STR_DATE, "date"},
    {SF_STR_ALBUM, "album"},   {SF_STR_LICENSE, "license"},     {SF_STR_TRACKNUMBER, "tracknumber"},
    {SF_STR_GENRE, "genre"},
};

}  // namespace

tag_list read_tags(SNDFILE* file)
{
    tag_list tags;
    for (const field& f : FIELDS) {
        const char* value = sf_get_string(file, f.type);
        if (value != nullptr) {
            tags.emplace_back(f.key, value);
        }
    }
    return tags;
}

std::vector<std::string> write_tags(SNDFILE* file, const tag_list& tags)
{
    std::vector<std::string> left;
    for (const auto& [key, value] : tags) {
        // 0 means no row matched: libsndfile's string types start at 1.
        int type = 0;
        for (const field& f : FIELDS) {
            type = key == f.key ? f.type : type;
        }
        // An unknown key stops at the first test and never reaches libsndfile; an unknown and a
        // refused key are reported alike.
        if (type == 0 || sf_set_string(file, type, value.c_str()) != 0) {
            left.push_back(key);
        }
    }
    return left;
}

}  // namespace kpk
