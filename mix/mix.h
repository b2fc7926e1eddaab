// How sound of any sample type and channel count becomes the codec's 8-bit
// unsigned mono samples, the same way in kpk and in every binding.
//
// Each sample is first a value x in -1..1: a b-bit signed integer s is
// s / 2^(b-1), an unsigned 8-bit u is (u - 128) / 128, floating-point
// samples are taken as they are. A frame's channels are averaged, in
// double precision, and the mean x becomes floor(128 + 128 x + 0.5),
// clamped to 0..255; NaN becomes 128. So 8-bit sound comes through
// unchanged and 16-bit sound is rounded to the nearest 8-bit value, halves
// upwards. Header-only; nothing here allocates, prints or throws.
#ifndef KRALOPAK_MIX_H
#define KRALOPAK_MIX_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kralopak::mix {

// The 8-bit sample for a value x in -1..1 (outside: clamped; NaN: 128).
inline std::uint8_t sample_of(double x)
{
    if (std::isnan(x)) {
        return 128;
    }
    const double v = std::floor(128.0 + 128.0 * x + 0.5);
    return static_cast<std::uint8_t>(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v));
}

// A sample of type T as a value in -1..1, as above: uint8_t, int16_t,
// float or double.
template <class T>
constexpr double value_of(T s)
{
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return (static_cast<double>(s) - 128.0) / 128.0;
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return static_cast<double>(s) / 32768.0;
    } else {
        static_assert(std::is_floating_point_v<T>, "uint8_t, int16_t, float or double samples");
        return static_cast<double>(s);
    }
}

// Mixes `frames` frames of `channels` samples each into one 8-bit sample
// a frame (one channel of uint8_t comes through as it is). Sample c of
// frame i is in[i * frame_step + c * channel_step]: interleaved frames
// have a frame_step of channels and a channel_step of 1, channels one
// after another a frame_step of 1 and a channel_step of frames.
// Requires: channels >= 1; in readable at every such index, out writable
// for frames bytes (they may not overlap).
template <class T>
void mix_frames(const T* in, std::size_t frames, std::size_t channels, std::size_t frame_step, std::size_t channel_step,
                std::uint8_t* out)
{
    for (std::size_t i = 0; i < frames; ++i, in += frame_step) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += value_of(in[c * channel_step]);
        }
        out[i] = sample_of(sum / static_cast<double>(channels));
    }
}

// mix_frames over interleaved frames.
template <class T>
void mix_frames(const T* in, std::size_t frames, std::size_t channels, std::uint8_t* out)
{
    mix_frames(in, frames, channels, channels, 1, out);
}

}  // namespace kralopak::mix

#endif
