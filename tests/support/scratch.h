// A fresh directory under the system's temporary folder for one test,
// removed with everything in it at the test's end, so that tests can run in
// parallel; whole-file reads and writes in binary; paths as UTF-8 text.
#ifndef KRALOPAK_TESTS_SCRATCH_H
#define KRALOPAK_TESTS_SCRATCH_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kralopak::testing_support {

// The path as UTF-8 text, the form the tools take their names in.
inline std::string utf8_of(const std::filesystem::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Whole-file writes and reads, in binary. read_file gives an empty vector
// for a file that cannot be read.
inline bool write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& data)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return f.good();
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class scratch {
public:
    explicit scratch(const std::string& prefix = "kralopak-test")
    {
        std::random_device rd;
        for (;;) {
            const std::filesystem::path p =
                std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(rd()));
            if (std::filesystem::create_directory(p)) {
                dir_ = p;
                break;
            }
        }
    }
    ~scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    const std::filesystem::path& path() const
    {
        return dir_;
    }

    // A name in the directory; name is UTF-8.
    std::filesystem::path at(const std::string& name) const
    {
        return dir_ / std::u8string(name.begin(), name.end());
    }

    // Writes a file in the directory; throws (failing the test) when it
    // cannot.
    void put(const std::string& name, const std::vector<std::uint8_t>& data) const
    {
        if (!write_file(at(name), data)) {
            throw std::runtime_error("cannot write " + utf8_of(at(name)));
        }
    }

    std::vector<std::uint8_t> get(const std::string& name) const
    {
        return read_file(at(name));
    }

    // True when the name exists in any form (a dangling link included).
    bool has(const std::string& name) const
    {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(at(name), ec));
    }

    bool empty() const
    {
        return std::filesystem::is_empty(dir_);
    }

private:
    std::filesystem::path dir_;
};

}  // namespace kralopak::testing_support

#endif
