// Sound files in and out through libsndfile (sound.h).
#include "sound.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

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

std::uint8_t sample_of(double x)
{
    if (std::isnan(x)) {
        return 128;
    }
    const double v = std::floor(128.0 + 128.0 * x + 0.5);
    return static_cast<std::uint8_t>(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v));
}

// --- Reading ------------------------------------------------------------------

sound_reader::~sound_reader()
{
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

sf_count_t sound_reader::file_length(void* self)
{
    const std::uint64_t n = static_cast<sound_reader*>(self)->in_->size();
    // A pipe: as long as it goes.
    return n == kralopak::SIZE_UNKNOWN || n > static_cast<std::uint64_t>(std::numeric_limits<sf_count_t>::max())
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
    const std::size_t n = r.in_->read_full(static_cast<std::uint8_t*>(dst), static_cast<std::size_t>(count));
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

bool sound_reader::open_once(source& in)
{
    in.seek(0);
    io_ = SF_VIRTUAL_IO{file_length, seek_to, read_bytes, write_bytes, tell};
    SF_INFO si{};
    file_ = sf_open_virtual(&io_, SFM_READ, &si, this);
    if (file_ == nullptr) {
        why_ = sf_strerror(nullptr);
        return false;
    }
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
    return true;
}

namespace {

// Containers whose readers take the sound front to back and stop where the
// data ends, whatever the length of the file, told by their first bytes:
// these stream from a pipe. Others may rely on the file's length, which a
// pipe does not have, so they are read whole first.
bool streams_from_a_pipe(const std::uint8_t* head, std::size_t n)
{
    const auto is = [&](std::size_t at, const char* tag) {
        return n >= at + 4 && std::memcmp(head + at, tag, 4) == 0;
    };
    return ((is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64")) && is(8, "WAVE")) ||  // WAV, WAVEX, RF64
           (is(0, "riff") && is(4, "\x2e\x91\xcf\x11")) ||                           // W64
           (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) ||                    // AIFF
           is(0, ".snd") || is(0, "dns.") ||                                         // AU
           is(0, "caff") || is(0, "fLaC") || is(0, "OggS");
}

}  // namespace

bool sound_reader::open(source& in)
{
    in_ = &in;
    in.keep_all(true);
    bool ok = false;
    bool whole = false;
    if (in.seekable()) {
        ok = open_once(in);
    } else {
        std::uint8_t head[12];
        const std::size_t n = in.read_full(head, sizeof head);
        if (n == source::READ_FAILED) {
            read_error_ = in.error();
        } else if (streams_from_a_pipe(head, n)) {
            ok = open_once(in);
            // The reader wants what lies ahead of the data that has arrived.
            whole = !ok && read_error_ == 0 && in.ahead();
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
    in.keep_all(false);
    if (!ok && read_error_ != 0) {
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
    const std::size_t n = static_cast<std::size_t>(got);
    const std::size_t channels = static_cast<std::size_t>(info_.channels);
    const double* frame = frames_.data();
    for (std::size_t i = 0; i < n; ++i, frame += channels) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += frame[c];
        }
        dst[i] = sample_of(sum / static_cast<double>(channels));
    }
    return n;
}

std::size_t sound_reader::read_into(void* self, std::uint8_t* dst, std::size_t room)
{
    return static_cast<sound_reader*>(self)->read(dst, room);
}

// --- Writing ------------------------------------------------------------------

std::vector<std::uint8_t> wav_header(std::uint64_t samples, int rate)
{
    const bool known = samples != WAV_SIZE_UNKNOWN && samples <= 0xFFFFFFFFu - 36;
    std::vector<std::uint8_t> h;
    put_tag(h, "RIFF");
    put_le(h, known ? 36 + samples : WAV_SIZE_UNKNOWN, 4);
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    put_le(h, 16, 4);                                  // the format chunk's size
    put_le(h, 1, 2);                                   // PCM
    put_le(h, 1, 2);                                   // one channel
    put_le(h, static_cast<std::uint64_t>(rate), 4);    // samples a second
    put_le(h, static_cast<std::uint64_t>(rate), 4);    // bytes a second
    put_le(h, 1, 2);                                   // bytes a frame
    put_le(h, 8, 2);                                   // bits a sample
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
    const sf_count_t base =
        whence == SEEK_CUR ? static_cast<sf_count_t>(w.pos_) : (whence == SEEK_END ? static_cast<sf_count_t>(w.end_) : 0);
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

bool wav_writer::open(kralopak::output_file& out, int rate, std::uint64_t samples)
{
    out_ = &out;
    if (can_go_back(out)) {
        io_ = SF_VIRTUAL_IO{file_length, seek_to, read_bytes, write_bytes, tell};
        SF_INFO si{};
        si.samplerate = rate;
        si.channels = 1;
        si.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
        file_ = sf_open_virtual(&io_, SFM_WRITE, &si, this);
        if (file_ == nullptr) {
            failed();
            return false;
        }
        return true;
    }
    streamed_ = true;
    const std::vector<std::uint8_t> h = wav_header(samples, rate);
    return write(h.data(), h.size());
}

bool wav_writer::write(const std::uint8_t* data, std::size_t size)
{
    if (file_ != nullptr) {
        const sf_count_t n = sf_write_raw(file_, data, static_cast<sf_count_t>(size));
        if (n != static_cast<sf_count_t>(size)) {
            failed();
            return false;
        }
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
