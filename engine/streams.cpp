// The streams' cold paths: refills, page loads and writes, a call each per
// buffer of bytes rather than per operation.
#include "streams.h"

#include "crc32.h"

namespace tavisto::engine::detail {

std::size_t PositionedReader::ReadAt(std::uint64_t at, std::uint8_t* into, std::size_t n) {
    if (filePosition_ != at) {
        if (!tavisto::runtime::Seek(file_, at)) {
            end_ = std::min(end_, at);
            return 0;
        }
        filePosition_ = at;
    }
    const std::size_t got = std::fread(into, 1, n, file_);
    filePosition_ += got;
    if (got < n) end_ = std::min(end_, filePosition_);
    return got;
}

bool InputStream::ReadAcross(std::uint8_t* dst, std::size_t n) {
    while (n > 0) {
        if (!InWindow() && (position_ >= file_.end() || !Refill())) {
            std::memset(dst, 0, n);
            position_ += n;
            return false;
        }
        const std::size_t offset = static_cast<std::size_t>(position_ - windowStart_);
        std::size_t take = windowLength_ - offset;
        if (take > n) take = n;
        std::memcpy(dst, buffer_.get() + offset, take);
        dst += take;
        n -= take;
        position_ += take;
    }
    return true;
}

// Reading on from the window's end doubles the read, up to the whole buffer;
// a jump reads kJumpRead bytes, since it is often followed by a few blocks and
// another jump.
bool InputStream::Refill() {
    const bool onward = windowLength_ > 0 && position_ == windowStart_ + windowLength_;
    readSize_ = !onward ? kJumpRead : readSize_ < kCapacity / 2 ? readSize_ * 2 : kCapacity;
    windowStart_ = position_;
    windowLength_ = file_.ReadAt(position_, buffer_.get(), readSize_);
    return windowLength_ > 0;
}

bool OldStream::HoldWhole(std::uint32_t* crc) {
    if (!Holdable(size_)) return false;
    // Here every page has a slot of its own, its number.
    const auto size = static_cast<std::size_t>(size_);
    std::uint8_t* const pages = pages_;
    const std::size_t got = file_.ReadAt(0, pages, size);
    for (std::size_t page = 0; page * kPage < got; ++page) tags_[page] = {page, std::min(kPage, got - page * kPage)};
    std::uint32_t sum = Crc32Buffer(pages, got, 0);
    // What a file that grew since its size was taken holds past it counts
    // for the checksum; the build reads it when it gets there.
    if (got == size) {
        std::uint64_t at = got;
        while (const std::size_t more = file_.ReadAt(at, window_.get(), kWindow)) {
            sum = Crc32Buffer(window_.get(), more, sum);
            at += more;
        }
    }
    *crc = sum;
    return true;
}

bool OldStream::Enter() {
    // Reading on from where the bytes served ended.
    const bool onward = currentLength_ > 0 && position_ == currentStart_ + currentLength_;
    if (position_ - windowStart_ < windowLength_) {
        Serve(windowStart_, window_.get(), windowLength_);
        return true;
    }
    const std::uint64_t page = position_ / kPage;
    const auto slot = static_cast<std::size_t>(page % slots_);
    if (tags_[slot].page == page && position_ - page * kPage < tags_[slot].length) {
        Serve(page * kPage, pages_ + slot * kPage, tags_[slot].length);
        return true;
    }
    if (position_ >= file_.end()) return false;
    if (onward) return StreamOn();
    return LoadPage(page, slot);
}

bool OldStream::StreamOn() {
    const bool fromWindow = current_ == window_.get();
    streamRead_ = !fromWindow ? kFirstStreamRead : streamRead_ < kWindow / 2 ? streamRead_ * 2 : kWindow;
    const std::size_t got = file_.ReadAt(position_, window_.get(), streamRead_);
    windowStart_ = position_;
    windowLength_ = got;
    if (got == 0) return false;
    Serve(windowStart_, window_.get(), windowLength_);
    return true;
}

bool OldStream::LoadPage(std::uint64_t page, std::size_t slot) {
    const std::size_t got = file_.ReadAt(page * kPage, pages_ + slot * kPage, kPage);
    tags_[slot] = {page, got};
    if (position_ - page * kPage >= got) return false;
    Serve(page * kPage, pages_ + slot * kPage, got);
    return true;
}

void OutputStream::Write(std::size_t n) {
    std::fwrite(buffer_.get(), 1, n, file_);
    written_ += n;
}

void OutputStream::Flush() {
    if (used_ > 0 && buffer_) Write(used_);
    used_ = 0;
    if (written_ > writtenBack_) {
        tavisto::runtime::StartWriteBack(file_);
        writtenBack_ = written_;
    }
}

void OutputStream::WriteWholePages() {
    const std::size_t whole = used_ / kPage * kPage;
    if (whole == 0) return;
    Write(whole);
    std::memmove(buffer_.get(), buffer_.get() + whole, used_ - whole);
    used_ -= whole;
    if (written_ - writtenBack_ >= kWriteBackStep) {
        tavisto::runtime::StartWriteBack(file_);
        writtenBack_ = written_;
    }
}

}  // namespace tavisto::engine::detail
