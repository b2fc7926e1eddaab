// The file layer: untranslated binary files, UTF-8 names that also work
// outside the ANSI code page on Windows, the output refused when it is the
// input by the identity of the open files, outputs emptied only after that
// check and removed when given up, files above 4 GiB on 32-bit systems, and
// a whole round trip of the tool through non-ASCII names.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files.h"
#include "kralopak.h"
#include "library_io.h"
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
using testing_support::write_file;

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

bytes concat_of(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool write_with(const std::string& name, const bytes& data)
{
    input_file none;  // closed: the same file as nothing
    output_file out;
    if (out.open(name.c_str(), none) != output_file::opened::ok) {
        return false;
    }
    return out.write(data.data(), data.size()) && out.commit();
}

bytes read_with(const std::string& name)
{
    bytes out;
    input_file in;
    if (!in.open(name.c_str())) {
        ADD_FAILURE() << "cannot open " << name << ": " << std::strerror(in.error());
        return out;
    }
    std::uint8_t buf[4096];
    for (;;) {
        const std::size_t got = in.read(buf, sizeof buf);
        if (got == input_file::READ_FAILED) {
            ADD_FAILURE() << "cannot read " << name << ": " << std::strerror(in.error());
            break;
        }
        if (got == 0) {
            break;
        }
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

TEST(FileAccess, BytesPassUntranslated)
{
    const scratch dir("kralopak-files");
    const std::string name = utf8_of(dir.at("bytes.bin"));
    const bytes data = all_bytes();
    ASSERT_TRUE(write_with(name, data));
    EXPECT_EQ(fs::file_size(dir.at("bytes.bin")), data.size());
    EXPECT_EQ(dir.get("bytes.bin"), data);
    EXPECT_EQ(read_with(name), data);

    // An output is emptied before it is written.
    ASSERT_TRUE(write_with(name, bytes{1, 2, 3}));
    EXPECT_EQ(read_with(name), (bytes{1, 2, 3}));
}

// Names in UTF-8, among them characters outside every ANSI code page.
const char* const WIDE_NAMES[] = {
    "caf\xc3\xa9.raw",                                  // café
    "\xe5\xa3\xb0\xe9\x9f\xb3.kpk",                     // 声音 (CJK)
    "\xce\xa9 mega \xe2\x80\x94 \xf0\x9f\x8e\xb5.raw",  // Ω mega — 🎵 (beyond 16 bits)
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

        input_file in;
        ASSERT_TRUE(in.open(name.c_str()));
        output_file out;
        EXPECT_EQ(out.open(name.c_str(), in), output_file::opened::same_as_input);
        EXPECT_EQ(read_with(name), data);
    }
}

TEST(FileAccess, MissingFileFailsWithErrno)
{
    const scratch dir("kralopak-files");
    input_file in;
    EXPECT_FALSE(in.open(utf8_of(dir.at("missing.raw")).c_str()));
    EXPECT_EQ(in.error(), ENOENT);
    output_file out;
    EXPECT_EQ(out.open(utf8_of(dir.at("nodir/out.kpk")).c_str(), in), output_file::opened::failed);
    EXPECT_EQ(out.error(), ENOENT);
}

// --- The output is never the input ------------------------------------------

#ifdef _WIN32
const char* const NULL_DEVICE = "NUL";
#else
const char* const NULL_DEVICE = "/dev/null";
#endif

struct identity_case {
    const char* name;
    const char* in;  // in the directory, or a device
    const char* out;
    bool same;
};

void PrintTo(const identity_case& c, std::ostream* os)
{
    *os << c.name;
}

// In the directory: "data", a copy of it "copy", a hard link "hard" and a
// symbolic link "link" to it, a directory "sub". Links the system cannot
// make here are skipped.
const identity_case identity_cases[] = {
    {"same_name", "data", "data", true},
    {"other_path", "data", "sub/../data", true},
    {"hard_link", "data", "hard", true},
    {"symbolic_link_as_output", "data", "link", true},
    {"symbolic_link_as_input", "link", "data", true},
    {"a_copy", "data", "copy", false},
    {"a_new_file", "data", "new", false},
    // Character devices are never the same file: /dev/null on both sides
    // is allowed.
    {"null_device_twice", NULL_DEVICE, NULL_DEVICE, false},
};

class SameFile : public ::testing::TestWithParam<identity_case> {};

TEST_P(SameFile, ByTheOpenFilesNotByName)
{
    const identity_case& c = GetParam();
    const scratch dir("kralopak-same");
    const bytes data = all_bytes();
    dir.put("data", data);
    dir.put("copy", data);
    fs::create_directory(dir.at("sub"));
    std::error_code hard_error;
    std::error_code link_error;
    fs::create_hard_link(dir.at("data"), dir.at("hard"), hard_error);
    fs::create_symlink("data", dir.at("link"), link_error);
    const auto needs = [&](const char* name) { return std::string(c.in) == name || std::string(c.out) == name; };
    if ((needs("hard") && hard_error) || (needs("link") && link_error)) {
        GTEST_SKIP() << "cannot make the link here";
    }
    const auto path = [&](const char* name) { return name == NULL_DEVICE ? std::string(name) : utf8_of(dir.at(name)); };

    input_file in;
    ASSERT_TRUE(in.open(path(c.in).c_str()));
    output_file out;
    const output_file::opened got = out.open(path(c.out).c_str(), in);
    EXPECT_EQ(got, c.same ? output_file::opened::same_as_input : output_file::opened::ok);
    if (got == output_file::opened::ok) {
        EXPECT_TRUE(out.commit());
    }
    // The input is never changed; an output that is not the input is
    // emptied (a copy, a new file).
    EXPECT_EQ(dir.get("data"), data);
    if (std::string(c.out) == "copy") {
        EXPECT_EQ(dir.get("copy"), bytes{});
    }
    if (!link_error) {
        EXPECT_TRUE(fs::is_symlink(dir.at("link")));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SameFile, ::testing::ValuesIn(identity_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The output name turns into a link to the input between any check by
// name and the open: the check on the open files still refuses it, and the
// input keeps its bytes.
std::string late_link_target;

void make_late_link(const char* name)
{
    std::error_code ec;
    fs::create_hard_link(fs::u8path(late_link_target), fs::u8path(name), ec);
    if (ec) {
        fs::create_symlink(fs::u8path(late_link_target), fs::u8path(name), ec);
    }
}

TEST(Files, NameThatBecomesALinkToTheInputIsRefused)
{
    const scratch dir("kralopak-race");
    const bytes data = all_bytes();
    dir.put("in.raw", data);
    late_link_target = utf8_of(dir.at("in.raw"));
    input_file in;
    ASSERT_TRUE(in.open(late_link_target.c_str()));
    testing_seam::before_output_open = make_late_link;
    output_file out;
    const output_file::opened got = out.open(utf8_of(dir.at("out.kpk")).c_str(), in);
    testing_seam::before_output_open = nullptr;
    if (!dir.has("out.kpk")) {
        GTEST_SKIP() << "cannot make links here";
    }
    EXPECT_EQ(got, output_file::opened::same_as_input);
    EXPECT_EQ(dir.get("in.raw"), data);
}

#ifndef _WIN32
// One pipe read and written through other names (/dev/fd/N, a FIFO given
// twice) is one file.
TEST(Files, SamePipeIsRefused)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string read_end = "/dev/fd/" + std::to_string(p[0]);
    const std::string write_end = "/dev/fd/" + std::to_string(p[1]);
    input_file in;
    ASSERT_TRUE(in.open(read_end.c_str()));
    for (const std::string& name : {read_end, write_end}) {
        output_file out;
        EXPECT_EQ(out.open(name.c_str(), in), output_file::opened::same_as_input) << name;
    }
    close(p[0]);
    close(p[1]);

    const scratch dir("kralopak-fifo");
    const std::string fifo = utf8_of(dir.at("fifo"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading without waiting for a writer, as the tool's input
    // would be once its writer came.
    const int keep = open(fifo.c_str(), O_RDWR);
    input_file fifo_in;
    ASSERT_TRUE(fifo_in.open(fifo.c_str()));
    output_file out;
    EXPECT_EQ(out.open(fifo.c_str(), fifo_in), output_file::opened::same_as_input);
    close(keep);
}
#endif

// --- Outputs given up --------------------------------------------------------

TEST(Files, AbandonedOutputIsRemovedCommittedOneKept)
{
    const scratch dir("kralopak-abandon");
    const bytes data = all_bytes();
    input_file none;
    struct step {
        const char* name;
        bool existed;
        bool commit;
    };
    for (const step s : {step{"new_abandoned", false, false}, step{"old_abandoned", true, false},
                         step{"new_committed", false, true}, step{"old_committed", true, true}}) {
        SCOPED_TRACE(s.name);
        if (s.existed) {
            dir.put(s.name, bytes{9, 9, 9, 9});
        }
        {
            output_file out;
            ASSERT_EQ(out.open(utf8_of(dir.at(s.name)).c_str(), none), output_file::opened::ok);
            ASSERT_TRUE(out.write(data.data(), data.size()));
            if (s.commit) {
                EXPECT_TRUE(out.commit());
            } else {
                out.abandon();
            }
        }
        EXPECT_EQ(dir.has(s.name), s.commit);
        if (s.commit) {
            EXPECT_EQ(dir.get(s.name), data);
        }
    }

    // Given up by going out of scope too; a device is never removed.
    {
        output_file out;
        ASSERT_EQ(out.open(utf8_of(dir.at("dropped")).c_str(), none), output_file::opened::ok);
    }
    EXPECT_FALSE(dir.has("dropped"));
    {
        output_file out;
        ASSERT_EQ(out.open(NULL_DEVICE, none), output_file::opened::ok);
        out.abandon();
    }
#ifndef _WIN32
    EXPECT_TRUE(fs::exists(NULL_DEVICE));
#endif
}

// --- The library's callbacks --------------------------------------------------

// An exception in a reader or writer given to the library, which calls them
// on threads of its own, fails that read or write instead of ending the
// process, and is told once the run is over: ENOMEM for memory, EIO for
// anything else; then nothing until the next.
struct throwing_io {
    static std::size_t read(void* self, std::uint8_t* dst, std::size_t room)
    {
        auto& io = *static_cast<throwing_io*>(self);
        if (io.read_throws != nullptr && io.reads == 3) {
            io.read_throws();
        }
        if (io.reads++ == 8) {
            return 0;  // the end, after eight reads of sound
        }
        std::memset(dst, 128, room);
        return room;
    }
    static int write(void* self, const std::uint8_t*, std::size_t)
    {
        auto& io = *static_cast<throwing_io*>(self);
        if (io.write_throws != nullptr && io.writes++ == 1) {
            io.write_throws();
        }
        return 1;
    }
    void (*read_throws)() = nullptr;
    void (*write_throws)() = nullptr;
    int reads = 0;
    int writes = 0;
};

TEST(LibraryCallbacks, ExceptionFailsTheCallOnAnyThread)
{
    struct case_ {
        const char* name;
        void (*read_throws)();
        void (*write_throws)();
        kralopak_status status;
        int told;
    };
    const case_ cases[] = {
        {"writer_out_of_memory", nullptr, [] { throw std::bad_alloc(); }, KRALOPAK_WRITE_FAILED, ENOMEM},
        {"reader_out_of_memory", [] { throw std::bad_alloc(); }, nullptr, KRALOPAK_READ_FAILED, ENOMEM},
        {"writer_other_exception", nullptr, [] { throw std::runtime_error("no"); }, KRALOPAK_WRITE_FAILED, EIO},
    };
    for (const case_& c : cases) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            throwing_io io;
            io.read_throws = c.read_throws;
            io.write_throws = c.write_throws;
            kralopak_params p;
            kralopak_params_default(&p);
            p.effort = 0;
            p.threads = threads;
            EXPECT_EQ(kralopak_encode_stream(&p, library_read<throwing_io::read>, &io,
                                             library_write<throwing_io::write>, &io, nullptr),
                      c.status);
            EXPECT_EQ(callback_failure(), c.told);
            EXPECT_EQ(callback_failure(), 0);
        }
    }
}

// --- Positions and sizes --------------------------------------------------------

// A regular file reports its size and moves its read and write positions
// from the start, the current position and the end; a position before the
// start is refused and leaves the position where it was.
TEST(FileAccess, SeekAndSizeOfARegularFile)
{
    const scratch dir("kralopak-seek");
    const bytes data = all_bytes();
    dir.put("data", data);
    input_file in;
    ASSERT_TRUE(in.open(utf8_of(dir.at("data")).c_str()));
    EXPECT_EQ(in.size(), data.size());
    std::uint8_t b[4] = {};
    EXPECT_EQ(in.seek(100, seek_from::start), 100u);
    ASSERT_EQ(in.read(b, 2), 2u);
    EXPECT_EQ(b[0], data[100]);
    EXPECT_EQ(in.seek(-1, seek_from::current), 101u);
    ASSERT_EQ(in.read(b, 1), 1u);
    EXPECT_EQ(b[0], data[101]);
    EXPECT_EQ(in.seek(-3, seek_from::end), data.size() - 3);
    EXPECT_EQ(in.read(b, 4), 3u);
    EXPECT_EQ(b[2], data.back());
    EXPECT_EQ(in.seek(-1, seek_from::start), SEEK_FAILED);
    EXPECT_EQ(in.error(), EINVAL);
    EXPECT_EQ(in.seek(0, seek_from::current), data.size());
    EXPECT_EQ(in.size(), data.size()) << "size() moved the position or changed";

    // A writer that goes back to fill in its header.
    input_file none;
    output_file out;
    ASSERT_EQ(out.open(utf8_of(dir.at("out")).c_str(), none), output_file::opened::ok);
    ASSERT_TRUE(out.write(data.data(), 8));
    ASSERT_TRUE(out.write(data.data(), data.size()));
    EXPECT_EQ(out.seek(2, seek_from::start), 2u);
    ASSERT_TRUE(out.write(bytes{7, 7}.data(), 2));
    EXPECT_EQ(out.seek(0, seek_from::end), data.size() + 8);
    ASSERT_TRUE(out.commit());
    bytes expected = concat_of(bytes(data.begin(), data.begin() + 8), data);
    expected[2] = expected[3] = 7;
    EXPECT_EQ(dir.get("out"), expected);
}

#ifndef _WIN32
// A pipe has no size and no position: every seek fails with ESPIPE.
TEST(FileAccess, PipeHasNoSizeOrPosition)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    input_file in;
    ASSERT_TRUE(in.open(("/dev/fd/" + std::to_string(p[0])).c_str()));
    EXPECT_EQ(in.size(), SIZE_UNKNOWN);
    EXPECT_EQ(in.seek(0, seek_from::current), SEEK_FAILED);
    EXPECT_EQ(in.error(), ESPIPE);
    input_file none;
    output_file out;
    ASSERT_EQ(out.open(("/dev/fd/" + std::to_string(p[1])).c_str(), none), output_file::opened::ok);
    EXPECT_EQ(out.seek(0, seek_from::start), SEEK_FAILED);
    EXPECT_EQ(out.error(), ESPIPE);
    close(p[0]);
    close(p[1]);
}
#endif

// --- Outputs that must not exist yet -------------------------------------------

struct new_output_case {
    const char* name;
    const char* out;  // in the directory, or a device
    output_file::opened result;
    int err;       // for failed
    bool created;  // "new" exists afterwards, empty
};

void PrintTo(const new_output_case& c, std::ostream* os)
{
    *os << c.name;
}

// In the directory: the input "data", another file "old" and a symbolic
// link "link_to_old" to it, a dangling link "dangling". An existing
// regular file is never emptied; the input is told as the input.
const new_output_case new_output_cases[] = {
    {"new_file", "new", output_file::opened::ok, 0, true},
    {"existing_file", "old", output_file::opened::failed, EEXIST, false},
    {"link_to_existing_file", "link_to_old", output_file::opened::failed, EEXIST, false},
    {"the_input", "data", output_file::opened::same_as_input, 0, false},
    {"dangling_link", "dangling", output_file::opened::failed, ENOENT, false},
    {"null_device", NULL_DEVICE, output_file::opened::ok, 0, false},
};

class NewOutput : public ::testing::TestWithParam<new_output_case> {};

TEST_P(NewOutput, ExistingRegularFileIsRefusedUnchanged)
{
    const new_output_case& c = GetParam();
    const scratch dir("kralopak-new");
    const bytes data = all_bytes();
    dir.put("data", data);
    dir.put("old", bytes{1, 2, 3});
    std::error_code ec;
    fs::create_symlink("old", dir.at("link_to_old"), ec);
    fs::create_symlink("nowhere", dir.at("dangling"), ec);
    if (ec && std::string(c.out).find("link") != std::string::npos) {
        GTEST_SKIP() << "cannot make links here";
    }
    if (ec && std::string(c.out) == "dangling") {
        GTEST_SKIP() << "cannot make links here";
    }
    input_file in;
    ASSERT_TRUE(in.open(utf8_of(dir.at("data")).c_str()));
    const std::string out_name = c.out == NULL_DEVICE ? std::string(c.out) : utf8_of(dir.at(c.out));
    output_file out;
    const output_file::opened got = out.open_new(out_name.c_str(), in);
    EXPECT_EQ(got, c.result);
    if (got == output_file::opened::failed) {
        EXPECT_EQ(out.error(), c.err);
    }
    if (got == output_file::opened::ok) {
        EXPECT_TRUE(out.commit());
    }
    EXPECT_EQ(dir.get("data"), data);
    EXPECT_EQ(dir.get("old"), (bytes{1, 2, 3}));
    EXPECT_EQ(dir.has("new"), c.created);
    EXPECT_FALSE(dir.has("nowhere"));
}

INSTANTIATE_TEST_SUITE_P(Files, NewOutput, ::testing::ValuesIn(new_output_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// A file that appears under the name after any check by name and before
// the open is not emptied either: the create is exclusive.
void make_late_file(const char* name)
{
    write_file(fs::u8path(name), bytes{4, 5, 6});
}

TEST(Files, FileAppearingBeforeANewOutputOpensIsKept)
{
    const scratch dir("kralopak-late");
    input_file none;
    testing_seam::before_output_open = make_late_file;
    output_file out;
    const output_file::opened got = out.open_new(utf8_of(dir.at("out")).c_str(), none);
    testing_seam::before_output_open = nullptr;
    EXPECT_EQ(got, output_file::opened::failed);
    EXPECT_EQ(out.error(), EEXIST);
    EXPECT_EQ(dir.get("out"), (bytes{4, 5, 6}));
}

// The last guard: a regular input written or truncated after it was
// opened, through any name or handle, is seen as changed; one only read
// is not. (The run then fails rather than commit an output that may have
// been its input.)
TEST(Files, InputWrittenWhileOpenIsSeenChanged)
{
    const scratch dir("kralopak-changed");
    dir.put("in", bytes(1000, 7));
    for (const bool truncate : {false, true}) {
        SCOPED_TRACE(truncate ? "truncated" : "written");
        input_file in;
        ASSERT_TRUE(in.open(utf8_of(dir.at("in")).c_str()));
        std::uint8_t b[100];
        EXPECT_EQ(in.read(b, sizeof b), sizeof b);
        EXPECT_FALSE(in.changed());
        // The change lands on a later tick of the file system's clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (truncate) {
            fs::resize_file(dir.at("in"), 10);
        } else {
            dir.put("in", bytes(1000, 8));
        }
        EXPECT_TRUE(in.changed());
    }
}

// A file above 4 GiB opens and reads like any other, also on 32-bit
// systems. The file is sparse: it takes no room on disk.
TEST(FileAccess, AboveFourGibibytes)
{
    const scratch dir("kralopak-large");
    const fs::path p = dir.at("large.raw");
    dir.put("large.raw", bytes{});
    std::error_code ec;
    fs::resize_file(p, (std::uintmax_t{1} << 32) + 300, ec);
    if (ec) {
        GTEST_SKIP() << "cannot make a 4 GiB file here: " << ec.message();
    }
    const std::string name = utf8_of(p);
    input_file in;
    ASSERT_TRUE(in.open(name.c_str())) << std::strerror(in.error());
    EXPECT_EQ(in.identity().what, file_identity::kind::regular);
    std::uint8_t head[BLOCK_SIZE] = {1};
    EXPECT_EQ(in.read(head, sizeof head), sizeof head);
    EXPECT_EQ(head[0], 0);
    output_file out;
    EXPECT_EQ(out.open(name.c_str(), in), output_file::opened::same_as_input);
}

// The whole tool through non-ASCII names: it reads and writes the files of
// those names and echoes the names as typed.
TEST(FileAccess, ToolRoundTripWithNonAsciiNames)
{
    const scratch dir("kralopak-tool-names");
    const std::string in = "\xe5\xa3\xb0 caf\xc3\xa9.raw";      // 声 café.raw
    const std::string packed = "\xe5\x8e\x8b\xe7\xbc\xa9.kpk";  // 压缩.kpk
    const std::string out = "\xce\xa9\xf0\x9f\x8e\xb5.raw";     // Ω🎵.raw
    const bytes sound = signals::speech(5 * BLOCK_SIZE + 17, 3);
    dir.put(in, sound);

    bytes expected_stream(compressed_bound(sound.size()));
    expected_stream.resize(compress_blocks(sound.data(), sound.size(), 1, 3, expected_stream.data()));
    bytes expected_sound(5 * BLOCK_SIZE);
    decompress_blocks(expected_stream.data(), expected_stream.size(), true, expected_sound.data(), 5);

    const auto e = testing_support::run_tool({"e", in, packed}, dir.path());
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.out.find(in + " -=> " + packed + " ... Done."), std::string::npos) << e.out;
    EXPECT_EQ(dir.get(packed), expected_stream);

    const auto d = testing_support::run_tool({"d", packed, out}, dir.path());
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find(packed + " -=> " + out + " ... Done."), std::string::npos) << d.out;
    EXPECT_EQ(dir.get(out), expected_sound);
}

}  // namespace
}  // namespace kralopak
