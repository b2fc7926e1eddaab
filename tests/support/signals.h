// Generated test signals: 8-bit unsigned mono sound made on the spot, so no
// binary sample files are committed. Deterministic for a given seed.
#ifndef KRALOPAK_TESTS_SIGNALS_H
#define KRALOPAK_TESTS_SIGNALS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

namespace kralopak::signals {

// xorshift64*: small, fast, the same everywhere.
struct rng {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    std::uint32_t below(std::uint32_t n)
    {
        return static_cast<std::uint32_t>((next() >> 32) % n);
    }
};

inline rng make_rng(std::uint64_t seed)
{
    return rng{seed * 0x9E3779B97F4A7C15ull + 0x1234567ull};
}

inline std::uint8_t to_sample(double x)  // x in -1..1
{
    const double v = std::floor(127.5 + 127.5 * x + 0.5);
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline std::vector<std::uint8_t> silence(std::size_t n, std::uint8_t value = 128)
{
    return std::vector<std::uint8_t>(n, value);
}

// Full-scale square wave: 0 and 255, half a period of `half` samples each.
inline std::vector<std::uint8_t> square(std::size_t n, std::size_t half = 16)
{
    std::vector<std::uint8_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = (i / half) % 2 ? 255 : 0;
    }
    return s;
}

inline std::vector<std::uint8_t> sine(std::size_t n, double period = 40.0, double amplitude = 0.9)
{
    std::vector<std::uint8_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = to_sample(amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / period));
    }
    return s;
}

inline std::vector<std::uint8_t> noise(std::size_t n, std::uint64_t seed = 1)
{
    rng r = make_rng(seed);
    std::vector<std::uint8_t> s(n);
    for (auto& v : s) {
        v = static_cast<std::uint8_t>(r.next() >> 56);
    }
    return s;
}

// Random walk with steps of at most `max_step`, reflected at the ends.
inline std::vector<std::uint8_t> walk(std::size_t n, std::uint64_t seed = 1, int max_step = 6)
{
    rng r = make_rng(seed);
    std::vector<std::uint8_t> s(n);
    int v = 128;
    for (auto& x : s) {
        v += static_cast<int>(r.below(static_cast<std::uint32_t>(2 * max_step + 1))) - max_step;
        if (v < 0) {
            v = -v;
        }
        if (v > 255) {
            v = 510 - v;
        }
        x = static_cast<std::uint8_t>(v);
    }
    return s;
}

// Speech-like sound at 8 kHz: voiced stretches (a pitch with a few
// harmonics under a syllable envelope), noisy consonants and pauses.
inline std::vector<std::uint8_t> speech(std::size_t n, std::uint64_t seed = 1)
{
    rng r = make_rng(seed);
    std::vector<std::uint8_t> s(n);
    std::size_t i = 0;
    while (i < n) {
        const std::size_t len = 400 + r.below(2400);
        const std::uint32_t kind = r.below(10);
        const double pitch = 90.0 + r.below(160);
        const double gain = 0.2 + 0.07 * r.below(10);
        for (std::size_t j = 0; j < len && i < n; ++j, ++i) {
            const double t = static_cast<double>(j) / 8000.0;
            const double env = std::sin(std::numbers::pi * static_cast<double>(j) / static_cast<double>(len));
            double x = 0.0;
            if (kind < 6) {
                for (int h = 1; h <= 5; ++h) {
                    x += std::sin(2.0 * std::numbers::pi * pitch * h * t) / (h * 1.6);
                }
            } else if (kind < 8) {
                x = (static_cast<double>(r.below(2001)) - 1000.0) / 2500.0;
            }
            s[i] = to_sample(gain * env * x);
        }
    }
    return s;
}

// Signal by name: silence, square, sine, noise, walk, speech.
// Returns an empty vector for an unknown name.
inline std::vector<std::uint8_t> by_name(std::string_view name, std::size_t n, std::uint64_t seed = 1)
{
    if (name == "silence") {
        return silence(n);
    }
    if (name == "square") {
        return square(n);
    }
    if (name == "sine") {
        return sine(n);
    }
    if (name == "noise") {
        return noise(n, seed);
    }
    if (name == "walk") {
        return walk(n, seed);
    }
    if (name == "speech") {
        return speech(n, seed);
    }
    return {};
}

}  // namespace kralopak::signals

#endif
