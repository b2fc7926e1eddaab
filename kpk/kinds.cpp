// What an input is, by its first bytes (kinds.h).
#include "kinds.h"

#include <cstring>

#include "kralopak_file.h"
#include "source.h"

namespace kpk {

// The library's sniff decides first, and only what it calls other is compared with the known
// magics. When none of them matches, named stays empty.
input_look look_at(const std::uint8_t* first, std::size_t n)
{
    input_look look;
    switch (kralopak_file_sniff(first, n)) {
    case KRALOPAK_FILE_KIND_KPK:
        look.kind = input_kind::kpk;
        return look;
    case KRALOPAK_FILE_KIND_BARE:
        look.kind = input_kind::bare;
        return look;
    case KRALOPAK_FILE_KIND_DAMAGED:
        look.kind = input_kind::damaged_kpk;
        return look;
    case KRALOPAK_FILE_KIND_OTHER:
        break;
    }
    look.kind = input_kind::other;
    const auto is = [&](std::size_t at, const char* tag, std::size_t size) {
        // The length is tested before the bytes, so a short input is never read past its end:
        // "WAVE" at 8 needs n of at least 12.
        return n >= at + size && std::memcmp(first + at, tag, size) == 0;
    };
    struct known {
        bool matches;
        const char* name;
    };
    // RIFF and FORM also hold other formats, so their type at byte 8 must match too. The MP3 test
    // without a tag wants eleven set bits: FF FB passes, since FB & E0 is E0.
    const known kinds[] = {
        {(is(0, "RIFF", 4) || is(0, "RIFX", 4) || is(0, "RF64", 4)) && is(8, "WAVE", 4), "a WAV file"},
        {is(0, "FORM", 4) && (is(8, "AIFF", 4) || is(8, "AIFC", 4)), "an AIFF file"},
        {is(0, "fLaC", 4), "a FLAC file"},
        {is(0, "OggS", 4), "an Ogg file"},
        {is(0, ".snd", 4), "an AU file"},
        {is(0, "caff", 4), "a CAF file"},
        {is(0, "ID3", 3) || (n >= 2 && first[0] == 0xFF && (first[1] & 0xE0) == 0xE0), "an MP3 file"},
        {is(0, "\x1F\x8B", 2), "a gzip file"},
        {is(0, "\x28\xB5\x2F\xFD", 4), "a zstd file"},
        {is(0, "PK\x03\x04", 4), "a zip file"},
    };
    for (const known& k : kinds) {
        if (k.matches) {
            look.named = k.name;
            break;
        }
    }
    return look;
}

bool look_at(source& in, input_look& look)
{
    in.keep_all(true);
    std::uint8_t first[16];
    const std::size_t n = in.read_full(first, sizeof first);
    in.seek(0);
    in.keep_all(false);
    // Checked only after the seek and keep_all(false), so a failed read takes the same steps back;
    // look is then left untouched.
    if (n == source::READ_FAILED) {
        return false;
    }
    look = look_at(first, n);
    return true;
}

}  // namespace kpk
