// Same bytes on every build. A fixed set of generated signals is compressed
// at several qlev/qbit settings and decompressed again, once through the
// memory-level runs and once through the built tool, and the SHA-256 of every
// stream and every decoded file is compared with the digests written below.
// The native, 32-bit Linux and 32-bit Windows builds all check these same
// digests, so a build that writes or reads one bit differently fails here.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"
#include "kralopak.h"
#include "search.h"
#include "stream.h"
#include "support/run_tool.h"
#include "support/scratch.h"
#include "support/signals.h"

namespace kralopak {
namespace {

using bytes = std::vector<std::uint8_t>;

// --- SHA-256 ----------------------------------------------------------------

std::uint32_t rotr(std::uint32_t x, int n)
{
    // The count n must be from 1 to 31, because n = 0 would shift left by 32, which is undefined
    // for a 32-bit type. The callers pass fixed counts from 2 to 25. For example rotr(1, 7) is
    // 0x02000000.
    return (x >> n) | (x << (32 - n));
}

// One constant for each of the 64 rounds, picked by round number in sha256_chunk, so the order
// matters as much as the values. A mistyped entry changes the digests and shows up in
// KnownVectors.
constexpr std::uint32_t SHA_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Folds the 64 bytes at p into the running state h, in place. The result depends on the state left
// by the chunk before, so chunks must be passed in message order, the padded tail last.
void sha256_chunk(std::uint32_t h[8], const std::uint8_t* p)
{
    // The message schedule: 16 words read from the chunk, then 48 derived from them, one word for
    // each round.
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are put together byte by byte, so the result depends neither on the machine's byte
        // order nor on the alignment of p. Each byte is widened to 32 unsigned bits first, since a
        // byte of 0x80 or more shifted by 24 as an int would reach the sign bit. The message "abc"
        // with its marker, 61 62 63 80, gives 0x61626380.
        w[i] = static_cast<std::uint32_t>(p[4 * i]) << 24 | static_cast<std::uint32_t>(p[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(p[4 * i + 2]) << 8 | static_cast<std::uint32_t>(p[4 * i + 3]);
    }
    // Each word reaches back 16 places, so the words must be filled in rising order and the first
    // one made here, w[16], reads w[0]. The sums wrap modulo 2^32, as the digest requires, which
    // is why the types are unsigned.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on copies because the old state is needed again at the end. The eighth word
    // is called k, as h already names the array.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t ch = (e & f) ^ (~e & g);
        const std::uint32_t t1 = k + s1 + ch + SHA_K[i] + w[i];
        const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + maj;
        // The words move along one place, last to first, so each is read before it is overwritten.
        // In particular e must take d + t1 before d is replaced by c, and t1 and t2 must have been
        // computed from the old values above.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The chunk's result is added to the state it started from, not stored over it. Without these
    // sums the digest would be wrong even for a message of one chunk.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

// Lower-case hex SHA-256 of data.
std::string sha256(const bytes& data)
{
    // Every call starts from this fixed state, so digests do not depend on earlier calls.
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The length rounded down to a multiple of 64: 130 bytes give 128 here and leave 2 for the
    // tail. For empty data this is 0 and the loop below reads nothing.
    const std::size_t whole = data.size() / 64 * 64;
    for (std::size_t i = 0; i < whole; i += 64) {
        sha256_chunk(h, data.data() + i);
    }
    // The tail, the 0x80 marker, zeros and the length in bits, big-endian.
    std::uint8_t tail[128] = {};
    // From 0 to 63 bytes, so the marker written after them at tail[rest] still lies in the first
    // half of the buffer.
    const std::size_t rest = data.size() - whole;
    for (std::size_t i = 0; i < rest; ++i) {
        tail[i] = data[whole + i];
    }
    // The marker is written even when nothing is left over. The million-byte vector is exactly
    // 15625 chunks, so its tail holds only the marker, zeros and the length.
    tail[rest] = 0x80;
    // The marker takes one byte and the length eight, so a single chunk is enough up to rest = 55,
    // where 55 + 1 + 8 = 64. From 56 on, the length moves to the end of a second chunk, with the
    // zeros already in the buffer filling the gap.
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    // Widened before the multiplication: in the 32-bit builds size_t would wrap once the data
    // reached 512 MiB.
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    for (int i = 0; i < 8; ++i) {
        // The lowest byte goes last and the higher ones before it. For "abc" the length is 24
        // bits, so tail[63] becomes 0x18 and the seven bytes before it stay zero.
        tail[tail_size - 1 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    for (std::size_t i = 0; i < tail_size; i += 64) {
        sha256_chunk(h, tail + i);
    }
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (const std::uint32_t word : h) {
        // The top four bits come first and leading zeros are kept, so the text has 64 characters
        // for any input and compares directly with the digests in the tables.
        for (int shift = 28; shift >= 0; shift -= 4) {
            out += HEX[(word >> shift) & 0xf];
        }
    }
    return out;
}

// The string's characters only, without a terminating zero, which would change the digest.
bytes text(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

// Published test vectors: a wrong digest would make every check below
// meaningless, so the digest is checked first, across the padding edges.
TEST(Sha256, KnownVectors)
{
    // Empty input: no whole chunk, and a tail that starts with the marker.
    EXPECT_EQ(sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256(text("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes, the shortest remainder that pushes the length into a second tail chunk.
    EXPECT_EQ(sha256(text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 112 bytes: one whole chunk, then 48 bytes whose padding fits in a single tail chunk.
    EXPECT_EQ(sha256(text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu")),
              "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    // Many whole chunks with no remainder, so a fault in carrying the state from chunk to chunk
    // would show here.
    EXPECT_EQ(sha256(bytes(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// --- The fixed set ------------------------------------------------------------

// Every signal is 600 whole blocks and 77 bytes more: long enough to cross
// the tool's read chunks in both directions, and ending in a partial block
// that compression drops.
constexpr std::size_t SIGNAL_SIZE = 600 * BLOCK_SIZE + 77;

// One row fixes both directions at one setting. The size can be checked by hand: with qbit 1 each
// of the 600 blocks takes 35 bytes, a 3-byte header and one 32-byte plane, which makes 21000. With
// four planes a block takes 131 bytes, which makes 78600.
struct digest_case {
    const char* signal;  // a name for signals::by_name, seed 7
    std::int32_t qlev;
    std::int32_t qbit;
    std::size_t stream_size;  // bytes of the compressed stream
    const char* stream_sha;   // SHA-256 of the compressed stream
    const char* decoded_sha;  // SHA-256 of the decompressed sound
};

// GoogleTest finds this by the argument's type and uses it to describe a failing case. Without it
// a failure would show the raw bytes of the struct.
void PrintTo(const digest_case& c, std::ostream* os)
{
    *os << c.signal << " qlev " << c.qlev << " qbit " << c.qbit;
}

// clang-format off
const digest_case DIGEST_CASES[] = {
    {"silence", 1, 4, 21000,
     "bf4a8d4c5d31bb83c845f1ca1ac4233252764aa3976100f28ea2cfdc6cba460c",
     "4670cf5bd4e1be217aeb44c6eff2d2e764d380269d434ffaec506b36eef78722"},
    {"square", 1, 4, 78600,
     "3cdaf2311b96e105d4d5db66d51412788a9780fad39c5260dbe7eec0c15b11fd",
     "5257d4db48017c0edd5a083708fdcb2a2d3beaf81aa7cd40df9acfdf22438f10"},
    {"square", 1, 1, 21000,
     "c428f72f2a85a6af655d1c20147d70d32e331e34196e37253d0015f9886cc4bb",
     "4817cc39874eec9c86ed231cdad02d43d7c385e873ffe1aaac06a64ee20dfbbf"},
    {"square", 1, 8, 155400,
     "057cd1e90f1f76523e9e5d19285b4107d1e54f2d153ae5f2515ecb43e8b27fb3",
     "1ef2caec65b86e117a2181c79939db4a132337fb7a35ff159733d44f006e3f40"},
    {"square", 4, 8, 136200,
     "adc6b7ffca7656f952d36f452f1da2aad27a5022a91735bbee0df34ef3212a1b",
     "5d9c0ce2b3af4a2e233fe1b563a4bb49339780a353c14dbc3e43b022b720b60f"},
    {"square", 12, 5, 97800,
     "cd00100123a9805b1e290cde47f258fd59dd933fe13ecf4e319e7bf0b587b60c",
     "83a9869c4bd262202cc9b09b948b9588afe63df81d8ad72861a727de20c791e9"},
    {"sine", 1, 4, 78600,
     "71e17377bd7f79dacaf18e530e206acbd83402d530ac373881ab634ce978ddc1",
     "f19e127abc5f29899b8d81c9d8431006f807fabb26a60465cdf7c7e03f2c2d35"},
    {"sine", 1, 1, 21000,
     "284c4bc850685011664282e02557072b77cad1f429e290979bdd066846fd008c",
     "af2ae3ffb1eea8bf22ad1f2cf53eda44c9d10b3f4575e0a538b0cd155f48b0c4"},
    {"sine", 1, 8, 117000,
     "2a44bbc257656c3bde7bf2948a4cb4cc69f141b58c2d800d107e4b5f5d29308b",
     "7c65099f4fcee9d6967e2676b038134755490d2e69c0ae40d16e37ebc5612936"},
    {"sine", 4, 8, 59400,
     "814d51676074a751275795499ca982a00711f0a9a68677d3fbb65ef39aebe99c",
     "ea8cabcf33804d85d4f72d6a02e395cdce52c8845f81c5d2f33598b226278b21"},
    {"sine", 12, 5, 40200,
     "1fd71650586b1246fb9ca4fb68a088d2c1d5d7f7a22d88a1e44c66d54c3cc661",
     "08e8491785fa44239a19b7e4d5a3ed7463213e70475b14a5ef0e588c449aef2c"},
    {"walk", 1, 4, 78600,
     "ffb7b51c09f36b52b571b1c2a483e381e1147f730bec5961a1653046cad2c946",
     "4d7d9c0c15566eb5975472becac63a5c94f9b5994e6f7e9f07701eece2102d29"},
    {"walk", 1, 1, 21000,
     "485861050634d07190596b660840108abecced9032aaa4f6cbd6d7b8342c01d4",
     "759016afbf398a3e23986a7356b513d86e0098dc1d20d10e8f65ea6cc76ef26f"},
    {"walk", 1, 8, 78600,
     "ffb7b51c09f36b52b571b1c2a483e381e1147f730bec5961a1653046cad2c946",
     "4d7d9c0c15566eb5975472becac63a5c94f9b5994e6f7e9f07701eece2102d29"},
    {"walk", 4, 8, 40200,
     "0ecdce69108c3e4f2e328aaee82cb632ec622e113d649bb234679b9a86dfe63c",
     "254b922c1bb8bf2c8a2ece4cd70eed60558c38044becc0ed0eb7100b6855fad0"},
    {"walk", 12, 5, 21000,
     "485861050634d07190596b660840108abecced9032aaa4f6cbd6d7b8342c01d4",
     "759016afbf398a3e23986a7356b513d86e0098dc1d20d10e8f65ea6cc76ef26f"},
    {"noise", 1, 4, 78600,
     "e3802a0854659a7da96badca541dfb2d36cec490beee0e705c29849da814e80d",
     "28258f1dcf9a1259547b25adc56c590fe6f8ed47da104b8c2660ee67e43437e0"},
    {"noise", 1, 1, 21000,
     "53d172d8d7272be16030e884900a55093e30f77cbe434ca59ddc109369b9c3ea",
     "65c407d9f74da7e0cdb8e1b33de5ef51f5ac860d6d43d4b3bacd2c5cadba9d11"},
    {"noise", 1, 8, 155400,
     "ee1cc3032e076b4c65c35355e851332a84e0f0c2e7148247412342667d618f9e",
     "379e2f62d42811837f1f2f0b087177d0d11542f58392c294c05e76ff5802530e"},
    {"noise", 4, 8, 135880,
     "037ce3c847d8502de2426ab81c007ff6b367998b140598b2224811da982d7b97",
     "db7fce4647638e902759260a30e8029c682fcd778593f7372d4c3861321dff2b"},
    {"noise", 12, 5, 97800,
     "01c3fd2ac5a4fe20972553b168a2db82b0b045eb45becb72eed0859328ea9ac8",
     "06ae0001f1625d565add059375e1f5939e8834f6374240c089cc3c83e0fe6592"},
    {"speech", 1, 4, 67592,
     "fd85dd454d066a2345fa5fb484f8afc28c3ac981a01dae3f90c899c5327d7082",
     "605d3d8813c79d0af7698e306827e6e9236b14ecb9560cb7f4d46b4f8d2ebdd6"},
    {"speech", 1, 1, 21000,
     "03f3c8419925bc685fb737ecb0d8bce41fa603f40f62d903a72957a77a33ff77",
     "1f4a7741eb44f057b3870e41d8347a0c9793b9bfa2ed7bc5992f895639f3d7e5"},
    {"speech", 1, 8, 96232,
     "6ed55d719a9d48b78af164db23f76e2203c9b72a14bef0ff41ee2088cfc8f8a9",
     "ed1bc4349ff4c500d71ea71d54865d6c00305c73be06f4c7d634919ad9db05e5"},
    {"speech", 4, 8, 55304,
     "4485f58c72ada6127757480eef19a30e3d5df446730d54eeb29d0fa8638e59a0",
     "76a4752b56b447ad52b0b1ae573610e5e3e69684eabba4a5c21b63b49a8e46de"},
    {"speech", 12, 5, 36872,
     "decff7bf4a8a8b7d5545548354a48224b329034d52e028282f7c3d1cc34c7f8b",
     "bed7d05531d1a9fd14ef206daf15550be06a8284653b12745f6ba2361d864a95"},
};
// clang-format on

std::string case_name(const testing::TestParamInfo<digest_case>& p)
{
    // GoogleTest needs names that are unique within the suite and made of letters, digits and
    // underscores. The three fields are enough as long as no two rows share them, so a row that
    // differed only in its digests would need another part here.
    return std::string(p.param.signal) + "_" + std::to_string(p.param.qlev) + "_" +
           std::to_string(p.param.qbit);
}

// The one source of input for both the memory and the tool tests. The digests hold only for this
// length and seed, so changing either means new values for every row.
bytes signal_of(const digest_case& c)
{
    return signals::by_name(c.signal, SIGNAL_SIZE, 7);
}

// Holds no state of its own. It lets the two tests below share one table, so each row is checked
// in memory and through the tool against the same digests.
class Digests : public testing::TestWithParam<digest_case> {};

TEST_P(Digests, MemoryRuns)
{
    const digest_case& c = GetParam();
    const bytes input = signal_of(c);
    // Checked first, since a signal of another length would make every later mismatch misleading.
    ASSERT_EQ(input.size(), SIGNAL_SIZE);

    // The buffer is made as large as the stream may get, then cut to the size compress_blocks
    // returns, so that no unused bytes are hashed.
    bytes stream(compressed_bound(input.size()));
    // The table's qbit counts bits per code, while compress_blocks takes the highest depth index,
    // which is one less: qbit 4 becomes 3.
    stream.resize(compress_blocks(input.data(), input.size(), c.qlev, c.qbit - 1, stream.data()));
    // The size is compared as well as the digest because it says more on failure: a wrong size
    // points to a different depth choice or block count, a right size with a wrong digest to
    // different contents.
    EXPECT_EQ(stream.size(), c.stream_size);
    EXPECT_EQ(sha256(stream), c.stream_sha);

    // The division drops the partial block, leaving 600 blocks, so the decoded sound is 77 bytes
    // shorter than the input.
    const std::size_t blocks = input.size() / BLOCK_SIZE;
    bytes decoded(blocks * BLOCK_SIZE);
    const decode_progress p = decompress_blocks(stream.data(), stream.size(), true, decoded.data(), blocks + 1);
    // The digest below means something only for a complete decode: the run must report the end,
    // use up the whole stream and fill the expected length. The last of these is an ASSERT, so a
    // short result is not hashed.
    EXPECT_EQ(p.status, unpack_status::end);
    EXPECT_EQ(p.used, stream.size());
    ASSERT_EQ(p.written, decoded.size());
    EXPECT_EQ(sha256(decoded), c.decoded_sha);
}

// --- Through the built tool --------------------------------------------------------

TEST_P(Digests, ToolRuns)
{
    const digest_case& c = GetParam();
    const testing_support::scratch dir("kralopak-digest");
    // The input is written under the scratch directory, which is also handed to run_tool, so the
    // commands can use bare file names.
    ASSERT_TRUE(testing_support::write_file(dir.at("in.raw"), signal_of(c)));

    // The tool gets qbit as the table has it, without the subtraction made for compress_blocks in
    // MemoryRuns. Both routes must still give the same stream.
    const auto e = testing_support::run_tool(
        {"e", "in.raw", "out.kpk", std::to_string(c.qlev), std::to_string(c.qbit)}, dir.path());
    // An ASSERT, since out.kpk cannot be relied on after a failed run. The tool's error text goes
    // into the message.
    ASSERT_EQ(e.status, 0) << e.err;
    const bytes stream = testing_support::read_file(dir.at("out.kpk"));
    EXPECT_EQ(stream.size(), c.stream_size);
    EXPECT_EQ(sha256(stream), c.stream_sha);

    // Decoding takes no qlev or qbit: the depth, M and first sample are in each block's header. It
    // reads the file written by the run above, so the order of the two runs matters.
    const auto d = testing_support::run_tool({"d", "out.kpk", "out.raw"}, dir.path());
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(sha256(testing_support::read_file(dir.at("out.raw"))), c.decoded_sha);
}

// The first argument becomes a prefix, giving full names such as
// SameBytes/Digests.ToolRuns/sine_4_8, which can be used to run a single case.
INSTANTIATE_TEST_SUITE_P(SameBytes, Digests, testing::ValuesIn(DIGEST_CASES), case_name);

// --- The arithmetic the digests rest on ----------------------------------------

// The quantiser is exact single precision. On 32-bit x86 the default x87
// arithmetic evaluates in extended precision and changes codes (19 / (38 / 7)
// would give code 3, not 4); the build must use SSE arithmetic instead.
TEST(SameBytes, FloatsEvaluateInTheirOwnPrecision)
{
    // Zero means that float expressions are evaluated as float. Other values mean wider or unknown
    // evaluation, on which the digests cannot rest.
    EXPECT_EQ(FLT_EVAL_METHOD, 0);
    volatile std::int32_t m = 19;  // not folded at compile time
    // The range from -19 to 19 spans 38, so with 7 levels the step is about 5.43 and 19 divided by
    // it is 3.5, midway between codes 3 and 4. At such a tie the last bit of the arithmetic
    // decides the code, which makes it a sensitive probe.
    EXPECT_EQ(quantise(m, quant_step(-m, m, 7)), 4);
}

// --- The fast search's streams -----------------------------------------------
// The searching encoder at effort 1 over the same signals: its blocks
// packed as they are, so a build whose search takes another M, first
// sample or code anywhere fails here.

// The stream of the whole blocks of input coded by encode_blocks at
// the effort given and packed with pack_planes.
bytes searched_stream(const bytes& input, std::int32_t qlev, std::int32_t qbit, std::int32_t effort)
{
    // Whole blocks only, as in compress_blocks, so both kinds of stream cover the same 600 blocks.
    const std::size_t n = input.size() / BLOCK_SIZE;
    std::vector<chosen_block> blocks(n);
    // The search only chooses depth, M, first sample and codes for each block. Nothing is in
    // stream form until pack_planes runs below. As before, qbit - 1 turns a bit count into a depth
    // index.
    encode_blocks(input.data(), n, qlev, qbit - 1, effort, blocks.data());
    bytes stream(compressed_bound(input.size()));
    std::size_t size = 0;
    // Blocks differ in length with their depth, so the next position is known only from what
    // pack_planes returns. The blocks must be packed in input order.
    for (const chosen_block& c : blocks) size += pack_planes(stream.data() + size, c.depth, c.block);
    stream.resize(size);
    return stream;
}

// Like digest_case but without a decoded digest: these rows pin down only what the search writes.
// A digest may match one in DIGEST_CASES, as for noise at qlev 12 and qbit 5, where both encoders
// give the same stream.
struct search_digest_case {
    const char* signal;  // a name for signals::by_name, seed 7
    std::int32_t qlev;
    std::int32_t qbit;
    std::size_t stream_size;
    const char* stream_sha;
};

void PrintTo(const search_digest_case& c, std::ostream* os)
{
    *os << c.signal << " qlev " << c.qlev << " qbit " << c.qbit;
}

// clang-format off
const search_digest_case SEARCH_DIGEST_CASES[] = {
    {"silence", 2, 4, 21000,
     "bf4a8d4c5d31bb83c845f1ca1ac4233252764aa3976100f28ea2cfdc6cba460c"},
    {"silence", 4, 8, 21000,
     "bf4a8d4c5d31bb83c845f1ca1ac4233252764aa3976100f28ea2cfdc6cba460c"},
    {"silence", 12, 5, 21000,
     "bf4a8d4c5d31bb83c845f1ca1ac4233252764aa3976100f28ea2cfdc6cba460c"},
    {"silence", 16, 8, 21000,
     "bf4a8d4c5d31bb83c845f1ca1ac4233252764aa3976100f28ea2cfdc6cba460c"},
    {"square", 2, 4, 21000,
     "9947b83c1efa1a1a53d0a3ce5990c94897936b45c75a31f90b6538fe75080067"},
    {"square", 4, 8, 21000,
     "d4828bc806d6d2885b9a7a3f0f94601be40fe0ba724b23bb4a3d396774a52ef7"},
    {"square", 12, 5, 21000,
     "9b66510bb64807143feaf61d8303ade2964389747ea37294646e072af178a77c"},
    {"square", 16, 8, 21000,
     "9dfd7ca94bd85292935a3098fce86c9b1ad521df4d97b203f5e4b80ef6de6b3f"},
    {"sine", 2, 4, 78600,
     "71e17377bd7f79dacaf18e530e206acbd83402d530ac373881ab634ce978ddc1"},
    {"sine", 4, 8, 59400,
     "39749ad1b19d7dd9e7c349c6d5818866aa6aa10c8ef49615f91d06091cfcd646"},
    {"sine", 12, 5, 36360,
     "dab35db04fac2239b359006f7b3c408fa185bd2551a9b21ff55ff0cf6be02f07"},
    {"sine", 16, 8, 21000,
     "2e2e437b25f7b2ed740e3d11f20e02fc99274a95e7725b3fa6d4f11029a16641"},
    {"walk", 2, 4, 59400,
     "0aad856ef7fc346cddb6c5c2b9248a31c6f29e7e6e67b795562d63728cf44f60"},
    {"walk", 4, 8, 40200,
     "b88aaeb82d86d8a6e48dd05cc494ef668e45564a2993fc550c02230ad4d906b2"},
    {"walk", 12, 5, 21000,
     "f247e110b82c9096965f4cef1e19551b3cc7cbf2c6bded45ec6bb5ae3191033a"},
    {"walk", 16, 8, 21000,
     "a2d2e27e322b8e1bda477d44f3f2a9ce17c976d2f6941bcbcc34afb2ea51e5fc"},
    {"noise", 2, 4, 78600,
     "e3802a0854659a7da96badca541dfb2d36cec490beee0e705c29849da814e80d"},
    {"noise", 4, 8, 135336,
     "208f8f80e1e8944254b12e30bf2154cb11cb63e42c20c5c5a9903097f4f8d5cb"},
    {"noise", 12, 5, 97800,
     "01c3fd2ac5a4fe20972553b168a2db82b0b045eb45becb72eed0859328ea9ac8"},
    {"noise", 16, 8, 78728,
     "eddf3cd617513c7afb7a6ff0515902bec49b2f79e2ee3aeee5154f6b7258519f"},
    {"speech", 2, 4, 63272,
     "5fe9f763c5743e6ae454b399731680f2d18135e7ec290816fa903ca8b29ab4d9"},
    {"speech", 4, 8, 53416,
     "5431bc0f967e0b4bf7e95fefb474d73c3d11b6e679553a6a8bb84d5a4c3cbb8a"},
    {"speech", 12, 5, 32616,
     "9be6b7876d1030a427dfd892efa29cec506e0cf5c8b4b32bfe8b66fbb34cc2eb"},
    {"speech", 16, 8, 28360,
     "754cca70b97cd88836b92bea5a9cbe7024944330e0ae06fed9a89f06a9bcd805"},
};
// clang-format on

std::string search_case_name(const testing::TestParamInfo<search_digest_case>& p)
{
    // Unique within this table. A name may also occur among the Digests cases, such as noise_4_8,
    // but the suite name keeps them apart.
    return std::string(p.param.signal) + "_" + std::to_string(p.param.qlev) + "_" + std::to_string(p.param.qbit);
}

// A separate fixture because the parameter type differs from that of Digests.
class SearchDigests : public testing::TestWithParam<search_digest_case> {};

TEST_P(SearchDigests, FastEffortStreams)
{
    const search_digest_case& c = GetParam();
    // The input is generated with the same length and seed as in signal_of, so sizes can be
    // compared between the tables: square at qlev 4 and qbit 8 takes 21000 bytes here and 136200
    // there.
    const bytes stream = searched_stream(signals::by_name(c.signal, SIGNAL_SIZE, 7), c.qlev, c.qbit, SEARCH_FAST);
    EXPECT_EQ(stream.size(), c.stream_size);
    EXPECT_EQ(sha256(stream), c.stream_sha);
}

INSTANTIATE_TEST_SUITE_P(SameBytes, SearchDigests, testing::ValuesIn(SEARCH_DIGEST_CASES), search_case_name);

// --- Through the library's stream runs, on any number of threads -----------------

// The same digests through kralopak_encode_stream and kralopak_decode_stream
// on 1, 2 and 7 threads and one per processor (0): the threaded runs write
// the very bytes of the one-thread run. Effort 1 streams too.
struct thread_case {
    const char* signal;
    std::int32_t qlev;
    std::int32_t qbit;
    // Says which table the digests come from: 0 for DIGEST_CASES, 1 for SEARCH_DIGEST_CASES.
    std::int32_t effort;
    const char* stream_sha;
    const char* decoded_sha;  // null: not checked
    int threads;
};

void PrintTo(const thread_case& c, std::ostream* os)
{
    *os << c.signal << " qlev " << c.qlev << " qbit " << c.qbit << " effort " << c.effort << " on " << c.threads
        << " threads";
}

// Crosses four thread counts with 14 rows, five each of speech and noise and four searched ones of
// speech, which gives 56 cases. The digests are taken from the tables above and not written again,
// so new values there apply here too.
std::vector<thread_case> thread_cases()
{
    std::vector<thread_case> out;
    for (const int threads : {1, 2, 7, 0}) {
        for (const digest_case& c : DIGEST_CASES) {
            // Wrapped in std::string so that the text is compared, not the addresses of two
            // literals.
            if (std::string(c.signal) == "speech" || std::string(c.signal) == "noise") {
                out.push_back({c.signal, c.qlev, c.qbit, 0, c.stream_sha, c.decoded_sha, threads});
            }
        }
        for (const search_digest_case& c : SEARCH_DIGEST_CASES) {
            if (std::string(c.signal) == "speech") {
                // The effort of 1 must select the same search as SEARCH_FAST, since these rows
                // reuse the digests FastEffortStreams checks. The null digest makes the test stop
                // after encoding.
                out.push_back({c.signal, c.qlev, c.qbit, 1, c.stream_sha, nullptr, threads});
            }
        }
    }
    return out;
}

// Serves a block of memory as an input stream. The context is a pair of read position and bytes
// left, which the calls change, so one pair serves for one run only.
kralopak_status read_memory(void* context, std::uint8_t* dst, std::size_t room, std::size_t* got)
{
    // Bound by reference, so the updates below reach the caller's pair. With a copy, every call
    // would return the first bytes again.
    auto& [data, left] = *static_cast<std::pair<const std::uint8_t*, std::size_t>*>(context);
    // With 100 bytes left and room for 64, successive calls give 64, 36 and then 0. The end of the
    // input shows as a count of 0 with an OK status, not as an error.
    const std::size_t n = room < left ? room : left;
    std::copy(data, data + n, dst);
    data += n;
    left -= n;
    *got = n;
    return KRALOPAK_OK;
}

// The context must point to a bytes vector. Data is appended in the order of the calls and without
// a lock, so the calls must come one at a time and in stream order, however many threads do the
// coding.
kralopak_status write_memory(void* context, const std::uint8_t* data, std::size_t size)
{
    static_cast<bytes*>(context)->insert(static_cast<bytes*>(context)->end(), data, data + size);
    return KRALOPAK_OK;
}

class ThreadDigests : public testing::TestWithParam<thread_case> {};

TEST_P(ThreadDigests, LibraryStreamRuns)
{
    const thread_case& c = GetParam();
    // Long enough for many chunks: the signal eight times over.
    bytes input;
    for (int i = 0; i < 8; ++i) {
        const bytes s = signals::by_name(c.signal, SIGNAL_SIZE, 7);
        // The first seven copies lose their 77 extra bytes, so each copy starts on a block
        // boundary. Otherwise the second copy would be cut into blocks 77 samples out of step and
        // its digest would differ. The last copy keeps its tail, so the run also meets a partial
        // block.
        input.insert(input.end(), s.begin(), s.end() - (i < 7 ? 77 : 0));
    }
    kralopak_params p;
    // The defaults go in first, as a later call would overwrite the fields set below.
    kralopak_params_default(&p);
    p.qlev = c.qlev;
    // A bit count, as the tool takes it, not a depth index.
    p.qbit = c.qbit;
    p.effort = c.effort;
    p.threads = c.threads;
    std::pair<const std::uint8_t*, std::size_t> in{input.data(), input.size()};
    bytes stream;
    ASSERT_EQ(kralopak_encode_stream(&p, read_memory, &in, write_memory, &stream, nullptr), KRALOPAK_OK);
    // Eight copies of the fixed stream.
    const std::size_t one = stream.size() / 8;
    for (int i = 0; i < 8; ++i) {
        // Blocks carry their own header and do not depend on their neighbours, so equal copies of
        // the signal must give equal pieces of the stream. Hashing each piece shows which copy
        // went wrong, for instance where chunks of different threads meet.
        EXPECT_EQ(sha256(bytes(stream.begin() + i * static_cast<std::ptrdiff_t>(one),
                               stream.begin() + (i + 1) * static_cast<std::ptrdiff_t>(one))),
                  c.stream_sha)
            << "copy " << i;
    }
    // Searched rows have no decoded digest and end here.
    if (c.decoded_sha == nullptr) return;
    // A new pair over the finished stream, since the encoding run has used up its own.
    std::pair<const std::uint8_t*, std::size_t> coded{stream.data(), stream.size()};
    bytes decoded;
    ASSERT_EQ(kralopak_decode_stream(&p, read_memory, &coded, write_memory, &decoded, nullptr), KRALOPAK_OK);
    const std::size_t each = decoded.size() / 8;
    // The first piece is cut from the front and the last from the back, so bytes missing or added
    // anywhere would move at least one of them and change its digest.
    EXPECT_EQ(sha256(bytes(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(each))), c.decoded_sha);
    EXPECT_EQ(sha256(bytes(decoded.end() - static_cast<std::ptrdiff_t>(each), decoded.end())), c.decoded_sha);
}

INSTANTIATE_TEST_SUITE_P(SameBytes, ThreadDigests, testing::ValuesIn(thread_cases()),
                         [](const testing::TestParamInfo<thread_case>& p) {
                             // Effort and thread count are needed for unique names: speech at qlev
                             // 4 and qbit 8 comes from both tables and runs at four thread counts,
                             // one of them as speech_4_8_effort1_T7.
                             return std::string(p.param.signal) + "_" + std::to_string(p.param.qlev) + "_" +
                                    std::to_string(p.param.qbit) + "_effort" + std::to_string(p.param.effort) + "_T" +
                                    std::to_string(p.param.threads);
                         });

}  // namespace
}  // namespace kralopak
