// The file layer's system operations on POSIX systems: descriptors, fstat
// identities, and the signal handlers that remove an armed output.
#include "platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/loop.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Inputs and outputs may pass 4 GiB on 32-bit systems too.
static_assert(sizeof(off_t) >= 8, "build with _FILE_OFFSET_BITS=64");

namespace kralopak::platform {

namespace {

file_identity identity_of(const struct stat& st)
{
    file_identity id;
    if (S_ISREG(st.st_mode)) {
        id.what = file_identity::kind::regular;
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        id.what = file_identity::kind::pipe;
    } else if (S_ISBLK(st.st_mode)) {
        // One device, whatever node or path leads to it.
        id.what = file_identity::kind::block_device;
        id.index = static_cast<std::uint64_t>(st.st_rdev);
        return id;
    } else {
        id.what = file_identity::kind::other;
    }
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

#ifdef __linux__
constexpr unsigned LOOP_MAJOR_NUMBER = 7;
constexpr long OVERLAY_MAGIC = 0x794c7630;

// Adds to id what only the open file tells: the file behind a loop
// device, and whether a regular file is seen through an overlay mount.
void add_linux_facts(int fd, const struct stat& st, file_identity& id)
{
    if (id.what == file_identity::kind::block_device && major(st.st_rdev) == LOOP_MAJOR_NUMBER) {
        loop_info64 info{};
        if (ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
            // The kernel's encoding of the backing file's device number.
            const std::uint64_t d = info.lo_device;
            const unsigned maj = static_cast<unsigned>((d & 0xfff00u) >> 8);
            const unsigned min = static_cast<unsigned>((d & 0xffu) | ((d >> 12) & 0xfff00u));
            id.backed = true;
            id.backing_device = static_cast<std::uint64_t>(makedev(maj, min));
            id.backing_index = info.lo_inode;
        }
    }
    if (id.what == file_identity::kind::regular) {
        struct statfs fs {};
        if (fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == OVERLAY_MAGIC) {
            id.overlay = true;
        }
    }
}
#endif

// Calls f again while a signal interrupts it. Returns what it returned:
// a negative result, with error set to errno, when it failed.
template <typename F>
auto retried(F f, int& error)
{
    for (;;) {
        const auto r = f();
        if (r >= 0 || errno != EINTR) {
            if (r < 0) {
                error = errno;
            }
            return r;
        }
    }
}

// The armed output, as the signal handlers see it.
constexpr std::size_t ARMED_NAME_MAX = 4096;
char armed_name[ARMED_NAME_MAX];
file_identity armed_id;
volatile sig_atomic_t armed = 0;

// Removes the armed output by name if the name still leads to it; only
// async-signal-safe calls.
void remove_armed()
{
    if (armed == 0) {
        return;
    }
    armed = 0;
    struct stat st {};
    if (lstat(armed_name, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_dev) == armed_id.device &&
        static_cast<std::uint64_t>(st.st_ino) == armed_id.index) {
        unlink(armed_name);
    }
}

void end_by(int sig)
{
    remove_armed();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void on_signal(int sig, siginfo_t* info, void*)
{
    // A SIGPIPE the kernel raises for this process's own write to a closed
    // pipe names this process as its sender; that write then fails with
    // EPIPE, which the caller reports. Any other SIGPIPE ends the run.
    if (sig == SIGPIPE && info != nullptr && info->si_pid == getpid()) {
        return;
    }
    end_by(sig);
}

}  // namespace

int open_read(const char* name, int& error)
{
    return retried([&] { return open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC); }, error);
}

int open_write(const char* name, int& error)
{
    return retried([&] { return open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666); }, error);
}

int open_write_existing(const char* name, int& error)
{
    return retried([&] { return open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC); }, error);
}

int open_exclusive(const char* name, int& error)
{
    return retried([&] { return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666); }, error);
}

const char FOLDER_SEPARATORS[] = "/";

unsigned name_seed()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(now.tv_nsec);
}

bool rename_file(const char* from, const char* to, bool replace, int& error)
{
    if (replace) {
        if (rename(from, to) != 0) {
            error = errno;
            return false;
        }
        return true;
    }
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        error = errno;
        return false;
    }
#endif
    // A file system without an exclusive rename: a new link is exclusive.
    if (link(from, to) == 0) {
        unlink(from);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
        error = errno;
        return false;
    }
    // Nor hard links (FAT, some network and FUSE file systems): a look and
    // a plain rename, which is not atomic there; a file made under that
    // name between the two is replaced.
    struct stat st {};
    if (lstat(to, &st) == 0) {
        error = EEXIST;
        return false;
    }
    if (errno != ENOENT) {
        error = errno;
        return false;
    }
    if (rename(from, to) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool is_link(const char* name)
{
    struct stat st {};
    return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

long read_some(int fd, void* dst, std::size_t room, int& error)
{
    return static_cast<long>(retried([&] { return read(fd, dst, room); }, error));
}

long write_some(int fd, const void* data, std::size_t size, int& error)
{
    return static_cast<long>(retried([&] { return write(fd, data, size); }, error));
}

bool close_file(int fd, int& error)
{
    // A close interrupted by a signal has still closed the descriptor.
    if (close(fd) != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

long long seek_file(int fd, long long offset, int from, int& error)
{
    const int whence = from == 0 ? SEEK_SET : (from == 1 ? SEEK_CUR : SEEK_END);
    const off_t at = lseek(fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
        error = errno;
        return -1;
    }
    return static_cast<long long>(at);
}

bool regular_size(int fd, std::uint64_t& size)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

file_identity identify(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return file_identity{};
    }
    file_identity id = identity_of(st);
#ifdef __linux__
    add_linux_facts(fd, st, id);
#endif
    return id;
}

file_identity identify_name(const char* name)
{
    struct stat st {};
    if (stat(name, &st) != 0) {
        return file_identity{};
    }
    return identity_of(st);
}

std::int64_t change_stamp(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

bool is_terminal(int fd)
{
    return isatty(fd) == 1;
}

namespace {

sigset_t held_before;

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&set, sig);
    }
    return set;
}

}  // namespace

void hold_signals()
{
    const sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, &held_before);
}

void release_signals()
{
    sigprocmask(SIG_SETMASK, &held_before, nullptr);
}

bool truncate_file(int fd, int& error)
{
    if (ftruncate(fd, 0) != 0) {
        error = errno;
        return false;
    }
    return true;
}

std::string resolved_path(const char* name)
{
    char* path = realpath(name, nullptr);
    if (path == nullptr) {
        return name;
    }
    std::string out(path);
    std::free(path);
    return out;
}

void remove_if_same(const char* name, const file_identity& id)
{
    struct stat st {};
    if (lstat(name, &st) == 0 && S_ISREG(st.st_mode) && identity_of(st).device == id.device &&
        identity_of(st).index == id.index) {
        unlink(name);
    }
}

void arm_output(const char* name, const file_identity& id)
{
    armed = 0;
    if (std::strlen(name) >= ARMED_NAME_MAX) {
        return;  // too long to keep: only a failed run removes it
    }
    std::strcpy(armed_name, name);
    armed_id = id;
    armed = 1;
}

void disarm_output()
{
    armed = 0;
}

void keep_standard_streams_open()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // open takes the lowest free descriptor: this one.
            if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0) {
                return;
            }
        }
    }
}

void install_signal_handling()
{
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        // A signal the caller ignores (nohup, a shell's background job)
        // stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && sig != SIGPIPE) {
            continue;
        }
        sigaddset(&sa.sa_mask, sig);
    }
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        if (sigismember(&sa.sa_mask, sig) == 1) {
            sigaction(sig, &sa, nullptr);
        }
    }
    // A file-size limit fails the write (EFBIG) rather than killing the run.
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kralopak::platform
