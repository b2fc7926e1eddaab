#include "files.h"

#include <sys/stat.h>

namespace kralopak {

std::FILE* open_input(const char* name)
{
    std::FILE* f = std::fopen(name, "rb");
    if (f != nullptr) {
        std::setvbuf(f, nullptr, _IONBF, 0);
    }
    return f;
}

std::FILE* open_output(const char* name)
{
    std::FILE* f = std::fopen(name, "wb");
    if (f != nullptr) {
        std::setvbuf(f, nullptr, _IONBF, 0);
    }
    return f;
}

bool is_same_file(std::FILE* in, const char* outname)
{
    struct stat in_st {};
    struct stat out_st {};
    if (fstat(fileno(in), &in_st) != 0 || stat(outname, &out_st) != 0) {
        return false;
    }
    return S_ISREG(out_st.st_mode) && in_st.st_dev == out_st.st_dev &&
           in_st.st_ino == out_st.st_ino;
}

}  // namespace kralopak
