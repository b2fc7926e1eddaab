// The input of a run: held bytes, positions on files and pipes, the count
// for the progress line (source.h).
#include "source.h"

#include <cerrno>
#include <cstring>

#include "progress.h"

namespace kpk {

namespace {

// Bytes of the first read, taken before any output is opened.
constexpr std::size_t FIRST_READ = 4096;

}  // namespace

bool source::open(const std::string& name)
{
    if (name == "-") {
        file_.open_standard_input();
    } else if (!file_.open(name.c_str())) {
        error_ = file_.error();
        return false;
    }
    // Standard input may be a regular file read from the middle: its
    // input starts where its position is.
    if (file_.identity().what == kralopak::file_identity::kind::regular) {
        const std::uint64_t at = file_.seek(0, kralopak::seek_from::current);
        if (at != kralopak::SEEK_FAILED) {
            seekable_ = true;
            origin_ = at;
        }
    }
    return true;
}

std::size_t source::pull(std::uint8_t* dst, std::size_t room)
{
    const std::size_t n = file_.read(dst, room);
    if (n == kralopak::input_file::READ_FAILED) {
        error_ = file_.error();
        return READ_FAILED;
    }
    // A regular file reads at its descriptor's position, a pipe at its end;
    // a read that finds nothing (a position past a file's end) reaches no
    // byte.
    const std::uint64_t end = (seekable_ ? at_ : pulled_) + n;
    furthest_ = n != 0 && end > furthest_ ? end : furthest_;
    pulled_ += n;
    ended_ = n == 0;
    // The progress is where the reading has got to, not the furthest byte
    // a look ahead reached (a .kpk file's trailer, a walk over a stream,
    // Ogg's last page): those come before the work.
    if (progress_ != nullptr) {
        progress_->update(end);
    }
    return n;
}

bool source::prime()
{
    held_.resize(FIRST_READ);
    const std::size_t n = pull(held_.data(), held_.size());
    if (n == READ_FAILED) {
        held_.clear();
        return false;
    }
    held_.resize(n);
    held_at_ = 0;
    at_ = n;
    return true;
}

std::size_t source::read(std::uint8_t* dst, std::size_t room)
{
    if (room == 0) {
        return 0;
    }
    const std::uint64_t held_end = held_at_ + held_.size();
    if (pos_ >= held_at_ && pos_ < held_end) {
        const std::uint64_t left = held_end - pos_;
        const std::size_t n = left < room ? static_cast<std::size_t>(left) : room;
        std::memcpy(dst, held_.data() + (pos_ - held_at_), n);
        pos_ += n;
        if (!keep_ && !whole_ && pos_ == held_end) {
            held_.clear();
            held_at_ = pos_;
        }
        return n;
    }
    if (whole_) {
        return 0;
    }
    if (seekable_) {
        if (at_ != pos_) {
            if (file_.seek(static_cast<std::int64_t>(origin_ + pos_), kralopak::seek_from::start) ==
                kralopak::SEEK_FAILED) {
                error_ = file_.error();
                return READ_FAILED;
            }
            at_ = pos_;
        }
        const std::size_t n = pull(dst, room);
        if (n != READ_FAILED) {
            at_ += n;
            pos_ += n;
        }
        return n;
    }
    // A pipe: only its own position can be read.
    if (pos_ < pulled_) {
        error_ = ESPIPE;
        return READ_FAILED;
    }
    if (pos_ > pulled_) {
        if (keep_) {
            ahead_ = true;
            return 0;
        }
        std::uint8_t skip[16384];
        while (pulled_ < pos_) {
            const std::uint64_t want = pos_ - pulled_;
            const std::size_t n = pull(skip, want < sizeof skip ? static_cast<std::size_t>(want) : sizeof skip);
            if (n == READ_FAILED || n == 0) {
                return n;
            }
        }
    }
    if (ended_) {
        return 0;
    }
    const std::size_t n = pull(dst, room);
    if (n == READ_FAILED) {
        return n;
    }
    if (keep_) {
        if (n > HELD_MAX - held_.size()) {
            error_ = EFBIG;
            return READ_FAILED;
        }
        if (held_.empty()) {
            held_at_ = pos_;
        }
        held_.insert(held_.end(), dst, dst + n);
    }
    pos_ += n;
    return n;
}

std::size_t source::read_into(void* self, std::uint8_t* dst, std::size_t room)
{
    return static_cast<source*>(self)->read(dst, room);
}

std::size_t source::read_full(std::uint8_t* dst, std::size_t room)
{
    std::size_t done = 0;
    while (done < room) {
        const std::size_t n = read(dst + done, room - done);
        if (n == READ_FAILED) {
            return n;
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

std::uint64_t source::size() const
{
    if (whole_) {
        return held_.size();
    }
    if (seekable_) {
        const std::uint64_t n = file_.size();
        return n == kralopak::SIZE_UNKNOWN || n < origin_ ? kralopak::SIZE_UNKNOWN : n - origin_;
    }
    return kralopak::SIZE_UNKNOWN;
}

void source::drain()
{
    if (seekable_ || whole_) {
        return;
    }
    std::uint8_t piece[65536];
    while (!ended_) {
        if (pull(piece, sizeof piece) == READ_FAILED) {
            return;
        }
    }
}

bool source::read_all()
{
    if (seekable_ || whole_) {
        return true;
    }
    if (held_at_ != 0 || held_.size() != pulled_) {
        error_ = EINVAL;  // bytes were let go: they cannot be had again
        return false;
    }
    std::uint8_t piece[65536];
    while (!ended_) {
        const std::size_t n = pull(piece, sizeof piece);
        if (n == READ_FAILED) {
            return false;
        }
        if (n > HELD_MAX - held_.size()) {
            held_.clear();
            held_.shrink_to_fit();
            error_ = EFBIG;
            return false;
        }
        held_.insert(held_.end(), piece, piece + n);
    }
    whole_ = true;
    return true;
}

}  // namespace kpk
