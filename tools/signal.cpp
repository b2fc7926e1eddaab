// Development helper for demos, benchmarks and corpora.
//
//   kralopak-signal gen KIND BYTES [SEED] > file   KIND: silence square sine noise walk speech
//   kralopak-signal maxerr ORIGINAL DECODED         prints sizes and the largest sample error
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/signals.h"

namespace {

bool read_all(const char* name, std::vector<unsigned char>& data)
{
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "kralopak-signal: cannot open '%s': %s\n", name, std::strerror(errno));
        return false;
    }
    unsigned char buf[65536];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + got);
    }
    std::fclose(f);
    return true;
}

int gen(const char* kind, const char* bytes, const char* seed)
{
    // 64-bit counts, so that 32-bit builds make files above 4 GiB too.
    const std::uint64_t total = std::strtoull(bytes, nullptr, 10);
    const std::uint64_t s = seed ? std::strtoull(seed, nullptr, 10) : 1;
    // Made in pieces so that gigabytes stream through a fixed buffer.
    constexpr std::size_t PIECE = 1 << 20;
    for (std::uint64_t done = 0, part = 0; done < total; done += PIECE, ++part) {
        const std::size_t n = total - done < PIECE ? static_cast<std::size_t>(total - done) : PIECE;
        const auto sig = kralopak::signals::by_name(kind, n, s + part);
        if (sig.empty() && n != 0) {
            std::fprintf(stderr, "kralopak-signal: unknown kind '%s'\n", kind);
            return 2;
        }
        if (std::fwrite(sig.data(), 1, n, stdout) != n) {
            std::perror("kralopak-signal: write");
            return 1;
        }
    }
    return 0;
}

int maxerr(const char* a, const char* b)
{
    std::vector<unsigned char> x, y;
    if (!read_all(a, x) || !read_all(b, y)) {
        return 1;
    }
    const std::size_t n = x.size() < y.size() ? x.size() : y.size();
    int worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int e = std::abs(int(x[i]) - int(y[i]));
        worst = e > worst ? e : worst;
    }
    std::printf("%s: %zu bytes, %s: %zu bytes, largest sample error over %zu samples: %d\n", a, x.size(), b, y.size(),
                n, worst);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "gen") == 0) {
        return gen(argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
    }
    if (argc == 4 && std::strcmp(argv[1], "maxerr") == 0) {
        return maxerr(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: kralopak-signal gen KIND BYTES [SEED] | maxerr ORIGINAL DECODED\n");
    return 2;
}
