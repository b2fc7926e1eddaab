// File access as the runs use it: untranslated binary streams, UTF-8 names
// that also work outside the ANSI code page on Windows, the check that the
// output is not the input, files above 4 GiB on 32-bit systems, and a whole
// round trip of the tool through non-ASCII names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "files.h"
#include "stream.h"
#include "support/run_tool.h"
#include "support/scratch.h"
#include "support/signals.h"

namespace kralopak {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using testing_support::scratch;
using testing_support::utf8_of;

// Every byte value twice, with the ones text mode would touch (CR, LF, the
// DOS end-of-file mark 0x1A) side by side.
bytes all_bytes()
{
    bytes b{'\r', '\n', '\n', '\r', 0x1A, '\r', 0x1A, '\n'};
    for (int i = 0; i < 512; ++i) {
        b.push_back(static_cast<std::uint8_t>(i));
    }
    return b;
}

bool write_with(const std::string& name, const bytes& data)
{
    std::FILE* f = open_output(name.c_str());
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

bytes read_with(const std::string& name)
{
    bytes out;
    std::FILE* f = open_input(name.c_str());
    if (f == nullptr) {
        ADD_FAILURE() << "cannot open " << name;
        return out;
    }
    std::uint8_t buf[4096];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + got);
    }
    std::fclose(f);
    return out;
}

TEST(FileAccess, BytesPassUntranslated)
{
    const scratch dir("kralopak-files");
    const std::string name = utf8_of(dir.at("bytes.bin"));
    const bytes data = all_bytes();
    ASSERT_TRUE(write_with(name, data));
    EXPECT_EQ(fs::file_size(dir.at("bytes.bin")), data.size());
    EXPECT_EQ(testing_support::read_file(dir.at("bytes.bin")), data);
    EXPECT_EQ(read_with(name), data);

    // Opening for writing truncates.
    ASSERT_TRUE(write_with(name, bytes{1, 2, 3}));
    EXPECT_EQ(read_with(name), (bytes{1, 2, 3}));
}

// Names in UTF-8, among them characters outside every ANSI code page.
const char* const WIDE_NAMES[] = {
    "caf\xc3\xa9.raw",                                          // café
    "\xe5\xa3\xb0\xe9\x9f\xb3.kpk",                              // 声音 (CJK)
    "\xce\xa9 mega \xe2\x80\x94 \xf0\x9f\x8e\xb5.raw",          // Ω mega — 🎵 (beyond 16 bits)
};

TEST(FileAccess, NamesOutsideTheAnsiCodePage)
{
    for (const char* leaf : WIDE_NAMES) {
        SCOPED_TRACE(leaf);
        const scratch dir("kralopak-names");
        const std::string name = utf8_of(dir.at(leaf));
        const bytes data = all_bytes();
        ASSERT_TRUE(write_with(name, data));

        // The file carries exactly that name, seen through the system's own
        // (wide, on Windows) file names.
        std::vector<std::string> listed;
        for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
            listed.push_back(utf8_of(e.path().filename()));
        }
        EXPECT_EQ(listed, std::vector<std::string>{leaf});
        EXPECT_EQ(read_with(name), data);

        std::FILE* in = open_input(name.c_str());
        ASSERT_NE(in, nullptr);
        EXPECT_TRUE(is_same_file(in, name.c_str()));
        std::fclose(in);
    }
}

TEST(FileAccess, MissingFileFailsWithErrno)
{
    const scratch dir("kralopak-files");
    errno = 0;
    EXPECT_EQ(open_input(utf8_of(dir.at("missing.raw")).c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(open_output(utf8_of(dir.at("nodir/out.kpk")).c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// The same file through any name; never another file, a directory or
// nothing at all.
TEST(FileAccess, SameFileByIdentityNotByName)
{
    const scratch dir("kralopak-same");
    ASSERT_TRUE(testing_support::write_file(dir.at("data"), bytes{1, 2, 3}));
    ASSERT_TRUE(testing_support::write_file(dir.at("copy"), bytes{1, 2, 3}));
    fs::create_directory(dir.at("sub"));
    std::error_code link_error;
    fs::create_hard_link(dir.at("data"), dir.at("hard"), link_error);

    std::FILE* in = open_input(utf8_of(dir.at("data")).c_str());
    ASSERT_NE(in, nullptr);
    struct expectation {
        fs::path name;
        bool same;
    };
    const expectation cases[] = {
        {dir.at("data"), true},
        {dir.path() / "sub" / ".." / "data", true},
        {dir.at("copy"), false},
        {dir.at("sub"), false},
        {dir.at("missing"), false},
    };
    for (const expectation& c : cases) {
        EXPECT_EQ(is_same_file(in, utf8_of(c.name).c_str()), c.same) << c.name;
    }
    if (!link_error) {
        EXPECT_TRUE(is_same_file(in, utf8_of(dir.at("hard")).c_str()));
    }
    std::fclose(in);
    if (link_error) {
        GTEST_SKIP() << "no hard links here: " << link_error.message();
    }
}

// A file above 4 GiB opens and is recognised like any other, also on 32-bit
// systems. The file is sparse: it takes no room on disk.
TEST(FileAccess, AboveFourGibibytes)
{
    const scratch dir("kralopak-large");
    const fs::path p = dir.at("large.raw");
    ASSERT_TRUE(testing_support::write_file(p, bytes{}));
    std::error_code ec;
    fs::resize_file(p, (std::uintmax_t{1} << 32) + 300, ec);
    if (ec) {
        GTEST_SKIP() << "cannot make a 4 GiB file here: " << ec.message();
    }
    const std::string name = utf8_of(p);
    std::FILE* in = open_input(name.c_str());
    ASSERT_NE(in, nullptr) << std::strerror(errno);
    EXPECT_TRUE(is_same_file(in, name.c_str()));
    std::uint8_t head[BLOCK_SIZE] = {1};
    EXPECT_EQ(std::fread(head, 1, sizeof head, in), sizeof head);
    EXPECT_EQ(head[0], 0);
    std::fclose(in);
}

// The whole tool through non-ASCII names: it reads and writes the files of
// those names and echoes the names as typed.
TEST(FileAccess, ToolRoundTripWithNonAsciiNames)
{
    const scratch dir("kralopak-tool-names");
    const std::string in = "\xe5\xa3\xb0 caf\xc3\xa9.raw";   // 声 café.raw
    const std::string packed = "\xe5\x8e\x8b\xe7\xbc\xa9.kpk";  // 压缩.kpk
    const std::string out = "\xce\xa9\xf0\x9f\x8e\xb5.raw";     // Ω🎵.raw
    const bytes sound = signals::speech(5 * BLOCK_SIZE + 17, 3);
    ASSERT_TRUE(testing_support::write_file(dir.at(in), sound));

    bytes expected_stream(compressed_bound(sound.size()));
    expected_stream.resize(compress_blocks(sound.data(), sound.size(), 1, 3, expected_stream.data()));
    bytes expected_sound(5 * BLOCK_SIZE);
    decompress_blocks(expected_stream.data(), expected_stream.size(), true, expected_sound.data(), 5);

    const auto e = testing_support::run_tool({"e", in, packed}, dir.path());
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.out.find(in + " -=> " + packed + " ... Done."), std::string::npos) << e.out;
    EXPECT_EQ(testing_support::read_file(dir.at(packed)), expected_stream);

    const auto d = testing_support::run_tool({"d", packed, out}, dir.path());
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find(packed + " -=> " + out + " ... Done."), std::string::npos) << d.out;
    EXPECT_EQ(testing_support::read_file(dir.at(out)), expected_sound);
}

}  // namespace
}  // namespace kralopak
