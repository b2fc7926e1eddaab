// Replays every input kept under tests/regressions through the checks of
// the fuzz harness it was found by. A file's name starts with its harness:
// decoder-, round_trip-, option-, device-, search- or small-. The folder is
// read when the test runs, so a new file needs no change here.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checks.h"

namespace {

namespace fs = std::filesystem;

struct harness {
    const char* prefix;
    std::string (*check)(const std::uint8_t*, std::size_t);
};

const harness HARNESSES[] = {
    {"decoder-", kralopak::checks::check_decoder}, {"round_trip-", kralopak::checks::check_round_trip},
    {"option-", kralopak::checks::check_option},   {"device-", kralopak::checks::check_device},
    {"search-", kralopak::checks::check_search},   {"small-", kralopak::checks::check_small},
    {"file-", kralopak::checks::check_file},
};

std::vector<std::uint8_t> read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Regressions, EveryKeptInputPassesTheChecksOfItsHarness)
{
    const fs::path dir = KRALOPAK_REGRESSIONS_DIR;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().filename() != "README.md") {
            files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        const harness* h = std::find_if(std::begin(HARNESSES), std::end(HARNESSES),
                                        [&](const harness& x) { return name.rfind(x.prefix, 0) == 0; });
        if (h == std::end(HARNESSES)) {
            ADD_FAILURE() << name
                          << ": the name does not start with a harness (decoder-, round_trip-, option-, device-, "
                             "search-, small-)";
            continue;
        }
        const std::vector<std::uint8_t> bytes = read_bytes(file);
        EXPECT_EQ(h->check(bytes.data(), bytes.size()), "") << name;
    }
}

}  // namespace
