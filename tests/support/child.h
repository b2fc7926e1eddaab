// A program run as a child process under the test's control (POSIX only):
// its standard input fed from the test or closed, its standard output and
// error read back as it writes them, signals sent to it mid-run, and its
// status waited for with a time limit. For the whole-tool cases that a
// plain run (run_tool.h) cannot make: slow input, closed descriptors,
// signals, outputs read while the run works.
#ifndef KRALOPAK_TESTS_CHILD_H
#define KRALOPAK_TESTS_CHILD_H

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kralopak::testing_support {

// What to do with one of the child's standard descriptors.
enum class stdio { pipe, closed, null, full };

class child {
public:
    // Starts argv[0] with argv[1..] in cwd, every signal at its default
    // action and none blocked, and with file_size_limit >= 0 a limit on the
    // size of the files it writes (as `ulimit -f` sets). Each of the three
    // descriptors is a pipe to the test, closed, or /dev/null.
    // Requires: argv not empty.
    child(const std::vector<std::string>& argv, const std::filesystem::path& cwd, stdio in = stdio::pipe,
          stdio out = stdio::pipe, stdio err = stdio::pipe, long long file_size_limit = -1)
    {
        // The test writes into pipes the child may have closed.
        ::signal(SIGPIPE, SIG_IGN);
        int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
        const stdio modes[3] = {in, out, err};
        for (int fd = 0; fd < 3; ++fd) {
            if (modes[fd] == stdio::pipe && ::pipe(pipes[fd]) != 0) {
                return;
            }
        }
        pid_ = fork();
        if (pid_ == 0) {
            for (int fd = 0; fd < 3; ++fd) {
                if (modes[fd] == stdio::pipe) {
                    dup2(pipes[fd][fd == 0 ? 0 : 1], fd);
                } else if (modes[fd] == stdio::null || modes[fd] == stdio::full) {
                    const int n =
                        open(modes[fd] == stdio::null ? "/dev/null" : "/dev/full", fd == 0 ? O_RDONLY : O_WRONLY);
                    dup2(n, fd);
                } else {
                    close(fd);
                }
            }
            for (int fd = 3; fd < 1024; ++fd) {
                close(fd);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig = 1; sig < NSIG; ++sig) {
                ::signal(sig, SIG_DFL);
            }
            if (file_size_limit >= 0) {
                const rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (chdir(cwd.c_str()) != 0) {
                _exit(126);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        for (int fd = 0; fd < 3; ++fd) {
            if (modes[fd] != stdio::pipe) {
                continue;
            }
            close(pipes[fd][fd == 0 ? 0 : 1]);
            fds_[fd] = pipes[fd][fd == 0 ? 1 : 0];
        }
    }
    ~child()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    bool started() const
    {
        return pid_ > 0;
    }
    pid_t pid() const
    {
        return pid_;
    }

    // Writes to the child's standard input. Returns false when it could not
    // (the child has closed its end).
    bool feed(const std::vector<std::uint8_t>& data)
    {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = write(fds_[0], data.data() + done, data.size() - done);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void close_input()
    {
        if (fds_[0] >= 0) {
            close(fds_[0]);
        }
        fds_[0] = -1;
    }

    // Closes the test's end of the child's standard output (fd 1) or error
    // (fd 2): the child's writes there then fail with a broken pipe.
    void close_reading(int fd)
    {
        if (fds_[fd] >= 0) {
            close(fds_[fd]);
        }
        fds_[fd] = -1;
    }

    // Reads the child's standard output (fd 1) or error (fd 2) until the
    // text gathered so far ends with `until`, the child closes it, or
    // timeout passes. Returns everything gathered from it so far.
    std::string read_until(int fd, const std::string& until, std::chrono::milliseconds timeout)
    {
        std::string& got = gathered_[fd];
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (fds_[fd] >= 0 && (until.empty() || got.size() < until.size() ||
                                 got.compare(got.size() - until.size(), until.size(), until) != 0)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{fds_[fd], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = read(fds_[fd], buf, sizeof buf);
            if (n <= 0) {
                close(fds_[fd]);
                fds_[fd] = -1;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Everything the child writes to fd 1 or 2 until it closes it.
    std::string read_all(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        return read_until(fd, std::string(), timeout);
    }

    void signal(int sig)
    {
        kill(pid_, sig);
    }

    // Waits for the child to end, killing it after timeout. Returns its
    // exit status, 128 + the signal number when a signal ended it, or -1.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int raw = 0;
        for (;;) {
            const pid_t r = waitpid(pid_, &raw, WNOHANG);
            if (r == pid_) {
                break;
            }
            if (r < 0) {
                return -1;
            }
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &raw, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reaped_ = true;
        if (WIFEXITED(raw)) {
            return WEXITSTATUS(raw);
        }
        if (WIFSIGNALED(raw)) {
            return 128 + WTERMSIG(raw);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int fds_[3] = {-1, -1, -1};
    std::string gathered_[3];
};

// The temporary files a run writes a new output p under until it commits:
// ".NAME.XXXXXX.part" in p's folder.
inline std::vector<std::filesystem::path> temporaries_of(const std::filesystem::path& p)
{
    std::vector<std::filesystem::path> found;
    std::string prefix(1, '.');
    prefix += p.filename().string();
    prefix += '.';
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > prefix.size() + 5 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 5, 5, ".part") == 0) {
            found.push_back(e.path());
        }
    }
    return found;
}

// Waits until the output at p, or the temporary file of a new one, holds
// more than `than` bytes, as a run writes it. Returns false after 20 s.
inline bool wait_for_bytes(const std::filesystem::path& p, std::uintmax_t than)
{
    for (int i = 0; i < 4000; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(p, ec) && std::filesystem::file_size(p, ec) > than) {
            return true;
        }
        for (const std::filesystem::path& t : temporaries_of(p)) {
            if (std::filesystem::file_size(t, ec) > than) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace kralopak::testing_support

#endif  // _WIN32

#endif
