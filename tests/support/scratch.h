// A fresh directory under the system's temporary folder for one test,
// removed with everything in it at the test's end, so that tests can run in
// parallel.
#ifndef KRALOPAK_TESTS_SCRATCH_H
#define KRALOPAK_TESTS_SCRATCH_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace kralopak::testing_support {

class scratch {
public:
    explicit scratch(const std::string& prefix)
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

    const std::filesystem::path& path() const { return dir_; }

    // A name in the directory; name is UTF-8.
    std::filesystem::path at(const std::string& name) const
    {
        return dir_ / std::u8string(name.begin(), name.end());
    }

private:
    std::filesystem::path dir_;
};

// The path as UTF-8 text, the form the tool takes its names in.
inline std::string utf8_of(const std::filesystem::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Whole-file writes and reads, in binary.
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

}  // namespace kralopak::testing_support

#endif
