// The file layer's system operations on Windows: files opened by their
// UTF-16 names with CreateFileW (sharing delete, so that a given-up output
// can be removed while a handle is still open), handed to the C runtime as
// binary descriptors; identities from the volume serial number and file
// index; and a console control handler that removes an armed output when
// Ctrl-C, Ctrl-Break or closing the console ends the run.
#include "platform.h"

#include "win32.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

namespace kralopak::platform {

namespace {

// Longest name Windows takes, in UTF-16 units, with its terminating NUL.
constexpr int WIDE_NAME_MAX = 32768;

// The UTF-16 form of a UTF-8 name; false with error set when the name is
// not valid UTF-8 or too long.
bool widen(const char* name, std::wstring& wide, int& error)
{
    wide.assign(WIDE_NAME_MAX, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), WIDE_NAME_MAX);
    if (n == 0) {
        error = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EINVAL;
        return false;
    }
    wide.resize(static_cast<std::size_t>(n - 1));
    return true;
}

// The errno value for a Windows error, as the C runtime maps the common ones.
int errno_of(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    default:
        return EIO;
    }
}

int open_as(const char* name, DWORD access, DWORD disposition, int flags, int& error)
{
    std::wstring wide;
    if (!widen(name, wide, error)) {
        return -1;
    }
    const HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = errno_of(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        error = errno;
        CloseHandle(h);
    }
    return fd;
}

file_identity identity_of(HANDLE h)
{
    file_identity id;
    if (h == INVALID_HANDLE_VALUE) {
        return id;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        id.what = file_identity::kind::other;
        return id;
    }
    id.what = file_identity::kind::regular;
    id.device = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

// Deletes the file at wide if it is still the file id.
void delete_if_same(const wchar_t* wide, const file_identity& id)
{
    const HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    const file_identity now = identity_of(h);
    CloseHandle(h);
    if (same_file(now, id)) {
        DeleteFileW(wide);
    }
}

// The armed output, as the console control handler sees it.
wchar_t armed_name[WIDE_NAME_MAX];
file_identity armed_id;
volatile LONG armed = 0;

BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        if (InterlockedExchange(&armed, 0) != 0) {
            delete_if_same(armed_name, armed_id);
        }
    }
    return FALSE;  // the default handler then ends the process
}

}  // namespace

int open_read(const char* name, int& error)
{
    return open_as(name, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, error);
}

int open_write(const char* name, int& error)
{
    return open_as(name, GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY, error);
}

int open_exclusive(const char* name, int& error)
{
    return open_as(name, GENERIC_WRITE, CREATE_NEW, _O_WRONLY, error);
}

const char FOLDER_SEPARATORS[] = "/\\";

unsigned name_seed()
{
    return static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u ^ static_cast<unsigned>(GetTickCount());
}

bool rename_file(const char* from, const char* to, bool replace, int& error)
{
    std::wstring wide_from;
    std::wstring wide_to;
    if (!widen(from, wide_from, error) || !widen(to, wide_to, error)) {
        return false;
    }
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) == 0) {
        error = errno_of(GetLastError());
        return false;
    }
    return true;
}

bool is_link(const char*)
{
    return false;
}

int open_write_existing(const char* name, int& error)
{
    return open_as(name, GENERIC_WRITE, OPEN_EXISTING, _O_WRONLY, error);
}

long read_some(int fd, void* dst, std::size_t room, int& error)
{
    const unsigned int n = room > INT_MAX ? INT_MAX : static_cast<unsigned int>(room);
    const int got = _read(fd, dst, n);
    if (got < 0) {
        error = errno;
    }
    return got;
}

long write_some(int fd, const void* data, std::size_t size, int& error)
{
    const unsigned int n = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
    const int done = _write(fd, data, n);
    if (done < 0) {
        error = errno;
    }
    return done;
}

bool close_file(int fd, int& error)
{
    if (_close(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}

long long seek_file(int fd, long long offset, int from, int& error)
{
    // Pipes and consoles have no position: the C runtime's seek on them
    // gives a meaningless one, so they fail as on POSIX systems.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) {
        error = ESPIPE;
        return -1;
    }
    const long long at = _lseeki64(fd, offset, from == 0 ? SEEK_SET : (from == 1 ? SEEK_CUR : SEEK_END));
    if (at < 0) {
        error = errno;
        return -1;
    }
    return at;
}

bool regular_size(int fd, std::uint64_t& size)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER n{};
    if (identity_of(h).what != file_identity::kind::regular || GetFileSizeEx(h, &n) == 0) {
        return false;
    }
    size = static_cast<std::uint64_t>(n.QuadPart);
    return true;
}

file_identity identify(int fd)
{
    return identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

file_identity identify_name(const char* name)
{
    std::wstring wide;
    int ignored = 0;
    if (!widen(name, wide, ignored)) {
        return file_identity{};
    }
    const HANDLE h =
        CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return file_identity{};
    }
    const file_identity id = identity_of(h);
    CloseHandle(h);
    return id;
}

std::int64_t change_stamp(int fd)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info) == 0) {
        return 0;
    }
    // 100 ns units; with the size, as a file shortened within one tick shows.
    const std::int64_t written = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    const std::int64_t size =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return written * 100 ^ size;
}

bool is_terminal(int fd)
{
    return _isatty(fd) != 0;
}

void hold_signals() {}

void release_signals() {}

bool truncate_file(int fd, int& error)
{
    const errno_t e = _chsize_s(fd, 0);
    if (e != 0) {
        error = e;
        return false;
    }
    return true;
}

std::string resolved_path(const char* name)
{
    return name;
}

void remove_if_same(const char* name, const file_identity& id)
{
    std::wstring wide;
    int ignored = 0;
    if (widen(name, wide, ignored)) {
        delete_if_same(wide.c_str(), id);
    }
}

void arm_output(const char* name, const file_identity& id)
{
    InterlockedExchange(&armed, 0);
    std::wstring wide;
    int ignored = 0;
    if (!widen(name, wide, ignored)) {
        return;
    }
    wide.copy(armed_name, WIDE_NAME_MAX - 1);
    armed_name[wide.size()] = L'\0';
    armed_id = id;
    InterlockedExchange(&armed, 1);
}

void disarm_output()
{
    InterlockedExchange(&armed, 0);
}

void keep_standard_streams_open() {}

void install_signal_handling()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace kralopak::platform
