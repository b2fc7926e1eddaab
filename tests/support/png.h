// A PNG image read back as grey levels, for tests that render a drawing
// and look at where its ink lies. The one place in the tests that knows
// libpng.
#ifndef KRALOPAK_TESTS_PNG_H
#define KRALOPAK_TESTS_PNG_H

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kralopak::testing_support {

struct grey_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row, 0 black .. 255 white (on white where transparent)
};

// Reads the PNG file p. Returns the image, or one of width 0 when p cannot
// be read as a PNG. Never throws beyond std::bad_alloc.
inline grey_image read_png(const std::filesystem::path& p)
{
    grey_image out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str())) {
        return out;
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr)) {
        return out;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels = std::move(pixels);
    return out;
}

}  // namespace kralopak::testing_support

#endif
