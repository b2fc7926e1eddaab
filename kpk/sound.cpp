// Sound files in and out through libsndfile (sound.h).
#include "sound.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "library_io.h"
#include "mix.h"

namespace kpk {

namespace {

// Frames converted at a time.
constexpr std::size_t FRAMES_AT_A_TIME = 4096;

std::string format_name(int format)
{
    SF_FORMAT_INFO fi{};
    fi.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) != 0 || fi.name == nullptr) {
        return "unknown";
    }
    return fi.name;
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void put_tag(std::vector<std::uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(tag[i]));
    }
}

}  // namespace

// --- Reading ------------------------------------------------------------------

sound_reader::~sound_reader()
{
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

sf_count_t sound_reader::file_length(void* self)
{
    const sound_reader& r = *static_cast<sound_reader*>(self);
    const std::uint64_t n = r.in_->size();
    // A pipe: as long as it goes.
    return r.endless_ || n == kralopak::SIZE_UNKNOWN ||
                   n > static_cast<std::uint64_t>(std::numeric_limits<sf_count_t>::max())
               ? std::numeric_limits<sf_count_t>::max()
               : static_cast<sf_count_t>(n);
}

sf_count_t sound_reader::seek_to(sf_count_t offset, int whence, void* self)
{
    source& in = *static_cast<sound_reader*>(self)->in_;
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<sf_count_t>(in.position());
    } else if (whence == SEEK_END) {
        base = file_length(self);
    }
    if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset) || base + offset < 0) {
        return -1;
    }
    in.seek(static_cast<std::uint64_t>(base + offset));
    return base + offset;
}

sf_count_t sound_reader::read_bytes(void* dst, sf_count_t count, void* self)
{
    sound_reader& r = *static_cast<sound_reader*>(self);
    if (count <= 0) {
        return 0;
    }
    std::size_t n = source::READ_FAILED;
    try {
        n = r.in_->read_full(static_cast<std::uint8_t*>(dst), static_cast<std::size_t>(count));
    } catch (...) {
        // Nothing may leave a callback through libsndfile: memory that ran
        // out fails the read, told as such (library_io.h).
        kralopak::note_callback_exception();
        r.read_error_ = ENOMEM;
        return 0;
    }
    if (n == source::READ_FAILED) {
        // libsndfile sees an end; the run sees the failure.
        r.read_error_ = r.in_->error();
        return 0;
    }
    return static_cast<sf_count_t>(n);
}

sf_count_t sound_reader::write_bytes(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t sound_reader::tell(void* self)
{
    return static_cast<sf_count_t>(static_cast<sound_reader*>(self)->in_->position());
}

namespace {

// The frames a header declares, from libsndfile's count of a file it sees
// without an end, or -1 where the header does not say: no count, one made
// from that endless length (above 2^48), or the data size a streaming
// writer puts for "unknown" (0xFFFFFFFF, or SoX's 0x7FFFF000) over 1 to 8
// bytes a channel.
std::int64_t declared_frames(sf_count_t frames, int channels)
{
    if (frames < 0 || frames > (sf_count_t{1} << 48)) {
        return -1;
    }
    for (const sf_count_t unknown : {sf_count_t{0xFFFFFFFF}, sf_count_t{0x7FFFF000}}) {
        for (sf_count_t frame_bytes = 1; frame_bytes <= 8 * sf_count_t{channels}; ++frame_bytes) {
            if (frames == unknown / frame_bytes) {
                return -1;
            }
        }
    }
    return static_cast<std::int64_t>(frames);
}

}  // namespace

namespace {

// Containers whose readers take the sound front to back and stop where the
// data ends, whatever the length of the file, told by their first bytes:
// these stream from a pipe. Others may rely on the file's length, which a
// pipe does not have, so they are read whole first.
bool streams_from_a_pipe(const std::uint8_t* head, std::size_t n)
{
    const auto is = [&](std::size_t at, const char* tag) { return n >= at + 4 && std::memcmp(head + at, tag, 4) == 0; };
    return ((is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64")) && is(8, "WAVE")) ||  // WAV, WAVEX, RF64
           (is(0, "riff") && is(4, "\x2e\x91\xcf\x11")) ||                          // W64
           (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) ||                   // AIFF
           is(0, ".snd") || is(0, "dns.") ||                                        // AU
           is(0, "caff") || is(0, "fLaC") || is(0, "OggS");
}

}  // namespace

bool sound_reader::open_once(source& in)
{
    io_ = SF_VIRTUAL_IO{file_length, seek_to, read_bytes, write_bytes, tell};
    // The count the header declares: libsndfile cuts it to the length of a
    // file it knows to be shorter, but not of one that it sees without an
    // end, as a pipe is seen. A pipe is read so anyway; a file of a format
    // that streams from a pipe (whose readers take such a length as it
    // comes) is looked at that way once, for its header, before it is
    // opened for reading. Other formats' counts come from the length.
    SF_INFO endless{};
    if (in.seekable() && streams_) {
        endless_ = true;
        in.seek(0);
        SNDFILE* header = sf_open_virtual(&io_, SFM_READ, &endless, this);
        endless_ = false;
        if (header != nullptr) {
            sf_close(header);
        }
        // A reader that looked for the end it was told is not there (Ogg)
        // failed a read that the real open does not make.
        read_error_ = 0;
    }
    in.seek(0);
    SF_INFO si{};
    file_ = sf_open_virtual(&io_, SFM_READ, &si, this);
    if (file_ == nullptr) {
        why_ = sf_strerror(nullptr);
        return false;
    }
    const SF_INFO& header = in.seekable() ? endless : si;
    declared_ = !in.seekable() || streams_ ? declared_frames(header.frames, header.channels) : -1;
    if (si.channels < 1 || si.samplerate < 1) {
        why_ = "no channels or no sample rate in the file";
        sf_close(file_);
        file_ = nullptr;
        return false;
    }
    info_.rate = si.samplerate;
    info_.channels = si.channels;
    info_.frames = si.frames >= 0 && si.frames != std::numeric_limits<sf_count_t>::max()
                       ? static_cast<std::int64_t>(si.frames)
                       : -1;
    info_.format = format_name(si.format & SF_FORMAT_TYPEMASK);
    info_.encoding = format_name(si.format & SF_FORMAT_SUBMASK);
    info_.tags = read_tags(file_);
    return true;
}

namespace {

// The fault of a WAV header that libsndfile refused, read from the first
// 64 KiB of in, or empty when none is found there.
std::string wav_header_problem(source& in)
{
    std::uint8_t h[65536];
    in.seek(0);
    const std::size_t n = in.read_full(h, sizeof h);
    if (n == source::READ_FAILED || n < 12 || std::memcmp(h + 8, "WAVE", 4) != 0) {
        return "";
    }
    const bool big = std::memcmp(h, "RIFX", 4) == 0;
    const auto u16 = [&](std::size_t at) {
        return big ? static_cast<unsigned>(h[at] << 8 | h[at + 1]) : static_cast<unsigned>(h[at + 1] << 8 | h[at]);
    };
    const auto u32 = [&](std::size_t at) {
        return big ? static_cast<std::uint32_t>(u16(at)) << 16 | u16(at + 2)
                   : static_cast<std::uint32_t>(u16(at + 2)) << 16 | u16(at);
    };
    bool format = false;
    int data_chunks = 0;
    std::string fault;
    for (std::size_t at = 12; at + 8 <= n;) {
        const std::uint32_t size = u32(at + 4);
        if (std::memcmp(h + at, "fmt ", 4) == 0 && at + 8 + 16 <= n && size >= 16) {
            format = true;
            const std::size_t f = at + 8;
            const unsigned tag = u16(f);
            const unsigned bits = u16(f + 14);
            const std::uint32_t rate = u32(f + 4);
            if (u16(f + 2) == 0) {
                fault = "its format chunk gives no channels";
            } else if (rate == 0 || rate > 0x7FFFFFFFu) {
                fault = "its format chunk gives a sample rate of " + std::to_string(rate) +
                        " Hz (a rate is 1 to 2147483647 Hz)";
            } else if (bits == 0) {
                fault = "its format chunk gives 0 bits a sample";
            } else if (tag == 0xFFFE && size >= 40 && f + 40 <= n) {
                // The extensible form: valid bits, then a sub-format GUID
                // whose last 14 bytes are the standard ones for a format tag.
                static const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
                const unsigned valid = u16(f + 18);
                const unsigned sub = static_cast<unsigned>(h[f + 25] << 8 | h[f + 24]);
                if (std::memcmp(h + f + 26, tail, sizeof tail) != 0) {
                    fault = "its extensible format chunk has a sub-format that is no format tag's";
                } else if (valid > bits) {
                    fault = "its extensible format chunk gives " + std::to_string(valid) + " valid bits in a " +
                            std::to_string(bits) + "-bit sample";
                } else if (sub == 3 && bits != 32 && bits != 64) {
                    fault = "its extensible format chunk gives floating-point samples of " + std::to_string(bits) +
                            " bits (they are 32 or 64)";
                } else if (sub != 1 && sub != 3) {
                    char code[8];
                    std::snprintf(code, sizeof code, "0x%04X", sub);
                    fault = std::string("its extensible format chunk has sub-format ") + code +
                            ", which libsndfile does not read";
                }
            }
        } else if (std::memcmp(h + at, "data", 4) == 0) {
            if (!format) {
                return "its data chunk comes before any format chunk";
            }
            ++data_chunks;
            if (data_chunks > 1) {
                return "it has two data chunks (a WAV file has one)";
            }
            if (size == 0xFFFFFFFFu) {
                break;  // to the end: nothing follows
            }
        }
        if (!fault.empty()) {
            return fault;
        }
        at += 8 + static_cast<std::size_t>(size) + (size & 1);
    }
    return fault;
}

}  // namespace

bool sound_reader::open(source& in)
{
    in_ = &in;
    in.keep_all(true);
    bool ok = false;
    bool whole = false;
    std::uint8_t head[12];
    const std::size_t n = in.read_full(head, sizeof head);
    if (n == source::READ_FAILED) {
        read_error_ = in.error();
    } else {
        streams_ = streams_from_a_pipe(head, n);
        if (in.seekable() || streams_) {
            ok = open_once(in);
            // From a pipe, the reader wants what lies ahead of the data that
            // has arrived.
            whole = !ok && !in.seekable() && read_error_ == 0 && in.ahead();
        } else {
            whole = true;
        }
    }
    if (whole) {
        // The whole pipe, then open it once more.
        if (!in.read_all()) {
            read_error_ = in.error();
        } else {
            info_.read_whole = true;
            ok = open_once(in);
        }
    }
    if (!ok && read_error_ == 0) {
        wav_problem_ = wav_header_problem(in);
    }
    in.keep_all(false);
    if (!ok && read_error_ == EFBIG) {
        why_ = "more than " + std::to_string(source::HELD_MAX >> 20) +
               " MiB of a sound file's header or of a format that is read whole from a pipe: give the file by name";
    } else if (!ok && read_error_ != 0) {
        why_ = std::strerror(read_error_);
    }
    if (ok) {
        frames_.resize(FRAMES_AT_A_TIME * static_cast<std::size_t>(info_.channels));
    }
    return ok;
}

std::size_t sound_reader::read(std::uint8_t* dst, std::size_t room)
{
    const std::size_t want = room < FRAMES_AT_A_TIME ? room : FRAMES_AT_A_TIME;
    const sf_count_t got = sf_readf_double(file_, frames_.data(), static_cast<sf_count_t>(want));
    if (read_error_ != 0 || sf_error(file_) != SF_ERR_NO_ERROR || got < 0) {
        why_ = read_error_ == ESPIPE ? "this format goes back in the file, which a pipe cannot: give it by name"
               : read_error_ != 0    ? std::strerror(read_error_)
                                     : sf_strerror(file_);
        return READ_FAILED;
    }
    frames_read_ += static_cast<std::uint64_t>(got);
    if (got == 0 && declared_ >= 0 && frames_read_ < static_cast<std::uint64_t>(declared_)) {
        why_ = "the sound ends after " + std::to_string(frames_read_) + " of the " + std::to_string(declared_) +
               " frames its header declares";
        return READ_FAILED;
    }
    const std::size_t n = static_cast<std::size_t>(got);
    kralopak::mix::mix_frames(frames_.data(), n, static_cast<std::size_t>(info_.channels), dst);
    return n;
}

std::size_t sound_reader::read_into(void* self, std::uint8_t* dst, std::size_t room)
{
    return static_cast<sound_reader*>(self)->read(dst, room);
}

// --- Writing ------------------------------------------------------------------

std::vector<std::uint8_t> wav_header(std::uint64_t samples, int rate)
{
    // An odd count of samples is followed by a pad byte, which the RIFF
    // size counts and the data size does not.
    const bool known = samples <= WAV_SAMPLES_MAX && samples + (samples & 1) <= WAV_SAMPLES_MAX;
    std::vector<std::uint8_t> h;
    put_tag(h, "RIFF");
    put_le(h, known ? 36 + samples + (samples & 1) : WAV_SIZE_UNKNOWN, 4);
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    put_le(h, 16, 4);                                // the format chunk's size
    put_le(h, 1, 2);                                 // PCM
    put_le(h, 1, 2);                                 // one channel
    put_le(h, static_cast<std::uint64_t>(rate), 4);  // samples a second
    put_le(h, static_cast<std::uint64_t>(rate), 4);  // bytes a second
    put_le(h, 1, 2);                                 // bytes a frame
    put_le(h, 8, 2);                                 // bits a sample
    put_tag(h, "data");
    put_le(h, known ? samples : WAV_SIZE_UNKNOWN, 4);
    return h;
}

wav_writer::~wav_writer()
{
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

sf_count_t wav_writer::file_length(void* self)
{
    return static_cast<sf_count_t>(static_cast<wav_writer*>(self)->end_);
}

sf_count_t wav_writer::seek_to(sf_count_t offset, int whence, void* self)
{
    wav_writer& w = *static_cast<wav_writer*>(self);
    const sf_count_t base = whence == SEEK_CUR ? static_cast<sf_count_t>(w.pos_)
                                               : (whence == SEEK_END ? static_cast<sf_count_t>(w.end_) : 0);
    if (base + offset < 0) {
        return -1;
    }
    const std::uint64_t at = w.out_->seek(base + offset, kralopak::seek_from::start);
    if (at == kralopak::SEEK_FAILED) {
        w.write_error_ = w.out_->error();
        return -1;
    }
    w.pos_ = at;
    return static_cast<sf_count_t>(at);
}

sf_count_t wav_writer::read_bytes(void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t wav_writer::write_bytes(const void* data, sf_count_t count, void* self)
{
    wav_writer& w = *static_cast<wav_writer*>(self);
    if (count <= 0) {
        return 0;
    }
    if (!w.out_->write(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count))) {
        w.write_error_ = w.out_->error();
        return 0;
    }
    w.pos_ += static_cast<std::uint64_t>(count);
    w.end_ = w.pos_ > w.end_ ? w.pos_ : w.end_;
    return count;
}

sf_count_t wav_writer::tell(void* self)
{
    return static_cast<sf_count_t>(static_cast<wav_writer*>(self)->pos_);
}

void wav_writer::failed()
{
    why_ = write_error_ != 0 ? std::strerror(write_error_)
                             : (file_ != nullptr ? sf_strerror(file_) : sf_strerror(nullptr));
}

bool wav_writer::can_go_back(kralopak::output_file& out)
{
    const std::uint64_t at = out.seek(0, kralopak::seek_from::current);
    if (at == kralopak::SEEK_FAILED) {
        return false;
    }
    const std::uint64_t end = out.seek(0, kralopak::seek_from::end);
    if (end != at) {
        out.seek(static_cast<std::int64_t>(at), kralopak::seek_from::start);
    }
    return at == 0 && end == 0;
}

bool wav_writer::open(kralopak::output_file& out, int rate, std::uint64_t samples, const tag_list& tags)
{
    out_ = &out;
    if (can_go_back(out)) {
        io_ = SF_VIRTUAL_IO{file_length, seek_to, read_bytes, write_bytes, tell};
        SF_INFO si{};
        si.samplerate = rate;
        si.channels = 1;
        rf64_ = samples != WAV_SIZE_UNKNOWN && samples > WAV_SAMPLES_MAX;
        si.format = (rf64_ ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_U8;
        file_ = sf_open_virtual(&io_, SFM_WRITE, &si, this);
        if (file_ == nullptr) {
            failed();
            return false;
        }
        left_out_ = write_tags(file_, tags);
        return true;
    }
    for (const auto& t : tags) {
        left_out_.push_back(t.first);
    }
    streamed_ = true;
    const std::vector<std::uint8_t> h = wav_header(samples, rate);
    return write(h.data(), h.size());
}

bool wav_writer::write(const std::uint8_t* data, std::size_t size)
{
    if (file_ != nullptr) {
        if (!rf64_ && size > WAV_SAMPLES_MAX - samples_) {
            why_ = "more than " + std::to_string(WAV_SAMPLES_MAX) +
                   " samples, too many for a WAV file's sizes, and the input's length was not known ahead for RF64 "
                   "(decode from a file, or with --raw)";
            return false;
        }
        const sf_count_t n = sf_write_raw(file_, data, static_cast<sf_count_t>(size));
        if (n != static_cast<sf_count_t>(size)) {
            failed();
            return false;
        }
        samples_ += size;
        return true;
    }
    if (write_bytes(data, static_cast<sf_count_t>(size), this) != static_cast<sf_count_t>(size)) {
        failed();
        return false;
    }
    return true;
}

int wav_writer::write_from(void* self, const std::uint8_t* data, std::size_t size)
{
    return static_cast<wav_writer*>(self)->write(data, size) ? 1 : 0;
}

bool wav_writer::finish()
{
    if (file_ == nullptr) {
        // The data chunk of kpk's own header ends on an even byte.
        const std::uint8_t pad = 0;
        if (write_error_ == 0 && streamed_ && (end_ - WAV_HEADER_BYTES) % 2 != 0 && !write(&pad, 1)) {
            return false;
        }
        return write_error_ == 0;
    }
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0 || write_error_ != 0) {
        why_ = write_error_ != 0 ? std::strerror(write_error_) : sf_error_number(closed);
        return false;
    }
    return true;
}

}  // namespace kpk
