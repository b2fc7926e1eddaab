// Opening files and comparing them, per platform. File names are UTF-8 on
// every platform; on Windows they are opened through their UTF-16 form, so
// that names outside the ANSI code page work. Files are always opened in
// binary mode: no byte is ever translated.
#include "files.h"

#ifdef _WIN32

#include "win32.h"
#include <io.h>

#include <cerrno>

#else

#include <sys/stat.h>
#include <sys/types.h>

// Inputs and outputs may pass 4 GiB on 32-bit systems too.
static_assert(sizeof(off_t) >= 8, "build with _FILE_OFFSET_BITS=64");

#endif

namespace kralopak {

namespace {

#ifdef _WIN32

// Longest name Windows takes, in UTF-16 units, with its terminating NUL.
constexpr int WIDE_NAME_MAX = 32768;

// The UTF-16 form of a UTF-8 name, valid until the next call; null with
// errno set when the name is not valid UTF-8 or too long.
const wchar_t* widen(const char* name)
{
    static wchar_t wide[WIDE_NAME_MAX];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, WIDE_NAME_MAX) == 0) {
        errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EINVAL;
        return nullptr;
    }
    return wide;
}

std::FILE* open_binary(const char* name, const wchar_t* mode)
{
    const wchar_t* wide = widen(name);
    return wide == nullptr ? nullptr : _wfopen(wide, mode);
}

#else

std::FILE* open_binary(const char* name, const char* mode)
{
    return std::fopen(name, mode);
}

#endif

// The runs read and write in large chunks of their own.
std::FILE* unbuffered(std::FILE* f)
{
    if (f != nullptr) {
        std::setvbuf(f, nullptr, _IONBF, 0);
    }
    return f;
}

}  // namespace

#ifdef _WIN32

std::FILE* open_input(const char* name)
{
    return unbuffered(open_binary(name, L"rb"));
}

std::FILE* open_output(const char* name)
{
    return unbuffered(open_binary(name, L"wb"));
}

// One file is one volume serial number and one file index, whatever name,
// link or path leads to it.
bool is_same_file(std::FILE* in, const char* outname)
{
    const wchar_t* wide = widen(outname);
    if (wide == nullptr) {
        return false;
    }
    const HANDLE in_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
    if (in_handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open: only
    // files can be the same file as the input.
    const HANDLE out_handle =
        CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out_handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION in_info{};
    BY_HANDLE_FILE_INFORMATION out_info{};
    const bool same = GetFileType(out_handle) == FILE_TYPE_DISK &&
                      GetFileInformationByHandle(in_handle, &in_info) != 0 &&
                      GetFileInformationByHandle(out_handle, &out_info) != 0 &&
                      (out_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                      in_info.dwVolumeSerialNumber == out_info.dwVolumeSerialNumber &&
                      in_info.nFileIndexHigh == out_info.nFileIndexHigh &&
                      in_info.nFileIndexLow == out_info.nFileIndexLow;
    CloseHandle(out_handle);
    return same;
}

#else

// Built with 64-bit file offsets (_FILE_OFFSET_BITS=64 on 32-bit systems),
// so files above 2 GiB open and stat like any other.
std::FILE* open_input(const char* name)
{
    return unbuffered(open_binary(name, "rb"));
}

std::FILE* open_output(const char* name)
{
    return unbuffered(open_binary(name, "wb"));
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

#endif

}  // namespace kralopak
