// The statuses of kralopak_file.h and what an input's first bytes are.
#include "file_format.h"
#include "kralopak_file.h"

using namespace kralopak::file_format;

extern "C" {

// Gives each file status a fixed English text, and sorts an input into one of four kinds from its
// first bytes, by their distance from the magic and then by the depth-byte range.
const char* kralopak_file_status_text(kralopak_file_status status)
{
    switch (status) {
    case KRALOPAK_FILE_OK:
        return "done";
    case KRALOPAK_FILE_NOT_KPK:
        return "not a .kpk file";
    case KRALOPAK_FILE_BAD_HEADER:
        return "damaged or unknown header";
    case KRALOPAK_FILE_CUT:
        return "the file is cut short";
    case KRALOPAK_FILE_DAMAGED:
        return "the file is damaged";
    case KRALOPAK_FILE_CHECKSUM:
        return "checksum mismatch";
    case KRALOPAK_FILE_NEED_INPUT:
        return "more input needed";
    case KRALOPAK_FILE_NO_ROOM:
        return "no room for the output";
    case KRALOPAK_FILE_INVALID:
        return "invalid argument";
    case KRALOPAK_FILE_BAD_TAG:
        return "a tag the file cannot hold";
    case KRALOPAK_FILE_READ_FAILED:
        return "read failed";
    case KRALOPAK_FILE_WRITE_FAILED:
        return "write failed";
    case KRALOPAK_FILE_NO_MEMORY:
        return "out of memory";
    }
    // Reached by a value outside the enum, which a C caller can pass, so the result is never null.
    return "unknown status";
}

kralopak_file_kind kralopak_file_sniff(const uint8_t* first, size_t n)
{
    // A bare stream has no header, so empty input is a valid one of zero blocks; returning here
    // also keeps first[0] below readable.
    if (n == 0 || first == nullptr) {
        return KRALOPAK_FILE_KIND_BARE;
    }
    const int differ = magic_differences(first, n);
    // A short prefix is enough: the three bytes 0x8B 'K' 'P' already give 0.
    if (differ == 0) {
        return KRALOPAK_FILE_KIND_KPK;
    }
    // Needs all eight bytes: a lone 0x05 also differs in one place but may start a bare stream.
    if (differ == 1 && n >= sizeof MAGIC) {
        return KRALOPAK_FILE_KIND_DAMAGED;
    }
    return first[0] <= 7 ? KRALOPAK_FILE_KIND_BARE : KRALOPAK_FILE_KIND_OTHER;
}

}  // extern "C"
